// Processing the options: the driver that reads one options file of a kind
// into a block, the prescan that applies the trace, log, language,
// server-name and cluster options before anything else, the client's
// directories and default log names, the post-processing that adds the
// client's own excludes and checks the log and cluster settings, and the
// language of an options file.
//
// Order at client start: the options manager makes the block (default log
// names); the command-line options are set (optSetOptionAllSources, source
// byte 8) and their set-before-files flags raised; optPrescanAndOpenTrace;
// the repository follows LANGUAGE; optProcessOptions kind 0 with
// skipPrescanOptions 1; optAddAutoExcludes (ctCLAdmin: optUseAdminPort).
// Not thread-safe on one block.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "options/opt_file.h"
#include "options/opt_struct.h"

// Kinds of optProcessOptions.
enum : int {
  OPT_KIND_OPTIONS_FILE = 0,  // current source 1
  OPT_KIND_USER_FILE = 1,     // after a system options file (source 4)
  OPT_KIND_SYSTEM_FILE = 2,   // server stanzas (source 2)
  OPT_KIND_PLAIN = 3,         // read plainly
};

// Source tags of include-exclude statements added by a step.
enum : uint32_t {
  OPT_IE_TAG_FILE = 0,
  OPT_IE_TAG_SERVER = 1,
  OPT_IE_TAG_SYSTEM = 2,
  OPT_IE_TAG_GENERATED = 3,
};

// Processes one file of `kind` with `recordSource` as the block's record
// source for the duration. `path` (OPT_PATH_BYTES, may be "") receives the
// name found when empty. 0 or an rc, also stored in the error object
// (unless it holds 420); 109 without an error object or for another kind.
int optProcessOptions(optStruct* opt, int kind, char* path,
                      uint8_t recordSource, optErrObj* err,
                      int skipPrescanOptions);
// The same with skipPrescanOptions 0 (the preferences editor, the wizards).
int optProcessOptionsWrapper(optStruct* opt, int kind, char* path,
                             uint8_t recordSource, optErrObj* err);
// Kind 1: current source 4. A missing file (406) answers 0 when no path
// was given and QEL_CONFIG is not set (ctCLAPI: when the block records no
// options-file path).
int optReadUserOptionsFile(optStruct* opt, optErrObj* err, char* path,
                           int skipPrescanOptions);

// Applies only the prescan options of the options file (source byte 8),
// leaving those the program already gave; hands CLUSTERNODE and
// CLUSTERDISKSONLY to the file layer. 0, 406, 400 or a set's rc.
int optPrescanOptionsFile(optStruct* opt, char* path, optErrObj* err);
// The prescan; then, when TRACEFILE is set, the trace opened in append
// mode (its rc answered).
int optPrescanAndOpenTrace(optStruct* opt, const qsChar* widePath,
                           optErrObj* err);
// Traces its entry; nothing else on this platform.
void optPrescanSysOptFile(optStruct* opt);

// The options and log directories from the environment, the repository
// path in LANGUAGE and the default log names.
void optSetDirectories(optStruct* opt);
void optSetDefaultLogNames(optStruct* opt);

// Post-processing after the options file: built-in and generated excludes,
// PASSWORDDIR, log conflicts (424, 425), derived log names, cluster set-up
// (421 or the cluster's rc), case checks, DISKBUFFSIZE and
// LARGECOMMBUFFERS. The answer is also the error object's final rc.
int optAddAutoExcludes(optStruct* opt, optErrObj* err);

// The LANGUAGE of an options file (null or "" path: the default search)
// into languageOut (OPT_LANGUAGE_CODE_CHARS bytes); starts as the system's
// repository language. 0 when a LANGUAGE line's name could not be mapped
// or the file does not open, else 1.
int optGetLanguageFromFile(char* languageOut, const char* path);
// Maps a language name or code (any case) to its code into codeOut (4
// bytes). No match: "enu" when allowDefault is 1, else 400. 109 for null.
int optMapLanguageName(const char* text, char* codeOut, int allowDefault);
// A value (OPT_LANGUAGE_CODE_CHARS bytes) whose length is not 3 becomes
// the system's repository language when replaceWhenNotCode. 0; 109 null.
int optDefaultLanguage(char* value, int replaceWhenNotCode);

// The current working directory as a client name ("" when unknown).
// Replaceable for tests; null restores the default.
using optCurrentDirFn = std::u16string (*)();
void optSetCurrentDirFn(optCurrentDirFn fn);
