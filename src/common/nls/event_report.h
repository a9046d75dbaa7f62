// Messages and operation statistics in the system event log.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct Sess;

// When `wanted`, reports the text as a warning (severity 5), an error
// (severities 6 and 7) or information (others). 1 when written, 0 when not
// wanted or the event log refused it.
int nlReportEvent(int severity, const qsChar* text, int wanted);

// Raises the return code with msgNum; when wanted, formats the message
// (copying it to the error log when its severity is above 4) and reports it
// with `severity` as nlReportEvent does. Returns the text's length in
// characters, or -1 when not wanted.
int psLogEventMessage(unsigned msgNum, int severity, int wanted, ...);
int psLogEventMessageV(unsigned msgNum, int severity, int wanted, va_list ap);

// The values of an operation's statistics block that the statistics entry
// reports (the operation totals of the backup engine fill it). Counts are
// named by the message of the final statistics that prints them.
struct nlStatsEventValues {
  int32_t operationKind = 0;       // 3 archive; 5, 6, 20, 22 restore kinds; others backup
  int32_t inspected = 0;           // 14952
  int32_t done = 0;                // 14953/14954, or 14955/14956 for restore kinds
  int32_t rebound = 0;             // 14958
  int32_t deleted = 0;             // 14960
  int32_t updated = 0;             // 14957
  int32_t expired = 0;             // 14970
  int32_t failed = 0;              // 14959
  int32_t subfileObjects = 0;      // 14965
  int32_t extraCounters = 0;       // 1: 14965 and 14969 are reported
  uint64_t bytesTransferred = 0;   // 14961
  double transferMicros = 0.0;     // 14963, and the rate of 14966
  double activeMicros = 0.0;       // the rate of 14967
  int32_t compressionPercent = 0;  // 14968
  int32_t subfileReduction = 0;    // 14969
  uint8_t hours = 0, minutes = 0, seconds = 0;  // 14964
};

// What the statistics entry needs of the session, registered by the
// session layer at start-up.
struct nlStatsEventServices {
  // 1 when the session's options have EVENTLOGGING on (session may be null).
  int (*eventLogging)(Sess* session) = nullptr;
  // The name of the object the session holds for the entry; null for none.
  const qsChar* (*objectName)(Sess* session) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("eventLogging", &nlStatsEventServices::eventLogging);
    f("objectName", &nlStatsEventServices::objectName);
  }
};
// Takes the table's non-null members (copied); the others stay as they
// are. Null goes back to the not-built answer.
void nlRegisterStatsEventServices(const nlStatsEventServices* services);
// The members in force (null: not built).
const nlStatsEventServices& nlStatsEventServicesInForce();

// The statistics of one operation as one information entry of statistics
// kind 2 (backup, archive) or 3 (restore, retrieve) when EVENTLOGGING is
// on: the operation's name ("Archive", "Backup"; none for restore kinds),
// " <object name> " (" " without one), then the texts of the final
// statistics' messages with their values. 0 (also when EVENTLOGGING is off
// or the event log refused the entry); RC_NO_MEMORY when a text cannot be
// made; RC_NOT_BUILT before the session layer registered; RC_INVALID_PARM
// for null values.
int psLogStatsEvent(const nlStatsEventValues* stats, Sess* session);
