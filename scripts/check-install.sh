#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and builds the example consumer against it,
# through find_package and through pkg-config; the consumer must load and re-save a GIF that
# the installed tool then reads with the same frames. With --deb, also makes the Debian
# packages and checks their dependencies.
# Usage: scripts/check-install.sh BUILD_DIR [--deb]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "$1")
deb=${2:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

"$build/tools/makeanim/makeanim" "$work/in.gif" "$work/icon.gif"
# Frames as the installed tool counts them: one "left" field each in its JSON.
frames_of() { "$prefix/bin/gifimage" info "$1" --json | grep -o '"left"' | wc -l; }
expect_frames=$(frames_of "$work/in.gif")
[ "$expect_frames" -gt 1 ]

check_consumer() { # program, label
  "$1" "$work/in.gif" "$work/out-$2.gif" >"$work/out-$2.txt"
  grep -q "^160 x 80, $expect_frames frames$" "$work/out-$2.txt" ||
    { echo "consumer ($2) printed:"; cat "$work/out-$2.txt"; exit 1; }
  [ "$(grep -c '^frame ' "$work/out-$2.txt")" -eq "$expect_frames" ]
  got=$(frames_of "$work/out-$2.gif")
  [ "$got" -eq "$expect_frames" ] || { echo "consumer ($2) saved $got frames"; exit 1; }
  echo "consumer via $2: ok"
}

# find_package: a CMake project of its own, knowing nothing of this source tree.
cmake -S examples/consumer -B "$work/cmake-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
check_consumer "$work/cmake-build/gifcopy" find_package

# pkg-config: a plain compiler call.
pcdir=$(dirname "$(find "$prefix" -name gifimage.pc)")
# shellcheck disable=SC2046
${CXX:-g++} -O1 -o "$work/gifcopy-pc" examples/consumer/main.cpp \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs gifimage)
check_consumer "$work/gifcopy-pc" pkg-config

if [ "$deb" = --deb ]; then
  (cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
  depends() { dpkg-deb -f "$(ls "$work"/deb/"$1"_*.deb)" Depends; }
  tool=$(depends gifimage-tool)
  echo "gifimage-tool depends: $tool"
  echo "$tool" | grep -q libstdc++6
  if echo "$tool" | grep -qi qt; then echo "the tool must not depend on Qt"; exit 1; fi
  echo "gifimage-dev depends: $(depends gifimage-dev)"
  if ls "$work"/deb/gifplayer_*.deb >/dev/null 2>&1; then
    player=$(depends gifplayer)
    echo "gifplayer depends: $player"
    echo "$player" | grep -q libqt6widgets6
  fi
  echo "debian packages: ok"
fi
