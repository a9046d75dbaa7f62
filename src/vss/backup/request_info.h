// A backup request's text and what the requestor makes of it: the VSS
// components the request covers, with their files, excluded files and
// volumes (VssRequestor::getRequestInfo, declared with the class in
// vss/requestor/vss_requestor.h, built in request_info.cpp), and the
// components added to the VSS backup document (VssRequestor::addComponent).
//
// Request string: "usage|writer|component|logical path" (the last
// "NULL" when the writer-component entry had none), as the
// writer-component list writes it (vssWriterComponentRequestString).
#pragma once

#include <string>

#include "common/string/qschar.h"

struct vssRequestFields {
  int usage = 0;
  std::u16string writerName;
  std::u16string componentName;
  std::u16string logicalPath;
};

// Splits the request at its first three "|" (the logical path keeps any
// further one). false for a null text, a missing field or a usage that
// is not a decimal number of 1 to 3 digits.
bool vssSplitRequestString(const qsChar* request, vssRequestFields* out);
