#!/usr/bin/env bash
# Unzip.exe under Wine against archives that Linux tools write here (zip, 7zz, tar, and the
# shared RAR fixtures read by bsdtar for comparison): the same bytes come out, names Windows
# cannot hold are made safe and said, a wrong password fails with its reason and writes nothing.
#
# Usage: unzip_under_wine.sh WINE UNZIP.EXE RAR_FIXTURES WORK_FOLDER
# Exit 0 passed, 1 failed, 77 skipped (said why).
set -uo pipefail

wine="$1" unzip="$(realpath "$2")" rar_fixtures="$(realpath -m "$3")" work="$4"
rm -rf "$work"
mkdir -p "$work"
cd "$work" || exit 1
export WINEDEBUG=-all

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}
# Linux path -> the Z: path Wine maps it to.
windows() { printf 'Z:%s' "$(realpath -m "$1" | tr / '\\')"; }
# unzip_run ARCHIVE DESTINATION [PASSWORD]: Unzip.exe's exit status; its words in DESTINATION.log.
unzip_run() {
    if [ $# -ge 3 ]; then
        printf '%s\0' "$3" | "$wine" "$unzip" "$(windows "$1")" -d "$(windows "$2")" \
            --passwords-stdin >"$2.log" 2>&1
    else
        "$wine" "$unzip" "$(windows "$1")" -d "$(windows "$2")" </dev/null >"$2.log" 2>&1
    fi
}

# The content: a folder, a file of random bytes larger than one read, a text file.
mkdir -p src/sub
head -c 300000 /dev/urandom >src/sub/random.bin
seq 1 20000 >src/numbers.txt
(cd src && zip -qr ../made.zip . && 7zz a -bso0 -bsp0 ../made.7z . && tar czf ../made.tar.gz .) ||
    exit 1

# Same bytes from each format's real writer.
for archive in made.zip made.7z made.tar.gz; do
    unzip_run "$archive" "out-$archive"
    status=$?
    if [ "$status" -ne 0 ]; then
        fail "$archive: exit $status: $(cat "out-$archive.log")"
    elif ! diff -r src "out-$archive" >/dev/null; then
        fail "$archive: the extracted files differ from the originals"
    fi
done

# A real RAR 5, against what libarchive's own bsdtar reads from it.
rar="$rar_fixtures/rar5_compressed.rar"
if [ -f "$rar" ]; then
    mkdir -p rar-expected
    bsdtar -xf "$rar" -C rar-expected || exit 1
    unzip_run "$rar" out-rar
    status=$?
    if [ "$status" -ne 0 ]; then
        fail "rar5_compressed.rar: exit $status: $(cat out-rar.log)"
    elif ! diff -r rar-expected out-rar >/dev/null; then
        fail "rar5_compressed.rar: the extracted files differ from bsdtar's"
    fi
else
    echo "RAR row skipped: ../shared/fixtures/rar is absent ($rar_fixtures)"
fi

# A hard link in a tar: made by CreateHardLinkW, one file under two names (Wine makes it a
# Linux hard link, so both names show the same inode here).
mkdir linked
printf linked >linked/first.txt
ln linked/first.txt linked/second.txt
tar cf linked.tar -C linked first.txt second.txt || exit 1
unzip_run linked.tar out-linked
status=$?
if [ "$status" -ne 0 ] || ! cmp -s linked/first.txt out-linked/second.txt ||
    [ "$(stat -c %i out-linked/first.txt)" != "$(stat -c %i out-linked/second.txt)" ]; then
    fail "linked.tar: exit $status, not one file under two names: $(cat out-linked.log)"
fi

# Names Windows cannot hold: a device name with and without an extension, a reserved
# character, a trailing dot and space. Each gets its safe name, and one line says so.
mkdir names
(cd names && printf c >CON && printf a >aux.txt && printf q >'q?.txt' && printf t >'trail. ' &&
    zip -q ../names.zip CON aux.txt 'q?.txt' 'trail. ') || exit 1
unzip_run names.zip out-names
status=$?
for pair in "CON:_CON" "aux.txt:_aux.txt" "q?.txt:q_.txt" "trail. :trail__"; do
    original="${pair%%:*}" safe="${pair#*:}"
    if ! cmp -s "names/$original" "out-names/$safe"; then
        fail "names.zip: '$original' is not in '$safe' (exit $status: $(cat out-names.log))"
    fi
done
grep -q "names Windows cannot hold extracted under safe names" out-names.log ||
    fail "names.zip: no line tells of the safe names: $(cat out-names.log)"

# Names in a code page, without the UTF-8 flag (as DOS and Windows writers leave them): read in
# the one asked for, through Windows' own tables.
mkdir cp866
printf cyrillic >"cp866/"$'\x8f\xe0\xa8\xa2\xa5\xe2'".txt" # "Привет" in CP866
(cd cp866 && LC_ALL=C zip -q ../cp866.zip ./*) || exit 1
"$wine" "$unzip" "$(windows cp866.zip)" -d "$(windows out-cp866)" --name-encoding CP866 \
    </dev/null >out-cp866.log 2>&1
status=$?
if [ "$status" -ne 0 ] || [ "$(cat out-cp866/Привет.txt 2>/dev/null)" != cyrillic ]; then
    fail "cp866.zip: exit $status, files: $(ls out-cp866 2>&1): $(cat out-cp866.log)"
fi

# A wrong password: the archive fails with the reason, nothing is written.
(cd src && zip -q -P secret ../locked.zip numbers.txt) || exit 1
unzip_run locked.zip out-wrong wrong
status=$?
if [ "$status" -ne 2 ] || ! grep -q "wrong password" out-wrong.log; then
    fail "locked.zip, wrong password: exit $status: $(cat out-wrong.log)"
fi
[ -e out-wrong/numbers.txt ] && fail "locked.zip, wrong password: a file was written"
unzip_run locked.zip out-right secret
status=$?
if [ "$status" -ne 0 ] || ! cmp -s src/numbers.txt out-right/numbers.txt; then
    fail "locked.zip, right password: exit $status: $(cat out-right.log)"
fi

[ "$failures" -eq 0 ] && echo "all rows passed"
[ "$failures" -eq 0 ]
