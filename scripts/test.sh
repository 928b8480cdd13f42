#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then builds the libFuzzer
# targets with clang++ and runs each for a few seconds, and last runs
# zuvsink and the list and lock tests under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh
[ -f tests/setup.sh ] && bash tests/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUV_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$jobs"
secs=${ZUV_FUZZ_SECONDS:-5}
failed=0; ran=0
for f in build/fuzz/bin/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="fuzz/corpus/${name%_fuzz}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  if "$f" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
    ran=$((ran + 1))
  else
    echo "fuzz target $name found a fault:"; tail -n 40 "$work.log"; failed=$((failed + 1))
  fi
  rm -rf "$work" "$work.log"
done
echo "fuzz: $ran passed, $failed failed"
[ "$failed" -eq 0 ]

# zuvsink's threads and the list and lock modules under ThreadSanitizer.
bash scripts/tsan.sh
