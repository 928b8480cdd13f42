#!/usr/bin/env bash
# Installs every Debian package the suite builds, tests and benchmarks with.
# Safe to run more than once: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

pkgs=(
  g++ clang cmake ninja-build pkg-config
  libpcre2-dev libtokyocabinet-dev zlib1g-dev libssl-dev libnng-dev
  libjsonparser-dev uuid-dev libedit-dev
  libgtest-dev libgmock-dev libbenchmark-dev libsmpp34-dev
  python3 python3-dnslib dnsmasq-base iproute2 util-linux
  tmux curl openssl wrk
  tshark wireshark-common
  kannel
)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  # tshark's package asks whether non-root users may capture; answer no
  # without asking (the tests only dissect capture files).
  echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
# The SMPP test client comes from npm; the machine image usually carries
# Node.js already, so Debian's is installed only where there is none.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi
