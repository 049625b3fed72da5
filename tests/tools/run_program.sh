#!/bin/sh
# One end-to-end program: compile NAME.brs with `brask -ce`, run the
# executable, and compare its standard output with NAME.out (byte for byte)
# and its exit status with NAME.status.  When NAME.sed exists, the output
# passes through `sed -E -f NAME.sed` first (for reports that carry thread
# numbers or addresses).  A program with NAME.compile is one the compiler
# must refuse: brask's exit status is compared with NAME.status, each line
# of NAME.compile must be a line of its messages, and nothing is run.
# A program with NAME.netns listens on sockets: it runs inside a private
# network namespace with only `lo` up, so it never listens on the host's
# addresses; where no such namespace can be made it is skipped.
#   run_program.sh BRASK SOURCE WORKDIR
# Exit 0 when both match, 1 on any difference (a program that does not run
# at all included), 77 when skipped.
set -u
brask=$1
source=$2
work=$3
name=$(basename "$source" .brs)
base=${source%.brs}
fail() { echo "FAIL $name: $*"; exit 1; }

[ -f "$base.status" ] || fail "$base.status is missing"
mkdir -p "$work" || fail "cannot make $work"
exe="$work/$name"
rm -f "$exe" "$work/$name.stdout" "$work/$name.stderr"

"$brask" -ce "$source" -o "$exe" >"$work/$name.compile" 2>&1
rc=$?
if [ -f "$base.compile" ]; then
  expected_status=$(tr -d ' \t\r\n' <"$base.status")
  ok=1
  [ "$rc" = "$expected_status" ] || { echo "brask exited $rc, expected $expected_status"; ok=0; }
  while IFS= read -r line; do
    grep -qxF -- "$line" "$work/$name.compile" || { echo "missing message line: $line"; ok=0; }
  done <"$base.compile"
  [ $ok -eq 1 ] || { head -40 "$work/$name.compile"; fail "the compile did not match"; }
  echo "PASS $name"
  exit 0
fi
[ -f "$base.out" ] || fail "$base.out is missing"
if [ $rc -ne 0 ]; then
  cat "$work/$name.compile"
  fail "brask -ce exited $rc"
fi
[ -x "$exe" ] || { cat "$work/$name.compile"; fail "no executable was written"; }

if [ -f "$base.netns" ]; then
  # As root a plain new namespace will do; otherwise a user namespace maps
  # this user to root inside it.
  netns=
  for how in "unshare --net" "unshare --user --net --map-root-user"; do
    if $how sh -c 'ip link set lo up' >/dev/null 2>&1; then netns=$how; break; fi
  done
  if [ -z "$netns" ]; then
    echo "SKIP $name: no private network namespace can be made here"
    exit 77
  fi
  timeout 60 $netns sh -c 'ip link set lo up && exec "$0"' "$exe" \
    >"$work/$name.stdout" 2>"$work/$name.stderr" </dev/null
  status=$?
else
  timeout 60 "$exe" >"$work/$name.stdout" 2>"$work/$name.stderr" </dev/null
  status=$?
fi

actual="$work/$name.stdout"
if [ -f "$base.sed" ]; then
  sed -E -f "$base.sed" "$work/$name.stdout" >"$work/$name.filtered" || fail "sed -f $base.sed failed"
  actual="$work/$name.filtered"
fi
expected_status=$(tr -d ' \t\r\n' <"$base.status")
ok=1
if ! cmp -s "$actual" "$base.out"; then
  echo "standard output differs from $base.out:"
  diff "$base.out" "$actual" | head -40
  ok=0
fi
if [ "$status" != "$expected_status" ]; then
  echo "exit status $status, expected $expected_status"
  ok=0
fi
if [ $ok -eq 0 ]; then
  echo "standard error:"
  head -40 "$work/$name.stderr"
  fail "the run did not match"
fi
echo "PASS $name"
