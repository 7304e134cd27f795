#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
#
# Two kinds of checks need things that are not in the repository:
# - the tests of suites named *Samples read the FBX files of other programs
#   in fbx-samples/ of COBALT_SHARED_DIR (by default ../shared beside the
#   repository); without that folder they are left out, with one line saying so;
# - the Blender import checks run when blender is installed
#   (apt-get install blender), and are skipped otherwise.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
cobalt_install_deps

BUILD=${BUILD_DIR:-build-test}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOBALT_SANITIZE=ON -DCOBALT_TESTS=ON
cmake --build "$BUILD"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$BUILD"

leave_out=()
samples=$(realpath -m "$(sed -n 's/^COBALT_SHARED_DIR:[A-Z]*=//p' CMakeCache.txt)/fbx-samples")
if [ ! -d "$samples" ]; then
    count=$(ctest -N -R 'Samples\.' | sed -n 's/^Total Tests: //p')
    echo "FBX samples not found ($samples is missing): the ${count:-0} tests that read them are skipped."
    leave_out=(-E 'Samples\.')
fi
if ! command -v blender > /dev/null; then
    echo "Blender not found: its import checks of our FBX files are skipped (apt-get install blender runs them)."
fi

ctest --output-on-failure -j "$(nproc)" "${leave_out[@]}" < /dev/null
