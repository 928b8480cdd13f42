#!/usr/bin/env bash
# The suite's main job on a local default: builds the programs (release) and
# runs each that exists on the examples in examples/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUV_TESTS=OFF >/dev/null
cmake --build build/release -j "$(nproc)"
export BIN="$top/build/release/bin"
for ex in examples/*.sh; do
  [ -f "$ex" ] || continue
  echo "== $ex"
  bash "$ex"
done
