#!/usr/bin/env bash
# Builds the fuzz targets in their own clang tree under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time on a fresh copy of its seed corpus.
# Fails when any target reports a finding (crash, sanitizer report, failed check, timeout, leak,
# out-of-memory); the log and the input that caused it are kept under <build dir>.
#
#   run_fuzz_targets.sh <source dir> <build dir> <seconds per target> [target name...]
#
# Targets run side by side, half as many at a time as there are processors. Exits with 77 (a
# skipped test for CTest) when clang or its libFuzzer runtime is not installed.
set -uo pipefail

source_dir=$(cd "$1" && pwd)
build_dir=$2
seconds=$3
shift 3
only=("$@")

if ! command -v clang++ >/dev/null || ! command -v clang >/dev/null; then
  echo "clang is not installed: fuzz targets skipped"
  exit 77
fi
if [ ! -e "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ] &&
   [ ! -e "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-x86_64.a" ]; then
  echo "clang's libFuzzer runtime is not installed: fuzz targets skipped"
  exit 77
fi

mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DFWTOOLS_BENCHMARKS=OFF \
  -DFWTOOLS_FUZZ=ON -DFWTOOLS_SANITIZE=ON >"$build_dir/configure.log" 2>&1 ||
  { cat "$build_dir/configure.log"; exit 1; }
cmake --build "$build_dir" --target fuzz_targets >"$build_dir/build.log" 2>&1 ||
  { tail -n 60 "$build_dir/build.log"; exit 1; }

targets=()
for binary in "$build_dir"/bin/*_fuzz; do
  name=$(basename "$binary" _fuzz)
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " =~ " $name " ]]; then continue; fi
  targets+=("$name")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz target built"
  exit 1
fi

parallel=$(( $(nproc) / 2 ))
[ "$parallel" -ge 1 ] || parallel=1

run_target() {
  local name=$1
  local seeds="$source_dir/fuzz/$name/corpus"
  local corpus="$build_dir/corpus/$name"
  local findings="$build_dir/findings/$name"
  rm -rf "$corpus" "$findings"
  mkdir -p "$corpus" "$findings"
  local options=()
  [ -f "$source_dir/fuzz/$name/options" ] && read -r -a options <"$source_dir/fuzz/$name/options"
  # -timeout: one input taking longer is a hang. The outer timeout only guards the runner itself.
  timeout --kill-after=30 $((seconds + 120)) "$build_dir/bin/${name}_fuzz" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${options[@]}" "$corpus" "$seeds" \
    >"$build_dir/$name.log" 2>&1
}

declare -A pids
status=0
for name in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
  run_target "$name" &
  pids[$name]=$!
done
for name in "${targets[@]}"; do
  if wait "${pids[$name]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build_dir/$name.log" | grep -o '[0-9]*$')
    echo "$name: no finding in ${seconds} s (${runs:-?} inputs)"
  else
    status=1
    echo "$name: FINDING; log $build_dir/$name.log, inputs in $build_dir/findings/$name/"
    tail -n 40 "$build_dir/$name.log"
  fi
done
exit $status
