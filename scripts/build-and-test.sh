#!/usr/bin/env bash
# Installs the dependencies, checks the formatting, then builds and runs the
# tests three ways:
#   build/        GCC, RelWithDebInfo, warnings as errors
#   build-asan/   GCC, Debug, AddressSanitizer + UndefinedBehaviorSanitizer
#                 (with float-cast-overflow), warnings as errors
#   build-clang/  clang, Debug, warnings as errors
# QV_JOBS sets the parallelism (default: every core); QV_SKIP_FORMAT_CHECK=1
# leaves out the format check.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${QV_JOBS:-$(nproc)}

step() { printf '\n== %s (%ds so far)\n' "$1" "$SECONDS"; }

step "install dependencies"
./scripts/install-deps.sh

if [ "${QV_SKIP_FORMAT_CHECK:-0}" != 1 ]; then
  step "format check"
  ./scripts/check-format.sh
fi

run_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout "$2"
}

step "GCC build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON
cmake --build build -j "$jobs"
step "GCC tests"
run_tests build 600

step "GCC sanitizer build"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON -DQV_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
step "GCC sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_tests build-asan 900

step "clang build"
CC=clang CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_WERROR=ON
cmake --build build-clang -j "$jobs"
step "clang tests"
run_tests build-clang 900

step "all builds and tests passed"
