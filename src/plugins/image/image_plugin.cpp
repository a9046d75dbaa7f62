// pi_image: an image plug-in (type 5) for Linux. It backs up an image
// file or a block device whole, in reads of the send block's read size,
// and stores it as the image object of its file space on the server; it
// restores an image to a file or onto a block device, in writes of the get
// block's write size.
//
// It speaks to the server through the client's own session services, the
// table handed to piImgInit (pi_image_format.h): each open signs a session
// on with the identity of the open block (node, owner, password; the
// option text's FROMNODE or ASNODE names whose images are queried), and
// every image of that handle travels on it. The plug-in keeps no password:
// its copies are wiped once the session is signed on.
//
// A block device backed up as a static image is opened exclusively, so it
// cannot be mounted while it is read; one that is mounted is refused. A
// restore onto a block device opens it exclusively as well.
//
// Status goes to the client's callback: the total (kind 8), the start
// (kind 9), the bytes of each read or write (kind 5 backing up, kind 0
// restoring) and a failure (kind 11). A reply asking to abort stops the
// operation (code 101); a backup stopped so keeps nothing on the server.
//
// Thread-safety: a handle is used by one thread at a time; one mutex
// guards the handle table.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/pi_format.h"
#include "platform/pi_image_format.h"

#define PI_EXPORT __attribute__((visibility("default")))

namespace {

constexpr int16_t kOk = 0;
constexpr int16_t kAborted = 101;
constexpr int16_t kNoMemory = 102;
constexpr int16_t kBadArgument = 109;
constexpr int16_t kReadFailed = 168;
constexpr int16_t kWriteFailed = 169;
constexpr int16_t kNotOpen = 4001;
constexpr int16_t kNoSession = 4004;
constexpr int16_t kNoImage = 2;
constexpr uint32_t kMaxIo = 1048576;
constexpr uint32_t kFirstHandle = 7001;
constexpr uint32_t kQueryRoom = 256;

struct Handle {
  void* session = nullptr;
  std::vector<piImgImageInfo> found;
  std::u16string foundFs;
  size_t next = 0;
};

const piImgSessionApi* gApi = nullptr;
std::mutex gMu;
std::map<uint32_t, std::shared_ptr<Handle>> gHandles;
uint32_t gNext = kFirstHandle;

template <class F>
auto guarded(F body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    return kNoMemory;
  }
}

std::shared_ptr<Handle> find(uint32_t h) {
  std::lock_guard<std::mutex> g(gMu);
  auto it = gHandles.find(h);
  return it != gHandles.end() ? it->second : nullptr;
}

std::string toUtf8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void wipe(std::u16string* s) {
  volatile char16_t* p = s->data();
  for (size_t i = 0; i < s->size(); ++i) p[i] = 0;
  s->clear();
}

int16_t code(int rc) { return static_cast<int16_t>(rc); }

// One callback message; true when the client asked to stop.
bool tell(piImgCallbackFn cb, void* imageObject, uint32_t kind, uint32_t style, uint64_t bytes,
          uint64_t total, int16_t rc = 0) {
  if (cb == nullptr) return false;
  piImgCallbackMsg m{};
  m.version = 1;
  m.kind = kind;
  m.newStyle = style;
  m.bytesHi = static_cast<uint32_t>(bytes >> 32);
  m.bytesLo = static_cast<uint32_t>(bytes);
  m.totalHi = static_cast<uint32_t>(total >> 32);
  m.totalLo = static_cast<uint32_t>(total);
  m.imageObject = imageObject;
  m.rc = rc;
  piImgCallbackReply r{};
  cb(&m, &r);
  return r.abort != 0;
}

// The size of an open file or block device.
bool sizeOf(int fd, uint64_t* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (S_ISBLK(st.st_mode)) return ::ioctl(fd, BLKGETSIZE64, size) == 0;
  if (!S_ISREG(st.st_mode)) return false;
  *size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool isBlockDevice(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

bool readAll(int fd, uint8_t* buf, size_t want, size_t* got) {
  *got = 0;
  while (*got < want) {
    const ssize_t n = ::read(fd, buf + *got, want - *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return true;
}

bool writeAll(int fd, const uint8_t* buf, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, buf, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

uint32_t ioSize(uint32_t asked) { return asked == 0 || asked > kMaxIo ? 256 * 1024 : asked; }

}  // namespace

extern "C" {

PI_EXPORT int piQueryApp(piHostRecord* host, piAppRecord* app) {
  if (host == nullptr || app == nullptr) return -1;
  piSetWideField(PI_FIELD(app, name), PI_CHARS(piAppRecord, name), u"pi_image");
  piSetWideField(PI_FIELD(app, libraryFile), PI_CHARS(piAppRecord, libraryFile), u"pi_image.so");
  piSetWideField(PI_FIELD(app, text), PI_CHARS(piAppRecord, text), u"images of files and block devices");
  app->version = 5;
  app->release = 3;
  app->level = 0;
  app->type = 5;
  return 0;
}

PI_EXPORT int16_t piImgInit(void* init, void* api) {
  return guarded([&]() -> int16_t {
    if (init == nullptr || api == nullptr) return kBadArgument;
    const auto* a = static_cast<const piImgSessionApi*>(api);
    if (a->version != 1 || a->open == nullptr) return kBadArgument;
    gApi = a;
    return kOk;
  });
}

PI_EXPORT int piTerminate(int, void*) {
  std::map<uint32_t, std::shared_ptr<Handle>> all;
  {
    std::lock_guard<std::mutex> g(gMu);
    all.swap(gHandles);
  }
  for (auto& [h, handle] : all)
    if (handle->session != nullptr && gApi != nullptr) gApi->close(handle->session);
  return 0;
}

PI_EXPORT int16_t piImgOpen(piImgOpenBlock* b, piImgOpenReply* reply) {
  return guarded([&]() -> int16_t {
    if (b == nullptr || reply == nullptr) return kBadArgument;
    if (gApi == nullptr) return kNoSession;
    std::vector<std::pair<std::u16string, std::u16string>> args;
    if (!piImgParseOptions(piWideField(PI_CFIELD(b, options), kPiImgOptionChars), &args)) return kBadArgument;
    std::u16string fromNode, asNode;
    for (auto& [name, value] : args) {
      if (name == u"FROMNODE") fromNode = value;
      if (name == u"ASNODE") asNode = value;
    }
    std::u16string node = piWideField(PI_CFIELD(b, node), kPiImgNameChars);
    std::u16string owner = piWideField(PI_CFIELD(b, owner), kPiImgNameChars);
    std::u16string password = piWideField(PI_CFIELD(b, password), kPiImgNameChars);
    piImgIdentity id{node.c_str(), owner.c_str(), password.c_str(), fromNode.c_str(), asNode.c_str()};
    auto h = std::make_shared<Handle>();
    const int rc = gApi->open(&id, &h->session);
    wipe(&password);
    if (rc != 0) return code(rc);
    std::lock_guard<std::mutex> g(gMu);
    const uint32_t handle = gNext++;
    gHandles[handle] = h;
    reply->version = 1;
    reply->handle = handle;
    return kOk;
  });
}

PI_EXPORT int16_t piImgClose(piImgHandleReq* r) {
  return guarded([&]() -> int16_t {
    if (r == nullptr) return kBadArgument;
    std::shared_ptr<Handle> h;
    {
      std::lock_guard<std::mutex> g(gMu);
      auto it = gHandles.find(uint32_t{r->handle});
      if (it == gHandles.end()) return kNotOpen;
      h = it->second;
      gHandles.erase(it);
    }
    if (h->session != nullptr) gApi->close(h->session);
    return kOk;
  });
}

PI_EXPORT int16_t piImgBeginQuery(piImgQueryBlock* q, piImgHandleReq* reply) {
  return guarded([&]() -> int16_t {
    if (q == nullptr || reply == nullptr) return kBadArgument;
    auto h = find(q->handle);
    if (h == nullptr) return kNotOpen;
    h->foundFs = piWideField(PI_CFIELD(q, fsName), 2307);
    h->found.assign(kQueryRoom, piImgImageInfo{});
    uint32_t count = 0;
    const int rc = gApi->query(h->session, h->foundFs.c_str(), q->objState, h->found.data(), kQueryRoom, &count);
    h->found.resize(rc == 0 ? count : 0);
    h->next = 0;
    return rc == kNoImage ? kOk : code(rc);
  });
}

PI_EXPORT int16_t piImgGetQueryResp(piImgHandleReq* r, piImgQueryResp* resp) {
  return guarded([&]() -> int16_t {
    if (r == nullptr || resp == nullptr) return kBadArgument;
    auto h = find(r->handle);
    if (h == nullptr) return kNotOpen;
    if (h->next >= h->found.size()) return PI_IMG_END;
    const piImgImageInfo& i = h->found[h->next++];
    piImgIdent ident{};
    ident.objId = i.objId;
    ident.fsID = i.fsID;
    std::memcpy(resp->ident, &ident, sizeof ident);
    resp->imageSize = i.size;
    resp->usedSize = i.size;
    std::memcpy(resp->insDate, i.insDate, sizeof resp->insDate);
    resp->active = i.active;
    piSetWideField(PI_FIELD(resp, fsName), kPiImgVolumeChars, h->foundFs);
    return PI_IMG_MORE;
  });
}

PI_EXPORT int16_t piImgEndQuery(piImgHandleReq* r) {
  return guarded([&]() -> int16_t {
    if (r == nullptr) return kBadArgument;
    auto h = find(r->handle);
    if (h == nullptr) return kNotOpen;
    h->found.clear();
    h->next = 0;
    return kOk;
  });
}

PI_EXPORT int16_t piImgSend(piImgSendBlock* b, uint8_t* out, piImgCallbackFn cb) {
  return guarded([&]() -> int16_t {
    if (b == nullptr || out == nullptr) return kBadArgument;
    auto h = find(b->handle);
    if (h == nullptr) return kNotOpen;
    const std::string volume = toUtf8(piWideField(PI_CFIELD(b, volume), kPiImgVolumeChars));
    const std::u16string fsName = piWideField(PI_CFIELD(b, fsName), kPiImgVolumeChars);
    if (volume.empty() || fsName.empty()) return kBadArgument;
    int flags = O_RDONLY | O_CLOEXEC;
    if (b->staticImage && isBlockDevice(volume)) flags |= O_EXCL;
    const int fd = ::open(volume.c_str(), flags);
    if (fd < 0) return errno == EBUSY ? kReadFailed : kNoImage;
    uint64_t size = 0;
    if (!sizeOf(fd, &size)) {
      ::close(fd);
      return kReadFailed;
    }
    void* obj = b->imageObject;
    tell(cb, obj, PI_IMG_CB_TOTAL, 0, 0, size);
    const char16_t delim = u'\\';  // the client's delimiter
    int rc = gApi->storeBegin(h->session, fsName.c_str(), delim, size);
    if (rc != 0) {
      ::close(fd);
      return code(rc);
    }
    tell(cb, obj, PI_IMG_CB_STARTED, 0, 0, size);
    std::vector<uint8_t> buf(ioSize(b->readSize));
    uint64_t sent = 0;
    bool stopped = false;
    for (;;) {
      size_t got = 0;
      if (!readAll(fd, buf.data(), buf.size(), &got)) {
        rc = kReadFailed;
        break;
      }
      if (got == 0) break;
      if ((rc = gApi->storeData(h->session, buf.data(), static_cast<uint32_t>(got))) != 0) break;
      sent += got;
      if (tell(cb, obj, PI_IMG_CB_BYTES, 0, got, size)) {
        stopped = true;
        break;
      }
    }
    ::close(fd);
    if (rc != 0 || stopped) {
      (void)gApi->storeEnd(h->session, 0);
      if (rc != 0) tell(cb, obj, PI_IMG_CB_FAILED, 0, sent, size, code(rc));
      return stopped ? kAborted : code(rc);
    }
    rc = gApi->storeEnd(h->session, 1);
    if (rc == 0) tell(cb, obj, PI_IMG_CB_PROGRESS, 0, sent, size);
    return code(rc);
  });
}

PI_EXPORT int16_t piImgGet(piImgRestoreBlock* b, uint8_t* out, piImgCallbackFn cb) {
  return guarded([&]() -> int16_t {
    if (b == nullptr || out == nullptr) return kBadArgument;
    auto h = find(b->handle);
    if (h == nullptr) return kNotOpen;
    piImgIdent ident{};
    std::memcpy(&ident, b->ident, sizeof ident);
    const std::string dest = toUtf8(piWideField(PI_CFIELD(b, destination), kPiImgVolumeChars));
    if (ident.objId == 0 || dest.empty()) return kBadArgument;
    const bool device = isBlockDevice(dest);
    if (!device && !b->toFile) return kBadArgument;
    const int fd = device ? ::open(dest.c_str(), O_WRONLY | O_EXCL | O_CLOEXEC)
                          : ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return kWriteFailed;
    void* obj = b->imageObject;
    int rc = gApi->retrieveBegin(h->session, ident.objId);
    if (rc != 0) {
      ::close(fd);
      return code(rc);
    }
    tell(cb, obj, PI_IMG_CB_STARTED, 1, 0, b->imageSize);
    std::vector<uint8_t> buf(ioSize(b->writeSize));
    uint64_t written = 0;
    bool stopped = false;
    for (;;) {
      uint32_t got = 0;
      rc = gApi->retrieveRead(h->session, buf.data(), static_cast<uint32_t>(buf.size()), &got);
      if (rc == 121) {
        rc = 0;
        break;
      }
      if (rc != 0) break;
      if (!writeAll(fd, buf.data(), got)) {
        rc = kWriteFailed;
        break;
      }
      written += got;
      if (tell(cb, obj, PI_IMG_CB_PROGRESS, 1, written, b->imageSize)) {
        stopped = true;
        break;
      }
    }
    const int ended = gApi->retrieveEnd(h->session);
    if (rc == 0 && !stopped && ::fsync(fd) != 0) rc = kWriteFailed;
    ::close(fd);
    if (stopped) return kAborted;
    if (rc == 0) rc = ended;
    if (rc != 0) tell(cb, obj, PI_IMG_CB_FAILED, 1, written, b->imageSize, code(rc));
    return code(rc);
  });
}

PI_EXPORT int16_t piImgQueryDisk(void*, void*) { return kBadArgument; }

}  // extern "C"
