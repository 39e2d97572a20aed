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

# The machine's screen: every window of the machine, drawn in a browser. The first program that shows a window
# starts the server; here it is started at once so that the screen is open before anything runs.
export MACHINE_SCREEN=$PWD/$build/platform/screen/screen_server
open_screen() {
  local folder="$MACHINE_ROOT/run/session-${MACHINE_SESSION_ID:-1}/screen"
  if [ ! -S "$folder/screen.sock" ] || [ ! -s "$folder/address" ]; then
    rm -f "$folder/address"
    setsid "$MACHINE_SCREEN" </dev/null >/dev/null 2>&1 &
  fi
  local address=""
  for _ in $(seq 1 100); do
    address=$(cat "$folder/address" 2>/dev/null || true)
    [ -n "$address" ] && break
    sleep 0.1
  done
  if [ -z "$address" ]; then
    echo "The machine's screen did not start." >&2
    return 1
  fi
  local browser
  browser=$(command -v chromium || command -v chromium-browser || true)
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -n "$browser" ]; then
    local flags=(--app="$address" --user-data-dir="$MACHINE_ROOT/run/screen-browser" --window-size=1920,1080
                 --no-first-run --no-default-browser-check)
    if [ "$(id -u)" -eq 0 ]; then flags+=(--no-sandbox); fi
    "$browser" "${flags[@]}" >/dev/null 2>&1 &
    echo "The machine's screen is open in $browser."
  else
    # The address holds the session's token: it opens the screen for whoever has it, so it is shown only here.
    echo "The machine's screen: $address"
  fi
}
echo
open_screen || true
echo
echo "Machine laid out at $MACHINE_ROOT. No deliverable runs yet (see README.md)."
