#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz/ with clang and runs them all
# in parallel, one process each, then prints executions and coverage per
# harness. Not part of CI.
#   scripts/run-fuzzers.sh [seconds per harness (660)] [harness names...]
# Environment: QV_FUZZ_BUILD (build folder, default build-fuzz),
# QV_FUZZ_CMAKE_ARGS (extra configure arguments), QV_FUZZ_OPTIONS (extra
# libFuzzer options), QV_TESTDATA_DIR (the sample files, default
# ../shared/testdata beside the source tree).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
seconds=${1:-660}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(XmlDocumentFuzzer ProjectPackageFuzzer LasReaderFuzzer RasterCacheFuzzer OctreeDataFuzzer TextReaderFuzzer
  PointConversionFuzzer E57ReaderFuzzer)
build=${QV_FUZZ_BUILD:-build-fuzz}
# A relative build folder is taken from the source folder; every path below is
# absolute, so the seed and run steps work from any folder.
case $build in /*) ;; *) build=$source_dir/$build ;; esac
testdata=${QV_TESTDATA_DIR:-$source_dir/../shared/testdata}

# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g" \
  -DCMAKE_CXX_FLAGS="-O1 -g" -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF ${QV_FUZZ_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "${QV_JOBS:-$(nproc)}" --target "${harnesses[@]}" FuzzSeeds

work=$build/fuzz
seeds=$work/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{xml,package,las,raster,octree,text,e57}
"$build/tests/fuzz/FuzzSeeds" "$seeds/made"
cp "$seeds"/made/raster/* "$seeds/raster/"
cp "$seeds"/made/octree/* "$seeds/octree/"
cp "$seeds"/made/package/* "$seeds/package/"
n=0
while IFS= read -r -d '' xml; do
  n=$((n + 1))
  cp "$xml" "$seeds/xml/$n-$(basename "$xml")"
  (cd "$(dirname "$xml")" && zip -q -X "$seeds/package/$n.qvp" "$(basename "$xml")")
done < <(find tests -path '*/data/*' -name '*.xml' -print0 | sort -z)
if [ -d "$testdata" ]; then
  find "$testdata" -maxdepth 1 \( -name '*.las' -o -name '*.laz' \) -exec cp {} "$seeds/las/" \;
else
  echo "run-fuzzers: no sample files at $testdata; the LAS harness starts without seeds" >&2
fi
# E57 seeds: the sample scans, and small files of each kind our test writer makes.
if [ -d "$testdata" ]; then
  find "$testdata" -maxdepth 1 -name '*.e57' -exec cp {} "$seeds/e57/" \;
fi
for fixture in gridded-spherical two-scans odd-widths cartesian-double cartesian-int32-color-intensity; do
  /usr/bin/python3 tests/support/e57_writer.py "$fixture" "$seeds/e57/$fixture.e57" --points 500 >/dev/null
done
# Text seeds: the sample .pts behind each setting byte the harness knows.
if [ -f "$testdata/test.pts" ]; then
  for setting in 00 01 04 11 12 20 31 41; do
    { printf "\\x$setting\\x35"; cat "$testdata/test.pts"; } >"$seeds/text/test-$setting.pts"
  done
fi
printf '\x00\x35 1 2 3\n4 5 6\n' >"$seeds/text/tiny.pts"
printf '\x01\x35x,y,z\n1.5,2.5,3.5\n-1e3,2,nan\n' >"$seeds/text/comma.pts"

# Element and attribute names of the seed documents, and XML's own tokens.
dict=$work/xml.dict
/usr/bin/python3 - "$seeds/xml" "$dict" <<'PY'
import pathlib, re, sys
names = set()
for path in pathlib.Path(sys.argv[1]).iterdir():
    text = path.read_text(encoding="utf-8", errors="ignore")
    names.update("<" + m for m in re.findall(r"<([A-Za-z_][\w.-]*)", text))
    names.update(m + "=" for m in re.findall(r"\s([A-Za-z_][\w.-]*)=", text))
tokens = ["<?xml", "?>", "/>", "</", "<!DOCTYPE", "<![CDATA[", "]]>", "<!--", "-->", "&amp;", "&#x", "&#",
          "encoding=\"UTF-16\"", "standalone=\"yes\"", "<!ENTITY", "SYSTEM", "\"-1\"", "\"1e308\"", "\"nan\""]
with open(sys.argv[2], "w") as out:
    for t in sorted(names) + tokens:
        out.write('"' + t.replace("\\", "\\\\").replace('"', '\\"') + '"\n')
PY

corpus_of() {
  case $1 in
    XmlDocumentFuzzer) echo xml ;; ProjectPackageFuzzer) echo package ;; LasReaderFuzzer) echo las ;;
    RasterCacheFuzzer) echo raster ;; OctreeDataFuzzer) echo octree ;; TextReaderFuzzer) echo text ;;
    PointConversionFuzzer) echo las ;; E57ReaderFuzzer) echo e57 ;;
  esac
}

pids=()
for h in "${harnesses[@]}"; do
  kind=$(corpus_of "$h")
  rm -rf "$work/$h/artifacts" "$work/$h/tmp"
  mkdir -p "$work/$h/corpus" "$work/$h/artifacts" "$work/$h/tmp"
  extra=()
  case $h in XmlDocumentFuzzer | ProjectPackageFuzzer) extra+=("-dict=$dict") ;; esac
  # Longer inputs only slow the LAS reader down: the samples' first 40 KB hold
  # their headers, records and first chunks.
  case $h in LasReaderFuzzer | PointConversionFuzzer) extra+=(-max_len=40000) ;; esac
  # shellcheck disable=SC2086
  TMPDIR=$work/$h/tmp "$build/tests/fuzz/$h" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=60 \
    -print_final_stats=1 -artifact_prefix="$work/$h/artifacts/" "${extra[@]}" ${QV_FUZZ_OPTIONS:-} \
    "$work/$h/corpus" "$seeds/$kind" >"$work/$h.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done

printf '\n%-22s %12s %8s %8s %8s  %s\n' harness executions cov ft corpus result
for h in "${harnesses[@]}"; do
  log=$work/$h.log
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -1 || true)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9a-zA-Z]*\).*/\1/p' <<<"$last")
  result=ok
  if [ -n "$(ls -A "$work/$h/artifacts/")" ]; then result="FINDING: $(ls "$work/$h/artifacts/" | tr '\n' ' ')"; fi
  printf '%-22s %12s %8s %8s %8s  %s\n' "$h" "${runs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$result"
done
exit $status
