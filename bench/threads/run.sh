#!/usr/bin/env bash
# Every core against one: loading, saving and converting many frames with gifimage --threads.
# Times the commands as users run them (wall time, the median of RUNS runs) with --threads 1
# and with all cores, one after the other in turns, and checks that both give the same bytes.
# Usage: bench/threads/run.sh [GIFIMAGE] [FOLDER]
#   GIFIMAGE  the tool (default build/release/tools/gifimage/gifimage)
#   FOLDER    the inputs bench/threads/make-inputs.sh makes (default build/bench-inputs/threads)
#   RUNS      runs per figure (environment; default 5)
set -euo pipefail

tool=${1:-build/release/tools/gifimage/gifimage}
in=${2:-build/bench-inputs/threads}
runs=${RUNS:-5}
cores=$(nproc)
[ -s "$in/anim300.gif" ] || bench/threads/make-inputs.sh "$in"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The wall time in ms of running "$@" once.
wall_ms() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# "A B": the median wall times in ms of a command with --threads 1 and with --threads 0, their
# runs taken in turns, so that other work on the machine weighs on both alike.
alternate_ms() {
  local one=() all=()
  for _ in $(seq "$runs"); do
    one+=($(wall_ms "$@" --threads 1))
    all+=($(wall_ms "$@" --threads 0))
  done
  echo "$(median "${one[@]}") $(median "${all[@]}")"
}

# The ms= figure of a bench command's line.
bench_ms() { "$@" | sed -n 's/.* ms=\([0-9.]*\).*/\1/p'; }

row() { # name, ms with one thread, ms with all, goal
  awk -v n="$1" -v a="$2" -v b="$3" -v g="$4" \
    'BEGIN { printf "| %-34s | %9.1f | %9.1f | %6.2fx | %5.2fx |\n", n, a, b, a / b, g }'
}

save_goal=$(awk -v c="$cores" 'BEGIN { g = 0.5 * c; print g < 6 ? g : 6 }')
load_goal=$(awk -v c="$cores" 'BEGIN { g = 0.3 * c; print g < 3 ? g : 3 }')
pngs=("$in"/png/*.png)

echo "cores: $cores, runs: $runs, $(uptime | sed 's/.*load/load/')"
echo "| work (median ms)                   | 1 thread  | $cores threads | speed-up | goal   |"
echo "|------------------------------------|-----------|------------|----------|--------|"
for t in 1 0; do
  "$tool" save "$in/anim300.gif" "$work/save-$t.gif" --threads "$t"
  "$tool" convert "${pngs[@]}" "$work/convert-$t.gif" --threads "$t"
done
cmp "$work/save-1.gif" "$work/save-0.gif"
cmp "$work/convert-1.gif" "$work/convert-0.gif"

a=$(bench_ms "$tool" bench decode "$in/anim300.gif" --iterations "$runs" --threads 1)
b=$(bench_ms "$tool" bench decode "$in/anim300.gif" --iterations "$runs" --threads 0)
row "load (bench decode)" "$a" "$b" "$load_goal"
a=$(bench_ms "$tool" bench encode "$in/anim300.gif" --iterations "$runs" --threads 1)
b=$(bench_ms "$tool" bench encode "$in/anim300.gif" --iterations "$runs" --threads 0)
row "save to memory (bench encode)" "$a" "$b" "$save_goal"
read -r a b < <(alternate_ms "$tool" save "$in/anim300.gif" "$work/save.gif")
row "save IN OUT (read,load,save,write)" "$a" "$b" "$save_goal"
read -r a b < <(alternate_ms "$tool" convert "${pngs[@]}" "$work/convert.gif")
row "convert of ${#pngs[@]} PNG pictures" "$a" "$b" "$save_goal"
echo "outputs of 1 and $cores threads: the same bytes"
