#!/usr/bin/python3
"""Whether two GIF animations show as many pictures for as long (Pillow's composition; a
picture that repeats the one before adds its time to it). Prints "same" or where they differ.

Usage: bench/lossy/timeline.py ORIGINAL.gif OTHER.gif"""
import sys

from PIL import Image, ImageChops


def delays(path):
    shown = []
    with Image.open(path) as im:
        for i in range(getattr(im, "n_frames", 1)):
            im.seek(i)
            delay = int(round(im.info.get("duration", 0) / 10))
            delay = 10 if delay <= 1 else delay
            picture = im.convert("RGB")
            if shown and ImageChops.difference(shown[-1][1], picture).getbbox() is None:
                shown[-1][0] += delay
            else:
                shown.append([delay, picture])
    return [d for d, _ in shown]


a, b = delays(sys.argv[1]), delays(sys.argv[2])
if a == b:
    print(f"same: {len(a)} pictures")
else:
    i = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    print(f"differ: {len(a)} and {len(b)} pictures, first at picture {i}")
    sys.exit(1)
