#!/usr/bin/env bash
# The session lifetime of scripts/run.sh (scripts/session.sh) with stand-in programs: closing the main window
# leaves the session running until the tray quits, and ending the session closes every main window of the
# machine, also one the tray opened; a tray that fails leaves the session to the main window; Ctrl-C ends it.
# Each stand-in waits for what the session has said before it acts, so that the order is the session's own.
set -uo pipefail
source "$(dirname "$0")/../session.sh"

work=$(mktemp -d)
failures=0
cleanup() {
  local pid
  for pid in $(cat "$work"/*.pid 2>/dev/null); do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# Waits (up to a minute) until the file holds the text.
await() {
  local i
  for i in $(seq 1 1200); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}
expect_in_order() {  # file, texts...: each text appears, in this order
  local file=$1 text line last=0
  shift
  for text in "$@"; do
    line=$(grep -nF -- "$text" "$file" | head -n1 | cut -d: -f1)
    if [ -z "$line" ] || [ "$line" -le "$last" ]; then
      fail "expected \"$text\" in order in: $(cat "$file")"
      return
    fi
    last=$line
  done
}

# A host program of the machine: any executable at the host's path (the session finds hosts by their program).
mkdir -p "$work/machine"
cp "$(command -v sleep)" "$work/machine/dnpro.exe"
cp "$(command -v sleep)" "$work/machine/ksproTray.exe"
session_hosts=("$work/machine/dnpro.exe" "$work/machine/kspro.exe")
session_programs=("$work/machine/ksproTray.exe")
program=dnpro.exe

# 1. The main window closes: the session goes on; the tray quits: it ends, and closes the main window that the
#    tray opened meanwhile (a process the session did not start).
out="$work/one.out"
: >"$out"
engine_pid="" screen_pid=""
(await "$out" "The session goes on" && exit 0; exit 3) &
tray_pid=$!
(sleep 0.2; exit 0) &
host_pid=$!
sleep 600 &
mail_pid=$!
mail=$mail_pid
("$work/machine/dnpro.exe" 600 & echo $! >"$work/later.pid")
later=$(cat "$work/later.pid")
session_wait >>"$out"
expect_in_order "$out" "dnpro.exe ended with exit code 0." "The session goes on" "The tray has quit."
session_alive "$mail_pid" || fail "the mail client ended with the main window"
session_alive "$later" || fail "the later main window ended before the session"
[ "$(session_host_processes)" = "$later" ] || fail "the machine's host processes: $(session_host_processes)"
# The other edition's tray, started by the mail add-in (a process the session did not start either).
("$work/machine/ksproTray.exe" 600 & echo $! >"$work/other_tray.pid")
session_stop >>"$out"
session_alive "$later" && fail "a main window outlived the session"
session_alive "$(cat "$work/other_tray.pid")" && fail "the other edition's tray outlived the session"
session_alive "$mail" && fail "the mail client outlived the session"
grep -qF "Session ended." "$out" || fail "no end said: $(cat "$out")"

# 2. The tray fails at its start: the session lasts while the main window run.sh opened is open.
out="$work/two.out"
: >"$out"
(exit 1) &
tray_pid=$!
(await "$out" "The session lasts while the main window is open." && exit 4; exit 3) &
host_pid=$!
mail_pid=""
session_wait >>"$out"
expect_in_order "$out" "The tray ended with exit code 1" "dnpro.exe ended with exit code 4."
grep -qF "The session goes on" "$out" && fail "the session went on without a tray: $(cat "$out")"

# 3. Ctrl-C ends a session whose tray still runs, and stops the tray. (With job control the session's shell takes
#    SIGINT as one started from a terminal does; a background job of a script ignores it.)
out="$work/three.out"
: >"$out"
set -m
bash -c '
  source "$1"
  session_hosts=() program=dnpro.exe host_pid="" mail_pid="" engine_pid="" screen_pid=""
  trap "session_stop; exit 130" INT TERM
  sleep 600 &
  tray_pid=$!
  echo $tray_pid >"$2"
  echo waiting
  session_wait
  echo "the session ended by itself"
' session "$(dirname "$0")/../session.sh" "$work/tray3.pid" >>"$out" 2>&1 &
session3=$!
set +m
await "$out" waiting || fail "the session did not start"
kill -INT "$session3"  # taken by the trap as soon as the command under way ends
wait "$session3"
status=$?
[ "$status" -eq 130 ] || fail "Ctrl-C ended the session with $status: $(cat "$out")"
session_alive "$(cat "$work/tray3.pid")" && fail "the tray outlived the session"
grep -qF "Session ended." "$out" || fail "no end said: $(cat "$out")"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "session lifetime: all checks passed"
