#!/bin/sh
# Renders a man page the way man(1) does and with groff's own checks, and
# fails on any warning either prints.
# usage: check_man_page.sh page.1
set -eu
page=$1
warnings=$(LC_ALL=C MANROFFSEQ='' MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
warnings=$warnings$(LC_ALL=C groff -man -ww -z "$page" 2>&1 | sed '1s/^/\n/')
if [ -n "$warnings" ]; then
    printf '%s\n' "$warnings" >&2
    exit 1
fi
echo "$page: no warnings"
