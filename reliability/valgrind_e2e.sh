#!/usr/bin/env bash
# Runs the test suite with every program under valgrind's memcheck, by hand (never by CI):
# builds a tree without sanitizers (build/valgrind: optimised, with debug information and the
# tests), puts a wrapper in place of each program that starts it under memcheck, runs the tests,
# and fails when memcheck reported anything (an invalid read or write, a use of an undefined
# value, memory lost at exit: definitely, indirectly or possibly) in any run. Memory still
# reachable at exit is not a leak: a converter that ends on an error exits with its buffers.
#
#   reliability/valgrind_e2e.sh [build folder]
#
# The reports, one file per program run, stay in <build folder>/memcheck/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/valgrind}
command -v valgrind >/dev/null || { echo "valgrind is not installed"; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
  -DFWTOOLS_BENCHMARKS=OFF -DFWTOOLS_SANITIZE=OFF >/dev/null
cmake --build "$build"

logs=$build/memcheck
rm -rf "$logs"
mkdir -p "$logs"
chmod 1777 "$logs"  # some runs are made as another user

programs=()
for program in flashwrap sealfile motoline intline flashcheck; do
  real=$build/bin/$program
  [ -x "$real" ] || continue
  # A rebuild replaces the program; the wrapper is written again each time.
  if ! head -c 2 "$real" | grep -q '#!'; then
    mv -f "$real" "$real.memcheck"
  fi
  cat >"$real" <<EOF
#!/bin/sh
exec valgrind --tool=memcheck --quiet --error-exitcode=99 --leak-check=full \\
  --show-leak-kinds=definite,indirect,possible \\
  --errors-for-leak-kinds=definite,indirect,possible \\
  --log-file="$logs/$program.%p.log" "$real.memcheck" "\$@"
EOF
  chmod 755 "$real"
  programs+=("$program")
done
echo "programs under memcheck: ${programs[*]}"

status=0
ctest --test-dir "$build" --label-exclude fuzz -j 4 --timeout 600 --output-on-failure \
  >"$build/memcheck-ctest.log" 2>&1 || status=$?
tail -n 15 "$build/memcheck-ctest.log"

# With --quiet memcheck writes nothing unless it found something.
reports=0
for log in "$logs"/*.log; do
  [ -e "$log" ] || continue
  if [ -s "$log" ]; then
    reports=$((reports + 1))
    echo "---- $log"
    head -n 40 "$log"
  fi
done
runs=$(find "$logs" -name '*.log' | wc -l)
echo "$runs program runs under memcheck, $reports with a report"
[ "$reports" -eq 0 ] && [ "$status" -eq 0 ]
