#!/usr/bin/env bash
# sealfile against `openssl enc -aes-256-cbc -nopad` (which encrypts and does not hash), whole
# programs, alternating, each run's output deleted before it starts; on a 1 GiB and a 64 MiB
# random input, then sealfile's peak memory on a sparse input of 4 GiB - 1 bytes.
#
#   sealfile/bench/seal_vs_openssl.sh [bin folder] [work folder] [pairs]
#
# bin folder: default build/release/bin; work folder: default a new folder under /var/tmp
# (about 3.5 GiB of disk while it runs, removed at the end); pairs: default 7. Needs openssl,
# xxd and GNU time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/reliability/bench/alternate_runs.sh"
bench_workspace seal "$@"  # sets bin, pairs and key; works in a scratch folder
for size in 1G 64M; do
  head -c "$size" /dev/urandom >"in.bin"
  echo "A: sealfile on $size; B: openssl enc -aes-256-cbc -nopad on it"
  alternate_runs "$pairs" \
    "rm -f a.out; exec '$bin/sealfile' --input in.bin --output a.out --key key.bin" \
    "rm -f b.out; exec openssl enc -aes-256-cbc -nopad -K $key -iv 00112233445566778899AABBCCDDEEFF -in in.bin -out b.out"
  rm -f in.bin a.out b.out
done

truncate -s 4294967295 sparse.bin
/usr/bin/time -f '%e %M' -o time.txt "$bin/sealfile" --input sparse.bin --output /dev/null --key key.bin >/dev/null
read -r wall peak <time.txt
echo "sealfile on a sparse 4 GiB - 1: wall $wall s, peak $((peak / 1024)) MiB"
