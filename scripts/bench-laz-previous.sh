#!/usr/bin/env bash
# Times the LAZ decoder of this tree against that of an earlier commit in one
# run of bench/LazDecodeBench: checks the earlier commit out as a git worktree
# under the build folder, builds its decoder there (the same build type and
# flags its own CMake files give it) into a shared library that exports only
# the decoder's C interface, builds this tree's bench, and runs the bench with
# both decoders (--previous).
#
# Usage: scripts/bench-laz-previous.sh [commit (default HEAD~)] [rounds (default 9)]
# The build folder is build/ (QV_BENCH_BUILD overrides it); it is configured
# with the benchmarks on when it does not exist yet.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:-HEAD~}
rounds=${2:-9}
build=${QV_BENCH_BUILD:-$root/build}
previous=$build/laz-previous
jobs=${QV_JOBS:-6}

sha=$(git -C "$root" rev-parse --verify "$commit^{commit}")
echo "earlier decoder: $(git -C "$root" log -1 --format='%h %s' "$sha")"

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# The earlier tree: a detached worktree, moved to the commit when it exists.
git -C "$root" worktree prune
if [ -e "$previous/src/.git" ]; then
  git -C "$previous/src" checkout -q --detach "$sha"
else
  mkdir -p "$previous"
  git -C "$root" worktree add -q --detach "$previous/src" "$sha"
fi

# Its decoder library and what it links, with its own build settings.
cmake -S "$previous/src" -B "$previous/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=OFF \
  -DQV_BUILD_TESTS=OFF "${launcher[@]}" >"$previous/configure.log"
cmake --build "$previous/build" -j "$jobs" --target qv_laszip qv_common >"$previous/build.log"
laszip=$(find "$previous/build" -name libqv_laszip.a | head -n 1)
common=$(find "$previous/build" -name libqv_common.a | head -n 1)

# One shared object. The decoder's own symbols are hidden (the project builds
# with hidden visibility), so the library exports its C interface through
# forwarding functions named previous_laszip_* (each a single jump); every
# other symbol binds inside it and never mixes with the bench's own decoder.
cat >"$previous/exports.cpp" <<'EOF'
#include "platform/laszip/LaszipApi.h"
#define FORWARD(name, params, args) \
  extern "C" __attribute__((visibility("default"))) laszip_I32 previous_##name params { return name args; }
FORWARD(laszip_create, (laszip_POINTER * p), (p))
FORWARD(laszip_get_error, (laszip_POINTER p, laszip_CHAR** e), (p, e))
FORWARD(laszip_open_reader, (laszip_POINTER p, const laszip_CHAR* f, laszip_BOOL* c), (p, f, c))
FORWARD(laszip_get_header_pointer, (laszip_POINTER p, laszip_header_struct** h), (p, h))
FORWARD(laszip_get_point_pointer, (laszip_POINTER p, laszip_point_struct** q), (p, q))
FORWARD(laszip_seek_point, (laszip_POINTER p, laszip_I64 i), (p, i))
FORWARD(laszip_read_point, (laszip_POINTER p), (p))
FORWARD(laszip_close_reader, (laszip_POINTER p), (p))
FORWARD(laszip_destroy, (laszip_POINTER p), (p))
EOF
cat >"$previous/exports.map" <<'EOF'
{ global: previous_laszip_*; local: *; };
EOF
g++ -std=c++20 -O2 -fPIC -I"$previous/src" -c "$previous/exports.cpp" -o "$previous/exports.o"
g++ -shared -o "$previous/liblaz-previous.so" "$previous/exports.o" -Wl,--whole-archive "$laszip" \
  -Wl,--no-whole-archive "$common" -Wl,--version-script="$previous/exports.map" -Wl,-Bsymbolic

# This tree's bench.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_BENCH=ON "${launcher[@]}"
fi
cmake --build "$build" -j "$jobs" --target LazDecodeBench >/dev/null
"$build/bench/LazDecodeBench" "$rounds" --previous "$previous/liblaz-previous.so"
