// The inventory replies with their attribute blocks decoded: the session's
// readers (session/verbs/cu_query_resp.h) hand the blocks over as received; these
// fill the attribute records from them (attrib_block.h), skip the objects
// whose blocks this client cannot read, and give hl and ll their case back.
//
// For each reply: the records are cleared, given the reply's class number,
// copy-group number, class record and backup date, their flags 0x44
// cleared and 0x03 set, and then filled from the block. A block this
// client cannot read (RC_BAD_VERSION) skips the object (traced; for
// active-version and reconciliation replies message 20729 and one turn of
// the GUI message pump), except a block of a newer major, which is
// returned with the object (the record's type word OBJINFO_TYPE_NEWER).
// Unless the session's client type is the API's or the caller's
// caseSensitive (may be null) is 1, the case maps of the block (and of a
// grouped delta's base block) are applied to hl and ll. caseSensitive is
// the rule the file space's names are stored under (its server record,
// fs_info.h): 1, as spelled, leaves the names as the server has them.
//
// Outputs, codes and threads as the session's readers; the records must be
// given except baseAttrib. Another rc of the decoding is returned with the
// outputs cleared.
//
// handUnreadable: an object whose block cannot be read (an empty or short
// block, a version this client does not know, a newer major apart) is not
// skipped but handed back with RC_BAD_VERSION, its names as received and
// the server's fields, the records cleared: the caller reports it (a
// restore must tell of every object it leaves out) and reads on.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "session/verbs/cu_query_resp.h"

struct Sess;

// The object-information buffer (API_OBJINFO_MAX bytes, may be null)
// receives the block of a 0x4D reply without its 22-byte header; a longer
// one is refused with 136.
[[nodiscard]] int fioGetBackQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll,
                                    Attrib* attrib, Attrib* baseAttrib, ServerAttrib* sAttr,
                                    int utf8Flag, const int* caseSensitive, uint8_t* isGroupLeader,
                                    int wantGroups, uint8_t* objInfo, uint16_t* objInfoLength,
                                    uint8_t* mediaClass, bool handUnreadable = false);
[[nodiscard]] int fioGetArchQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll,
                                    Attrib* attrib, ServerAttrib* sAttr, qsChar* description,
                                    int utf8Flag, uint8_t* mediaClass, bool handUnreadable = false);
// With action 1 the record is left clear.
[[nodiscard]] int fioGetPITReconQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll,
                                        Attrib* attrib, Attrib* baseAttrib, ServerAttrib* sAttr,
                                        uint8_t* action, int utf8Flag, const int* caseSensitive);

// The API forms: the block in the API form (ApiNetToAttrib); one that
// cannot be read gives RC_BAD_VERSION (traced). The query attributes
// get the object's size.
[[nodiscard]] int fioApiGetBackQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll,
                                       ApiObjAttrib* objAttr, ServerAttrib* sAttr,
                                       ApiQryAttrib* qryAttr, int utf8Flag,
                                       ApiObjAttrib* baseObjAttr, uint8_t* isGroupLeader,
                                       uint8_t* tocStatus, int wantGroups);
[[nodiscard]] int fioApiGetArchQryResp(Sess* sess, uint32_t* fsID, qsChar* hl, qsChar* ll,
                                       ApiObjAttrib* objAttr, ServerAttrib* sAttr,
                                       qsChar* description, ApiQryAttrib* qryAttr, int utf8Flag);
