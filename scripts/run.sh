#!/usr/bin/env bash
# The system's main job: installs what is missing, builds the optimised tree, lays out a simulated Windows
# machine with both editions installed (configuration, registry, the scanning engine, the local service, the
# user-interface libraries and their page files), and starts a user's session on it:
#   1. the scanning engine's service, as Windows starts an automatic service before anyone logs on (the family's
#      local service is a demand-start service: the programs start it when they first call it, and it ends by
#      itself when nobody has called it for a while);
#   2. the main window of the edition named on the command line (Dornavel, the spyware edition, by default).
# The session ends when the main window is closed, or on Ctrl-C (the window is asked to close, as Windows asks a
# program's windows at log-off); then everything this script started is stopped.
#
#   scripts/run.sh [dornavel|kestrune]
set -euo pipefail
cd "$(dirname "$0")/.."

edition=${1:-dornavel}
case "$edition" in
  dornavel | Dornavel | dnpro) folder="Corvanel Helvanto qel" program=dnpro.exe ;;
  kestrune | Kestrune | kspro) folder="Corvanel Helvanto" program=kspro.exe ;;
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

engine_pid=""
host_pid=""
stop_session() {
  trap - INT TERM EXIT
  if [[ -n "$host_pid" ]] && kill -0 "$host_pid" 2>/dev/null; then
    kill -TERM "$host_pid" 2>/dev/null || true # the host closes its window and ends cleanly
    wait "$host_pid" 2>/dev/null || true
  fi
  if [[ -n "$engine_pid" ]] && kill -0 "$engine_pid" 2>/dev/null; then
    kill -TERM "$engine_pid" 2>/dev/null || true
    wait "$engine_pid" 2>/dev/null || true
  fi
  echo "Session ended."
}
trap 'stop_session; exit 130' INT TERM
trap stop_session EXIT

# 1. The automatic service (a second instance, if one already runs, ends at once).
"$engine_service" &
engine_pid=$!

# 2. The user's programs: the edition's main window. (The tray programs and the mail client join here.)
"$host" &
host_pid=$!
echo
echo "$program runs (pid $host_pid) on the machine at $MACHINE_ROOT; the scanning engine's service is pid $engine_pid."
echo "Its log: $drive_c/Users/<user>/AppData/Roaming/Corvanel/$folder/Logs/Configurator.log.txt"
echo "Close the main window or press Ctrl-C to end the session."
set +e
wait "$host_pid"
echo "$program ended with exit code $?."
host_pid=""
stop_session
