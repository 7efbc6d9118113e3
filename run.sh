#!/usr/bin/env bash
# Sets up, builds (release) and starts the player.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc 2>/dev/null || echo 2)"

player=build/release/app/gifplayer
if [ -x "$player" ]; then
  exec "$player" "$@"
fi
echo "Built the component and the gifimage tool (build/release/tools/gifimage/gifimage)."
echo "The player comes in a later step; try: build/release/tools/gifimage/gifimage --help"
