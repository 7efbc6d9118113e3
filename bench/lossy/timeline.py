#!/usr/bin/python3
"""Whether two GIF animations show as many pictures for as long (Pillow's composition; a
picture that repeats the one before adds its time to it). Prints "same" or where they differ.

Usage: bench/lossy/timeline.py ORIGINAL.gif OTHER.gif"""
import sys

from PIL import ImageChops

from psnr import timeline


def delays(path):
    merged = []
    for delay, picture in timeline(path):
        if merged and ImageChops.difference(merged[-1][1], picture).getbbox() is None:
            merged[-1][0] += delay
        else:
            merged.append([delay, picture])
    return [d for d, _ in merged]


a, b = delays(sys.argv[1]), delays(sys.argv[2])
if a == b:
    print(f"same: {len(a)} pictures")
else:
    i = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    print(f"differ: {len(a)} and {len(b)} pictures, first at picture {i}")
    sys.exit(1)
