#!/bin/sh
# The Windows programs, run under wine, given an output that is a symbolic
# link made on the Linux side (which wine does not report as a reparse
# point): the file the link points to is replaced, and the link stays a link
# to it, as on Linux.
#
# Usage: windows_symlinked_output.sh <programs' directory> <sample.cheats> <emulator words...>
set -u
bin=$1
sample=$2
shift 2
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

status=0
fail() {
    echo "$*" >&2
    status=1
}

cp "$sample" in.cheats
"$@" "$bin/tessaport.exe" in.cheats plain.codes || fail "tessaport into a plain file failed"
"$@" "$bin/tessadump.exe" --json in.cheats > in.json || fail "tessadump --json failed"

# program, its input, the expected output, the output's extension
for run in "tessaport in.cheats plain.codes codes" "tessapack in.json in.cheats cheats"; do
    program=$(echo "$run" | cut -d' ' -f1)
    input=$(echo "$run" | cut -d' ' -f2)
    expected=$(echo "$run" | cut -d' ' -f3)
    extension=$(echo "$run" | cut -d' ' -f4)
    for link_kind in relative absolute; do
        rm -rf sub
        mkdir sub
        printf 'previous contents' > "sub/t.$extension"
        if [ "$link_kind" = relative ]; then
            ln -sf "sub/t.$extension" "link.$extension"
        else
            ln -sf "$work/sub/t.$extension" "link.$extension"
        fi
        "$@" "$bin/$program.exe" "$input" "link.$extension" ||
            fail "$program into a $link_kind link: exit status $?"
        [ -L "link.$extension" ] || fail "$program made the $link_kind link a plain file"
        cmp -s "sub/t.$extension" "$expected" ||
            fail "$program did not replace the file the $link_kind link points to"
        [ "$(ls -A sub)" = "t.$extension" ] || fail "$program left files beside the target: $(ls -A sub)"
        rm -f "link.$extension"
    done
done
exit $status
