// DcgDateTime: a date and time with its display text, made once when the
// date is set ("<date> <time>" in the configured formats). The restore
// controller keeps its point-in-time date in one; dialogs and trees use it
// for the dates they show. cgGetMonthNameList: the twelve month names in
// the user's language, for the dialogs' date choosers.
//
// GUI thread only.
#pragma once

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct qsLinkedList;

class DcgDateTime {
 public:
  // A zero date and no text.
  DcgDateTime();
  explicit DcgDateTime(const nativeDate& date);
  virtual ~DcgDateTime();
  DcgDateTime(const DcgDateTime&) = delete;
  DcgDateTime& operator=(const DcgDateTime&) = delete;

  // Stores the date and makes its text anew.
  virtual void cgSetDate(const nativeDate& date);
  virtual void cgGetDate(nativeDate* out) const;
  // Null before the first cgSetDate, or when the text could not be made.
  // Owned by the value.
  virtual const qsChar* cgGetText() const;

 private:
  nativeDate date_{};
  qsChar* text_ = nullptr;
};

// One list for the process, made on the first call (a list of wide texts,
// January first); a month without a message ends it early and it stays so.
// Null only when the list itself could not be made.
qsLinkedList* cgGetMonthNameList();
