#!/usr/bin/env bash
# Sets up, builds and runs every test: release and the address/undefined-behaviour sanitizers.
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
# So do the frames command and the player, which end while painter threads free themselves.
echo "== tsan"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target test-platform test-painting test-tools test-player
build/tsan/tests/test-platform
build/tsan/tests/test-painting
build/tsan/tests/test-tools --gtest_filter='CliFrames.*'
QT_QPA_PLATFORM=offscreen build/tsan/tests/test-player --gtest_filter='PlayerProcess.*'
echo "All tests passed."
