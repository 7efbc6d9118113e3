#!/usr/bin/python3
"""Mean PSNR over the timeline of two GIF animations: both are composed with Pillow, and every
hundredth of a second of the first's timeline compares the screen the second shows then.
The mean is taken over the squared error (PSNR of the mean MSE), so that identical stretches
count as no error rather than as an infinite figure.

Usage: bench/lossy/psnr.py ORIGINAL.gif OTHER.gif   ->  prints "PSNR_dB HUNDREDTHS"
"""
import math
import sys

from PIL import Image, ImageChops


def timeline(path):
    """(hundredths, RGB screen) per frame, the delays as browsers show them (0 or 1: 10)."""
    shown = []
    with Image.open(path) as im:
        for i in range(getattr(im, "n_frames", 1)):
            im.seek(i)
            delay = int(round(im.info.get("duration", 0) / 10))
            if delay <= 1:
                delay = 10
            shown.append((delay, im.convert("RGB")))
    return shown


def squared_error(a, b):
    hist = ImageChops.difference(a, b).histogram()
    return sum(count * (v % 256) ** 2 for v, count in enumerate(hist))


def main():
    first, second = timeline(sys.argv[1]), timeline(sys.argv[2])
    total = sum(d for d, _ in first)
    if sum(d for d, _ in second) != total:
        print(f"timelines differ: {total} and {sum(d for d, _ in second)} hundredths",
              file=sys.stderr)
    width, height = first[0][1].size
    error, t, j, left_j = 0, 0, 0, second[0][0]
    # Walks both timelines together: each stretch where neither changes counts once, weighted.
    i, left_i = 0, first[0][0]
    cache = {}
    while i < len(first) and j < len(second):
        step = min(left_i, left_j)
        key = (i, j)
        if key not in cache:
            cache[key] = squared_error(first[i][1], second[j][1])
        error += cache[key] * step
        t += step
        left_i -= step
        left_j -= step
        if left_i == 0:
            i += 1
            left_i = first[i][0] if i < len(first) else 0
        if left_j == 0:
            j += 1
            left_j = second[j][0] if j < len(second) else 0
    mse = error / (t * width * height * 3)
    print(f"{(99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)):.2f} {t}")


if __name__ == "__main__":
    main()
