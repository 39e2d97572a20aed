#!/usr/bin/env bash
# Installs what is missing, builds every target with AddressSanitizer and UndefinedBehaviorSanitizer, and
# runs every test through ctest. `scripts/test.sh --plain` builds and runs the same tests without sanitizers
# (build/plain): slowness under the sanitizers can hide a race that a plain build shows.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitizers=ON
default_build=build/asan
if [ "${1:-}" = "--plain" ]; then
  sanitizers=OFF
  default_build=build/plain
elif [ -n "${1:-}" ]; then
  echo "usage: scripts/test.sh [--plain]" >&2
  exit 2
fi

bash scripts/install-deps.sh

build=${BUILD_DIR:-$default_build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DENABLE_SANITIZERS=$sanitizers -DBUILD_TESTING=ON
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Every test passes the first time: a failure is a fault, never a reason to run it again.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300
