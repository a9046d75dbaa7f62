/*
 * Writes texts to the system event log. psReportEvent wraps one text into a list for
 * psReportEventStrings, which picks type and id from the severity, lets the kind replace the id,
 * adds the source name and user, and hands the record to the host. A result of 1 means reported, 0
 * not.
 */
#include "platform/event_log.h"

#include <string>

#include "host/eventlog.h"
#include "host/system_facts.h"

uint32_t psEventIdOfKind(int kind) {
  switch (kind) {
    case 1:
    case 6:
      return 0x40001004;
    case 2:
      return 0x40001005;
    case 3:
    case 5:
      return 0x40001006;
    case 4:
      return 0x40001007;
    case 50:
      return 0xC0001010;
    case 51:
      return 0x40001011;
    case 52:
      return 0x40001012;
    default:
      return 0;
  }
}

const char16_t* psEventSourceName(int source) {
  switch (source) {
    case kEventSourceJournal:
      return u"QlnJournalService";
    case kEventSourceVssPlugin:
      return u"QlnVssPlugin";
    default:
      return u"QelmClientService";
  }
}

int psReportEventStrings(qsChar** texts, int severity, int kind, int source) {
  host::EventRecord event;
  if (texts != nullptr) {
    for (qsChar** t = texts; *t != nullptr; ++t) {
      for (qsChar* c = *t; *c != u'\0'; ++c) {
        // Line feeds are replaced in the caller's own strings, so those must be writable.
        if (*c == u'\n') *c = u' ';
      }
      event.strings.emplace_back(*t);
    }
  }
  if (severity == 0) {
    event.type = host::EventType::kInformation;
    event.id = kEventIdInformation;
  } else if (severity == 1) {
    event.type = host::EventType::kWarning;
    event.id = kEventIdWarning;
  } else {
    event.type = host::EventType::kError;
    event.id = kEventIdError;
  }
  // Only the id changes: severity 2 with kind 4 stays an error but carries 0x40001007. Kind 0
  // keeps the severity's id.
  if (const uint32_t id = psEventIdOfKind(kind); id != 0) event.id = id;
  event.source = psEventSourceName(source);
  event.category = 0;
  if (!host::userName().empty()) event.userSid = host::processUserSid();
  return host::reportEvent(event) ? 1 : 0;
}

int psReportEvent(const qsChar* text, int severity, int source) {
  // A private copy, because the callee edits its strings in place.
  std::u16string copy = text != nullptr ? text : u"";
  qsChar* texts[] = {copy.data(), nullptr};
  return psReportEventStrings(texts, severity, 0, source);
}
