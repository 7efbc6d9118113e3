#!/bin/bash
# measure-clip.sh OUTDIR 'FRAMES*.png': the clip as a GIF by ours (one table where it costs at
# most 0.3 dB, or a table per frame as single pictures make them; with and without
# Floyd-Steinberg and the optimizer) and by ffmpeg's palettegen and paletteuse: bytes, and PSNR
# and blurred PSNR over all frames. The frames are numbered from 001 (ffmpeg's %03d).
here=$(cd "$(dirname "$0")" && pwd)
G=${GIFIMAGE:-$here/../../build/release/tools/gifimage/gifimage}
out=$1; pattern=$2; mkdir -p "$out/single"
frames=($pattern); first=${frames[0]}; input=${first%001.png}%03d.png
row() { rm -rf "$out/f"; "$G" frames "$2" "$out/f" --format png >/dev/null 2>&1
        printf "| %s | %s | %s |\n" "$1" "$(stat -c %s "$2")" "$("$here/colours.py" --clip "$pattern" "$out/f" | sed 's/ / | /')"; }
echo "| GIF | bytes | PSNR dB | blurred PSNR dB |"; echo "|---|---|---|---|"
for d in nearest floydsteinberg; do
    "$G" convert "${frames[@]}" "$out/one-$d.gif" --dither $d
    row "ours, $d" "$out/one-$d.gif"
    "$G" optimize "$out/one-$d.gif" "$out/one-$d-o.gif" >/dev/null
    row "ours, $d, optimized" "$out/one-$d-o.gif"
    rm -f "$out"/single/*
    for f in "${frames[@]}"; do "$G" convert "$f" "$out/single/$(basename "$f" .png).gif" --dither $d; done
    "$G" convert "$out"/single/*.gif "$out/own-$d.gif"
    row "ours, $d, a table per frame" "$out/own-$d.gif"
    "$G" optimize "$out/own-$d.gif" "$out/own-$d-o.gif" >/dev/null
    row "ours, $d, a table per frame, optimized" "$out/own-$d-o.gif"
done
ffmpeg -loglevel error -y -i "$input" -vf palettegen "$out/palette.png"
for d in none floyd_steinberg sierra2_4a; do
    ffmpeg -loglevel error -y -i "$input" -i "$out/palette.png" -lavfi paletteuse=dither=$d "$out/ffmpeg-$d.gif"
    row "ffmpeg palettegen, paletteuse=dither=$d" "$out/ffmpeg-$d.gif"
done
