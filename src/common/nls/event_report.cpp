#include "common/nls/event_report.h"

#include "common/nls/nl_message.h"
#include "common/util/global_rc.h"
#include "platform/event_log.h"

namespace {

// The event log's severities: 0 information, 1 warning, 2 error.
int EventSeverity(int severity) {
  if (severity == 5) return 1;
  if (severity == 6 || severity == 7) return 2;
  return 0;
}

}  // namespace

int nlReportEvent(int severity, const qsChar* text, int wanted) {
  if (wanted == 0 || text == nullptr) return 0;
  return psReportEvent(text, EventSeverity(severity), 0);
}

int psLogEventMessageV(unsigned msgNum, int severity, int wanted, va_list ap) {
  GlobalrC::instance()->set(msgNum);
  if (wanted == 0) return -1;
  qsChar* text = nullptr;
  size_t len = nlvLogMessageLenW(&text, msgNum, ap);
  if (text != nullptr) nlReportEvent(severity, text, wanted);
  nlFreeW(text);
  return static_cast<int>(len);
}

int psLogEventMessage(unsigned msgNum, int severity, int wanted, ...) {
  va_list ap;
  va_start(ap, wanted);
  int n = psLogEventMessageV(msgNum, severity, wanted, ap);
  va_end(ap);
  return n;
}
