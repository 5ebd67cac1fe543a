#!/usr/bin/env bash
# Installs the dependencies, checks the formatting, builds once and runs the
# tests:
#   build/   GCC, RelWithDebInfo, warnings as errors; then installed into
#            build/stage, the host program of examples/ built against that
#            alone (build/examples) and run on the sample project it makes
#            (build/sample/Harbour.qvp)
# scripts/sanitizer-and-clang.sh adds the AddressSanitizer and clang builds.
# QV_JOBS sets the parallelism (default: the cores this process may use, see
# scripts/jobs.sh); QV_SKIP_FORMAT_CHECK=1 leaves out the format check.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-steps.sh

step "install dependencies"
./scripts/install-deps.sh

if [ "${QV_SKIP_FORMAT_CHECK:-0}" != 1 ]; then
  step "format check"
  ./scripts/check-format.sh
fi

step "GCC build ($jobs jobs)"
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

step "build and tests passed"
