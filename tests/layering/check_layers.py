#!/usr/bin/env python3
"""Checks that every quoted #include of src/ and tools/ follows the folder layers.

Each folder of src/ is one library and may include only its own headers and those of the
folders it is allowed to use (LAYERS below, bottom to top; ARCHITECTURE.md has the same
table). Programs (src/main.cpp, tools/*) may use the folders listed for them. An include
against the table, or of a folder the table does not know, is reported with file, line
and rule, and the check fails.

Usage: check_layers.py PROJECT_ROOT
"""
import os
import re
import sys

# folder -> the folders below it that it may include (its own folder is always allowed).
LAYERS = {
    "text": [],
    "settings": ["text"],
    "editor": ["text", "settings"],
    "ports": ["text", "settings"],
    "mazatrol": ["text", "settings"],
    "engine": ["text", "settings", "editor", "ports", "mazatrol"],
    "sim": ["ports"],
    "serving": ["text", "settings", "editor", "ports", "mazatrol", "engine"],
    "scripting": ["text", "settings", "editor", "ports", "mazatrol", "engine"],
    "app": ["text", "settings", "editor", "ports", "mazatrol", "engine", "sim", "serving", "scripting"],
    "journal": ["text", "settings", "editor", "ports", "mazatrol", "engine", "app"],
    "remote": ["text", "settings", "editor", "ports", "mazatrol", "engine", "serving", "scripting", "app", "journal"],
    "automation": ["text", "settings", "editor", "ports", "mazatrol", "engine", "serving", "scripting", "app", "journal"],
    "gui": ["text", "settings", "editor", "ports", "mazatrol", "engine", "serving", "scripting", "app",
            "journal", "remote", "automation"],
}
# Programs: what their sources may include.
PROGRAMS = {
    "src/main.cpp": ["text", "settings", "editor", "ports", "mazatrol", "engine", "serving", "scripting", "app",
                     "journal", "remote", "automation", "gui"],
    "tools/sim": ["text", "settings", "ports", "sim"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc")


def rule_for(rel):
    """(name, allowed folders, own folder) for a source file path relative to the root."""
    if rel in PROGRAMS:
        return rel, PROGRAMS[rel], None
    parts = rel.split("/")
    if parts[0] == "tools":
        key = "/".join(parts[:2])
        return key, PROGRAMS.get(key), None
    if parts[0] == "src" and len(parts) >= 3:
        return parts[1], LAYERS.get(parts[1]), parts[1]
    return rel, None, None


def check(root):
    problems = []
    for top in ("src", "tools"):
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith(SOURCE_EXT):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                who, allowed, own = rule_for(rel)
                if allowed is None:
                    problems.append(f"{rel}: folder '{who}' is not in the layer table (tests/layering/check_layers.py)")
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    for lineno, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        # A header next to the including file belongs to its own folder.
                        if os.path.exists(os.path.join(dirpath, target)) and "/" not in target:
                            continue
                        folder = target.split("/")[0] if "/" in target else None
                        if folder is None:
                            problems.append(f"{rel}:{lineno}: #include \"{target}\" names no folder "
                                            f"(write it as \"<folder>/{target}\")")
                        elif folder == own:
                            continue
                        elif folder not in allowed:
                            may = ", ".join(allowed) if allowed else "nothing below it"
                            problems.append(f"{rel}:{lineno}: #include \"{target}\": {who} may not use {folder} "
                                            f"({who} may use: {may})")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layers")
        return 1
    print("includes follow the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
