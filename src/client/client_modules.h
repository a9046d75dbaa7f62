// The one place that wires the layers: every service table a lower library
// declares (common/util/service_table.h) is registered here, with the
// members the higher libraries offer. docs/ARCHITECTURE.md lists the
// tables, where each is declared and what it serves.
#pragma once

#include <string>
#include <vector>

// Registers every service table. Client initialisation calls it once the
// trace state exists, before the file subsystem and the options; tests
// that need the wiring call it too. Registering again changes nothing.
void qsRegisterServiceTables();

// Unregisters the tables whose members need a running client (the
// system-object checks ask the session); client termination calls it.
void qsUnregisterServiceTables();

// A member no registration gives yet ("table.member"), with the subsystem
// whose building will give it.
struct qsUnbuiltServiceMember {
  const char* member;
  const char* subsystem;
};
// The members left at their not-built answer after qsRegisterServiceTables.
const std::vector<qsUnbuiltServiceMember>& qsUnbuiltServiceMembers();

// The members of every service table (and of the single upward hooks) that
// are still at their not-built answer now, read from the tables in force.
std::vector<std::string> qsServiceMembersNotBuilt();
