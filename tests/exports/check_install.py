#!/usr/bin/env python3
"""Checks what `cmake --install` gives a host.

usage: check_install.py CMAKE BUILD_DIR STAGE_DIR CXX SOURCE_DIR [FLAGS]

FLAGS are the compile and link flags of the host project (the sanitizer
flags when the library was built with them).

Installs BUILD_DIR into a fresh STAGE_DIR, then checks that:
- the library is installed as libKvthQvProjectIO.so -> .so.MAJOR -> .so.VERSION
  and its SONAME (readelf) is the .so.MAJOR name;
- every public header of SOURCE_DIR/include is installed, and each one
  compiles alone (and twice in one unit) against the stage's headers only;
- nothing but the public and the foundation headers (platform/common) is
  installed;
- a host project configured with find_package(KvthQvProjectIO CONFIG) against
  the stage builds, links and runs (consumer/), finding the library through
  the imported target's location, and the host program of SOURCE_DIR/examples
  builds the same way; neither project sets a C++ standard, so the package
  must bring the one its headers need.
Prints each failure and exits 1.
"""
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def main():
    if len(sys.argv) not in (6, 7):
        print(__doc__, file=sys.stderr)
        return 2
    cmake, build, stage, cxx, source = sys.argv[1:6]
    flags = sys.argv[6] if len(sys.argv) == 7 else ""
    stage = pathlib.Path(stage)
    failures = []
    shutil.rmtree(stage, ignore_errors=True)
    result = run([cmake, "--install", build, "--prefix", str(stage)])
    if result.returncode != 0:
        print(result.stdout, result.stderr)
        return 1

    libdir = next((d for d in (stage / "lib", stage / "lib64") if d.is_dir()), None)
    if libdir is None:
        failures.append("no library folder installed")
    else:
        link = libdir / "libKvthQvProjectIO.so"
        if not link.is_symlink():
            failures.append(f"{link} is not a symbolic link to the versioned library")
        else:
            soname_file = os.readlink(link)
            real = link.resolve()
            if not re.fullmatch(r"libKvthQvProjectIO\.so\.\d+", soname_file):
                failures.append(f"{link} points at {soname_file}, not at the .so.MAJOR name")
            if not re.fullmatch(r"libKvthQvProjectIO\.so\.\d+\.\d+\.\d+", real.name) or real.is_symlink():
                failures.append(f"the installed library is {real.name}, not a .so.MAJOR.MINOR.PATCH file")
            dynamic = run(["readelf", "-d", str(real)]).stdout
            soname = re.search(r"Library soname: \[([^\]]+)\]", dynamic)
            if not soname or soname.group(1) != soname_file:
                failures.append(f"SONAME {soname.group(1) if soname else None} differs from {soname_file}")
        if not (libdir / "cmake" / "KvthQvProjectIO" / "KvthQvProjectIOConfig.cmake").is_file():
            failures.append("no package configuration installed")

    include = stage / "include" / "KvthQvProjectIO"
    # Besides the public headers only foundation headers are installed: no
    # header of the library's internals reaches a host.
    for path in sorted(p for p in include.rglob("*") if p.is_file()):
        relative = path.relative_to(include)
        if len(relative.parts) > 1 and relative.parent != pathlib.Path("platform/common"):
            failures.append(f"internal header {relative} is installed")
    public = sorted(p.name for p in (pathlib.Path(source) / "include").glob("*.h"))
    for name in public:
        if not (include / name).is_file():
            failures.append(f"public header {name} is not installed")
    with tempfile.TemporaryDirectory() as scratch:
        for header in sorted(include.glob("*.h")):
            unit = pathlib.Path(scratch) / "unit.cpp"
            unit.write_text(f'#include "{header.name}"\n#include "{header.name}"\n')
            result = run([cxx, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-I", str(include),
                          str(unit)], cwd=scratch)
            if result.returncode != 0:
                failures.append(f"{header.name} does not compile alone:\n{result.stderr}")

        consumer = pathlib.Path(scratch) / "consumer"
        steps = [[cmake, "-S", str(pathlib.Path(__file__).parent / "consumer"), "-B", str(consumer),
                  f"-DCMAKE_PREFIX_PATH={stage}", f"-DCMAKE_CXX_COMPILER={cxx}", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF",
                  f"-DCMAKE_CXX_FLAGS={flags}", f"-DCMAKE_EXE_LINKER_FLAGS={flags}"],
                 [cmake, "--build", str(consumer)],
                 [str(consumer / "consumer")]]
        env = dict(os.environ)
        env.pop("LD_LIBRARY_PATH", None)
        for step in steps:
            result = run(step, env=env)
            if result.returncode != 0:
                failures.append(f"{' '.join(step)} failed:\n{result.stdout}{result.stderr}")
                break
        else:
            needed = run(["ldd", str(consumer / "consumer")]).stdout
            if str(stage.resolve()) not in needed and str(stage) not in needed:
                failures.append(f"the host program does not use the staged library:\n{needed}")

        examples = pathlib.Path(scratch) / "examples"
        for step in [[cmake, "-S", str(pathlib.Path(source) / "examples"), "-B", str(examples),
                      f"-DCMAKE_PREFIX_PATH={stage}", f"-DCMAKE_CXX_COMPILER={cxx}",
                      "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF", f"-DCMAKE_CXX_FLAGS={flags}",
                      f"-DCMAKE_EXE_LINKER_FLAGS={flags}"],
                     [cmake, "--build", str(examples)]]:
            result = run(step, env=env)
            if result.returncode != 0:
                failures.append(f"{' '.join(step)} failed:\n{result.stdout}{result.stderr}")
                break

    for failure in failures:
        print(failure)
    print(f"{len(public)} public headers; {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
