// DOptionLineEditor: the edits the option data writer makes to the lines of
// the options files. Lines are found by option, as the client reads them: a
// line belongs to an option when its first word is an accepted abbreviation
// of the option's name (the option name index of an option block).
//
// One editor serves one write. It indexes the lines of a list by option the
// first time it edits that list and keeps the index in step with its own
// edits, so each edit costs what the option's own lines cost, not a pass
// over the file. The index relies on no text abbreviating two options
// (the name table is checked for that by its tests); lines edited behind
// its back, or a list re-read or dropped, need forgetIndexes().
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/prefs/data/gui_opt_values.h"
#include "gui/prefs/data/option_file.h"

struct optStruct;
struct optNameIndex;

class DOptionLineEditor {
 public:
  // scratch gives the name index; systemFile may be null. None is owned.
  DOptionLineEditor(const optStruct* scratch, DOptionFile* userFile, DSystemFile* systemFile);

  // The option's full name ("" for an id without one).
  std::string optionName(int id) const;
  // The option a text names (an accepted abbreviation, upper-case), or
  // -1 when it names none.
  int optionIdOf(std::string_view text) const;
  // The first position at or after start whose line belongs to option id;
  // the end when there is none. Comment lines never belong to one.
  DLineList::Position findOption(DLineList* list, DLineList::Position start, int id) const;

  // The system options file when one is open and the value's state has
  // 0x40; else the user options file when it has 0x20 or 0x10; else none.
  DOptionFile* targetFile(const DOptBase& value) const;
  bool fileHasOption(DOptionFile* file, const DOptBase& value);

  // line takes the place of its option's lines: where the first of them
  // stood (the end of the list when there is none), every other one gone.
  void replaceLine(DOptionFile* file, const DLine& line);
  // Removes every line of the option the pattern names.
  void removeLines(DOptionFile* file, const DLine& pattern);
  // The pending lines take the place of the first pending line's option's
  // lines; no pending line leaves the file as it is. pending is empty after.
  void replaceLines(DOptionFile* file);
  // Removes every include-exclude statement and every INCLEXCL line.
  void removeInclExclLines(DOptionFile* file);
  // Appends line at the end of the file's lines.
  void appendLine(DOptionFile* file, const DLine& line);

  // The same by option value, in targetFile(value).
  void writeOption(const DOptBase& value);
  void writeOptionText(const DOptBase& value, const std::string& text);
  // The same in a file the caller chose.
  void writeOptionTextIn(DOptionFile* file, const DOptBase& value, const std::string& text);
  void removeOption(const DOptBase& value);
  // One line per word of the text (split at " \t\n\r\f").
  void writeTokens(const DOptString& value);
  // One line per text of the list, in list order.
  void writeList(const DOptList& value);

  DLineList& pending() { return pending_; }
  // Drops every index (after stanzas were removed or lists re-read).
  void forgetIndexes() { indexes_.clear(); }

 private:
  using Positions = std::vector<DLineList::Position>;
  struct ListIndex {
    std::unordered_map<int, Positions> byId;
  };
  struct NameRow {
    std::string_view name;
    int id;
  };

  ListIndex& indexOf(DLineList* list);
  Positions& linesOf(DLineList* list, int id) { return indexOf(list).byId[id]; }
  // By id, in the given file (nothing when it has no lines).
  void replaceLineOf(DOptionFile* file, const DLine& line, int id);
  void removeLinesOf(DOptionFile* file, int id);
  void replaceLinesOf(DOptionFile* file, int id);
  int idOfName(const std::string& name) const;

  const optNameIndex* nameIndex_;
  DOptionFile* userFile_;
  DSystemFile* systemFile_;
  DLineList pending_;
  std::vector<NameRow> sortedNames_;
  mutable std::unordered_map<std::string, int> idByName_;
  std::unordered_map<const DLineList*, ListIndex> indexes_;
};

// The options whose lines removeInclExclLines removes: every include-
// exclude statement of the option table and INCLEXCL.
const std::vector<int>& guiInclExclOptionIds();
