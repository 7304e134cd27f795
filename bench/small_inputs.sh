#!/usr/bin/env bash
# Crafted inputs of under a megabyte each that ask much of the programs, run
# as whole processes under /usr/bin/time -v: median wall time, processor
# time (user + system) and peak resident memory of RUNS runs per case, with
# the floor of the same bytes (cp, and gzip -1) measured in the same session.
#
#   bench/small_inputs.sh [build folder] [runs]
#
# The build folder (default build-release) must hold tools/Kestrel,
# tools/Harrier, tools/Goshawk, tests/make_small_inputs and
# tests/make_crafted (configure with
# -DCMAKE_BUILD_TYPE=Release; the tests are on by default). Each run works on
# a fresh copy of its inputs, with a limit of 120 s.
#
# Result column: ok (finished), out-of-memory (refused with the message,
# no output), failed (another refusal), ABORT (killed by a signal), timeout.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
RUNS=${2:-3}
LIMIT_S=120
KESTREL="$BUILD/tools/Kestrel"
HARRIER="$BUILD/tools/Harrier"
GOSHAWK="$BUILD/tools/Goshawk"
MAKE="$BUILD/tests/make_small_inputs"
CRAFTED="$BUILD/tests/make_crafted"
for f in "$KESTREL" "$HARRIER" "$GOSHAWK" "$MAKE" "$CRAFTED" /usr/bin/time gzip timeout; do
    if [ ! -x "$f" ] && ! command -v "$f" > /dev/null; then
        echo "missing $f (configure with -DCMAKE_BUILD_TYPE=Release; /usr/bin/time is in the package \"time\")" >&2
        exit 2
    fi
done
KESTREL=$(realpath "$KESTREL")
HARRIER=$(realpath "$HARRIER")
GOSHAWK=$(realpath "$GOSHAWK")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/in"
"$(realpath "$MAKE")" "$tmp/in" > /dev/null

# One run in a fresh folder holding copies of the inputs: "seconds KiB result".
#   run_once answers vm_limit_kb output command...
# answers: what is typed (through a pipe); vm_limit_kb: ulimit -v, or "-".
run_once() {
    local answers=$1 vm=$2 output=$3
    shift 3
    rm -rf "$tmp/work"
    mkdir "$tmp/work"
    cp "$tmp/in/"* "$tmp/work/"
    local rc=0
    (
        cd "$tmp/work"
        if [ "$vm" != "-" ]; then ulimit -v "$vm"; fi
        printf "$answers" | /usr/bin/time -v -o "$tmp/time" timeout "$LIMIT_S" "$@" > /dev/null 2> "$tmp/err"
    ) || rc=$?
    local result
    if grep -q "^Command terminated by signal\|Command exited with non-zero status 13[0-9]" "$tmp/time" ||
        grep -q "terminate called\|AddressSanitizer" "$tmp/err"; then
        result=ABORT
    elif grep -q "Command exited with non-zero status 124" "$tmp/time"; then
        result=timeout
    elif grep -q "^Out of memory while working on" "$tmp/err"; then
        result=out-of-memory
        if [ -e "$tmp/work/$output" ] || ls "$tmp/work" | grep -qv '\.\(g1m\|g1a\)$'; then
            result=out-of-memory+LEFT-A-FILE
        fi
    elif [ -s "$tmp/work/$output" ]; then
        result=ok
    else
        result=failed
    fi
    awk -v r="$result" '/Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
         /User time \(seconds\)|System time \(seconds\)/ { c += $NF }
         /Maximum resident set size/ { m = $NF }
         END { printf "%.3f %d %s %.3f\n", s, m, r, c }' "$tmp/time"
}

# Median wall time, peak and processor time of RUNS runs, and the last
# run's result.
median_of() {
    : > "$tmp/runs"
    for _ in $(seq "$RUNS"); do
        run_once "$@" >> "$tmp/runs"
    done
    local t m r c
    t=$(cut -d' ' -f1 "$tmp/runs" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    m=$(cut -d' ' -f2 "$tmp/runs" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    c=$(cut -d' ' -f4 "$tmp/runs" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    r=$(tail -n 1 "$tmp/runs" | cut -d' ' -f3)
    echo "$t $m $r $c"
}

# Floor of a case: median seconds of cp and of gzip -1 over its input files.
floor_of() {
    local files=("$@") cp_t gz_t
    : > "$tmp/cp" && : > "$tmp/gz"
    for _ in $(seq "$RUNS"); do
        /usr/bin/time -f %e -a -o "$tmp/cp" cp "${files[@]}" "$tmp/work/" 2> /dev/null
        /usr/bin/time -f %e -a -o "$tmp/gz" sh -c 'cat "$@" | gzip -1 > /dev/null' sh "${files[@]}"
    done
    cp_t=$(sort -n "$tmp/cp" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    gz_t=$(sort -n "$tmp/gz" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }')
    echo "$cp_t $gz_t"
}

printf '%-34s %7s %8s %8s %8s %-22s %6s %6s\n' case "in KB" "time s" "cpu s" "peak MB" result "cp s" "gzip s"
row() {
    local label=$1 inputs=$2
    shift 2
    local bytes=0 f paths=()
    for f in $inputs; do
        bytes=$((bytes + $(stat -c %s "$tmp/in/$f")))
        paths+=("$tmp/in/$f")
    done
    read -r t m r c < <(median_of "$@")
    read -r cp_t gz_t < <(floor_of "${paths[@]}")
    printf '%-34s %7d %8.2f %8.2f %8.1f %-22s %6.3f %6.3f\n' "$label" $((bytes / 1024)) "$t" "$c" \
        "$(awk -v k="$m" 'BEGIN { print k / 1024 }')" "$r" "$cp_t" "$gz_t"
}

# Kestrel: 5,000 bones in one chain, 20,000 bones-map entries naming the
# deepest, drawn by 1 and by 5 submeshes.
row "Kestrel chain, 1 submesh" chain_1.g1m "\n" - chain_1.fbx "$KESTREL" chain_1.g1m
row "Kestrel chain, 5 submeshes" chain_5.g1m "\n" - chain_5.fbx "$KESTREL" chain_5.g1m

# Harrier: 5 bones x 3 channels x 26,000 keys in falling frames (a steady
# spin through the Euler singularities); one bone listed 10 times with
# 10,000 rising keys; without (n) and with (y) the Euler correction.
for euler in n y; do
    row "Harrier falling keys ($euler)" "backwards.g1a backwards.g1m" "2\n$euler\n\n" - backwards.fbx \
        "$HARRIER" backwards.g1a backwards.g1m
    row "Harrier bone listed 10x ($euler)" "repeated.g1a repeated.g1m" "2\n$euler\n\n" - repeated.fbx \
        "$HARRIER" repeated.g1a repeated.g1m
done
# The falling keys at random rotations, each far from the one before: every
# new first key shifts the whole corrected curve after it by whole turns or
# the other Euler solution, and the keys are moved as stretches.
row "Harrier falling random keys (y)" "backwards_random.g1a backwards_random.g1m" "2\ny\n\n" - \
    backwards_random.fbx "$HARRIER" backwards_random.g1a backwards_random.g1m

# Kestrel: a 40,000-vertex buffer drawn whole by 8,900 submeshes, under a
# 4 GB address-space limit: the output holds the buffer 8,900 times (about
# 900 MB), the memory only the buffer's arrays once and each mesh's records.
row "Kestrel shared buffer, 4 GB limit" shared.g1m "\n" 4000000 shared.fbx "$KESTREL" shared.g1m

# Goshawk: one curve of a million keys (a thousand distinct) on every
# channel of curve nodes aimed at 107 bones x 3 Lcl properties x 100 layers,
# at 70 bones on one layer, and at 1,000 bones; a KeyTime array declaring
# 120 million times whose zlib stream ends after 16 bytes; key arrays stored
# as 200 million bytes (refused); a block nested 64 deep beside the animation;
# a curve of 200,000 keys in falling times; a curve that nothing uses, of 70
# million zero keys.
# Made only now: the rows above copy every input into their work folder and
# take any file there other than a model or an animation for one they left.
"$CRAFTED" list | cut -f1 | while read -r c; do "$(realpath "$CRAFTED")" "$c" "$tmp/in/$c.fbx"; done
for c in goshawk-curve-reuse goshawk-curve-630-uses goshawk-curve-1000-bones goshawk-lying-count \
    goshawk-byte-keys goshawk-nested-64 goshawk-falling-curve goshawk-unused-curve; do
    row "Goshawk ${c#goshawk-}" "$c.fbx $c.g1m" "\n" - "$c.g1a" "$GOSHAWK" "$c.fbx" "$c.g1m"
done
