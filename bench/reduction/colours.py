#!/usr/bin/python3
"""PSNR and blurred PSNR (a Gaussian blur of sigma 1.5 on both pictures first, which shows how
well dithering keeps the local average colour) over red, green and blue.

colours.py ORIGINAL REDUCED           one picture (a GIF's first frame)
colours.py --clip 'SRC*.png' FRAMES/  every frame: one squared error over all frames' samples
Needs python3-pil and python3-numpy (measuring only)."""
import glob, sys

import numpy as np
from PIL import Image, ImageFilter


def errors(a, b):
    """Sums of squared differences, plain and blurred, and the sample count."""
    a, b = a.convert('RGB'), b.convert('RGB')
    sums = []
    for x, y in [(a, b), (a.filter(ImageFilter.GaussianBlur(1.5)), b.filter(ImageFilter.GaussianBlur(1.5)))]:
        sums.append(((np.asarray(x, np.float64) - np.asarray(y, np.float64)) ** 2).sum())
    return sums, 3 * a.size[0] * a.size[1]


def psnr(sum_squares, count):
    return 99.0 if sum_squares == 0 else 10 * np.log10(255.0 * 255.0 * count / sum_squares)


if sys.argv[1] == '--clip':
    sources, frames = sorted(glob.glob(sys.argv[2])), sorted(glob.glob(sys.argv[3] + '/*.png'))
    assert len(sources) == len(frames), (len(sources), len(frames))
    total, count = [0.0, 0.0], 0
    for s, f in zip(sources, frames):
        sums, n = errors(Image.open(s), Image.open(f))
        total = [t + e for t, e in zip(total, sums)]
        count += n
else:
    total, count = errors(Image.open(sys.argv[1]), Image.open(sys.argv[2]))
print(' '.join('%.2f' % psnr(s, count) for s in total))
