# Sourced by the scripts: each step says on one line what it does and, when done,
# how long it took. A step's own output goes to a log that is shown only when the
# step fails, so that a long quiet step is never mistaken for a hung one.
#   step "configuring build-test/" cmake -S . -B build-test ...
step_script=${step_script:-$(basename "$0")}
step() {
  local what=$1 start=$SECONDS log status=0
  shift
  log=$(mktemp "${TMPDIR:-/tmp}/rost-step-XXXXXX")
  printf '%s: %s ...' "$step_script" "$what"
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" = 0 ]; then
    printf ' %d s\n' $((SECONDS - start))
  else
    printf ' failed after %d s (exit status %d):\n' $((SECONDS - start)) "$status"
    cat "$log"
  fi
  rm -f "$log"
  return "$status"
}

# The tests that ctest ran in a build directory and GoogleTest skipped, each with
# the reason the test gave, read from ctest's log of the last run.
skipped_tests() {
  local log="$1/Testing/Temporary/LastTest.log"
  [ -f "$log" ] || return 0
  awk -v script="$step_script" '
    /: Skipped$/ { reason = ""; want = 1; next }
    want && NF { reason = $0; want = 0; next }
    /^\[  SKIPPED \] [^ ]+ \(/ { printf "%s: skipped %s: %s\n", script, $4, reason; count++ }
    END { if (count) printf "%s: %d test(s) skipped\n", script, count }
  ' "$log"
}
