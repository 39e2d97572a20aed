#!/usr/bin/env bash
# The system's main job: installs what is missing, builds the optimised tree, lays out a simulated Windows
# machine with both editions installed (configuration, registry, the scanning engine, the local service, the
# user-interface libraries and their page files), and starts a user's session on it:
#   1. the scanning engine's service, as Windows starts an automatic service before anyone logs on (the family's
#      local service is a demand-start service: the programs start it when they first call it, and it ends by
#      itself when nobody has called it for a while);
#   2. the tray program and the main window of the edition named on the command line (Dornavel, the spyware
#      edition, by default), and the mail client with the add-in (mail delivered into the user's Maildir\new is
#      scanned).
# As on Windows, the session outlives the main window: closed, it is opened again from the tray's icon or menu.
# The session ends on Ctrl-C or when the tray is told to quit ("dnproTray.exe /quit"); then every main window is
# asked to close (as Windows asks a program's windows at log-off) and everything this script started is stopped
# (scripts/session.sh).
#
#   scripts/run.sh [dornavel|kestrune]
set -euo pipefail
cd "$(dirname "$0")/.."

edition=${1:-dornavel}
case "$edition" in
  dornavel | Dornavel | dnpro) folder="Corvanel Helvanto qel" program=dnpro.exe tray=dnproTray.exe ;;
  kestrune | Kestrune | kspro) folder="Corvanel Helvanto" program=kspro.exe tray=ksproTray.exe ;;
  *)
    echo "usage: scripts/run.sh [dornavel|kestrune]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
cmake --build "$build" -j "${JOBS:-$(nproc)}"

export MACHINE_ROOT=${MACHINE_ROOT:-$PWD/build/machine}
"$build/platform/programs/setup" --root "$MACHINE_ROOT"
drive_c="$MACHINE_ROOT/drive_c"
engine_service="$drive_c/Program Files/Common Files/Lorvensa/Gravik/GravikService.exe"
host="$drive_c/Program Files/Corvanel/$folder/$program"

# The machine's screen: every window of the machine, drawn in a browser. The first program that shows a window
# starts the server; here it is started first so that the screen is open before anything runs. Setup installed it
# into the machine; MACHINE_SCREEN may name another server program.
export MACHINE_SCREEN=${MACHINE_SCREEN:-$drive_c/Windows/System32/screen.exe}
screen_pid=""
open_screen() {
  local folder="$MACHINE_ROOT/run/session-${MACHINE_SESSION_ID:-1}/screen"
  if [ ! -S "$folder/screen.sock" ] || [ ! -s "$folder/address" ]; then
    rm -f "$folder/address"
    setsid "$MACHINE_SCREEN" </dev/null >/dev/null 2>&1 &
    screen_pid=$!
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

source scripts/session.sh
engine_pid=""
host_pid=""
tray_pid=""
mail_pid=""
session_hosts=("$drive_c/Program Files/Corvanel/Corvanel Helvanto qel/dnpro.exe"
               "$drive_c/Program Files/Corvanel/Corvanel Helvanto/kspro.exe")
session_programs=("$drive_c/Program Files/Corvanel/Corvanel Helvanto qel/dnproTray.exe"
                  "$drive_c/Program Files/Corvanel/Corvanel Helvanto/ksproTray.exe")
stop_session() {
  # A second Ctrl-C while the session is being stopped must not cut the stop short.
  trap '' INT TERM
  trap - EXIT
  session_stop
}
trap 'stop_session; exit 130' INT TERM
trap stop_session EXIT

# 1. The automatic service (a second instance, if one already runs, ends at once).
"$engine_service" &
engine_pid=$!

echo
open_screen || true

# 2. The user's programs: the edition's tray, the mail client with the add-in, and the edition's main window.
tray_program="$drive_c/Program Files/Corvanel/$folder/$tray"
mail_client="$drive_c/Program Files/Mail Client/OUTLOOK.EXE"
if [ -x "$tray_program" ]; then
  "$tray_program" &
  tray_pid=$!
fi
if [ -x "$mail_client" ]; then
  "$mail_client" &
  mail_pid=$!
fi
"$host" &
host_pid=$!
echo
echo "$program runs (pid $host_pid) on the machine at $MACHINE_ROOT; the scanning engine's service is pid $engine_pid."
echo "Its log: $drive_c/Users/<user>/AppData/Roaming/Corvanel/$folder/Logs/Configurator.log.txt"
echo "Closing the main window leaves the tray: open it again from the tray's icon or menu."
echo "Press Ctrl-C, or tell the tray to quit (\"$tray_program\" /quit), to end the session."
set +e
session_wait
stop_session
