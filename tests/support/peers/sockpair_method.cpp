// The socketpair stand-in method.
#include "support/peers/sockpair_method.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "comm/core/buffer_pool.h"
#include "common/util/verb_format.h"

namespace qeltest {

namespace {

// Puts a communication method over a socketpair in place of a registered one, so that a test can
// play the other end. The plain functions in the method table forward to the one live instance
// through gActive, which the constructor sets and the destructor clears. Open keeps one end as the
// peer and stores the other in the object's scratch field, where read, write, recvBuff and close
// find it. The peer calls work on the kept end, if need be with a writer thread that must be
// joined before that end is closed.
SockpairMethod* gActive = nullptr;

// The descriptor is stored plus one, so a null scratch reads back as -1, no connection, while
// descriptor 0 is kept as 1.
int fdOf(const CommObj* obj) { return static_cast<int>(reinterpret_cast<intptr_t>(obj->scratch)) - 1; }
void setFd(CommObj* obj, int fd) { obj->scratch = reinterpret_cast<void*>(static_cast<intptr_t>(fd + 1)); }

int mOpen(CommObj* obj) { return gActive ? gActive->open(obj) : kSockFailed; }
int mRead(CommObj* obj, uint8_t* b, uint32_t n) { return gActive ? gActive->read(obj, b, n) : kSockFailed; }
int mWrite(CommObj* obj, const uint8_t* b, uint32_t n) {
  return gActive ? gActive->write(obj, b, n) : kSockFailed;
}
int mFlush(CommObj*) {
  if (gActive) ++gActive->flushes;
  return 0;
}
int mClose(CommObj* obj) { return gActive ? gActive->close(obj, false) : 0; }
int mAbort(CommObj* obj) { return gActive ? gActive->close(obj, true) : 0; }
int mRecvBuff(CommObj* obj, uint8_t** b) { return gActive ? gActive->recvBuff(obj, b) : kSockFailed; }
int mStart(uint16_t) {
  if (gActive) ++gActive->starts;
  return 0;
}
int mStop(uint16_t) {
  if (gActive) ++gActive->stops;
  return 0;
}

void fillPlain(commOps* t) {
  t->commOpen = mOpen;
  t->commRead = mRead;
  t->commWrite = mWrite;
  t->commFlush = mFlush;
  t->commClose = mClose;
  t->commAbort = mAbort;
}

void fillPooled(commOps* t) {
  fillPlain(t);
  t->commRecvBuff = mRecvBuff;
  t->commGetBuff = comGetBuff;
  t->commRetBuff = comRetBuff;
}

// A stream socket may give fewer bytes than asked, hence the loop. End of stream and an expired
// receive time-out both answer false.
bool readAll(int fd, uint8_t* b, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, b + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool writeAll(int fd, const uint8_t* b, size_t n) {
  size_t put = 0;
  while (put < n) {
    // MSG_NOSIGNAL turns a write to a closed end into an error return; otherwise SIGPIPE would end
    // the test process.
    ssize_t r = ::send(fd, b + put, n - put, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    put += static_cast<size_t>(r);
  }
  return true;
}

void setTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

SockpairMethod::SockpairMethod(uint16_t method, bool pooled) : method_(method), pooled_(pooled) {
  def_.fill = pooled ? fillPooled : fillPlain;
  def_.start = mStart;
  def_.stop = mStop;
  commSetMethod(method_, &def_, &previous_);
  gActive = this;
}

SockpairMethod::~SockpairMethod() {
  closePeer();
  commSetMethod(method_, previous_, nullptr);
  gActive = nullptr;
}

SockpairMethod* SockpairMethod::active() { return gActive; }

int SockpairMethod::open(CommObj* obj) {
  ++opens;
  // The scripted failure is cleared before it is returned, so just one open fails. The failed call
  // still counts in opens.
  if (openRc_ != 0) {
    int rc = openRc_;
    openRc_ = 0;
    return rc;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return kSockFailed;
  setTimeout(fds[0], 5);
  setTimeout(fds[1], 5);
  // A second open drops the earlier peer end, after waiting for its writer, so peer_ belongs to
  // the latest connection.
  closePeer();
  peer_ = fds[1];
  setFd(obj, fds[0]);
  if (pooled_) {
    const int rc = allocateBufferPool(obj, poolExtra);
    if (rc != 0) return rc;
  }
  return 0;
}

int SockpairMethod::read(CommObj* obj, uint8_t* buffer, uint32_t length) {
  // Counts down to the failing call: with 2 the first read goes through and leaves 1, the second
  // reaches 0 and answers readRc_, and later reads work again. recvBuff shares this counter.
  if (readFailAt_ > 0 && --readFailAt_ == 0) return readRc_;
  const int fd = fdOf(obj);
  if (fd < 0) return kSockClosed;
  return readAll(fd, buffer, length) ? 0 : kSockClosed;
}

int SockpairMethod::write(CommObj* obj, const uint8_t* buffer, uint32_t length) {
  ++writes;
  if (writeFailAt_ > 0 && --writeFailAt_ == 0) return writeRc_;
  const int fd = fdOf(obj);
  if (fd < 0) return kSockClosed;
  return writeAll(fd, buffer, length) ? 0 : kSockClosed;
}

int SockpairMethod::recvBuff(CommObj* obj, uint8_t** buffer) {
  *buffer = nullptr;
  if (readFailAt_ > 0 && --readFailAt_ == 0) return readRc_;
  const int fd = fdOf(obj);
  if (fd < 0) return kSockClosed;
  uint8_t* b = comGetBuff(obj);
  if (b == nullptr) return kSockFailed;
  // A whole verb: its header, then the rest its length names (at most a
  // buffer; a longer claim is handed over as it stands, cut to the buffer).
  bool ok = readAll(fd, b, VERB_BASIC_HEADER_LEN);
  if (ok && b[VERB_HDR_TYPE] == VERB_TYPE_EXTENDED)
    ok = readAll(fd, b + VERB_BASIC_HEADER_LEN, VERB_EXT_HEADER_LEN - VERB_BASIC_HEADER_LEN);
  if (ok) {
    const uint32_t hdr = verbHeaderLen(b);
    uint32_t len = verbLength(b);
    // For a claim above the buffer size only the header is read; the body stays unread in the
    // socket.
    if (len > COMM_POOL_BUFFER_LEN) len = hdr;
    if (len > hdr) ok = readAll(fd, b + hdr, len - hdr);
  }
  if (!ok) {
    // The buffer goes back to the pool here because the caller gets no pointer to return.
    comRetBuff(obj, b);
    return kSockClosed;
  }
  *buffer = b;
  return 0;
}

int SockpairMethod::close(CommObj* obj, bool abort) {
  if (abort) {
    ++aborts;
  } else {
    ++closes;
  }
  const int fd = fdOf(obj);
  if (fd >= 0) ::close(fd);
  // Marks the object as unconnected, so a repeated close counts again but closes no descriptor
  // twice.
  setFd(obj, -1);
  return 0;
}

void SockpairMethod::peerSend(const std::string& bytes) {
  ASSERT_GE(peer_, 0);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() <= 65536) {
    ASSERT_TRUE(writeAll(peer_, b, bytes.size()));
    return;
  }
  // Larger than the socket buffers: write from a thread while the client reads.
  if (writer_.joinable()) writer_.join();
  // The thread takes its own copies of the descriptor and the bytes, as the caller's string may be
  // gone before the write ends. The join above keeps two large sends in order and is required
  // before assigning to writer_.
  const int fd = peer_;
  writer_ = std::thread(
      [fd, bytes] { writeAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()); });
}

std::string SockpairMethod::peerRecv(size_t n) {
  std::string out(n, '\0');
  EXPECT_GE(peer_, 0);
  if (peer_ < 0 || !readAll(peer_, reinterpret_cast<uint8_t*>(out.data()), n)) {
    ADD_FAILURE() << "peer did not receive " << n << " bytes";
    return "";
  }
  return out;
}

std::string SockpairMethod::peerDrain() {
  std::string out;
  if (peer_ < 0) return out;
  for (;;) {
    pollfd p{peer_, POLLIN, 0};
    // A closed client end also polls as readable; recv then gives 0 and the loop ends.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    char buf[4096];
    ssize_t r = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

void SockpairMethod::closePeer() {
  // Joining first keeps the writer from using a descriptor number that was closed and perhaps
  // reused. If the client stops reading, this waits until the send time-out ends the write.
  if (writer_.joinable()) writer_.join();
  if (peer_ >= 0) ::close(peer_);
  peer_ = -1;
}

}  // namespace qeltest
