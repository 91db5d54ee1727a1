#!/usr/bin/env bash
# Stress run of the programs near their limits, run by hand (never by CI): each case checks its
# result against an independent decoding and reports wall time and peak memory.
#
#   reliability/bench/stress.sh [bin folder] [work folder]
#
# bin folder: the programs to run (default build/release/bin); work folder: where the large
# files go (default a new folder under /var/tmp; it needs about 9 GiB and is removed at the
# end). Needs python3, openssl, objcopy, xxd and GNU time (/usr/bin/time).
#
# Cases:
#   1. flashwrap, one raw section of 1 GiB: the image decrypted by openssl holds the section.
#   2. flashwrap, an Intel HEX file of 2,000,000 data records in 100,000 segments: one image
#      chunk per segment, each at its address with its bytes.
#   3. sealfile, a 2 GiB input: openssl decrypts it back, and the stored SHA-256 is right.
#   4. intline and motoline, 16 MiB whose output addresses end exactly at 0x100000000:
#      objcopy reads the bytes back at their addresses.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$(cd "${1:-$root/build/release/bin}" && pwd)
work=${2:-$(mktemp -d /var/tmp/fwtools-stress.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

for program in flashwrap sealfile intline motoline; do
  [ -x "$bin/$program" ] || { echo "missing $bin/$program"; exit 1; }
done

failures=0
fail() { echo "  FAILED: $*"; failures=$((failures + 1)); }

# Runs a command under GNU time; prints its wall time and peak resident memory.
measure() {  # label command...
  local label=$1
  shift
  local status=0
  /usr/bin/time -v -o time.txt "$@" >run.txt || status=$?
  if [ "$status" -ne 0 ]; then
    fail "$label: exit status $status"
    tail -n 5 run.txt
  fi
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt)
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' time.txt)
  printf '  %-34s wall %9s   peak RSS %7d MiB\n' "$label" "$wall" $((rss / 1024))
}

head -c 32 /dev/urandom >key.bin
key_hex=$(xxd -p -c 64 key.bin)
zero_iv=00000000000000000000000000000000

# Decrypts a DFU image's descriptor and payload (any IV serves: only the descriptor's random
# filler depends on it) and writes the chunk sequence, without the descriptor.
dfu_chunks() {  # image output
  tail -c +21 "$1" | openssl enc -d -aes-256-cbc -K "$key_hex" -iv "$zero_iv" -nopad |
    tail -c +33 >"$2"
}

echo "1. flashwrap: a raw section of 1 GiB"
head -c 1G /dev/urandom >raw.bin
measure "flashwrap --section raw.bin 0x0" "$bin/flashwrap" --output raw.dfu --magic STRESS01 \
  --version 0x0100 --key key.bin --section raw.bin 0x0
dfu_chunks raw.dfu raw.chunks
# One chunk: its 16-byte header, then the section.
[ "$(stat -c %s raw.chunks)" -eq $((16 + (1 << 30))) ] || fail "raw image size"
tail -c +17 raw.chunks | cmp -s - raw.bin || fail "raw image content"
rm -f raw.bin raw.dfu raw.chunks

echo "2. flashwrap: Intel HEX, 2,000,000 records in 100,000 segments"
# Segment s: 20 records of 16 bytes at 0x10000000 + s * 0x200, each byte a function of its
# address; the 192-byte gaps keep the segments apart (the merge rule bridges less than 16).
python3 - <<'EOF'
def byte(a): return (a * 131 + (a >> 9)) & 0xFF
def record(count, address, kind, data):
    body = bytes([count, address >> 8 & 0xFF, address & 0xFF, kind]) + data
    return ":" + (body + bytes([-sum(body) & 0xFF])).hex().upper() + "\n"
with open("segments.hex", "w") as out:
    window = None
    for s in range(100000):
        base = 0x10000000 + s * 0x200
        for r in range(20):
            a = base + r * 16
            if a >> 16 != window:
                window = a >> 16
                out.write(record(2, 0, 4, window.to_bytes(2, "big")))
            out.write(record(16, a & 0xFFFF, 0, bytes(byte(a + i) for i in range(16))))
    out.write(":00000001FF\n")
EOF
measure "flashwrap --section segments.hex" "$bin/flashwrap" --output segments.dfu \
  --magic STRESS02 --version 0x0100 --key key.bin --section segments.hex
grep -q "Parsed $(wc -l <segments.hex) IHEX records" run.txt || fail "record count: $(grep Parsed run.txt | head -1)"
[ "$(grep -c 'Writing section at' run.txt)" -eq 100000 ] || fail "segment count"
dfu_chunks segments.dfu segments.chunks
python3 - <<'EOF' || fail "segments image content"
import struct, sys
def byte(a): return (a * 131 + (a >> 9)) & 0xFF
data = open("segments.chunks", "rb").read()
at, s = 0, 0
while at < len(data):
    magic, address, length, crc = struct.unpack_from("<4sIII", data, at)
    base = 0x10000000 + s * 0x200
    if magic != b"KSGM" or address != base or length != 320:
        sys.exit(f"chunk {s}: {magic} {address:#x} {length}")
    if data[at + 16:at + 16 + 320] != bytes(byte(base + i) for i in range(320)):
        sys.exit(f"chunk {s}: bytes differ")
    at += 16 + length
    s += 1
if s != 100000:
    sys.exit(f"{s} chunks")
EOF
rm -f segments.hex segments.dfu segments.chunks

echo "3. sealfile: a 2 GiB input"
head -c 2G /dev/urandom >big.bin
measure "sealfile --input big.bin (2 GiB)" "$bin/sealfile" --input big.bin --output big.sealed \
  --key key.bin
n=$((2 << 30))
plain=$(((n + 4 + 15) / 16 * 16))
[ "$(stat -c %s big.sealed)" -eq $((16 + plain + 32)) ] || fail "sealed size"
iv=$(head -c 16 big.sealed | xxd -p -c 64)
tail -c +17 big.sealed | openssl enc -d -aes-256-cbc -K "$key_hex" -iv "$iv" -nopad >big.plain
[ "$(head -c 4 big.plain | xxd -p)" = "00000080" ] || fail "size field"
tail -c +5 big.plain | head -c "$n" | cmp -s - big.bin || fail "sealed content"
[ "$(head -c "$plain" big.plain | sha256sum | cut -c1-64)" = "$(tail -c 32 big.plain | xxd -p -c 64)" ] ||
  fail "sealed digest"
rm -f big.bin big.sealed big.plain

echo "4. intline and motoline: output ending exactly at 0x100000000"
head -c 16M /dev/urandom >top.bin
measure "intline --oaddr 0xFF000000 (16 MiB)" "$bin/intline" --oaddr 0xFF000000 top.bin top.hex
grep -q "Output format: IHEX32" run.txt || fail "intline format"
objcopy -I ihex -O binary top.hex top.hex.bin && cmp -s top.hex.bin top.bin || fail "intline bytes"
[ "$(objdump -h top.hex | awk '$2 == ".sec1" { print $4 }')" = "ff000000" ] ||
  fail "intline address"
measure "motoline --oaddr 0xFF000000 (16 MiB)" "$bin/motoline" --oaddr 0xFF000000 top.bin top.srec
grep -q "Output format: S37" run.txt || fail "motoline format"
objcopy -I srec -O binary top.srec top.srec.bin && cmp -s top.srec.bin top.bin || fail "motoline bytes"
[ "$(objdump -h top.srec | awk '$2 == ".sec1" { print $4 }')" = "ff000000" ] ||
  fail "motoline address"
rm -f top.*

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
