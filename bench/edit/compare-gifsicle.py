#!/usr/bin/python3
# gifimage edit against the gifsicle command that does the same, on the GIFs given: output sizes,
# and for the resize the PSNR of the composed screens against Pillow's Lanczos resize of the
# input's composed screens (all composed by `gifimage frames`, on white; each input screen
# against the output's screen showing at the time it starts).
#   bench/edit/compare-gifsicle.py build/release/tools/gifimage/gifimage a.gif b.gif ...
import math, os, re, shutil, subprocess, sys, tempfile

from PIL import Image, ImageChops, ImageStat

TOOL, FILES = sys.argv[1], sys.argv[2:]
WORK = tempfile.mkdtemp()


def run(command):
    subprocess.run(command, shell=True, check=True, stdout=subprocess.DEVNULL)


def screens(gif):
    folder = tempfile.mkdtemp(dir=WORK)
    out = subprocess.run([TOOL, "frames", gif, folder, "--format", "png"], check=True,
                         capture_output=True, text=True).stdout
    delays = [int(d) for d in re.findall(r"delay=(\d+)", out)]
    pictures = [Image.open(os.path.join(folder, "frame_%03d.png" % i)).convert("RGB")
                for i in range(len(delays))]
    starts, time = [], 0
    for d in delays:  # as the painter counts them
        starts.append(time)
        time += 10 if d == 0 else max(d, 3)
    return pictures, starts


def psnr(a, b):
    squared = sum(ImageStat.Stat(ImageChops.difference(a, b)).sum2)
    if squared == 0:
        return 99.0
    return 10 * math.log10(255 * 255 * a.width * a.height * 3 / squared)


def resize_psnr(original, resized):
    want, want_starts = screens(original)
    got, got_starts = screens(resized)
    total = 0.0
    for picture, start in zip(want, want_starts):
        shown = max(i for i, s in enumerate(got_starts) if s <= start)
        total += psnr(picture.resize(got[shown].size, Image.LANCZOS), got[shown])
    return total / len(want)


print("| file | bytes | task | gifimage edit | bytes | gifsicle | bytes | gifsicle -O2 | notes |")
print("|---|---|---|---|---|---|---|---|---|")
for f in FILES:
    info = subprocess.run(["gifsicle", "--info", f], capture_output=True, text=True).stdout
    w, h = map(int, re.search(r"logical screen (\d+)x(\d+)", info).group(1, 2))
    x, y, cw, ch = w // 4, h // 4, w // 2, h // 2
    tasks = [("select", "--select 0-4", "'#0-4'"),
             ("reverse", "--reverse", "'#-1-0'"),
             ("crop", f"--crop {x},{y},{cw},{ch}", f"--crop {x},{y}+{cw}x{ch}"),
             ("resize", "--scale 0.5", "--scale 0.5 --resize-method lanczos3"),
             ("delay", "--delay 5", "-d 5"),
             ("loop", "--loop 3", "--loopcount=3"),
             ("comment", "--comment hello", "--comment hello"),
             ("strip", "--strip", "--no-comments --no-extensions")]
    for task, ours, theirs in tasks:
        o, g, g2 = (os.path.join(WORK, n) for n in ("ours.gif", "gs.gif", "gs2.gif"))
        run(f"{TOOL} edit {f} {o} {ours}")
        frames = theirs if theirs.startswith("'#") else ""
        options = "" if frames else theirs
        run(f"gifsicle {options} {f} {frames} -o {g}")
        run(f"gifsicle -O2 {options} {f} {frames} -o {g2}")
        notes = ""
        if task == "resize":
            mix = os.path.join(WORK, "mix.gif")
            run(f"gifsicle --scale 0.5 {f} -o {mix}")
            notes = ("PSNR: ours %.1f dB, gifsicle lanczos3 %.1f dB, gifsicle default (mix) "
                     "%.1f dB at %d bytes" % (resize_psnr(f, o), resize_psnr(f, g),
                                             resize_psnr(f, mix), os.path.getsize(mix)))
        print("| %s | %d | %s | `%s` | %d | `%s` | %d | %d | %s |" % (
            os.path.basename(f), os.path.getsize(f), task, ours, os.path.getsize(o),
            theirs, os.path.getsize(g), os.path.getsize(g2), notes), flush=True)
shutil.rmtree(WORK)
