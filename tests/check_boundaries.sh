#!/bin/sh
# Checks the module boundaries of the source tree given as $1:
#  - the programs' code (common/ and each program's folder, as
#    cmake/programs.txt lists them) includes no operating-system header
#    outside common/platform/, which alone talks to the system;
#  - a library's internal headers (<library>/internal/) are included only by
#    the library itself and by the tests, fuzz targets and benchmarks.
set -u
cd "$1" || exit 1
status=0
# common/ and the programs' folders, the second word of each line of
# cmake/programs.txt that is not a comment.
folders=$(sed -n 's/^[a-z][a-z0-9_]*[[:space:]][[:space:]]*\([a-z][a-z0-9_]*\).*/\1/p' cmake/programs.txt)
[ -n "$folders" ] || { echo "no programs in cmake/programs.txt" >&2; exit 1; }
code="common $folders"

os_headers='#include <(unistd|fcntl|signal|csignal|windows|poll|pthread|dirent|sched|sys/|mach/|emscripten)'
# shellcheck disable=SC2086 # $code is a list of folders
found=$(grep -rnE "$os_headers" $code | grep -v '^common/platform/')
if [ -n "$found" ]; then
    echo "operating-system headers outside common/platform/:" >&2
    echo "$found" >&2
    status=1
fi

for library in $code; do
    # shellcheck disable=SC2086
    found=$(grep -rnE "#include \"$library/internal/" $code |
        grep -v "^$library/")
    if [ -n "$found" ]; then
        echo "internal headers of $library/ included from outside it:" >&2
        echo "$found" >&2
        status=1
    fi
done
exit $status
