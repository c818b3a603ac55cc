#!/bin/sh
# Configures and builds Quarvel into build/ (or the folder given as $QUARVEL_BUILD_DIR).
# Extra arguments go to the CMake configure step, e.g. -DQUARVEL_SANITIZE=ON.
set -eu
cd "$(dirname "$0")/.."
dir="${QUARVEL_BUILD_DIR:-build}"
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" --parallel "$(nproc)"
