#!/usr/bin/env bash
# Peak memory of Kestrel's folder mode: a folder of one model against a folder
# of many copies of it (50 by default). Each conversion frees its FBX objects
# when it ends, so the peak of the many stays near the peak of the one.
#
#   bench/kestrel_folder_memory.sh [build folder] [count]
#
# The build folder (default build-release, as ./run.sh makes it) must hold
# tools/Kestrel and tests/make_demo. Needs /usr/bin/time (Debian package
# "time"). Exits with 1 when the many take more than twice the memory of one.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
COUNT=${2:-50}
KESTREL="$BUILD/tools/Kestrel"
MAKE_DEMO="$BUILD/tests/make_demo"
for f in "$KESTREL" "$MAKE_DEMO" /usr/bin/time; do
    if [ ! -x "$f" ]; then
        echo "missing $f (build with ./run.sh; /usr/bin/time is in the package \"time\")" >&2
        exit 2
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/one" "$work/many"
# Tubes of 48 faces around and 100 rows per bone: 14,847 vertices each.
"$MAKE_DEMO" "$work/one" 1 48 100 > /dev/null
"$MAKE_DEMO" "$work/many" "$COUNT" 48 100

# Peak resident memory in KiB of Kestrel over a folder; Kestrel answers 1
# when the whole folder converted.
peak() {
    local code=0
    /usr/bin/time -f %M -o "$work/peak" "$KESTREL" "$1" < /dev/null > /dev/null 2>&1 || code=$?
    if [ "$code" != 1 ]; then
        echo "Kestrel failed on $1 (exit code $code)" >&2
        exit 2
    fi
    tail -n 1 "$work/peak"
}

one=$(peak "$work/one")
many=$(peak "$work/many")
converted=$(ls "$work/many/FBX" | wc -l)
echo "Kestrel, folder of 1 model:      peak $one KiB"
echo "Kestrel, folder of $COUNT models:    peak $many KiB ($converted FBX files)"
awk -v a="$one" -v b="$many" 'BEGIN { printf "ratio: %.2f\n", b / a; exit (b > 2 * a) ? 1 : 0 }'
