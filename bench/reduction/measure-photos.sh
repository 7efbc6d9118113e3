#!/bin/bash
# measure-photos.sh OUTDIR PHOTO.png...: each photo to 256 colours by ours (octree and refined,
# with and without Floyd-Steinberg), ImageMagick and pngquant: PSNR, blurred PSNR and the least
# wall time of three runs. GIFIMAGE names our tool (default: the release build's).
here=$(cd "$(dirname "$0")" && pwd)
G=${GIFIMAGE:-$here/../../build/release/tools/gifimage/gifimage}
out=$1; shift; mkdir -p "$out"
best() { local b=999 s e; for i in 1 2 3; do s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
         b=$(echo "if ($e - $s < $b) $e - $s else $b" | bc -l); done; printf "%.2f" "$b"; }
row() { local photo=$1 name=$2 result=$3; shift 3; local t; t=$(best "$@")
        printf "| %s | %s | %s | %s |\n" "$(basename "$photo" .png)" "$name" \
               "$("$here/colours.py" "$photo" "$result" | sed 's/ / | /')" "$t"; }
echo "| photo | reducer | PSNR dB | blurred PSNR dB | wall s |"; echo "|---|---|---|---|---|"
for p in "$@"; do
    n=$out/$(basename "$p" .png)
    row "$p" "ours, octree" "$n-o.gif" "$G" convert "$p" "$n-o.gif" --reduction quantize
    row "$p" "ours, octree, fs" "$n-ofs.gif" "$G" convert "$p" "$n-ofs.gif" --reduction quantize --dither floydsteinberg
    row "$p" "ours, refined" "$n-r.gif" "$G" convert "$p" "$n-r.gif"
    row "$p" "ours, refined, fs" "$n-rfs.gif" "$G" convert "$p" "$n-rfs.gif" --dither floydsteinberg
    row "$p" "IM -colors 256 +dither" "$n-im.gif" /usr/bin/convert "$p" -colors 256 +dither "$n-im.gif"
    row "$p" "IM +dither -colors 256" "$n-imn.gif" /usr/bin/convert "$p" +dither -colors 256 "$n-imn.gif"
    row "$p" "IM -dither FloydSteinberg" "$n-imfs.gif" /usr/bin/convert "$p" -colors 256 -dither FloydSteinberg "$n-imfs.gif"
    row "$p" "pngquant --nofs" "$n-pq.png" pngquant --nofs --force --output "$n-pq.png" 256 "$p"
    row "$p" "pngquant" "$n-pqfs.png" pngquant --force --output "$n-pqfs.png" 256 "$p"
done
