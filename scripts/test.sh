#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then builds the libFuzzer
# targets with clang++ and runs each for a few seconds, and last runs
# zuvsink and the list and lock tests under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bash scripts/install-deps.sh
bash tests/setup.sh
# Locally a test whose peer is missing is skipped; here a missing peer fails
# the run, so nothing is skipped unseen.
bash tests/setup.sh --check

jobs=$(nproc)
export ASAN_OPTIONS="abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUV_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
ctest --test-dir build/asan -j "$jobs" --output-on-failure --timeout 600

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZUV_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$jobs"
bash scripts/fuzz.sh build/fuzz/bin

# zuvsink's threads and the list and lock modules under ThreadSanitizer.
bash scripts/tsan.sh
