#!/bin/sh
# Installs what is missing, builds, and runs every test.
# Set QUARVEL_SANITIZE=1 to build and test with AddressSanitizer and UBSan in build-asan/.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh --tests
if [ "${QUARVEL_SANITIZE:-0}" = "1" ]; then
    export QUARVEL_BUILD_DIR=build-asan
    ./scripts/build.sh -DCMAKE_BUILD_TYPE=Debug -DQUARVEL_SANITIZE=ON
else
    ./scripts/build.sh
fi
dir="${QUARVEL_BUILD_DIR:-build}"
ctest --test-dir "$dir" --output-on-failure --parallel "$(nproc)" --timeout 600
