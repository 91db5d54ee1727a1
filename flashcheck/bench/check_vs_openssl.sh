#!/usr/bin/env bash
# flashcheck on a 1 GiB sealed file against `openssl enc -d -aes-256-cbc -nopad` followed by
# `sha256sum` of the decrypted file, whole programs, alternating, the decrypted file deleted
# before each run; then flashcheck's peak memory on a sealed file of 4 GiB - 1 bytes sealed
# from a sparse input, and on a stored and a compressed DFU image of 1 GiB.
#
#   flashcheck/bench/check_vs_openssl.sh [bin folder] [work folder] [pairs]
#
# bin folder: default build/release/bin (flashcheck, sealfile and flashwrap); work folder:
# default a new folder under /var/tmp (about 7 GiB of disk while it runs, removed at the end);
# pairs: default 7. Needs openssl, sha256sum, xxd and GNU time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/reliability/bench/alternate_runs.sh"
bench_workspace check "$@"  # sets bin, pairs and key; works in a scratch folder
head -c 1G /dev/urandom >in.bin
"$bin/sealfile" --input in.bin --output sealed.bin --key key.bin >/dev/null
echo "A: flashcheck on a 1 GiB sealed file; B: openssl enc -d -aes-256-cbc -nopad, then sha256sum"
# openssl decrypts the IV block too: the same work, and the IV is not what is measured.
alternate_runs "$pairs" \
  "exec '$bin/flashcheck' --input sealed.bin --key key.bin" \
  "rm -f dec.bin; openssl enc -d -aes-256-cbc -nopad -K $key -iv 00000000000000000000000000000000 -in sealed.bin -out dec.bin && exec sha256sum dec.bin"
rm -f sealed.bin dec.bin

peak() {  # label command...
  local label=$1
  shift
  /usr/bin/time -f '%e %M' -o time.txt "$@" >run.txt || { tail -n 5 run.txt; exit 1; }
  read -r wall rss <time.txt
  echo "$label: wall $wall s, peak $((rss / 1024)) MiB"
}
"$bin/flashwrap" --output stored.dfu --magic BENCHIMG --version 0x0100 --key key.bin \
  --section in.bin 0 >/dev/null
peak "flashcheck on a stored 1 GiB DFU image" "$bin/flashcheck" --input stored.dfu --key key.bin
rm -f stored.dfu
# Compressible: a 64 KiB random pattern, doubled 14 times.
head -c 64K /dev/urandom >in.bin
for _ in $(seq 14); do cat in.bin in.bin >twice.bin && mv twice.bin in.bin; done
"$bin/flashwrap" --output packed.dfu --magic BENCHIMG --version 0x0100 --key key.bin \
  --section in.bin 0 --compress >/dev/null
peak "flashcheck on a compressed 1 GiB DFU image" "$bin/flashcheck" --input packed.dfu --key key.bin
rm -f in.bin packed.dfu

truncate -s 4294967295 sparse.bin
"$bin/sealfile" --input sparse.bin --output sealed.bin --key key.bin >/dev/null
rm -f sparse.bin
peak "flashcheck on a sealed file of 4 GiB - 1" "$bin/flashcheck" --input sealed.bin --key key.bin
