#!/bin/sh
# Compiles every quarn program under the tests folder with `brask -c` and
# compares, file by file, the image (without its build time, bytes 36-43 of
# the header), the messages brask printed and the size of the image with its
# debug information against the digests recorded in DIGESTS. A change of
# speed must leave them untouched byte for byte.
#
# The image is compared as "-nd" writes it; of the debug information only
# the size is compared.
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
  # The log names the output path and may name brask's own directory and the
  # folder searched for includes.
  messages=$(sed -e "s|$work|OUT|g" -e "s|$(dirname "$brask")|BRASK|g" -e "s|$tests|TESTS|g" "$work/log" | digest)
  size=none
  [ -f "$img" ] && size=$(wc -c < "$img")
  rm -f "$img"
  (cd "$dir" && "$brask" -nd -c "$(basename "$src")" -o "$img") > /dev/null 2>&1
  if [ -f "$img" ]; then
    image=$( { head -c 36 "$img"; tail -c +45 "$img"; } | digest)
  else
    image=none
  fi
  echo "$rel $status $size $image $messages" >> "$work/now"
done < "$work/list"

if [ "$record" = "--record" ]; then
  cp "$work/now" "$digests"
  echo "recorded $(wc -l < "$digests") programs in $digests"
  exit 0
fi
# A program added since the digests were recorded has nothing to hold
# against yet: it is named, and compared once the digests are recorded again.
cut -d' ' -f1 "$digests" > "$work/known"
grep -F -x -v -f "$work/known" "$work/list" | sed 's/^/not recorded yet: /'
grep -F -f "$work/known" "$work/now" | awk 'NR==FNR { k[$1]; next } ($1 in k)' "$work/known" - > "$work/compared"
if diff -u "$digests" "$work/compared"; then
  echo "$(wc -l < "$work/compared") programs: images and messages unchanged"
  exit 0
fi
echo "images or messages differ from $digests (columns: program, status, size, image without debug information, messages)"
exit 1
