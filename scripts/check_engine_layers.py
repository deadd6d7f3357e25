#!/usr/bin/env python3
"""Fails when the engine's include graph runs against its declared module layers.

Every folder of vorlane/ is one module, declared by one vorlane_module(NAME ... DEPS ...)
in its CMakeLists.txt. A file of a module may include its own module and the modules its
DEPS reach (directly or through their own DEPS), nothing else: no module above it, no
folder of the application, no other module's detail/ folder, and not the umbrella
vorlane/vorlane.h. The DEPS themselves must form no cycle.

Usage: check_engine_layers.py [REPOSITORY_ROOT]   (prints the figures; exit status 1 on a
violation)
"""

import pathlib
import re
import sys

MODULE_CALL = re.compile(r"vorlane_module\((.*?)\)", re.S)
KEYWORDS = {"SOURCES", "DEPS", "LIBS"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
SOURCE_SUFFIXES = {".h", ".cc"}


def read_modules(engine: pathlib.Path, errors: list) -> dict:
    """Module name -> direct DEPS, one module per folder."""
    modules = {}
    for folder in sorted(p for p in engine.iterdir() if p.is_dir()):
        cmake = folder / "CMakeLists.txt"
        if not cmake.is_file():
            errors.append(f"{folder.name}/: a module folder without CMakeLists.txt")
            continue
        calls = MODULE_CALL.findall(re.sub(r"#.*", "", cmake.read_text()))
        if len(calls) != 1:
            errors.append(f"{folder.name}/CMakeLists.txt: {len(calls)} vorlane_module calls, "
                          "want exactly 1")
            continue
        words = calls[0].split()
        if not words or words[0] != folder.name:
            errors.append(f"{folder.name}/CMakeLists.txt: the module must be named after "
                          f"its folder, not {words[0] if words else '(none)'}")
            continue
        deps, section = [], None
        for word in words[1:]:
            if word in KEYWORDS:
                section = word
            elif section == "DEPS":
                deps.append(word)
        modules[folder.name] = deps
    for name, deps in modules.items():
        for dep in deps:
            if dep not in modules:
                errors.append(f"{name}: DEPS names {dep}, which is no module")
    return modules


def find_cycle(modules: dict):
    """A list of modules forming a DEPS cycle, or None."""
    state, stack = {}, []

    def visit(name):
        state[name] = "open"
        stack.append(name)
        for dep in modules.get(name, []):
            if state.get(dep) == "open":
                return stack[stack.index(dep):] + [dep]
            if dep not in state:
                cycle = visit(dep)
                if cycle:
                    return cycle
        stack.pop()
        state[name] = "done"
        return None

    for name in modules:
        if name not in state:
            cycle = visit(name)
            if cycle:
                return cycle
    return None


def reachable(modules: dict) -> dict:
    """Module name -> every module its DEPS reach."""
    closure = {}
    for name in modules:
        seen, todo = set(), list(modules[name])
        while todo:
            dep = todo.pop()
            if dep not in seen and dep in modules:
                seen.add(dep)
                todo.extend(modules[dep])
        closure[name] = seen
    return closure


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
    engine = root / "vorlane"
    errors = []
    modules = read_modules(engine, errors)
    cycle = find_cycle(modules)
    if cycle:
        errors.append("DEPS cycle: " + " -> ".join(cycle))
    allowed = reachable(modules)

    edges, include_lines, upward = set(), 0, 0
    for name in modules:
        for path in sorted((engine / name).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES:
                continue
            where = path.relative_to(root)
            for target in INCLUDE.findall(path.read_text()):
                parts = target.split("/")
                if parts[0] != "vorlane" or len(parts) < 3:
                    errors.append(f"{where}: includes \"{target}\", which is not an engine "
                                  "module's header")
                    continue
                include_lines += 1
                other = parts[1]
                if other == name:
                    continue
                edges.add((name, other))
                if other not in allowed[name]:
                    upward += 1
                    errors.append(f"{where}: includes \"{target}\", but {name} does not "
                                  f"depend on {other}")
                elif parts[2] == "detail":
                    errors.append(f"{where}: includes \"{target}\", internal to {other}")

    umbrella = engine / "vorlane.h"
    umbrella_headers = 0
    if umbrella.is_file():
        for target in INCLUDE.findall(umbrella.read_text()):
            umbrella_headers += 1
            if not (root / target).is_file():
                errors.append(f"vorlane/vorlane.h: includes \"{target}\", which does not exist")
            elif "/detail/" in target:
                errors.append(f"vorlane/vorlane.h: includes \"{target}\", a module's internal")

    for error in errors:
        print("error: " + error)
    print(f"{len(modules)} modules, {sum(len(d) for d in modules.values())} declared "
          f"dependencies, {include_lines} engine include lines, {len(edges)} include edges "
          f"between modules, {upward} against the layers, "
          f"{'a' if cycle else 'no'} dependency cycle, {umbrella_headers} headers in "
          "vorlane/vorlane.h")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
