#!/usr/bin/env bash
# Bytes and mean PSNR over the timeline of `gifimage optimize --lossy N` and of
# `gifsicle -O3 --lossy=N`, for every GIF in a folder, at the levels given.
# Usage: bench/lossy/compare.sh FOLDER [GIFIMAGE] [LEVELS...]   (levels default to 20 60 120)
# Prints: file level tool bytes psnr, then per level and tool the total bytes, the mean PSNR
# and the file furthest below gifsicle's PSNR. The screens are composed by `gifimage frames`.
set -euo pipefail
dir=$1
tool=${2:-build/release/tools/gifimage/gifimage}
shift $(( $# >= 2 ? 2 : 1 ))
levels=("${@:-20 60 120}")
[ $# -gt 0 ] || levels=(20 60 120)
here=$(dirname "$0")
export GIFIMAGE=$(realpath "$tool")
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
done | tee "$work/rows"
awk '{ bytes[$2" "$3] += $4; psnr[$2" "$3] += $5; files[$2" "$3]++; p[$1" "$2" "$3] = $5 }
     END {
       for (k in bytes) {
         split(k, f, " ")
         if (f[2] != "ours") continue
         worst = 0; at = "-"
         for (q in p) {
           split(q, h, " ")
           if (h[2] != f[1] || h[3] != "ours") continue
           d = p[h[1]" "h[2]" gifsicle"] - p[q]
           if (d > worst) { worst = d; at = h[1] }
         }
         g = f[1]" gifsicle"
         printf "total %s ours %d %.2f gifsicle %d %.2f furthest below %s %.2f dB\n", f[1],
                bytes[k], psnr[k] / files[k], bytes[g], psnr[g] / files[g], at, worst
       }
     }' "$work/rows" | sort -k2n
