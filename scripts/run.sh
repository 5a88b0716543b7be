#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
need_packages g++ cmake ninja-build libgcrypt20-dev libicu-dev qt6-base-dev libgl-dev
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DQD_TESTS=OFF >/dev/null
cmake --build build-run -j"$(nproc)" --target MirantovescaZeq
exec build-run/app/MirantovescaZeq "$@"
