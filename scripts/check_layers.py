#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer it may not see.

Layers, lowest first: platform (run-time, system, database framework, forms); the DBF engine's
base; its expressions; its sorters and index; its memo files; its table; the memory tables on
the platform alone; the program above all; the benchmarks may include what they measure. Only
platform/ may include the operating system's or Qt's headers (tests may drive the system
directly: they fork children, limit file sizes and the like). The test support
(platform/testing) stands beside the platform's lowest layer: any test may include it, no
production code may.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

PLATFORM = {"platform/rtl", "platform/os", "platform/db"}
ENGINE_BASE = PLATFORM | {"dbf/base"}
TESTING = "platform/testing"
# Folder -> the folders its files may include from (its own is always allowed).
ALLOWED = {
    "platform/rtl": set(),
    "platform/testing": {"platform/rtl"},
    "platform/os": {"platform/rtl"},
    "platform/db": {"platform/rtl", "platform/os"},
    "platform/forms": PLATFORM,
    "dbf/base": PLATFORM,
    "dbf/expr": ENGINE_BASE,
    "dbf/sorters": ENGINE_BASE,
    "dbf/index": ENGINE_BASE | {"dbf/expr", "dbf/sorters"},
    "dbf/memo": ENGINE_BASE,
    "dbf/table": ENGINE_BASE | {"dbf/expr", "dbf/sorters", "dbf/index", "dbf/memo"},
    "memtable": PLATFORM,
    "app": None,  # the program sees every layer but the benchmarks
    "app/sample": None,
    "bench": None,
    "bench/workload": None,
}
SYSTEM_HEADER = re.compile(r"^(Q[A-Za-z]*|Qt[A-Za-z]+/.*|fcntl\.h|unistd\.h|sys/.*|pthread\.h|"
                           r"dlfcn\.h|signal\.h|unicode/.*|iconv\.h|gcrypt\.h)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def folder_of(path: pathlib.Path) -> str:
    return path.parent.relative_to(ROOT).as_posix()


def main() -> int:
    faults = []
    for path in sorted(ROOT.rglob("*")):
        if path.suffix not in (".cpp", ".h") or any(p.startswith("build") or p == ".git"
                                                     for p in path.relative_to(ROOT).parts):
            continue
        folder = folder_of(path)
        if folder not in ALLOWED:
            faults.append(f"{path.relative_to(ROOT)}: folder {folder} belongs to no layer")
            continue
        allowed = ALLOWED[folder]
        is_test = path.stem.endswith(("_test", "_testing", "_fuzz"))
        for number, line in enumerate(path.read_text(encoding="latin-1").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            kind, name = m.groups()
            where = f"{path.relative_to(ROOT)}:{number}"
            if kind == "<":
                if (not folder.startswith("platform/") and not is_test
                        and not folder.startswith("bench") and SYSTEM_HEADER.match(name)):
                    faults.append(f"{where}: <{name}> is the platform's to include")
                continue
            target = pathlib.PurePosixPath(name).parent.as_posix()
            if target == TESTING and folder != TESTING:
                if not is_test:
                    faults.append(f"{where}: only tests may include the test support {name}")
                continue
            if target == folder or allowed is None:
                if allowed is None and target.startswith("bench") and not folder.startswith("bench"):
                    faults.append(f"{where}: the program includes a benchmark header {name}")
                continue
            if target not in allowed:
                faults.append(f"{where}: {folder} may not include {name}")
    for fault in faults:
        print(fault)
    print(f"layers: {'no' if not faults else len(faults)} wrong includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
