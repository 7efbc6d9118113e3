#!/usr/bin/python3
"""Mean PSNR over the timeline of two GIF animations: both are composed exactly, and every
hundredth of a second of the first's timeline compares the screen the second shows then.
The mean is taken over the squared error (PSNR of the mean MSE), so that identical stretches
count as no error rather than as an infinite figure.

The pictures come from `gifimage frames` (the tool in $GIFIMAGE, by default the release
build's), or with COMPOSER=convert from ImageMagick's `/usr/bin/convert -coalesce`. Pillow's
own composition is not used: it misjudges frames that are cropped and transparent.

Usage: bench/lossy/psnr.py ORIGINAL.gif OTHER.gif   ->  prints "PSNR_dB HUNDREDTHS"
"""
import math
import os
import re
import subprocess
import sys
import tempfile

from PIL import Image, ImageChops

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.environ.get("GIFIMAGE",
                      os.path.join(HERE, "..", "..", "build", "release", "tools", "gifimage",
                                   "gifimage"))


def shown_delay(delay):
    """The delay as browsers show it: 0 or 1 hundredth as 10."""
    return 10 if delay <= 1 else delay


class Timeline:
    """(hundredths, picture file) per frame of a GIF, composed into a folder of its own that
    lives as long as the object; picture(i) loads one as RGB."""

    def __init__(self, path):
        self.folder = tempfile.TemporaryDirectory()
        out = self.folder.name
        if os.environ.get("COMPOSER") == "convert":
            delays = subprocess.run(["/usr/bin/identify", "-format", "%T\n", path], check=True,
                                    capture_output=True, text=True).stdout.split()
            subprocess.run(["/usr/bin/convert", path, "-coalesce", "+adjoin",
                            os.path.join(out, "frame_%03d.bmp")], check=True)
            self.frames = [(shown_delay(int(d)), os.path.join(out, f"frame_{i:03d}.bmp"))
                           for i, d in enumerate(delays)]
        else:
            printed = subprocess.run([TOOL, "frames", path, out], check=True,
                                     capture_output=True, text=True).stdout
            self.frames = [(shown_delay(int(d)), os.path.join(out, f"frame_{int(n):03d}.bmp"))
                           for n, d in re.findall(r"^frame (\d+) delay=(\d+)", printed, re.M)]

    def __len__(self):
        return len(self.frames)

    def delay(self, i):
        return self.frames[i][0]

    def picture(self, i):
        with Image.open(self.frames[i][1]) as im:
            return im.convert("RGB")


def squared_error(a, b):
    hist = ImageChops.difference(a, b).histogram()
    return sum(count * (v % 256) ** 2 for v, count in enumerate(hist))


def main():
    first, second = Timeline(sys.argv[1]), Timeline(sys.argv[2])
    total = sum(first.delay(i) for i in range(len(first)))
    other = sum(second.delay(j) for j in range(len(second)))
    if other != total:
        print(f"timelines differ: {total} and {other} hundredths", file=sys.stderr)
    width, height = first.picture(0).size
    # Walks both timelines together: each stretch where neither changes counts once, weighted.
    error, t = 0, 0
    i, j = 0, 0
    left_i, left_j = first.delay(0), second.delay(0)
    a, b, pair_error = first.picture(0), second.picture(0), None
    while i < len(first) and j < len(second):
        if pair_error is None:
            pair_error = squared_error(a, b)
        step = min(left_i, left_j)
        error += pair_error * step
        t += step
        left_i -= step
        left_j -= step
        if left_i == 0:
            i += 1
            if i < len(first):
                left_i, a, pair_error = first.delay(i), first.picture(i), None
        if left_j == 0:
            j += 1
            if j < len(second):
                left_j, b, pair_error = second.delay(j), second.picture(j), None
    mse = error / (t * width * height * 3)
    print(f"{(99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)):.2f} {t}")


if __name__ == "__main__":
    main()
