#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and builds the example consumer against it,
# through find_package and through pkg-config; the consumer must load and re-save a GIF that
# the installed tool then reads with the same frames. With Qt, the widgets consumer is built
# through find_package(... COMPONENTS widgets) and shows the GIF offscreen. The tool, the
# pkg-config file and the CMake package must carry the project's one version. With --deb, also
# makes the Debian packages, checks their dependencies and runs lintian on them.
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
# The other documented include form, "gif/GIFImage.h", with the same flags.
echo '#include "gif/GIFImage.h"
int main() { return TGIFImage().FrameCount(); }' >"$work/quoted.cpp"
# shellcheck disable=SC2046
${CXX:-g++} -o "$work/quoted" "$work/quoted.cpp" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs gifimage)
"$work/quoted" || { echo "a new image has frames"; exit 1; }
echo "include \"gif/GIFImage.h\" via pkg-config: ok"

# One version everywhere: the tool, the pkg-config file and the CMake package.
version=$("$prefix/bin/gifimage" --version | sed -n 's/^gifimage //p')
[ -n "$version" ] || { echo "gifimage --version printed no version"; exit 1; }
pc_version=$(PKG_CONFIG_PATH=$pcdir pkg-config --modversion gifimage)
cmake_version=$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' \
  "$(find "$prefix" -name gifimageConfigVersion.cmake)")
if [ "$pc_version" != "$version" ] || [ "$cmake_version" != "$version" ]; then
  echo "versions differ: tool $version, pkg-config $pc_version, CMake $cmake_version"
  exit 1
fi
echo "version $version in the tool, pkg-config and CMake files: ok"

# The Qt side, when it was built: a window showing the GIF, on Qt's offscreen platform.
if [ -n "$(find "$prefix" -name gifimageWidgetsTargets.cmake)" ]; then
  cmake -S examples/widgets-consumer -B "$work/widgets-build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/widgets-build" >/dev/null
  shown=$(QT_QPA_PLATFORM=offscreen "$work/widgets-build/gifview" "$work/in.gif" \
    2>"$work/gifview.err")
  [ "$shown" = "160 x 80" ] ||
    { echo "widgets consumer printed: $shown"; cat "$work/gifview.err"; exit 1; }
  echo "widgets consumer via find_package(gifimage COMPONENTS widgets): ok"
fi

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
  for package in "$work"/deb/*.deb; do
    [ "$(dpkg-deb -f "$package" Version)" = "$version-1" ] ||
      { echo "$package: not version $version-1"; exit 1; }
  done
  # No error and no warning but these two: the packages close no Debian bug (they are not
  # uploaded to Debian), and the library goes to lib/, not a multiarch folder, so that every
  # installation has the same layout.
  lintian_status=0
  lintian --fail-on error,warning \
    --suppress-tags initial-upload-closes-no-bugs,pkg-config-unavailable-for-cross-compilation \
    "$work"/deb/*.deb >"$work/lintian.txt" 2>&1 || lintian_status=$?
  grep -v '^running with root privileges' "$work/lintian.txt" || true
  [ "$lintian_status" -eq 0 ] || { echo "lintian found errors or warnings"; exit 1; }
  echo "lintian: ok"
  echo "debian packages: ok"
fi
