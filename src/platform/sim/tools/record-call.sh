# Sourced first by every simulated tool: appends the call ("<tool> <arguments>") to TAVIK_SIM_TOOL_LOG and, when
# TAVIK_SIM_FAIL_CALL is "<tool>:<n>", makes that tool's n-th call fail with status 1 before it does anything,
# so a test can stop a script at any one of its steps; "<tool>:<n>:<signal>" first sends the signal to the
# shell that made the call, as a logout or a kill would while the script waits for that tool.
sim_tool="$(basename "$0")"
if [ -n "${TAVIK_SIM_TOOL_LOG:-}" ]; then
  printf '%s\n' "$sim_tool $*" >> "$TAVIK_SIM_TOOL_LOG"
  sim_fail="${TAVIK_SIM_FAIL_CALL:-}"
  if [ "${sim_fail%%:*}" = "$sim_tool" ]; then
    sim_fail="${sim_fail#*:}"
    sim_calls="$(grep -c -E "^$sim_tool( |\$)" "$TAVIK_SIM_TOOL_LOG" || true)"
    if [ "$sim_calls" = "${sim_fail%%:*}" ]; then
      if [ "$sim_fail" != "${sim_fail#*:}" ]; then
        kill -s "${sim_fail#*:}" "$PPID"
      fi
      echo "$sim_tool: simulated failure" >&2
      exit 1
    fi
  fi
fi
