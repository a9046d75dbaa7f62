// The attribute record's side of the session's attribute-block decoding
// (session/obj_info.h): the decoded header and the dependent part written
// into an Attrib, and the query readers' server fields. The session lies
// below this layer, so it reaches these through the table registered here.
#pragma once

#include <cstdint>

struct Attrib;
struct objInfoHeader;
struct sessAttribServices;

// Writes the header's bytes, the flags it decides (others kept) and,
// unless the block is of a newer major, the dependent part: zeroed for a
// block stored by a GUI client, converted by transSrvAttribDep for
// operating-system byte 22, else by attribFromDosDateTime (922 for bytes
// other than 13 and 14). 0 or the conversion's rc.
int fioAttribFromBlock(Attrib* attrib, const objInfoHeader* h);

// The table the client start-up hands to the session layer
// (sessSetAttribServices).
const sessAttribServices* fioSessionAttribServices();
