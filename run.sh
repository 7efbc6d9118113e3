#!/usr/bin/env bash
# Sets up, builds (release) and starts the player.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)"

player=build/release/app/gifplayer
if [ ! -x "$player" ]; then
  echo "Built the component and the gifimage tool (build/release/tools/gifimage/gifimage)," >&2
  echo "but not the player: CMake did not find Qt 6 Widgets (package qt6-base-dev)." >&2
  exit 1
fi
# Qt needs a display; say how to get one instead of letting Qt fail.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "The player is built, but there is no display (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  echo "Run it on a virtual X display instead:"
  echo "  xvfb-run -a $PWD/$player"
  exit 0
fi
exec "$player" "$@"
