#!/bin/sh
# What the debug switch leaves out of the release shells: none of the
# debugger's hooks, data and option handling may be linked into brvm or brvl,
# and all of them must be in brvmd and brvld.
#   debug_symbols.sh BIN    (the build's bin folder with the four shells)
set -u
bin=$1
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL $*"
    failures=$((failures + 1))
}

# Symbols, as nm -C prints them, that exist in the debug shells only.
symbols='Context::fetchOpcode
Context::stepCheck
Context::debugStop
Context::debugPause
Context::debugResume
Context::parkUncaught
installDebugHooks
debugAgent
jsonBytesInUse
parseDebuggerOption
StringBuffer::liveBytes
KDebuggeeClient::serve
installDebugAgent'
# Texts that exist in the debug shells only.
texts='MainThread
KDEBUGGEE_V1 HELO
KDEBUG_CLIENT_V1 RECV'

for shell in brvm brvl brvmd brvld; do
    exe=$bin/$shell
    [ -x "$exe" ] || { fail "$exe is missing"; continue; }
    nm -C "$exe" >"$scratch/symbols" 2>/dev/null || { fail "nm cannot read $exe"; continue; }
    strings "$exe" >"$scratch/strings"
    case $shell in
    brvm | brvl) want=absent ;;
    *) want=present ;;
    esac
    echo "$symbols" | while read -r symbol; do
        if grep -qF "$symbol" "$scratch/symbols"; then found=present; else found=absent; fi
        [ $found = $want ] || echo "$shell: symbol $symbol is $found"
    done >"$scratch/wrong"
    echo "$texts" | while read -r text; do
        if grep -qF "$text" "$scratch/strings"; then found=present; else found=absent; fi
        [ $found = $want ] || echo "$shell: text \"$text\" is $found"
    done >>"$scratch/wrong"
    if [ -s "$scratch/wrong" ]; then
        cat "$scratch/wrong"
        fail "$shell"
    fi
done

[ $failures -eq 0 ] && echo "PASS debug symbols"
exit $((failures != 0))
