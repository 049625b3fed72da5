#!/bin/sh
# The glue source of a program's native imports, written by `brask -gs`,
# compiled as it stands against the installed knl.h.
#   native_glue.sh BRASK SOURCE WORKDIR INCLUDEDIR CXX
set -u
brask=$1 source=$2 work=$3 include=$4 cxx=$5
rm -rf "$work" && mkdir -p "$work" || exit 1
"$brask" -gs "$source" -o "$work" >"$work/brask.log" 2>&1 || { cat "$work/brask.log"; echo "FAIL: brask -gs"; exit 1; }
found=0
for glue in "$work"/*.cpp; do
  [ -f "$glue" ] || continue
  found=1
  "$cxx" -std=c++20 -fsyntax-only -I "$include" "$glue" || {
    echo "--- $glue:"; cat "$glue"; echo "FAIL: $glue does not compile"; exit 1; }
done
[ $found -eq 1 ] || { cat "$work/brask.log"; echo "FAIL: no glue source was written"; exit 1; }
echo "PASS"
