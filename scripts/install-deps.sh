#!/usr/bin/env bash
# Installs every Debian package the project builds, tests or benchmarks with, when it is missing.
# Safe to run again: it only calls apt-get when something is absent.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  clang libclang-rt-14-dev                      # libFuzzer targets and their runtime
  libboost-dev libboost-serialization-dev libboost-filesystem-dev libboost-system-dev
  libpugixml-dev libzip-dev libsodium-dev libsqlite3-dev sqlite3
  libmsi-dev                                    # installer packages (the tray's installer check)
  libgtest-dev libgmock-dev libbenchmark-dev
  libgmime-3.0-dev libspdlog-dev                # benchmark comparison only
  chromium                                      # the machine's screen and its end-to-end tests
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
