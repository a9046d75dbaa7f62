// The virtual server's links to the in-process channel and its acceptor
// (vs_inprocess.cpp): the channel block of a connection's object, the
// acceptor port the frame uses by default, and the channel's start and
// stop hooks.
#pragma once

struct CommObj;
struct vsChannelBlock;
struct vsAcceptorPort;

// 1 with *block filled for an opened or accepted object of the in-process
// method (the client's buffer pool), else 0.
int vsInprocChannelBlock(CommObj* comm, vsChannelBlock* block);
// The communication layer's acceptor on the in-process method.
const vsAcceptorPort* vsBuiltInAcceptorPort();
