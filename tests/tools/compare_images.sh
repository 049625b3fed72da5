#!/bin/sh
# Compiles every quarn program under the tests folder with `brask -c` and
# compares, file by file, the image (without its build time, bytes 36-43 of
# the header) and the messages brask printed against the digests recorded in
# DIGESTS. A change of speed must leave both untouched byte for byte.
#
#   compare_images.sh BRASK TESTS_DIR DIGESTS [--record]
#
# --record writes DIGESTS from this brask instead (run it with the brask of
# the code the comparison is to hold against, and review the difference).
set -u
brask=$(realpath "$1")
tests=$(realpath "$2")
digests=$3
record=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

digest() { sha256sum | cut -c1-64; }

(cd "$tests" && find . -name '*.brs' | LC_ALL=C sort) > "$work/list"
: > "$work/now"
while read -r rel; do
  src="$tests/$rel"
  dir=$(dirname "$src")
  img="$work/out.img"
  rm -f "$img"
  # Run beside the source, so that its includes resolve as in the test that owns it.
  (cd "$dir" && "$brask" -c "$(basename "$src")" -o "$img") > "$work/log" 2>&1
  status=$?
  # The log names the output path, which is this run's own.
  messages=$(sed "s|$work|OUT|g" "$work/log" | digest)
  if [ -f "$img" ]; then
    image=$( { head -c 36 "$img"; tail -c +45 "$img"; } | digest)
  else
    image=none
  fi
  echo "$rel $status $image $messages" >> "$work/now"
done < "$work/list"

if [ "$record" = "--record" ]; then
  cp "$work/now" "$digests"
  echo "recorded $(wc -l < "$digests") programs in $digests"
  exit 0
fi
if diff -u "$digests" "$work/now"; then
  echo "$(wc -l < "$work/now") programs: images and messages unchanged"
  exit 0
fi
echo "images or messages differ from $digests (columns: program, status, image, messages)"
exit 1
