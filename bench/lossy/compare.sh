#!/usr/bin/env bash
# Bytes and mean PSNR over the timeline of `gifimage optimize --lossy N` and of
# `gifsicle -O3 --lossy=N`, for every GIF in a folder, at the levels given.
# Usage: bench/lossy/compare.sh FOLDER [GIFIMAGE] [LEVELS...]   (levels default to 20 60 120)
# Prints: file level tool bytes psnr
set -euo pipefail
dir=$1
tool=${2:-build/release/tools/gifimage/gifimage}
shift $(( $# >= 2 ? 2 : 1 ))
levels=("${@:-20 60 120}")
[ $# -gt 0 ] || levels=(20 60 120)
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for gif in "$dir"/*.gif; do
  name=$(basename "$gif" .gif)
  for n in "${levels[@]}"; do
    "$tool" optimize "$gif" "$work/ours.gif" --lossy "$n" >/dev/null
    gifsicle -O3 --lossy="$n" "$gif" -o "$work/gifsicle.gif" 2>/dev/null
    for who in ours gifsicle; do
      psnr=$("$here/psnr.py" "$gif" "$work/$who.gif" | cut -d' ' -f1)
      echo "$name $n $who $(stat -c %s "$work/$who.gif") $psnr"
    done
  done
done
