#!/usr/bin/env bash
# Installs every Debian package the agent, its tools and its tests need.
# Idempotent: asks apt only when something is missing, and updates the lists once.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config ccache git lld
  # libraries
  libboost1.81-dev libboost-url1.81-dev
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libssl-dev zlib1g-dev libzip-dev libpcre2-dev libicu-dev
  libvips-dev libcairo2-dev libfreetype-dev libharfbuzz-dev
  libspdlog-dev libgtest-dev libgmock-dev
  # programs the agent drives and the tests use as real peers
  ffmpeg nginx-light libnginx-mod-rtmp chromium openssl imagemagick-6.q16
  python3 python3-cryptography
  # fonts shipped with the covers
  fonts-paratype
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
