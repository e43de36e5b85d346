# Quiet steps for the set-up and build scripts (sourced, not run).
#
#   steps_log_start FILE          the log the following steps append to (emptied first)
#   run_step LABEL COMMAND...     prints "LABEL... ok" (or "failed") on one line and
#                                 appends the command's whole output to the log
#
# On a failure the log's last lines and its path go to standard error and
# run_step returns the command's exit status. PATCHER_VERBOSE=1 also shows
# every step's output as it runs. COMMAND may be a shell function: it runs in
# a subshell with errexit on, so its first failing command ends the step.

steps_log=""
steps_tail_lines=${PATCHER_LOG_TAIL:-40}

steps_log_start() {
  steps_log=$1
  mkdir -p "$(dirname "$steps_log")"
  : >"$steps_log"
}

run_step() {
  local label=$1 start=$SECONDS rc
  shift
  printf '== %s: %s\n' "$label" "$*" >>"$steps_log"
  # errexit is ignored inside any command tested by if, && or ||, so the step
  # runs as a plain command and its status is read afterwards.
  set +e
  if [ "${PATCHER_VERBOSE:-0}" = 1 ]; then
    printf '%s...\n' "$label"
    (set -e; "$@") </dev/null 2>&1 | tee -a "$steps_log"
    rc=${PIPESTATUS[0]}
  else
    printf '%s... ' "$label"
    (set -e; "$@") </dev/null >>"$steps_log" 2>&1
    rc=$?
  fi
  set -e
  local took=$((SECONDS - start)) note=""
  [ "$took" -lt 2 ] || note=" (${took} s)"
  if [ "$rc" -eq 0 ]; then
    printf 'ok%s\n' "$note"
    return 0
  fi
  printf 'failed (exit status %d)%s\n' "$rc" "$note"
  {
    echo "--- the last $steps_tail_lines lines of $steps_log:"
    tail -n "$steps_tail_lines" "$steps_log"
    echo "--- the whole output is in $steps_log"
  } >&2
  return "$rc"
}
