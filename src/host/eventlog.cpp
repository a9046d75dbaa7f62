/*
 * Formats an event as one line and sends it to syslog, or hands the record to a sink if one is
 * set. The sink is called without the lock, so it must do its own locking.
 */
#include "host/eventlog.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "host/utf.h"

namespace host {
namespace {

std::atomic<EventSink> g_sink{nullptr};
std::mutex g_syslogMutex;

int priorityOf(EventType type) {
  switch (type) {
    case EventType::kInformation:
      return LOG_INFO;
    case EventType::kWarning:
      return LOG_WARNING;
    case EventType::kError:
      break;
  }
  return LOG_ERR;
}

}  // namespace

std::string eventLine(const EventRecord& event) {
  // Large enough: the longest head, "event 0xFFFFFFFF category 65535", has 31 characters.
  char head[64];
  std::snprintf(head, sizeof head, "event 0x%08X category %u",
                static_cast<unsigned>(event.id),
                static_cast<unsigned>(event.category));
  std::string line = head;
  if (!event.userSid.empty()) line += " user " + toUtf8(event.userSid);
  line += ":";
  for (size_t i = 0; i < event.strings.size(); ++i) {
    line += i == 0 ? " " : " | ";
    line += toUtf8(event.strings[i]);
  }
  return line;
}

bool reportEvent(const EventRecord& event) {
  if (event.source.empty()) return false;
  if (const EventSink sink = g_sink.load(); sink != nullptr) {
    return sink(event);
  }
  const std::string ident = toUtf8(event.source);
  const std::string line = eventLine(event);
  // The syslog identity belongs to the whole process, so opening, writing and closing must stay
  // together. openlog may keep the pointer, so ident has to live until closelog.
  std::lock_guard<std::mutex> lock(g_syslogMutex);
  openlog(ident.c_str(), LOG_PID, LOG_USER);
  // Passed through "%s" because event texts may hold "%".
  syslog(priorityOf(event.type), "%s", line.c_str());
  closelog();
  return true;
}

void setEventSink(EventSink sink) { g_sink = sink; }

}  // namespace host
