#!/usr/bin/env bash
# Sets up, builds and runs every test: release and the address/undefined-behaviour sanitizers,
# a short run of every fuzz target, the desktop tests, the installed package and ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
for preset in release asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
# Every fuzz target for 20 seconds on its committed corpus, as a regression check. New inputs
# go to a scratch folder, so the committed corpora stay as they are; a finding (crash, leak,
# timeout, memory limit, UBSan report) lands in build/fuzz/findings. All seven run, then any
# finding fails the run. Each target is one process: the step takes as long on two cores.
echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
findings=build/fuzz/findings
rm -rf "$findings"
mkdir -p "$findings"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fuzz_failed=
fuzz_target() { # TARGET CORPUS [OPTION...]
  local target=$1 corpus=fuzz/$2 log=$findings/$1.log
  shift 2
  mkdir "$scratch/$target"
  if ! UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 "build/fuzz/fuzz/$target" \
      -max_total_time=20 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "$@" "$scratch/$target" "$corpus" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$target: a finding, see $log and $findings/$target-*"
    fuzz_failed+=" $target"
    return 0
  fi
  echo "$target: $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs, no finding"
}
fuzz_target load_only_fuzzer corpus -max_len=8192 -timeout=10
fuzz_target load_fuzzer corpus -max_len=8192 -timeout=10
fuzz_target bmp_fuzzer corpus-bmp -max_len=4096 -timeout=10
fuzz_target optimize_fuzzer corpus -max_len=4096 -timeout=10
fuzz_target colors_fuzzer corpus -max_len=4096 -timeout=10
fuzz_target encode_fuzzer corpus-encode -max_len=4096 -len_control=0 -timeout=20
fuzz_target decode_fuzzer corpus-decode -max_len=8192 -timeout=10
fuzz_target import_fuzzer corpus-import -max_len=4096 -timeout=10
if [ -n "$fuzz_failed" ]; then
  echo "fuzz findings in:$fuzz_failed"
  exit 1
fi
# The player on a real X display (Xvfb): its clipboard shared with another program (xclip), and
# its window's outer size under a window manager (openbox, started by the test).
echo "== desktop"
# -noreset: the tests start and end Qt several times, and the server must outlive each.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" build/release/tests/test-desktop
# The installed library: a consumer builds against it through find_package and pkg-config,
# and the Debian packages carry their dependencies.
echo "== install"
scripts/check-install.sh build/release --deb
# The thread layer and the painters also run under ThreadSanitizer: a data race is a failure.
# So do the frames command and the player, which end while painter threads free themselves,
# and the loads, saves, conversions and optimizing that worker threads share.
echo "== tsan"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target test-platform test-document test-painting \
  test-tools test-player test-reduction
build/tsan/tests/test-platform
build/tsan/tests/test-document --gtest_filter='Workers*:ExtensionKinds.*'
build/tsan/tests/test-painting
build/tsan/tests/test-reduction --gtest_filter='OptimizerWorkers.*'
build/tsan/tests/test-tools --gtest_filter='CliFrames.*:CliThreads.*'
QT_QPA_PLATFORM=offscreen build/tsan/tests/test-player --gtest_filter='PlayerProcess.*'
echo "All tests passed."
