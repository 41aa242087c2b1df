#!/bin/sh
# Checks the module boundaries of the source tree given as $1:
#  - the programs' code (common/, converter/, fixer/, dumper/, packer/) includes no
#    operating-system header outside common/platform/, which alone talks to
#    the system;
#  - a library's internal headers (<library>/internal/) are included only by
#    the library itself and by the tests, fuzz targets and benchmarks.
set -u
cd "$1" || exit 1
status=0

os_headers='#include <(unistd|fcntl|signal|csignal|windows|poll|pthread|dirent|sched|sys/|mach/|emscripten)'
found=$(grep -rnE "$os_headers" common converter fixer dumper packer | grep -v '^common/platform/')
if [ -n "$found" ]; then
    echo "operating-system headers outside common/platform/:" >&2
    echo "$found" >&2
    status=1
fi

for library in common converter fixer dumper packer; do
    found=$(grep -rnE "#include \"$library/internal/" common converter fixer dumper packer |
        grep -v "^$library/")
    if [ -n "$found" ]; then
        echo "internal headers of $library/ included from outside it:" >&2
        echo "$found" >&2
        status=1
    fi
done
exit $status
