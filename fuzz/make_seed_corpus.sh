#!/usr/bin/env bash
# Writes the small seed corpora of the fuzz targets from real files: Intel HEX and S-records made
# by objcopy and by the suite's converters, and command lines of the programs. Run once by hand
# when a target's input layout changes; the corpora are kept in the tree.
#
#   make_seed_corpus.sh <bin folder with intline and motoline, or "" to use objcopy only>
set -euo pipefail
cd "$(dirname "$0")"
bin=${1:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Two small images: counting bytes, and a block of 0xFF fill with data around it.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(range(256)) * 3)' >"$work/count.bin"
python3 -c 'import sys; sys.stdout.buffer.write(b"\x12\x34" * 20 + b"\xff" * 100 + b"\xab" * 21)' >"$work/fill.bin"

hex_files=()
srec_files=()
n=0
for image in count fill; do
  for address in 0x0 0x8000000 0xFFF0; do
    n=$((n + 1))
    objcopy -I binary -O ihex --change-addresses "$address" "$work/$image.bin" "$work/objcopy$n.hex"
    objcopy -I binary -O srec --change-addresses "$address" "$work/$image.bin" "$work/objcopy$n.srec"
    hex_files+=("$work/objcopy$n.hex")
    srec_files+=("$work/objcopy$n.srec")
  done
done
objcopy -I binary -O srec --srec-forceS3 --srec-len 16 "$work/count.bin" "$work/s3.srec"
srec_files+=("$work/s3.srec")
if [ -n "$bin" ]; then
  "$bin/intline" --format IHEX20 --oaddr 0xF000 --start 0x1234 --optimize "$work/fill.bin" "$work/suite20.hex" >/dev/null
  "$bin/intline" --len 255 --format IHEX32 --oaddr 0x1FFF0 --start 0x12345678 "$work/count.bin" "$work/suite32.hex" >/dev/null
  "$bin/motoline" --format S28 --start 0x123456 "$work/count.bin" "$work/suite28.srec" >/dev/null
  "$bin/motoline" --len 250 --oaddr 0xFFFFF000 --optimize 0x12 "$work/fill.bin" "$work/suite37.srec" >/dev/null
  hex_files+=("$work/suite20.hex" "$work/suite32.hex")
  srec_files+=("$work/suite28.srec" "$work/suite37.srec")
fi

# The line readers: a control byte, then the file's lines separated by NUL bytes.
lines_seed() {  # control file
  { printf "\\x$1"; tr '\n' '\0' <"$2"; }
}
rm -rf ihex_line/corpus srec_line/corpus ihex_section/corpus hexrec_round_trip/corpus \
  command_line/corpus converter_args/corpus srec_text/corpus
mkdir -p ihex_line/corpus srec_line/corpus ihex_section/corpus hexrec_round_trip/corpus \
  command_line/corpus converter_args/corpus srec_text/corpus
for f in "${hex_files[@]}"; do
  lines_seed 01 "$f" >"ihex_line/corpus/$(basename "$f")"
  { printf '\x00'; cat "$f"; } >"ihex_section/corpus/$(basename "$f")"
done
for f in "${srec_files[@]}"; do
  lines_seed 01 "$f" >"srec_line/corpus/$(basename "$f")"
  # The S-record text in pieces: the threads (byte 0), the piece size (bytes 1 and 2), the file.
  { printf '\x03\x40\x00'; cat "$f"; } >"srec_text/corpus/$(basename "$f")"
done
printf '\x07\x05\x00\xef\xbb\xbf\nS00600004844521B\nS1060000010203F3\nS5030001FB\nS9030000FC\n\r\n' \
  >srec_text/corpus/counted.srec
# A CR LF file without its last line feed, and a raw section near the top of the address space.
{ printf '\x00'; sed 's/$/\r/' "${hex_files[0]}" | head -c -2; } >ihex_section/corpus/crlf-unterminated.hex
{ printf '\x01\x00\xff\xff\xff'; head -c 200 "$work/count.bin"; } >ihex_section/corpus/raw-top.bin
# Sections told by their content: S-records with a count, and linked ELF files (the ELF reader's
# seeds, made by the toolchains).
printf '\x00S00600004844521B\nS1060000010203F3\nS5030001FB\nS9030000FC\n' >ihex_section/corpus/counted.srec
for f in elf_sections/corpus/cortex_m.elf elf_sections/corpus/riscv64.elf; do
  { printf '\x00'; cat "$f"; } >"ihex_section/corpus/$(basename "$f")"
done

# Round trips: the 12-byte settings header, then data.
round_trip_seed() {  # name header-hex data-file
  { printf "$2"; cat "$3"; } >"hexrec_round_trip/corpus/$1"
}
round_trip_seed ihex32-start '\x16\x1f\xff\x00\x00\x00\x08\x78\x56\x34\x12\x80' "$work/count.bin"
round_trip_seed ihex20-optimize '\x0c\x0f\xff\xf0\xff\x00\x00\x00\x00\x00\x00\x00' "$work/fill.bin"
round_trip_seed ihex16 '\x02\xfe\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00' "$work/fill.bin"
round_trip_seed s19-split '\x23\x0f\x00\x00\x00\x00\x00\x34\x12\x00\x00\x80' "$work/count.bin"
round_trip_seed s28-optimize '\x1d\x20\xff\x00\x00\x10\x00\x56\x34\x12\x00\x00' "$work/fill.bin"
round_trip_seed s37 '\x07\xf9\x00\xf0\xff\xff\xff\x00\x00\x00\x00\x00' "$work/count.bin"

# Command lines: words separated by NUL bytes.
words() {  # file word...
  local file=$1
  shift
  printf '%s\0' "$@" | head -c -1 >"$file"
}
words command_line/corpus/flashwrap --output out.dfu --magic ABCDEFGH --version 0x0110 --key k.bin \
  --section a.hex --section b.bin 0x08000000 --chunks 1024 --compress
words command_line/corpus/sealfile --input in.bin --output out.bin --key k.bin
words command_line/corpus/help --section x --help
words command_line/corpus/errors --version zz --section --chunks 0x --output -o --output
words converter_args/corpus/intline --len 16 --format IHEX32 --optimize 0x00 --iaddr 0x10 \
  --oaddr 0x08000000 --size 256 --start 0x08000000 in.bin out.hex
words converter_args/corpus/motoline --optimize in.bin --format s28 out.srec
words converter_args/corpus/errors --len 0 --iaddr -1 --size 0x100000000 a b c --bogus
