#!/usr/bin/env python3
"""The layering check itself: it passes a tree that keeps the layers and names the file,
line and rule of each include that breaks them."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")


def tree(files):
    root = tempfile.mkdtemp(prefix="layers-")
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return root


def run(root):
    p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
    return p.returncode, p.stdout


GOOD = {
    "src/text/a.h": "#pragma once\n#include <QString>\n",
    "src/settings/b.h": '#include "text/a.h"\n',
    "src/engine/c.cpp": '#include "engine/c.h"\n#include "settings/b.h"\n#include "ports/p.h"\n',
    "src/engine/c.h": "",
    "src/ports/p.h": "",
    "src/sim/s.cpp": '#include "ports/p.h"\n',
    "src/app/w.cpp": '#include "sim/s.h"\n#include "engine/c.h"\n',
    "src/main.cpp": '#include "app/w.h"\n',
    "tools/sim/main.cpp": '#include "sim/s.h"\n#include "local.h"\n',
    "tools/sim/local.h": "",
}

CASES = [
    # (file, planted include, expected words in the report)
    ("src/text/a.h", '#include "engine/c.h"\n', ["src/text/a.h:3", "text may not use engine"]),
    ("src/settings/b.h", '#include "editor/buffer.h"\n', ["src/settings/b.h:2", "settings may not use editor"]),
    ("src/sim/s.cpp", '#include "engine/c.h"\n', ["src/sim/s.cpp:2", "sim may not use engine"]),
    ("src/ports/p.h", '#include "sim/s.h"\n', ["src/ports/p.h:1", "ports may not use sim"]),
    ("src/engine/c.cpp", '#include "app/w.h"\n', ["src/engine/c.cpp:4", "engine may not use app"]),
    ("tools/sim/main.cpp", '#include "app/w.h"\n', ["tools/sim/main.cpp:3", "tools/sim may not use app"]),
    ("src/engine/c.cpp", '#include "somewhere.h"\n', ["src/engine/c.cpp:4", "names no folder"]),
]


def main():
    failures = []
    code, out = run(tree(GOOD))
    if code != 0:
        failures.append(f"a layered tree was refused:\n{out}")
    for rel, planted, words in CASES:
        files = dict(GOOD)
        files[rel] = files[rel] + planted
        code, out = run(tree(files))
        if code == 0:
            failures.append(f"{planted.strip()} in {rel} passed")
        for w in words:
            if w not in out:
                failures.append(f"{planted.strip()} in {rel}: report lacks '{w}':\n{out}")
    files = dict(GOOD)
    files["src/newfolder/x.cpp"] = ""
    code, out = run(tree(files))
    if code == 0 or "'newfolder' is not in the layer table" not in out:
        failures.append(f"an unknown folder passed:\n{out}")
    for f in failures:
        print(f)
    print("ok" if not failures else f"{len(failures)} failure(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
