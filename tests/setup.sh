#!/usr/bin/env bash
# Test-only packages that Debian does not carry; quiet and idempotent.
set -eu
here=$(cd "$(dirname "$0")" && pwd)

# The SMPP client that drives zuvsink's SMPP dialog in its script test.
if command -v npm >/dev/null 2>&1 && [ ! -d "$here/node_modules/smpp" ]; then
  npm install --prefix "$here" --no-save --no-package-lock --no-audit --no-fund --silent smpp >/dev/null 2>&1 ||
    echo "tests/setup.sh: npm install smpp failed; the SMPP client test will be skipped" >&2
fi
exit 0
