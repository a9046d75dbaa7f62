// The application and configuration query verbs of the client-to-client
// protocol: the builder of icQryApp and the parsers of the replies to the
// application verbs (icInitAppResp, icTermAppResp, icQryAppResp, the RLX
// database's icQryRlxResp) and to the configuration query (icQryCfgFSResp,
// icQryCfgHWResp). The client builds none of icInitApp, icTermApp and
// icQryCfg. Layouts in c2c_verb_format.h, records in ic_reply_records.h.
//
// The conventions of iccu_action_verbs.h hold: the parsers fill the
// caller's record, refuse a text longer than its member with 113, copy a
// list into the caller's buffer or answer 151 with the length needed. A
// parser handed a verb of another kind answers 0 and fills nothing
// (iccuUnpackTermAppResp excepted); none reads verbVersion. One-byte flags
// are widened to the record's 32-bit members.
#pragma once

#include <cstdint>

#include "session/c2c/c2c_verb_codec.h"
#include "session/c2c/ic_reply_records.h"

// The VSS backup's check of a remote node asks appType 3, queryType 3,
// queryObjectId 0; appType 1 is the RLX database.
constexpr uint8_t kIcAppRlx = 1;
constexpr uint8_t kIcAppVssCheck = 3;

// 113 without a buffer; else 0.
int iccuPackQryApp(uint8_t* verb, uint8_t appType, uint8_t queryType, uint32_t queryObjectId);

int iccuUnpackInitAppResp(const uint8_t* verb, icInitAppReply* out);
// 0 for icTermAppResp; 113 without a buffer, for another verb or a short one.
int iccuUnpackTermAppResp(const uint8_t* verb);
int iccuUnpackQryAppResp(const uint8_t* verb, icQryAppReply* out);
// The record's counts and fields (not its partition list, which the
// caller parses from the copied bytes with iccuUnpackDbPartitionList).
int iccuUnpackQryRlxResp(const uint8_t* verb, icQryRlxReply* out, uint32_t* listCapacity,
                         uint8_t* listBuffer);
// Likewise: appFsList holds numFS + numRawLV entries (iccuUnpackAppFsList).
int iccuUnpackQryCfgFSResp(const uint8_t* verb, icQryCfgFSReply* out, uint32_t* listCapacity,
                           uint8_t* listBuffer);
int iccuUnpackQryCfgHWResp(const uint8_t* verb, icQryCfgHWReply* out);
