"""Runs scripts/run-fuzzers.sh with its build folder given as an absolute path
outside the source tree, against stand-ins for cmake and the built programs
(the seed maker writes one file per corpus; a harness checks the folders it
is handed and prints libFuzzer's closing lines). The run must succeed, put
every seed under the build folder and create nothing in the source folder."""
import os
import pathlib
import stat
import subprocess
import sys
import tempfile
import zipfile

source = pathlib.Path(sys.argv[1]).resolve()

FAKE_CMAKE = r"""#!/bin/sh
# Configure: nothing. Build: a stand-in program for every target.
[ "$1" = --build ] || exit 0
build=$2
shift 2
while [ $# -gt 0 ] && [ "$1" != --target ]; do shift; done
[ $# -gt 0 ] && shift
mkdir -p "$build/tests/fuzz"
for target in "$@"; do
  program="$build/tests/fuzz/$target"
  if [ "$target" = FuzzSeeds ]; then
    cat >"$program" <<'SEEDS'
#!/bin/sh
for kind in raster octree package; do mkdir -p "$1/$kind" && echo seed >"$1/$kind/seed"; done
SEEDS
  else
    cat >"$program" <<'HARNESS'
#!/bin/sh
# Every folder argument and TMPDIR must exist.
[ -d "$TMPDIR" ] || { echo "no TMPDIR $TMPDIR"; exit 1; }
for a in "$@"; do
  case $a in -*) ;; *) [ -d "$a" ] || { echo "no folder $a"; exit 1; } ;; esac
done
echo "#2	DONE   cov: 3 ft: 4 corp: 1/1b"
echo "stat::number_of_executed_units: 2"
HARNESS
  fi
  chmod +x "$program"
done
"""


def top_level(path):
    # A path joined under the source folder starts with a new top-level name
    # there; build folders inside the tree change while other tests run.
    return {p.name for p in path.iterdir()}


with tempfile.TemporaryDirectory() as scratch:
    scratch = pathlib.Path(scratch)
    bin_dir = scratch / "bin"
    bin_dir.mkdir()
    cmake = bin_dir / "cmake"
    cmake.write_text(FAKE_CMAKE)
    cmake.chmod(cmake.stat().st_mode | stat.S_IXUSR)
    build = scratch / "fuzz build"
    env = dict(os.environ, PATH=f"{bin_dir}:{os.environ['PATH']}", QV_FUZZ_BUILD=str(build), QV_JOBS="1",
               QV_TESTDATA_DIR=str(scratch / "no samples"))
    before = top_level(source)
    run = subprocess.run(["bash", str(source / "scripts" / "run-fuzzers.sh"), "1", "XmlDocumentFuzzer"],
                         cwd=scratch, env=env, capture_output=True, text=True)
    print(run.stdout, run.stderr)
    assert run.returncode == 0, run.returncode
    log = (build / "fuzz" / "XmlDocumentFuzzer.log").read_text()
    assert "DONE" in log, log
    assert any(line.startswith("XmlDocumentFuzzer") and line.rstrip().endswith("ok")
               for line in run.stdout.splitlines()), run.stdout
    seeds = build / "fuzz" / "seeds"
    packages = sorted((seeds / "package").glob("*.qvp"))
    assert packages, "no package seeds"
    for package in packages:
        with zipfile.ZipFile(package) as z:
            assert z.testzip() is None and len(z.namelist()) == 1, package
    assert any((seeds / "xml").iterdir()) and (seeds / "raster" / "seed").is_file()
    made = top_level(source) - before
    assert not made, sorted(made)
print("ok")
