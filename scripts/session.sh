# The lifetime of a user's session on the machine, sourced by scripts/run.sh (and by its test).
#
# On Windows the tray lives for the logon session: the main window comes and goes (the user reopens it from the
# tray's icon or menu), the tray, the mail client and the screen stay. So the session lasts while the tray runs:
#   - the main window that run.sh opened ends: said, and the session goes on;
#   - the tray ends after it was told to quit (exit code 0): the session ends;
#   - the tray fails (any other exit code): said; the session then lasts while the main window run.sh opened is
#     open, so that a tray that cannot start leaves the window usable, and ends with it;
#   - Ctrl-C (SIGINT) or SIGTERM ends it at any time (run.sh's trap).
# Ending the session stops what run.sh started and closes every main window the machine's host programs show
# (windows the tray opened later run in processes run.sh did not start): each is asked to close, as Windows asks
# a program's windows at log-off.
#
# Callers set: tray_pid, host_pid, mail_pid, engine_pid, screen_pid (empty when not started), program (the host's
# name, for messages), session_hosts (the host programs' paths of the machine) and, if they like, session_programs
# (other programs of the machine that end with the session: the trays).
# shellcheck shell=bash disable=SC2154

# Prints the pids of this user's processes that run one of the host programs in session_hosts.
session_host_processes() {
  session_processes_of "${session_hosts[@]+"${session_hosts[@]}"}"
}

# Prints the pids of this user's processes that run one of the programs given.
session_processes_of() {
  local wanted entry exe
  local -A hosts=()
  for wanted in "$@"; do
    [ -e "$wanted" ] && hosts["$(readlink -f -- "$wanted")"]=1
  done
  [ "${#hosts[@]}" -gt 0 ] || return 0
  # One look at every process's program (find prints each link's target after its folder).
  while IFS=' ' read -r entry exe; do
    [ -n "$exe" ] && [ -n "${hosts[$exe]+set}" ] && echo "${entry#/proc/}"
  done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -path '/proc/[0-9]*' -user "$(id -u)" -printf '%h %l\n' \
             2>/dev/null)
  return 0
}

# Waits until the session ends (see above). Answers 0.
session_wait() {
  local ended status
  local tray_failed=""
  [ -n "$tray_pid" ] || tray_failed=1  # no tray: the main window holds the session
  while :; do
    if [ -z "$tray_pid" ] && [ -z "$host_pid" ]; then
      return 0  # nothing left that keeps the session
    fi
    ended=""
    wait -n -p ended
    status=$?
    [ -n "$ended" ] || return 0  # no child left
    if [ "$ended" = "$tray_pid" ]; then
      tray_pid=""
      if [ "$status" -eq 0 ]; then
        echo "The tray has quit."
        return 0
      fi
      tray_failed=1
      echo "The tray ended with exit code $status (see its log, Logs/Tray.log.txt)."
      if [ -n "$host_pid" ]; then
        echo "The session lasts while the main window is open."
      fi
    elif [ "$ended" = "$host_pid" ]; then
      host_pid=""
      echo "$program ended with exit code $status."
      if [ -n "$tray_failed" ]; then
        return 0
      fi
      echo "The session goes on: open the main window again from the tray's icon or menu; Ctrl-C ends the session."
    elif [ "$ended" = "$mail_pid" ]; then
      mail_pid=""
      echo "The mail client ended with exit code $status."
    elif [ "$ended" = "$engine_pid" ]; then
      engine_pid=""  # a second instance of the service ends at once; the running one serves
    fi
  done
}

# Whether the process runs (a child of this shell that has ended but is not yet waited for does not).
session_alive() {
  local stat
  [[ "$1" =~ ^[0-9]+$ ]] || return 1
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ -n "$stat" ] && [ "${stat:0:1}" != Z ]
}

# Stops one process: asked with SIGTERM (the host programs take it as a close request), waited for up to 20 s,
# then killed.
session_stop_process() {
  local pid=$1
  [ -n "$pid" ] || return 0
  if session_alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 200); do
      session_alive "$pid" || break
      sleep 0.1
    done
    if session_alive "$pid"; then
      echo "Process $pid did not end when asked; it is killed." >&2
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  wait "$pid" 2>/dev/null || true
}

# Ends the session: the main windows first (they may still talk to the engine), then the programs of the session
# that run.sh did not start (session_programs: the other edition's tray, started by the mail add-in to tell of a
# removed attachment), then the tray, the mail client, the engine's service and the screen.
session_stop() {
  local pid
  for pid in $(session_host_processes); do
    [ "$pid" = "$host_pid" ] || session_stop_process "$pid"
  done
  for pid in $(session_processes_of "${session_programs[@]+"${session_programs[@]}"}"); do
    [ "$pid" = "$tray_pid" ] || session_stop_process "$pid"
  done
  for pid in "$host_pid" "$tray_pid" "$mail_pid" "$engine_pid" "$screen_pid"; do
    session_stop_process "$pid"
  done
  host_pid="" tray_pid="" mail_pid="" engine_pid="" screen_pid=""
  echo "Session ended."
}
