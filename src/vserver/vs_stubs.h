// What the virtual server calls of Parts not built yet (stubs.cpp): each
// refuses with a clear code, never success.
#pragma once

struct CommObj;
struct vsChannelBlock;

// The in-process channel's block of an accepted or opened communication
// object: 1 with *block filled, 0 for an object without one.
int vsInprocChannelBlock(CommObj* comm, vsChannelBlock* block);
