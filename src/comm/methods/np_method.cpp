// The named-pipe method over the host layer's pipes.
#include "comm/methods/np_method.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "comm/core/buffer_pool.h"
#include "comm/core/comm_settings.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/clock.h"
#include "host/named_pipe.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace {

// Everything the method keeps for one object, hung on obj->scratch by prepare and freed by
// dropState. Both sides share the layout: NpOpen connects conn itself, while psNpConnect fills it
// by accepting on server, so reads and writes need not know which side they serve.
struct NpState {
  std::recursive_mutex lock;  // the write operations
  // Set by NpClose and cleared by psNpConnect. Writes and flushes test it before they take the
  // lock, so it has to be atomic.
  std::atomic<bool> closed{false};
  bool buffering = false;
  std::vector<uint8_t> sendBuf;
  // Bytes at the front of sendBuf still to be sent; at 0 NpFlush writes nothing.
  uint32_t fill = 0;
  bool quietWhenMissing = false;
  host::PipeConnection conn;
  host::PipeServer server;  // inbound objects
  std::string name;
};

// Null until prepare has succeeded and again after dropState, so an entry point must test the
// result before using it.
NpState* stateOf(CommObj* obj) { return static_cast<NpState*>(obj->scratch); }

void dropState(CommObj* obj) {
  delete stateOf(obj);
  obj->scratch = nullptr;
}

std::string pipeName(const CommObj* obj) {
  qsChar wide[COMM_NP_NAME_CHARS];
  commPrivGetWide(obj, COMM_NP_NAME, COMM_NP_NAME_CHARS, wide);
  // The view built next scans for a terminator; forcing one into the last element keeps that scan
  // inside the array even when the stored name fills it.
  wide[COMM_NP_NAME_CHARS - 1] = 0;
  return host::toUtf8(std::u16string_view(wide));
}

// Lock, flags and send buffer of an open or a create: 0 or 102.
int prepare(CommObj* obj, NpState** out) {
  // An object opened or created a second time still carries its earlier state; freeing it first
  // avoids a leak and leaves scratch null should a later step fail.
  dropState(obj);
  auto* st = new (std::nothrow) NpState;
  if (st == nullptr) return RC_NO_MEMORY;
  try {
    st->sendBuf.resize(kNpSendBufferSize);
  } catch (const std::bad_alloc&) {
    delete st;
    TRLOG(TR_COMM, "NpOpen: Insufficient memory for send buffer.\n");
    return RC_NO_MEMORY;
  }
  st->quietWhenMissing = commPrivGetI32(obj, COMM_NP_QUIET) == 1;
  st->name = pipeName(obj);
  // Published only once the buffer and name are in place, so no failure return leaves a half-built
  // state on the object.
  obj->scratch = st;
  *out = st;
  return 0;
}

// Seconds from the setting become milliseconds: 5 gives 5000. Unset, zero or negative falls back
// to kNpBusyPauseMs, so the pause cannot be switched off this way.
uint64_t busyPauseMs() {
  return TF_PIPEOPENWAIT.set && TF_PIPEOPENWAIT.value > 0 ? uint64_t(TF_PIPEOPENWAIT.value) * 1000
                                                          : kNpBusyPauseMs;
}

// 0: without limit.
uint64_t busyWaitMs() {
  // Unlike the pause, a setting of zero or less is honoured and gives 0, which waitForPipe takes
  // as no limit. Only an unset value yields the default of 120000.
  return TF_JNLOUTBNPTIMEOUT.set ? uint64_t(TF_JNLOUTBNPTIMEOUT.value > 0 ? TF_JNLOUTBNPTIMEOUT.value : 0) * 1000
                                 : kNpBusyWaitMs;
}

// Tries the busy pipe until it takes the connection or the wait runs out:
// 0 connected, kErrSemTimeout, or another error.
uint32_t waitForPipe(NpState* st, uint64_t waitMs) {
  // The limit is measured from here, so the pause psNpOpen makes beforehand does not count against
  // it.
  const uint64_t start = host::steadyMs();
  for (;;) {
    const uint32_t rc = st->conn.connect(st->name);
    // Success and any error other than busy end the wait at once; busy itself is never handed back
    // to the caller.
    if (rc != host::kErrPipeBusy) return rc;
    // Tested after a connect, so the pipe is tried at least once however short the limit is.
    if (waitMs != 0 && host::steadyMs() - start >= waitMs) return host::kErrSemTimeout;
    host::sleepMs(kNpBusyPollMs);
  }
}

// Connects st->conn to the pipe. Only a busy pipe is worth waiting for: psNpOpen then pauses and
// lets waitForPipe poll, while any other error ends the open directly.
int psNpOpen(NpState* st) {
  const uint64_t pause = busyPauseMs();
  const uint64_t wait = busyWaitMs();
  const char* name = st->name.c_str();
  for (int attempt = 1; attempt <= kNpOpenAttempts; ++attempt) {
    TRACE(TR_NAMEDPIPES,
          "psNpOpen(): Opening Named Pipe Connection for pipe '%s' (attempt %d of %d) .\n", name,
          attempt, kNpOpenAttempts);
    uint32_t rc = st->conn.connect(st->name);
    if (rc == host::kErrPipeBusy && attempt < kNpOpenAttempts) {
      TRACE(TR_NAMEDPIPES,
            "psNpOpen(): Pipe Currently busy, will wait up to %d seconds for it to become free.\n",
            static_cast<int>(wait / 1000));
      if (wait == 0) {
        TRLOG(TR_NAMEDPIPES, "psNpOpen(): Pipe busy, waiting indefinitly for Named Pipe Connection ...\n");
      }
      host::sleepMs(pause);
      rc = waitForPipe(st, wait);
      if (rc == host::kErrSuccess) {
        TRACE(TR_NAMEDPIPES, "psNpOpen(): Pipe is now available.\n");
      } else if (rc == host::kErrSemTimeout) {
        TRLOG(TR_NAMEDPIPES,
              "psNpOpen(): Timed out waiting %d seconds waiting for named pipe '%s' to become free.\n",
              static_cast<int>(wait / 1000), name);
        TRLOG(TR_NAMEDPIPES, "psNpOpen(): Returning %d .\n", RC_NP_FAILED);
        return RC_NP_FAILED;
      } else if (rc != host::kErrPipeBusy) {
        TRLOG(TR_NAMEDPIPES,
              "psNpOpen(): Error waiting for named  pipe '%s' to become free, WaitNamedPipe: Win32 "
              "rc=%d .\n",
              name, static_cast<int>(rc));
        TRLOG(TR_NAMEDPIPES, "psNpOpen(): Returning %d .\n", RC_NP_FAILED);
        return RC_NP_FAILED;
      }
    }
    if (rc == host::kErrSuccess) {
      TRACE(TR_NAMEDPIPES, "psNpComm(): Pipe connection successful.\n");
      return 0;
    }
    if (rc == host::kErrPipeBusy) {
      if (attempt < kNpOpenAttempts) continue;
      TRLOG(TR_NAMEDPIPES, "psNpOpen(): Timed out waiting for pipe '%s' to become free.\n", name);
      return RC_NP_FAILED;
    }
    // Quiet mode changes only how a missing pipe is reported in the trace; the caller still gets
    // RC_NP_FAILED.
    if (st->quietWhenMissing && rc == host::kErrFileNotFound) {
      TRACE(TR_NAMEDPIPES, "psNpOpen(): Pipe '%s' doesn't exist.\n", name);
    } else {
      TRLOG(TR_NAMEDPIPES, "psNpOpen(): Error opening named pipe '%s', CreateFile: Win32 rc=%d .\n",
            name, static_cast<int>(rc));
    }
    return RC_NP_FAILED;
  }
  return RC_NP_FAILED;
}

void dumpData(const char* what, const uint8_t* data, size_t length) {
  if (!TR_COMMDETAIL && !TR_COMMFULL) return;
  TRACE(1, "%s %zu bytes\n", what, length);
  // Without the full trace, long data is cut to its two ends. 192 bytes are dumped whole; of 193
  // the first and last 96 appear and one byte is left out.
  if (TR_COMMFULL || length <= 192) {
    trDumpData(data, length, 3);
  } else {
    trDumpData(data, 96, 3);
    TRACE(1, "...\n");
    trDumpData(data + length - 96, 96, 3);
  }
}

int win32NpWrite(CommObj* obj, const uint8_t* data, uint32_t length) {
  NpState* st = stateOf(obj);
  if (st == nullptr || st->closed.load()) return RC_NP_FAILED;
  // Held across the whole loop so that the pieces of one message cannot mix with those of another
  // thread's write.
  std::lock_guard<std::recursive_mutex> g(st->lock);
  // An empty write sends nothing and discards whatever the send buffer holds.
  if (length == 0) {
    st->fill = 0;
    return 0;
  }
  dumpData("NpWrite: data:", data, length);
  uint32_t done = 0;
  while (done < length) {
    // For 20000 bytes the pieces are 8192, 8192 and 3616. If one fails, the earlier ones have
    // already gone out, so a caller cannot simply repeat the message.
    const uint32_t piece = length - done < kNpMaxWrite ? length - done : kNpMaxWrite;
    TRACE(TR_NAMEDPIPES, "win32NpWrite(): writing %u bytes.\n", piece);
    const uint32_t rc = st->conn.write(data + done, piece);
    if (rc == host::kErrPipeNotConnected || rc == host::kErrBrokenPipe) {
      TRLOG(TR_NAMEDPIPES, "win32NpWrite(): The named pipe connection was broken .\n");
      return RC_NP_BROKEN;
    }
    if (rc != 0) {
      TRLOG(TR_NAMEDPIPES, "win32NpWrite(): Error %d writing to named pipe\n", static_cast<int>(rc));
      return RC_NP_FAILED;
    }
    done += piece;
  }
  st->fill = 0;
  TRACE(TR_NAMEDPIPES, "psNpWrite(): Return Success.\n");
  return 0;
}

// Binds the entry points for both client and inbound objects. The locked write gets NpWriteAsync,
// which does the same synchronous write as NpWrite.
void fillTable(commOps* t) {
  t->commOpen = NpOpen;
  t->commRead = NpRead;
  t->commReadAvailable = NpPeek;
  t->commGetBuff = comGetBuff;
  t->commRetBuff = comRetBuff;
  t->commWrite = NpWrite;
  t->commWriteLocked = NpWriteAsync;
  t->commFlush = NpFlush;
  t->commClose = NpClose;
  t->commAbort = NpAbort;
  t->commInitInbound = NpCreate;
  t->commAcceptInbound = psNpConnect;
  t->commTerminateInbound = psNpDisconnect;
  t->commGetValue = NpGetValue;
  t->commSetOptVal = commPrivSetOpt;
  t->commGetOptVal = commPrivGetOpt;
}

const commMethodDef kNp = {fillTable, psNpInit, psNpEnd};

}  // namespace

const commMethodDef* npMethodDef() { return &kNp; }

int psNpInit(uint16_t) {
  TRACE(TR_NAMEDPIPES, "psNpInit(): Entry.\n");
  return 0;
}

int psNpEnd(uint16_t) {
  TRACE(TR_NAMEDPIPES, "psNpEnd(): Entry.\n");
  return 0;
}

int NpOpen(CommObj* obj) {
  NpState* st = nullptr;
  // A count of zero means the object wants no buffer pool, and the open goes on without one.
  if (obj->poolBufferCount != 0) {
    const int rc = allocateBufferPool(obj, 8);
    if (rc != 0) return rc;
  }
  int rc = prepare(obj, &st);
  if (rc != 0) return rc;
  rc = psNpOpen(st);
  if (rc != 0) {
    // With the state gone, later reads and writes on this object fail and a close returns 0
    // without doing anything.
    dropState(obj);
    return RC_NP_FAILED;
  }
  TRACE(TR_COMM, "NpOpen: Named Pipe %s successfully open\n", st->name.c_str());
  return 0;
}

// Only makes the pipe; conn stays unconnected until psNpConnect accepts a client, and reads and
// peeks fail until then.
int NpCreate(CommObj* obj, int defaultSecurity) {
  NpState* st = nullptr;
  int rc = prepare(obj, &st);
  if (rc != 0) return rc;
  if (defaultSecurity != 0) TRACE(TR_NAMEDPIPES, "psNpCreate(): Use default security.\n");
  const uint32_t err = st->server.create(st->name);
  if (err != 0) {
    TRLOG(TR_NAMEDPIPES,
          "psNpCreate(): Error creating Inbound Named Pipe connection, CreateNamedPipe: Win32 rc=%d .\n",
          static_cast<int>(err));
    dropState(obj);
    return RC_NP_FAILED;
  }
  TRACE(TR_COMM, "NpCreate: Named Pipe %s successfully created\n", st->name.c_str());
  return 0;
}

int psNpConnect(CommObj* obj, CommObj*, int, int waitSeconds, int) {
  NpState* st = stateOf(obj);
  if (st == nullptr || !st->server.created()) return static_cast<int>(host::kErrInvalidHandle);
  // 30 becomes 30000; zero or a negative number becomes -1, the value for an unlimited wait.
  const int64_t waitMs = waitSeconds > 0 ? int64_t{waitSeconds} * 1000 : -1;
  for (;;) {
    TRACE(TR_NAMEDPIPES, "psNpConnect(): Waiting for inbound connection ...\n");
    const uint32_t rc = st->server.accept(&st->conn, waitMs);
    if (rc != 0) {
      TRLOG(TR_NAMEDPIPES,
            "psNpConnect(): Error Accepting Named Pipe connection, ConnectNamedPipe: Win32 rc=%d .\n",
            static_cast<int>(rc));
      return static_cast<int>(rc);
    }
    uint8_t probe;
    size_t got = 0;
    // Only a broken pipe marks a client that has already left. A client that is connected but has
    // sent nothing yet is accepted.
    if (st->conn.peek(&probe, 1, &got) == host::kErrBrokenPipe) {
      TRACE(TR_NAMEDPIPES, "psNpConnect(): Accepted client connnection, no data to read on pipe .\n");
      st->conn.close();
      continue;
    }
    TRACE(TR_NAMEDPIPES, "psNpConnect(): Accepted Client Connection.\n");
    st->closed.store(false);
    return 0;
  }
}

int psNpDisconnect(CommObj* obj) {
  NpState* st = stateOf(obj);
  if (st == nullptr || !st->server.created()) return 0;
  // Only the client's connection is closed; the server pipe stays, ready for the next psNpConnect.
  st->conn.close();
  return 1;
}

int NpAbort(CommObj* obj) {
  NpState* st = stateOf(obj);
  if (st == nullptr) return 0;
  // Takes no lock, because a blocked write holds it and the abort would wait behind the very call
  // it must end. The state is kept since that call is still using it.
  st->conn.stop();
  return 0;
}

int NpGetValue(CommObj* obj, int kind, void* buffer) {
  NpState* st = stateOf(obj);
  // The arguments are judged before the connection, so an unknown kind gives RC_INVALID_PARM even
  // on an unconnected object.
  if (buffer == nullptr || (kind != COMM_PEER_PID && kind != COMM_PEER_UID)) return RC_INVALID_PARM;
  if (st == nullptr || !st->conn.connected()) return RC_NP_FAILED;
  *static_cast<int64_t*>(buffer) = kind == COMM_PEER_PID ? int64_t{st->conn.peerPid()} : int64_t{st->conn.peerUid()};
  return 0;
}

int NpPeek(CommObj* obj, uint8_t* buffer, uint32_t length, int32_t* count) {
  // Set first so that every failure return leaves -1 behind.
  if (count != nullptr) *count = -1;
  NpState* st = stateOf(obj);
  if (st == nullptr || !st->conn.connected()) return RC_NP_FAILED;
  const uint32_t want = length == 0 ? kNpPeekDefaultBytes : length;
  uint8_t small[kNpPeekDefaultBytes];
  // With length 0 the caller's buffer is not touched; the bytes go to the local array and the call
  // only tests that data has arrived.
  uint8_t* into = length == 0 ? small : buffer;
  // Zero or a negative setting means the default here, not an endless wait as it does for a busy
  // pipe.
  const uint32_t seconds = TF_JNLINBNPTIMEOUT.set && TF_JNLINBNPTIMEOUT.value > 0
                               ? static_cast<uint32_t>(TF_JNLINBNPTIMEOUT.value)
                               : kNpPeekWaitSeconds;
  TRACE(TR_NAMEDPIPES, "psNpPeek(): Waiting for %u bytes.\n", want);
  bool missed = false;
  uint64_t start = 0;
  for (;;) {
    size_t got = 0;
    const uint32_t rc = st->conn.peek(into, want, &got);
    if (rc != 0) {
      TRLOG(TR_NAMEDPIPES, "psNpPeek(): Error from PeekNamedPipe,  Win32 rc=%d.\n", static_cast<int>(rc));
      TRACE(TR_COMM, "NpPeek: Error - 0 bytes read.\n");
      return RC_NP_FAILED;
    }
    if (got == want) {
      // Reports the length asked for, so a call with length 0 waits for 4 bytes yet answers 0.
      if (count != nullptr) *count = static_cast<int32_t>(length);
      return 0;
    }
    if (!missed) {
      missed = true;
      // The clock starts at the first miss, not on entry. Each round peeks before it tests the
      // time, so bytes that arrive during the last sleep still count.
      start = host::steadyMs();
      TRACE(TR_NAMEDPIPES, "psNpPeek(): Data Unavailable, will retry for %d seconds .\n",
            static_cast<int>(seconds));
    } else if (host::steadyMs() - start >= uint64_t{seconds} * 1000) {
      TRACE(TR_NAMEDPIPES, "psNpPeek(): Timed out waiting for %d bytes to arrive on pipe in %d seconds.\n",
            static_cast<int>(want), static_cast<int>(seconds));
      TRACE(TR_COMM, "NpPeek: Error - 0 bytes read.\n");
      return RC_NP_PEEK_TIMEOUT;
    }
    host::sleepMs(1);
  }
}

int NpRead(CommObj* obj, uint8_t* buffer, uint32_t length) {
  NpState* st = stateOf(obj);
  if (st == nullptr || !st->conn.connected()) return RC_NP_FAILED;
  // Pending output goes out first; otherwise the peer might be waiting for it while this side
  // waits for the reply.
  if (st->fill != 0 && NpFlush(obj) != 0) return RC_NP_FAILED;
  uint32_t done = 0;
  while (done < length) {
    size_t got = 0;
    // A read may return less than asked: for 10 bytes it may bring 4, then 6. On an error the
    // bytes already read stay in the buffer, but their number is not reported.
    const uint32_t rc = st->conn.read(buffer + done, length - done, &got, -1);
    if (rc == host::kErrBrokenPipe) {
      TRACE(TR_NAMEDPIPES, "psNpRead(): Zero byte buffer read.\n");
      TRACE(TR_COMM, "NpRead: Error - 0 bytes read.\n");
      return RC_NP_FAILED;
    }
    if (rc != 0) {
      TRACE(TR_NAMEDPIPES, "psNpRead: Error reading data, Win32 rc=%d\n", static_cast<int>(rc));
      TRACE(TR_COMM, "NpRead: Error - 0 bytes read.\n");
      return RC_NP_FAILED;
    }
    done += static_cast<uint32_t>(got);
  }
  dumpData("NpRead: data:", buffer, length);
  return 0;
}

int NpWrite(CommObj* obj, const uint8_t* data, uint32_t length) { return win32NpWrite(obj, data, length); }

int NpWriteAsync(CommObj* obj, const uint8_t* data, uint32_t length) {
  return win32NpWrite(obj, data, length);
}

int NpFlush(CommObj* obj) {
  NpState* st = stateOf(obj);
  if (st == nullptr || st->closed.load()) return RC_NP_FAILED;
  std::lock_guard<std::recursive_mutex> g(st->lock);
  if (st->fill != 0) {
    dumpData("NpFlush: data:", st->sendBuf.data(), st->fill);
    const uint32_t rc = st->conn.write(st->sendBuf.data(), st->fill);
    // Returning before fill is cleared keeps the unsent bytes pending.
    if (rc != 0) {
      TRLOG(TR_NAMEDPIPES, "psNpFlush(): Error %d sending data on Pipe\n", static_cast<int>(rc));
      return RC_NP_FAILED;
    }
  }
  st->fill = 0;
  st->buffering = false;
  return 0;
}

int NpClose(CommObj* obj) {
  NpState* st = stateOf(obj);
  if (st == nullptr) return 0;
  if (!st->closed.load()) {
    // Must come before closed is set, as NpFlush refuses a closed object. Its result is ignored:
    // the close goes through even if the last bytes cannot be sent.
    if (st->fill != 0) NpFlush(obj);
    st->closed.store(true);
  }
  // Frees the connection, server pipe and lock together, so no other thread may still be inside a
  // call on this object. A second close finds no state and returns 0.
  dropState(obj);
  TRACE(TR_COMM, "NpClose: Np session closed.\n");
  return 0;
}
