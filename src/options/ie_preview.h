// The include-exclude preview: before a backup or archive runs, what the
// include-exclude statements do to a directory tree. For each object one
// tab-separated line goes into the preview file, optionally echoed in
// aligned columns to the console:
//
//   name \t size \t type \t state \t pattern \t source \t class \n
//
//   name     the object's full name
//   size     in the number format of the national settings, leading blanks
//            removed; "0" for an excluded start directory listed on its own
//   type     message 15106 for a directory; else the name's extension from
//            its last "." on, or "-" without a dot
//   state    message 15413 (included: states 1 to 3) or 15284 (excluded: 0, 4)
//   pattern  the deciding statement's pattern (mxPatternToText), or "-"
//   source   the deciding statement's source (mxGetIESourceName), or "-"
//   class    the bound management class, or "-"
//
// The console copy holds the same fields, UTF-8 like the file, laid out as
// "%-35s   %-10s   %-10s   %-8s   %-20s   %-14s   %s\n" (widths in
// characters, longer fields kept whole).
//
// The file starts with message 11095 (date and time) and message 11581 and
// is written through a temporary file in its directory that prevCloseFile
// renames over it, so a failed preview leaves an earlier file as it was; an
// existing file keeps its mode.
//
// The walk scans with the file layer's directory scan, which binds every
// entry as a backup would; the file layer lies above this library and
// registers prevServices at its start-up (fileio/scan/ie_preview_services.h),
// also for the session's function map. Until it does each service answers
// RC_NOT_BUILT. Runs on the caller's thread;
// one walk at a time per file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"

struct optStruct;
struct Sess;
struct PolicySetObj;
namespace host {
class AtomicReplace;
}

// Operations a preview takes.
enum : int { PREV_OP_BACKUP = 2, PREV_OP_ARCHIVE = 4 };
// Which objects a preview lists.
enum : int { PREV_LIST_ALL = 0, PREV_LIST_INCLUDED = 1, PREV_LIST_EXCLUDED = 2 };
// Longest full name the walk descends into, in characters.
inline constexpr size_t kPrevMaxPath = 8192;
// Function-map bit of a server that takes long file-name parts.
inline constexpr int kPrevFuncLongNames = 28;

// One object of a directory scan, bound as a backup binds it.
struct prevEntry {
  std::u16string name;      // the name in its directory
  std::u16string fullName;  // directory, delimiter and name
  uint64_t size = 0;
  bool isDir = false;
  uint32_t stateWord = 0;   // binding state in bits 0 to 2
  std::u16string className; // bound class; empty when none
  bool skip = false;        // marked to be skipped by the scan
  bool dfsJunction = false;
  bool mountPoint = false;
};

struct prevRequest;

struct prevServices {
  // The file layer's directory-exclude test: 1 when an EXCLUDE.DIR excludes
  // the directory, else 0.
  int (*isDirExcluded)(optStruct* opt, const qsChar* dir) = nullptr;
  // Gives the directory's name its case on disk: 0, 105 not found, or rc.
  int (*pathCase)(std::u16string* dir) = nullptr;
  // Binds a directory object (pbBindDirObject): its class name. 0 or rc.
  int (*bindDir)(PolicySetObj* policySet, const qsChar* dir, int operationKind,
                 std::u16string* className) = nullptr;
  // The directory scan (fioGetDirEntries): entries of dir whose names match
  // nameFilter (empty: all), bound for operationKind with the request's
  // statements and policy set (109 without one), directories into dirs
  // and files into files, each with its class; name parts up to nameChars
  // characters.
  int (*getDirEntries)(Sess* session, const prevRequest* request, const qsChar* dir,
                       const qsChar* nameFilter, int operationKind, size_t nameChars,
                       std::vector<prevEntry>* dirs, std::vector<prevEntry>* files) = nullptr;
  // 1 when the session's server has the function (sessTestFuncMap).
  int (*serverHasFunction)(Sess* session, int bit) = nullptr;
  // 1 when names of the directory's file system compare exactly.
  int (*caseSensitive)(const qsChar* dir) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("isDirExcluded", &prevServices::isDirExcluded);
    f("pathCase", &prevServices::pathCase);
    f("bindDir", &prevServices::bindDir);
    f("getDirEntries", &prevServices::getDirEntries);
    f("serverHasFunction", &prevServices::serverHasFunction);
    f("caseSensitive", &prevServices::caseSensitive);
  }
};
// Registers (copied; null entries keep what is in force) and resets to the
// not-built answers (tests).
void prevRegisterServices(const prevServices& services);
void prevResetServices();
// The members in force and the not-built answers.
const prevServices& prevServicesInForce();
const prevServices& prevNotBuiltServices();

// A preview request.
struct prevRequest {
  std::u16string dir;         // the directory to start from
  std::u16string nameFilter;  // file names to list ('*' and '?'); empty: all
  int operation = PREV_OP_BACKUP;
  int which = PREV_LIST_ALL;
  int consoleEcho = 0;
  int subdirs = 0;
  int combinedScan = 0;       // one scan gives directories and files
  optStruct* options = nullptr;       // the include-exclude lists
  PolicySetObj* policySet = nullptr;
};

// An open preview file.
struct prevFile {
  std::unique_ptr<host::AtomicReplace> replace;
  std::u16string name;
  uint32_t writeError = 0;
  FILE* console = nullptr;  // the console copy's stream (standard output)
};

// Opens the preview file (a client name) for writing, creating missing
// directories when the first try fails, and writes the two header lines.
// 0; 164 with message 9100 when it cannot be created; 102.
int prevOpenFile(const qsChar* path, std::unique_ptr<prevFile>* fileOut);
// Writes the file in place of the old one. 0, or the first failed write's
// or the rename's host error (the old file then stays as it was).
int prevCloseFile(std::unique_ptr<prevFile>* file);

// Previews one directory and, when asked, its subtree. 0, 4321 (message
// 5201) for an operation other than backup or archive, 128 for a name over
// 8,192 characters, or the first rc of a service.
int prevWalkDir(Sess* session, const prevRequest* request, prevFile* file);
// Writes the lines of one scanned list (directories when directories is 1).
void prevWriteEntries(prevFile* file, const std::vector<prevEntry>& entries,
                      const prevRequest* request, int directories);
// Whether name matches the request's filter ('*' any run, '?' one
// character), both upper-cased unless caseSensitive. An empty filter
// matches everything.
bool prevNameFilter(const qsChar* name, const qsChar* filter, int caseSensitive);
