#!/usr/bin/env bash
# Installs what is missing, makes a Release build and shows the programs at work.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
cobalt_install_deps

BUILD=${BUILD_DIR:-build-release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCOBALT_TESTS=ON
cmake --build "$BUILD"

echo
echo "Built in $BUILD:"
for p in Kestrel Harrier Goshawk Shrike; do
    if [ -x "$BUILD/tools/$p" ]; then echo "  $BUILD/tools/$p"; fi
done
