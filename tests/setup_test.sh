#!/bin/sh
# Checks scripts/setup (given as $1) against stand-ins for the package
# manager, id, sudo and cmake on a PATH of their own: what it prints, what it
# runs and its exit status, for a person who is root, who has sudo, who has
# neither, and for a CMake that is missing from the PATH or too old.
set -u
setup=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/setup-test.XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0

# The real tools the script needs besides the stand-ins.
mkdir "$scratch/bin" || exit 1
for tool in sed grep env cat; do
    ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
done
# dpkg-query: every package is installed but those named in $scratch/missing.
cat >"$scratch/bin/dpkg-query" <<STANDIN
#!/bin/sh
for last; do :; done
grep -qx "\$last" "$scratch/missing" || printf 'install ok installed'
STANDIN
# apt-get and sudo write each call down; apt-get "installs" by emptying the
# missing list.
cat >"$scratch/bin/apt-get" <<STANDIN
#!/bin/sh
echo "apt-get \$*" >>"$scratch/ran"
case " \$* " in *" install "*) : >"$scratch/missing" ;; esac
STANDIN
cat >"$scratch/sudo" <<STANDIN
#!/bin/sh
echo "sudo" >>"$scratch/ran"
exec "\$@"
STANDIN
# id -u: the user written in $scratch/uid.
cat >"$scratch/bin/id" <<STANDIN
#!/bin/sh
cat "$scratch/uid"
STANDIN
chmod +x "$scratch/bin/dpkg-query" "$scratch/bin/apt-get" "$scratch/sudo" "$scratch/bin/id"

# scenario NAME UID SUDO CMAKE STATUS OUT ERR RAN [ARGS...]: runs
# scripts/setup ARGS as user UID (with sudo when SUDO is 1), with g++
# missing and CMAKE the version `cmake --version` says (none: no cmake on
# the PATH); checks its exit status, its standard output and standard error
# (each whole, @ standing for the stand-ins' directory) and what it ran
# (each call followed by ;).
scenario() {
    name=$1 uid=$2 sudo=$3 cmake=$4 want_status=$5 want_out=$6 want_err=$7 want_ran=$8
    shift 8
    echo "$uid" >"$scratch/uid"
    echo g++ >"$scratch/missing"
    : >"$scratch/ran"
    rm -f "$scratch/bin/cmake" "$scratch/bin/sudo"
    [ "$sudo" -eq 1 ] && ln -s "$scratch/sudo" "$scratch/bin/sudo"
    if [ "$cmake" != none ]; then
        printf '#!/bin/sh\necho "cmake version %s"\n' "$cmake" >"$scratch/bin/cmake"
        chmod +x "$scratch/bin/cmake"
    fi
    PATH="$scratch/bin" /bin/sh "$setup" "$@" </dev/null >"$scratch/out" 2>"$scratch/err"
    status=$?
    out=$(cat "$scratch/out")
    err=$(sed "s|$scratch/bin|@|g" "$scratch/err")
    ran=$(tr '\n' ';' <"$scratch/ran")
    if [ "$status" -ne "$want_status" ] || [ "$out" != "$want_out" ] || [ "$err" != "$want_err" ] ||
        [ "$ran" != "$want_ran" ]; then
        printf '%s: status %s, output [%s], error [%s], ran [%s]\n' \
            "$name" "$status" "$out" "$err" "$ran" >&2
        printf '%s: expected %s, output [%s], error [%s], ran [%s]\n' \
            "$name" "$want_status" "$want_out" "$want_err" "$want_ran" >&2
        failures=$((failures + 1))
    fi
}

me=scripts/setup
update='apt-get update -q'
install='env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends g++'
both="+ $update
+ $install"
installed='apt-get update -q;apt-get install -y -q --no-install-recommends g++;'

scenario "root installs" 0 0 3.25.1 0 "$both" "" "$installed"
scenario "sudo for the commands only" 1000 1 3.25.1 0 "+ sudo $update
+ sudo $install" "" "sudo;${installed%%;*};sudo;${installed#*;}"
# Without root or sudo: every command to run as root, the install included,
# in one line that works pasted into a root shell.
scenario "no root, no sudo" 1000 0 3.25.1 1 "" \
    "$me: not root and no sudo: as root, run: $update && $install" ""
scenario "no root, no sudo, -n prints every command" 1000 0 3.25.1 0 "$both" "" "" -n
scenario "-n runs nothing" 0 0 3.25.1 0 "$both" "" "" -n
# A CMake that is installed but not on the PATH, or too old: one line, and
# a failure.
scenario "cmake off the PATH" 0 0 none 1 "$both" \
    "$me: cmake is installed but not on the PATH (@): add its directory to the PATH" "$installed"
scenario "cmake too old" 0 0 3.22.1 1 "$both" \
    "$me: CMake 3.22 is installed; the presets need 3.25 or later (for one, from pip: pip install cmake)" \
    "$installed"

[ "$failures" -eq 0 ]
