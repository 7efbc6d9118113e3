#!/usr/bin/env bash
# Makes the benchmarks' inputs with ImageMagick: for the decoder a photographic 1920x1080
# picture in 256 colours, 1024x1024 noise in 256 colours and a flat one-colour 1920x1080 picture;
# for the optimizer (in its own folder below, so the decoder does not pick it up) a 100-frame
# 480x270 animation of full opaque frames sharing one 256-colour global table.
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

# A shaded ball moving over a still photographic background. The background is dithered to
# the shared table once, before the ball is put on, so its pixels are the same in every frame,
# as in a screen recording; the ball's pixels map to their nearest entries.
anim="$out/optimize/sprite-anim.gif"
if ! [ -s "$anim" ]; then
  mkdir -p "$out/optimize"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  convert -seed 7 -size 480x270 plasma:fractal -blur 0x2 "$work/back.png"
  convert -size 48x48 radial-gradient:'#fff3b0'-'#b02000' \
    \( -size 48x48 xc:black -fill white +antialias -draw 'circle 23.5,23.5 23.5,1' \) \
    -alpha off -compose copyopacity -composite "$work/ball.png"
  convert "$work/back.png" \( "$work/ball.png" -background '#fff3b0' -flatten \) -append \
    -dither None -colors 256 -unique-colors "$work/table.png"
  convert "$work/back.png" -dither FloydSteinberg -remap "$work/table.png" "$work/still.png"
  frames=()
  for i in $(seq 0 99); do
    x=$((16 + i * 4))
    y=$(awk -v i="$i" 'BEGIN { printf "%d", 111 + 90 * sin(i * 0.19) }')
    frames+=(\( "$work/still.png" "$work/ball.png" -geometry "+$x+$y" -composite \))
  done
  convert "${frames[@]}" +dither -remap "$work/table.png" -set delay 4 -set dispose None \
    -loop 0 "$work/anim.gif"
  mv "$work/anim.gif" "$anim"
fi

ls -l "$out"/photo.gif "$out"/noise.gif "$out"/flat.gif "$anim"

# More decoder inputs, in a folder of their own (decode_bench build/bench-inputs
# build/bench-inputs/decode-extra): the photo interlaced, a bilevel picture, 8 animated frames and
# the small animations below.
extra="$out/decode-extra"
mkdir -p "$extra"
[ -s "$extra/photo-interlaced.gif" ] ||
  convert -seed 7 -size 1920x1080 plasma:fractal -blur 0x3 -colors 256 -interlace GIF \
    "$extra/photo-interlaced.gif"
[ -s "$extra/bilevel.gif" ] ||
  convert -seed 7 -size 1920x1080 plasma:fractal -blur 0x3 -colorspace gray -monochrome \
    "$extra/bilevel.gif"
if ! [ -s "$extra/anim.gif" ]; then
  frames=()
  for i in 1 2 3 4 5 6 7 8; do frames+=(-seed "$i" plasma:fractal); done
  convert -size 640x480 -delay 4 "${frames[@]}" -colors 256 -loop 0 "$extra/anim.gif"
fi

# Small animations, where a load's fixed costs count: 31 frames of 320x240 (a ball over two flat
# areas), the same optimized by gifsicle into frames of varied sizes, and 15 frames of 30x20.
if ! [ -s "$extra/small31.gif" ]; then
  frames=()
  for i in $(seq 0 30); do
    frames+=(\( -size 320x240 xc:'#3060a0' -fill yellow -draw "circle $((20 + i * 9)),120 $((40 + i * 9)),120" \
      -fill white -draw "rectangle 0,200 319,239" \))
  done
  convert -delay 4 "${frames[@]}" -loop 0 "$extra/small31.gif"
fi
if ! [ -s "$extra/small31-opt.gif" ] && command -v gifsicle >/dev/null; then
  gifsicle -O3 "$extra/small31.gif" -o "$extra/small31-opt.gif"
fi
if ! [ -s "$extra/tiny15.gif" ]; then
  frames=()
  for i in $(seq 0 14); do
    frames+=(\( -size 30x20 xc:white -fill red -draw "rectangle $i,5 $((i + 8)),14" \))
  done
  convert -delay 10 "${frames[@]}" -loop 0 "$extra/tiny15.gif"
fi

# Colour reduction: the same kind of picture in 24 bits, never reduced, as a PNG (the reduction
# benchmark quantizes it to 256 colours with Floyd-Steinberg, ours against ImageMagick's).
# Noise on the plasma gives it the many near colours of a photograph.
[ -s "$out/photo.png" ] ||
  convert -seed 7 -size 1920x1080 plasma:fractal -blur 0x3 -attenuate 0.4 +noise Gaussian \
    -define png:color-type=2 "PNG24:$out/photo.png"
ls -l "$out"/photo.png
