// The service wizards' options-file editor: a whole options file as a list
// of lines, the lines of an option found through the option name table and
// its minimum abbreviations, a line replaced with its indentation and
// trailing comment kept, lines appended, inserted and removed, the
// include-exclude statements blanked so new ones can take their place, and
// the list written back over the file.
//
// optionUserFileClass edits the user options file, optionSystemFileClass
// the system options file with its server stanzas (opened by a line whose
// first token abbreviates SERVERNAME, two letters at least). Every option
// statement that is set is checked by the options module first, on the
// editor's option block. This editor is not the preferences editor's
// options-file model: it replaces the last line of an option (the first of
// NODENAME) and keeps the others, writes "NAME VALUE" and opens a stanza on
// any abbreviation of SERVERNAME.
//
// Lines keep their bytes: a line of any length is one element, an inner
// carriage return stays in its text and each line is written back with the
// end it was read with; a last line without an end is written with a line
// feed. A file holding a NUL byte is not read (its lines could not be kept).
// A line added by the editor ends as the file's first line does (CR LF or
// LF). A replaced line keeps its carriage return before the line feed.
//
// The editor shows no message and logs nothing; it traces each operation
// ("=========> Entering <class>::<operation>\n", ENTER), each line written
// ("Wrote: %s\n", ENTER), each new element and the checks of
// setOptionString (CONFIG). A line of a secret option (PASSWORD, VMCPW, ...)
// is traced as its name and " ********".
//
// Files are written only through host::AtomicReplace (a temporary file in
// the same directory, synced and renamed over the file, its mode kept), and
// only when the list came from a read that opened the file for update
// ("r+"): a crash or a full disk leaves the old file. Not thread-safe: one
// editor runs on the GUI thread inside one wizard.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "gui/wizards/options/line_lists.h"

struct optStruct;
struct optNameEntry;

// Characters of the editor's file names, with the terminator.
constexpr size_t kWizPathChars = 8448;
// Longest option token looked at in a line.
constexpr size_t kWizTokenBytes = 8446;

// Replaces the file of a client name by bytes, whole (host::AtomicReplace).
// 0 or the host's error number.
uint32_t wizReplaceFile(const std::u16string& clientName, const std::string& bytes);

class optionFileClass {
 public:
  // options: the block statements are checked against and whose name index
  // is used; borrowed. Every operation that reads or changes lines needs it.
  explicit optionFileClass(optStruct* options);
  virtual ~optionFileClass();
  optionFileClass(const optionFileClass&) = delete;
  optionFileClass& operator=(const optionFileClass&) = delete;

  // Opens the file with the stdio mode; the stream or null. A missing file
  // is not created. pathFileName takes the name opened.
  virtual FILE* openFile(const char* mode) = 0;

  // Reads the whole file into a new list (the old one is freed first). 1;
  // 0 without a block or mode, when the file does not open in the mode,
  // when it holds a NUL byte or when memory is short (the list is then
  // empty).
  int getFile(const char* mode);
  // Writes the list over the file: each element with text, followed by its
  // terminator, or a line feed when it has none; blanked elements are left
  // out. 1; 0 (the file and the list as they were) when the list did not
  // come from an "r+" read or the replacement fails.
  int setFile();
  // freeResources; 1.
  int unGetFile();
  // Frees the list, forgets the file and the name.
  void freeResources();
  int createFile() { return 0; }

  // Copies pathFileName (cut to chars - 1); 0 when it is empty.
  int getPathFileName(qsChar* buffer, size_t chars) const;
  const std::u16string& pathFileName() const { return pathFileName_; }
  // Walk the lines from the first: the first call returns the first text,
  // each next call the next one; null at the end (the cursor stays on the
  // last element) and for an element without text.
  const char* getFirstString();
  const char* getNextString();
  // Lines the last read produced.
  int getStringCount() const { return stringCount_; }

  // A new element holding a copy of text, ending as the file's lines do,
  // not linked into the list; null when memory is short.
  osListElement_t* newElement(const char* text);
  // Unlinks the element (found by identity) and frees it; nothing when it
  // is not in the list.
  void removeElement(osListElement_t* element);
  // The line of option `name` (upper case, abbreviations accepted): the
  // last line stating it, the first for NODENAME. *known 1 when the name
  // names an option. Null when none.
  osListElement_t* locateOption(const char* name, int* known);
  const char* getOptionString(const char* name);
  // Sets a statement ("NAME value"): checked by the options module, then
  // the located line replaced or, when none, a line appended. The texts
  // "NODENAME ", "ASNODENAME ", "TRACEFILE " and "TRACEFLAGS " remove a
  // located line (at write) and add none. 1; 0 for an unusable text, an
  // unknown option, a refused statement or short memory.
  int setOptionString(const char* text);
  // Replaces the element's text by newText, keeping the old line's
  // indentation and trailing comment (" " and the comment are added). One
  // of the four name-and-blank texts blanks the line. 1; 0 when memory is
  // short (the element is left blanked).
  int replaceOptionString(osListElement_t* element, const char* newText);
  // Removes every line of the option from the whole list.
  void removeLines(const char* name);
  // Blanks every include-exclude statement of the whole list; answers the
  // first one blanked, else the last element (null for an empty list);
  // *found (may be null) 1 when a line was blanked.
  osListElement_t* removeInclExclStmt(void* ignored, int* found);
  // Links copies of the texts of list in directly after element. 0 without
  // an element, else 1.
  int insertInclExclStmt(osListElement_t* element, const osListElement_t* list);

  // Whether the list's bytes differ from the file as read.
  bool changed() const;
  // Whether the last read opened the file for update.
  bool readForUpdate() const { return readForUpdate_; }
  // Puts back the bytes the last read found, whole (the undo of a setFile
  // whose result the options module refused). 1, or 0 when nothing was
  // read for update or the replacement fails.
  int restoreFile();
  // The bytes setFile would write, and the bytes the last read found.
  std::string bytes() const;
  const std::string& readBytes() const { return readBytes_; }

 protected:
  // The element's option row (looked up once), null for a comment, a blank
  // line or an unknown token.
  const optNameEntry* rowOf(osListElement_t* e);
  // The option row a caller's name stands for; null when unknown.
  const optNameEntry* rowOfName(const char* name) const;
  // Whether the element's first token abbreviates SERVERNAME.
  bool isServerLine(osListElement_t* e);
  bool isInclExclLine(osListElement_t* e);
  // Sets the element's text (a tracked copy); false when memory is short
  // (the element keeps its text).
  bool setText(osListElement_t* e, const char* text);
  // Blanks the element.
  void blank(osListElement_t* e);
  // Links e after `after` (at the head for null); keeps lastElement.
  void linkAfter(osListElement_t* after, osListElement_t* e);
  void append(osListElement_t* e) { linkAfter(lastElement_, e); }
  // Whether the option block, a non-empty text and a first token that is
  // not a comment are there; name receives the token.
  bool usableStatement(const char* text, std::string* name) const;
  // The text as traces may show it.
  std::string traceable(const char* text) const;
  // Text with the file's own carriage return before the line feed.
  std::string withLineEnd(std::string text) const;
  void touch() { changedHint_ = true; }

  optStruct* options_;
  osListElement_t* firstElement_ = nullptr;
  osListElement_t* lastElement_ = nullptr;
  osListElement_t* currentElement_ = nullptr;
  int stringCount_ = 0;
  std::u16string pathFileName_;

 private:
  std::string readBytes_;       // the file as read
  bool readForUpdate_ = false;
  bool crlf_ = false;           // the first line ended with CR LF
  bool changedHint_ = false;    // the list was changed since the read
};

class optionUserFileClass : public optionFileClass {
 public:
  // fileName: the user options file (may be empty: the options module's
  // default user options file).
  optionUserFileClass(optStruct* options, const qsChar* fileName);
  ~optionUserFileClass() override;
  FILE* openFile(const char* mode) override;
  // Appends the statement as a line at the end, without a check by the
  // options module and whatever lines of the option exist. 1, or 0 for an
  // unusable text or short memory.
  int appendOptionString(const char* text);
  const std::u16string& userFileName() const { return userFileName_; }

 private:
  std::u16string userFileName_;
};

class optionSystemFileClass : public optionFileClass {
 public:
  explicit optionSystemFileClass(optStruct* options);
  ~optionSystemFileClass() override;
  FILE* openFile(const char* mode) override;

  // The option's last line inside the server's stanza; null without a
  // server, a stanza, known or the line.
  osListElement_t* locateOption(const char* server, const char* name, int* known);
  const char* getOptionString(const char* server, const char* name);
  // As the user file's, inside the server's stanza; a missing stanza is
  // made ("servername <server>" and an empty line, at the end) before the
  // new line goes directly after its SERVERNAME line.
  int setOptionString(const char* server, const char* text);
  // Inserts the statement directly after the stanza's SERVERNAME line (the
  // stanza made when missing), unchecked: lines appended one after another
  // stand in the reverse order of the calls.
  int appendOptionString(const char* server, const char* text);
  // Appends text as a line at the end, unchecked. 0 without a block or for
  // an empty text.
  int appendString(const char* text);
  // Blanks the include-exclude statements of the server's stanza (of the
  // whole file when it has none); answers the first blanked, else the
  // stanza's SERVERNAME line (the last element without a stanza).
  osListElement_t* removeInclExclStmt(const char* server, int* found);
  // The stanza's SERVERNAME line: the first line whose first token
  // abbreviates SERVERNAME and whose second token equals the name's first
  // 255 bytes (ASCII letters upper-cased on both sides).
  osListElement_t* locateServer(const char* server);
  osListElement_t* locateFirstServer();
  // Removes the stanza "SETUPWIZARDDEFAULTSERVERNAME"'s TCPSERVERADDRESS and
  // SERVERNAME lines.
  void removeTemporaryServer();
  // Blanks every line of the option (by id) inside the server's stanza.
  void removeOptionStmt(const char* server, int optionId);

 private:
  // The stanza of server, made at the end when missing; null without
  // memory.
  osListElement_t* stanzaFor(const char* server);
};
