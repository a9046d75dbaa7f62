#!/usr/bin/env python3
"""Checks the seams of the source tree; run by ctest, fails on the first kind
of breach it finds and names every breach.

  layers      a library includes a header of a library above it (the order
              of building: host, the foundation, options, comm, session, ...)
  file-calls  code above src/host/ calls the system's file functions instead
              of host::FileSystem (src/host/file_system.h)
  weak        a weak definition anywhere in src/

Usage: check_seams.py [--root DIR] [layers|file-calls|weak ...]
"""
import os
import re
import sys

# Folders of src/ from the bottom up. One rank may include only its own and
# lower ranks. The foundation (subsystem 1) is one library with several
# folders, so is the restore library (restore, snapshot, diskmap), and the
# GUI folders are one layer.
LAYERS = [
    ["host"],
    ["common/string", "common/util", "common/nls", "common/trace", "platform"],
    ["options"],
    ["comm"],
    ["session"],
    ["fileio"],
    ["cache"],
    ["backup"],
    ["restore", "snapshot", "diskmap"],
    ["vss"],
    ["sysstate"],
    ["vserver"],
    ["client"],
    ["gui/controllers", "gui/shell", "gui/prefs", "gui/wizards"],
    ["tools/dirmount"],
]

# The system's file calls with the fewest arguments each takes: a call with
# fewer is some member of the same name (TextLineList::read(name)).
FILE_CALLS = {
    "fopen": 2, "freopen": 3, "fdopen": 2, "tmpfile": 0, "opendir": 1, "fdopendir": 1,
    "readdir": 1, "closedir": 1, "mkdir": 1, "rmdir": 1, "unlink": 1, "unlinkat": 3,
    "rename": 2, "renameat": 4, "remove": 1, "stat": 2, "lstat": 2, "fstat": 2,
    "fstatat": 4, "access": 2, "faccessat": 4, "chmod": 2, "fchmod": 2, "chown": 3,
    "fchown": 3, "truncate": 2, "ftruncate": 2, "fsync": 1, "fdatasync": 1, "open": 2,
    "openat": 3, "creat": 2, "close": 1, "read": 3, "write": 3, "pread": 4, "pwrite": 4,
    "lseek": 3, "flock": 2, "fcntl": 2, "getxattr": 4, "setxattr": 5, "listxattr": 3,
    "removexattr": 2, "symlink": 2, "readlink": 3, "link": 2, "utimensat": 4, "getcwd": 2,
    "mkstemp": 1, "mkostemp": 2, "realpath": 2,
}
FILE_CALL_RE = re.compile(r"(?P<pre>(?:\b\w+)?(?:::|\.|->))?\b(?P<name>" + "|".join(FILE_CALLS) +
                          r")\s*\(")
FILE_TYPES_RE = re.compile(r"std::(filesystem|ifstream|ofstream|fstream)\b|#\s*include\s*<(filesystem|fstream|dirent\.h|fcntl\.h|sys/file\.h|sys/xattr\.h)>")
WEAK_RE = re.compile(r"__attribute__\s*\(\(\s*weak|#\s*pragma\s+weak|\[\[\s*gnu::weak")
INCLUDE_RE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def rank_of(rel):
    """The layer rank of a path below src/, or None for an unknown folder."""
    for rank, folders in enumerate(LAYERS):
        for folder in folders:
            if rel == folder or rel.startswith(folder + "/"):
                return rank
    return None


def strip_comments_and_strings(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            seg = text[i:(n if j < 0 else j + 2)]
            out.append("\n" * seg.count("\n"))
            i = n if j < 0 else j + 2
        elif c == '"' or c == "'":
            if c == '"' and i > 0 and text[i - 1] == "R":
                m = re.match(r'"([^(]*)\(', text[i:])
                end = text.find(")" + (m.group(1) if m else "") + '"', i)
                seg = text[i:(n if end < 0 else end + 2 + len(m.group(1) if m else ""))]
                out.append('""' + "\n" * seg.count("\n"))
                i += len(seg)
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def sources(root):
    src = os.path.join(root, "src")
    for dirpath, _, files in os.walk(src):
        for f in sorted(files):
            if f.endswith((".h", ".cpp", ".def", ".inc")):
                path = os.path.join(dirpath, f)
                yield os.path.relpath(path, src), path


def check_layers(root):
    bad = []
    for rel, path in sources(root):
        mine = rank_of(rel)
        if mine is None:
            continue
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for m in INCLUDE_RE.finditer(text):
            target = m.group(1)
            theirs = rank_of(target)
            if theirs is not None and theirs > mine and os.path.exists(os.path.join(root, "src", target)):
                line = text.count("\n", 0, m.start()) + 1
                bad.append(f"src/{rel}:{line}: includes \"{target}\", a library above it")
    return bad


def declared_not_called(text, start):
    # "int read(", "void close()": a declaration; "return close(" and
    # "x = close(" are calls.
    line_start = text.rfind("\n", 0, start) + 1
    before = text[line_start:start].rstrip()
    word = re.search(r"([\w>*&]+)$", before)
    if not word:
        return False
    return word.group(1) not in ("return", "else", "do", "case")


def argument_count(text, open_paren):
    depth, count, saw = 0, 0, False
    for i in range(open_paren, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return count + (1 if saw else 0)
        elif depth == 1 and c == ",":
            count += 1
        elif depth >= 1 and not c.isspace():
            saw = True
    return count


def check_file_calls(root):
    bad = []
    for rel, path in sources(root):
        if rel.startswith("host/"):
            continue
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = strip_comments_and_strings(fh.read())
        for m in FILE_TYPES_RE.finditer(text):
            no = text.count("\n", 0, m.start()) + 1
            bad.append(f"src/{rel}:{no}: {m.group(0)} (use host::FileSystem)")
        for m in FILE_CALL_RE.finditer(text):
            pre = m.group("pre") or ""
            name = m.group("name")
            # Members (x.open, p->read) and names of other scopes
            # (host::fileSystem().open, TextLineList::read) are not the
            # system's; std:: and :: are.
            if pre.endswith(".") or pre.endswith("->"):
                continue
            if pre.endswith("::") and pre not in ("::", "std::"):
                continue
            if not pre and declared_not_called(text, m.start("name")):
                continue
            if argument_count(text, m.end() - 1) < FILE_CALLS[name]:
                continue
            no = text.count("\n", 0, m.start()) + 1
            bad.append(f"src/{rel}:{no}: {pre}{name}() (use host::FileSystem)")
    return bad


def check_weak(root):
    bad = []
    for rel, path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = strip_comments_and_strings(fh.read())
        for no, line in enumerate(text.split("\n"), 1):
            if WEAK_RE.search(line):
                bad.append(f"src/{rel}:{no}: weak definition (register a service table instead)")
    return bad


CHECKS = {"layers": check_layers, "file-calls": check_file_calls, "weak": check_weak}


def main(argv):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    names = []
    args = iter(argv)
    for a in args:
        if a == "--help":
            print(__doc__)
            return 0
        if a == "--root":
            root = next(args)
        elif a in CHECKS:
            names.append(a)
        else:
            sys.stderr.write(__doc__)
            return 2
    failed = False
    for name in names or list(CHECKS):
        bad = CHECKS[name](root)
        for b in bad:
            print(f"{name}: {b}")
        failed = failed or bool(bad)
        if not bad:
            print(f"{name}: ok")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
