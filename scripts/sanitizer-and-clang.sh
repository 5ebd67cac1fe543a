#!/usr/bin/env bash
# The two further builds CI runs after scripts/build-and-test.sh (which
# installs the dependencies):
#   build-asan/   GCC, Debug, AddressSanitizer + UndefinedBehaviorSanitizer
#                 (with float-cast-overflow), warnings as errors
#   build-clang/  clang, Debug, warnings as errors
# QV_JOBS sets the parallelism as in scripts/build-and-test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-steps.sh

step "GCC sanitizer build ($jobs jobs)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
step "GCC sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build-asan 900
if [ "${CI:-0}" = 1 ]; then
  # Nothing later reads the sanitizer build; CI machines share a small disk.
  rm -rf build-asan
fi

step "clang build"
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON
cmake --build build-clang -j "$jobs"
step "clang tests"
run_tests build-clang 900

step "sanitizer and clang builds and tests passed"
