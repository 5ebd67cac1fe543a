# Shared by the build scripts (sourced, not run): the job count and the test step.
jobs=$(./scripts/jobs.sh)

step() { printf '\n== %s (%ds so far)\n' "$1" "$SECONDS"; }

# The "host" tests need the staged install and the host program; build-and-test.sh
# runs them after those steps.
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout "$2" -LE host
}
