#!/usr/bin/env bash
# Set-up, build and run on Debian 12.
#   tools/dev.sh run    install what is missing, build, start the app
#   tools/dev.sh test   install what is missing, check the conventions, build, run every test headless
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev
          qcoro-qt6-dev qt6-image-formats-plugins qt6-translations-l10n ffmpeg poppler-utils librsvg2-bin xvfb xauth
          libdxflib-dev python3-ezdxf python3-matplotlib)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Known compiler and library traps, and widgets in the core: fails before a long build.
check() {
  python3 tools/check_conventions.py
}

build() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build
}

case "${1:-}" in
  run)
    install_missing; build
    exec ./build/src/host/korvane ;;
  test)
    install_missing; check; build
    cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure ;;
  *)
    echo "usage: tools/dev.sh run|test" >&2; exit 64 ;;
esac
