// One direction of a shared-memory session: a named mapping laid out as in
// shm_format.h, guarded by named mutexes (one for the ring header, one per
// buffer) and two named events (not full, not empty). One process writes
// messages into the ring, the other reads them; each write fills exactly
// one buffer, and reads drain a buffer in one or more pieces.
//
// The side that creates a channel creates every object of it exclusively
// and owner-only (a name that exists already is never taken over) and
// removes the names when it destroys the channel; the other side opens
// them (waiting up to kShmOpenTries seconds for the mapping to appear).
//
// Names: the mapping "Global\SHMEM" + name, the ring mutex
// "Global\RNGMUTEX" + name, the events "Global\RNGEVENTNOTFULL" + name and
// "Global\RNGEVENTNOTEMPTY" + name, buffer mutex i "Global\BUFMUTEX" +
// name + i.
//
// Threads: one writer and one reader per channel (a process may hold both
// ends of different channels).
#pragma once

#include <cstdint>
#include <string>

#include "common/util/rc.h"

constexpr int kShmOpenTries = 5;  // one second apart

struct ShmChannel;

// Creates (create true) or opens the channel of the name: 0 and *out, or
// 102, RC_SHM_CREATE_FAILED (the mapping exists or cannot be made),
// RC_SHM_OPEN_FAILED, RC_SHM_MAP_FAILED or RC_SHM_SYNC_OBJECTS.
int CreateShmChannel(ShmChannel** out, const std::string& name, bool create);
// Closes every object, removes the names when this side created them,
// frees the channel. Null is accepted.
void DestroyShmChannel(ShmChannel* channel);
// Clears head, read offset, tail, full count, the end flag and the two
// reserved words.
void ResetShmChannel(ShmChannel* channel);
// Copies up to count bytes (at most kShmMaxMessage) of the oldest message
// into buffer, waiting up to timeoutMs for one: 0 and *copied;
// RC_SHM_END; RC_SHM_WAIT_TIMEOUT; RC_SHM_FAILED. A buffer is used up when
// the count asked for covers what it held. buffer may be null only with a
// count of 0.
int ReadShmMapFile(ShmChannel* channel, uint8_t* buffer, uint32_t count, uint32_t timeoutMs,
                   uint32_t* copied);
// Puts one message of length bytes (at most kShmMaxMessage) into the next
// buffer, waiting up to timeoutMs for room: 0, RC_SHM_FAILED (the reader
// has stopped, the transfer has ended, too long, no room in time, data
// null with a length). An empty message (length 0, data null or not)
// fills a buffer like any other.
int WriteShmMapFile(ShmChannel* channel, const uint8_t* data, uint32_t length, uint32_t timeoutMs);
// Marks the end of the transfer (1) or the session cancelled: the reader's
// next read of an empty ring answers RC_SHM_END.
void shmEndTransfer(ShmChannel* channel);
void shmCancel(ShmChannel* channel);
// The mapping's bytes (tests and tools read the header).
uint8_t* shmChannelBytes(ShmChannel* channel);
