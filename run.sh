#!/usr/bin/env bash
# Installs what is missing, makes a Release build and shows the programs at work:
#   ./run.sh                     converts the bundled demo model with Kestrel and
#                                the demo animation with Harrier
#   ./run.sh path/to/model.g1m   converts your model (or every .g1m of a folder)
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
. scripts/deps.sh
cobalt_install_deps

BUILD=${BUILD_DIR:-build-release}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCOBALT_TESTS=ON
# Only what this script runs: the four programs and the maker of the demo files.
cmake --build "$BUILD" --target Kestrel Harrier Goshawk Shrike make_demo

echo
echo "Built in $BUILD:"
for p in Kestrel Harrier Goshawk Shrike; do
    if [ -x "$BUILD/tools/$p" ]; then echo "  $BUILD/tools/$p"; fi
done
KESTREL="$BUILD/tools/Kestrel"
HARRIER="$BUILD/tools/Harrier"

# Kestrel answers 1 when it converted, 0 when it did not, -1 (seen as 255) on
# bad usage; the final "Press enter to exit." gets its Enter from the pipe.
run_kestrel() {
    local code=0
    echo | "$KESTREL" "$1" || code=$?
    echo
    [ "$code" = 1 ]
}

if [ $# -gt 0 ]; then
    # Relative paths are the caller's, not this script's folder.
    cd "$OLDPWD"
    echo
    echo "== Kestrel $1"
    if ! run_kestrel "$1"; then
        echo "Kestrel could not convert $1" >&2
        exit 1
    fi
    if [ -d "$1" ]; then
        echo "FBX files written to: ${1%/}/FBX/"
    else
        echo "FBX file written: ${1%???}fbx"
    fi
    exit 0
fi

DEMO="$BUILD/demo"
mkdir -p "$DEMO"
"$BUILD/tests/make_demo" "$DEMO" > /dev/null
# Harrier names its file after the animation: give it a name of its own so
# that it does not replace Kestrel's demo.fbx.
mv -f "$DEMO/demo.g1a" "$DEMO/demo_anim.g1a"

echo
echo "== Kestrel $DEMO/demo.g1m"
run_kestrel "$DEMO/demo.g1m"

echo
echo "== Harrier $DEMO/demo_anim.g1a $DEMO/demo.g1m (answers: 2 = cubic keys, y = correct Euler singularities)"
printf '2\ny\n\n' | "$HARRIER" "$DEMO/demo_anim.g1a" "$DEMO/demo.g1m"
echo

echo
echo "FBX files written:"
echo "  $DEMO/demo.fbx        the demo model (a capped tube skinned to three bones), by Kestrel"
echo "  $DEMO/demo_anim.fbx   the model with its two-second animation that bends it, by Harrier"
echo "Open them in Blender (File > Import > FBX) or check them with: assimp info <file>"
