// Shadow options: the copy of an option block that a proxy (as-node)
// session keeps while it acts for another node, so that the node's own
// block can be put back when the proxy ends.
//
// A shadow is a whole copy of the block whose values held through pointers
// (the DOMAIN list with its insertion marker, the domain exclusion list,
// every other list and every allocated string) are its own copies; the
// other owned parts (source record, include-exclude context, name index,
// descriptor array) are shared with the block it was copied from, so a
// shadow is only ever reset into that block or deleted, never deleted as a
// block. Owning the strings and lists means that a value set in the block
// while the proxy lasts (a server option set, say) frees nothing the shadow
// still points at. Not thread-safe; the session's thread uses it.
#pragma once

struct optStruct;

// A new shadow of source in *shadow (set before the lists are copied, so
// that a failure leaves a shadow to delete). 0, or 102 when memory fails
// (the lists copied so far stay in the shadow).
int ouCloneOptions(optStruct* source, optStruct** shadow);
// Puts the shadow back into block: the message facility's date, time and
// number formats follow the shadow's, the block's lists and allocated
// strings are freed and copies of the shadow's put in. 0, or 102. A null shadow changes nothing.
int ouResetOptions(optStruct* block, optStruct* shadow);
// Frees the shadow's lists and strings and the shadow and clears *shadow; nothing
// when it is null.
void ouDeleteShadowOpts(optStruct** shadow);
