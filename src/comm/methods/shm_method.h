// The shared-memory method (method 3): the client's session with a server
// process on the same machine through named shared memory (shm_channel.h).
//
// At open the client chooses a session key from the kernel's random
// source, creates the session's mutex and event and its two channels
// ("S2C_<key>" to read, "C2S_<key>" to write) exclusively and owner-only,
// and announces the key through the server's master memory of the
// configured port (SHMPORT): under the server's master mutex it writes the
// protocol (4), signals the server's client-to-server master event, waits
// for the server-to-client one, writes version 1 and the key, signals and
// waits again; the server accepts by leaving 1 in the status word. Each of
// the two waits lasts shmWaitMs(). An open that cannot make its channels,
// or that the server does not accept or answer in time, fails: no object
// is ever open without its channels.
//
// Reads take messages from the server-to-client ring (a read of n bytes
// gathers n bytes, across messages when it must); writes put each write
// into one buffer of the client-to-server ring. Waits inside reads and
// writes last kShmWaitMs (SHMTIMEOUT minutes); a read whose wait ran out
// goes on while the server's master mutex still exists and the process
// that made it still runs, for at most commPeerSilenceSeconds()
// (comm_settings.h) in all, measured on host::clock().
//
// Return codes: 0 or RC_SHM_FAILED (-451). Only the client side exists
// here. Threads: writes take the object's lock; reads take none.
#pragma once

#include <cstdint>
#include <string>

#include "comm/core/comm_obj.h"

constexpr uint32_t kShmWaitMs = 30000;
constexpr uint32_t kShmKeyMutexWaitMs = 30000;
constexpr int kShmKeyAttempts = 64;   // random keys tried before the open gives up
constexpr int32_t kShmDefaultPort = 1;

// The method definition commLoad binds for method 3.
const commMethodDef* shmMethodDef();

int ShmOpen(CommObj* obj);
int ShmRead(CommObj* obj, uint8_t* buffer, uint32_t count);
int ShmWrite(CommObj* obj, const uint8_t* data, uint32_t length);
int ShmFlush(CommObj* obj);
int ShmClose(CommObj* obj);

// The wait of reads, writes and the open's wait for each answer of the
// server: SHMTIMEOUT minutes when that test flag is 1 or more (at most
// 0xFFFFFFFE ms), else kShmWaitMs. Tests set a wait of their own with
// shmSetWaitMsForTests (0: back to the configured one).
uint32_t shmWaitMs();
void shmSetWaitMsForTests(uint32_t ms);

// The session key of an open object (0 when none).
uint32_t shmSessionKey(CommObj* obj);

// Object names of a port and of a session key.
std::string shmMasterMutexName(uint32_t port);
std::string shmMasterMemoryName(uint32_t port);
std::string shmMasterEventName(const char* direction, uint32_t port);  // "C2S" or "S2C"
std::string shmChannelName(const char* direction, uint32_t key);      // "S2C_<key>"
