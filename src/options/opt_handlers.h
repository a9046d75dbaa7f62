// The parse routines that option descriptors name. All have the arguments
// and answers of optHandler (options/opt_tables.h): they check and convert
// the value text, store only when recordFlag is 1, and answer 0 or an rc.
#pragma once

#include "common/util/rc.h"
#include "options/opt_tables.h"

// Message logged when a server option set puts a schedule or snapshot
// command in place (option name, command).
constexpr unsigned OPT_MSG_SERVER_COMMAND_SET = 2239;

// 1 when a node name holds a non-printable character, '*' or '#'.
int optHasBadNameChars(const char* name);

#define OPT_HANDLER(fn)                                               \
  int fn(optStruct* opt, char* value, const char* name, int line,     \
         const optDescriptor* descr, int recordFlag, uint8_t sourceByte)

// Generic parser of the parse kinds (options/opt_parse.cpp).
OPT_HANDLER(optParseValue);
// Accepts any value and does nothing (options of other platforms).
OPT_HANDLER(optIgnoreCallback);

// Include-exclude statements and the INCLEXCL file.
OPT_HANDLER(mxIECallBack);
OPT_HANDLER(mxInclExclFileCallBack);

// Domain options.
OPT_HANDLER(optDomainCallback);
OPT_HANDLER(optImgDomainCallback);
OPT_HANDLER(optSnapDomainCallback);
OPT_HANDLER(optNasDomainCallback);

// Dedicated handlers.
OPT_HANDLER(optSchedCmdExceptionCallback);
OPT_HANDLER(optLanguageCallback);
OPT_HANDLER(optLogRetentionCallback);
OPT_HANDLER(optWebPortsCallback);
OPT_HANDLER(optIdleWaitCallback);
OPT_HANDLER(optManagedServicesCallback);
OPT_HANDLER(optDomNodeCallback);
OPT_HANDLER(optTraceCallback);
OPT_HANDLER(optRevokeRemoteAccessCallback);
OPT_HANDLER(optCommCallback);
OPT_HANDLER(optMgmtClassCallback);
OPT_HANDLER(optFormatCallback);
OPT_HANDLER(optErrorLogNameCallback);
OPT_HANDLER(optSchedCmdCallback);
OPT_HANDLER(optSnapCmdCallback);
OPT_HANDLER(optMemEffCallback);
OPT_HANDLER(optWholeValueCallback);
OPT_HANDLER(optVirtualNodeNameCallback);
OPT_HANDLER(optAsNodeNameCallback);
OPT_HANDLER(optNodeNameCallback);
