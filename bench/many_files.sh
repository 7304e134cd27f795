#!/usr/bin/env bash
# Saves of many files against the floor of a durable copy: the median time of
# N rounds of each save next to the median time of `cp -r` of the files it
# wrote followed by `sync -f`, and their ratio. A save over earlier files is
# set against the copy over an earlier copy (cp then rewrites each file, and
# the old data must be freed, as the save must free it), and against the
# copy into an empty folder too.
#
#   bench/many_files.sh [build folder] [runs] [submeshes] [work folder]
#
# The build folder (default build-release) must hold bench/save_many_files
# (configure with -DCMAKE_BUILD_TYPE=Release -DCOBALT_BENCH=ON). The saves:
#   export, fresh   ExportTo3DM of a model of 1,000 submeshes (4 files each)
#                   into an empty folder
#   export, over    the same over that export
#   xml, fresh      SmartSave to .xml into an empty folder (2 buffer files a
#                   submesh)
#   xml, over       the same over that save
#   one file        a single 1 MB file, fresh and over (WriteFileBool)
# The save's time is measured inside its process (without building the
# model); the copy's is the wall time of cp and sync. Every measurement
# starts after a full sync, so none pays for the writeback of another. The
# work folder (default a temporary one) should be on the filesystem the
# saves are meant for.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build-release}
RUNS=${2:-5}
SUBMESHES=${3:-1000}
SAVE="$BUILD/bench/save_many_files"
if [ ! -x "$SAVE" ]; then
    echo "missing $SAVE (configure with -DCOBALT_BENCH=ON)" >&2
    exit 2
fi
tmp=$(mktemp -d ${4:+-p "$4"})
trap 'rm -rf "$tmp"' EXIT

now() { date +%s.%N; }

# The copy floor of a folder or file: "seconds".
floor_of() {
    rm -rf "$tmp/copy"
    sync
    local t0 t1
    t0=$(now)
    cp -r "$1" "$tmp/copy"
    sync -f "$tmp/copy"
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

# The copy floor over an earlier copy of the same files: "seconds".
floor_over() {
    rm -rf "$tmp/copy"
    cp -r "$1" "$tmp/copy"
    sync
    local t0 t1
    t0=$(now)
    if [ -d "$1" ]; then
        cp -r "$1/." "$tmp/copy/"
    else
        cp "$1" "$tmp/copy"
    fi
    sync -f "$tmp/copy"
    t1=$(now)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

# One timed save ("seconds"); a failed save stops the bench.
save() {
    sync
    if ! "$SAVE" "$@"; then
        echo "the save $* failed" >&2
        exit 1
    fi
}

: > "$tmp/results"
for round in $(seq "$RUNS"); do
    for kind in dumps xml; do
        out="$tmp/$kind-$round"
        mkdir -p "$out"
        echo "$kind-fresh $(save "$kind" "$out" "$SUBMESHES")" >> "$tmp/results"
        echo "$kind-over $(save "$kind" "$out" "$SUBMESHES")" >> "$tmp/results"
        echo "$kind-floor $(floor_of "$out")" >> "$tmp/results"
        echo "$kind-floor-over $(floor_over "$out")" >> "$tmp/results"
        rm -rf "$out"
    done
    rm -f "$tmp/one"
    echo "one-fresh $(save one "$tmp/one")" >> "$tmp/results"
    echo "one-over $(save one "$tmp/one")" >> "$tmp/results"
    echo "one-floor $(floor_of "$tmp/one")" >> "$tmp/results"
    echo "one-floor-over $(floor_over "$tmp/one")" >> "$tmp/results"
done

files_dumps=$(( SUBMESHES * 4 ))
files_xml=$(( SUBMESHES * 2 ))
echo "median of $RUNS rounds; floor: cp -r of the files the save wrote, then sync -f (into an empty"
echo "folder; for a save over earlier files, over an earlier copy, the empty folder's ratio beside it)"
awk -v fd="$files_dumps" -v fx="$files_xml" '
    { v[$1, ++n[$1]] = $2 }
    function median(k,   i, j, t, a, c) {
        c = n[k]
        for (i = 1; i <= c; i++) a[i] = v[k, i]
        for (i = 1; i <= c; i++) for (j = i + 1; j <= c; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        return a[int((c + 1) / 2)]
    }
    function row(label, files, save, floor, fresh) {
        printf "%-38s %6s %9.3f %9.3f %7.2fx", label, files, median(save), median(floor),
               median(save) / median(floor)
        if (fresh != "")
            printf " %9.2fx", median(save) / median(fresh)
        printf "\n"
    }
    END {
        printf "%-38s %6s %9s %9s %8s %10s\n", "save", "files", "seconds", "floor", "ratio", "vs empty"
        row("ExportTo3DM, into an empty folder", fd + 0, "dumps-fresh", "dumps-floor")
        row("ExportTo3DM, over an export", fd + 0, "dumps-over", "dumps-floor-over", "dumps-floor")
        row("SmartSave .xml, into an empty folder", fx + 0, "xml-fresh", "xml-floor")
        row("SmartSave .xml, over a save", fx + 0, "xml-over", "xml-floor-over", "xml-floor")
        row("one file, new", 1, "one-fresh", "one-floor")
        row("one file, over the last", 1, "one-over", "one-floor-over", "one-floor")
    }' "$tmp/results"
