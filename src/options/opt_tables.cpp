/*
 * Builds the generated option tables into this unit and answers two questions about their rows:
 * which word stands for a stored keyword number, and which text of a value a trace or dump may
 * show.
 */
#include "options/opt_tables.h"

#include "options/opt_handlers.h"
#include "options/opt_struct.h"

// The tables: generated from options/option_table.def.
#include "options/option_tables.inc"

const char* optKeywordName(const optKeyword* keywordTable, int32_t value) {
  if (keywordTable != nullptr) {
    for (const optKeyword* k = keywordTable; k->word != nullptr; ++k)
      if (k->value == value) return k->word;
  }
  return "Unknown";
}

namespace {
const char kMaskedValue[] = "********";
const qsChar kMaskedValueW[] = u"********";
}  // namespace

const char* optPrintableValue(const optDescriptor* descr, const char* value) {
  // A secret option gives the mask even for a null value, so the output does not tell whether one
  // is set.
  return (descr != nullptr && descr->secret) ? kMaskedValue : value;
}

const qsChar* optPrintableValue(const optDescriptor* descr,
                                const qsChar* value) {
  return (descr != nullptr && descr->secret) ? kMaskedValueW : value;
}
