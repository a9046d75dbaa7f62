#include "storage_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>
#include <system_error>

#include "comm/core/comm_obj.h"
#include "common/util/mem_pool.h"
#include "host/clock.h"
#include "host/named_pipe.h"
#include "host/win_error.h"
#include "server_conversation.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_session.h"

namespace qelserver {

namespace {

// A connection's method: whole reads and writes on its socket. The
// object's scratch word carries the connection's socket with what was
// received of it and not yet read, and what was written to it and not yet
// sent: a verb's header and body, and the verbs a client sends one after
// the other, come out of one receive; the answers of a query, one verb
// each, go out together. What was written goes before the connection
// waits for more of the client (and before it ends), so no answer waits
// for the client.
struct Connection {
  static constexpr uint32_t kBufferSize = 64 * 1024;
  // What is written goes out in sends of up to this much: a stream of
  // objects' data costs the system a send for every few Data verbs.
  static constexpr uint32_t kOutSize = 256 * 1024;
  int fd = -1;
  uint8_t in[kBufferSize];
  uint32_t at = 0, held = 0;  // the bytes in[at, held) are received, not read
  uint8_t out[kOutSize];
  uint32_t pending = 0;       // the bytes out[0, pending) are written, not sent
};
Connection* connectionOf(CommObj* obj) { return static_cast<Connection*>(obj->scratch); }
int sendAll(int fd, const uint8_t* b, uint32_t n) {
  uint32_t put = 0;
  while (put < n) {
    const ssize_t r = ::send(fd, b + put, n - put, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -50;
    put += static_cast<uint32_t>(r);
  }
  return 0;
}
int flushPending(Connection* c) {
  if (c->pending == 0) return 0;
  const uint32_t n = c->pending;
  c->pending = 0;
  return sendAll(c->fd, c->out, n);
}
int fdRead(CommObj* obj, uint8_t* b, uint32_t n) {
  Connection* c = connectionOf(obj);
  uint32_t got = 0;
  while (got < n) {
    if (c->at < c->held) {
      const uint32_t take = std::min(n - got, c->held - c->at);
      std::memcpy(b + got, c->in + c->at, take);
      c->at += take;
      got += take;
      continue;
    }
    if (flushPending(c) != 0) return -50;
    // A read of at least the buffer's size goes straight to the caller.
    const bool direct = n - got >= Connection::kBufferSize;
    uint8_t* into = direct ? b + got : c->in;
    const size_t room = direct ? n - got : Connection::kBufferSize;
    const ssize_t r = ::recv(c->fd, into, room, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -50;
    if (direct) {
      got += static_cast<uint32_t>(r);
    } else {
      c->at = 0;
      c->held = static_cast<uint32_t>(r);
    }
  }
  return 0;
}
int fdWrite(CommObj* obj, const uint8_t* b, uint32_t n) {
  Connection* c = connectionOf(obj);
  if (n > Connection::kOutSize - c->pending && flushPending(c) != 0) return -50;
  if (n >= Connection::kOutSize) return sendAll(c->fd, b, n);
  std::memcpy(c->out + c->pending, b, n);
  c->pending += n;
  return 0;
}
int fdFlush(CommObj* obj) { return flushPending(connectionOf(obj)); }
int fdNone(CommObj*) { return 0; }
int fdShut(CommObj* obj) {
  Connection* c = connectionOf(obj);
  (void)flushPending(c);
  ::shutdown(c->fd, SHUT_RDWR);
  return 0;
}

// Descriptors kept for the server's own files and sockets (listening
// socket, events, the inventory with its log, the lock, the standard ones).
constexpr rlim_t kReservedDescriptors = 32;

// Verb buffers of one connection's session.
constexpr uint32_t kBuffersPerConnection = 3;

std::mutex gPoolLock;  // the allocator's pool table

}  // namespace

StorageServer::StorageServer() = default;

StorageServer::~StorageServer() { stop(); }

void StorageServer::count(int ServerCounts::*field) {
  std::lock_guard<std::mutex> g(m_);
  ++(counts_.*field);
}

bool StorageServer::dropMidQueryByFault(int sent) {
  std::lock_guard<std::mutex> g(m_);
  if (config_.dropMidQuery == 0 || sent != config_.dropMidQuery ||
      (config_.dropMidQueryCount >= 0 && faultQueryDrops_ >= config_.dropMidQueryCount))
    return false;
  ++faultQueryDrops_;
  ++counts_.dropped;
  return true;
}

bool StorageServer::dropAfterCommitsByFault(int commits) {
  std::lock_guard<std::mutex> g(m_);
  if (config_.dropAfterCommits == 0 || commits != config_.dropAfterCommits || commitDropDone_) return false;
  commitDropDone_ = true;
  ++counts_.dropped;
  return true;
}

bool StorageServer::dropAfterObjectsByFault(int streamed) {
  std::lock_guard<std::mutex> g(m_);
  if (config_.dropAfterObjects == 0 || streamed < config_.dropAfterObjects ||
      (config_.dropAfterObjectsCount >= 0 && faultObjectDrops_ >= config_.dropAfterObjectsCount))
    return false;
  ++faultObjectDrops_;
  ++counts_.dropped;
  return true;
}

bool StorageServer::abortByFault() {
  std::lock_guard<std::mutex> g(m_);
  if (config_.abortReason == 0 || (config_.abortCount >= 0 && faultAborts_ >= config_.abortCount))
    return false;
  ++faultAborts_;
  return true;
}

namespace {
// The index of the first fault of the list that names one of the names and
// has uses left (one used up), or -1.
int takeObjectFault(const std::vector<ConfigObjectAbort>& faults, std::vector<int>* used,
                    const std::vector<std::u16string>& names) {
  used->resize(faults.size(), 0);
  for (size_t i = 0; i < faults.size(); ++i) {
    const ConfigObjectAbort& a = faults[i];
    if (a.count >= 0 && (*used)[i] >= a.count) continue;
    const std::u16string name(a.name.begin(), a.name.end());
    for (const std::u16string& n : names) {
      if (n != name) continue;
      ++(*used)[i];
      return static_cast<int>(i);
    }
  }
  return -1;
}
}  // namespace

uint8_t StorageServer::abortForObjects(const std::vector<std::u16string>& names) {
  std::lock_guard<std::mutex> g(m_);
  const int i = takeObjectFault(config_.objectAborts, &objectAborts_, names);
  return i < 0 ? 0 : config_.objectAborts[static_cast<size_t>(i)].reason;
}

std::vector<int64_t> StorageServer::damagesFor(const std::vector<std::u16string>& names) const {
  std::vector<int64_t> out;
  for (const ConfigObjectDamage& d : config_.damages) {
    const std::u16string name(d.name.begin(), d.name.end());
    for (const std::u16string& n : names)
      if (n == name) {
        out.push_back(d.offset);
        break;
      }
  }
  return out;
}

bool StorageServer::dropForObject(const std::vector<std::u16string>& names) {
  std::lock_guard<std::mutex> g(m_);
  return takeObjectFault(config_.objectDrops, &objectDrops_, names) >= 0;
}

int StorageServer::queryFaultFor(const std::vector<std::u16string>& names) {
  std::lock_guard<std::mutex> g(m_);
  if (takeObjectFault(config_.queryDrops, &queryDrops_, names) >= 0) {
    ++counts_.dropped;
    return -1;
  }
  const int i = takeObjectFault(config_.queryAborts, &queryAborts_, names);
  return i < 0 ? 0 : config_.queryAborts[static_cast<size_t>(i)].reason;
}

namespace {
std::string shareKey(const std::string& node, const uint8_t timeStamp[7]) {
  return node + '/' + std::string(reinterpret_cast<const char*>(timeStamp), 7);
}
}  // namespace

void StorageServer::openRestoreShares(const std::string& node, const uint8_t timeStamp[7]) {
  std::lock_guard<std::mutex> g(m_);
  restoreShares_[shareKey(node, timeStamp)] = 1;
}

bool StorageServer::takeRestoreShare(const std::string& node, const uint8_t timeStamp[7],
                                     uint32_t shares, uint32_t* share) {
  std::lock_guard<std::mutex> g(m_);
  auto it = restoreShares_.find(shareKey(node, timeStamp));
  if (it == restoreShares_.end() || it->second >= shares) return false;
  *share = it->second++;
  return true;
}

ServerCounts StorageServer::counts() {
  std::lock_guard<std::mutex> g(m_);
  return counts_;
}

void StorageServer::signedOn(uint64_t connection) {
  std::lock_guard<std::mutex> g(m_);
  auto it = live_.find(connection);
  if (it != live_.end()) it->second.signedOn = true;
}

int StorageServer::lockDir(const std::string& dir) {
  struct stat st {};
  if (host::fileSystem().stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    message_ = "the directory " + dir + " does not exist";
    return -1;
  }
  const std::string path = dir + "/" + kLockFileName;
  std::unique_ptr<host::File> f;
  if (host::fileSystem().open(path, host::kOpenReadWrite | host::kOpenCreate, 0600, &f) != 0) {
    message_ = "cannot open the lock file " + path;
    return -1;
  }
  const uint32_t rc = f->lock(host::LockKind::kExclusive, false);
  if (rc == host::kErrLockViolation) {
    message_ = "the directory " + dir + " is already served by another qelserver";
    return -1;
  }
  if (rc != 0) {
    message_ = "cannot lock " + path;
    return -1;
  }
  // The holder's process id, for whoever finds the directory taken.
  const std::string pid = std::to_string(::getpid()) + "\n";
  size_t written = 0;
  if (f->truncate(0) != 0 || f->pwrite(pid.data(), pid.size(), 0, &written) != 0) {
    // The lock holds without the text.
  }
  lock_ = std::move(f);
  return 0;
}

// Port 0: the ports of the client's range are tried from a random one on,
// each once, until one binds.
int StorageServer::bindChosenPort(int family, const std::string& address) {
  const uint32_t span = kLastChosenPort - kFirstChosenPort + 1;
  const uint32_t first = std::random_device{}() % span;
  for (uint32_t i = 0; i < span; ++i) {
    const uint16_t port = static_cast<uint16_t>(kFirstChosenPort + (first + i) % span);
    sockaddr_storage addr{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
      len = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
      len = sizeof *v6;
    }
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) == 0) return 0;
    if (errno != EADDRINUSE && errno != EACCES) return -1;
  }
  errno = EADDRINUSE;
  return -1;
}

void StorageServer::logCommitted(uint64_t connection, std::vector<CommittedChange> changes) {
  if (!logChanges_ || changes.empty()) return;
  std::lock_guard<std::mutex> g(m_);
  auto it = std::find_if(changeLog_.begin(), changeLog_.end(),
                         [&](const ConnectionChanges& c) { return c.connection == connection; });
  if (it == changeLog_.end()) {
    changeLog_.push_back(ConnectionChanges{connection, {}});
    it = changeLog_.end() - 1;
  }
  for (CommittedChange& c : changes) it->changes.push_back(std::move(c));
}

std::vector<ConnectionChanges> StorageServer::committedChanges() {
  std::lock_guard<std::mutex> g(m_);
  return changeLog_;
}

void StorageServer::clearCommittedChanges() {
  std::lock_guard<std::mutex> g(m_);
  changeLog_.clear();
}

std::string describe(const CommittedChange& c) {
  std::string out = c.verb;
  for (const std::u16string* name : {&c.fs, &c.hl, &c.ll})
    if (!name->empty()) out += " " + toUtf8(*name);
  return out;
}

int StorageServer::start(const ServerOptions& options) {
  logChanges_ = options.logChanges;
  log_ = options.log;
  if (lockDir(options.dir) != 0) return -1;
  std::string why;
  if (loadConfig(options.dir, &config_, &why) != 0) {
    message_ = why;
    stop();
    return -1;
  }
  conversation_ = options.conversation;
  conversationArg_ = options.conversationArg;
  if (inventory_.open(options.dir) != 0) {
    message_ = "cannot open the inventory in " + options.dir;
    stop();
    return -1;
  }
  inventory_.contentStore().setDiskFullAfter(config_.diskFullAfter);
  for (const ConfigNode& n : config_.nodes) {
    if (inventory_.addNodeIfNew(n.name, n.password, n.auth) != 0) {
      message_ = "cannot register node " + n.name;
      stop();
      return -1;
    }
  }
  for (const auto& [name, password] : config_.setPasswords) {
    if (inventory_.setPassword(name, password) != 0) {
      message_ = "cannot set the password of " + name;
      stop();
      return -1;
    }
  }
  for (const std::string& name : config_.expirePasswords) {
    for (const ConfigNode& n : config_.nodes)
      if (n.name == name && inventory_.expireIfUnchanged(n.name, n.password) != 0) {
        message_ = "cannot expire the password of " + n.name;
        stop();
        return -1;
      }
  }
  sockaddr_storage addr{};
  socklen_t len = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
  if (inet_pton(AF_INET, options.address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(options.port);
    len = sizeof *v4;
  } else if (inet_pton(AF_INET6, options.address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(options.port);
    len = sizeof *v6;
  } else {
    message_ = "not an address: " + options.address;
    stop();
    return -1;
  }
  listenFd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  const bool bound =
      listenFd_ >= 0 && ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
      (options.port == 0 ? bindChosenPort(addr.ss_family, options.address) == 0
                         : ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) == 0);
  // A backlog above the system's maximum is cut to it (net.core.somaxconn).
  if (!bound || ::listen(listenFd_, INT_MAX) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const std::string port = options.port == 0 ? "any of ports " + std::to_string(kFirstChosenPort) +
                                                     " to " + std::to_string(kLastChosenPort)
                                               : "port " + std::to_string(options.port);
    message_ = "cannot listen on " + port + " of " + options.address + ": " + std::strerror(errno);
    stop();
    return -1;
  }
  port_ = ntohs(addr.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  if (!options.pipeName.empty() && listenOnPipe(options.pipeName) != 0) {
    stop();
    return -1;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  reserveFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    message_ = "no event descriptor";
    stop();
    return -1;
  }
  // Each session may hold two descriptors (its socket and the data file
  // of an insert); beyond what the limit leaves for that, a connection is
  // refused at once rather than failing inside a transaction.
  rlimit files{};
  sessionCap_ = config_.maxSessions;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    const rlim_t room = files.rlim_cur > kReservedDescriptors ? files.rlim_cur - kReservedDescriptors : 2;
    sessionCap_ = static_cast<int>(std::min<rlim_t>(static_cast<rlim_t>(sessionCap_),
                                                    std::max<rlim_t>(1, room / 2)));
  }
  stopping_ = false;
  acceptor_ = std::thread([this] { acceptLoop(); });
  return 0;
}

int StorageServer::listenOnPipe(const std::string& name) {
  if (host::pipePath(name, &pipeSocket_) != 0) {
    message_ = "not a pipe name: " + name;
    return -1;
  }
  sockaddr_un un{};
  if (pipeSocket_.size() >= sizeof un.sun_path) {
    message_ = "pipe path too long: " + pipeSocket_;
    return -1;
  }
  un.sun_family = AF_UNIX;
  std::memcpy(un.sun_path, pipeSocket_.c_str(), pipeSocket_.size() + 1);
  ::unlink(pipeSocket_.c_str());  // a socket left by a server that died
  pipeFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (pipeFd_ < 0 || ::bind(pipeFd_, reinterpret_cast<sockaddr*>(&un), sizeof un) != 0 ||
      ::listen(pipeFd_, INT_MAX) != 0) {
    message_ = std::string("cannot serve the pipe: ") + std::strerror(errno);
    return -1;
  }
  return 0;
}

int StorageServer::closeLateSignOns() {
  const uint64_t limit = static_cast<uint64_t>(config_.signOnTimeoutSeconds) * 1000000;
  const uint64_t now = host::clock().steadyMicros();
  bool waiting = false;
  std::lock_guard<std::mutex> g(m_);
  for (auto& [id, c] : live_) {
    if (c.signedOn || c.cut) continue;
    if (now - c.since >= limit) {
      // The conversation's read ends and its thread closes the connection.
      ::shutdown(c.fd, SHUT_RDWR);
      c.cut = true;
      ++counts_.signOnTimeouts;
    } else {
      waiting = true;
    }
  }
  // A look ten times a second while anyone has yet to sign on.
  return waiting ? 100 : -1;
}

void StorageServer::acceptLoop() {
  bool paused = false;
  for (;;) {
    try {
      int timeout = closeLateSignOns();
      if (paused) timeout = 100;
      pollfd p[3] = {{paused ? -1 : listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {paused ? -1 : pipeFd_, POLLIN, 0}};
      paused = false;
      const int n = ::poll(p, 3, timeout);
      if (n < 0 && errno != EINTR) return;
      if (stopping_ || (p[1].revents & POLLIN) != 0) return;
      const int from = (p[0].revents & POLLIN) != 0   ? listenFd_
                       : (p[2].revents & POLLIN) != 0 ? pipeFd_
                                                      : -1;
      if (from < 0) continue;
      const int fd = ::accept4(from, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // An answer of several verbs goes out at once, not held back until
        // the client acknowledges the first (as the client sends its own).
        const int one = 1;
        if (from == listenFd_) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        startConnection(fd);
        continue;
      }
      if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) continue;
      // Out of descriptors: the queued connection would make the poll answer
      // at once forever. The reserve descriptor makes room to take it and
      // close it; without one, accepting pauses a moment.
      if (reserveFd_ >= 0) {
        ::close(reserveFd_);
        reserveFd_ = -1;
        const int shed = ::accept4(from, nullptr, nullptr, SOCK_CLOEXEC);
        if (shed >= 0) {
          ::close(shed);
          count(&ServerCounts::shedConnections);
        }
        reserveFd_ = ::eventfd(0, EFD_CLOEXEC);
      } else {
        reserveFd_ = ::eventfd(0, EFD_CLOEXEC);
        paused = true;
      }
    } catch (const std::bad_alloc&) {
      // No memory even to look at the queue: a moment's pause, then again.
      paused = true;
    }
  }
}

void StorageServer::startConnection(int fd) {
  std::vector<std::thread> done;
  bool started = false, noMemory = false;
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> g(m_);
    // The threads that have ended are joined here; without the memory to
    // take them now, at a later accept.
    try {
      done.reserve(finished_.size());
      for (uint64_t f : finished_) {
        auto it = threads_.find(f);
        if (it == threads_.end()) continue;
        done.push_back(std::move(it->second));
        threads_.erase(it);
      }
      finished_.clear();
    } catch (const std::bad_alloc&) {
    }
    if (live_.size() < static_cast<size_t>(sessionCap_)) {
      id = nextThread_++;
      try {
        live_[id] = Live{fd, host::clock().steadyMicros(), false, false};
        if (noThreadFaults_ < config_.noThreadConnections) {
          ++noThreadFaults_;
        } else {
          // The slot first, so that a started thread always has one.
          auto slot = threads_.emplace(id, std::thread()).first;
          try {
            slot->second = std::thread([this, fd, id] { serve(fd, id); });
            started = true;
          } catch (const std::system_error&) {
            // No memory or thread left for it: the connection goes, the
            // server stays.
            threads_.erase(slot);
          } catch (const std::bad_alloc&) {
            threads_.erase(slot);
            noMemory = true;
          }
        }
      } catch (const std::bad_alloc&) {
        noMemory = true;
      }
      if (!started) live_.erase(id);
    }
    if (started) {
      ++counts_.connections;
    } else {
      ++counts_.refusedConnections;
      ::close(fd);
    }
  }
  if (noMemory) logLine("connection %llu refused: no memory to serve it", static_cast<unsigned long long>(id));
  for (std::thread& t : done) t.join();
}

void StorageServer::serve(int fd, uint64_t id) {
  int pool = 0;
  CommObj* obj = nullptr;
  fifoQueue* buffers = nullptr;
  bool noMemory = false, served = false;
  try {
    // The scripted want of memory: the first connections' set-up fails.
    for (int n = noMemoryFaults_.load(); n < config_.noMemoryConnections;)
      if (noMemoryFaults_.compare_exchange_weak(n, n + 1)) throw std::bad_alloc();
    {
      std::lock_guard<std::mutex> g(gPoolLock);
      pool = MP_CREATE(16);
    }
    obj = pool > 0 ? new_CommObj(pool) : nullptr;
    buffers = vsBufferPoolCreate(kBuffersPerConnection);
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    if (obj != nullptr && buffers != nullptr) {
      std::memset(&obj->commFunc, 0, sizeof obj->commFunc);
      obj->commFunc.commOpen = fdNone;
      obj->commFunc.commRead = fdRead;
      obj->commFunc.commWrite = fdWrite;
      obj->commFunc.commFlush = fdFlush;
      obj->commFunc.commClose = fdShut;
      obj->commFunc.commAbort = fdShut;
      obj->method = COMM_METHOD_TCPIP;
      obj->scratch = connection.get();
      served = true;
      DccVirtualServerSession s(obj);
      s.setBufferPool(buffers);
      s.sessInit();
      s.sessSetOpened();
      if (conversation_ != nullptr) conversation_(&s, conversationArg_);
      else runConversation(*this, &s, id);
      s.sessClose();
    } else {
      noMemory = true;
    }
  } catch (const std::bad_alloc&) {
    // Out of memory (the process's address space used up): this connection
    // ends, closed at once below; the server and its other connections go
    // on.
    noMemory = true;
  }
  vsBufferPoolDestroy(buffers);
  {
    std::lock_guard<std::mutex> g(m_);
    live_.erase(id);
    ::close(fd);
    if (noMemory && !served) ++counts_.refusedConnections;
  }
  if (noMemory)
    logLine(served ? "connection %llu closed: no memory left to serve it" : "connection %llu refused: no memory to serve it",
            static_cast<unsigned long long>(id));
  if (pool > 0) {
    std::lock_guard<std::mutex> g(gPoolLock);
    MP_DESTROY(pool);
  }
  std::lock_guard<std::mutex> g(m_);
  try {
    finished_.push_back(id);  // the thread's last step
  } catch (const std::bad_alloc&) {
    // Joined by stop.
  }
}

void StorageServer::logLine(const char* format, ...) {
  if (log_ == nullptr) return;
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  log_(line);
}

void StorageServer::stop() {
  stopping_ = true;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
      // The loop also sees stopping_ on its next wake.
    }
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::map<uint64_t, std::thread> threads;
  {
    std::lock_guard<std::mutex> g(m_);
    for (const auto& c : live_) ::shutdown(c.second.fd, SHUT_RDWR);
    threads.swap(threads_);
    finished_.clear();
  }
  for (auto& t : threads) t.second.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  if (pipeFd_ >= 0) {
    ::close(pipeFd_);
    ::unlink(pipeSocket_.c_str());
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (reserveFd_ >= 0) ::close(reserveFd_);
  listenFd_ = wakeFd_ = reserveFd_ = pipeFd_ = -1;
  inventory_.close();
  lock_.reset();
}

}  // namespace qelserver
