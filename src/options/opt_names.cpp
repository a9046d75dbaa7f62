/*
 * Resolves option names and abbreviations to ids, and ids to name rows, descriptors and value
 * addresses. Text look-ups scan a name table in order, while id look-ups index an array built once
 * by optNameIndexBuild. The two meet in optGetCanonicalName, which turns text into an id and the
 * id into the full name.
 */
#include "options/opt_names.h"

#include <cstring>

#include "common/string/text_parse.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "options/opt_struct.h"

namespace {

// The table must end with a row whose id is OPT_ID_END. Because the first match wins, row order
// decides which option an ambiguous abbreviation means.
int scanTable(const optNameEntry* table, const char* text, bool negate) {
  if (table == nullptr || text == nullptr) return OPT_ID_END;
  for (const optNameEntry* row = table; row->id != OPT_ID_END; ++row) {
    if (!qsAbbrevMatch(text, row->name, row->minAbbrev)) continue;
    // The low 16 flag bits must equal this value exactly; a row with a further low bit set keeps
    // its positive id.
    if (negate && (row->flags & 0xFFFF) == OPT_FLAG_CMDLINE_ONLY)
      return -static_cast<int>(row->id);
    return row->id;
  }
  return OPT_ID_END;
}

}  // namespace

int optNameIndexBuild(optNameIndex* index, const optNameEntry* table,
                      uint16_t highestId) {
  index->table = table;
  index->highestId = highestId;
  // One slot more than highestId, since ids start at 0: a highest id of 4 needs slots 0 to 4.
  size_t bytes = (static_cast<size_t>(highestId) + 1) * sizeof(*index->rows);
  index->rows = static_cast<const optNameEntry**>(MEM_ALLOC(bytes));
  if (index->rows == nullptr) return RC_NO_MEMORY;
  std::memset(index->rows, 0, bytes);
  // Rows must come in ascending id order, because the first id above highestId ends the loop. The
  // break keeps the scan from running past a table whose last row has exactly highestId.
  for (const optNameEntry* row = table; row->id <= highestId; ++row) {
    index->rows[row->id] = row;
    if (row->id == highestId) break;
  }
  return RC_OK;
}

void optNameIndexFree(optNameIndex* index) {
  if (index == nullptr || index->rows == nullptr) return;
  MEM_FREE(index->rows);
  // Clearing the pointer makes a second call harmless and lets optNameIndexGetRow answer null from
  // then on.
  index->rows = nullptr;
}

int optNameIndexLookup(const optNameIndex* index, const char* text) {
  return scanTable(index ? index->table : nullptr, text, true);
}

int optLookupName(const optStruct* opt, const char* text) {
  return scanTable(opt ? opt->nameTable : nullptr, text, true);
}

int optLookupNameAnyKind(const char* text) {
  return scanTable(optNameTable, text, false);
}

// The upper bound is exclusive here: highestId itself gives null, though the array has a slot for
// it. optGetDescriptor accepts its highest id.
const optNameEntry* optNameIndexGetRow(const optNameIndex* index, int id) {
  if (index == nullptr || index->rows == nullptr || id < 0 ||
      id >= index->highestId)
    return nullptr;
  return index->rows[id];
}

const char* optNameIndexGetName(const optNameIndex* index, int id) {
  const optNameEntry* row = optNameIndexGetRow(index, id);
  return row ? row->name : nullptr;
}

bool optNameIndexMatch(const optNameIndex* index, const char* text, int id) {
  const optNameEntry* row = optNameIndexGetRow(index, id);
  return row != nullptr && text != nullptr &&
         qsAbbrevMatch(text, row->name, row->minAbbrev);
}

const char* optGetCanonicalName(const optStruct* opt, const char* text) {
  int id = optLookupName(opt, text);
  // Command-line-only options come back negated, but the index is addressed by the positive id.
  if (id < 0) id = -id;
  const char* name = optNameIndexGetName(optGetNameIndex(opt), id);
  return name ? name : "ZZZLASTENTRY";
}

const optNameIndex* optGetNameIndex(const optStruct* opt) {
  return opt ? opt->nameIndex : nullptr;
}

const optDescriptor* optGetDescriptor(const optStruct* opt, int id) {
  if (opt == nullptr || opt->descrById == nullptr || id < 0 ||
      id > opt->highestId)
    return nullptr;
  return opt->descrById[id];
}

const char* optGetValueRef(optStruct* opt, int id, uint32_t* type,
                           void** valueAddress) {
  const char* name = optNameIndexGetName(optGetNameIndex(opt), id);
  const optDescriptor* d = optGetDescriptor(opt, id);
  // All checks come before the first store, so a null answer leaves both outputs untouched. Either
  // output pointer may be null.
  if (name == nullptr || d == nullptr || d->place == OPT_NO_PLACE)
    return nullptr;
  if (type) *type = d->type;
  if (valueAddress) *valueAddress = optValueAddress(opt, d->place);
  return name;
}
