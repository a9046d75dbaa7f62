// The two texts that name one component of one VSS backup on the server.
//
// The restore request string, fields separated by "^":
//   file-space name ^ hl ^ ll ^ yyyymmddhhmmss ^ hi|lo [ ^ hi|lo ... ]
// hl and ll name the backup's group leader (or a member's), the date is
// the backup date's stamp, and each "hi|lo" is one object id, its high and
// low 32-bit halves printed as signed decimals: first the backup's
// top-level leader, then one per group level below it down to the
// component's own leader. The query writes these strings, the GUI hands
// them back unchanged, the restore parses them.
//
// The component group-leader names (vss/names/vss_leader_names.h) are read
// back into a vssComponent_t by vssParseCompGroupName.
//
// Failures are reported as message 5250 and traced. Every function is
// re-entrant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/qschar.h"

struct fileSpec;
struct vssComponent_t;

// "hi|lo" of a 64-bit object id, each half as a signed 32-bit decimal.
std::u16string vssObjectIdText(uint64_t id);
// The id of a "hi|lo" text: both halves signed or unsigned 32-bit decimals
// with nothing behind them. false for any other text (out untouched).
bool vssParseObjectIdText(std::u16string_view text, uint64_t* id);

// Fields 1 to 5 of a request string into *out. 0; 109 for a null
// argument.
int vssCreateRestRequestStr(const qsChar* fsName, const qsChar* hl, const qsChar* ll,
                            qsDate backupDate, uint64_t objId, std::u16string* out);

// Reads a request string. Fields 1 to 4 must be there, else 109 and no
// output is touched. Then: *dateText gets field 4; spec (may be null) gets
// the file-space, high- and low-level names of fields 1 to 3; ids (may be
// null) gets one id per further field, in order; dest (may be null) the
// backup destination of the group names (1 local, 2 server, 0 neither; a
// name that does not parse gives 0). A further field that is no "hi|lo"
// gives 109 (the ids read before it stay appended). 102 without memory.
int vssParseQueryTokenString(const qsChar* request, fileSpec* spec, std::vector<uint64_t>* ids,
                             std::u16string* dateText, uint8_t* dest);

// Fills a zeroed component from a group leader's names: the file-space
// name's parts (vssParseFSName), then from hl the destination ("QLN" 2,
// "LOCAL" 1, by character code; other text leaves it), the backup type,
// the logical path and the component name, and from ll the caption, the
// writer name and whether a writer reported it. A system-state component
// gets restoreFlags 0x01 with the bit of its writer, and fromServerGroup.
// 0; the file-space parse's code; the backup type's (109 for an element
// that is no type); 109 for a null argument or an hl without the four
// "\" that lead its destination, type, date and component.
int vssParseCompGroupName(vssComponent_t* component, const qsChar* fsName, const qsChar* hl,
                          const qsChar* ll);
