#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the player need; does nothing when all
# are present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  dpkg-dev file lintian help2man
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  libgif-dev imagemagick gifsicle
  libcli11-dev nlohmann-json3-dev libspng-dev
  qt6-base-dev fonts-wine xvfb xauth xclip openbox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
