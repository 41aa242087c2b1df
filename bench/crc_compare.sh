#!/usr/bin/env bash
# Whole-program comparison: tessamend against `cksum` (a CRC with the same
# polynomial) and against `cat file > /dev/null` (the cost of reading alone),
# on one large codes file in the page cache.
#
#   bench/crc_compare.sh [tessamend] [payload-MiB] [runs]
#
# Defaults: build/bench/bin/tessamend, 1024 MiB, 9 runs. The three commands run
# one after another in each round, so that the machine's drift hits all three
# alike; the script prints each one's median time, the medians of the
# per-round ratios, and tessamend's peak resident set size. The file lives in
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
[[ $mib =~ ^[0-9]+$ ]] && ((mib >= 1 && mib < 2048)) || die "payload size must be 1..2047 MiB"
[[ $runs =~ ^[0-9]+$ ]] && ((runs >= 1)) || die "runs must be a positive number"
[[ -x /usr/bin/time ]] || die "/usr/bin/time (GNU time) is needed for the peak RSS"

work=$(mktemp -d "${TMPDIR:-/tmp}/crc_compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/big.codes

# A valid header (placeholder checksum, payload size, zero counts) and a
# random payload.
bytes=$((mib * 1024 * 1024))
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
{
    printf "$(le32 0xDEADBEEF)$(le32 "$bytes")"
    head -c 12 /dev/zero
    head -c "$bytes" /dev/urandom
} >"$file"

# Warm the cache; the first tessamend run also fixes the checksum, so every
# timed run only verifies it.
cat "$file" >/dev/null
"$tessamend" "$file"
cat "$file" >/dev/null

# Seconds taken by one run of the command, output discarded.
seconds() {
    local start=$EPOCHREALTIME
    "$@" >/dev/null || die "$* failed"
    local end=$EPOCHREALTIME
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f\n", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

t_amend=() t_cksum=() t_cat=() r_cksum=() r_cat=()
for ((i = 0; i < runs; i++)); do
    a=$(seconds "$tessamend" "$file")
    k=$(seconds cksum "$file")
    c=$(seconds cat "$file")
    t_amend+=("$a") t_cksum+=("$k") t_cat+=("$c")
    r_cksum+=("$(ratio "$a" "$k")") r_cat+=("$(ratio "$a" "$c")")
done

rss_kib=$(/usr/bin/time -v "$tessamend" "$file" 2>&1 >/dev/null |
    awk -F': ' '/Maximum resident set size/ { print $2 }')

printf 'payload %d MiB, %d rounds, medians:\n' "$mib" "$runs"
printf '  tessamend          %8.4f s\n' "$(printf '%s\n' "${t_amend[@]}" | median)"
printf '  cksum              %8.4f s\n' "$(printf '%s\n' "${t_cksum[@]}" | median)"
printf '  cat > /dev/null    %8.4f s\n' "$(printf '%s\n' "${t_cat[@]}" | median)"
printf '  tessamend / cksum  %8.3f\n' "$(printf '%s\n' "${r_cksum[@]}" | median)"
printf '  tessamend / cat    %8.3f\n' "$(printf '%s\n' "${r_cat[@]}" | median)"
printf 'tessamend peak RSS   %d KiB\n' "$rss_kib"
