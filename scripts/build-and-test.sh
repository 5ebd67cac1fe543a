#!/usr/bin/env bash
# Installs the dependencies, checks the formatting, then builds and runs the
# tests three ways:
#   build/        GCC, RelWithDebInfo, warnings as errors; installed into
#                 build/stage, the host program of examples/ built against
#                 that alone (build/examples) and run on the sample project
#                 (build/sample/Harbour.qvp)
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

# The "host" tests need the staged install and the host program (see below).
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout "$2" -LE host
}

step "GCC build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_WERROR=ON
cmake --build build -j "$jobs"
step "GCC tests"
run_tests build 600

step "install into build/stage, build examples/ against it, make the sample"
rm -rf build/stage build/examples
cmake --install build --prefix "$PWD/build/stage"
cmake -S examples -B build/examples -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS=-Werror \
  -DCMAKE_PREFIX_PATH="$PWD/build/stage" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
cmake --build build/examples -j "$jobs"
cmake --build build --target sample
step "host program on the sample"
ctest --test-dir build --output-on-failure -L host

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
