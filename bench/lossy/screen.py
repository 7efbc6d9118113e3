#!/usr/bin/python3
"""A screen-recording-like animation: a terminal window where lines of text are typed and
scroll, a blinking cursor and a small clock, anti-aliased text on a gradient title bar.
Usage: bench/lossy/screen.py OUT.gif"""
import sys

from PIL import Image, ImageDraw, ImageFont

W, H = 480, 300
font = ImageFont.load_default()
words = ("make build test install optimize lossy frame palette encoder string screen "
         "pixel colour table clear code width").split()
lines, current, frames = [], "", []
for step in range(120):
    if step % 2 == 0:
        current += words[(step * 7 + len(lines)) % len(words)] + " "
    if len(current) > 50:
        lines.append(current)
        current = ""
    im = Image.new("RGB", (W, H), (30, 32, 40))
    d = ImageDraw.Draw(im)
    for x in range(W):
        d.line([(x, 0), (x, 18)], fill=(60 + x * 80 // W, 90, 160 - x * 60 // W))
    d.text((8, 4), "terminal - %02d:%02d" % (step // 60, step % 60), fill=(240, 240, 240),
           font=font)
    shown = lines[-20:] + [current + ("_" if step % 4 < 2 else "")]
    for n, text in enumerate(shown):
        d.text((8, 26 + n * 13), "$ " + text, fill=(200, 220, 200), font=font)
    frames.append(im.resize((W * 2, H * 2)).resize((W, H), Image.LANCZOS))
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=80, loop=0)
