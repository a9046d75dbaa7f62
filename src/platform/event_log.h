// Events for the system event log (syslog here, see host/eventlog.h).
// Thread-safe.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

// Event identifiers by severity (the event type follows the severity).
inline constexpr uint32_t kEventIdInformation = 0x40001001;  // severity 0
inline constexpr uint32_t kEventIdWarning = 0x80001002;      // severity 1
inline constexpr uint32_t kEventIdError = 0xC0001003;        // others

// Event sources: 1 and 2 name the journal service and the VSS plug-in;
// every other value the client service.
inline constexpr int kEventSourceJournal = 1;
inline constexpr int kEventSourceVssPlugin = 2;

// The identifier a non-zero kind puts in place of the severity's (the type
// stays): kinds 1 and 6 0x40001004, 2 0x40001005, 3 and 5 0x40001006,
// 4 0x40001007, 50 0xC0001010, 51 0x40001011, 52 0x40001012; 0 for kind 0
// and unknown kinds (the severity's identifier stands).
uint32_t psEventIdOfKind(int kind);

// The source name for a source value.
const char16_t* psEventSourceName(int source);

// Writes one event whose insertion strings are texts (a list ended by
// null); line feeds in the texts are replaced by blanks in place. Carries
// category 0 and the process user's SID when the user's account is known.
// 1 when written; 0 when the event source cannot be registered.
int psReportEventStrings(qsChar** texts, int severity, int kind, int source);

// psReportEventStrings with the one text (copied, not changed) and kind 0.
int psReportEvent(const qsChar* text, int severity, int source);
