#!/usr/bin/env python3
"""Fails when the folders under a source tree include each other in a cycle.

Reads every `#include "folder/file.h"` line of the files under ROOT (default: src/ beside this
script), builds the graph folder -> included folder, and reports every cycle with the files that
make up each of its edges. Exit status 0 when the graph is acyclic, 1 when it is not.

    scripts/check-layers.py [ROOT]
    scripts/check-layers.py --self-test
"""

import os
import re
import sys
import tempfile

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


def check(root, out=sys.stderr):
    """Prints every cycle to out; returns True when there is none."""
    edges = folder_edges(root)
    nodes = {f for e in edges for f in e}
    cycles = strongly_connected(nodes, edges)
    for component in cycles:
        print("error: these folders include each other round a cycle: " + ", ".join(component), file=out)
        for (f, t), files in sorted(edges.items()):
            if f in component and t in component:
                print(f"  {f} -> {t}: " + ", ".join(files), file=out)
    return not cycles


def self_test():
    cases = [
        ("acyclic tree", {"a/x.h": "", "b/y.h": '#include "a/x.h"', "c/z.cpp": '#include "b/y.h"\n#include "a/x.h"'}, True),
        ("two-folder cycle", {"a/x.h": '#include "b/y.h"', "b/y.h": '#include "a/x.h"'}, False),
        ("three-folder cycle", {"a/x.h": '#include "b/y.h"', "b/y.cpp": '#include "c/z.h"',
                                "c/z.h": '#include "a/x.h"'}, False),
        ("own folder and system headers", {"a/x.h": '#include "a/y.h"\n#include <b/y.h>', "b/y.h": '#include "a/x.h"'},
         True),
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
                ok = check(root, sink)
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
