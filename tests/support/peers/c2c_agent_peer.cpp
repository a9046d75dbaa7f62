// The scripted remote client agent and its client acceptor.
#include "support/peers/c2c_agent_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "comm/crypt/crypt_crypto.h"

namespace qeltest {

namespace {

// Limits each poll, not a whole read: a sender that delivers a few bytes at a time starts the wait
// anew with each piece.
constexpr int kReadTimeoutMs = 5000;

// Codes and fixed lengths of the verbs the agent speaks (the verb table).
enum : uint32_t {
  // Data is sent with the basic header, whose code is the single byte at offset 2; the codes above
  // 0xFF fit only the 32-bit code of the extended header.
  kData = 0x07,
  kRequestConnection = 0x10200,
  kRequestConnectionResp = 0x10300,
  kIdentify = 0x10400,
  kIdentifyResp = 0x10500,
  kSignOn = 0x10600,
  kSignOnResp = 0x10700,
  kPing = 0x10A00,
  kEndTxn = 0x10C00,
  kPerformAction = 0x1BA00,
  kBackupResp = 0x12600,
  kDisconnect = 0x11B00,
  kSignOnAuthEx = 0x14000,
  kAuthResultEx = 0x14100,
};

// Big-endian: bytes 01 2C give 300. The cast to uint8_t comes first because a signed char of 0x80
// or more would spread its sign bits over the result. Bounds are not checked, so the caller makes
// sure that at + 1 lies within v.
uint16_t u16(const std::string& v, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(v[at]) << 8) | static_cast<uint8_t>(v[at + 1]));
}
uint32_t u32(const std::string& v, size_t at) { return (uint32_t{u16(v, at)} << 16) | u16(v, at + 2); }

// A client-to-client verb under construction: fixed part, data area.
class Verb {
 public:
  // Offset 12 takes the version, 1. Bytes 0 to 11 stay zero until done() writes the header there,
  // so fixed must be at least 14.
  Verb(uint32_t code, uint32_t fixed) : code_(code), v_(fixed, '\0') { put16(12, 1); }
  void put8(size_t at, unsigned x) { v_[at] = static_cast<char>(x); }
  void put16(size_t at, unsigned x) {
    put8(at, (x >> 8) & 0xFF);
    put8(at + 1, x & 0xFF);
  }
  void put32(size_t at, uint32_t x) {
    put16(at, x >> 16);
    put16(at + 2, x & 0xFFFF);
  }
  // A field appended to the data area; its descriptor: offset, length.
  void bytes(size_t descAt, const std::string& b) {
    // The offset counts from the start of the data area, so it is the size before the append:
    // after a first field of 8 bytes, the second gets offset 8. Both numbers are 16 bits wide,
    // which bounds the data area at 65535 bytes.
    put16(descAt, static_cast<unsigned>(data_.size()));
    put16(descAt + 2, static_cast<unsigned>(b.size()));
    data_ += b;
  }
  // UCS-2 big-endian.
  void text(size_t descAt, const std::u16string& t) {
    std::string b;
    for (char16_t c : t) {
      b.push_back(static_cast<char>(c >> 8));
      b.push_back(static_cast<char>(c & 0xFF));
    }
    bytes(descAt, b);
  }
  // The total length is known only once all fields are in, so the header is written last: an 8 at
  // offset 2 marks it as extended, the code follows at 4 and the total, header included, at 8. A
  // ping of 30 fixed bytes and no data carries 30 there.
  std::string done() {
    std::string out = v_ + data_;
    const uint32_t n = static_cast<uint32_t>(out.size());
    const char head[12] = {0, 0, 8, static_cast<char>(0xA5),
                           static_cast<char>(code_ >> 24), static_cast<char>(code_ >> 16),
                           static_cast<char>(code_ >> 8), static_cast<char>(code_),
                           static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
    out.replace(0, 12, head, 12);
    return out;
  }

 private:
  uint32_t code_;
  std::string v_, data_;
};

// A field of a received verb whose data area starts at dataAt.
std::string field(const std::string& v, size_t descAt, size_t dataAt) {
  // A descriptor or a span that reaches past the end of the verb gives an empty field, which
  // callers cannot tell from a field of length 0.
  if (v.size() < descAt + 4) return {};
  const size_t off = u16(v, descAt), len = u16(v, descAt + 2);
  if (dataAt + off + len > v.size()) return {};
  return v.substr(dataAt + off, len);
}
std::u16string ucs2(const std::string& b) {
  std::u16string t;
  // A last odd byte is dropped, as it makes no whole character.
  for (size_t i = 0; i + 1 < b.size(); i += 2)
    t.push_back(static_cast<char16_t>((static_cast<uint8_t>(b[i]) << 8) | static_cast<uint8_t>(b[i + 1])));
  return t;
}

// Returns true only with all n bytes in out; a time-out, an error or the end of the stream gives
// false. With n of 0 it succeeds without touching the socket, which readVerb needs for a verb that
// is all header.
bool readExact(int fd, std::string* out, size_t n) {
  out->clear();
  while (out->size() < n) {
    pollfd p{fd, POLLIN, 0};
    const int prc = ::poll(&p, 1, kReadTimeoutMs);
    if (prc < 0 && errno == EINTR) continue;
    if (prc <= 0) return false;
    char buf[65536];
    const size_t want = std::min(sizeof buf, n - out->size());
    const ssize_t got = ::recv(fd, buf, want, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out->append(buf, static_cast<size_t>(got));
  }
  return true;
}

// One whole verb, basic or extended header.
bool readVerb(int fd, std::string* verb) {
  std::string head;
  if (!readExact(fd, &head, 4)) return false;
  size_t total = u16(head, 0);
  // In a basic header byte 2 is the code and bytes 0 and 1 the length. An 8 there means that eight
  // more header bytes follow, and the 32-bit length at offset 8 replaces the short one.
  if (static_cast<uint8_t>(head[2]) == 8) {
    std::string ext;
    if (!readExact(fd, &ext, 8)) return false;
    head += ext;
    total = u32(head, 8);
  }
  // The total includes the header, so a smaller value would wrap in the subtraction below. The
  // upper limit of 2 MiB bounds how much a wrong length can make this collect.
  if (total < head.size() || total > (1u << 21)) return false;
  std::string rest;
  if (!readExact(fd, &rest, total - head.size())) return false;
  *verb = head + rest;
  return true;
}

bool sendAll(int fd, const std::string& b) {
  size_t done = 0;
  while (done < b.size()) {
    // MSG_NOSIGNAL turns a send to a closed connection into an error return; otherwise SIGPIPE
    // could end the whole test process.
    const ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

int listenLoopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in the address is still 0, so the kernel picks a free one and getsockname reads it
  // back.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Waits for a connection, giving up when stopping.
int acceptOne(int fd, const std::atomic<bool>& stopping) {
  while (!stopping.load()) {
    pollfd p{fd, POLLIN, 0};
    // The short poll lets the loop look at stopping about every 50 ms, so the destructor's join is
    // not held up by a quiet port.
    if (::poll(&p, 1, 50) > 0) {
      const int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) return c;
    }
  }
  return -1;
}

// The DES key of the node password: its ASCII letters upper-cased.
bool passwordKey(Crypto* c, std::string pw, uint8_t* key) {
  for (char& ch : pw)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return c->utEncKey(pw.c_str(), static_cast<uint32_t>(pw.size()), key) == 0;
}

}  // namespace

// A basic verb gives its byte 2, such as 7 for Data; an extended one gives the 32-bit code at
// offset 4. 0 stands for a verb too short to tell.
uint32_t C2CAgentPeer::codeOf(const std::string& verb) {
  if (verb.size() < 4) return 0;
  if (static_cast<uint8_t>(verb[2]) != 8) return static_cast<uint8_t>(verb[2]);
  return verb.size() >= 8 ? u32(verb, 4) : 0;
}

std::string C2CAgentPeer::endTxn(uint8_t vote, uint16_t reason) {
  Verb v(kEndTxn, 33);
  v.put8(14, vote);
  v.put16(15, reason);
  return v.done();
}

std::string C2CAgentPeer::ping() { return Verb(kPing, 30).done(); }

std::string C2CAgentPeer::plain(uint32_t code, uint32_t fixed) { return Verb(code, fixed).done(); }

std::string C2CAgentPeer::backupResp(const std::u16string& fs, const std::u16string& hl,
                                     const std::u16string& ll, uint16_t resultCode) {
  Verb v(kBackupResp, 66);
  v.text(14, fs);
  v.text(18, hl);
  v.text(22, ll);
  v.put8(34, 1);  // type: a file
  v.put16(35, resultCode);
  return v.done();
}

std::vector<std::string> C2CAgentPeer::defaultAnswer(const Session&, const std::string& verb) {
  switch (codeOf(verb)) {
    case kPing: return {ping()};
    case kEndTxn: return {endTxn(0, 0)};
    default: return {};
  }
}

C2CAgentPeer::C2CAgentPeer(Options options) : options_(std::move(options)), handler_(defaultAnswer) {
  // Both sockets listen before either thread starts, so the ports are fixed when the constructor
  // returns and acceptorLoop reads agentPort_ after it was set.
  cadFd_ = listenLoopback(&cadPort_);
  agentFd_ = listenLoopback(&agentPort_);
  cadThread_ = std::thread([this] { acceptorLoop(); });
  agentThread_ = std::thread([this] { agentLoop(); });
}

C2CAgentPeer::~C2CAgentPeer() {
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    // The shutdown wakes a worker that waits in poll, so its join need not sit out the read
    // time-out.
    for (int fd : conns_) ::shutdown(fd, SHUT_RDWR);
  }
  if (cadThread_.joinable()) cadThread_.join();
  if (agentThread_.joinable()) agentThread_.join();
  // Only agentLoop adds to workers_, and its thread has been joined by now, so the vector can be
  // walked without the lock.
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  if (cadFd_ >= 0) ::close(cadFd_);
  if (agentFd_ >= 0) ::close(agentFd_);
}

void C2CAgentPeer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lk(mutex_);
  handler_ = std::move(handler);
}

std::vector<C2CAgentPeer::Session> C2CAgentPeer::sessions() {
  std::lock_guard<std::mutex> lk(mutex_);
  return sessions_;
}

bool C2CAgentPeer::waitFor(const std::function<bool(const std::vector<Session>&)>& pred, int ms) {
  std::unique_lock<std::mutex> lk(mutex_);
  // pred runs with mutex_ held, so it must not call sessions() or setHandler(). It is tested
  // before the first wait, so a state already reached returns at once.
  return changed_.wait_for(lk, std::chrono::milliseconds(ms), [&] { return pred(sessions_); });
}

// The caller holds mutex_ and may use the pointer only while it does: a new session in agentLoop
// can move the vector's elements.
C2CAgentPeer::Session* C2CAgentPeer::record(int index) {
  for (auto& s : sessions_)
    if (s.index == index) return &s;
  return nullptr;
}

void C2CAgentPeer::acceptorLoop() {
  for (;;) {
    const int c = acceptOne(cadFd_, stopping_);
    if (c < 0) return;
    std::string verb;
    if (readVerb(c, &verb) && codeOf(verb) == kRequestConnection) {
      Verb resp(kRequestConnectionResp, 36);
      resp.text(14, std::u16string(u"") + [this] {
        std::u16string t;
        for (char ch : std::to_string(agentPort_)) t.push_back(static_cast<char16_t>(ch));
        return t;
      }());
      resp.put16(18, 0);
      sendAll(c, resp.done());
    }
    ::close(c);
  }
}

void C2CAgentPeer::agentLoop() {
  int index = 0;
  for (;;) {
    const int c = acceptOne(agentFd_, stopping_);
    if (c < 0) return;
    std::lock_guard<std::mutex> lk(mutex_);
    Session s;
    s.index = ++index;
    // The session is stored before its worker starts, so record() in serve finds it.
    sessions_.push_back(s);
    conns_.push_back(c);
    workers_.emplace_back([this, c, i = s.index] { serve(c, i); });
  }
}

// Runs the sign-on in a fixed order: identify, sign-on, the exchange of challenges, the result. A
// failed read, an unexpected verb or a refusal set in the options ends it with false. What it
// learns goes into the worker's own Session, which serve then copies into the shared one.
bool C2CAgentPeer::authenticate(int fd, Session* out) {
  std::string v;
  // diIdentify: the node names begin one byte before the fixed length 46.
  if (!readVerb(fd, &v) || codeOf(v) != kIdentify) return false;
  const std::u16string node = ucs2(field(v, 18, 45));
  Verb id(kIdentifyResp, 203);
  id.put8(14, 1);                        // version
  id.text(22, options_.serverName);      // serverName
  id.text(38, options_.platform);        // agentPlatformName
  id.put16(100, 21);                     // agentCharSet: ASCII
  id.put16(102, 21);                     // serverCharSet
  id.put8(116, static_cast<unsigned>(options_.authentication));
  id.put16(117, options_.identifyResult);
  // The response goes out before the options are judged, so the client sees the refusal. With
  // authentication 0 the agent also stops here and reads no sign-on.
  if (!sendAll(fd, id.done()) || options_.identifyResult != 0 || options_.authentication == 0) return false;

  if (!readVerb(fd, &v) || codeOf(v) != kSignOn) return false;
  const std::u16string signOnId = ucs2(field(v, 14, 72));
  {
    std::lock_guard<std::mutex> lk(mutex_);
    out->nodeName = node;
    out->signOnId = signOnId;
  }
  Verb so(kSignOnResp, 45);
  so.text(14, options_.platform);
  so.put16(18, options_.signOnResult);
  if (!sendAll(fd, so.done()) || options_.signOnResult != 0) return false;

  // The challenge: K and X (8 bytes each) under the password key.
  int rc = 0;
  Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
  if (c == nullptr) return false;
  struct Del {
    Crypto* c;
    // Frees the Crypto object on each of the many returns below.
    ~Del() { delete_Crypto(c); }
  } del{c};
  uint8_t pwKey[16] = {}, plain[64] = {}, msg[64] = {};
  uint32_t len = 0;
  if (!readVerb(fd, &v) || codeOf(v) != kSignOnAuthEx || !passwordKey(c, options_.nodePassword, pwKey))
    return false;
  // The node's proof in the first field, an administrator's in the second.
  std::string proof = field(v, 14, 38);
  // An empty node field means that an administrator signs on. The key is then made anew from the
  // administrator's password, and the later answer, proof and result flag use the administrator's
  // fields too.
  const bool admin = proof.empty();
  if (admin) {
    proof = field(v, 18, 38);
    if (!passwordKey(c, options_.adminPassword, pwKey)) return false;
  }
  if (proof.size() != 16 ||
      c->cipherData(0, pwKey, reinterpret_cast<const uint8_t*>(proof.data()), 16, plain, &len) != 0)
    return false;
  // The 16 deciphered bytes split into K, bytes 0 to 7, which is the key from here on, and X,
  // bytes 8 to 15, which is echoed. y is the agent's own challenge.
  uint8_t k[8], x[8], y[8];
  std::memcpy(k, plain, 8);
  std::memcpy(x, plain + 8, 8);
  c->utRandKey(y);
  // Changes one byte of the echo, 00 becoming 5A for example, so the client gets back a value it
  // did not send.
  if (options_.wrongEcho) x[0] ^= 0x5A;
  std::memcpy(plain, x, 8);
  std::memcpy(plain + 8, y, 8);
  if (c->cipherData(CRYPT_ENCRYPT, k, plain, 16, msg, &len) != 0) return false;
  Verb ans(kSignOnAuthEx, 38);
  const std::string answer(reinterpret_cast<char*>(msg), len);
  ans.bytes(14, admin ? std::string() : answer);
  ans.bytes(18, admin ? answer : std::string());
  if (!sendAll(fd, ans.done())) return false;
  // Y under K comes back.
  if (!readVerb(fd, &v) || codeOf(v) != kSignOnAuthEx) return false;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    // Set as soon as the verb arrives, before its content is checked, so it can be true for a
    // session that fails to authenticate.
    out->tokenAnswered = true;
  }
  const std::string yBack = field(v, admin ? 18 : 14, 38);
  // The size is tested first, so the deciphering never reads beyond a shorter field.
  bool ok = yBack.size() == 8 &&
            c->cipherData(0, k, reinterpret_cast<const uint8_t*>(yBack.data()), 8, plain, &len) == 0 &&
            std::memcmp(plain, y, 8) == 0;
  Verb result(kAuthResultEx, 46);
  // The failure flags: resultCodeNode, resultCodeUserid.
  result.put8(admin ? 29 : 28, ok ? 0 : 1);
  {
    std::lock_guard<std::mutex> lk(mutex_);
    out->asAdministrator = admin;
  }
  // The result is sent for a failed proof as well, with flag 1, before the method returns false.
  if (!sendAll(fd, result.done())) return false;
  return ok;
}

void C2CAgentPeer::serve(int fd, int index) {
  Session mine;
  const bool ok = authenticate(fd, &mine);
  {
    std::lock_guard<std::mutex> lk(mutex_);
    // The fields are copied one by one because mine still has index 0; assigning it whole would
    // wipe the index that record() searches for.
    Session* s = record(index);
    s->nodeName = mine.nodeName;
    s->signOnId = mine.signOnId;
    s->authenticated = ok;
    s->asAdministrator = mine.asAdministrator;
    s->tokenAnswered = mine.tokenAnswered;
  }
  changed_.notify_all();
  std::string v;
  while (ok && !stopping_.load() && readVerb(fd, &v)) {
    std::vector<std::string> answers;
    {
      std::lock_guard<std::mutex> lk(mutex_);
      Session* s = record(index);
      const uint32_t code = codeOf(v);
      if (code == kPing) {
        ++s->pings;
      } else {
        s->verbs.push_back(v);
      }
      if (code == kData) {
        // The basic header takes 4 bytes, so a Data verb of 1004 bytes adds 1000 to the file.
        s->fileData += v.substr(4);
        s->dataSizes.push_back(v.size() - 4);
      } else if (code == kPerformAction) {
        s->remoteFile = ucs2(field(v, 20, 44));
      } else if (code == kDisconnect) {
        s->disconnected = true;
      }
      // The handler runs under mutex_ and sees the session with this verb already entered. It must
      // not call sessions(), waitFor() or setHandler(), which take the same mutex.
      answers = handler_(*s, v);
    }
    changed_.notify_all();
    // Sent after the lock is released, so a client that reads slowly does not hold up the other
    // sessions.
    for (const std::string& a : answers) sendAll(fd, a);
    if (codeOf(v) == kDisconnect) break;
  }
  // The client closes after its disconnect; wait for that, bounded.
  std::string rest;
  readExact(fd, &rest, 1);
  {
    std::lock_guard<std::mutex> lk(mutex_);
    record(index)->closed = true;
  }
  changed_.notify_all();
}

}  // namespace qeltest
