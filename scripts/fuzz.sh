#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer:
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer flags...]
#   e.g. scripts/fuzz.sh fuzz_g1m 60
# TARGET is the name of a tests/fuzz/fuzz_*.cpp. Installs clang and libFuzzer
# when missing, builds (or brings up to date) the clang fuzz tree build-fuzz
# (every library instrumented, with AddressSanitizer and UBSan), and fuzzes with
# a corpus kept outside the repository, in $FUZZ_DIR/TARGET/corpus
# (FUZZ_DIR defaults to ${TMPDIR:-/tmp}/cobalt-fuzz), so later runs go on
# from it. The run starts from the target's built-in seeds and, for the FBX
# targets, the sample files of ../shared/fbx-samples/ when present.
# Prints the executions, the coverage, and every input the run wrote (crash-,
# leak-, timeout-, oom-) with the command that replays it, and the report of
# a one-process run; answers 1 when something was found, forked
# (-fork=N -ignore_crashes=1) or not.
# Environment: FUZZ_BUILD_DIR (build-fuzz), FUZZ_DIR, FUZZ_JOBS (build jobs),
# FUZZ_TIMEOUT (seconds one input may take, 30).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

usage() {
    echo "usage: scripts/fuzz.sh TARGET SECONDS [libFuzzer flags...]" >&2
    echo "targets:" $(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//') >&2
    exit 2
}
[ $# -ge 2 ] || usage
TARGET=$1
SECONDS_TO_RUN=$2
shift 2
[ -f "tests/fuzz/$TARGET.cpp" ] || { echo "no fuzz target $TARGET" >&2; usage; }
case "$SECONDS_TO_RUN" in '' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; usage ;; esac

. scripts/deps.sh
cobalt_install_deps
# clang, its runtime libraries (libFuzzer and the sanitizers) and the symbolizer
# that turns addresses in a report into file:line.
cobalt_install_packages clang libclang-rt-dev llvm

BUILD=${FUZZ_BUILD_DIR:-build-fuzz}
case "$BUILD" in /*) ;; *) BUILD="$ROOT/$BUILD" ;; esac
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCOBALT_LIBFUZZER=ON -DCOBALT_TESTS=ON
fi
cmake --build "$BUILD" --target "$TARGET" -j "${FUZZ_JOBS:-$(nproc)}"
BIN="$BUILD/tests/fuzz/$TARGET"

WORK=${FUZZ_DIR:-${TMPDIR:-/tmp}/cobalt-fuzz}/$TARGET
CORPUS="$WORK/corpus"
SEEDS="$WORK/seeds"
FINDINGS="$WORK/findings"
LOG="$WORK/fuzz.log"
rm -rf "$SEEDS"
mkdir -p "$CORPUS" "$SEEDS" "$FINDINGS"
"$BIN" --write-seeds "$SEEDS" > /dev/null
SAMPLES="$ROOT/../shared/fbx-samples"
case "$TARGET" in
    *fbx*)
        if [ -d "$SAMPLES" ]; then
            find "$SAMPLES" -maxdepth 1 -name '*.fbx' -exec cp {} "$SEEDS/" \;
        fi
        ;;
esac

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
echo "Fuzzing $TARGET for $SECONDS_TO_RUN s: corpus $CORPUS, $(ls "$SEEDS" | wc -l) seed files, log $LOG"
# The findings folder keeps the inputs of earlier runs; those of this run are
# the ones written after this mark.
MARK="$WORK/run-start"
touch "$MARK"
sleep 1
status=0
# New inputs go to the first folder, the corpus; the seeds are only read.
"$BIN" -max_total_time="$SECONDS_TO_RUN" -timeout="${FUZZ_TIMEOUT:-30}" -print_final_stats=1 \
    -artifact_prefix="$FINDINGS/" "$@" "$CORPUS" "$SEEDS" > "$LOG" 2>&1 || status=$?

# The last status line of libFuzzer: "#N  DONE  cov: E ft: F corp: ..." in one
# process; "#N: cov: E ft: F corp: C exec/s S oom/timeout/crash: O/T/C time: Ts
# job: J ..." in a forked run (-fork=N), whose jobs keep their final statistics
# in logs of their own.
last=$(grep -E '^#[0-9]+:?[[:space:]].*cov: ' "$LOG" | tail -n 1 || true)
field() { sed -n "s/.* $1:\{0,1\} \([0-9]*\).*/\1/p" <<< "$last"; }
stat() { sed -n "s/^stat::$1: *//p" "$LOG" | tail -n 1; }
executions=$(stat number_of_executed_units)
per_second=$(stat average_exec_per_sec)
if [ -z "$executions" ]; then
    executions=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<< "$last")
    seconds=$(field time)
    if [ -n "$executions" ] && [ -n "$seconds" ] && [ "$seconds" -gt 0 ]; then
        per_second=$((executions / seconds))
    fi
fi
echo
echo "== $TARGET"
echo "executions:  ${executions:-unknown} (${per_second:-unknown} per second)"
echo "coverage:    edges $(field cov), features (ft) $(field ft), corpus $(ls "$CORPUS" | wc -l) files"
crashes=$(sed -n 's/.* oom\/timeout\/crash: \([0-9/]*\).*/\1/p' <<< "$last")
[ -z "$crashes" ] || echo "jobs failed: $crashes (out of memory/timeout/crash)"

# Every input this run wrote, whichever process wrote it.
found=$(find "$FINDINGS" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) -newer "$MARK" | sort)
if [ -z "$found" ] && [ "$status" = 0 ] && { [ -z "$crashes" ] || [ "$crashes" = 0/0/0 ]; }; then
    echo "findings:    none"
    exit 0
fi
echo "findings:"
if [ -n "$crashes" ]; then
    # A forked run logs one line per failed job; the reports went with the
    # jobs' logs, and a replay prints them again.
    grep -E '^==[0-9]+== ?ERROR' "$LOG" | sed -E 's/^==[0-9]+== ?//' | sort | uniq -c || true
else
    # The report, from the first line the sanitizers or libFuzzer print for it.
    start=$(grep -n -m 1 -E '^==[0-9]+==|runtime error:|^ERROR: libFuzzer|^\*\*\* ' "$LOG" | cut -d: -f1 || true)
    if [ -n "$start" ]; then
        tail -n +"$start" "$LOG"
    else
        tail -n 40 "$LOG"
    fi
fi
echo
for f in $found; do
    echo "replay:      $BIN $f"
done
[ -n "$found" ] || echo "libFuzzer ended with status $status without writing an input; see $LOG"
exit 1
