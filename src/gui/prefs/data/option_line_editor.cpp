/*
 * Changes the lines of an options file option by option, putting a new line where the option's
 * first line stood. A line's first word is resolved to an option id through a sorted name table
 * and a memo, and each line list gets an index from id to positions the first time it is needed.
 * Edits go through that index and update it, so a list changed elsewhere needs forgetIndexes
 * first. Values of several lines are gathered in pending_, swapped in together, and the queue is
 * left empty.
 */
#include "gui/prefs/data/option_line_editor.h"

#include <algorithm>

#include "gui/prefs/data/option_file_format.h"
#include "options/opt_names.h"
#include "options/opt_struct.h"
#include "options/opt_tables.h"

namespace {

std::string utf8(const DString& s) { return std::string(s.narrowStr()); }

}  // namespace

const std::vector<int>& guiInclExclOptionIds() {
  static const std::vector<int> ids = [] {
    std::vector<int> out;
    for (const optDescriptor* d = optDescrTable; d->id != OPT_ID_END; ++d)
      if (d->parseKind == OPT_PARSE_STATEMENT) out.push_back(d->id);
    out.push_back(OPT_ID_INCLEXCL);
    return out;
  }();
  return ids;
}

// The name rows are views into the name index, so the index behind scratch must outlive the
// editor.
DOptionLineEditor::DOptionLineEditor(const optStruct* scratch, DOptionFile* userFile,
                                     DSystemFile* systemFile)
    : nameIndex_(optGetNameIndex(scratch)), userFile_(userFile), systemFile_(systemFile) {
  if (nameIndex_ != nullptr && nameIndex_->rows != nullptr) {
    for (int id = 0; id < nameIndex_->highestId; ++id) {
      const optNameEntry* row = nameIndex_->rows[id];
      if (row != nullptr) sortedNames_.push_back({row->name, id});
    }
  }
  std::sort(sortedNames_.begin(), sortedNames_.end(),
            [](const NameRow& a, const NameRow& b) { return a.name < b.name; });
}

std::string DOptionLineEditor::optionName(int id) const {
  const char* name = optNameIndexGetName(nameIndex_, id);
  return name != nullptr ? name : "";
}

// Names that match nothing are remembered as -1 too, so a repeated unknown word is searched for
// once.
int DOptionLineEditor::idOfName(const std::string& name) const {
  if (name.empty()) return -1;
  auto memo = idByName_.find(name);
  if (memo != idByName_.end()) return memo->second;
  std::string key = name.size() > optfile::kNameLookupBytes ? name.substr(0, optfile::kNameLookupBytes)
                                                            : name;
  // The names the text may abbreviate all start with it.
  int found = -1;
  // Sorting puts names with the same beginning side by side: for "TCPS" the scan starts at the
  // first name not below it and stops at the first that does not begin with it. Whether the
  // abbreviation is accepted is up to optNameIndexMatch.
  auto it = std::lower_bound(sortedNames_.begin(), sortedNames_.end(), std::string_view(key),
                             [](const NameRow& row, std::string_view k) { return row.name < k; });
  for (; it != sortedNames_.end() && it->name.substr(0, key.size()) == key; ++it) {
    if (optNameIndexMatch(nameIndex_, key.c_str(), it->id)) {
      found = it->id;
      break;
    }
  }
  idByName_.emplace(name, found);
  return found;
}

int DOptionLineEditor::optionIdOf(std::string_view text) const { return idOfName(std::string(text)); }

DLineList::Position DOptionLineEditor::findOption(DLineList* list, DLineList::Position start,
                                                  int id) const {
  for (auto p = start; p != list->end(); ++p) {
    if (p->isComment || p->name.empty()) continue;
    std::string key = p->name.substr(0, optfile::kNameLookupBytes);
    if (optNameIndexMatch(nameIndex_, key.c_str(), id)) return p;
  }
  return list->end();
}

DOptionLineEditor::ListIndex& DOptionLineEditor::indexOf(DLineList* list) {
  auto found = indexes_.find(list);
  if (found != indexes_.end()) return found->second;
  ListIndex& index = indexes_[list];
  // Positions are collected in list order, which is why front() elsewhere is the option's first
  // line.
  for (auto p = list->begin(); p != list->end(); ++p) {
    if (p->isComment) continue;
    int id = idOfName(p->name);
    if (id >= 0) index.byId[id].push_back(p);
  }
  return index;
}

DOptionFile* DOptionLineEditor::targetFile(const DOptBase& value) const {
  // A system-file value with no system file open falls through, and goes to the user file only if
  // one of the other two bits is set.
  if (systemFile_ != nullptr && (value.state() & GUI_STATE_SYSTEM_FILE) != 0) return systemFile_;
  if ((value.state() & (GUI_STATE_USER_FILE | GUI_STATE_BOUND)) != 0) return userFile_;
  return nullptr;
}

bool DOptionLineEditor::fileHasOption(DOptionFile* file, const DOptBase& value) {
  if (file == nullptr || file->lines() == nullptr) return false;
  return !linesOf(file->lines(), value.optionId()).empty();
}

void DOptionLineEditor::replaceLineOf(DOptionFile* file, const DLine& line, int id) {
  if (file == nullptr || file->lines() == nullptr) return;
  DLineList* list = file->lines();
  Positions& old = linesOf(list, id);
  // Inserted before the old lines go, because the first of them marks the place. With old lines
  // second and fifth, the new one lands second and both old ones vanish.
  auto placed = list->insertBefore(old.empty() ? list->end() : old.front(), line);
  for (auto p : old) list->remove(p);
  old.assign(1, placed);
}

void DOptionLineEditor::removeLinesOf(DOptionFile* file, int id) {
  if (file == nullptr || file->lines() == nullptr) return;
  DLineList* list = file->lines();
  Positions& old = linesOf(list, id);
  for (auto p : old) list->remove(p);
  old.clear();
}

void DOptionLineEditor::replaceLinesOf(DOptionFile* file, int id) {
  if (file == nullptr || file->lines() == nullptr) {
    // Pending lines are dropped even without a file, or they would be written with the next
    // option.
    pending_.clear();
    return;
  }
  if (pending_.isEmpty()) return;
  DLineList* list = file->lines();
  Positions& old = linesOf(list, id);
  auto at = old.empty() ? list->end() : old.front();
  Positions placed;
  // Each line goes in front of the same position, so pending order is kept: a and b before x give
  // a, b, x.
  for (const DLine& l : pending_.items()) placed.push_back(list->insertBefore(at, l));
  pending_.clear();
  for (auto p : old) list->remove(p);
  old = std::move(placed);
}

void DOptionLineEditor::replaceLine(DOptionFile* file, const DLine& line) {
  replaceLineOf(file, line, idOfName(line.name));
}

void DOptionLineEditor::removeLines(DOptionFile* file, const DLine& pattern) {
  int id = idOfName(pattern.name);
  if (id >= 0) removeLinesOf(file, id);
}

void DOptionLineEditor::replaceLines(DOptionFile* file) {
  if (pending_.isEmpty()) {
    replaceLinesOf(file, -1);
    return;
  }
  // The first pending line decides the option for all, so the queue should hold lines of one
  // option only.
  replaceLinesOf(file, idOfName(pending_.begin()->name));
}

void DOptionLineEditor::removeInclExclLines(DOptionFile* file) {
  for (int id : guiInclExclOptionIds()) removeLinesOf(file, id);
}

void DOptionLineEditor::appendLine(DOptionFile* file, const DLine& line) {
  if (file == nullptr || file->lines() == nullptr) return;
  DLineList* list = file->lines();
  // Indexed before the insertion; the other way round, a first-time index would already hold the
  // new line and the push below would list it twice.
  ListIndex& index = indexOf(list);
  auto placed = list->insertBefore(list->end(), line);
  int id = line.isComment ? -1 : idOfName(line.name);
  if (id >= 0) index.byId[id].push_back(placed);
}

void DOptionLineEditor::writeOption(const DOptBase& value) {
  writeOptionText(value, utf8(value.valueText()));
}

void DOptionLineEditor::writeOptionText(const DOptBase& value, const std::string& text) {
  const int id = value.optionId();
  replaceLineOf(targetFile(value), DLine(optionName(id), text), id);
}

void DOptionLineEditor::writeOptionTextIn(DOptionFile* file, const DOptBase& value,
                                          const std::string& text) {
  const int id = value.optionId();
  replaceLineOf(file, DLine(optionName(id), text), id);
}

void DOptionLineEditor::removeOption(const DOptBase& value) {
  removeLinesOf(targetFile(value), value.optionId());
}

// "a  b" gives two lines, since a run of separators counts as one. A text without words queues
// nothing and so leaves the option's old lines in place; removeOption is what deletes them.
void DOptionLineEditor::writeTokens(const DOptString& value) {
  const std::string name = optionName(value.optionId());
  const std::string text = utf8(value.text());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t b = text.find_first_not_of(optfile::kNameSeparators, pos);
    if (b == std::string::npos) break;
    size_t e = text.find_first_of(optfile::kNameSeparators, b);
    if (e == std::string::npos) e = text.size();
    pending_.append(DLine(name, text.substr(b, e - b)));
    pos = e;
  }
  replaceLinesOf(targetFile(value), value.optionId());
}

// Lines are added to whatever pending_ already holds, so it has to be empty on entry. An empty
// list leaves the old lines standing.
void DOptionLineEditor::writeList(const DOptList& value) {
  const std::string name = optionName(value.optionId());
  for (const DString& s : value.items().items()) pending_.append(DLine(name, utf8(s)));
  replaceLinesOf(targetFile(value), value.optionId());
}
