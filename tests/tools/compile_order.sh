#!/bin/sh
# Writes brask/compile_order.txt: the functions a compile runs, which brask's
# link lays out first and side by side (see brask/CMakeLists.txt), so that a
# compile maps few pages of brask's code.
#
#   compile_order.sh BRASK COMPILE_BENCH [OUT]
#
# BRASK is the brask of an optimised build (RelWithDebInfo; with GCC it is
# the profiled one linked with link-time optimisation, whose local functions
# carry suffixes such as .lto_priv.0 that the list must match), COMPILE_BENCH
# that build's bench/bench_compile_bench (target bench_all). The GNU linker
# reads the list through a linker script the build writes from it
# (cmake/order_script.sh). The profile is taken under
# callgrind from `brask -c` of hello world, of the bench's 0.25 MB program
# (its default seed and 4242) and of every program of tests/programs that
# compiles. The functions hello world runs come first, then those the others
# run; within each group the most run first. Only successful compiles count,
# so error paths stay out of the way. The C library picks its string
# functions by processor at start-up, and under valgrind it picks other ones
# than on the machine: every variant of the families the profile runs
# follows, grouped by variant. Constants are left where they are: ordering
# the ones hello world and a small program touch gained nothing.
#
# The list only places code: a function it lacks, or a name it holds that no
# longer exists, costs memory, never correctness. Run it again after large
# changes to the compiler and review the difference.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
brask=$(realpath "$1")
bench=$(realpath "$2")
out=${3:-$root/brask/compile_order.txt}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

"$bench" --brask "$brask" --rounds 1 --keep "$work/d" 0.25 > /dev/null
"$bench" --brask "$brask" --rounds 1 --seed 4242 --keep "$work/s" 0.25 > /dev/null

profile() { # group source
  dir=$(dirname "$2")
  # Over a larger image already there, as a build writes it again: the
  # image is then cut to its length.
  head -c 4194304 /dev/zero > "$work/out.img"
  if (cd "$dir" && valgrind --tool=callgrind --demangle=no --compress-strings=no --dump-line=no \
        --callgrind-out-file="$work/cg" "$brask" -c "$(basename "$2")" -o "$work/out.img") \
      > /dev/null 2>&1; then
    # Self cost of each function: the cost lines that follow its fn= line
    # (calls' inclusive costs follow a calls= line and are skipped).
    # A recursive call's name carries 'N; the function is the same. Code
    # without a name (the indirect-call stubs) is named by its address.
    awk -v g="$1" '/^fn=/ { fn = substr($0, 4); sub(/\047[0-9]+$/, "", fn); skip = 0; next }
                   /^calls=/ { skip = 1; next }
                   /^[0-9+*-]/ { if (fn != "" && !skip) cost[fn] += $2; skip = 0; next }
                   END { for (f in cost) if (f !~ / / && f !~ /^0x/) print g, cost[f], f }' "$work/cg" >> "$work/all"
  fi
  rm -f "$work/cg"
}

: > "$work/all"
profile 0 "$work/d/hello.brs"
profile 1 "$work/d/prog_0.25mb.brs"
profile 1 "$work/s/prog_0.25mb.brs"
for src in "$root"/tests/programs/*.brs; do
  profile 1 "$src"
done

# Each function once, in its lowest group; then by total cost, highest first.
awk '{ if (!($3 in group) || $1 < group[$3]) group[$3] = $1; cost[$3] += $2 }
     END { for (f in group) print group[f], cost[f], f }' "$work/all" |
  LC_ALL=C sort -k1,1n -k2,2nr -k3,3 | awk '{ print $3 }' > "$work/code"

# The string functions' variants: __memmove_evex_unaligned_erms is the
# family memmove, the variant evex_unaligned_erms.
variant='^__([a-z0-9]+(_chk)?)_((avx|avx2|avx512|evex|sse2|sse3|sse4|sse42|sse4_1|ssse3|erms)([a-z0-9_]*))$'
nm --defined-only "$brask" | awk '$2 ~ /^[tTiW]$/ { print $3 }' | LC_ALL=C sort -u > "$work/names"
sed -nE "s/$variant/\1/p" "$work/code" | LC_ALL=C sort -u > "$work/families"
sed -nE "s/$variant/\3 \1 &/p" "$work/names" |
  awk 'NR == FNR { run[$1] = 1; next } $2 in run { print $1, $3 }' "$work/families" - |
  LC_ALL=C sort | awk '{ print $2 }' > "$work/variants"

# Start-up links the kernel's vDSO, which valgrind does not give the
# program: these run in every run, never under the profile.
vdso='_dl_non_dynamic_init setup_vdso _dl_vdso_vsym _dl_new_object _dl_add_to_namespace_list _dl_setup_hash
      _dl_lookup_symbol_x do_lookup_x check_match'
printf '%s\n' $vdso | cat - "$work/code" "$work/variants" | awk '!seen[$0]++' > "$out"
echo "$(wc -l < "$work/code") functions, $(wc -l < "$work/variants") variants in $out"
