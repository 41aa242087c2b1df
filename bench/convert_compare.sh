#!/usr/bin/env bash
# Times tessaport against cp on the same generated cheats file, the two
# commands alternating run by run (whichever goes first switches each run),
# and prints the median wall times, their ratio, and tessaport's peak RSS
# relative to the input size.
#
#   bench/convert_compare.sh [SIZE...]     sizes as for tessa_make_cheats (default: 1K 256M)
#
# RUNS (default 11) sets the runs per command; TMPDIR where the files go
# (the input and two outputs of each size must fit there).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-11}
if [ $# -eq 0 ]; then
    set -- 1K 256M
fi

build=build/bench
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
    -DTESSA_BUILD_TESTS=OFF -DTESSA_BUILD_FUZZ=OFF -DTESSA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target tessaport tessa_make_cheats >/dev/null
port=$PWD/$build/bin/tessaport
make_cheats=$PWD/$build/bin/tessa_make_cheats

work=$(mktemp -d "${TMPDIR:-/tmp}/tessa-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Wall time of one command in microseconds.
elapsed() {
    local start=${EPOCHREALTIME/./}
    "$@"
    echo $((${EPOCHREALTIME/./} - start))
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

printf '%-6s %12s %10s %12s %7s %12s %8s\n' size input_bytes cp_ms tessaport_ms ratio peak_rss_kib rss/in
for size in "$@"; do
    input=$work/in.cheats
    "$make_cheats" "$size" "$input"
    bytes=$(stat -c %s "$input")
    cat "$input" >/dev/null  # both commands start from a warm page cache
    cp_times=()
    port_times=()
    for ((run = 0; run < runs; run++)); do
        rm -f "$work/out.cp" "$work/out.codes"
        if ((run % 2 == 0)); then
            cp_times+=("$(elapsed cp "$input" "$work/out.cp")")
            port_times+=("$(elapsed "$port" "$input" "$work/out.codes")")
        else
            port_times+=("$(elapsed "$port" "$input" "$work/out.codes")")
            cp_times+=("$(elapsed cp "$input" "$work/out.cp")")
        fi
    done
    rm -f "$work/out.codes"
    rss=$(/usr/bin/time -f %M "$port" "$input" "$work/out.codes" 2>&1 >/dev/null | tail -n 1)
    cp_median=$(printf '%s\n' "${cp_times[@]}" | median)
    port_median=$(printf '%s\n' "${port_times[@]}" | median)
    awk -v size="$size" -v bytes="$bytes" -v c="$cp_median" -v p="$port_median" -v rss="$rss" \
        'BEGIN { printf "%-6s %12d %10.3f %12.3f %7.2f %12d %8.3f\n",
                 size, bytes, c / 1000, p / 1000, p / c, rss, rss * 1024 / bytes }'
    rm -f "$input" "$work/out.cp" "$work/out.codes"
done
