// Include-exclude edits from the GUI: include or exclude a selected file or
// directory, or take back a directory exclusion. Each edit changes the user
// options file on disk and the block's in-memory lists, so that the next
// backup and the preview already follow it.
//
// Statements are lines of the options file (multibyte, UTF-8 here):
//   NAME "pattern"
// A pattern the multibyte code page cannot hold goes into an include-exclude
// file (UTF-16 little-endian, byte-order mark FF FE), one statement a line:
//   NAME "pattern" CR LF
// which the options file names with a line INCLEXCL "file". New such files
// are "qelieNNN.txt" (three lower-case hexadecimal digits, 000 to fff) in
// the client directory.
//
// Every file is rewritten whole through a temporary file in its directory
// and a rename (options/opt_lines.h), keeping its mode: a failed write
// leaves the old file as it was. Not thread-safe: edits run on the GUI's
// thread, which owns the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/rc.h"

struct optStruct;
struct optLineNode;
struct optLineNodeW;
struct PolicySetObj;

// Results of ieMatchOptFileLine, and codes of the edits.
enum : int {
  IE_LINE_SAME_STATEMENT = 966,  // the line holds the statement
  IE_LINE_CANDIDATE = 967,       // an INCLEXCL line, or the same statement name
                                 // with another pattern (not for directories)
  IE_LINE_SERVER_STANZA = 968,   // the first word is part of SERVERNAME
  IE_LINE_OTHER = 969,
};

// Statement types and kinds of iePrepareStatement.
enum : int {
  IE_EDIT_INCLUDE = 1,
  IE_EDIT_EXCLUDE = 2,
  IE_EDIT_KIND_ARCHIVE = 2,
  IE_EDIT_KIND_DIR = 6,
};

// Most include-exclude files a directory can hold ("qelie000.txt" to
// "qeliefff.txt").
inline constexpr int kIeFileNames = 4096;

// The statement that decides an object, for the GUI: objectType 1 a file,
// 2 a directory (an archive, operation kind 3, looks at the file
// statements). The name is taken in its non-UNC form where it has one.
// textOut (textChars characters) is cleared first; 1 with the statement
// ("EXCLUDE \"pattern\"", "EXCLUDE.DIR \"pattern\"") and *sourceOut its
// source index, 0 when no statement decides.
int ieGetPattern(PolicySetObj* policySet, const qsChar* name, uint8_t fsType,
                 uint16_t attributeFlags, int operationKind, int objectType, qsChar* textOut,
                 size_t textChars, uint32_t* sourceOut);

// Adds a statement of type 1 (include) or 2 (exclude) and kind 2 (archive),
// 6 (directory) or another (plain), first to the options file (or an
// include-exclude file) and then to the lists. Type 1 with kind 6 takes back
// a directory exclusion: pattern is then the statement text
// (EXCLUDE.DIR "pattern"), otherPattern a second form to look for in the
// file when the first is not found (may be null). An include is bound to
// the policy set's default class (policySet may be null). 0, or the codes
// above and those of the list layer; a failed write leaves the lists as
// they were, and a failed take-back puts the exclusion back.
int iePrepareStatement(optStruct* opt, PolicySetObj* policySet, const qsChar* pattern,
                       const qsChar* otherPattern, int type, int kind);

// Writes one statement into the user options file: a line of the same
// statement (or its include/exclude twin) is removed, the new one goes
// before the first server stanza. A pattern outside the code page goes into
// an include-exclude file: *inclExclFileOut (may be null) receives its name
// and *existedOut 1 when the file existed. 0, 152, 165 or the append's rc.
int ieWriteToOptFile(optStruct* opt, const char* statementName, const qsChar* pattern,
                     std::u16string* inclExclFileOut, int* existedOut);

// Appends one statement to an include-exclude file: fileName when it names
// a little-endian Unicode file, else the first free "qelieNNN.txt" of
// directory (all taken: the last, as existing). An existing file first gets
// a CR LF; a new one the byte-order mark. *fileName receives the name used.
// 0 or 152.
int ieAppendToInclExclFile(const char* statementName, const qsChar* pattern,
                           std::u16string* fileName, const qsChar* directory, int* existedOut);

// Removes the lines of the statement from the file of the source index (0
// the options file, 4 and up its include-exclude file). 0 when a line was
// removed; 970 none in a multibyte file (not rewritten), 140 none in a
// Unicode file, 152 when the file cannot be read, 942 when it cannot be
// rewritten.
int ieRemoveExcludeDirFromFile(optStruct* opt, const char* statementName, const qsChar* pattern,
                               uint32_t sourceIndex);

// The removal over a file read into a line list. stanzaOnly 1 looks only in
// the stanza of the block's SERVERNAME (none: 0, nothing found). *foundOut
// 1 when a line was removed. 0.
int searchAndRemoveFromFile(optLineNode** head, optStruct* opt, int stanzaOnly,
                            const char* statementName, const char* pattern, int* foundOut);
int searchAndRemoveFromUnicodeFile(optLineNodeW** head, optStruct* opt, int stanzaOnly,
                                   const char* statementName, const qsChar* pattern,
                                   int* foundOut);

// Classifies one line of an options file (966 to 969 above). notDirectory 1
// for statements other than EXCLUDE.DIR.
int ieMatchOptFileLine(const char* line, const char* statementName, const char* pattern,
                       int notDirectory);
int ieMatchOptFileLine(const qsChar* line, const char* statementName, const qsChar* pattern,
                       int notDirectory);
