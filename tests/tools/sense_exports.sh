#!/bin/sh
# The language-service library defines exactly its twenty exports: the
# compiler core it links statically stays hidden.
#   sense_exports.sh LIBRARY
set -u
expected="IntelliSense IntelliSenseL KISQueryObject KISQueryObjectM KgetStructMap addFile addIncPath addLib
addLibPath createKProject destroyKProject genIntelliSense getIntelliSenseFunctionParamCount
getIntelliSenseFunctionParamInfo getIntelliSenseItemInfo getKIntelliSenseCount getMemoryInfo test updateFile
updateSource"
want=$(printf '%s\n' $expected | LC_ALL=C sort)
got=$(nm -D --defined-only "$1" | awk 'NF == 3 { print $3 }' | sed 's/@.*//' | LC_ALL=C sort -u)
if [ "$want" != "$got" ]; then
  echo "exported names differ from the twenty:"
  printf '%s\n' "$want" >/tmp/sense_exports_want.$$
  printf '%s\n' "$got" | diff /tmp/sense_exports_want.$$ - | head -40
  rm -f /tmp/sense_exports_want.$$
  exit 1
fi
