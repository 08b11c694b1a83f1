# shellcheck shell=bash
# Sourced by the scripts that drive a program's window on a virtual X server
# (bash). The caller keeps the processes it starts in the array `pids`,
# declared before anything here is used, and calls stop_pids on its way out.

# wait_for SECONDS COMMAND...: polls until COMMAND succeeds; 1 on time-out.
wait_for() {
  local limit=$1; shift
  local tries=$((limit * 10))
  while [ "$tries" -gt 0 ]; do
    "$@" && return 0
    sleep 0.1
    tries=$((tries - 1))
  done
  return 1
}

# start_xvfb DIR XVFB_ARGS...: starts Xvfb on a display it picks itself and
# exports DISPLAY once the server answers. Its pid joins `pids` before
# anything can fail, so the caller's clean-up ends it whatever happens; its
# output goes to DIR/xvfb.log. On failure it says why and returns 1.
start_xvfb() {
  local dir=$1; shift
  exec 3>"$dir/display"
  Xvfb -displayfd 3 "$@" -nolisten tcp >"$dir/xvfb.log" 2>&1 &
  pids+=($!)
  exec 3>&-
  if ! wait_for 15 test -s "$dir/display"; then
    echo "Xvfb did not start; its output:"
    cat "$dir/xvfb.log"
    return 1
  fi
  DISPLAY=":$(head -1 "$dir/display")"
  export DISPLAY
  if ! wait_for 10 xwininfo -root >/dev/null 2>&1; then
    echo "display $DISPLAY does not answer"
    return 1
  fi
}

# stop_pids: ends every process in `pids`, asking first and, after two
# seconds, for good; then reaps it.
stop_pids() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
}
