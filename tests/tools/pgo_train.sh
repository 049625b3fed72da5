#!/bin/sh
# The training run of the build's profile-guided optimisation
# (cmake/pgo.cmake): the instrumented brask compiles every program given,
# with warnings on, and leaves its counts in DATA_DIR.
#
#   pgo_train.sh BRASK DATA_DIR SOURCES...
#
# The counts of earlier runs are removed first, so that a training gives the
# same profile however often it ran. A program that does not compile counts
# as well. Address randomisation is off where the system allows it, so that
# the counts do not depend on where the heap lies.
set -eu
brask=$1
data=$2
shift 2
rm -rf "$data"
mkdir -p "$data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
norand=
if setarch "$(uname -m)" -R true > /dev/null 2>&1; then
  norand="setarch $(uname -m) -R"
fi
for src in "$@"; do
  (cd "$(dirname "$src")" && $norand "$brask" -c "$(basename "$src")" -o "$work/out.img") \
    > /dev/null 2>&1 || true
done
