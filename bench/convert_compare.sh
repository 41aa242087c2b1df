#!/usr/bin/env bash
# Times tessaport against cp on the same generated cheats file, the commands
# alternating run by run (the order rotates each run), and prints the median
# wall times, their ratio, and tessaport's peak RSS writing to a file and to a
# pipe.
#
#   bench/convert_compare.sh [[SHAPE:]SIZE...]
#
# SIZE as for tessa_make_cheats, SHAPE its --shape (large or small; default
# large). Default: 1K large:256M small:256M.
#
# RUNS (default 11) sets the runs per command; TMPDIR where the files go
# (the input and the outputs of each size must fit there). BASELINE names
# another tessaport binary (say, a build of an older commit) to time in the
# same runs: it gets a column and a ratio of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-11}
if [ $# -eq 0 ]; then
    set -- 1K large:256M small:256M
fi

build=build/bench
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Release \
    -DTESSA_BUILD_TESTS=OFF -DTESSA_BUILD_FUZZ=OFF -DTESSA_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target tessaport tessa_make_cheats >/dev/null
port=$PWD/$build/bin/tessaport
make_cheats=$PWD/$build/bin/tessa_make_cheats
baseline=${BASELINE:-}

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

# Peak RSS in KiB of tessaport ($1) converting $2 into a file, then into a pipe.
peak_rss() {
    rm -f "$work/out.rss"
    /usr/bin/time -f %M -o "$work/rss.file" "$1" "$2" "$work/out.rss" >/dev/null
    /usr/bin/time -f %M -o "$work/rss.pipe" "$1" "$2" /dev/stdout | cat >/dev/null
    echo "$(tail -n 1 "$work/rss.file") $(tail -n 1 "$work/rss.pipe")"
}

printf '%-12s %12s %9s %12s %7s %9s %9s' run_case input_bytes cp_ms tessaport_ms ratio rss_file rss_pipe
if [ -n "$baseline" ]; then
    printf ' %12s %7s %9s' baseline_ms ratio rss_file
fi
printf '\n'
for run_case in "$@"; do
    shape=large
    size=$run_case
    if [[ $run_case == *:* ]]; then
        shape=${run_case%%:*}
        size=${run_case#*:}
    fi
    input=$work/in.cheats
    "$make_cheats" --shape "$shape" "$size" "$input"
    bytes=$(stat -c %s "$input")
    cat "$input" >/dev/null  # every command starts from a warm page cache
    commands=(cp port)
    if [ -n "$baseline" ]; then
        commands+=(base)
    fi
    declare -A times=()
    for ((run = 0; run < runs; run++)); do
        for ((i = 0; i < ${#commands[@]}; i++)); do
            command=${commands[(run + i) % ${#commands[@]}]}
            rm -f "$work/out.$command"
            case $command in
                cp) t=$(elapsed cp "$input" "$work/out.cp") ;;
                port) t=$(elapsed "$port" "$input" "$work/out.port") ;;
                base) t=$(elapsed "$baseline" "$input" "$work/out.base") ;;
            esac
            times[$command]+="$t "
        done
    done
    if [ -n "$baseline" ] && ! cmp -s "$work/out.port" "$work/out.base"; then
        echo "$run_case: tessaport and the baseline wrote different files" >&2
        exit 1
    fi
    rm -f "$work"/out.*
    read -r rss_file rss_pipe < <(peak_rss "$port" "$input")
    med() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
    cp_median=$(med cp)
    port_median=$(med port)
    awk -v run_case="$run_case" -v bytes="$bytes" -v c="$cp_median" -v p="$port_median" \
        -v rf="$rss_file" -v rp="$rss_pipe" \
        'BEGIN { printf "%-12s %12d %9.3f %12.3f %7.2f %9d %9d",
                 run_case, bytes, c / 1000, p / 1000, p / c, rf, rp }'
    if [ -n "$baseline" ]; then
        base_median=$(med base)
        read -r base_rss _ < <(peak_rss "$baseline" "$input")
        awk -v c="$cp_median" -v b="$base_median" -v rf="$base_rss" \
            'BEGIN { printf " %12.3f %7.2f %9d", b / 1000, b / c, rf }'
    fi
    printf '\n'
    unset times
    rm -f "$input" "$work"/out.*
done
