#!/usr/bin/env bash
# Builds the tree with ThreadSanitizer (build-tsan/, RelWithDebInfo) and runs
# the import tests and the dispatch queue's tests under it, with the
# suppressions of tests/tsan-suppressions.txt (reports that come from TBB,
# whose Debian build is not instrumented). Not part of CI. Any report, or a
# failing test, fails the run.
#   scripts/run-tsan.sh [extra gtest arguments]
# About a minute of tests after the build. The million-point import and the
# scan writer's own tests spend nearly all their time in the writer's TBB
# loops, which TSan cannot check against the uninstrumented library and
# where it runs them very slowly (tens of minutes): they run only with
# QV_TSAN_ALL=1.
# Environment: QV_JOBS (build parallelism, default from scripts/jobs.sh),
# QV_TSAN_BUILD (build folder, default build-tsan), QV_STREAM_STRESS_RUNS
# (seeded release runs of the stress tests, default 200), QV_TSAN_ALL.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
jobs=${QV_JOBS:-$(./scripts/jobs.sh)}
build=${QV_TSAN_BUILD:-build-tsan}
case $build in /*) ;; *) build=$source_dir/$build ;; esac
targets=(tests_import tests_platform_dispatch tests_platform_export)

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON -DQV_WERROR=ON -DQV_BUILD_BENCH=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS="suppressions=$source_dir/tests/tsan-suppressions.txt halt_on_error=0 history_size=7 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
export QV_STREAM_STRESS_RUNS=${QV_STREAM_STRESS_RUNS:-200}
binaries=(import/tests_import platform/dispatch/tests_platform_dispatch)
filter=(--gtest_filter=-*StreamedPointsBecomeOneScanFileReadBackAsGiven)
if [ "${QV_TSAN_ALL:-0}" = 1 ]; then
  binaries+=(platform/export/tests_platform_export)
  filter=()
fi
status=0
for binary in "${binaries[@]}"; do
  printf '\n== %s (%ds so far)\n' "$binary" "$SECONDS"
  (cd "$build/tests/$(dirname "$binary")" && "./$(basename "$binary")" --gtest_brief=1 "${filter[@]}" "$@") || status=1
done
printf '\n== %s (%ds)\n' "$([ $status -eq 0 ] && echo 'no race reported' || echo 'FAILED: see the reports above')" "$SECONDS"
exit $status
