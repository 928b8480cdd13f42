#!/usr/bin/env bash
# Release build (no sanitizers) and every benchmark program in bench/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_BENCH=ON -DZUV_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
for b in build/release/bin/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"; "$b" "$@"
done
for s in bench/*_bench.sh; do
  [ -f "$s" ] || continue
  echo "== $(basename "$s")"; BIN="$top/build/release/bin" bash "$s"
done
