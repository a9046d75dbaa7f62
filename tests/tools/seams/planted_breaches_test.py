#!/usr/bin/env python3
"""Plants each kind of breach of the seams in a copy of the tree and shows
tools/seams/check_seams.py failing on it with a message that names the file,
the line and what is wrong. The copy without a plant passes every check.

Usage: planted_breaches_test.py --root DIR   (the top of the tree)
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (name, check, file planted, its text, a file whose text is added to
# instead (or, for a pair of texts, whose first text is replaced by the
# second), words the message must hold)
PLANTS = [
    ("an angle-bracket include", "layers",
     "src/session/planted.cpp", "#include <fileio/names/file_spec.h>\n", None,
     ["src/session/planted.cpp:1:", "<fileio/names/file_spec.h>", "a library above it",
      "src/session includes src/fileio"]),
    ("a relative include", "layers",
     "src/options/planted.cpp", "// first line\n#include \"../session/core/sess.h\"\n", None,
     ["src/options/planted.cpp:2:", "\"../session/core/sess.h\"", "(src/session/core/sess.h)",
      "a library above it"]),
    ("an include of a file outside src/", "layers",
     "src/client/planted.cpp", "#include \"../../tests/support/server/storage_server.h\"\n", None,
     ["src/client/planted.cpp:1:", "a file outside src/"]),
    ("an unranked folder", "layers",
     "src/planted/planted.cpp", "int planted() { return 0; }\n", None,
     ["src/planted/: a folder with no rank"]),
    ("sources in a folder that only holds ranked ones", "layers",
     "src/common/planted.cpp", "int planted() { return 0; }\n", None,
     ["src/common/: a folder with no rank"]),
    ("the stand-in including upward", "layers",
     "tests/support/server/planted.cpp", "#include \"client/client_init.h\"\n", None,
     ["tests/support/server/planted.cpp:1:", "\"client/client_init.h\"",
      "tests/support/server includes src/client"]),
    ("a statx call", "file-calls",
     "src/fileio/planted.cpp",
     "int f(const char* p, struct statx* st) {\n  return statx(-100, p, 0, 0xfff, st);\n}\n", None,
     ["src/fileio/planted.cpp:2: statx() (use host::FileSystem)"]),
    ("a large-file call", "file-calls",
     "src/cache/planted.cpp", "int f(const char* p) { return ::open64(p, 0); }\n", None,
     ["src/cache/planted.cpp:1: ::open64() (use host::FileSystem)"]),
    ("an lseek64 call", "file-calls",
     "src/cache/planted.cpp", "long f(int fd) { return lseek64(fd, 0, 2); }\n", None,
     ["src/cache/planted.cpp:1: lseek64() (use host::FileSystem)"]),
    ("an extended attribute of an open file", "file-calls",
     "src/session/planted.cpp",
     "int f(int fd, const void* v) { return fsetxattr(fd, \"user.x\", v, 1, 0); }\n", None,
     ["src/session/planted.cpp:1: fsetxattr() (use host::FileSystem)"]),
    ("an extended attribute of a link", "file-calls",
     "src/options/planted.cpp",
     "long f(const char* p, char* b) { return lgetxattr(p, \"user.x\", b, 8); }\n", None,
     ["src/options/planted.cpp:1: lgetxattr() (use host::FileSystem)"]),
    ("a registration outside the wiring", "wiring",
     "src/session/planted.cpp",
     "void f(const commSessServices* s) {\n  commSetSessServices(s);\n}\n", None,
     ["src/session/planted.cpp:2: registers a service table (commSetSessServices); only "
      "src/client/client_modules.cpp does"]),
    ("a registration the wiring check does not know", "tables",
     "src/cache/planted.h", "#pragma once\nstruct plantedServices;\n"
     "void plantedRegisterServices(const plantedServices* s);\n", None,
     ["src/cache/planted.h:3: plantedRegisterServices registers a service table the wiring check "
      "does not know"]),
    ("a service table without its registration", "tables",
     "src/cache/planted.h",
     "#pragma once\nstruct plantedServices {\n  int (*f)() = nullptr;\n"
     "  template <class F> static void forEachMember(F&& f) { f(\"f\", &plantedServices::f); }\n};\n",
     None, ["src/cache/planted.h:2: the service table plantedServices has no registration in "
            "SERVICE_SETTERS"]),
    ("a service table missing from the wiring list", "tables",
     None, None, ("src/client/client_modules.cpp",
                  ('svcUnbuilt("rpVssListServices"', 'svcUnbuilt("rpVssListTable"')),
     ["src/restore/list/rp_group_lists.h:", "the service table rpVssListServices is missing from "
      "the wiring list (qsServiceMembersNotBuilt in src/client/client_modules.cpp)"]),
    ("a service table missing from the document", "tables",
     None, None, ("docs/ARCHITECTURE.md", ("| `rsSysObjServices` |", "| rsSysObjServices |")),
     ["src/restore/kinds/sysobj_list.h:", "the service table rsSysObjServices is missing from "
      "docs/ARCHITECTURE.md"]),
    ("a table's row left in the document", "tables",
     None, None, ("docs/ARCHITECTURE.md", ("| `baServices` |", "| `plantedGoneServices` | x | x | x |\n"
                                           "| `baServices` |")),
     ["docs/ARCHITECTURE.md:", "names plantedGoneServices, which is no service table of src/"]),
    ("a link list breach", "links",
     None, None, ("src/CMakeLists.txt", "\ntarget_link_libraries(qel_session PUBLIC qel_fileio)\n"),
     ["src/CMakeLists.txt:", "qel_session (src/session) links qel_fileio (src/fileio), a library above it"]),
    ("a folder library linking upward", "links",
     None, None, ("src/CMakeLists.txt", "\nqel_folder_library(qel_planted cache STATIC LINKS qel_vserver)\n"),
     ["qel_planted (src/cache) links qel_vserver (src/vserver), a library above it"]),
    ("the stand-in linking upward", "links",
     None, None, ("tests/support/server/CMakeLists.txt",
                  "target_link_libraries(qel_test_server PUBLIC\n  qel_client)\n"),
     ["tests/support/server/CMakeLists.txt:", "qel_test_server (tests/support/server) links "
      "qel_client (src/client), a library above it"]),
    ("a plug-in including a header of the client", "plugins",
     "src/plugins/planted/planted.cpp", "#include \"platform/pi_format.h\"\n#include \"common/util/rc.h\"\n", None,
     ["src/plugins/planted/planted.cpp:2:", "\"common/util/rc.h\"", "a header of the client"]),
    ("a wxWidgets header outside the wx backend", "wx",
     "src/host/ui/planted.cpp", "// the layer's own face\n#include <wx/frame.h>\n", None,
     ["src/host/ui/planted.cpp:2:", "<wx/frame.h>", "only src/host/ui/wx/ does"]),
    ("a plug-in linking a library of the client", "plugins",
     None, None, ("src/plugins/CMakeLists.txt", "\ntarget_link_libraries(pi_linuxsnap PRIVATE qel_foundation)\n"),
     ["src/plugins/CMakeLists.txt:", "pi_linuxsnap links qel_foundation, a library of the client"]),
    ("the restore library including a backup header", "engines",
     "src/snapshot/planted.cpp", "// first line\n#include \"backup/control/backup_spec.h\"\n", None,
     ["src/snapshot/planted.cpp:2:", "(src/backup/control/backup_spec.h)",
      "src/snapshot (the restore library) includes a header of src/backup (the backup engine)"]),
    ("the operation floor including an engine", "engines",
     "src/operation/planted.cpp", "#include \"restore/list/restore_spec.h\"\n", None,
     ["src/operation/planted.cpp:1:", "src/operation includes no engine (src/restore)"]),
    ("the backup engine including the directory read beneath its face", "faces",
     "src/backup/walk/planted.cpp", "// first line\n#include \"fileio/scan/dir_read.h\"\n", None,
     ["src/backup/walk/planted.cpp:2:", "(src/fileio/scan/dir_read.h)",
      "src/backup takes src/fileio/scan through its face fileio/object_source.h"]),
    ("the backup engine including the data stream by a relative name", "faces",
     "src/backup/txn/planted.h", "#include \"../../fileio/stream/fio_stream.h\"\n", None,
     ["src/backup/txn/planted.h:1:", "(src/fileio/stream/fio_stream.h)",
      "src/backup takes src/fileio/stream through its face"]),
    ("the restore writer including the held directory beneath its face", "faces",
     "src/restore/write/planted.cpp", "// first line\n#include \"fileio/stream/restore_target.h\"\n", None,
     ["src/restore/write/planted.cpp:2:", "(src/fileio/stream/restore_target.h)",
      "src/restore/write takes src/fileio/stream through its face fileio/object_sink.h"]),
    ("the restore writer making directories beneath its face", "faces",
     "src/restore/write/planted.h", "#include \"fileio/ops/dir_path.h\"\n", None,
     ["src/restore/write/planted.h:1:", "(src/fileio/ops/dir_path.h)",
      "src/restore/write takes src/fileio/ops/dir_path.h through its face fileio/object_sink.h"]),
    ("a local message number", "messages",
     "src/snapshot/planted.cpp", "namespace {\n// 5250 as it was\nconstexpr int kMsgFunctionFailed = 5250;\n}\n", None,
     ["src/snapshot/planted.cpp:3:", "kMsgFunctionFailed = 5250", "defined once, in common/nls/msg_numbers.h"]),
    ("a message number as an enumerator of a header", "messages",
     "src/restore/list/planted.h", "enum : unsigned {\n  kMsgComponentEmpty = 1997,\n};\n", None,
     ["src/restore/list/planted.h:2:", "kMsgComponentEmpty = 1997"]),
    ("a module's own message enumerator", "messages",
     "src/session/verbs/planted.cpp", "namespace {\n\nenum : int {\n  MSG_FS_QRY_ABORTED = 20120,\n};\n\n}\n", None,
     ["src/session/verbs/planted.cpp:4:", "MSG_FS_QRY_ABORTED = 20120"]),
    ("a message number defined twice in the list", "messages",
     None, None, ("src/common/nls/msg_numbers.h", ("  MSG_CANCELLED = 1074,\n",
                                                  "  MSG_CANCELLED = 1074,\n  MSG_OPERATION_CANCELLED = 1074,\n")),
     ["src/common/nls/msg_numbers.h:", "MSG_OPERATION_CANCELLED = 1074: the number is defined again (as MSG_CANCELLED"]),
    ("a case label of a switch over a code", "rc-literals",
     "src/backup/walk/planted.cpp",
     "int f(int rc, int kind) {\n  switch (kind) {\n    case 3: return rc;\n  }\n  switch (rc) {\n"
     "    case RC_FS_UNAVAILABLE: case 210:\n      return RC_OK;\n  }\n  return rc;\n}\n", None,
     ["src/backup/walk/planted.cpp:6: the return code 210 written as a number"]),
    ("a code compared as a number", "rc-literals",
     "src/restore/write/planted.cpp",
     "void f(int* out, int count) {\n  int rc = count == 2 ? RC_OK : RC_NO_MEMORY;\n  if (rc != 2) rc = RC_SKIPPED;\n"
     "  *out = rc + 1;\n}\n", None,
     ["src/restore/write/planted.cpp:3: the return code 2 written as a number"]),
    ("a code assigned as a number", "rc-literals",
     "src/backup/txn/planted.cpp",
     "int f(int* sizes) {\n  int sendRc = RC_OK;\n  sizes[0] = 4;\n  if (sizes[1] == 0) sendRc = 102;\n"
     "  return sendRc;\n}\n", None,
     ["src/backup/txn/planted.cpp:4: the return code 102 written as a number"]),
    ("a number in a list of codes", "rc-literals",
     "src/restore/control/planted.cpp",
     "bool in(int rc, std::initializer_list<int> codes);\nint f(int rc) {\n  if (in(rc, {RC_SKIPPED, 236})) return RC_OK;\n"
     "  return rc;\n}\n", None,
     ["src/restore/control/planted.cpp:3: the return code 236 written as a number"]),
    ("a return of a code as a number", "rc-literals",
     "src/restore/list/planted.cpp",
     "int count(const int* v) {\n  return v[0] == 0 ? 0 : 1;\n}\nint f(const int* v) {\n  if (v == nullptr) return RC_INVALID_PARM;\n"
     "  return 0;\n}\n", None,
     ["src/restore/list/planted.cpp:6: the return code 0 written as a number (RC_OK)"]),
]


def run_check(check_py, root, check):
    p = subprocess.run([sys.executable, check_py, "--root", root, check],
                       capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def main(argv):
    if len(argv) != 2 or argv[0] != "--root":
        sys.stderr.write(__doc__)
        return 2
    top = argv[1]
    check_py = os.path.join(top, "tools", "seams", "check_seams.py")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="seams-") as tmp:
        for part in ("src", os.path.join("tests", "support", "server")):
            shutil.copytree(os.path.join(top, part), os.path.join(tmp, part))
        os.makedirs(os.path.join(tmp, "docs"))
        shutil.copy(os.path.join(top, "docs", "ARCHITECTURE.md"), os.path.join(tmp, "docs"))
        for check in ("layers", "links", "file-calls", "weak", "wiring", "tables", "plugins", "engines",
                      "wx", "faces", "messages", "rc-literals"):
            rc, out = run_check(check_py, tmp, check)
            if rc != 0:
                print(f"FAIL the unplanted copy does not pass {check}:\n{out}")
                failures += 1
        for name, check, path, text, append, words in PLANTS:
            if path is not None:
                planted = os.path.join(tmp, path)
                created = not os.path.exists(os.path.dirname(planted))
                os.makedirs(os.path.dirname(planted), exist_ok=True)
                with open(planted, "w") as fh:
                    fh.write(text)
            else:
                planted = os.path.join(tmp, append[0])
                with open(planted) as fh:
                    saved = fh.read()
                if isinstance(append[1], tuple):
                    old, new = append[1]
                    assert old in saved, f"{name}: {old} not in {append[0]}"
                    with open(planted, "w") as fh:
                        fh.write(saved.replace(old, new, 1))
                else:
                    with open(planted, "a") as fh:
                        fh.write(append[1])
            rc, out = run_check(check_py, tmp, check)
            if path is not None:
                os.remove(planted)
                if created:
                    os.rmdir(os.path.dirname(planted))
            else:
                with open(planted, "w") as fh:
                    fh.write(saved)
            lines = [l for l in out.splitlines() if not l.endswith(": ok")]
            missing = [w for w in words if w not in out]
            if rc != 1 or missing or len(lines) != 1:
                print(f"FAIL {name}: rc {rc}, missing {missing}, output:\n{out}")
                failures += 1
            else:
                print(f"ok   {name}: {lines[0]}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
