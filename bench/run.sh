#!/usr/bin/env bash
# Builds and runs every benchmark (Release build in build-bench/). Medians are printed.
#   bench/run.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
targets=$(cmake --build build-bench --target help | sed -n 's/^\(bench_[a-z_]*\):.*/\1/p' | grep -v '_autogen')
cmake --build build-bench --target $targets korvane
for t in $targets; do
  bin=$(find build-bench/bench -type f -name "$t" -perm -u+x | head -1)
  echo "== $t"
  "$bin" "$@"
done
for s in bench/*/*.sh; do
  [ -e "$s" ] || continue
  echo "== $s"
  bash "$s" build-bench/src/host/korvane
done
