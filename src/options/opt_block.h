// The option block: construction, defaults, deletion, client type, the two
// notions of source and the small accessors.
//
// A block is caller-allocated (zeroed) and constructed once with optInit;
// optDeleteOptions frees what it owns, the memory stays with the caller.
// Blocks are not locked: the global block is written during start-up and by
// server option sets on the session's thread and read everywhere.
#pragma once

#include <cstdint>

#include "options/opt_struct.h"

// Constructs `opt` (zeroed by the caller) over the tables. Answers `opt`.
// Out of memory leaves it not initialised (opt->initialised 0, index and
// arrays freed); a refused client type leaves it initialised with class 0.
optStruct* optInit(optStruct* opt, int clientType,
                   const optDescriptor* descrTable, uint16_t highestId,
                   const optNameEntry* nameTable);
// optInit over this client's tables and highest id 999.
optStruct* optInitClient(optStruct* opt, int clientType);
// Frees everything the block owns; every secret option's value is wiped
// first. Safe on a block whose construction failed. The memory stays.
void optDeleteOptions(optStruct* opt);

// The memory of a block that may hold the client's passwords (the global
// block, a thread's, a shadow copy): zeroed, in memory no core dump holds;
// null without memory. optFreeBlock wipes and frees it (null accepted);
// the block is deleted (optDeleteOptions) first.
optStruct* optAllocBlock();
void optFreeBlock(optStruct* opt);

// Re-applies the client type, a fresh source record and the non-initial
// defaults; prescan options keep their values. 0 or 102.
int optSetDefaults(optStruct* opt);
// The default step of construction (initial 1) and optSetDefaults (0).
// Always answers 0.
int optResetValues(optStruct* opt, int initial);
// Writes the descriptor defaults; with all 0 prescan options are left alone.
// Old allocated strings and lists are freed before they are cleared.
void optApplyTableDefaults(optStruct* opt, int all);

// Client type: 0 and the stored type. optSetClientType stores the type, and
// its class, or class 0 with 109 for a type that is not a client type.
int optGetClientType(const optStruct* opt, int* type);
int optSetClientType(optStruct* opt, int type);
// Class bit of a client type; 0 for a refused one.
uint32_t optClientClassOf(int type);

// Current source: 255 or any value with a bit in 0x3F; 109 otherwise.
int optGetCurrentSource(const optStruct* opt, uint32_t* source);
int optSetCurrentSource(optStruct* opt, uint32_t source);

// 1 and the source-record byte; 0 when there is no source record or the id
// is above 998.
int optGetSource(const optStruct* opt, int id, uint8_t* byte);
// *flag 1 when the option's source byte holds SrvFrce (4). 400 for ids of
// 999 and above or below 0 (flag 0), else 0.
int optIsServerForced(const optStruct* opt, int id, int* flag);

// Set-before-files markers: each raises its flag to 1.
void optSetClusterNodeFixed(optStruct* opt);
void optSetNodeNameFixed(optStruct* opt);
void optSetServerNameFixed(optStruct* opt);
void optSetErrorLogNameSet(optStruct* opt);
void optSetSchedLogNameSet(optStruct* opt);
void optSetAuditLogNameSet(optStruct* opt);
void optSetLanguageSet(optStruct* opt);

// Whether AUDITLOGGING is not 0.
bool optIsAuditLogging(const optStruct* opt);
// When TCPADMINPORT is not 0 it becomes TCPPORT. Answers 0.
int optUseAdminPort(optStruct* opt);
// 1 when TCPSERVERADDRESS is "ZEPHRELMANAGER" (ignoring case) and the test
// flag ENABLEVS is on or the client type is ctCLAdmin, ctCLAPI, ctDICAD or
// ctDIWebClien; else 0.
int optSnapshotManagerMode(const optStruct* opt);
// The interface level of the option block; the GUI refuses to start when it
// differs from OPT_INTERFACE_LEVEL.
constexpr int OPT_INTERFACE_LEVEL = 403;
int optGetInterfaceLevel(const optStruct* opt);

// The process's global option block (made by the options manager; null
// until then). Setting it is not synchronised: do it during start-up.
optStruct* optGetGlobalOptions();
void optSetGlobalOptions(optStruct* opt);
// The block in force for the calling thread: the block under thread-specific
// key 1 of the thread manager when there is one, else the global block.
optStruct* optGetActiveOptions();

// Thread-specific key under which a thread keeps its private option block.
constexpr int OPT_TSD_KEY = 1;

// The calling thread's private option block under thread-specific key
// OPT_TSD_KEY of the thread manager in anchor slot 0: 0 and the block, null
// when there is no anchor, no manager or no block for the thread.
int optThreadOptionBlock(optStruct** block);
