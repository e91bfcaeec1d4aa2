#!/usr/bin/env python3
"""Fails when a folder under a source tree includes one that is not on a floor below its own.

The floors are declared once, in FLOORS, from the bottom up; folders on one floor stand side by side
and must not include each other. Reads every `#include "folder/file.h"` line of the files under ROOT
(default: src/ beside this script) and reports every include that goes sideways or upwards, every
folder that is on no floor, and every cycle, each with the files that make it. Exit status 0 when
every include goes down, 1 otherwise.

    scripts/check-layers.py [ROOT]
    scripts/check-layers.py --self-test
"""

import os
import re
import sys
import tempfile

# The floors of src/, from the bottom up.
FLOORS = [
    ["recordings"],
    ["run"],
    ["analysis"],
    ["stacking", "restoration"],
    ["driver", "samplegen"],
    ["cli", "ui"],
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".in")


def folder_edges(root):
    """{(from_folder, to_folder): [files]} for every include of another folder under root."""
    edges = {}
    for dirpath, _, names in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel == ".":
            continue
        folder = rel.split(os.sep)[0]
        for name in sorted(names):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if target != folder and os.path.isdir(os.path.join(root, target)):
                    files = edges.setdefault((folder, target), [])
                    if os.path.relpath(path, root) not in files:
                        files.append(os.path.relpath(path, root))
    return edges


def strongly_connected(nodes, edges):
    """Tarjan's algorithm: the components with more than one folder (each one holds a cycle)."""
    graph = {n: sorted(t for (f, t) in edges if f == n) for n in nodes}
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in graph[v]:
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            component = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                component.append(w)
                if w == v:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for n in sorted(nodes):
        if n not in index:
            visit(n)
    return found


def check(root, out=sys.stderr, floors=None):
    """Prints every include that does not go down, every folder on no floor and every cycle to out;
    returns True when there is none."""
    floors = FLOORS if floors is None else floors
    level = {folder: k for k, floor in enumerate(floors) for folder in floor}
    edges = folder_edges(root)
    nodes = {f for e in edges for f in e}
    ok = True
    for folder in sorted(n for n in nodes if n not in level):
        print(f"error: folder {folder} is on no floor (declare it in FLOORS of scripts/check-layers.py)", file=out)
        ok = False
    for (f, t), files in sorted(edges.items()):
        if f in level and t in level and level[t] >= level[f]:
            way = "sideways, on its own floor" if level[t] == level[f] else "upwards"
            print(f"error: {f} includes {t} {way}: " + ", ".join(files), file=out)
            ok = False
    for component in strongly_connected(nodes, edges):
        print("error: these folders include each other round a cycle: " + ", ".join(component), file=out)
        for (f, t), files in sorted(edges.items()):
            if f in component and t in component:
                print(f"  {f} -> {t}: " + ", ".join(files), file=out)
        ok = False
    return ok


def self_test():
    floors = [["a"], ["b", "d"], ["c"]]
    cases = [
        ("every include downwards", {"a/x.h": "", "b/y.h": '#include "a/x.h"', "c/z.cpp": '#include "b/y.h"\n#include "a/x.h"',
                                     "d/w.h": '#include "a/x.h"'}, True),
        ("two-folder cycle", {"a/x.h": '#include "b/y.h"', "b/y.h": '#include "a/x.h"'}, False),
        ("three-folder cycle", {"a/x.h": '#include "b/y.h"', "b/y.cpp": '#include "c/z.h"',
                                "c/z.h": '#include "a/x.h"'}, False),
        ("own folder and system headers", {"a/x.h": '#include "a/y.h"\n#include <b/y.h>', "b/y.h": '#include "a/x.h"'},
         True),
        ("sideways on one floor, no cycle", {"a/x.h": "", "b/y.h": '#include "d/w.h"', "d/w.h": '#include "a/x.h"'},
         False),
        ("upwards, no cycle", {"a/x.h": '#include "c/z.h"', "c/z.h": ""}, False),
        ("a folder on no floor", {"a/x.h": "", "e/v.h": '#include "a/x.h"'}, False),
    ]
    failed = 0
    for name, files, expect_ok in cases:
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w") as f:
                    f.write(text + "\n")
            with open(os.devnull, "w") as sink:
                ok = check(root, sink, floors)
        status = "ok" if ok == expect_ok else "FAILED"
        failed += ok != expect_ok
        print(f"{status}: {name} (expected {'pass' if expect_ok else 'fail'})")
    return failed == 0


def main(argv):
    if len(argv) > 1 and argv[1] == "--self-test":
        return 0 if self_test() else 1
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    return 0 if check(root) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
