# Sourced first by every simulated tool: appends the call ("<tool> <arguments>") to TAVIK_SIM_TOOL_LOG and, when
# TAVIK_SIM_FAIL_CALL is "<tool>:<n>", makes that tool's n-th call fail with status 1 before it does anything,
# so a test can stop a script at any one of its steps.
sim_tool="$(basename "$0")"
if [ -n "${TAVIK_SIM_TOOL_LOG:-}" ]; then
  printf '%s\n' "$sim_tool $*" >> "$TAVIK_SIM_TOOL_LOG"
  if [ "${TAVIK_SIM_FAIL_CALL%:*}" = "$sim_tool" ]; then
    sim_calls="$(grep -c -E "^$sim_tool( |\$)" "$TAVIK_SIM_TOOL_LOG" || true)"
    if [ "$sim_calls" = "${TAVIK_SIM_FAIL_CALL##*:}" ]; then
      echo "$sim_tool: simulated failure" >&2
      exit 1
    fi
  fi
fi
