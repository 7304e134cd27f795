#!/usr/bin/env bash
# Kestrel and Goshawk as whole processes on generated models, next to
# gzip -1 over the raw bytes of the same arrays and cp of the files:
# median wall time and peak resident memory (/usr/bin/time -v) of N runs.
#
#   bench/whole_process.sh [build folder] [runs] [files folder]
#
# The build folder (default build-release) must hold tools/Kestrel,
# tools/Goshawk and bench/make_bench_files (configure with
# -DCMAKE_BUILD_TYPE=Release -DCOBALT_BENCH=ON). The files folder (default a
# temporary one) receives big.g1m (1,000,000 vertices, 200 bones),
# animated.fbx (that model with 3,000 frames of animation on every bone, a
# G1A key every 10 frames, as Kestrel's code writes it) and the raw arrays of
# both; existing files there are used as they are, so one set of inputs can
# serve two builds.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
RUNS=${2:-5}
KESTREL="$BUILD/tools/Kestrel"
GOSHAWK="$BUILD/tools/Goshawk"
MAKE="$BUILD/bench/make_bench_files"
for f in "$KESTREL" "$GOSHAWK" "$MAKE" /usr/bin/time gzip; do
    if [ ! -x "$f" ] && ! command -v "$f" > /dev/null; then
        echo "missing $f (configure with -DCOBALT_BENCH=ON; /usr/bin/time is in the package \"time\")" >&2
        exit 2
    fi
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
files=${3:-$tmp/files}
mkdir -p "$files"
files=$(realpath "$files")
if [ ! -f "$files/big.g1m" ] || [ ! -f "$files/animated.fbx" ]; then
    echo "making the models in $files ..."
    "$MAKE" "$files"
fi

# One run: "seconds KiB" of the command (stdout and stdin thrown away).
measure() {
    /usr/bin/time -v -o "$tmp/time" "$@" < /dev/null > /dev/null 2> "$tmp/err" || true
    awk '/Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
         /Maximum resident set size/ { m = $NF }
         END { printf "%.3f %d\n", s, m }' "$tmp/time"
}

# Median time and median peak of RUNS runs.
median_of() {
    local label=$1
    shift
    : > "$tmp/runs"
    for _ in $(seq "$RUNS"); do
        measure "$@" >> "$tmp/runs"
    done
    local t m
    t=$(cut -d' ' -f1 "$tmp/runs" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    m=$(cut -d' ' -f2 "$tmp/runs" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    echo "$label $t $m"
}

mb() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f", b / 1e6 }'; }

cp "$files/big.g1m" "$tmp/big.g1m"
cp "$files/animated.fbx" "$tmp/animated.fbx"
cp "$files/big.g1m" "$tmp/anim.g1m"

{
    median_of kestrel "$KESTREL" "$tmp/big.g1m"
    median_of gzip_model sh -c "gzip -1 -c '$files/big.arrays' > '$tmp/out.gz'"
    median_of cp_model sh -c "cp '$files/big.g1m' '$tmp/copy1' && cp '$tmp/big.fbx' '$tmp/copy2'"
    median_of goshawk "$GOSHAWK" "$tmp/animated.fbx" "$tmp/anim.g1m"
    median_of gzip_anim sh -c "gzip -1 -c '$files/animated.arrays' > '$tmp/out.gz'"
    median_of cp_anim cp "$files/animated.fbx" "$tmp/copy3"
} > "$tmp/results"

if [ ! -s "$tmp/big.fbx" ] || [ ! -s "$tmp/animated.g1a" ]; then
    echo "Kestrel or Goshawk wrote nothing" >&2
    exit 1
fi

echo "inputs: big.g1m $(mb "$files/big.g1m") MB -> big.fbx $(mb "$tmp/big.fbx") MB" \
     "(raw arrays $(mb "$files/big.arrays") MB); animated.fbx $(mb "$files/animated.fbx") MB" \
     "(raw arrays $(mb "$files/animated.arrays") MB); median of $RUNS runs"
g1m_kib=$(( $(stat -c %s "$files/big.g1m") / 1024 ))
fbx_kib=$(( $(stat -c %s "$files/animated.fbx") / 1024 ))
awk -v g1m="$g1m_kib" -v fbx="$fbx_kib" '
    { t[$1] = $2; m[$1] = $3 }
    END {
        printf "%-11s %8s %10s\n", "", "seconds", "peak MB"
        n = split("kestrel gzip_model cp_model goshawk gzip_anim cp_anim", k, " ")
        for (i = 1; i <= n; i++) printf "%-11s %8.3f %10.1f\n", k[i], t[k[i]], m[k[i]] / 1024
        printf "Kestrel: %.2fx gzip -1, %.1fx cp, peak %.2fx the G1M\n",
               t["kestrel"] / t["gzip_model"], t["kestrel"] / t["cp_model"], m["kestrel"] / g1m
        printf "Goshawk: %.2fx gzip -1, %.1fx cp, peak %.2fx the FBX\n",
               t["goshawk"] / t["gzip_anim"], t["goshawk"] / t["cp_anim"], m["goshawk"] / fbx
    }' "$tmp/results"
