#!/bin/sh
# readme_folder_map.sh on small trees: only a map that names exactly the
# folders passes.
#   readme_folder_map_cases.sh CHECKER
set -u
checker=$1
dir=$(mktemp -d /tmp/quarn-foldermap-XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# case NAME EXPECTED_EXIT FOLDERS MAP_ROWS  (the tree is not under git:
# build and build-* count as ignored)
case_() {
  tree="$dir/$1"
  mkdir -p "$tree"
  for f in $3; do mkdir -p "$tree/$f"; done
  { echo "# x"; echo "## Folder map"; echo "| folder | what |"; echo "|---|---|"
    for r in $4; do echo "| \`$r\` | something |"; done
    echo "## Next"; echo "| \`after\` | not a row of the map |"; } >"$tree/README.md"
  sh "$checker" "$tree" >"$tree.log" 2>&1
  got=$?
  [ "$got" -eq "$2" ] || { cat "$tree.log"; fail "$1: exited $got, expected $2"; }
}

case_ exact 0 "core/base runtime/vm tools .ci build build-asan" "core/base runtime/vm tools/ .ci"
case_ unmapped-top 1 "core/base tools examples" "core/base tools"
case_ unmapped-sub 1 "core/base core/sema tools" "core/base tools"
case_ stale-row 1 "core/base tools" "core/base tools runtime/debug"
case_ whole-core 1 "core/base tools" "core core/base tools"
grep -q "runtime/debug" "$dir/stale-row.log" || fail "the stale row is not named"
grep -q "examples" "$dir/unmapped-top.log" || fail "the unmapped folder is not named"
echo "PASS"
