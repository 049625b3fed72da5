#!/bin/sh
# Writes a linker script for the GNU linker that places the functions of
# brask/compile_order.txt first, in its order, as lld's symbol-ordering file
# does (see brask/CMakeLists.txt).
#
#   order_script.sh ORDER_LIST NM OUT ARCHIVE...
#
# The GNU linker places input sections, not symbols. brask's own code and the
# C++ library have one section per function (.text.NAME; with a profile
# .text.hot.NAME, .text.startup.NAME, or .text.unlikely.NAME for code the
# training never ran, and a function's cold part NAME.cold lives in
# .text.unlikely.NAME). The C library has one function or family per member
# and all in .text: its functions are placed by member (ARCHIVE, read with NM).
# A function the profile deemed cold lies whole in .text.unlikely.NAME; the
# same section holds the cold part of a split function, which then comes
# along (they are small). The script only places code: a name that no longer
# exists matches nothing.
set -eu
list=$1 nm=$2 out=$3
shift 3
tmp=$out.tmp
: > "$tmp.members"
for archive in "$@"; do
  # archive:member:value T symbol
  "$nm" -A --defined-only "$archive" 2>/dev/null |
    awk -v a="$(basename "$archive")" '$(NF-1) ~ /^[tTiW]$/ { n = split($1, p, ":"); print $NF, a ":" p[n - 1] }' >> "$tmp.members"
done
awk 'NR == FNR { if (!($1 in member)) member[$1] = $2; next }
     FNR == 1 { print "SECTIONS\n{\n  .text.order :\n  {" }
     { s = $0 }
     s in member { if (!seen[member[s]]++) print "    *" member[s] "(.text .text.*)"; next }
     s ~ /\.cold$/ { sub(/\.cold$/, "", s); if (!unlikely[s]++) print "    *(.text.unlikely." s ")"; next }
     { # A complete constructor or destructor (C1, D1) is an alias of the
       # base one (C2, D2), in whose section both lie.
       t = s; if (!sub(/C1E/, "C2E", t)) sub(/D1Ev/, "D2Ev", t)
       printf "    *(.text.hot.%s .text.%s .text.startup.%s", t, t, t
       if (!unlikely[t]++) printf " .text.unlikely.%s", t
       print ")" }
     END { print "  }\n}\nINSERT BEFORE .text;" }' "$tmp.members" "$list" > "$tmp"
rm -f "$tmp.members"
mv "$tmp" "$out"
