#!/usr/bin/env python3
"""architecture_names.py -- every file and every test named in
ARCHITECTURE.md exists: a name in backquotes that ends in a source or
script extension must be a file of the checkout (a bare name or a partial
path is looked for at the end of the checkout's paths, `{h,cpp}` is
expanded), and every `Suite.Test` must be a GoogleTest test of tests/.
Usage: architecture_names.py <source dir>"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
text = (root / "ARCHITECTURE.md").read_text()
files = [p.relative_to(root).as_posix() for p in root.rglob("*")
         if p.is_file() and ".git" not in p.parts and not p.relative_to(root).as_posix().startswith("build")]
tests_text = "\n".join((root / p).read_text(errors="replace") for p in files
                       if p.startswith("tests/") and p.endswith(".cpp"))
defined = set(re.findall(r"\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\)", tests_text))

EXTENSIONS = (".cpp", ".h", ".sh", ".py", ".md", ".cmake", ".in", ".1")
missing = []
for token in re.findall(r"`([^`\s]+)`", text):
    token = token.rstrip(",.;:")
    suite_test = re.fullmatch(r"([A-Z]\w*)\.([A-Z]\w*)", token)
    if suite_test:
        if suite_test.groups() not in defined:
            missing.append(f"test {token}")
        continue
    braces = re.fullmatch(r"(.*)\{([^}]*)\}(.*)", token)
    names = [braces.group(1) + part + braces.group(3) for part in braces.group(2).split(",")] if braces else [token]
    for name in names:
        if "/" not in name and not name.endswith(EXTENSIONS):
            continue
        if not name.endswith(EXTENSIONS) and not name.endswith("/"):
            continue  # a call, a type or a command line, not a file
        wanted = name.rstrip("/")
        if name.endswith("/"):
            found = (root / wanted).is_dir() or any(f.startswith(wanted + "/") or ("/" + wanted + "/") in f for f in files)
        else:
            found = any(f == wanted or f.endswith("/" + wanted) for f in files)
        if not found:
            missing.append(f"file {name}")

for what in missing:
    print(f"ARCHITECTURE.md names {what}, which does not exist")
checked = len(re.findall(r"`[^`\s]+`", text))
print(f"{checked} names read, {len(missing)} missing")
sys.exit(1 if missing else 0)
