#!/usr/bin/python3
"""Whether two GIF animations show as many pictures for as long (composed as psnr.py composes
them; a picture that repeats the one before adds its time to it). Prints "same" or where they
differ.

Usage: bench/lossy/timeline.py ORIGINAL.gif OTHER.gif"""
import sys

from PIL import ImageChops

from psnr import Timeline


def delays(path):
    shown = Timeline(path)
    merged, last = [], None
    for i in range(len(shown)):
        picture = shown.picture(i)
        if last is not None and ImageChops.difference(last, picture).getbbox() is None:
            merged[-1] += shown.delay(i)
        else:
            merged.append(shown.delay(i))
        last = picture
    return merged


a, b = delays(sys.argv[1]), delays(sys.argv[2])
if a == b:
    print(f"same: {len(a)} pictures")
else:
    i = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    print(f"differ: {len(a)} and {len(b)} pictures, first at picture {i}")
    sys.exit(1)
