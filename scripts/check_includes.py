#!/usr/bin/env python3
"""Keeps the include graph of src/ to the modules' layering.

Every folder under src/ is a module (its subfolders, such as window/qt or platform/x11, belong to
it). A module includes its own headers and those of the modules it may use below; this script reads
every `#include "MODULE/..."` under src/ and names each include that reaches anywhere else.

    scripts/check_includes.py [SRC]    # exit 1 and one line per forbidden include
"""

import pathlib
import re
import sys

# What each module may use besides itself. An entry with a "/" allows that one header alone.
ALLOWED = {
    "platform": [],
    "settings": ["platform"],
    "trust": ["platform"],
    "patcher": ["settings", "trust", "platform"],
    "content": ["settings", "trust", "platform"],
    "installer": ["content", "settings", "trust", "platform"],
    "launch": ["settings", "trust", "platform"],
    # The prerequisite box shares the launch's process operations, and nothing else of it.
    "prereq": ["launch/process_control.h", "settings", "trust", "platform"],
    "core": ["patcher", "content", "installer", "launch", "prereq", "settings", "trust", "platform"],
    "window": ["core", "patcher", "content", "installer", "launch", "prereq", "settings", "trust", "platform"],
    "app": ["window", "core", "patcher", "content", "installer", "launch", "prereq", "settings", "trust",
            "platform"],
    # Used by tools and tests only, never by the launcher.
    "publish": ["patcher", "content", "trust", "settings", "platform"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"/]+)/([^"]*)"')
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp"}


def allowed(module, target, header):
    if target == module:
        return True
    uses = ALLOWED[module]
    return target in uses or f"{target}/{header}" in uses


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    problems = []
    checked = 0
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        module = folder.name
        if module not in ALLOWED:
            problems.append(f"{folder.relative_to(src.parent)}: a module that the layering does not know")
            continue
        for path in sorted(p for p in folder.rglob("*") if p.suffix in SOURCE_SUFFIXES):
            shown = path.relative_to(src.parent)
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target, header = match.groups()
                checked += 1
                if target not in ALLOWED:
                    problems.append(f"{shown}:{number}: includes {target}/{header}, which is not a module")
                elif not allowed(module, target, header):
                    problems.append(f"{shown}:{number}: {module} may not use {target} ({target}/{header})")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} forbidden include(s)", file=sys.stderr)
        return 1
    print(f"include graph: {checked} includes of module headers, all allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
