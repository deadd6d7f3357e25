#!/usr/bin/env python3
"""Checks that the application's folders include each other one way only.

Usage: check_app_layers.py SOURCE_ROOT LAYER=DEP,DEP ...

Each LAYER=DEPS argument is one folder of SOURCE_ROOT/src and the layers it builds on, as
its CMakeLists declares them. Every #include "x/..." line of every file under src/ must
name the file's own layer or one it builds on (transitively); an include of "src/..." or
of a path with ".." is refused, and so is an engine file (vorlane/) that includes a layer.
The declared layers must not depend on each other in a circle. Prints the include graph
between layers with the number of include lines on each edge; exits 1 on any violation.
"""

import collections
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def closure(layer, deps, seen=None):
    seen = set() if seen is None else seen
    for dep in deps.get(layer, ()):
        if dep not in seen:
            seen.add(dep)
            closure(dep, deps, seen)
    return seen


def find_cycle(deps):
    state = {}

    def visit(layer, path):
        state[layer] = "open"
        for dep in deps.get(layer, ()):
            if state.get(dep) == "open":
                return path + [layer, dep]
            if dep not in state:
                found = visit(dep, path + [layer])
                if found:
                    return found
        state[layer] = "done"
        return None

    for layer in deps:
        if layer not in state:
            found = visit(layer, [])
            if found:
                return found
    return None


def includes(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(argv[1])
    deps = {}
    for declared in argv[2:]:
        name, _, dep_list = declared.partition("=")
        deps[name] = [d for d in dep_list.split(",") if d]
    problems = []
    for layer, layer_deps in deps.items():
        for dep in layer_deps:
            if dep not in deps:
                problems.append(f"layer {layer} builds on unknown layer {dep}")
    cycle = find_cycle(deps)
    if cycle:
        problems.append("layers depend on each other in a circle: " + " -> ".join(cycle))

    edges = collections.Counter()
    files = 0
    for layer in deps:
        allowed = {layer} | closure(layer, deps)
        folder = root / "src" / layer
        for path in sorted(folder.rglob("*")):
            if path.suffix not in (".h", ".cc"):
                continue
            files += 1
            for number, target in includes(path):
                where = f"{path.relative_to(root)}:{number}"
                if target.startswith("src/") or ".." in target.split("/"):
                    problems.append(f'{where}: "{target}" bypasses the layer include roots')
                    continue
                first = target.split("/")[0]
                if first not in deps:
                    continue  # the engine, third-party or a file beside this one
                edges[(layer, first)] += 1
                if first not in allowed:
                    problems.append(f'{where}: {layer} includes "{target}" from layer {first}, '
                                    f"which it does not build on")
    for path in sorted((root / "vorlane").rglob("*")):
        if path.suffix not in (".h", ".cc"):
            continue
        for number, target in includes(path):
            first = target.split("/")[0]
            if first in deps or first == "src":
                problems.append(f'{path.relative_to(root)}:{number}: the engine includes '
                                f'"{target}" from the application')

    print(f"{len(deps)} layers, {files} files, {sum(edges.values())} include lines across "
          f"{len([e for e in edges if e[0] != e[1]])} edges between layers")
    order = list(deps)
    for (source, target), count in sorted(edges.items(),
                                          key=lambda e: (order.index(e[0][0]),
                                                         order.index(e[0][1]))):
        arrow = "->" if source != target else "  "
        print(f"  {source:8} {arrow} {target:8} {count:4}")
    for problem in problems:
        print("error: " + problem, file=sys.stderr)
    print(f"{len(problems)} violations")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
