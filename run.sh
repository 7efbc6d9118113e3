#!/usr/bin/env bash
# Sets up, builds (release) and starts the player. Only the player and the gifimage tool are
# built (target "programs"); ./test.sh builds the rest into the same folder.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset release >/dev/null
# cmake --build takes its parallelism from CMAKE_BUILD_PARALLEL_LEVEL when no -j is given.
jobs=()
if [ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then jobs=(-j "$(nproc 2>/dev/null || echo 2)"); fi
cmake --build --preset release --target programs "${jobs[@]}"

player=build/release/app/gifplayer
if [ ! -x "$player" ]; then
  echo "Built the component and the gifimage tool (build/release/tools/gifimage/gifimage)," >&2
  echo "but not the player: CMake did not find Qt 6 Widgets (package qt6-base-dev)." >&2
  exit 1
fi
# Qt needs a display; say how to get one instead of letting Qt fail.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  {
    echo "The player is built, but there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
    echo "Run it on a virtual X display instead:"
    echo "  xvfb-run -a $PWD/$player"
  } >&2
  exit 3
fi
exec "$player" "$@"
