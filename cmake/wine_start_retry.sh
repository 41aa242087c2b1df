#!/bin/sh
# Runs a Windows test program under wine, and runs it again only when wine
# failed to start it.
#
#   wine_start_retry.sh <wine command...> -- <program> [argument...]
#
# Now and then, under load, wine fails to start a program at all: the
# program never runs, and all there is is a failure status with wine's own
# line on standard error ("wine: failed to start ...", "wine: could not load
# ...", "wine client error: ...") or, as its messages are turned off for the
# tests, no text at all (nothing, or only blank lines and a terminal's
# control codes). Such a run, and only such a run, is tried again, up
# to three times in all, and says so on standard error. Any other outcome is
# the program's own and is returned as it is: a failing test fails at once,
# however often it would pass when repeated. A program that ran leaves
# something on standard output (a GoogleTest program prints a line before
# anything else it does), and a program that crashed leaves wine's report of
# the exception.
#
# Standard input is the program's. Standard output passes through as it
# comes, a copy kept aside; standard error is kept aside and passed on once
# the program has ended: the wineserver and the services that a start of
# wine may launch keep that stream open for as long as they live, so waiting
# for its end would wait for them.
set -u

count=0
for word in "$@"; do
    [ "$word" = "--" ] && break
    count=$((count + 1))
done
if [ "$count" -eq 0 ] || [ "$count" -ge $(($# - 1)) ]; then
    echo "usage: wine_start_retry.sh <wine command...> -- <program> [argument...]" >&2
    exit 2
fi
# The wine command and the program's command line, without the "--".
given=$#
index=0
for word in "$@"; do
    index=$((index + 1))
    [ "$index" -eq $((count + 1)) ] || set -- "$@" "$word"
done
shift "$given"
eval "program=\${$((count + 1))}"

attempts=3
# Seconds between attempts (its test sets 0).
pause=${TESSA_WINE_START_PAUSE:-1}
# Wine's own lines that say it could not start the program.
start_failure='^wine: (failed to start|could not load)|^wine client error'

# Every way this script ends on its own account says so in a line on standard
# error, so that a failing test never shows an empty output.
say() {
    echo "wine_start_retry.sh: $*" >&2
}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/wine-start.XXXXXX") || {
    say "no scratch directory for $program"
    exit 125
}
trap 'rm -rf "$scratch"' EXIT
stopped() {
    cat "$scratch/err.copy" >&2 2>/dev/null
    say "stopped by $1 while running $program"
    exit "$2"
}
trap 'stopped SIGINT 130' INT
trap 'stopped SIGTERM 143' TERM
trap 'stopped SIGHUP 129' HUP

# The lines of a run's output that hold text: terminal control sequences
# (which wine's console may write before a program starts), carriage returns
# and blank lines are not a program's words.
esc=$(printf '\033')
cr=$(printf '\r')
text_of() {
    sed "s/${esc}\[[0-9;?]*[ -\/]*[@-~]//g; s/${esc}[()#][0-9A-Za-z]//g; s/${esc}[=>78]//g; s/${cr}//g" \
        "$1" | grep '[[:graph:]]'
}

# True when the run left no text, or none but wine's lines saying it could not
# start the program: no output, no line of the program's, no exception.
not_started() {
    text_of "$scratch/out.copy" >"$scratch/out.text"
    text_of "$scratch/err.copy" >"$scratch/err.text"
    [ ! -s "$scratch/out.text" ] &&
        { [ ! -s "$scratch/err.text" ] || grep -Eq "$start_failure" "$scratch/err.text"; } &&
        ! grep -Evq '^wine: |^wine client error' "$scratch/err.text" &&
        ! grep -q '^wine: Unhandled' "$scratch/err.text"
}

attempt=1
while :; do
    mkfifo "$scratch/out" || {
        say "no pipe for the output of $program"
        exit 125
    }
    tee "$scratch/out.copy" <"$scratch/out" &
    "$@" >"$scratch/out" 2>"$scratch/err.copy"
    status=$?
    wait
    rm -f "$scratch/out"
    cat "$scratch/err.copy" >&2
    if [ "$status" -eq 0 ] || ! not_started; then
        exit "$status"
    fi
    if [ "$attempt" -ge "$attempts" ]; then
        say "wine did not start $program in $attempts attempts (status $status)"
        exit "$status"
    fi
    say "wine did not start $program (attempt $attempt of $attempts): running it again"
    attempt=$((attempt + 1))
    sleep "$pause"
done
