#!/usr/bin/env bash
# The system's main job, as far as it goes today: installs what is missing, builds the optimised tree, and lays
# out a simulated Windows machine with both editions installed (configuration, registry, the scanning engine).
# No deliverable (main window, tray, mail add-in) runs yet: see README.md.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}"

export MACHINE_ROOT=${MACHINE_ROOT:-$PWD/build/machine}
"$build/platform/programs/setup" --root "$MACHINE_ROOT"
echo
echo "The machine's registry (the maker's key):"
"$build/platform/programs/regtool" list 'HKLM\SOFTWARE\Corvanel' || true
echo
echo "Machine laid out at $MACHINE_ROOT. No deliverable runs yet (see README.md)."
