#!/usr/bin/env bash
# Makes the inputs of the threads benchmark with ImageMagick: a 300-frame 640x480 animation of
# full frames, each a plasma of its own in 256 colours on a local table, and 60 photographic
# 640x480 PNG pictures in 24 bits (plasma with noise: thousands of colours, so that convert
# reduces them). Fixed seeds keep the inputs the same from run to run.
# Usage: bench/threads/make-inputs.sh [FOLDER]   (default build/bench-inputs/threads)
set -euo pipefail

out=${1:-build/bench-inputs/threads}
mkdir -p "$out/png"

if ! [ -s "$out/anim300.gif" ]; then
  frames=()
  for i in $(seq 1 300); do frames+=(-seed "$i" plasma:fractal); done
  convert -size 640x480 -delay 4 "${frames[@]}" -colors 256 -loop 0 "GIF:$out/anim300.gif.tmp"
  mv "$out/anim300.gif.tmp" "$out/anim300.gif"
fi
if ! [ -s "$out/png/frame_59.png" ]; then
  for i in $(seq 0 59); do
    convert -seed "$((1000 + i))" -size 640x480 plasma:fractal -blur 0x2 -attenuate 0.3 \
      +noise Gaussian -define png:color-type=2 "PNG24:$out/png/frame_$(printf %02d "$i").png"
  done
fi
ls -l "$out/anim300.gif"
du -sh "$out/png"
