#!/usr/bin/env bash
# Whole-program comparison: tessamend against `cksum` (a CRC with the same
# polynomial) and against `cat file > /dev/null` (the cost of reading alone),
# on one large codes file in the page cache.
#
#   bench/crc_compare.sh [tessamend] [payload-MiB] [runs]
#
# Defaults: build/bench/bin/tessamend, 1024 MiB, 9 runs. The three commands run
# one after another in each round, so that the machine's drift hits all three
# alike; the script prints each one's median wall and CPU time, the medians of
# the per-round ratios, and tessamend's peak resident set size. The file lives in
# a temporary directory (under $TMPDIR) that is removed at the end.
set -euo pipefail
export LC_ALL=C

tessamend=${1:-build/bench/bin/tessamend}
mib=${2:-1024}
runs=${3:-9}

die() {
    printf 'crc_compare: %s\n' "$*" >&2
    exit 1
}
[[ -x $tessamend ]] || die "$tessamend: no such program (build with: cmake --workflow --preset bench)"
if ! [[ $mib =~ ^[0-9]+$ ]] || ((mib < 1 || mib > 2047)); then
    die "payload size must be 1..2047 MiB"
fi
if ! [[ $runs =~ ^[0-9]+$ ]] || ((runs < 1)); then
    die "runs must be a positive number"
fi
[[ -x /usr/bin/time ]] || die "/usr/bin/time (GNU time) is needed for the peak RSS"

work=$(mktemp -d "${TMPDIR:-/tmp}/crc_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/big.codes

# A valid header (placeholder checksum, payload size, zero counts) and a
# random payload.
bytes=$((mib * 1024 * 1024))
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
{
    printf '%b' "$(le32 0xDEADBEEF)$(le32 "$bytes")"
    head -c 12 /dev/zero
    head -c "$bytes" /dev/urandom
} >"$file"

# Warm the cache; the first tessamend run also fixes the checksum, so every
# timed run only verifies it.
cat "$file" >/dev/null
"$tessamend" "$file"
cat "$file" >/dev/null

# "wall cpu": seconds of elapsed and of user+system time taken by one run of
# the command, output discarded. CPU time is what the program itself costs;
# wall time also shows how long it waited, which on a shared machine is mostly
# other processes' load.
TIMEFORMAT='%3R %3U %3S'
measure() {
    local t
    t=$({ time "$@" >/dev/null 2>&1; } 2>&1) || die "$* failed"
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One line per round: wall and CPU of tessamend, cksum and cat.
rounds=$work/rounds
for ((i = 0; i < runs; i++)); do
    echo "$(measure "$tessamend" "$file") $(measure cksum "$file") $(measure cat "$file")"
done >"$rounds"

# Median of a column, or of a per-round ratio of two columns.
col() { awk -v c="$1" '{ print $c }' "$rounds" | median; }
per_round() { awk -v a="$1" -v b="$2" '$b > 0 { print $a / $b }' "$rounds" | median; }

rss_kib=$(/usr/bin/time -v "$tessamend" "$file" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }')

printf 'payload %d MiB, %d rounds, medians    wall      cpu\n' "$mib" "$runs"
printf '  tessamend                  %8.3f s %8.3f s\n' "$(col 1)" "$(col 2)"
printf '  cksum                      %8.3f s %8.3f s\n' "$(col 3)" "$(col 4)"
printf '  cat > /dev/null            %8.3f s %8.3f s\n' "$(col 5)" "$(col 6)"
printf '  tessamend / cksum          %8.3f   %8.3f\n' "$(per_round 1 3)" "$(per_round 2 4)"
printf '  tessamend / cat            %8.3f   %8.3f\n' "$(per_round 1 5)" "$(per_round 2 6)"
printf 'tessamend peak RSS   %d KiB\n' "$rss_kib"
