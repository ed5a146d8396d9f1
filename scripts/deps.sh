#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the demo and the Debian packaging
# (debhelper, dpkg-dev, lintian, appstream) need, when any is missing.
#   scripts/deps.sh [PRESET]
# The windows preset also needs the cross-compiler, Wine and GoogleTest's sources; other
# presets do not ask for them.
set -euo pipefail
preset="${1:-default}"

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libxcb1-dev libxcb-icccm4-dev libxcb-ewmh-dev nettle-dev
  libgtest-dev libgmock-dev
  xvfb xdotool x11-utils twm fonts-dejavu-core
  clang libclang-rt-14-dev clang-format clang-tidy
  groff-base man-db desktop-file-utils libxml2-utils openbox
  dpkg-dev debhelper lintian appstream doxygen weston xwayland strace
)
if [ "$preset" = windows ]; then
  packages+=(mingw-w64 wine wine64 wine64-tools googletest)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  # Packages need root; the build and the tests run as whoever called.
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "deps: missing packages, and neither root nor sudo; install them: ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
