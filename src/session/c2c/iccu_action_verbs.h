// The perform-action verb of the client-to-client protocol and the
// parsers of its replies (layouts in c2c_verb_format.h; records in
// ic_reply_records.h, lists in iccu_lists.h).
//
// An action is named by an application type (0, or 1 for the RLX
// database) and an action type; the reply each gets:
//   appType 0: 1, 2 icPerformActionLunResp; 5, 7, 8, 9 icPerformActionResp;
//              6 icPerformActionInitSnapResp
//   appType 1: 3, 4, 16, 17, 20 icPerformActionRlxResp; 18, 19, 23, 24
//              icPerformActionResp; 21 icPerformActionVmResp; 22
//              icPerformActionHwResp; 11 only the agent's diEndTxn (a file
//              put on the agent's machine)
//
// The conventions of iccu_session_verbs.h hold. The parsers fill the
// caller's record; each text of the reply must fit its member (113
// otherwise). A list field is copied into the caller's buffer: when it is
// longer than the capacity the parser answers 151 with the capacity set
// to the length needed (the fields before the list are filled), so that
// the caller can retry with a larger buffer; otherwise the capacity is set
// to the list's length (0 for an absent list).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "session/c2c/c2c_verb_codec.h"
#include "session/c2c/ic_reply_records.h"

// The file name at data offset 0, the action data (may be null) after it;
// without data the data descriptor stays 0, 0. 113 without a buffer; 119
// for a text over 8,192 characters or a data area past 65,535 bytes.
int iccuPackPerformAction(uint8_t* verb, uint8_t appType, uint8_t actionType,
                          const qsChar* fileName, uint32_t fileChkSum, uint32_t dataLength,
                          const uint8_t* data);

// 0, or 113 (no buffer, another verb, verbVersion other than 1, malformed).
int iccuUnpackPerformActionResp(const uint8_t* verb, icActionReply* out);
int iccuUnpackInitSnapResp(const uint8_t* verb, icInitSnapReply* out);
// 113 without a buffer or malformed; another verb: 0, nothing filled.
// verbVersion is not read.
int iccuUnpackPerformActionRlxResp(const uint8_t* verb, icActionRlxReply* out);
int iccuUnpackPerformActionHwResp(const uint8_t* verb, icActionHwReply* out);
// Fills the record's fixed fields and counts (lvChgList, pvChgList,
// dbLogList; the record's lists are the caller's) and copies the three
// lists, in field order, into the caller's buffers. 0, 113, or 151.
int iccuUnpackPerformActionVmResp(const uint8_t* verb, icActionVmReply* out, uint8_t* lvBuffer,
                                  uint32_t* lvCapacity, uint8_t* pvBuffer, uint32_t* pvCapacity,
                                  uint8_t* logBuffer, uint32_t* logCapacity);
// Fills fileName and fileChkSum and copies srcLunList. 0, 113, or 151.
int iccuUnpackPerformActionLunResp(const uint8_t* verb, icActionLunReply* out, uint8_t* lunBuffer,
                                   uint32_t* lunCapacity);
