#!/usr/bin/env bash
# Makes the gifimage(1) page from the tool's own help, so that the page and the help cannot
# differ: help2man takes `gifimage --help` and `--version`; the COMMANDS section is each
# command's `--help` turned into man paragraphs.
# Usage: man/make-gifimage-man.sh GIFIMAGE OUT.1
set -euo pipefail
tool=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each command's help: the description as text, the usage line and "Positionals:", "Options:",
# "Steps:" as bold headings, each entry (two spaces, name, two or more spaces, text; deeper lines go on) as a
# tagged paragraph. Indented lines of the description (the lines a command prints) stay as
# they are.
command_roff() { # command words...
  echo ".SS \"gifimage $*\""
  "$tool" "$@" --help | awk '
    function esc(s) { gsub(/\\/, "\\e", s); gsub(/-/, "\\-", s); sub(/^[.'"'"']/, "\\\\\\&&", s); return s }
    function flush() { if (tag != "") { print ".TP"; print "\\fB" esc(tag) "\\fR"; print esc(text) } tag = ""; text = "" }
    /^$/ { flush(); next }
    /^Usage: / { flush(); sub(/^Usage: /, ""); print ".PP"; print "\\fB" esc($0) "\\fR"; next }
    /^[A-Z][a-z]*:$/ { flush(); sub(/:$/, ""); print ".PP"; print "\\fB" $0 "\\fR"; sections++; next }
    /^  / && !sections { print ".nf"; print esc($0); print ".fi"; next }
    /^  [^ ]/ {
      flush()
      line = substr($0, 3)
      if (match(line, /  +/)) { tag = substr(line, 1, RSTART - 1); text = substr(line, RSTART + RLENGTH) }
      else { tag = line; text = "" }
      if (tag == "-h,--help") tag = ""
      next
    }
    /^   / && tag != "" { sub(/^ +/, ""); text = text " " $0; next }
    { flush(); if (!seen++) { print esc($0); print ".PP" } else print esc($0) }
    END { flush() }'
}

{
  echo "[NAME]"
  printf '%s\n' "gifimage \\- inspect, play, re-save, convert, optimize and benchmark GIF files"
  echo "[COMMANDS]"
  printf '%s\n' "Each command takes \\fB\\-\\-help\\fR, which prints what follows for it."
  for words in info frames save convert optimize "bench decode" "bench encode"; do
    # shellcheck disable=SC2086
    command_roff $words
  done
  echo "[EXIT STATUS]"
  echo "0 on success, 1 on failure (the message on standard error names the file), 2 for a"
  echo "usage error (one line, then where the command's help is)."
  echo "[SEE ALSO]"
  echo ".BR gifplayer (1)"
} >"$work/include.h2m"

# No date: the page is the same whenever it is built.
SOURCE_DATE_EPOCH=0 "${HELP2MAN:-help2man}" --no-info --section=1 \
  --name="inspect, play, re-save, convert, optimize and benchmark GIF files" \
  --include="$work/include.h2m" --output="$work/page.1" "$tool"
# help2man names the program's own first line as the description; drop the date it would put.
sed -e 's/^\(\.TH [^ ]* [^ ]* \)"[^"]*"/\1""/' "$work/page.1" >"$out"
