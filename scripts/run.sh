#!/usr/bin/env bash
# The system's main job. Nothing runs end to end yet: this builds the optimised tree and says so.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}"
echo "Built the foundation library; no deliverable runs yet (see README.md)."
