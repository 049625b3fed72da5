#!/bin/sh
# The same programs in the four runtime shells: brvl and brvld packed by
# brask (-ce, -ce -dbg), brvm and brvmd as the shell with the image appended
# after it and its length in a trailer.  What differs between the release
# shells (brvm, brvl) and the debug shells (brvmd, brvld) is checked against
# the build, never against a flag.
#   shells_side_by_side.sh BRASK BIN SYSLOG_SHIM PROGRAMS WORKDIR
# BIN is the build's bin folder (the shells under BIN/darwin/x86_64);
# PROGRAMS holds the .brs sources.  Exit 0 when every check holds.
set -u
brask=$1
bin=$2
shim=$3
programs=$4
work=$5
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}
mkdir -p "$work" || exit 1

# The 8 bytes of a 64-bit little-endian number.
le64() {
    n=$1
    bytes=
    i=0
    while [ $i -lt 8 ]; do
        bytes="$bytes$(printf '\\%03o' $((n & 255)))"
        n=$((n >> 8))
        i=$((i + 1))
    done
    printf "$bytes"
}

# NAME.brs into WORKDIR/NAME-brvl, -brvld, -brvm and -brvmd.
build() {
    src=$programs/$1.brs
    out=$work/$1
    if ! "$brask" -ce "$src" -w -o "$out-brvl" >"$out.compile" 2>&1 ||
        ! "$brask" -ce "$src" -w -dbg -o "$out-brvld" >>"$out.compile" 2>&1 ||
        ! "$brask" -c "$src" -w -o "$out.img" >>"$out.compile" 2>&1; then
        cat "$out.compile"
        fail "$1: brask failed"
        return 1
    fi
    for shell in brvm brvmd; do
        { cat "$bin/darwin/x86_64/$shell.bsh" "$out.img" && le64 "$(wc -c <"$out.img")"; } >"$out-$shell" &&
            chmod +x "$out-$shell" || fail "$1: cannot pack $shell"
    done
}

# check NAME SHELL STATUS EXPECTED [ARGS...]: the run's exit status and its
# standard output, byte for byte.
check() {
    name=$1 shell=$2 status=$3 expected=$4
    shift 4
    timeout 60 "$work/$name-$shell" "$@" >"$work/$name-$shell.out" 2>"$work/$name-$shell.err" </dev/null
    rc=$?
    printf '%s' "$expected" >"$work/$name-$shell.expected"
    [ $rc -eq "$status" ] || fail "$name in $shell: exit status $rc, expected $status"
    cmp -s "$work/$name-$shell.out" "$work/$name-$shell.expected" || {
        fail "$name in $shell: standard output differs"
        diff "$work/$name-$shell.expected" "$work/$name-$shell.out" | head -20
    }
}

# check_start NAME SHELL STATUS PREFIX: the output starts with PREFIX.
check_start() {
    name=$1 shell=$2 status=$3 prefix=$4
    timeout 60 "$work/$name-$shell" >"$work/$name-$shell.out" 2>"$work/$name-$shell.err" </dev/null
    rc=$?
    [ $rc -eq "$status" ] || fail "$name in $shell: exit status $rc, expected $status"
    head -c ${#prefix} "$work/$name-$shell.out" | grep -qxF "$prefix" ||
        fail "$name in $shell: output does not start with \"$prefix\": $(head -c 200 "$work/$name-$shell.out")"
}

# Whether a TCP socket listens on the port (IPv4 or IPv6).
listening() {
    hex=$(printf '%04X' "$1")
    awk -v port="$hex" 'FNR > 1 { n = split($2, a, ":"); if (a[n] == port && $4 == "0A") found = 1 }
                        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

for program in arguments debugger_natives system_log missing_import uncaught; do
    build $program || continue
done

# The debugger option: the release shells hand a last "-kdbn:" argument to
# the program like any other, and open no socket for it.  The program waits
# on its input while the port is looked at.  (The debug shells take the
# option for themselves and wait for a debugger on the port: the debugger
# agent's tests run them.)
port=$((40000 + $$ % 20000))
while listening $port; do port=$((port + 1)); done
for shell in brvm brvl; do
    expected="3 arguments, the last: -kdbn:$port"
    fifo=$work/arguments-$shell.in
    rm -f "$fifo" "$work/arguments-$shell.out"
    mkfifo "$fifo" || { fail "cannot make $fifo"; continue; }
    timeout 60 "$work/arguments-$shell" a "-kdbn:$port" <"$fifo" >"$work/arguments-$shell.out" 2>&1 &
    pid=$!
    exec 3>"$fifo"
    waited=0
    while ! grep -q arguments "$work/arguments-$shell.out" 2>/dev/null && [ $waited -lt 600 ]; do
        sleep 0.05
        waited=$((waited + 1))
    done
    if listening $port; then fail "$shell listens on port $port"; fi
    echo >&3
    exec 3>&-
    wait $pid
    rc=$?
    [ $rc -eq 0 ] || fail "arguments in $shell: exit status $rc"
    [ "$(cat "$work/arguments-$shell.out")" = "$expected" ] ||
        fail "arguments in $shell: \"$(cat "$work/arguments-$shell.out")\", expected \"$expected\""
    rm -f "$fifo"
done

for shell in brvm brvl; do
    check debugger_natives $shell 0 "setName(nil) accepted
[]
"
done
for shell in brvmd brvld; do
    check debugger_natives $shell 0 "setName(nil): name is nilptr
[]
"
done

# The system log, recorded by a preloaded syslog(): one entry per call with
# bSys true, none for the call without; the priority is the level.
for shell in brvm brvl brvmd brvld; do
    record=$work/system_log-$shell.syslog
    rm -f "$record"
    QUARN_SYSLOG_RECORD=$record LD_PRELOAD=$shim ASAN_OPTIONS=verify_asan_link_order=0 \
        check system_log $shell 0 "logged
"
    printf '4|%%s|for the system log\n6|%%s|nilptr\n5|%%s|\n' >"$record.expected"
    cmp -s "$record" "$record.expected" || {
        fail "system_log in $shell: the system log got other entries"
        diff "$record.expected" "$record" 2>&1 | head -20
    }
done

for shell in brvm brvl brvmd brvld; do
    check_start missing_import $shell 1 "无法启动程序,因为计算机中丢失 "
    check_start uncaught $shell 1 "before"
    grep -q '^Message:bad input$' "$work/uncaught-$shell.out" ||
        fail "uncaught in $shell: no report of the exception"
    grep -q '^KRVM Will Exit, Caused by Unhandled Exception$' "$work/uncaught-$shell.out" ||
        fail "uncaught in $shell: the report does not end the program"
done

# Programs of several threads over arrays held in shared members, from the
# program folder beside PROGRAMS, in every shell against their recorded
# output: the debug shells read such elements under the member's short hold
# where the release shells, alone, only mark them.
for program in member_int_array_threads member_arrays_replaced_by_threads double_member_arrays_replaced_by_threads; do
    src=$programs/../$program.brs
    out=$work/$program
    if ! "$brask" -ce "$src" -w -o "$out-brvl" >"$out.compile" 2>&1 ||
        ! "$brask" -ce "$src" -w -dbg -o "$out-brvld" >>"$out.compile" 2>&1; then
        cat "$out.compile"
        fail "$program: brask failed"
        continue
    fi
    for shell in brvl brvld; do
        check $program $shell "$(cat "$programs/../$program.status")" "$(cat "$programs/../$program.out")
"
    done
done

[ $failures -eq 0 ] && echo "PASS shells side by side"
exit $((failures != 0))
