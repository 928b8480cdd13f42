#!/usr/bin/env bash
# Test-only packages that Debian does not carry: the npm packages pinned in
# tests/package.json and package-lock.json, installed with npm ci into
# tests/node_modules. Quiet and idempotent; a test whose peer is missing is
# skipped and says so.
#
# With --check it installs nothing and instead fails, naming what is
# missing, unless every independent peer the tests drive is there (those of
# scripts/install-deps.sh too): CI runs it so that no test is skipped there.
set -u
here=$(cd "$(dirname "$0")" && pwd)

npm_ready() { command -v node >/dev/null 2>&1 && npm ls --prefix "$here" >/dev/null 2>&1; }

if [ "${1:-}" = "--check" ]; then
  missing=()
  npm_ready || missing+=("npm package smpp as pinned in tests/package-lock.json (tests/setup.sh installs it)")
  command -v curl >/dev/null 2>&1 || missing+=("curl (scripts/install-deps.sh installs it)")
  command -v python3 >/dev/null 2>&1 || missing+=("python3 (scripts/install-deps.sh installs it)")
  PATH="$PATH:/usr/sbin:/sbin" command -v dnsmasq >/dev/null 2>&1 ||
    missing+=("dnsmasq (scripts/install-deps.sh installs it)")
  /usr/bin/python3 -c 'import dnslib' 2>/dev/null || missing+=("python3-dnslib (scripts/install-deps.sh installs it)")
  if [ "${#missing[@]}" -gt 0 ]; then
    printf 'missing test peer: %s\n' "${missing[@]}" >&2
    exit 1
  fi
  exit 0
fi

# The SMPP client that drives zuvsink's SMPP dialog in its script test, and
# the responder of the zuvsink benchmark.
if command -v npm >/dev/null 2>&1; then
  npm_ready || npm ci --prefix "$here" --no-audit --no-fund --silent >/dev/null 2>&1 ||
    echo "tests/setup.sh: npm ci failed: npm package smpp missing, the tests that drive it will be skipped" >&2
else
  echo "tests/setup.sh: npm is absent: npm package smpp missing, the tests that drive it will be skipped" >&2
fi
exit 0
