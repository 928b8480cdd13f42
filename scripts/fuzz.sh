#!/usr/bin/env bash
# Runs every built libFuzzer target a few seconds (ZUV_FUZZ_SECONDS, 5 by
# default) from its seed corpus. A target that finds a fault fails the run;
# its input and log are kept under the findings folder and their paths
# printed, with the command that replays the input.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"

bin=${1:-build/fuzz/bin}
findings=$(realpath -m "${ZUV_FUZZ_FINDINGS:-build/fuzz/findings}")
secs=${ZUV_FUZZ_SECONDS:-5}

rm -rf "$findings"
failed=0
ran=0
for f in "$bin"/*_fuzz; do
  [ -x "$f" ] || continue
  name=$(basename "$f")
  corpus="fuzz/corpus/${name%_fuzz}"
  kept="$findings/$name"
  mkdir -p "$kept"
  # The corpus grows in a scratch copy; the seeds in the tree stay as they are.
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  if "$f" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$kept/" "$work" >"$kept/log" 2>&1; then
    ran=$((ran + 1))
    rm -rf "$kept"
  else
    echo "fuzz target $name found a fault:"
    tail -n 40 "$kept/log"
    for input in "$kept"/*; do
      [ "$input" = "$kept/log" ] && continue
      echo "input kept: $input (replay: $(realpath "$f") $input)"
    done
    echo "log kept: $kept/log"
    failed=$((failed + 1))
  fi
  rm -rf "$work"
done
rmdir "$findings" 2>/dev/null || true
echo "fuzz: $ran passed, $failed failed"
[ "$failed" -eq 0 ]
