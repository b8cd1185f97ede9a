#!/usr/bin/env python3
"""Checks every #include "..." of the sources against the include map in docs/architecture.md.

  scripts/check_includes.py [ROOT]

The map is the table under the heading "Who may include whom": one row a part, its files
(folder prefixes ending in "/", or globs) and what it may include (part names, "*" for anything,
or a header's path). A file of the `tests` row is a test wherever it stands; any other file
belongs to the part of its most specific pattern (a glob before a folder, a longer folder before
a shorter). Exit 1 naming every file and include that the map does not allow, 0 when none.
"""
import fnmatch
import os
import re
import sys

SOURCE_DIRS = ["platform", "restore", "setup", "install", "tools", "bench", "samples", "tests"]
HEADING = "Who may include whom"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_map(path):
    parts = {}  # name -> (patterns, allowed)
    lines = open(path, encoding="utf-8").read().splitlines()
    start = next((i for i, l in enumerate(lines) if l.startswith("#") and HEADING in l), None)
    if start is None:
        sys.exit(f"{path}: no heading '{HEADING}'")
    rows = 0
    for line in lines[start + 1:]:
        if line.startswith("#"):
            break
        if not line.startswith("|"):
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) < 3 or set(cells[0]) <= set("-: ") or cells[0].lower() == "part":
            continue
        name = cells[0].strip("`")
        patterns = re.findall(r"`([^`]+)`", cells[1])
        allowed = set(re.findall(r"`([^`]+)`", cells[2]))
        parts[name] = (patterns, allowed)
        rows += 1
    if rows == 0 or "tests" not in parts:
        sys.exit(f"{path}: the table under '{HEADING}' has no rows or no `tests` row")
    return parts


def matches(pattern, rel):
    if pattern.endswith("/"):
        return rel.startswith(pattern)
    return fnmatch.fnmatchcase(rel, pattern) or fnmatch.fnmatchcase(os.path.basename(rel), pattern)


def part_of(parts, rel):
    if any(matches(p, rel) for p in parts["tests"][0]):
        return "tests"
    best, best_key = None, None
    for name, (patterns, _) in parts.items():
        for p in patterns:
            if matches(p, rel):
                key = (0 if p.endswith("/") else 1, len(p))
                if best_key is None or key > best_key:
                    best, best_key = name, key
    return best


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    parts = read_map(os.path.join(root, "docs", "architecture.md"))
    faults = []
    checked = 0
    for top in SOURCE_DIRS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith((".", "build")))
            for fn in sorted(filenames):
                if not fn.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, fn)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                mine = part_of(parts, rel)
                if mine is None:
                    faults.append(f"{rel}: not on the map")
                    continue
                checked += 1
                allowed = parts[mine][1]
                with open(path, encoding="utf-8", errors="replace") as f:
                    for n, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        inc = m.group(1)
                        target = inc
                        if not os.path.isfile(os.path.join(root, inc)):
                            local = os.path.relpath(os.path.join(dirpath, inc), root)
                            if not os.path.isfile(os.path.join(root, local)):
                                faults.append(f"{rel}:{n}: \"{inc}\" is not a file of the tree")
                                continue
                            target = local.replace(os.sep, "/")
                        theirs = part_of(parts, target)
                        if theirs == mine or "*" in allowed or theirs in allowed:
                            continue
                        if any("/" in a and matches(a, target) for a in allowed):
                            continue
                        faults.append(f"{rel}:{n}: {mine} may not include \"{inc}\" ({theirs})")
    for fault in faults:
        print(fault)
    print(f"{checked} sources checked, {len(faults)} includes or files off the map")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
