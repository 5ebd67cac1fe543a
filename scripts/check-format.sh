#!/usr/bin/env bash
# Checks that every C and C++ file the repository holds is formatted as
# .clang-format says; lists the files that are not and exits 1.
# With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
mode=(--dry-run --Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)

command -v "$clang_format" >/dev/null || { echo "check-format: $clang_format not found"; exit 1; }
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inl')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no C or C++ files"
  exit 0
fi

failed=()
for f in "${files[@]}"; do
  "$clang_format" --style=file "${mode[@]}" "$f" 2>/dev/null || failed+=("$f")
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "check-format: ${#failed[@]} of ${#files[@]} files differ from .clang-format (scripts/check-format.sh --fix formats them):"
  printf '  %s\n' "${failed[@]}"
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
