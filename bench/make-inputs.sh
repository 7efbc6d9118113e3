#!/usr/bin/env bash
# Makes the decoder benchmark's inputs with ImageMagick: a photographic 1920x1080 picture in
# 256 colours, 1024x1024 noise in 256 colours and a flat one-colour 1920x1080 picture.
# Usage: bench/make-inputs.sh [FOLDER]   (default build/bench-inputs)
set -euo pipefail

out=${1:-build/bench-inputs}
mkdir -p "$out"

# A blurred plasma fractal, error-diffused to 256 colours: smooth areas with dither noise, as
# in a photograph saved as GIF. Fixed seeds keep the inputs the same from run to run.
[ -s "$out/photo.gif" ] ||
  convert -seed 7 -size 1920x1080 plasma:fractal -blur 0x3 -colors 256 "$out/photo.gif"
[ -s "$out/noise.gif" ] ||
  convert -seed 7 -size 1024x1024 xc: +noise Random -colors 256 "$out/noise.gif"
[ -s "$out/flat.gif" ] ||
  convert -size 1920x1080 xc:red "$out/flat.gif"

ls -l "$out"/photo.gif "$out"/noise.gif "$out"/flat.gif

# Colour reduction: the same kind of picture in 24 bits, never reduced, as a PNG (the reduction
# benchmark quantizes it to 256 colours with Floyd-Steinberg, ours against ImageMagick's).
# Noise on the plasma gives it the many near colours of a photograph.
[ -s "$out/photo.png" ] ||
  convert -seed 7 -size 1920x1080 plasma:fractal -blur 0x3 -attenuate 0.4 +noise Gaussian \
    -define png:color-type=2 "PNG24:$out/photo.png"
ls -l "$out"/photo.png
