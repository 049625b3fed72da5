#!/bin/sh
# Zip archives between quarn programs and the system's archiver: the program
# tests/zip/archiver.brs writes written.zip, which `unzip -t` must pass, and
# lists made.zip, made here by `zip`, whose listing is compared.
#   zip_archiver.sh BRASK SOURCE WORKDIR
set -u
brask=$1
source=$2
work=$3
fail() { echo "FAIL: $*"; exit 1; }
rm -rf "$work" && mkdir -p "$work/in/sub" || fail "cannot make $work"
cd "$work" || fail "cannot enter $work"
"$brask" -ce "$source" -o ./archiver >compile.txt 2>&1 || { cat compile.txt; fail "compile"; }
printf 'first file\n' >in/one.txt
printf 'second file, deflated: %s\n' aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa >in/sub/two.txt
(cd in && zip -q -r ../made.zip one.txt sub) || fail "zip"
./archiver >out.txt 2>&1 || { cat out.txt; fail "the program failed"; }
unzip -t written.zip || fail "unzip -t refused written.zip"
[ "$(unzip -p written.zip text.txt | wc -l)" = 2000 ] || fail "text.txt lost lines"
cat >expected.txt <<'END'
text.txt: true
docs/: true
made.zip opens: true
one.txt dir false [first file
]
sub/ dir true
sub/two.txt dir false [second file, deflated: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa
]
END
diff expected.txt out.txt || fail "the program's output differs"
echo PASS
