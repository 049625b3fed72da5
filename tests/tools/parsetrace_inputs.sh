#!/bin/sh
# parsetrace on inputs that are not plain source files, and on a tree far
# deeper than the native stack: refused with exit 1 and a message, or dumped.
#   parsetrace_inputs.sh PARSETRACE
set -u
tool=$1
dir=$(mktemp -d /tmp/quarn-parsetrace-XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir "$dir/sub"
mkfifo "$dir/pipe"
for mode in -t -r -s; do
  for input in "$dir/sub" "$dir/pipe" /dev/null; do
    # A FIFO with no writer would block an open for ever: the timeout catches that.
    timeout 10 "$tool" $mode "$input" >"$dir/out" 2>"$dir/err"
    rc=$?
    [ $rc -eq 1 ] || fail "parsetrace $mode $input exited $rc"
    [ -s "$dir/err" ] || [ -s "$dir/out" ] || fail "parsetrace $mode $input said nothing"
  done
done
timeout 10 "$tool" -r "$dir/sub" 2>"$dir/err" >/dev/null
grep -q "cannot read $dir/sub" "$dir/err" || fail "no message for a directory: $(cat "$dir/err")"

# x = a + a + ... ; with 30000 terms: a left-deep tree of 30001 levels.
awk 'BEGIN { printf "x = a"; for (i = 0; i < 30000; i++) printf " + a"; print ";" }' >"$dir/deep.brs"
timeout 60 "$tool" -s "$dir/deep.brs" >"$dir/out" || fail "deep tree not dumped"
lines=$(wc -l <"$dir/out")
[ "$lines" -eq 60004 ] || fail "deep tree dump has $lines lines"
# Lines keep the indentation of level 100 and carry their level beyond it.
grep -q '^ \{200\}\[30002\] c0: NODE_NAME "a"' "$dir/out" || fail "deepest level not numbered"
[ $(wc -c <"$dir/out") -lt 20000000 ] || fail "dump grows faster than the tree"
echo ok
