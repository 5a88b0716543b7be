#!/usr/bin/env bash
# Builds the program and starts it. Besides the build tools it installs the fonts the window is
# drawn with and what opens the help file and the exported report: the desktop opener, a help
# viewer, and a terminal for the text viewer that the desktop associates with text files.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages g++ cmake ninja-build pkg-config libgcrypt20-dev libicu-dev qt6-base-dev libgl-dev \
  fonts-liberation2 xdg-utils xchm xterm
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DQD_TESTS=OFF >/dev/null
cmake --build build-run -j"$(nproc)" --target MirantovescaZeq
exec build-run/app/MirantovescaZeq "$@"
