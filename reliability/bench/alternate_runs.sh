# Whole-program timing of a command against a yardstick, for the benchmark scripts to source.
# Needs GNU time (/usr/bin/time).
#
#   alternate_runs PAIRS 'COMMAND A' 'COMMAND B'
#
# Runs A and B in turn, A B A B ..., PAIRS times each after one warm-up run of each, through
# `sh -c`, so a command may delete its output first ('rm -f out; exec prog ... out'): each run
# then pays for a fresh file as a user's run does. Prints every pair's wall seconds, the ratio
# A/B and both peak resident sizes, then the median of each column and the spread of the
# ratio (the commands are not printed: the caller says what A and B are). Taking the ratio pair by pair keeps it meaningful while the machine's speed drifts.

# The common start of a benchmark script called with [bin folder] [work folder] [pairs]: sets
# `bin` (default build/release/bin), `pairs` (default 7) and `key` (the hex of a fresh random
# key.bin), and moves into the work folder (default a new folder under /var/tmp), which goes at
# exit.
bench_workspace() {  # name [bin folder] [work folder] [pairs]
  local root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  bin=$(cd "${2:-$root/build/release/bin}" && pwd)
  work=${3:-$(mktemp -d "/var/tmp/fwtools-$1-bench.XXXXXX")}
  pairs=${4:-7}
  mkdir -p "$work"
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  head -c 32 /dev/urandom >key.bin
  key=$(xxd -p -c 64 key.bin)
}

# Wall seconds and peak resident KiB of one run of `sh -c "$1"`, on one line.
timed_run() {
  /usr/bin/time -f '%e %M' -o "${TMPDIR:-/tmp}/alternate_runs.$$" sh -c "$1" >/dev/null ||
    { echo "failed: $1" >&2; return 1; }
  cat "${TMPDIR:-/tmp}/alternate_runs.$$"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

alternate_runs() {
  local pairs=$1 a=$2 b=$3 rows i
  timed_run "$a" >/dev/null && timed_run "$b" >/dev/null || return 1
  rows=$(for ((i = 1; i <= pairs; i++)); do
    read -r wall_a peak_a < <(timed_run "$a") || return 1
    read -r wall_b peak_b < <(timed_run "$b") || return 1
    awk -v wa="$wall_a" -v wb="$wall_b" -v pa="$peak_a" -v pb="$peak_b" \
      'BEGIN { printf "%8.2f %8.2f %7.3f %9.1f %9.1f\n", wa, wb, (wb > 0 ? wa / wb : 0), pa / 1024, pb / 1024 }'
  done)
  rm -f "${TMPDIR:-/tmp}/alternate_runs.$$"
  printf '  %8s %8s %7s %9s %9s\n' 'A wall s' 'B wall s' 'A/B' 'A MiB' 'B MiB'
  echo "$rows" | sed 's/^/  /'
  printf '  %8s %8s %7s %9s %9s   (medians; A/B from %s to %s)\n' \
    "$(echo "$rows" | awk '{ print $1 }' | median)" "$(echo "$rows" | awk '{ print $2 }' | median)" \
    "$(echo "$rows" | awk '{ print $3 }' | median)" "$(echo "$rows" | awk '{ print $4 }' | median)" \
    "$(echo "$rows" | awk '{ print $5 }' | median)" \
    "$(echo "$rows" | awk '{ print $3 }' | sort -g | head -n 1)" \
    "$(echo "$rows" | awk '{ print $3 }' | sort -g | tail -n 1)"
}
