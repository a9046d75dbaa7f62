/*
 * Keeps a date together with its formatted text and builds the process-wide list of month names on
 * demand. Setting a date converts it to its wire form, formats date and time as narrow texts,
 * joins them and keeps a wide copy that the object frees.
 */
#include "gui/controllers/date_time.h"

#include <cstdio>

#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"

namespace {

const unsigned kMonthMessages[12] = {11222, 11223, 11224, 11225, 11226, 11227,
                                     11228, 11229, 11351, 11352, 11353, 11354};

qsLinkedList* monthNames = nullptr;

}  // namespace

DcgDateTime::DcgDateTime() = default;

DcgDateTime::DcgDateTime(const nativeDate& date) { cgSetDate(date); }

DcgDateTime::~DcgDateTime() {
  if (text_ != nullptr) MEM_FREE(text_);
}

void DcgDateTime::cgSetDate(const nativeDate& date) {
  date_ = date;
  if (text_ != nullptr) MEM_FREE(text_);
  // Nulled at once, so no pointer to freed memory remains while the new text is made.
  text_ = nullptr;
  qsDate wire{};
  qsDateToWire(&date_, &wire);
  char dateText[kQsDateTextMax] = {}, timeText[kQsDateTextMax] = {};
  qsDateToText(&wire, dateText, timeText);
  char both[2 * kQsDateTextMax + 2];
  std::snprintf(both, sizeof both, "%s %s", dateText, timeText);
  qsChar wide[sizeof both];
  StrCpy(wide, both);
  text_ = StrDup(wide);
}

void DcgDateTime::cgGetDate(nativeDate* out) const {
  if (out != nullptr) *out = date_;
}

const qsChar* DcgDateTime::cgGetText() const { return text_; }

qsLinkedList* cgGetMonthNameList() {
  if (monthNames != nullptr) return monthNames;
  // If this fails, monthNames stays null and the next call tries again.
  monthNames = qsListCreate(nullptr, 0);
  if (monthNames == nullptr) return nullptr;
  for (unsigned msg : kMonthMessages) {
    qsChar* text = nullptr;
    if (nlMessageLenW(&text, msg) == 0 || text == nullptr) break;
    monthNames->addLast(monthNames, text);
  }
  return monthNames;
}
