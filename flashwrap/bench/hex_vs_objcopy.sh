#!/usr/bin/env bash
# flashwrap on a random Intel HEX section (16-byte records, stored, default chunks) against
# `objcopy -I ihex -O binary` of the same file, whole programs, alternating, each run's output
# deleted before it starts: on 64 MiB of data with the default threads and with
# FWTOOLS_THREADS=1; the same for S-records against `objcopy -I srec -O binary`; then flashwrap
# alone on 64 MiB, 256 MiB and 1 GiB of data (about 2.8 GB of text), wall time and peak memory,
# to show time linear in the input and memory within the image + 64 MiB.
#
#   flashwrap/bench/hex_vs_objcopy.sh [bin folder] [work folder] [pairs]
#
# bin folder: default build/release/bin (flashwrap, intline and motoline); work folder: default
# a new folder under /var/tmp (about 5 GiB of disk while it runs, removed at the end); pairs:
# default 7. Needs objcopy, xxd and GNU time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/reliability/bench/alternate_runs.sh"
bench_workspace hex "$@"  # sets bin, pairs and key; works in a scratch folder

make_hex() {  # size in MiB
  head -c "$(($1 << 20))" /dev/urandom >in.bin
  "$bin/intline" --len 16 in.bin "in$1.hex" >/dev/null
  rm -f in.bin
}

pack="'$bin/flashwrap' --output a.dfu --magic FWBENCH1 --version 0x0110 --key key.bin --section in64.hex"
make_hex 64
echo "A: flashwrap on 64 MiB of Intel HEX ($(nproc) processors); B: objcopy -I ihex -O binary of it"
alternate_runs "$pairs" "rm -f a.dfu; exec $pack" "rm -f b.bin; exec objcopy -I ihex -O binary in64.hex b.bin"
echo "A: the same with FWTOOLS_THREADS=1; B: objcopy -I ihex -O binary of it"
alternate_runs "$pairs" "rm -f a.dfu; FWTOOLS_THREADS=1 exec $pack" \
  "rm -f b.bin; exec objcopy -I ihex -O binary in64.hex b.bin"
rm -f in64.hex a.dfu b.bin

# The same for S-records (S3 records of 16 bytes, from motoline) against objcopy -I srec.
head -c "$((64 << 20))" /dev/urandom >in.bin
"$bin/motoline" --len 16 in.bin in64.s19 >/dev/null
rm -f in.bin
pack_srec="'$bin/flashwrap' --output a.dfu --magic FWBENCH1 --version 0x0110 --key key.bin --section in64.s19"
echo "A: flashwrap on 64 MiB of S-records; B: objcopy -I srec -O binary of it"
alternate_runs "$pairs" "rm -f a.dfu; exec $pack_srec" "rm -f b.bin; exec objcopy -I srec -O binary in64.s19 b.bin"
echo "A: the same with FWTOOLS_THREADS=1; B: objcopy -I srec -O binary of it"
alternate_runs "$pairs" "rm -f a.dfu; FWTOOLS_THREADS=1 exec $pack_srec" \
  "rm -f b.bin; exec objcopy -I srec -O binary in64.s19 b.bin"
rm -f in64.s19 a.dfu b.bin

for size in 64 256 1024; do
  make_hex "$size"
  rm -f a.dfu
  /usr/bin/time -f '%e %M' -o time.txt "$bin/flashwrap" --output a.dfu --magic FWBENCH1 --version 0x0110 \
    --key key.bin --section "in$size.hex" >/dev/null
  read -r wall peak <time.txt
  echo "flashwrap on $size MiB of Intel HEX ($(stat -c %s "in$size.hex") bytes of text): wall $wall s, peak $((peak / 1024)) MiB"
  rm -f "in$size.hex" a.dfu
done
