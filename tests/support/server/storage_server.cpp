#include "storage_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "comm/comm_obj.h"
#include "common/util/mem_pool.h"
#include "host/named_pipe.h"
#include "server_conversation.h"
#include "vserver/vs_buffer_pool.h"
#include "vserver/vs_session.h"

namespace qelserver {

namespace {

// A connection's method: whole reads and writes on its socket, which the
// object's scratch word carries (plus one, so that 0 is none).
int fdOf(CommObj* obj) { return static_cast<int>(reinterpret_cast<intptr_t>(obj->scratch)) - 1; }
int fdRead(CommObj* obj, uint8_t* b, uint32_t n) {
  uint32_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fdOf(obj), b + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -50;
    got += static_cast<uint32_t>(r);
  }
  return 0;
}
int fdWrite(CommObj* obj, const uint8_t* b, uint32_t n) {
  uint32_t put = 0;
  while (put < n) {
    const ssize_t r = ::send(fdOf(obj), b + put, n - put, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -50;
    put += static_cast<uint32_t>(r);
  }
  return 0;
}
int fdNone(CommObj*) { return 0; }
int fdShut(CommObj* obj) {
  ::shutdown(fdOf(obj), SHUT_RDWR);
  return 0;
}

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

bool StorageServer::abortByFault() {
  std::lock_guard<std::mutex> g(m_);
  if (config_.abortReason == 0 || (config_.abortCount >= 0 && faultAborts_ >= config_.abortCount))
    return false;
  ++faultAborts_;
  return true;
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

int StorageServer::start(const ServerOptions& options) {
  std::string why;
  if (loadConfig(options.dir, &config_, &why) != 0) {
    message_ = why;
    return -1;
  }
  if (inventory_.open(options.dir) != 0) {
    message_ = "cannot open the inventory in " + options.dir;
    return -1;
  }
  for (const ConfigNode& n : config_.nodes) {
    if (inventory_.addNodeIfNew(n.name, n.password, n.auth) != 0) {
      message_ = "cannot register node " + n.name;
      return -1;
    }
  }
  for (const std::string& name : config_.expirePasswords) {
    for (const ConfigNode& n : config_.nodes)
      if (n.name == name && inventory_.expireIfUnchanged(n.name, n.password) != 0) {
        message_ = "cannot expire the password of " + n.name;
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
    return -1;
  }
  listenFd_ = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  if (listenFd_ < 0 || ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    message_ = std::string("cannot listen: ") + std::strerror(errno);
    stop();
    return -1;
  }
  port_ = ntohs(addr.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);
  if (!options.pipeName.empty() && listenOnPipe(options.pipeName) != 0) {
    stop();
    return -1;
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    message_ = "no event descriptor";
    stop();
    return -1;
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
      ::listen(pipeFd_, 16) != 0) {
    message_ = std::string("cannot serve the pipe: ") + std::strerror(errno);
    return -1;
  }
  return 0;
}

void StorageServer::acceptLoop() {
  for (;;) {
    pollfd p[3] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}, {pipeFd_, POLLIN, 0}};
    if (::poll(p, pipeFd_ >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (stopping_ || (p[1].revents & POLLIN) != 0) return;
    const int from = (p[0].revents & POLLIN) != 0   ? listenFd_
                     : (p[2].revents & POLLIN) != 0 ? pipeFd_
                                                    : -1;
    if (from < 0) continue;
    const int fd = ::accept4(from, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::vector<std::thread> done;
    {
      std::lock_guard<std::mutex> g(m_);
      for (uint64_t id : finished_) {
        done.push_back(std::move(threads_[id]));
        threads_.erase(id);
      }
      finished_.clear();
      ++counts_.connections;
      liveFds_.push_back(fd);
      const uint64_t id = nextThread_++;
      threads_[id] = std::thread([this, fd, id] { serve(fd, id); });
    }
    for (std::thread& t : done) t.join();
  }
}

void StorageServer::serve(int fd, uint64_t id) {
  int pool = 0;
  {
    std::lock_guard<std::mutex> g(gPoolLock);
    pool = MP_CREATE(16);
  }
  CommObj* obj = pool > 0 ? new_CommObj(pool) : nullptr;
  fifoQueue* buffers = vsBufferPoolCreate(kBuffersPerConnection);
  if (obj != nullptr && buffers != nullptr) {
    std::memset(&obj->commFunc, 0, sizeof obj->commFunc);
    obj->commFunc.commOpen = fdNone;
    obj->commFunc.commRead = fdRead;
    obj->commFunc.commWrite = fdWrite;
    obj->commFunc.commFlush = fdNone;
    obj->commFunc.commClose = fdShut;
    obj->commFunc.commAbort = fdShut;
    obj->method = COMM_METHOD_TCPIP;
    obj->scratch = reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1);
    {
      DccVirtualServerSession s(obj);
      s.setBufferPool(buffers);
      s.sessInit();
      s.sessSetOpened();
      runConversation(*this, &s, id);
      s.sessClose();
    }
  }
  vsBufferPoolDestroy(buffers);
  {
    std::lock_guard<std::mutex> g(m_);
    for (size_t i = 0; i < liveFds_.size(); ++i) {
      if (liveFds_[i] == fd) {
        liveFds_.erase(liveFds_.begin() + static_cast<long>(i));
        break;
      }
    }
    ::close(fd);
  }
  if (pool > 0) {
    std::lock_guard<std::mutex> g(gPoolLock);
    MP_DESTROY(pool);
  }
  std::lock_guard<std::mutex> g(m_);
  finished_.push_back(id);  // the thread's last step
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
    for (int fd : liveFds_) ::shutdown(fd, SHUT_RDWR);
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
  listenFd_ = wakeFd_ = pipeFd_ = -1;
  inventory_.close();
}

}  // namespace qelserver
