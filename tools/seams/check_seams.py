#!/usr/bin/env python3
"""Checks the seams of the source tree; run by ctest, fails on the first kind
of breach it finds and names every breach.

  layers      a library includes a header of a library above it (the order
              of building: host, the foundation, options, comm, session, ...),
              by a quoted, an angle-bracket or a relative include; a folder of
              src/ that has no rank; code of src/ that includes a file outside
              src/
  links       a CMake link list (target_link_libraries, the LINKS of
              qel_folder_library) names a library above the one it links
  file-calls  code above src/host/ calls the system's file functions instead
              of host::FileSystem (src/host/file_system.h)
  weak        a weak definition anywhere in src/
  wiring      code of src/ other than src/client/client_modules.cpp registers
              a service table (the layers are wired in one place)
  tables      a service table (a struct of src/ that lists its members with
              forEachMember, or a hook of SERVICE_SETTERS) without its
              registration in SERVICE_SETTERS, missing from the wiring list
              (qsServiceMembersNotBuilt) or from docs/ARCHITECTURE.md; a
              registration of src/ that SERVICE_SETTERS lacks; a row of the
              document for a table that is gone
  plugins     a plug-in library of src/plugins/ includes a header of the
              client other than the records it exchanges with it, or its
              CMake list links a library of the client (a plug-in is a
              library outside the client, loaded like any other)
  engines     src/operation (what the engines share) includes a header of
              an engine (src/backup, src/restore, src/snapshot,
              src/diskmap), or a file of one engine includes a header of
              another outside the edges ENGINE_EXCEPTIONS lists
  wx          a file outside src/host/ui/wx/ (the window layer's wx backend)
              includes a wxWidgets header: the GUI and its tests reach wx
              through the window layer only, which keeps wx's headers out of
              every other file's compile
  faces       a file of an engine includes a header the engine takes through
              its face (FACES: src/backup takes fileio/scan/ and
              fileio/stream/ through fileio/object_source.h, the restore
              writer src/restore/write takes fileio/stream/ and the
              directory, link and open pieces through
              fileio/object_sink.h) outside the
              edges FACE_EXCEPTIONS lists
  rc-literals a return code written as a number in src/backup or src/restore
              where a name of common/util/rc.h belongs (RC_LITERAL_RULES
              says where: comparisons with and assignments to a code
              variable, the case labels of a switch over one, the lists of
              in(code, {...}), the returns of a function that returns named
              codes), outside the codes RC_LITERAL_EXCEPTIONS still lists
  messages    a message number defined outside common/nls/msg_numbers.h (a
              constant named kMsg... or MSG_... with a number for its value,
              declared or an enumerator, in src/ but the GUI's folders, whose numbers are
              the GUI's), or a number or a name defined twice in it

Usage: check_seams.py [--root DIR] [layers|links|file-calls|weak|wiring|tables|plugins|engines|wx|
                                    faces|messages|rc-literals ...]
"""
import os
import re
import sys

# Folders from the bottom up, by their path from the top of the tree. One
# rank may include and link only its own and lower ranks. The foundation
# (subsystem 1) is one library of several folders, and so are restore,
# snapshot and disk mapping (subsystems 7 to 9), and VSS and system state
# (subsystems 10 and 11); the GUI folders are one
# layer. The storage-server stand-in speaks through the virtual server's
# codec and sits right above it.
LAYERS = [
    ["src/host"],
    ["src/common/string", "src/common/util", "src/common/nls", "src/common/trace", "src/platform"],
    ["src/options"],
    ["src/comm"],
    ["src/session"],
    ["src/fileio"],
    ["src/cache"],
    ["src/operation"],
    ["src/backup"],
    ["src/restore", "src/snapshot", "src/diskmap"],
    ["src/vss", "src/sysstate"],
    ["src/vserver"],
    ["tests/support/server"],
    ["src/client"],
    ["src/gui/controllers", "src/gui/shell", "src/gui/prefs", "src/gui/wizards", "src/gui/admin"],
    ["src/tools/dirmount"],
    # Plug-in libraries of our own: outside the client, they share only the
    # record headers of PLUGIN_RECORDS with it (the plugins check).
    ["src/plugins"],
]
RANKED = [folder for folders in LAYERS for folder in folders]

# The system's file calls with the fewest arguments each takes: a call with
# fewer is some member of the same name (TextLineList::read(name)).
FILE_CALLS = {
    "fopen": 2, "freopen": 3, "fdopen": 2, "tmpfile": 0, "opendir": 1, "fdopendir": 1,
    "readdir": 1, "closedir": 1, "mkdir": 1, "rmdir": 1, "unlink": 1, "unlinkat": 3,
    "rename": 2, "renameat": 4, "remove": 1, "stat": 2, "lstat": 2, "fstat": 2,
    "fstatat": 4, "statx": 5, "access": 2, "faccessat": 4, "chmod": 2, "fchmod": 2, "chown": 3,
    "fchown": 3, "truncate": 2, "ftruncate": 2, "fsync": 1, "fdatasync": 1, "open": 2,
    "openat": 3, "creat": 2, "close": 1, "read": 3, "write": 3, "pread": 4, "pwrite": 4,
    "lseek": 3, "flock": 2, "fcntl": 2, "getxattr": 4, "setxattr": 5, "listxattr": 3,
    "removexattr": 2, "symlink": 2, "readlink": 3, "link": 2, "utimensat": 4, "getcwd": 2,
    "mkstemp": 1, "mkostemp": 2, "realpath": 2,
    # The large-file forms.
    "fopen64": 2, "freopen64": 3, "tmpfile64": 0, "readdir64": 1, "stat64": 2, "lstat64": 2,
    "fstat64": 2, "fstatat64": 4, "truncate64": 2, "ftruncate64": 2, "open64": 2,
    "openat64": 3, "creat64": 2, "pread64": 4, "pwrite64": 4, "lseek64": 3, "mkstemp64": 1,
    "mkostemp64": 2,
    # The extended attributes of a link itself and of an open descriptor.
    "lgetxattr": 4, "fgetxattr": 4, "lsetxattr": 5, "fsetxattr": 5, "llistxattr": 3,
    "flistxattr": 3, "lremovexattr": 2, "fremovexattr": 2,
}
FILE_CALL_RE = re.compile(r"(?P<pre>(?:\b\w+)?(?:::|\.|->))?\b(?P<name>" + "|".join(FILE_CALLS) +
                          r")\s*\(")
FILE_TYPES_RE = re.compile(r"std::(filesystem|ifstream|ofstream|fstream)\b|#\s*include\s*<(filesystem|fstream|dirent\.h|fcntl\.h|sys/file\.h|sys/xattr\.h)>")
# The registrations of the service tables (common/util/service_table.h and
# docs/ARCHITECTURE.md), each with the table it registers: a struct of
# members (forEachMember) or a one-function hook, by the name the wiring list
# and docs/ARCHITECTURE.md give it. Only the wiring calls them.
SERVICE_SETTERS = {
    "memSetReportHooks": "MemReportHooks",
    "optRegisterFsServices": "optFsServices",
    "prevRegisterServices": "prevServices",
    "psqSetSessionServices": "psqSessionServices",
    "optSetServerSetServices": "optServerSetServices",
    "clmRegisterServices": "clmServices",
    "cuRegisterHdwServices": "cuHdwServices",
    "evRegisterCollectorServices": "evCollectorServices",
    "nlRegisterStatsEventServices": "nlStatsEventServices",
    "commSetSessServices": "commSessServices",
    "qlnSetServerHooks": "qlnServerHooks",
    "vsRegisterModeFactories": "vsModeFactories",
    "cuRegisterInsertServices": "cuInsertServices",
    "fioRegisterSystemFileScanners": "fioSystemFileScanners",
    "fmRegisterSysObjServices": "fmSysObjServices",
    "fsRegisterUpperServices": "fsUpperServices",
    "fioRegisterSysStateServices": "fioSysStateServices",
    "optSetLocalFileSpaceSource": "optLocalFileSpaceSource",
    "psSetSysInfoOptionsHook": "psSysInfoOptionsHook",
    "psHsmRegisterStagingDirectory": "psHsmStagingDirFn",
    "sessSetReleaseHook": "sessReleaseHookFn",
    "baRegisterServices": "baServices",
    "baRegisterBrvServices": "baBrvServices",
    "baRegisterOperationServices": "baOperationServices",
    "baRegisterSnapDiffServices": "baSnapDiffServices",
    "baRegisterSysObjServices": "baSysObjServices",
    "baRegisterRestartServices": "baRestartServices",
    "ctRegisterNasVolumeServices": "ctNasVolumeServices",
    "psRegisterClusterServices": "psClusterServices",
    "snapRegisterRestoreVssServices": "snapRestoreVssServices",
    "rpRegisterVssListServices": "rpVssListServices",
    "rsRegisterSysObjServices": "rsSysObjServices",
    "rsRegisterDirectoryServices": "rsDirectoryServices",
}
SETTER_RE = re.compile(r"(?P<pre>(?:\b\w+)?(?:::|\.|->))?\b(?P<name>" + "|".join(SERVICE_SETTERS) +
                       r")\s*\(")
WIRING = "client/client_modules.cpp"
# The plug-in libraries and the client headers they may include: the records
# handed between the client and a plug-in, which hold no code of the client.
PLUGINS = "src/plugins"
PLUGIN_RECORDS = {
    "src/platform/pi_format.h", "src/platform/pi_snapshot_format.h",
    "src/platform/pi_hdw_format.h", "src/platform/pi_image_format.h", "src/snapshot/snap_vol_list.h", "src/common/string/qschar.h",
}
WEAK_RE = re.compile(r"__attribute__\s*\(\(\s*weak|#\s*pragma\s+weak|\[\[\s*gnu::weak")
INCLUDE_RE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"(?P<q>[^"\n]+)"|<(?P<a>[^>\n]+)>)', re.M)
SOURCE_SUFFIXES = (".h", ".cpp", ".def", ".inc")


def rank_of(rel):
    """The layer rank of a path from the top of the tree, or None."""
    rel = rel.replace(os.sep, "/")
    for rank, folders in enumerate(LAYERS):
        for folder in folders:
            if rel == folder or rel.startswith(folder + "/"):
                return rank
    return None


def folder_of(rel):
    """The ranked folder a path lies in, for the messages."""
    rel = rel.replace(os.sep, "/")
    for folder in RANKED:
        if rel == folder or rel.startswith(folder + "/"):
            return folder
    return None


TOKEN_RE = re.compile(r'//[^\n]*|/\*.*?(?:\*/|\Z)|R"(?P<delim>[^(\s"]*)\(.*?(?:\)(?P=delim)"|\Z)'
                      r'|"(?:\\.|[^"\\])*(?:"|\Z)|\'(?:\\.|[^\'\\])*(?:\'|\Z)', re.S)


def _blank(m):
    tok = m.group(0)
    if tok.startswith("//"):
        return ""
    if tok.startswith("/*"):
        return "\n" * tok.count("\n")
    if tok.startswith("R"):
        return 'R""' + "\n" * tok.count("\n")
    return tok[0] * 2


def strip_comments_and_strings(text):
    """The text with comments dropped (their line breaks kept) and every
    string and character literal emptied."""
    return TOKEN_RE.sub(_blank, text)


def walk(root, top):
    base = os.path.join(root, top)
    for dirpath, dirs, files in os.walk(base):
        dirs.sort()
        for f in sorted(files):
            if f.endswith(SOURCE_SUFFIXES):
                path = os.path.join(dirpath, f)
                yield os.path.relpath(path, root).replace(os.sep, "/"), path


def sources(root):
    """The sources of src/, by their path from src/."""
    for rel, path in walk(root, "src"):
        yield rel[len("src/"):], path


def resolve_include(root, rel, name, quoted):
    """The file an include names, by its path from the top of the tree, or
    None when it is none of the tree's (a system or a generated header).
    A quoted name is looked for beside the including file first; then the
    include path: src/, and tests/ for the code under tests/."""
    bases = []
    if quoted:
        bases.append(os.path.dirname(rel))
    bases.append("src")
    if rel.startswith("tests/"):
        bases.append("tests")
    for base in bases:
        cand = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if cand.startswith("../"):
            return cand  # outside the tree: named as it is
        if os.path.isfile(os.path.join(root, cand)):
            return cand
    return None


def check_layers(root):
    bad = []
    # Every folder of src/ with sources lies in a ranked folder; the folders
    # that only hold ranked ones (src/common, src/gui) hold no sources.
    for dirpath, dirs, files in os.walk(os.path.join(root, "src")):
        dirs.sort()
        rel = os.path.relpath(dirpath, root).replace(os.sep, "/")
        if rel == "src" or rank_of(rel) is not None:
            continue
        holds_ranked = any(f.startswith(rel + "/") for f in RANKED)
        has_sources = any(f.endswith(SOURCE_SUFFIXES) for f in files)
        if not holds_ranked or has_sources:
            bad.append(f"{rel}/: a folder with no rank in the order of building "
                       f"(add it to LAYERS in tools/seams/check_seams.py)")
            dirs[:] = []
    files = list(walk(root, "src")) + list(walk(root, "tests/support/server"))
    for rel, path in files:
        mine = rank_of(rel)
        if mine is None:
            continue
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for m in INCLUDE_RE.finditer(text):
            quoted = m.group("q") is not None
            name = m.group("q") if quoted else m.group("a")
            shown = f'"{name}"' if quoted else f"<{name}>"
            line = text.count("\n", 0, m.start()) + 1
            target = resolve_include(root, rel, name, quoted)
            if target is None:
                continue
            if rel.startswith("src/") and not target.startswith("src/"):
                bad.append(f"{rel}:{line}: includes {shown} ({target}), a file outside src/")
                continue
            theirs = rank_of(target)
            if theirs is not None and theirs > mine:
                bad.append(f"{rel}:{line}: includes {shown} ({target}), a library above it "
                           f"({folder_of(rel)} includes {folder_of(target)})")
    return bad


def cmake_calls(text):
    """(command, arguments, line) of each command of a CMake file."""
    text = re.sub(r"#[^\n]*", lambda m: " " * len(m.group(0)), text)
    for m in re.finditer(r"\b(\w+)[ \t]*\(", text):
        depth, i = 1, m.end()
        while i < len(text) and depth:
            if text[i] == "(":
                depth += 1
            elif text[i] == ")":
                depth -= 1
            i += 1
        args = re.findall(r'"[^"]*"|[^\s()]+', text[m.end():i - 1])
        yield m.group(1), [a.strip('"') for a in args], text.count("\n", 0, m.start()) + 1


def check_links(root):
    """Each library and program of src/ and of the stand-in has the rank of
    its folder (a library made of other libraries' objects, theirs); it may
    link only libraries of its own or a lower rank."""
    lists = []
    for top in ("src", "tests/support/server"):
        for dirpath, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            if "CMakeLists.txt" in files:
                path = os.path.join(dirpath, "CMakeLists.txt")
                lists.append((os.path.relpath(path, root).replace(os.sep, "/"), path))
    ranks, links = {}, []
    for rel, path in lists:
        here = os.path.dirname(rel)
        with open(path, encoding="utf-8", errors="replace") as fh:
            calls = list(cmake_calls(fh.read()))
        for cmd, args, line in calls:
            if not args:
                continue
            target = args[0]
            if cmd == "qel_folder_library" and len(args) >= 2:
                ranks[target] = ("src/" + args[1], rank_of("src/" + args[1]))
                if "LINKS" in args:
                    links.append((rel, line, target, args[args.index("LINKS") + 1:]))
            elif cmd in ("add_library", "add_executable"):
                parts = re.findall(r"\$<TARGET_OBJECTS:(\w+)>", " ".join(args[1:]))
                if parts:
                    ranks[target] = ("objects", parts)
                else:
                    ranks[target] = (here, rank_of(here))
            elif cmd == "target_link_libraries":
                links.append((rel, line, target, args[1:]))
    # A library of objects takes the highest rank among its parts.
    for target, (where, rank) in list(ranks.items()):
        if where == "objects":
            parts = [ranks[p] for p in rank if p in ranks and ranks[p][1] is not None]
            top = max(parts, key=lambda r: r[1]) if parts else (None, None)
            ranks[target] = top
    bad = []
    for rel, line, target, libs in links:
        if target not in ranks or ranks[target][1] is None:
            continue
        where, mine = ranks[target]
        for lib in libs:
            if lib in ranks and ranks[lib][1] is not None and ranks[lib][1] > mine:
                bad.append(f"{rel}:{line}: {target} ({folder_of(where)}) links {lib} "
                           f"({folder_of(ranks[lib][0])}), a library above it")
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
        # The plug-ins are libraries outside the client: they do not link
        # its host layer.
        if rel.startswith("host/") or ("src/" + rel).startswith(PLUGINS + "/"):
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


def check_wiring(root):
    bad = []
    for rel, path in sources(root):
        if rel == WIRING:
            continue
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = strip_comments_and_strings(fh.read())
        for m in SETTER_RE.finditer(text):
            if m.group("pre") or declared_not_called(text, m.start("name")):
                continue
            no = text.count("\n", 0, m.start()) + 1
            bad.append(f"src/{rel}:{no}: registers a service table ({m.group('name')}); only "
                       f"src/{WIRING} does (offer the members instead)")
    return bad


# The wiring list: the function of WIRING that names every service table
# (the not-built members after start-up), and the document whose section
# of service tables names each with what it asks.
WIRING_LIST = "qsServiceMembersNotBuilt"
DOCS = "docs/ARCHITECTURE.md"
DOCS_TABLES = "## The run-time edges: service tables"
STRUCT_RE = re.compile(r"\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?(?::[^{;()]*)?\{")
MEMBER_LIST_RE = re.compile(r"\bstatic\s+void\s+forEachMember\b")
REGISTRATION_RE = re.compile(r"^[ \t]*(?:void|int|bool)\s+(\w+(?:Register|Set)\w*Services)\s*\(", re.M)
DECLARED_RE = re.compile(r"^[ \t]*(?:void|int|bool)\s+(\w+)\s*\(", re.M)


def closing_brace(text, start):
    """The index just past the brace that closes the one at start."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    return len(text)


def service_tables(root):
    """{name: "src/<file>:<line>"} of the structs of src/ that list their
    members (forEachMember): the service tables."""
    tables = {}
    for rel, path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = strip_comments_and_strings(fh.read())
        if not MEMBER_LIST_RE.search(text):
            continue
        spans = []
        for m in STRUCT_RE.finditer(text):
            spans.append((m.group(1), m.start(), closing_brace(text, m.end() - 1)))
        for m in MEMBER_LIST_RE.finditer(text):
            inside = [s for s in spans if s[1] < m.start() < s[2]]
            if inside:
                name, start, _ = max(inside, key=lambda s: s[1])
                tables[name] = f"src/{rel}:{text.count(chr(10), 0, start) + 1}"
    return tables


def wiring_list_names(text):
    """The string literals of the wiring list's body, or None without it."""
    m = re.search(r"\b" + WIRING_LIST + r"\s*\(\s*\)\s*\{", text)
    if m is None:
        return None
    body = text[m.end() - 1:closing_brace(text, m.end() - 1)]
    return set(re.findall(r'"(\w+)"', body))


def docs_table_names(text):
    """{name: line} of the rows of the document's table of service tables,
    or None without that section."""
    start = text.find(DOCS_TABLES + "\n")
    if start < 0:
        return None
    end = text.find("\n## ", start + len(DOCS_TABLES))
    names = {}
    for m in re.finditer(r"^\| `(\w+)`", text[start:end if end >= 0 else len(text)], re.M):
        names[m.group(1)] = text.count("\n", 0, start + m.start()) + 1
    return names


def check_tables(root):
    bad = []
    tables = service_tables(root)
    # Every registration of src/ is known to the wiring check, and every one
    # it knows is declared.
    declared = {}
    for rel, path in sources(root):
        if not rel.endswith(".h"):
            continue
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = strip_comments_and_strings(fh.read())
        for m in DECLARED_RE.finditer(text):
            declared.setdefault(m.group(1), f"src/{rel}:{text.count(chr(10), 0, m.start()) + 1}")
        for m in REGISTRATION_RE.finditer(text):
            if m.group(1) not in SERVICE_SETTERS:
                no = text.count("\n", 0, m.start()) + 1
                bad.append(f"src/{rel}:{no}: {m.group(1)} registers a service table the wiring "
                           f"check does not know (add it to SERVICE_SETTERS in "
                           f"tools/seams/check_seams.py)")
    for setter, table in SERVICE_SETTERS.items():
        if setter not in declared:
            bad.append(f"tools/seams/check_seams.py: SERVICE_SETTERS names {setter} ({table}), "
                       f"which no header of src/ declares (take it off)")
    registered = set(SERVICE_SETTERS.values())
    hooks = {t for s, t in SERVICE_SETTERS.items() if s in declared} - set(tables)
    for name, where in sorted(tables.items()):
        if name not in registered:
            bad.append(f"{where}: the service table {name} has no registration in "
                       f"SERVICE_SETTERS (tools/seams/check_seams.py)")
    # The wiring list and the document name every table, and no other.
    wiring = os.path.join(root, "src", WIRING)
    text = open(wiring, encoding="utf-8", errors="replace").read() if os.path.isfile(wiring) else ""
    listed = wiring_list_names(text)
    docs_path = os.path.join(root, DOCS)
    docs = (docs_table_names(open(docs_path, encoding="utf-8", errors="replace").read())
            if os.path.isfile(docs_path) else None)
    if listed is None:
        bad.append(f"src/{WIRING}: no {WIRING_LIST}() (the wiring list of the service tables)")
    if docs is None:
        bad.append(f"{DOCS}: no section \"{DOCS_TABLES[3:]}\"")
    for name in sorted((set(tables) & registered) | hooks):
        where = tables.get(name) or declared.get(
            next(s for s, t in SERVICE_SETTERS.items() if t == name), "src/")
        if listed is not None and name not in listed:
            bad.append(f"{where}: the service table {name} is missing from the wiring list "
                       f"({WIRING_LIST} in src/{WIRING})")
        if docs is not None and name not in docs:
            bad.append(f"{where}: the service table {name} is missing from {DOCS} "
                       f"(\"{DOCS_TABLES[3:]}\")")
    for name, line in sorted((docs or {}).items()):
        if name not in tables and name not in hooks:
            bad.append(f"{DOCS}:{line}: names {name}, which is no service table of src/ "
                       f"(take its row off)")
    return bad


def check_plugins(root):
    bad = []
    for rel, path in walk(root, PLUGINS):
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for m in INCLUDE_RE.finditer(text):
            quoted = m.group("q") is not None
            name = m.group("q") if quoted else m.group("a")
            target = resolve_include(root, rel, name, quoted)
            if target is None or target.startswith(PLUGINS + "/") or target in PLUGIN_RECORDS:
                continue
            if target.startswith("src/") or target.startswith("../") or target.startswith("tests/"):
                shown = f'"{name}"' if quoted else f"<{name}>"
                line = text.count("\n", 0, m.start()) + 1
                bad.append(f"{rel}:{line}: includes {shown} ({target}), a header of the client; a "
                           f"plug-in shares only the record headers (PLUGIN_RECORDS)")
    for dirpath, dirs, files in os.walk(os.path.join(root, PLUGINS)):
        dirs.sort()
        if "CMakeLists.txt" not in files:
            continue
        path = os.path.join(dirpath, "CMakeLists.txt")
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, encoding="utf-8", errors="replace") as fh:
            calls = list(cmake_calls(fh.read()))
        for cmd, args, line in calls:
            if cmd != "target_link_libraries" or not args:
                continue
            for lib in args[1:]:
                if lib.startswith("qel_"):
                    bad.append(f"{rel}:{line}: {args[0]} links {lib}, a library of the client; a "
                               f"plug-in links none")
    return bad


# The engines and the floor beneath them. src/operation holds what the
# engines share (progress and status, the client's copy of the server
# inventory, the journal service's client, object sets) and includes no
# engine; a file of one engine includes no header of another outside
# ENGINE_EXCEPTIONS. Restore, snapshot and disk mapping are one engine
# here, as they are one library: they call one another.
OPERATION = "src/operation"
ENGINES = {
    "src/backup": "the backup engine",
    "src/restore": "the restore library",
    "src/snapshot": "the restore library",
    "src/diskmap": "the restore library",
}
# (including file, included header) of the edges between engines that
# remain, each with what it stands for.
ENGINE_EXCEPTIONS = {
    # The named exception: the NAS and groupware restores hand a groupware
    # database to the groupware driver, which also backs it up.
    ("src/restore/kinds/plugin_restore.cpp", "src/backup/txn/talv_driver.h"):
        "the groupware driver",
    # Still to be taken off: the operation services (NAS restore members)
    # and the records of an operation's item, which the restore library
    # fills or reads.
    ("src/restore/kinds/plugin_restore.cpp", "src/backup/txn/txn_operation.h"):
        "baOperationServices: the NAS image restore",
    ("src/snapshot/image_backup_ops.cpp", "src/backup/txn/txn_item.h"):
        "the image backup's item",
    ("src/snapshot/image_backup_ops.cpp", "src/backup/txn/txn_operation.h"):
        "baOperationServices: the image backup",
    ("src/snapshot/nas_object.cpp", "src/backup/txn/txn_operation.h"):
        "baOperationServices: the NAS backup and restore",
    ("src/snapshot/nas_object.h", "src/backup/txn/txn_item.h"):
        "the NAS backup's item (the legacy status record)",
    # Still to be taken off: the local policy manager's group leaders.
    ("src/diskmap/lpm_manager.cpp", "src/backup/txn/group_leader.h"):
        "the local backup's group leader on the server",
    # Still to be taken off: the snapshot backups, which drive the backup
    # engine's requests, producer and lists from the snapshot library.
    ("src/snapshot/snap_backup.cpp", "src/backup/control/backup_services.h"):
        "baServices: the snapshot object of an operation",
    ("src/snapshot/snap_backup.cpp", "src/backup/control/backup_spec.h"):
        "the snapshot backup's requests",
    ("src/snapshot/snap_backup.cpp", "src/backup/control/request_prep.h"):
        "the snapshot backup's request preparation",
    ("src/snapshot/snap_backup.cpp", "src/backup/walk/file_list_backup.h"):
        "the snapshot backup of a file list",
    ("src/snapshot/snap_backup.cpp", "src/backup/walk/snapdiff_backup.h"):
        "the snapshot-difference backup",
    ("src/snapshot/snap_backup_local.cpp", "src/backup/control/backup_spec.h"):
        "the local snapshot backup's requests",
    ("src/snapshot/snap_backup_local.cpp", "src/backup/walk/request_ctx.h"):
        "the local snapshot backup's request context",
    ("src/snapshot/snap_backup_local.cpp", "src/backup/txn/txn_list.h"):
        "the local snapshot backup's lists",
    ("src/snapshot/snap_backup_take.cpp", "src/backup/control/backup_services.h"):
        "baServices: the snapshot object of an operation",
    ("src/snapshot/snap_backup_take.cpp", "src/backup/control/backup_spec.h"):
        "the snapshot backup's requests",
    ("src/snapshot/snap_backup_take.cpp", "src/backup/control/producer.h"):
        "the snapshot backup's producer",
    ("src/snapshot/snap_backup_take.cpp", "src/backup/txn/txn_list.h"):
        "the snapshot backup's lists",
    ("src/snapshot/snapdiff_nas.cpp", "src/backup/control/backup_spec.h"):
        "the NAS snapshot-difference backup's requests",
    ("src/snapshot/snapdiff_nas.cpp", "src/backup/control/staging_dir.h"):
        "the staging directory",
    ("src/snapshot/snapdiff_nas.cpp", "src/backup/walk/request_ctx.h"):
        "the NAS snapshot-difference backup's request context",
    ("src/snapshot/snapdiff_nas.cpp", "src/backup/walk/snapdiff_backup.h"):
        "baSnapDiffServices",
    ("src/snapshot/snapdiff_nas.cpp", "src/backup/txn/txn_list.h"):
        "the NAS snapshot-difference backup's lists",
    ("src/snapshot/snapdiff_services.cpp", "src/backup/walk/snapdiff_backup.h"):
        "baSnapDiffServices",
}


def engine_of(rel):
    for folder, engine in ENGINES.items():
        if rel.startswith(folder + "/"):
            return folder, engine
    return None, None


def check_engines(root):
    bad = []
    for rel, path in walk(root, "src"):
        mine = OPERATION if rel.startswith(OPERATION + "/") else None
        folder, engine = engine_of(rel)
        if mine is None and engine is None:
            continue
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for m in INCLUDE_RE.finditer(text):
            quoted = m.group("q") is not None
            name = m.group("q") if quoted else m.group("a")
            target = resolve_include(root, rel, name, quoted)
            if target is None:
                continue
            their_folder, theirs = engine_of(target)
            if theirs is None:
                continue
            shown = f'"{name}"' if quoted else f"<{name}>"
            line = text.count("\n", 0, m.start()) + 1
            if mine is not None:
                bad.append(f"{rel}:{line}: includes {shown} ({target}): {OPERATION} includes no "
                           f"engine ({their_folder})")
            elif theirs != engine and (rel, target) not in ENGINE_EXCEPTIONS:
                bad.append(f"{rel}:{line}: includes {shown} ({target}): {folder} ({engine}) "
                           f"includes a header of {their_folder} ({theirs}); the engines meet "
                           f"in {OPERATION} (or add the edge to ENGINE_EXCEPTIONS)")
    return bad


WX_BACKEND = "src/host/ui/wx/"
WX_INCLUDE_RE = re.compile(r"^wx/")


def check_wx(root):
    bad = []
    for top in ("src", "tests", "tools", "fuzz", "bench"):
        if not os.path.isdir(os.path.join(root, top)):
            continue
        for rel, path in walk(root, top):
            if rel.startswith(WX_BACKEND):
                continue
            with open(path, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for m in INCLUDE_RE.finditer(text):
                name = m.group("q") or m.group("a")
                if WX_INCLUDE_RE.match(name):
                    line = text.count("\n", 0, m.start()) + 1
                    bad.append(f"{rel}:{line}: includes <{name}>, a wxWidgets header; only "
                               f"{WX_BACKEND} does (use the window layer, src/host/ui)")
    return bad


# The faces the engines use: a file of the engine's folder includes no
# header of the folders (or the one header) beneath a face but the face
# itself, outside the edges FACE_EXCEPTIONS lists. (engine's folder,
# folders and headers beneath, face)
FACES = [
    ("src/backup", ("src/fileio/scan", "src/fileio/stream"), "src/fileio/object_source.h"),
    # The restore writer: the directories made, the held directory, the
    # access checks and the normal attributes come through the sink.
    ("src/restore/write", ("src/fileio/stream", "src/fileio/ops/dir_path.h", "src/fileio/ops/fio_ops.h",
                           "src/fileio/links/restored_links.h"), "src/fileio/object_sink.h"),
]
# (including file, included header) that may pass a face, each with why.
FACE_EXCEPTIONS = {
}


def check_faces(root):
    bad = []
    for rel, path in walk(root, "src"):
        faces = [f for f in FACES if rel.startswith(f[0] + "/")]
        if not faces:
            continue
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for m in INCLUDE_RE.finditer(text):
            quoted = m.group("q") is not None
            name = m.group("q") if quoted else m.group("a")
            target = resolve_include(root, rel, name, quoted)
            if target is None or (rel, target) in FACE_EXCEPTIONS:
                continue
            for folder, beneath, face in faces:
                under = next((b for b in beneath if target == b or target.startswith(b + "/")), None)
                if under is None:
                    continue
                shown = f'"{name}"' if quoted else f"<{name}>"
                line = text.count("\n", 0, m.start()) + 1
                bad.append(f"{rel}:{line}: includes {shown} ({target}): {folder} takes {under} "
                           f"through its face {face[len('src/'):]} (or add the edge to "
                           f"FACE_EXCEPTIONS)")
    return bad


MESSAGES = "src/common/nls/msg_numbers.h"
# The GUI keeps its own (src/gui/shell/gui_msg_numbers.h and its pages').
MESSAGE_EXEMPT = ("src/gui/",)
LOCAL_MESSAGE_RE = re.compile(r"\b(?P<name>kMsg[A-Z0-9]\w*|MSG_\w+)\s*=\s*(?P<value>\d+|0[xX][0-9a-fA-F]+)\b")
HEADER_MESSAGE_RE = re.compile(r"^\s*(?P<name>MSG_\w+)\s*=\s*(?P<value>\d+)\s*,", re.M)


def check_messages(root):
    bad = []
    for rel, path in walk(root, "src"):
        if rel == MESSAGES or rel.startswith(MESSAGE_EXEMPT):
            continue
        with open(path, encoding="utf-8", errors="replace") as fh:
            text = strip_comments_and_strings(fh.read())
        for m in LOCAL_MESSAGE_RE.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            bad.append(f"{rel}:{line}: defines the message number {m.group('name')} = "
                       f"{m.group('value')}: message numbers are defined once, in "
                       f"{MESSAGES[len('src/'):]}")
    header = os.path.join(root, MESSAGES)
    if not os.path.exists(header):
        return bad + [f"{MESSAGES}: missing"]
    with open(header, encoding="utf-8", errors="replace") as fh:
        text = strip_comments_and_strings(fh.read())
    names, numbers = {}, {}
    for m in HEADER_MESSAGE_RE.finditer(text):
        line = text.count("\n", 0, m.start()) + 1
        name, number = m.group("name"), int(m.group("value"))
        if name in names:
            bad.append(f"{MESSAGES}:{line}: {name} defined again (first at line {names[name]})")
        elif number in numbers:
            bad.append(f"{MESSAGES}:{line}: {name} = {number}: the number is defined again "
                       f"(as {numbers[number][0]} at line {numbers[number][1]})")
        names.setdefault(name, line)
        numbers.setdefault(number, (name, line))
    return bad


# Where a number in src/backup or src/restore is a return code, so that
# the check has no false alarms on the other numbers there:
# - a code variable (rc, rc2, or a name ending in Rc or _rc, also behind
#   -> or .) compared with ==/!= to a number, on either side, or assigned
#   one (a declaration's initialiser too);
# - a case label of a switch whose condition names a code variable (the
#   labels of a switch nested in it are that switch's);
# - each number in the braces of in(x, {...}), the engines' test of a code
#   against a list of codes;
# - return N in a function whose body returns a name of rc.h somewhere.
# 0 is RC_OK. A number beside a name (RC_X + 1), a bit mask and a count
# are none of these.
RC_ENGINES = ("src/backup", "src/restore")
RC_VARIABLE = r"(?:\b(?:rc|rc\d|\w+Rc|\w+_rc)\b)"
RC_NUMBER = r"(?P<lit>-?\d+)\b(?!\s*[.xX])"
RC_COMPARED_RE = re.compile(RC_VARIABLE + r"\s*(?:==|!=)\s*" + RC_NUMBER)
RC_COMPARED_LEFT_RE = re.compile(r"(?<![\w.])(?P<lit>-?\d+)\s*(?:==|!=)\s*" + RC_VARIABLE)
RC_ASSIGNED_RE = re.compile(RC_VARIABLE + r"\s*=(?!=)\s*" + RC_NUMBER + r"\s*[;,)]")
RC_SWITCH_RE = re.compile(r"\bswitch\s*\(")
RC_CASE_RE = re.compile(r"\bcase\s+" + RC_NUMBER + r"\s*:")
RC_IN_LIST_RE = re.compile(r"\bin\(\s*[\w.>-]+\s*,\s*\{(?P<list>[^}]*)\}")
RC_LIST_NUMBER_RE = re.compile(r"(?<![\w])" + RC_NUMBER)
RC_RETURN_RE = re.compile(r"\breturn\s+" + RC_NUMBER + r"\s*;")
RC_RETURNS_NAME_RE = re.compile(r"\breturn\s+[^;]*\bRC_\w+")
# (file, number): codes that keep their numbers until they have a name in
# rc.h (the server's abort reasons and the codes this client passes on
# without a meaning of its own).
RC_LITERAL_EXCEPTIONS = {
    # The server's abort reasons that refuse a restore or retrieve as a whole.
    **{(f, n): "server abort reason" for f in ("src/restore/control/noquery_restore.cpp",
                                               "src/restore/control/rp_retrieve.cpp")
       for n in (1, 3, 4, 6, 7, 8, 10, 13, 15)},
    # Codes the restore passes on or sorts without a meaning of its own; a
    # number of several names whose meaning here is not told apart.
    **{("src/restore/control/noquery_restore.cpp", n): "no name yet"
       for n in (107, 117, 137, 164, 172, 207, 209, 285, 435, 4221, 5751)},
    **{("src/restore/control/rp_retrieve.cpp", n): "no name yet" for n in (127, 180, 209)},
    # A failure of its own (-1) that the callers tell from the named codes.
    ("src/backup/control/backup_controller.cpp", -1): "no name yet",
    ("src/backup/txn/group_leader.cpp", -1): "no name yet",
    ("src/backup/walk/snapdiff_backup.cpp", -1): "no name yet",
    ("src/restore/list/restart_list.cpp", -1): "no name yet",
    ("src/restore/list/rp_build_list.cpp", -1): "no name yet",
}
RC_LITERAL_RULES = "comparisons, assignments, case labels, in() lists, returns"


def blank_keeping_places(text):
    """The text with comments and string and character literals turned to
    spaces, each line break and every other character in its place."""
    return TOKEN_RE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def _closing(text, at, opening, closing):
    depth = 0
    for i in range(at, len(text)):
        if text[i] == opening:
            depth += 1
        elif text[i] == closing:
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def _function_bodies(text):
    """(start, end) of the outermost brace blocks that follow a parameter
    list: the bodies of functions (lambdas inside count with them)."""
    bodies, at = [], 0
    while True:
        brace = text.find("{", at)
        if brace < 0:
            return bodies
        before = text[max(0, brace - 300):brace].rstrip()
        before = re.sub(r"(?:\s*\b(?:const|override|noexcept|final)\b)+$", "", before).rstrip()
        if before.endswith(")") and not re.search(r"\b(?:if|for|while|switch|catch)\s*\([^;{}]*\)$", before):
            end = _closing(text, brace, "{", "}")
            bodies.append((brace, end))
            at = end + 1
        else:
            at = brace + 1


def rc_literals(text):
    """(offset, number) of each return code written as a number in text, by
    the rules above (offsets in text itself)."""
    t = blank_keeping_places(text)
    found = {}
    for rx in (RC_COMPARED_RE, RC_COMPARED_LEFT_RE, RC_ASSIGNED_RE):
        for m in rx.finditer(t):
            found[m.start("lit")] = m.group("lit")
    for m in RC_SWITCH_RE.finditer(t):
        close = _closing(t, m.end() - 1, "(", ")")
        if not re.search(RC_VARIABLE, t[m.end():close]):
            continue
        brace = t.find("{", close)
        if brace < 0:
            continue
        end = _closing(t, brace, "{", "}")
        body = list(t[brace + 1:end])
        text_of_body = "".join(body)
        for inner in RC_SWITCH_RE.finditer(text_of_body):
            ib = text_of_body.find("{", _closing(text_of_body, inner.end() - 1, "(", ")"))
            if ib < 0:
                continue
            for i in range(ib, min(_closing(text_of_body, ib, "{", "}") + 1, len(body))):
                body[i] = " "
        for c in RC_CASE_RE.finditer("".join(body)):
            found[brace + 1 + c.start("lit")] = c.group("lit")
    for m in RC_IN_LIST_RE.finditer(t):
        for n in RC_LIST_NUMBER_RE.finditer(m.group("list")):
            found[m.start("list") + n.start("lit")] = n.group("lit")
    for start, end in _function_bodies(t):
        body = t[start:end]
        if not RC_RETURNS_NAME_RE.search(body):
            continue
        for m in RC_RETURN_RE.finditer(body):
            found[start + m.start("lit")] = m.group("lit")
    return sorted(found.items())


def check_rc_literals(root):
    bad = []
    for top in RC_ENGINES:
        for rel, path in walk(root, top):
            with open(path, encoding="utf-8", errors="replace") as fh:
                text = fh.read()
            for at, number in rc_literals(text):
                if (rel, int(number)) in RC_LITERAL_EXCEPTIONS:
                    continue
                line = text.count("\n", 0, at) + 1
                name = "RC_OK" if int(number) == 0 else "its name in common/util/rc.h"
                bad.append(f"{rel}:{line}: the return code {number} written as a number ({name})")
    return bad


CHECKS = {"layers": check_layers, "links": check_links, "file-calls": check_file_calls,
          "weak": check_weak, "wiring": check_wiring, "tables": check_tables,
          "plugins": check_plugins, "engines": check_engines, "wx": check_wx,
          "faces": check_faces, "messages": check_messages, "rc-literals": check_rc_literals}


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
