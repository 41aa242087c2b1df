#!/bin/sh
# Checks cmake/wine_start_retry.sh (given as $1) with a stand-in for wine
# that plays one scripted run per call: a run that wine could not start is
# run again, and a program that ran and failed, or crashed, is not.
set -u
wrapper=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine-start-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0
export TESSA_WINE_START_PAUSE=0

# The stand-in: run N plays the script $scratch/run.N, or the last one there is.
cat >"$scratch/wine" <<'EOF'
#!/bin/sh
dir=$1
shift
calls=$(($(cat "$dir/calls") + 1))
echo "$calls" >"$dir/calls"
run=$calls
while [ ! -f "$dir/run.$run" ]; do run=$((run - 1)); done
. "$dir/run.$run"
EOF

# scenario <name> <expected status> <expected calls> <run 1> [<run 2>...]
scenario() {
    name=$1 want_status=$2 want_calls=$3
    shift 3
    rm -f "$scratch"/run.*
    echo 0 >"$scratch/calls"
    n=0
    for run in "$@"; do
        n=$((n + 1))
        printf '%s\n' "$run" >"$scratch/run.$n"
    done
    sh "$wrapper" sh "$scratch/wine" "$scratch" -- 'C:\tests\suite.exe' --gtest_brief=1 \
        </dev/null >"$scratch/out" 2>"$scratch/err"
    status=$?
    calls=$(cat "$scratch/calls")
    if [ "$status" -ne "$want_status" ] || [ "$calls" -ne "$want_calls" ]; then
        echo "$name: exit status $status after $calls runs, expected $want_status after $want_calls" >&2
        sed 's/^/  | /' "$scratch/out" "$scratch/err" >&2
        failures=$((failures + 1))
    fi
}

not_started='echo "wine: failed to start L\"Z:\\\\tests\\\\suite.exe\"" >&2; exit 53'
no_kernel32='echo "wine: could not load kernel32.dll, status c0000135" >&2; exit 1'
client_error='echo "wine client error:0: recvmsg: Connection reset by peer" >&2; exit 1'
passes='echo "[  PASSED  ] 3 tests."; exit 0'
fails='echo "[  FAILED  ] 1 test, listed below:"; exit 1'

scenario "started at the second try" 0 2 "$not_started" "$passes"
scenario "kernel32 not loaded, then a failing test" 1 2 "$no_kernel32" "$fails"
scenario "wineserver lost at start" 0 2 "$client_error" "$passes"
scenario "silent: no output at all, a failure status" 0 2 'exit 1' "$passes"
scenario "no text: a blank line and a terminal's control codes" 0 2 \
    'echo; printf "\033[?25l\033[?25h\r\n"; printf "  \r\n" >&2; exit 1' "$passes"
scenario "silent three times" 3 3 'exit 3'
# A failure never leaves an empty output: the wrapper says why it gave up.
if ! grep -q "did not start .* in 3 attempts (status 3)" "$scratch/err"; then
    echo "silent three times: no line saying why it gave up" >&2
    failures=$((failures + 1))
fi
scenario "only wine's other lines" 1 1 \
    'echo "wine: created the configuration directory /w" >&2; exit 1' "$passes"
scenario "never started: three tries, then wine's status" 53 3 "$not_started"
scenario "a failing test is not run again" 1 1 "$fails" "$passes"
scenario "a test failing on standard error only" 1 1 \
    'echo "suite.cpp:12: Failure" >&2; exit 1' "$passes"
scenario "a crash before any output" 5 1 \
    'echo "wine: Unhandled page fault on read access to 0000000000000000" >&2; exit 5' "$passes"
scenario "the program's own line beside wine's" 1 1 \
    'echo "wine: could not load kernel32.dll" >&2; echo "suite: no memory" >&2; exit 1' "$passes"
scenario "a start failure after output" 1 1 \
    'echo "Running main()"; echo "wine: failed to start L\"child.exe\"" >&2; exit 1' "$passes"

# What passes through: the arguments, standard input, both outputs and the
# status, unchanged.
rm -f "$scratch"/run.*
echo 0 >"$scratch/calls"
printf '%s\n' 'printf "%s|" "$@"; cat; echo "to stderr" >&2; exit 4' >"$scratch/run.1"
printf 'input\n' | sh "$wrapper" sh "$scratch/wine" "$scratch" -- prog.exe 'a b' '' -- c \
    >"$scratch/out" 2>"$scratch/err"
status=$?
if [ "$status" -ne 4 ] || [ "$(cat "$scratch/out")" != "prog.exe|a b||--|c|input" ] ||
    [ "$(cat "$scratch/err")" != "to stderr" ]; then
    echo "pass-through: status $status, output '$(cat "$scratch/out")'," \
        "error output '$(cat "$scratch/err")'" >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ]
