// How a developer's driver tells of a failure: the line on the console and
// in the error log, with the text of the code's message.
#pragma once

#include <cstdio>
#include <string>

#include "common/nls/logs.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "host/utf.h"

// The text of the message that explains rc for the object name (without
// its line end); "" when the code has none. The message may take inserts
// (the object's name, mostly) that a failure does not carry: it gets the
// name first and empty texts after it, never an insert read from nothing.
inline std::string toolReasonOf(int rc, const std::u16string& name) {
  qsChar* why = nullptr;
  static const qsChar kNone[] = u"";
  nlMessageW(&why, static_cast<unsigned>(DccRCMap::ccMap(rc)), name.c_str(), kNone, kNone, kNone, kNone,
             kNone, kNone, kNone);
  std::string reason = why != nullptr ? host::toUtf8(why) : std::string();
  nlFreeW(why);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  return reason;
}

// Writes line (ending with a line end) to the console and the error log.
inline void toolReport(const std::string& line) {
  std::printf("%s", line.c_str());
  nlErrorLogWrite(line.c_str());
}
