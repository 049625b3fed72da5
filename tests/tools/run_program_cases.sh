#!/bin/sh
# run_program.sh against a stand-in compiler whose "executables" are shell
# scripts: only a run whose output and status both match passes.
#   run_program_cases.sh RUN_PROGRAM
set -u
harness=$1
dir=$(mktemp -d /tmp/quarn-harness-XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The stand-in brask: `-ce SOURCE -o OUT` copies SOURCE.sh to OUT; a source
# without one is a compile error.
cat >"$dir/brask" <<'STUB'
#!/bin/sh
[ -f "${2%.brs}.sh" ] || { echo "error"; exit 1; }
cp "${2%.brs}.sh" "$4" && chmod +x "$4"
STUB
chmod +x "$dir/brask"

# case NAME EXPECTED_EXIT SCRIPT_BODY OUT STATUS
case_() {
  name=$1 want=$2
  printf '#!/bin/sh\n%s\n' "$3" >"$dir/$name.sh"
  printf '%s' "$4" >"$dir/$name.out"
  echo "$5" >"$dir/$name.status"
  touch "$dir/$name.brs"
  sh "$harness" "$dir/brask" "$dir/$name.brs" "$dir/work" >"$dir/$name.log" 2>&1
  got=$?
  [ "$got" -eq "$want" ] || { cat "$dir/$name.log"; fail "$name: harness exited $got, expected $want"; }
}

case_ match 0 'echo hello; exit 4' 'hello
' 4
# A shell that refuses to run the program fails like any other mismatch.
case_ not_run 1 "echo 'runtime: the program was not run' >&2; exit 1" 'hello
' 0
case_ output_differs 1 'echo hullo' 'hello
' 0
case_ missing_newline 1 'printf hello' 'hello
' 0
case_ status_differs 1 'echo hello; exit 2' 'hello
' 0
case_ crash 1 'echo hello; kill -SEGV $$' 'hello
' 0

# A compile error fails.
printf 'x\n' >"$dir/broken.out"
echo 0 >"$dir/broken.status"
touch "$dir/broken.brs"
sh "$harness" "$dir/brask" "$dir/broken.brs" "$dir/work" >"$dir/broken.log" 2>&1 && fail "a compile error passed"

# A program the compiler must refuse: the status and each listed message
# line are compared, nothing is run.
refused() {
  name=$1 want=$2
  touch "$dir/$name.brs"
  printf '%s\n' "$3" >"$dir/$name.compile"
  echo "$4" >"$dir/$name.status"
  sh "$harness" "$dir/brask" "$dir/$name.brs" "$dir/work" >"$dir/$name.log" 2>&1
  got=$?
  [ "$got" -eq "$want" ] || { cat "$dir/$name.log"; fail "$name: harness exited $got, expected $want"; }
}
refused refused 0 'error' 1
refused refused_status_differs 1 'error' 2
refused refused_message_missing 1 'another error' 1
printf '#!/bin/sh\necho compiled\n' >"$dir/compiles_though_refused.sh"
refused compiles_though_refused 1 'error' 1

# A filter applies to the output before the comparison.
printf 's/[0-9]+/N/g\n' >"$dir/filtered.sed"
case_ filtered 0 'echo thread 1234' 'thread N
' 0
# A listening program sees only its own namespace's loopback, and it is up.
touch "$dir/isolated.netns"
case_ isolated "$( (unshare --net true || unshare --user --net --map-root-user true) >/dev/null 2>&1 && echo 0 || echo 77)" \
  'ip -o link | sed -E "s/^[0-9]+: ([^:@]+).*state ([A-Z]+).*/\1 \2/"' 'lo UNKNOWN
' 0
echo "all harness cases behave"
