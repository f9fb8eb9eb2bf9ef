#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora in fuzz/corpus/<target>/ with gcc,
# mingw-w64's gcc, Python and gpg, replacing what is there. They are
# committed: run this only to make them anew. The signature target's folder
# is also the file, key and signatures it checks every input against.
#   fuzz/make_corpus.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
corpus=$root/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -rf "$corpus"/{zip_archive_fuzz,executable_check_fuzz,openpgp_signature_fuzz}
mkdir -p "$corpus"/{zip_archive_fuzz,executable_check_fuzz}

# Programs of both kinds, a few KB: no C library, never run, only read.
printf 'int start(void) { return 0; }\n' >"$work/tiny.c"
small=(-Os -s -nostdlib -fno-asynchronous-unwind-tables '-Wl,-e,start')
x86_64-w64-mingw32-gcc "${small[@]}" -o "$corpus/executable_check_fuzz/tiny.exe" "$work/tiny.c"
gcc "${small[@]}" -static -Wl,-N -Wl,--build-id=none -Wl,--no-warn-rwx-segments \
  -o "$corpus/executable_check_fuzz/tiny.elf" "$work/tiny.c"

# Archives laid out like the FFmpeg build, stored and deflated, with the
# Windows program inside, and one with names in other cases and a comment
# that looks like an end record.
python3 - "$corpus/executable_check_fuzz/tiny.exe" "$corpus/zip_archive_fuzz" <<'PY'
import os, sys, zipfile
pe = open(sys.argv[1], "rb").read()
out = sys.argv[2]
top = "ffmpeg-9.0.2-essentials_build/"
for name, method in (("stored.zip", zipfile.ZIP_STORED), ("deflated.zip", zipfile.ZIP_DEFLATED)):
    with zipfile.ZipFile(os.path.join(out, name), "w", method) as z:
        z.writestr(top, b"")
        z.writestr(top + "bin/ffmpeg.exe", pe)
        z.writestr(top + "bin/ffprobe.exe", pe)
        z.writestr(top + "bin/ffplay.exe", pe[:200])
        z.writestr(top + "doc/readme.txt", b"read me\n" * 20)
        z.writestr(top + "LICENSE", b"licence text\n")
with zipfile.ZipFile(os.path.join(out, "upper.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("BIN\\FFMPEG.EXE", pe)
    z.writestr("bin/ffprobe.exe", pe)
    z.comment = b"PK\x05\x06 a comment that looks like an end record"
PY

# A file, its signer's key and gpg's signatures of it, and other keys and
# signatures (tests/fixtures/make_signatures.sh says which).
"$root/tests/fixtures/make_signatures.sh" "$corpus/openpgp_signature_fuzz" >"$work/gpg.log" 2>&1 || {
  cat "$work/gpg.log" >&2
  exit 1
}
