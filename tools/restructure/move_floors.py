#!/usr/bin/env python3
"""Lays the operation floor under the engines and sorts the engines' files
into folders by job, as tools/restructure/floors.map says (a developer
tool, run once on a clean tree; not shipped).

What it does, in order:
  1. checks the tree: clean, not restructured yet, every file of
     src/backup, src/restore, tests/backup and tests/restore placed by the
     map (or by --place; a header's source and a test named for a placed
     file follow it); it stops and lists what it cannot place;
  2. applies the patches of tools/restructure/patches/ in their order
     (code changes that are not moves; each is a commit of its own with
     --commit, and one that is in the tree already is skipped);
  3. moves the files with git mv;
  4. rewrites every quoted include of src/, tests/, tools/, bench/ and
     fuzz/ that names a moved file, or that a moved file makes by a
     relative name (the runs of includes that were sorted stay sorted),
     and the paths of moved files named in comments and documents;
  5. writes a map.h for every folder the map describes;
  6. adds qel_operation to src/CMakeLists.txt (it links qel_cache and
     below; qel_backup, qel_restore and qel_client link it) and the
     test binary test_operation to tests/CMakeLists.txt;
  7. ranks src/operation in the seam check (LAYERS) and adds its engines
     check (Seams.engines, with a plant in Seams.planted), and the layer
     table of docs/ARCHITECTURE.md;
  8. checks the result: every include that found its file before finds
     the moved one, and tools/seams/check_seams.py passes.

Usage: move_floors.py [--root DIR] [--map FILE] [--place OLD=NEW ...]
                      [--report | --table | --dry-run | --patches-only] [--commit]

  --report        changes nothing: lists the files the map does not place
                  and the includes between the floors the moves would leave
  --table         prints the map as a Markdown table (old, new, reason)
  --dry-run       checks and plans, changes nothing
  --place OLD=NEW places a file the map does not name (NEW a path, or a
                  folder ending in "/")
  --patches-only  applies (and with --commit commits) the patches only, so
                  that they can land before the moves
  --commit        commits each patch and then the moves (one commit)
"""
import collections
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MOVED_TOPS = ("src/backup", "src/restore", "tests/backup", "tests/restore")
SCAN_TOPS = ("src", "tests", "tools", "bench", "fuzz")
SOURCE_SUFFIXES = (".h", ".cpp", ".c", ".cc", ".def", ".inc")
TEXT_SUFFIXES = SOURCE_SUFFIXES + (".py", ".md", ".txt", ".cmake", ".sh", ".in")
SELF = "tools/restructure/"
INCLUDE_LINE_RE = re.compile(r'^([ \t]*#[ \t]*include[ \t]*")([^"\n]+)(".*)$')
MENTION_RE = re.compile(r'(?<![\w./-])(src/|tests/)?((?:backup|restore)/[\w.+-]+\.(?:h|cpp|def|inc))\b')
MOVE_MESSAGE = """The operation floor under the engines (src/operation: progress/, inventory/, journal/, objsets/), and the engines' files in folders by job (src/backup: walk/, txn/, control/; src/restore: list/, write/, control/, kinds/), each with its map.h

What both engines share moves out of them into one library, qel_operation,
between the caches and the engines: the task and tasklet status, the status
blocks and output, the rc log, the waits, the final statistics, the remote
progress, the restore status record and callbacks; the correspondence
tables, the file-space registration and updates, the session's tables, the
inventory queries, the directory tree and the backup-set questions; the
journal service client; the object enumerator. Tests move with their code
(tests/operation is the binary test_operation). Includes, CMake lists, the
seam check's layers (with a new check, Seams.engines: src/operation includes
no engine, an engine no other engine's headers outside the listed edges) and
the layer table of docs/ARCHITECTURE.md follow. No behaviour changes.

Made by tools/restructure/move_floors.py from tools/restructure/floors.map.
"""


class Stop(Exception):
    pass


def run(root, *cmd, check=True, capture=True):
    p = subprocess.run(list(cmd), cwd=root, capture_output=capture, text=True)
    if check and p.returncode != 0:
        raise Stop(f"{' '.join(cmd)} failed ({p.returncode}):\n{p.stdout}{p.stderr}")
    return p


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="surrogateescape") as fh:
        return fh.read()


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as fh:
        fh.write(text)


# ---------------------------------------------------------------- the map

class FloorMap:
    def __init__(self):
        self.moves = collections.OrderedDict()   # old -> new
        self.reasons = {}                        # old -> reason
        self.descs = {}                          # new -> what the file is
        self.folders = collections.OrderedDict()  # path -> {title, about, prefixes}

    def folder(self, path):
        return self.folders.setdefault(path, {"title": "", "about": [], "prefixes": []})


def parse_map(path):
    fm = FloorMap()
    with open(path, encoding="utf-8") as fh:
        for no, raw in enumerate(fh, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("@"):
                parts = line.split(None, 2)
                if len(parts) < 2:
                    raise Stop(f"{path}:{no}: a folder line needs a path")
                kind, folder = parts[0], parts[1]
                rest = parts[2] if len(parts) > 2 else ""
                f = fm.folder(folder)
                if kind == "@folder":
                    f["title"] = rest
                elif kind == "@about":
                    f["about"].append(rest)
                elif kind == "@prefix":
                    m = re.match(r"(.+?)\s{2,}(.+)$", rest)
                    if not m:
                        raise Stop(f"{path}:{no}: @prefix PATH prefixes  meaning (two spaces between)")
                    f["prefixes"].append((m.group(1).strip(), m.group(2).strip()))
                else:
                    raise Stop(f"{path}:{no}: unknown folder line {kind}")
                continue
            parts = line.split(None, 2)
            if len(parts) < 2:
                raise Stop(f"{path}:{no}: a move line is OLD NEW reason [| description]")
            old, new = parts[0], parts[1]
            rest = parts[2] if len(parts) > 2 else ""
            reason, _, desc = rest.partition("|")
            if old in fm.moves:
                raise Stop(f"{path}:{no}: {old} is placed twice")
            fm.moves[old] = new
            fm.reasons[old] = reason.strip()
            if desc.strip():
                fm.descs[new] = desc.strip()
    targets = collections.Counter(fm.moves.values())
    twice = [t for t, n in targets.items() if n > 1]
    if twice:
        raise Stop(f"{path}: more than one file goes to {', '.join(twice)}")
    return fm


# ------------------------------------------------------------ the checks

def tracked(root, *tops):
    out = run(root, "git", "ls-files", "-z", "--", *tops).stdout
    return [p for p in out.split("\0") if p]


def stem(path):
    return os.path.splitext(os.path.basename(path))[0]


def place_by_name(rel, placed):
    """A destination for a file the map does not name, when its name ties
    it to a placed one: the header's source (or the source's header) goes
    with it; a test X_test.cpp or X_more_test.cpp of tests/backup or
    tests/restore goes to the tests folder of X's new folder. None else."""
    d = os.path.dirname(rel)
    s = stem(rel)
    for old, new in placed.items():
        if os.path.dirname(old) == d and stem(old) == s and old != rel:
            return os.path.join(os.path.dirname(new), os.path.basename(rel))
    if rel.startswith("tests/") and s.endswith("_test"):
        base = s[: -len("_test")]
        best = None
        for old, new in placed.items():
            if not old.startswith("src/") or not new.startswith("src/"):
                continue
            if old.split("/")[1] != rel.split("/")[1]:
                continue
            o = stem(old)
            if (base == o or base.startswith(o + "_")) and (best is None or len(o) > len(stem(best[0]))):
                best = (old, new)
        if best is not None:
            return os.path.join("tests", os.path.dirname(best[1])[len("src/"):], os.path.basename(rel))
    return None


def guess(root, rel, placed):
    """A likely folder for a file nobody placed: where most of the placed
    files that include it go (for a source, those its header's includers
    go to); else that of the placed file of the same top whose name shares
    the longest start with it."""
    header = os.path.splitext(rel)[0] + ".h"
    name = header[len("src/"):] if header.startswith("src/") else None
    if name is not None:
        votes = collections.Counter()
        for old, new in placed.items():
            if old.startswith("src/") and old.endswith(SOURCE_SUFFIXES) and old != header:
                if re.search(r'#\s*include\s*"' + re.escape(name) + '"', read(root, old)):
                    votes[os.path.dirname(new)] += 1
        if votes:
            return votes.most_common(1)[0][0] + "/"
    s = stem(rel)
    top = "/".join(rel.split("/")[:2])
    best, best_len = None, 0
    for old, new in placed.items():
        if not old.startswith(top + "/"):
            continue
        n = len(os.path.commonprefix([s, stem(old)]))
        if n > best_len:
            best, best_len = new, n
    return os.path.dirname(best) + "/" if best and best_len >= 3 else None


def plan_moves(root, fm, places, notes):
    moves = collections.OrderedDict()
    files = tracked(root, *MOVED_TOPS)
    present = set(files)
    for old, new in fm.moves.items():
        if old in present:
            moves[old] = new
        elif old != new:
            notes.append(f"not in the tree any more, skipped: {old}")
    for spec in places:
        old, sep, new = spec.partition("=")
        if not sep or not old or not new:
            raise Stop(f"--place {spec}: give OLD=NEW")
        if old not in present:
            raise Stop(f"--place {spec}: {old} is not a file of the tree")
        if new.endswith("/"):
            new += os.path.basename(old)
        moves[old] = new
    missing = []
    for rel in files:
        if rel in moves:
            continue
        dest = place_by_name(rel, moves)
        if dest is not None:
            moves[rel] = dest
            notes.append(f"placed by its name: {rel} -> {dest}")
        else:
            missing.append(rel)
    if missing:
        lines = []
        for rel in missing:
            g = guess(root, rel, moves)
            lines.append(f"  {rel}" + (f"   (perhaps --place {rel}={g})" if g else ""))
        raise Stop("files the map does not place (add them to tools/restructure/floors.map or "
                   "give --place OLD=NEW):\n" + "\n".join(lines))
    targets = collections.Counter(moves.values())
    for t, n in targets.items():
        if n > 1:
            raise Stop(f"more than one file goes to {t}")
    for old, new in moves.items():
        if old != new and os.path.exists(os.path.join(root, new)):
            raise Stop(f"{new} exists already (the tree was restructured, or a file is in the way)")
    return moves


def check_clean(root):
    out = run(root, "git", "status", "--porcelain").stdout
    if out.strip():
        raise Stop("the tree is not clean (commit or remove what git status shows):\n" + out)


def check_not_run(root):
    if os.path.isdir(os.path.join(root, "src", "operation")):
        raise Stop("src/operation exists: the tool ran on this tree already")


# ---------------------------------------------------------------- patches

def patches():
    d = os.path.join(HERE, "patches")
    if not os.path.isdir(d):
        return []
    return [os.path.join(d, f) for f in sorted(os.listdir(d)) if f.endswith(".patch")]


def patch_message(path):
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    return text.split("\ndiff --git ", 1)[0].strip() + "\n"


def apply_patches(root, commit, log):
    for p in patches():
        name = os.path.basename(p)
        if run(root, "git", "apply", "--check", "--reverse", p, check=False).returncode == 0:
            log(f"patch {name}: in the tree already, skipped")
            continue
        r = run(root, "git", "apply", "--3way", "--index", p, check=False)
        if r.returncode != 0:
            raise Stop(f"patch {name} does not apply (mend it against this tree):\n{r.stdout}{r.stderr}")
        log(f"patch {name}: applied" + (" (three-way)" if "3-way" in r.stderr or "three-way" in r.stderr else ""))
        if commit:
            subprocess.run(["git", "commit", "-q", "-F", "-"], cwd=root, input=patch_message(p),
                           text=True, check=True)


# --------------------------------------------------------------- includes

def search_bases(rel):
    """The include path a file is compiled with, after its own folder."""
    bases = ["src"]
    if not rel.startswith("src/"):
        bases.append("tests")
    if rel.startswith("fuzz/"):
        bases.append("fuzz")
    return bases


def resolve(exists, rel, name):
    """(target, how) of a quoted include of rel: how is "dir" when found
    beside the file, else the base of the include path; (None, None) for a
    system or generated header."""
    cand = os.path.normpath(os.path.join(os.path.dirname(rel), name))
    if exists(cand):
        return cand, "dir"
    for base in search_bases(rel):
        cand = os.path.normpath(os.path.join(base, name))
        if exists(cand):
            return cand, base
    return None, None


def include_name(exists_after, new_rel, target, how):
    """The text that names target from new_rel after the moves."""
    d = os.path.dirname(new_rel)
    candidates = []
    if how == "dir" and os.path.dirname(target) == d:
        candidates.append(os.path.basename(target))
    for base in search_bases(new_rel):
        if target.startswith(base + "/"):
            candidates.append(target[len(base) + 1:])
    candidates.append(os.path.relpath(target, d))
    for c in candidates:
        if resolve(exists_after, new_rel, c)[0] == target:
            return c
    return None


def scanned_sources(root):
    return [p for p in tracked(root, *SCAN_TOPS) if p.endswith(SOURCE_SUFFIXES)
            and not p.startswith(SELF)]


def plan_includes(root, moves, sources):
    """{old path: [(line index, old name, new name)]} and the includes that
    would find no file after the moves."""
    before = set(tracked(root))
    after = {moves.get(p, p) for p in before}
    exists_before = before.__contains__
    exists_after = after.__contains__
    edits, broken = {}, []
    for rel in sources:
        new_rel = moves.get(rel, rel)
        lines = read(root, rel).split("\n")
        mine = []
        for i, line in enumerate(lines):
            m = INCLUDE_LINE_RE.match(line)
            if not m:
                continue
            name = m.group(2)
            target, how = resolve(exists_before, rel, name)
            if target is None:
                continue
            new_target = moves.get(target, target)
            if new_target == target and new_rel == rel:
                continue
            if resolve(exists_after, new_rel, name)[0] == new_target:
                continue
            new_name = include_name(exists_after, new_rel, new_target, how)
            if new_name is None:
                broken.append(f"{rel}:{i + 1}: \"{name}\" ({target} -> {new_target})")
            elif new_name != name:
                mine.append((i, name, new_name))
        if mine:
            edits[rel] = mine
    return edits, broken


def resolved_counts(root, files):
    """{file: the number of its quoted includes that find a file}."""
    exists = set(tracked(root)).__contains__
    out = {}
    for rel in files:
        n = 0
        for line in read(root, rel).split("\n"):
            m = INCLUDE_LINE_RE.match(line)
            if m and resolve(exists, rel, m.group(2))[0] is not None:
                n += 1
        out[rel] = n
    return out


def sorted_runs(lines):
    """(start, end) of each run of two or more consecutive quoted includes."""
    runs, i = [], 0
    while i < len(lines):
        if INCLUDE_LINE_RE.match(lines[i]):
            j = i
            while j + 1 < len(lines) and INCLUDE_LINE_RE.match(lines[j + 1]):
                j += 1
            if j > i:
                runs.append((i, j + 1))
            i = j + 1
        else:
            i += 1
    return runs


def apply_include_edits(text, edits):
    lines = text.split("\n")
    runs = sorted_runs(lines)
    key = lambda l: INCLUDE_LINE_RE.match(l).group(2)
    was_sorted = [lines[a:b] == sorted(lines[a:b], key=key) for a, b in runs]
    changed = set()
    for i, old, new in edits:
        m = INCLUDE_LINE_RE.match(lines[i])
        assert m and m.group(2) == old
        lines[i] = m.group(1) + new + m.group(3)
        changed.add(i)
    for (a, b), s in zip(runs, was_sorted):
        if s:
            lines[a:b] = sorted(lines[a:b], key=key)
            continue
        # A run out of order keeps its order; each changed include goes
        # before the first unchanged one that sorts after it.
        kept = [lines[i] for i in range(a, b) if i not in changed]
        for i in range(a, b):
            if i in changed:
                at = next((k for k, l in enumerate(kept) if key(l) > key(lines[i])), len(kept))
                kept.insert(at, lines[i])
        lines[a:b] = kept
    return "\n".join(lines)


def rewrite_mentions(text, moves, skip_includes):
    """The paths of moved files named in text (comments, documents)."""
    src_short = {o[len("src/"):]: n[len("src/"):] for o, n in moves.items()
                 if o.startswith("src/") and n.startswith("src/") and o != n}
    tests_short = {o[len("tests/"):]: n[len("tests/"):] for o, n in moves.items()
                   if o.startswith("tests/") and n.startswith("tests/") and o != n}

    def sub(m):
        prefix, path = m.group(1) or "", m.group(2)
        table = tests_short if prefix == "tests/" else src_short
        return prefix + table[path] if path in table else m.group(0)

    out = []
    for line in text.split("\n"):
        if skip_includes and INCLUDE_LINE_RE.match(line):
            out.append(line)
        else:
            out.append(MENTION_RE.sub(sub, line))
    return "\n".join(out)


def mention_files(root):
    out = []
    for p in tracked(root, *SCAN_TOPS, "docs", "README.md", "CMakeLists.txt", "cmake"):
        if p.startswith(SELF):
            continue
        if p.endswith(TEXT_SUFFIXES) or os.path.basename(p) == "CMakeLists.txt":
            out.append(p)
    return out


# ---------------------------------------------------------------- map.h

def leading_sentence(root, rel):
    lines = []
    for line in read(root, rel).split("\n"):
        if line.startswith("//"):
            lines.append(line[2:].strip())
        elif lines or not line.strip():
            if lines:
                break
        else:
            break
    text = " ".join(l for l in lines if l)
    m = re.match(r"(.+?[.;:])(\s|$)", text)
    s = m.group(1) if m else text
    return s.rstrip(".;:")


def wrap(text, width, first, rest):
    out, line, fresh = [], first, True
    for w in text.split():
        if not fresh and len(line) + 1 + len(w) > width:
            out.append(line.rstrip())
            line, fresh = rest, True
        line = line + w if fresh else line + " " + w
        fresh = False
    out.append(line.rstrip())
    return out


def map_header(root, fm, folder, entries, subfolders):
    f = fm.folders[folder]
    lines = [f"// {folder}: {f['title']}.", "//"]
    if f["about"]:
        lines += wrap(" ".join(f["about"]), 76, "// ", "// ")
        lines.append("//")
    if f["prefixes"]:
        lines.append("// Prefixes of the file names:")
        width = max(len(p) for p, _ in f["prefixes"]) + 2
        for p, meaning in f["prefixes"]:
            lines.append(f"//   {p.ljust(width)}{meaning}")
        lines.append("//")
    if subfolders:
        lines.append("// Folders (each has a map.h with its files and the prefixes of their names):")
        width = max(len(os.path.basename(s)) + 1 for s in subfolders) + 2
        for s in subfolders:
            lines.append(f"//   {(os.path.basename(s) + '/').ljust(width)}{fm.folders[s]['title']}")
        lines.append("//")
        if entries:
            lines.append("// Files at the library's root:")
    elif entries:
        lines.append("// Files:")
    if entries:
        width = max(len(name) for name, _ in entries) + 2
        for name, desc in entries:
            lines += wrap(desc, 100, f"//   {name.ljust(width)}", "//   " + " " * width)
        lines.append("//")
    lines += ["// This header declares nothing; it is the folder's map. Keep it current",
              "// when a file is added, renamed or removed here."]
    return "\n".join(lines) + "\n"


def write_maps(root, fm, log):
    written = []
    for folder in fm.folders:
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            log(f"map.h: {folder} holds no files, no map written")
            continue
        groups = collections.OrderedDict()
        for name in sorted(os.listdir(path)):
            full = os.path.join(path, name)
            if not os.path.isfile(full) or name == "map.h":
                continue
            s, ext = os.path.splitext(name)
            groups.setdefault(s, []).append(ext)
        entries = []
        for s, exts in groups.items():
            exts = sorted(exts, key=lambda e: (e != ".h", e))
            shown = s + exts[0] + "".join("/" + e[1:] for e in exts[1:])
            desc = None
            for e in exts:
                desc = desc or fm.descs.get(f"{folder}/{s}{e}")
            if desc is None:
                desc = leading_sentence(root, f"{folder}/{s}{exts[0]}") or "(no description)"
            entries.append((shown, desc))
        subfolders = [s for s in fm.folders if os.path.dirname(s) == folder]
        rel = f"{folder}/map.h"
        if os.path.exists(os.path.join(root, rel)):
            log(f"map.h: {rel} existed and is rewritten")
        write(root, rel, map_header(root, fm, folder, entries, subfolders))
        written.append(rel)
    return written


# ---------------------------------------------------------- text edits

def edit(root, rel, pairs, log, soft=False):
    """Each (old, new) replaced once in rel; a missing old stops the tool,
    or with soft only says so."""
    text = read(root, rel)
    for old, new in pairs:
        if isinstance(old, re.Pattern):
            text, n = old.subn(new, text, count=1)
        else:
            n = text.count(old)
            text = text.replace(old, new, 1)
        if n == 0:
            what = old.pattern if isinstance(old, re.Pattern) else old.strip().split("\n")[0]
            msg = f"{rel}: the text to change is not there ({what[:70]!r})"
            if not soft:
                raise Stop(msg)
            log("left alone: " + msg)
    write(root, rel, text)


def edit_cmake(root, log):
    edit(root, "src/CMakeLists.txt", [
        ("# Subsystem 6, the backup engine", """# The operation floor: what every engine shares (the progress and status
# of an operation, the client's copy of the server inventory, the journal
# service's client, object sets). Above the caches, below the engines.
qel_folder_library(qel_operation operation STATIC LINKS qel_cache qel_fileio qel_session qel_options)

# Subsystem 6, the backup engine"""),
        ("# Subsystem 6, the backup engine: above the caches, the file layer, the\n# session and the options.",
         "# Subsystem 6, the backup engine: above the operation floor, the caches,\n# the file layer, the session "
         "and the options."),
        (re.compile(r"qel_folder_library\(qel_backup backup STATIC LINKS "),
         "qel_folder_library(qel_backup backup STATIC LINKS qel_operation "),
        (re.compile(r"qel_folder_library\(qel_restore_objs restore LINKS qel_backup "),
         "qel_folder_library(qel_restore_objs restore LINKS qel_backup qel_operation "),
        (re.compile(r"qel_folder_library\(qel_snapshot_objs snapshot LINKS "),
         "qel_folder_library(qel_snapshot_objs snapshot LINKS qel_operation "),
        (re.compile(r"qel_folder_library\(qel_diskmap_objs diskmap LINKS "),
         "qel_folder_library(qel_diskmap_objs diskmap LINKS qel_operation "),
        (re.compile(r"target_link_libraries\(qel_restore PUBLIC qel_build_flags qel_backup "),
         "target_link_libraries(qel_restore PUBLIC qel_build_flags qel_backup qel_operation "),
        (re.compile(r"qel_folder_library\(qel_client client STATIC LINKS (.*?)qel_backup "),
         r"qel_folder_library(qel_client client STATIC LINKS \1qel_backup qel_operation "),
    ], log)
    edit(root, "tests/CMakeLists.txt", [
        ("foreach(check layers links file-calls weak wiring plugins)",
         "foreach(check layers links file-calls weak wiring plugins engines)"),
        (re.compile(r"(qel_test_binary\(test_cache cache LINKS qel_cache\)\n)"), r"""\1# The operation floor (tests/operation): its progress tests share the
# backup engine's frame (tests/backup/backup_fixture.h) and the client
# table's NAS facts come from the snapshot layer, so it links the restore
# library; hangs are its likely failure, as the backup engine's.
qel_test_binary(test_operation operation TIMEOUT 120 WATCHDOG_MS 60000
                LINKS qel_restore qel_test_server qel_test_peers)
"""),
    ], log)


def edit_seams(root, log):
    with open(os.path.join(HERE, "seams_engines.py.in"), encoding="utf-8") as fh:
        block = fh.read()
    edit(root, "tools/seams/check_seams.py", [
        ('    ["src/cache"],\n    ["src/backup"],\n',
         '    ["src/cache"],\n    ["src/operation"],\n    ["src/backup"],\n'),
        ("\nCHECKS = {", "\n" + block + "CHECKS = {"),
        ('"weak": check_weak, "wiring": check_wiring, "plugins": check_plugins}',
         '"weak": check_weak, "wiring": check_wiring, "plugins": check_plugins,\n'
         '          "engines": check_engines}'),
        ("Usage: check_seams.py [--root DIR] [layers|links|file-calls|weak|wiring|plugins ...]",
         "Usage: check_seams.py [--root DIR] [layers|links|file-calls|weak|wiring|plugins|engines ...]"),
        ("""              CMake list links a library of the client (a plug-in is a
              library outside the client, loaded like any other)
""", """              CMake list links a library of the client (a plug-in is a
              library outside the client, loaded like any other)
  engines     src/operation (what the engines share) includes a header of
              an engine (src/backup, src/restore, src/snapshot,
              src/diskmap), or a file of one engine includes a header of
              another outside the edges ENGINE_EXCEPTIONS lists
"""),
    ], log)
    edit(root, "tests/tools/seams/planted_breaches_test.py", [
        ('for check in ("layers", "links", "file-calls", "weak", "wiring", "plugins"):',
         'for check in ("layers", "links", "file-calls", "weak", "wiring", "plugins", "engines"):'),
        ("\n]\n\n\ndef run_check", """
    ("the restore library including a backup header", "engines",
     "src/snapshot/planted.cpp", "// first line\\n#include \\"backup/control/backup_spec.h\\"\\n", None,
     ["src/snapshot/planted.cpp:2:", "(src/backup/control/backup_spec.h)",
      "src/snapshot (the restore library) includes a header of src/backup (the backup engine)"]),
    ("the operation floor including an engine", "engines",
     "src/operation/planted.cpp", "#include \\"restore/list/restore_spec.h\\"\\n", None,
     ["src/operation/planted.cpp:1:", "src/operation includes no engine (src/restore)"]),
]


def run_check"""),
    ], log)


def edit_docs(root, log):
    rel = "docs/ARCHITECTURE.md"
    text = read(root, rel)
    lines = text.split("\n")
    out, inserted = [], False
    row = re.compile(r"^\| (\d+) \| (.*)$")
    for line in lines:
        m = row.match(line)
        if m and inserted:
            line = f"| {int(m.group(1)) + 1} | {m.group(2)}"
        out.append(line)
        if m and "`src/cache`" in line and not inserted:
            out.append(f"| {int(m.group(1)) + 1} | `src/operation` | `qel_operation` | what every engine "
                       "shares, in four folders: `progress/` (the task and tasklet status, status blocks "
                       "and output, the rc log, condition waits, final statistics, remote progress, the "
                       "restore status record and callbacks), `inventory/` (the client's copy of the server "
                       "inventory: correspondence tables, file-space registration and updates, the "
                       "session's tables, inventory queries, the directory tree, backup-set questions), "
                       "`journal/` (the journal service's client), `objsets/` (the object enumerator). It "
                       "includes no engine |")
            inserted = True
    if not inserted:
        log(f"left alone: {rel}: no row of src/cache in the layer table")
        return
    text = "\n".join(out)
    write(root, rel, text)
    edit(root, rel, [
        ("| `qel_backup` | subsystem 6: the backup engine |",
         "| `qel_backup` | subsystem 6: the backup engine, by job: `walk/` (what a request becomes), "
         "`txn/` (what goes to the server), `control/` (the operation) |"),
        ("| `qel_restore` | subsystems 7 to 9: restore and query,",
         "| `qel_restore` | subsystems 7 to 9: restore (`src/restore` by job: `list/`, `write/`, "
         "`control/`, `kinds/`),"),
        ("`Seams.links`, `Seams.file-calls`, `Seams.weak`, `Seams.wiring` and\n`Seams.plugins`:",
         "`Seams.links`, `Seams.file-calls`, `Seams.weak`, `Seams.wiring`,\n`Seams.plugins` and "
         "`Seams.engines`:"),
        ("\n\n`Seams.planted` plants each kind of breach",
         "\n- no file of `src/operation` includes a header of an engine (`src/backup`,\n"
         "  `src/restore`, `src/snapshot`, `src/diskmap`), and no file of one engine\n"
         "  includes a header of another outside the edges the script's\n"
         "  `ENGINE_EXCEPTIONS` lists (the groupware driver of the NAS and groupware\n"
         "  restores, and the edges still to be taken off).\n"
         "\n`Seams.planted` plants each kind of breach"),
    ], log, soft=True)
    edit(root, "README.md", [
        ("`src/comm`, `src/session` and `src/fileio` are each split into folders by\njob (`src/session/signon`, `src/fileio/stream`, ...);",
         "`src/comm`, `src/session`, `src/fileio`, `src/operation`, `src/backup` and\n`src/restore` are each split "
         "into folders by job (`src/session/signon`,\n`src/fileio/stream`, `src/backup/txn`, ...);"),
        ("the backup disk cache), then subsystems 7 to 9",
         "the backup disk cache), then\n`src/operation` (what the engines share: progress and status, the client's\n"
         "copy of the server inventory, the journal service's client, object sets),\n`src/backup` (subsystem 6, "
         "the backup engine), then subsystems 7 to 9"),
        ("(the restore\nand query engine: inventory queries, the directory tree of a file space,\ncorrespondence tables)",
         "(the restore\nengine)"),
    ], log, soft=True)


# ----------------------------------------------------------------- report

def report_edges(root, moves):
    """The includes between the floors that the moves leave: src/operation
    including an engine, and restore, snapshot or disk mapping including
    backup."""
    files = set(tracked(root))
    exists = files.__contains__
    engines = ("src/backup/", "src/restore/", "src/snapshot/", "src/diskmap/")
    up, across = [], []
    for rel in sorted(files):
        if not rel.startswith("src/") or not rel.endswith(SOURCE_SUFFIXES):
            continue
        new_rel = moves.get(rel, rel)
        for i, line in enumerate(read(root, rel).split("\n")):
            m = INCLUDE_LINE_RE.match(line)
            if not m:
                continue
            target, _ = resolve(exists, rel, m.group(2))
            if target is None:
                continue
            new_target = moves.get(target, target)
            if new_rel.startswith("src/operation/") and new_target.startswith(engines):
                up.append(f"{new_rel}:{i + 1}: {new_target}")
            elif new_rel.startswith(engines[1:]) and new_target.startswith("src/backup/"):
                across.append(f"{new_rel}:{i + 1}: {new_target}")
    return up, across


# ------------------------------------------------------------------- main

def main(argv):
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    root = None
    map_path = os.path.join(HERE, "floors.map")
    places, report, dry, patches_only, commit = [], False, False, False, False
    args = iter(argv)
    for a in args:
        if a in ("-h", "--help"):
            print(__doc__)
            return 0
        elif a == "--root":
            root = next(args)
        elif a == "--map":
            map_path = next(args)
        elif a == "--place":
            places.append(next(args))
        elif a.startswith("--place="):
            places.append(a[len("--place="):])
        elif a == "--report":
            report = True
        elif a == "--table":
            fm = parse_map(map_path)
            print("| old path | new path | reason |\n|---|---|---|")
            for old, new in fm.moves.items():
                print(f"| `{old}` | {'(stays)' if new == old else '`' + new + '`'} | {fm.reasons[old]} |")
            return 0
        elif a == "--dry-run":
            dry = True
        elif a == "--patches-only":
            patches_only = True
        elif a == "--commit":
            commit = True
        else:
            sys.stderr.write(__doc__)
            return 2
    if root is None:
        root = run(os.getcwd(), "git", "rev-parse", "--show-toplevel").stdout.strip()
    root = os.path.abspath(root)
    started = time.monotonic()
    log = lambda s: print(s, flush=True)
    notes = []
    try:
        fm = parse_map(map_path)
        if report:
            check_not_run(root)
            try:
                moves = plan_moves(root, fm, places, notes)
            except Stop as e:
                log(str(e))
                moves = {o: n for o, n in fm.moves.items()}
            for n in notes:
                log(n)
            up, across = report_edges(root, moves)
            log(f"src/operation including an engine ({len(up)}):")
            for e in up:
                log("  " + e)
            log(f"restore, snapshot and disk mapping including backup ({len(across)}):")
            for e in across:
                log("  " + e)
            return 0
        check_clean(root)
        check_not_run(root)
        moves = plan_moves(root, fm, places, notes)
        for n in notes:
            log(n)
        if dry:
            sources = scanned_sources(root)
            edits, broken = plan_includes(root, {o: n for o, n in moves.items() if o != n}, sources)
            log(f"dry run: {sum(o != n for o, n in moves.items())} moves, "
                f"{sum(len(e) for e in edits.values())} includes in {len(edits)} files to rewrite")
            for b in broken:
                log("would break: " + b)
            return 1 if broken else 0
        head = run(root, "git", "rev-parse", "HEAD").stdout.strip()
        try:
            apply_patches(root, commit, log)
            if patches_only:
                log(f"patches only: done in {time.monotonic() - started:.1f} s")
                return 0
            moves = {o: n for o, n in moves.items() if o != n}
            sources = scanned_sources(root)
            edits, broken = plan_includes(root, moves, sources)
            found_before = resolved_counts(root, sources)
            if broken:
                raise Stop("includes that would find no file after the moves:\n  " + "\n  ".join(broken))
            mentions = mention_files(root)
            texts = {}
            for rel in set(edits) | set(mentions):
                text = read(root, rel)
                if rel in edits:
                    text = apply_include_edits(text, edits[rel])
                text = rewrite_mentions(text, moves, skip_includes=rel.endswith(SOURCE_SUFFIXES))
                texts[rel] = text
            by_dest = collections.defaultdict(list)
            for old, new in moves.items():
                if os.path.basename(old) == os.path.basename(new):
                    by_dest[os.path.dirname(new)].append(old)
                else:
                    os.makedirs(os.path.join(root, os.path.dirname(new)), exist_ok=True)
                    run(root, "git", "mv", old, new)
            for dest, olds in by_dest.items():
                os.makedirs(os.path.join(root, dest), exist_ok=True)
                for i in range(0, len(olds), 200):
                    run(root, "git", "mv", *olds[i:i + 200], dest + "/")
            log(f"moved {len(moves)} files")
            changed = 0
            for rel, text in texts.items():
                new_rel = moves.get(rel, rel)
                if text != read(root, new_rel):
                    write(root, new_rel, text)
                    changed += 1
            log(f"rewrote {sum(len(e) for e in edits.values())} includes; {changed} files changed")
            maps = write_maps(root, fm, log)
            log(f"wrote {len(maps)} map.h files")
            edit_cmake(root, log)
            edit_seams(root, log)
            edit_docs(root, log)
            # The tree was clean: everything that changed is the tool's.
            run(root, "git", "add", "-A")
            # The result: every include found its file, and the seams hold.
            found_after = resolved_counts(root, [moves.get(r, r) for r in sources])
            lost = [f"{moves.get(r, r)}: {n} includes found their file, {found_after[moves.get(r, r)]} now"
                    for r, n in found_before.items() if found_after[moves.get(r, r)] != n]
            if lost:
                raise Stop("includes that find no file after the moves:\n  " + "\n  ".join(lost))
            seams = run(root, sys.executable, "tools/seams/check_seams.py", "--root", root, check=False)
            log(seams.stdout.rstrip())
            if seams.returncode != 0:
                log("the seam check fails on the result (see above): the tree is left as it is "
                    "for a look; git reset --hard " + head[:12] + " takes it back")
                return 1
            if commit:
                subprocess.run(["git", "commit", "-q", "-F", "-"], cwd=root, input=MOVE_MESSAGE,
                               text=True, check=True)
                log("committed: " + run(root, "git", "log", "--oneline", "-1").stdout.strip())
        except Stop:
            run(root, "git", "reset", "-q", "--hard", head, check=False)
            run(root, "git", "clean", "-q", "-fd", "--", "src", "tests", check=False)
            log("the tree is back at " + head[:12])
            raise
    except Stop as e:
        print(f"move_floors: {e}", file=sys.stderr)
        return 1
    log(f"done in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
