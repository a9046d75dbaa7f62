// The system event log: on Linux, syslog(3).
//
// One event is one syslog line under the event source as the identity:
//   "event 0x<id> category <c>[ user <sid>]: <text 1> | <text 2> ..."
// at priority LOG_INFO, LOG_WARNING or LOG_ERR by the event type.
// Thread-safe (the writes are serialised).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class EventType { kInformation, kWarning, kError };

struct EventRecord {
  std::u16string source;  // "QelmClientService", ...
  EventType type = EventType::kInformation;
  uint32_t id = 0;
  uint16_t category = 0;
  std::vector<std::u16string> strings;  // insertion strings
  std::u16string userSid;               // "" for none
};

// Writes the event. False when the source cannot be registered (an empty
// source name) or the sink refuses.
bool reportEvent(const EventRecord& event);

// The syslog line of an event, as reportEvent writes it (UTF-8).
std::string eventLine(const EventRecord& event);

// Replaces where events go (tests); null restores syslog.
using EventSink = bool (*)(const EventRecord& event);
void setEventSink(EventSink sink);

}  // namespace host
