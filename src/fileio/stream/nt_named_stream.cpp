/*
 * Carries an object's named streams to and from one block: a main header with version and count,
 * then for each stream a sub header, a name and the contents. On backup the open call lists the
 * streams, announces the block's size and queues the main header, and each read copies on from
 * where the last one stopped. On restore each write feeds a resumable parser and stores the
 * streams it has completed, while a stream that could not be created is reported at close. A
 * second, restore-only mechanism gathers one fixed-name stream, drops its length-prefixed header
 * and stores it at close. In both, a null mechanism handle after a successful open means there is
 * nothing to do, and the later calls accept it.
 */
#include "fileio/stream/nt_named_stream.h"

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/stream/hl_open.h"
#include "fileio/volume/fs_state.h"
#include "fileio/stream/named_stream_format.h"
#include "fileio/stream/nt_backup.h"
#include "fileio/stream/restore_target.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/named_streams.h"
#include "host/utf.h"
#include "host/win_error.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/uc_file.h"
#include "platform/win32_rc.h"

namespace {

constexpr uint32_t kErrNotDiskFile = 280;
constexpr uint32_t kFsNamedStreams = 0x40000;
const std::string kMountManagerStream = "$MountMgrRemoteDataBase";

// Indexed by the stream id that the Afp open functions pass to AltStreamOpen, so the order here
// must match the ids given there.
const char* const kAfpNames[AFP_STREAM_COUNT] = {"AFP_AFPInfo", "AFP_Info", "AFP_Resource",
                                                  "AFP_DeskTop", "AFP_IndIndex"};

// Incremented before use, so the first handle gets number 1; atomic because opens may run on
// several threads.
std::atomic<uint32_t> gAltSeq{0};


// The object's volume keeps named streams.
bool keepsStreams(const hlObject* obj) {
  return obj != nullptr && (obj->bNtfsOnNT || (obj->fsFlags & kFsNamedStreams) != 0);
}

bool isHsmStub(fileSpec* spec) {
  const optStruct* opt = optGetActiveOptions();
  // The null test on the options must stay ahead of the tag test, and the file itself is asked
  // last, once the cheaper conditions hold.
  return !TF_DISABLEHSMSTUBFILESSUPP.set && opt != nullptr && opt->v.hsmreparsetag != 0 &&
         HasFileHsmReparseTag(spec);
}

// A null object and a name that cannot be built both come back as out of memory. The built name
// belongs to this function and is freed whether or not its conversion succeeds.
uint32_t linuxPathOf(const hlObject* obj, std::string* path) {
  qsChar* name = nullptr;
  if (obj == nullptr || fioBuildFullName(obj->spec, &name) != 0) return host::kErrNotEnoughMemory;
  uint32_t rc = ucLinuxPath(name, path);
  MEM_FREE(name);
  return rc;
}

// The streams an object has, less the mount manager's database below a
// file space's root. checked: the caller found it to be no link.
uint32_t streamsOf(const std::string& path, bool isRoot, std::vector<host::NamedStreamInfo>* out,
                   bool checked = false) {
  uint32_t rc = checked ? host::listObjectNamedStreams(path, out) : host::listNamedStreams(path, out);
  if (rc != 0) return rc;
  if (!isRoot) {
    for (auto it = out->begin(); it != out->end();) {
      // erase already answers the following element, so the iterator is advanced by hand only when
      // the entry is kept.
      it = it->name == kMountManagerStream ? out->erase(it) : it + 1;
    }
  }
  return 0;
}

// Counts two bytes for each UTF-16 unit, with the leading colon and the type included but no
// terminator. For "note" the block name is ":note:$DATA", 11 units, so the answer is 22.
uint64_t blockNameBytes(const std::string& hostName) {
  return 2 * uint64_t{fioBlockStreamName(hostName).size()};
}

// Lays out magic at byte 0, the name's length in bytes at 4, the 64-bit contents length at 8 and
// the name from 16, all little-endian as the parser expects for version 1. The terminator needs no
// write because the string starts out filled with zeros.
std::string subHeaderAndName(const std::string& hostName, uint64_t length) {
  const std::u16string name = fioBlockStreamName(hostName);
  std::string out(NAMED_STREAM_SUB_HEADER + 2 * name.size() + NAMED_STREAM_TERMINATOR, '\0');
  putU32LE(out.data(), NAMED_STREAM_MAGIC);
  putU32LE(out.data() + 4, static_cast<uint32_t>(2 * name.size()));
  putU64LE(out.data() + 8, length);
  for (size_t i = 0; i < name.size(); ++i) putU16LE(out.data() + 16 + 2 * i, name[i]);
  return out;
}

// State of one open named-stream mechanism, used for either direction. The object is borrowed and
// must outlive the handle; close frees the handle alone.
struct NamedStreamHandle {
  uint32_t magic = NT_NAMED_STREAM_MAGIC;
  uint32_t calls = 0;
  bool allDone = false;
  hlObject* obj = nullptr;
  std::string path;
  bool isRoot = false;
  // Backup.
  std::vector<host::NamedStreamInfo> list;
  size_t next = 0;       // the next stream of the list
  // Bytes that must go out before the current contents. The offset beside it lets a small read
  // buffer cut a header or a name at any point.
  std::string pending;   // the main header, or a sub header and name, not yet copied
  size_t pendingAt = 0;
  std::string contents;  // the current stream's contents
  size_t contentsAt = 0;
  bool inContents = false;
  // Restore.
  fioNamedStreamParser parser;
  // Kept until close, so that one stream that could not be created does not stop the writes that
  // bring the others.
  int failedRc = 0;
};

NamedStreamHandle* handleOf(void* mech) {
  auto* h = static_cast<NamedStreamHandle*>(mech);
  return h != nullptr && h->magic == NT_NAMED_STREAM_MAGIC ? h : nullptr;
}

// Stores one stream on the restored object, reached beneath its file
// space's root; a file that has only named streams is made when its first
// stream is (under a name of its own, as the record's file that the close
// finishes).
uint32_t storeStream(hlObject* obj, const std::string& path, const std::string& name,
                     const std::string& bytes, bool* refused = nullptr) {
  fioRestoreTarget t;
  if (uint32_t rc = fioOpenTargetOf(obj->spec, path, &t)) return rc;
  struct stat st;
  uint32_t rc = t.dir->statEntry(t.name, &st);
  // HlMakeRestoredFile is used just for a plain file still flagged as having a fresh name; another
  // missing entry is created empty below, so that the stream has something to be attached to.
  if (rc == host::kErrFileNotFound && obj->bFreshName && !obj->bIsDir && !obj->bIsRoot) {
    rc = HlMakeRestoredFile(obj, t);
  } else if (rc == host::kErrFileNotFound) {
    std::unique_ptr<host::File> file;
    // Exclusive creation makes the call fail if an entry of this name has appeared since the stat
    // above, instead of opening that entry.
    rc = t.dir->openEntry(t.name, host::kOpenWrite | host::kOpenCreate | host::kOpenExclusive,
                          0600, &file);
    if (rc == 0) rc = file->close();
  }
  if (rc != 0) return rc;
  rc = host::writeEntryNamedStream(*t.dir, t.name, name, bytes);
  // Set from the stream write alone. The earlier returns leave it untouched, so the caller can
  // tell a refused stream from a target that could not be reached or made.
  if (refused != nullptr) *refused = rc != 0;
  return rc;
}

// Creates the streams the parser has completed.
int storeReady(NamedStreamHandle* h) {
  fioNamedStream s;
  while (h->parser.next(&s)) {
    bool refused = false;
    uint32_t rc = storeStream(h->obj, h->path, s.name, s.contents, &refused);
    // An extended attribute the restoring system refuses (a namespace the
    // restoring user may not write, a value its kernel does not take) is
    // one stream not created: the rest of the object still comes back.
    if (rc == host::kErrFileTooLarge || rc == host::kErrInvalidName ||
        rc == host::kErrFilenameExceedRange || (refused && host::isXattrStreamName(s.name))) {
      TRLOG(TR_FILEOPS, "NTNamedStreamWrite(): stream '%s' of '%s' could not be created: Win32 RC=%u\n",
            s.name.c_str(), h->path.c_str(), static_cast<unsigned>(rc));
      h->failedRc = RC_STREAM_NOT_CREATED;
    } else if (rc != 0) {
      // Ends the loop at once; streams completed after this one stay queued in the parser.
      return TransWin32RC(rc, u"NTNamedStreamWrite(): WriteFile", 0);
    }
  }
  return RC_OK;
}

}  // namespace

// ---- Names ----

std::u16string fioBlockStreamName(const std::string& hostName) {
  // A host name with a type of its own (an extended attribute's
  // "user.note:$XATTR") keeps it.
  if (hostName.find(':') != std::string::npos) return u":" + host::toUtf16(hostName);
  // A plain name gets the default type: "note" becomes ":note:$DATA", while "user.note:$XATTR"
  // above just gains the leading colon.
  return u":" + host::toUtf16(hostName) + u":$DATA";
}

// Undoes fioBlockStreamName: one leading colon and a trailing ":$DATA" go, and another type stays.
// ":note:$DATA" gives "note" and ":user.note:$XATTR" gives "user.note:$XATTR".
std::string fioHostStreamName(const std::u16string& blockName) {
  std::u16string n = blockName;
  if (!n.empty() && n[0] == u':') n.erase(0, 1);
  const std::u16string suffix = u":$DATA";
  if (n.size() >= suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0) {
    n.erase(n.size() - suffix.size());
  }
  return host::toUtf8(n);
}

// Builds a whole version 1 block in memory. It shares subHeaderAndName with NTNamedStreamRead, so
// a change of layout there reaches both.
std::string fioBuildNamedStreamBlock(const std::vector<fioNamedStream>& streams) {
  std::string block(NAMED_STREAM_HEADER_V1, '\0');
  putU16LE(block.data(), NAMED_STREAM_VERSION);
  putU32LE(block.data() + 2, static_cast<uint32_t>(streams.size()));
  for (const fioNamedStream& s : streams) {
    block += subHeaderAndName(s.name, s.contents.size());
    block += s.contents;
  }
  return block;
}

// ---- The block parser ----

void fioNamedStreamParser::scanMagic(uint8_t b, bool* complete) {
  *complete = false;
  // The count of matched bytes is a member and outlives the call, so a magic number split between
  // two writes is still found.
  if (b == NAMED_STREAM_MAGIC_BYTES[matched_]) {
    if (++matched_ == 4) {
      matched_ = 0;
      *complete = true;
    }
  } else {
    // The byte that breaks a match may itself begin the next one, so it is counted instead of
    // dropped.
    matched_ = b == NAMED_STREAM_MAGIC_BYTES[0] ? 1 : 0;
  }
}

int fioNamedStreamParser::endSubHeader() {
  const uint8_t* g = reinterpret_cast<const uint8_t*>(gather_.data());
  // Version 1 is little-endian with the low half of the length first; later versions are
  // big-endian with the high half first. A length of 5 is thus 05 00 00 00 00 00 00 00 in version
  // 1 and 00 00 00 00 00 00 00 05 in the others.
  const bool le = version_ == 1;
  const uint32_t magic = le ? getU32LE(g) : getU32BE(g);
  nameLength_ = le ? getU32LE(g + 4) : getU32BE(g + 4);
  uint32_t hi = le ? getU32LE(g + 12) : getU32BE(g + 8);
  uint32_t lo = le ? getU32LE(g + 8) : getU32BE(g + 12);
  // Tested before the length is used, because it sets how many bytes are gathered for the name.
  if (nameLength_ > NAMED_STREAM_NAME_MAX) {
    TRACE(TR_FILEOPS, "NTNamedStreamWrite(): nameLength exceeds the MAX_PATH.\n");
    return fail(RC_CORRUPT_BLOCK);
  }
  if (magic != NAMED_STREAM_MAGIC) {
    TRACE(TR_FILEOPS, "NTNamedStreamWrite(): bad magic number 0x%08x\n", magic);
    return fail(RC_BAD_VERSION);
  }
  if (nameLength_ == 0) return fail(RC_CORRUPT_BLOCK);  // the unnamed stream is no named stream
  // A nonzero high half is taken as a sign of swapped halves unless TF_NTFORCE64STREAMRES is set:
  // high 5 and low 0 become a length of 5 instead of 5 times 4 GiB. TF_NT371STREAMBUG swaps in
  // every case, even when the high half is zero or the other flag is set.
  if ((hi != 0 && !TF_NTFORCE64STREAMRES.set) || TF_NT371STREAMBUG.set) {
    // Written by clients that stored the halves the other way round.
    TRACE(TR_FILEOPS,
          "NTNamedStreamWrite(): Swapping Stream Data Length bytes, old = %u.%u, new = %u.%u\n", hi,
          lo, lo, hi);
    std::swap(hi, lo);
  }
  streamLength_ = uint64_t{hi} << 32 | lo;
  state_ = kName;
  // Asks for one terminator byte at first. A code-page name has one and a UTF-16 name two, and
  // endName decides whether to wait for the second.
  want_ = nameLength_ + 1;
  gather_.clear();
  return 0;
}

// Runs once or twice for each name, as the terminator arrives. "abc" plus one zero is odd and
// holds no zero, so it is a code-page name at once. "abcd" plus one zero could be either form, so
// a second byte is awaited: nonzero means code page, zero means UTF-16.
int fioNamedStreamParser::endName() {
  const auto* g = reinterpret_cast<const uint8_t*>(gather_.data());
  const bool noZero = std::memchr(g, 0, nameLength_) == nullptr;
  bool codePage = false;
  if (gather_.size() == nameLength_ + 1) {
    if (g[nameLength_] != 0) return fail(RC_CORRUPT_BLOCK);
    if (noZero && (nameLength_ & 1) != 0) {
      codePage = true;  // no UTF-16 name has an odd length
    } else {
      // gather_ is left as it is, so the next byte is added to the name and the function is called
      // again with both terminator bytes.
      want_ = nameLength_ + 2;
      return 0;
    }
  } else if (g[nameLength_ + 1] != 0) {
    // One terminator byte: a code-page name; the second byte is the
    // first of what follows it.
    if (!noZero) return fail(RC_CORRUPT_BLOCK);
    codePage = true;
    // This byte has already been consumed from the input but belongs to the contents, or to the
    // next sub header if the stream is empty. feed passes it through step again.
    carry_ = g[nameLength_ + 1];
  } else if ((nameLength_ & 1) != 0) {
    return fail(RC_CORRUPT_BLOCK);
  }
  if (codePage) {
    current_.name.assign(gather_.data(), nameLength_);
  } else {
    std::u16string name(nameLength_ / 2, u'\0');
    for (size_t i = 0; i < name.size(); ++i) name[i] = getU16LE(g + 2 * i);
    current_.name = fioHostStreamName(name);
  }
  current_.contents.clear();
  // A stream over the limit is still walked byte by byte, or the parser would lose its place in
  // the block; its contents are just not kept. The test also bounds the reservation below.
  keep_ = streamLength_ <= limit_;
  if (keep_) {
    current_.contents.reserve(static_cast<size_t>(streamLength_));
  } else {
    ++skipped_;
  }
  moved_ = 0;
  magicSeenThisStream_ = false;
  state_ = kData;
  gather_.clear();
  return 0;
}

void fioNamedStreamParser::endStream() {
  // The finished stream has to be moved out before current_ is reset on the next line.
  if (keep_) ready_.push_back(std::move(current_));
  current_ = fioNamedStream{};
  ++finished_;
  state_ = finished_ == count_ ? kDone : kSub;
  want_ = NAMED_STREAM_SUB_HEADER;
  // A partial match at the end of this stream's contents must not run on into the next sub header,
  // where a complete match is an error.
  matched_ = 0;
  gather_.clear();
}

// Advances the state machine over one piece of input. Contents are taken in runs, headers and
// names byte by byte until want_ bytes are gathered. All progress is held in members, so a piece
// may end anywhere; used tells how far it came, also on failure.
int fioNamedStreamParser::step(const uint8_t* data, size_t len, size_t* used) {
  *used = 0;
  size_t at = 0;
  while (at < len) {
    if (state_ == kDone) {
      at = len;  // bytes after the last stream are taken without effect
      break;
    }
    if (state_ == kData) {
      // Stops at the end of the stream or of the input, whichever is nearer. With a length of 10,
      // 7 bytes moved and 8 left in the piece, 3 are taken and the other 5 go to the next state.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(streamLength_ - moved_, len - at));
      for (size_t i = 0; i < n; ++i) {
        bool complete = false;
        scanMagic(data[at + i], &complete);
        if (complete && !magicSeenThisStream_) {
          magicSeenThisStream_ = true;
          ++magicInData_;
        }
      }
      if (keep_) current_.contents.append(reinterpret_cast<const char*>(data + at), n);
      moved_ += n;
      at += n;
      if (moved_ == streamLength_) endStream();
      continue;
    }
    const uint8_t b = data[at++];
    if (state_ == kMain && gather_.empty()) {
      // The first byte picks the header form, since version 1 is stored in two little-endian bytes
      // and later versions in one. The check after gathering then rejects a two-byte value other
      // than 1, such as 01 02.
      want_ = b < 2 ? NAMED_STREAM_HEADER_V1 : NAMED_STREAM_HEADER_V2;
    }
    // The first byte is left out of the scan so that the sub header's own magic number cannot
    // complete a match: its other three bytes are too few. A match later in the header is a second
    // copy.
    if (state_ == kSub && !gather_.empty()) {
      bool complete = false;
      scanMagic(b, &complete);
      if (complete) {
        TRACE(TR_FILEOPS, "NTNamedStreamWrite(): there are extraneous copies of the magic number.\n");
        *used = at;
        return fail(RC_CORRUPT_BLOCK);
      }
    } else if (state_ == kName) {
      bool complete = false;
      scanMagic(b, &complete);
      // Counted at most once for a name and once for its contents, since endName clears the flag
      // between them.
      if (complete && !magicSeenThisStream_) {
        magicSeenThisStream_ = true;
        ++magicInData_;
      }
    }
    gather_.push_back(static_cast<char>(b));
    // endName may raise want_ while keeping what is gathered, so the size is compared afresh for
    // each byte.
    if (gather_.size() < want_) continue;
    int rc = 0;
    if (state_ == kMain) {
      const auto* g = reinterpret_cast<const uint8_t*>(gather_.data());
      const uint32_t version = want_ == NAMED_STREAM_HEADER_V1 ? getU16LE(g) : g[0];
      if (version < 1 || version > NAMED_STREAM_VERSION_MAX ||
          (want_ == NAMED_STREAM_HEADER_V1) != (version == 1)) {
        TRACE(TR_FILEOPS, "NTNamedStreamWrite: Got SDB Version %d, expected between 1 and %d\n",
              static_cast<int>(version), NAMED_STREAM_VERSION_MAX);
        rc = fail(RC_BAD_VERSION);
      } else {
        version_ = static_cast<uint8_t>(version);
        count_ = version == 1 ? getU32LE(g + 2) : getU32BE(g + 1);
        gather_.clear();
        state_ = count_ == 0 ? kDone : kSub;
        want_ = NAMED_STREAM_SUB_HEADER;
        matched_ = 0;
        magicSeenThisStream_ = false;
      }
    } else if (state_ == kSub) {
      magicSeenThisStream_ = false;
      rc = endSubHeader();
    } else {
      rc = endName();
      // An empty stream has no data byte to end it in the contents branch. Without this, one at
      // the end of the block would stay unfinished.
      if (rc == 0 && state_ == kData && streamLength_ == 0) endStream();
    }
    if (rc != 0) {
      *used = at;
      return rc;
    }
    if (carry_ >= 0) break;  // the carried byte is taken before the rest
  }
  *used = at;
  return 0;
}

int fioNamedStreamParser::feed(const uint8_t* data, size_t len, size_t* took) {
  *took = 0;
  // A failure is final: a block that has lost its place cannot be taken up again, so later calls
  // repeat the code and consume nothing.
  if (failed_ != 0) return failed_;
  size_t at = 0;
  for (;;) {
    // Looked at before the end-of-input test, so a byte carried from the very end of this piece is
    // handled now and not left for a later call.
    if (carry_ >= 0) {
      const uint8_t b = static_cast<uint8_t>(carry_);
      carry_ = -1;
      size_t used = 0;
      if (int rc = step(&b, 1, &used)) {
        *took = at;
        return rc;
      }
      continue;
    }
    if (at == len) break;
    size_t used = 0;
    int rc = step(data + at, len - at, &used);
    at += used;
    if (rc != 0) {
      *took = at;
      return rc;
    }
  }
  *took = len;
  return 0;
}

// Hands over completed streams in block order, each one once, and moves the contents out instead
// of copying them.
bool fioNamedStreamParser::next(fioNamedStream* stream) {
  if (ready_.empty()) return false;
  *stream = std::move(ready_.front());
  ready_.erase(ready_.begin());
  return true;
}

// ---- What the attribute read asks ----

int GetBackupStreamInfo(fileSpec* spec, Attrib* attrib, int isRoot, int encrypted) {
  (void)encrypted;
  if (attrib == nullptr) return RC_INVALID_PARM;
  // Cleared first, so the early returns below leave zero counts and NTNamedStreamOpen then finds
  // nothing to back up.
  attrib->dep.numberOfNamedStreams = 0;
  attrib->dep.totalNamedStreamSize = 0;
  qsChar* name = nullptr;
  if (spec == nullptr || fioBuildFullName(spec, &name) != 0) return RC_NO_MEMORY;
  std::string path;
  uint32_t rc = ucLinuxPath(name, &path);
  MEM_FREE(name);
  struct stat st;
  if (rc == 0) rc = host::fileSystem().lstat(path, &st);
  if (rc != 0) {
    // For -1 the system's own code is left as the host's last error; the not-a-disk-file code
    // further down is returned directly instead.
    host::setLastError(rc);
    return -1;
  }
  if (S_ISLNK(st.st_mode)) {
    // A link carries no named streams; its reparse point still makes a
    // backup stream.
    if (fioGetFsState()->bNTBackupFormat &&
        fioBackupStreamSize(path, isRoot != 0, &attrib->dep.totalBackupStreamSize) != 0) {
      return -1;
    }
    return RC_OK;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    TRACE(TR_FILEOPS, "GetBackupStreamInfo(): File '%s' is not a disk file.\n", path.c_str());
    return static_cast<int>(kErrNotDiskFile);
  }
  std::vector<host::NamedStreamInfo> list;
  rc = streamsOf(path, isRoot != 0, &list, true);  // a file or a directory, seen above
  // A file system without named streams is no error: the counts stay zero.
  if (rc == host::kErrNotSupported) return RC_OK;
  if (rc != 0) {
    host::setLastError(rc);
    return -1;
  }
  uint64_t total = 0;
  // Counts contents and names but no headers or terminators, so it is smaller than the size
  // NTNamedStreamOpen announces. A stream "note" of 100 bytes adds 122.
  for (const auto& s : list) total += s.size + blockNameBytes(s.name);
  attrib->dep.numberOfNamedStreams = static_cast<uint16_t>(list.size());
  attrib->dep.totalNamedStreamSize = total;
  if (fioGetFsState()->bNTBackupFormat) {
    // The whole backup stream, which the BackupRead form sends.
    if ((rc = fioBackupStreamSize(path, isRoot != 0, &attrib->dep.totalBackupStreamSize)) != 0) {
      host::setLastError(rc);
      return -1;
    }
  }
  return RC_OK;
}

// ---- The named-stream mechanism ----

int NTNamedStreamOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                      void** mechHandleP, void* objHandle) {
  *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  auto* obj = static_cast<hlObject*>(objHandle);
  const bool backup = fioIsBackupOpen(openType);
  // Must come before the next test, which reads through the pointer. A restore may pass null, as
  // the attributes are not used for it.
  if (backup && attrib == nullptr) {
    TRLOG(TR_FILEOPS, "NTNamedStreamOpen(): NULL attrib pointer\n");
    return RC_INVALID_PARM;
  }
  if (backup && ((attrib->dep.dwFileAttributes & FILE_ATTR_ENCRYPTED) ||
                 attrib->dep.numberOfNamedStreams == 0)) {
    return RC_OK;
  }
  // An object in the backup-stream form brings its named streams inside that form, so this
  // mechanism stays out of the way.
  if (obj == nullptr || obj->bNTBackupFormat || !keepsStreams(obj)) return RC_OK;
  if (backup && isHsmStub(spec)) {
    TRACE(TR_FILEOPS, "NTNamedStreamOpen(): The objects '%s' contains reparse point, skipping.\n", "");
    return RC_OK;
  }
  auto* h = new (std::nothrow) NamedStreamHandle;
  if (h == nullptr) return RC_NO_MEMORY;
  h->obj = obj;
  h->isRoot = obj->bIsRoot != 0;
  if (linuxPathOf(obj, &h->path) != 0) {
    delete h;
    return RC_NO_MEMORY;
  }
  if (backup) {
    // Listed afresh, not taken from the attributes. The sizes found here are the ones announced
    // and the ones NTNamedStreamRead holds each stream to.
    uint32_t rc = streamsOf(h->path, h->isRoot, &h->list);
    if (rc == host::kErrFileNotFound || rc == host::kErrPathNotFound ||
        rc == host::kErrNotSupported || rc == host::kErrAccessDenied) {
      h->list.clear();  // nothing to send
    } else if (rc != 0) {
      delete h;
      return TransWin32RC(rc, u"NTNamedStreamOpen(): GetBackupStreamInfo", 0);
    }
    uint64_t size = 0;
    for (const auto& s : h->list) {
      // Has to add up exactly what NTNamedStreamRead sends for a stream: sub header, name,
      // terminator and contents. A change of the block's layout must be made here too.
      size += NAMED_STREAM_SUB_HEADER + NAMED_STREAM_TERMINATOR + blockNameBytes(s.name) + s.size;
    }
    if (!h->list.empty()) size += NAMED_STREAM_HEADER_V1;
    if (sizeP != nullptr) *sizeP = size;
    h->pending.assign(NAMED_STREAM_HEADER_V1, '\0');
    putU16LE(h->pending.data(), NAMED_STREAM_VERSION);
    putU32LE(h->pending.data() + 2, static_cast<uint32_t>(h->list.size()));
  } else {
    // Streams above this size are skipped by the parser and reported at close.
    h->parser.setLimit(host::kNamedStreamMax);
  }
  *mechHandleP = h;
  return RC_OK;
}

int NTNamedStreamRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP) {
  *gotP = 0;
  if (mech == nullptr) return RC_OK;
  NamedStreamHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (!fioIsBackupOpen(h->obj->openType)) return RC_ACCESS_DENIED;
  ++h->calls;
  uint32_t got = 0;
  // Each pass does one thing: copies queued header bytes, copies contents, or loads the next
  // stream. The queue is tried first because a header and its contents are loaded together and the
  // header must go out ahead.
  while (got < len && !h->allDone) {
    if (h->pendingAt < h->pending.size()) {
      const size_t n = std::min<size_t>(len - got, h->pending.size() - h->pendingAt);
      std::memcpy(buffer + got, h->pending.data() + h->pendingAt, n);
      h->pendingAt += n;
      got += static_cast<uint32_t>(n);
      continue;
    }
    if (h->inContents) {
      const size_t n = std::min<size_t>(len - got, h->contents.size() - h->contentsAt);
      std::memcpy(buffer + got, h->contents.data() + h->contentsAt, n);
      h->contentsAt += n;
      got += static_cast<uint32_t>(n);
      if (h->contentsAt == h->contents.size()) h->inContents = false;
      continue;
    }
    if (h->next == h->list.size()) {
      // Remembered so that further reads answer zero bytes, the end of the block.
      h->allDone = true;
      break;
    }
    // The next stream: its sub header and name, then its contents as they
    // were when the block's size was announced.
    const host::NamedStreamInfo& s = h->list[h->next++];
    // Reads the whole stream into memory; the reads that follow are served from there.
    uint32_t rc = host::readNamedStream(h->path, s.name, &h->contents);
    if (rc != 0) {
      TRLOG(TR_FILEOPS, "NTNamedStreamRead(): openNamedStream %s:%s: RC=%u\n", h->path.c_str(),
            s.name.c_str(), static_cast<unsigned>(rc));
      *gotP = got;
      return TransWin32RC(rc, u"NTNamedStreamRead(): ReadFile", 0);
    }
    // The listed size is already part of the announced total and is what the sub header states, so
    // contents of another length would put the restoring parser out of step.
    if (h->contents.size() != s.size) {
      TRLOG(TR_FILEOPS, "NTNamedStreamRead(): stream %s:%s changed while it was backed up\n",
            h->path.c_str(), s.name.c_str());
      *gotP = got;
      return RC_READ_FAILED;
    }
    h->pending = subHeaderAndName(s.name, s.size);
    h->pendingAt = 0;
    h->contentsAt = 0;
    h->inContents = !h->contents.empty();
  }
  *gotP = got;
  return RC_OK;
}

int NTNamedStreamWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP) {
  *doneP = 0;
  if (mech == nullptr) {
    *doneP = len;
    return RC_OK;
  }
  NamedStreamHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (fioIsBackupOpen(h->obj->openType)) return RC_ACCESS_DENIED;
  ++h->calls;
  // The parser keeps running totals; comparing them before and after the feed shows whether this
  // piece added to them.
  const uint32_t magicBefore = h->parser.magicInData();
  const uint32_t skippedBefore = h->parser.skipped();
  size_t took = 0;
  int rc = h->parser.feed(buffer, len, &took);
  if (h->parser.magicInData() != magicBefore) {
    TRLOG(TR_FILEOPS,
          "NTNamedStreamWrite(): a named stream of '%s' holds the block's magic number; written "
          "all the same (message 2049)\n",
          h->path.c_str());
  }
  if (h->parser.skipped() != skippedBefore) {
    TRLOG(TR_FILEOPS, "NTNamedStreamWrite(): a named stream of '%s' is larger than %u bytes and is not "
          "restored\n", h->path.c_str(), static_cast<unsigned>(host::kNamedStreamMax));
    h->failedRc = RC_STREAM_NOT_CREATED;
  }
  // A parse error returns before storeReady, so streams completed within this same piece are not
  // created, and the done count stays 0.
  if (rc != 0) return rc;
  if (int s = storeReady(h)) return s;
  h->allDone = h->parser.done();
  *doneP = static_cast<uint32_t>(took);
  return RC_OK;
}

int NTNamedStreamClose(void* mech) {
  if (mech == nullptr) return RC_OK;
  NamedStreamHandle* h = handleOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  const int rc = h->failedRc;
  h->magic = 0xFFFFFFFFu;
  delete h;
  return rc;
}

// ---- The streams of the Macintosh file services (restore only) ----

namespace {

// State of one restored stream. Its contents are held in memory until AltStreamClose, which makes
// the single write to the object.
struct AltStreamHandle {
  uint32_t magic = ALT_STREAM_MAGIC;
  uint32_t seqNum = 0;
  uint32_t streamId = 0;
  hlObject* obj = nullptr;
  std::string path;
  uint32_t headerLength = 0;  // 0 until byte 0 arrived
  uint32_t headerTaken = 0;
  std::string contents;
  bool tooLarge = false;
};

AltStreamHandle* altOf(void* mech) {
  auto* h = static_cast<AltStreamHandle*>(mech);
  return h != nullptr && h->magic == ALT_STREAM_MAGIC ? h : nullptr;
}

}  // namespace

int AltStreamOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                  void** mechHandleP, void* objHandle, uint32_t streamId) {
  (void)attrib;
  *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  // Keeps the id within kAfpNames, which AltStreamClose indexes without a further check.
  if (streamId >= AFP_STREAM_COUNT) {
    TRACE(TR_FILEOPS, "AltStreamOpen(): Invalid Stream Id '%02x'\n", streamId);
    return RC_INVALID_PARM;
  }
  auto* obj = static_cast<hlObject*>(objHandle);
  // Never backed up; restored only where named streams are kept.
  if (fioIsBackupOpen(openType) || obj == nullptr || obj->bNTBackupFormat) return RC_OK;
  if (!keepsStreams(obj)) {
    TRACE(TR_FILEOPS, "AltStreamOpen(): Skipping Alternate Stream Processing\n");
    return RC_OK;
  }
  if (spec != nullptr && spec->bIsRoot) return RC_OK;
  auto* h = new (std::nothrow) AltStreamHandle;
  if (h == nullptr) return RC_NO_MEMORY;
  h->seqNum = ++gAltSeq;
  h->streamId = streamId;
  h->obj = obj;
  if (linuxPathOf(obj, &h->path) != 0) {
    delete h;
    return RC_NO_MEMORY;
  }
  *mechHandleP = h;
  return RC_OK;
}

#define QEL_AFP_OPEN(name, id)                                                                 \
  int name(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP, void** mechP, \
           void* obj) {                                                                      \
    return AltStreamOpen(spec, attrib, openType, sizeP, mechP, obj, id);                     \
  }
// Each line defines an open function with the same parameters as NTNamedStreamOpen and a fixed
// stream id.
QEL_AFP_OPEN(AfpAfpInfoOpen, 0)
QEL_AFP_OPEN(AfpInfoOpen, 1)
QEL_AFP_OPEN(AfpResourceOpen, 2)
QEL_AFP_OPEN(AfpDeskTopOpen, 3)
QEL_AFP_OPEN(AfpIndIndexOpen, 4)
#undef QEL_AFP_OPEN

int AltStreamRead(void* mech, uint8_t*, uint32_t, uint32_t* gotP) {
  *gotP = 0;
  if (mech == nullptr) return RC_OK;
  // These streams are restored only, so a read on a valid handle is refused.
  return altOf(mech) == nullptr ? RC_BAD_HANDLE : RC_ACCESS_DENIED;
}

int AltStreamWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP) {
  *doneP = len;
  if (mech == nullptr) return RC_OK;
  AltStreamHandle* h = altOf(mech);
  if (h == nullptr) {
    *doneP = 0;
    return RC_BAD_HANDLE;
  }
  uint32_t at = 0;
  // The first byte gives the header's length, itself included. Zero is taken as 1, because a
  // headerLength of 0 has to go on meaning that no byte has arrived.
  if (h->headerLength == 0 && at < len) h->headerLength = buffer[at] == 0 ? 1 : buffer[at];
  // The header may span several writes. With a first byte of 4 and writes of 3 and 10 bytes, the
  // first write is all header; the second gives one more header byte and 9 bytes of contents.
  while (at < len && h->headerTaken < h->headerLength) {
    ++at;
    ++h->headerTaken;
  }
  const size_t n = len - at;
  // The bytes still count as taken, so the restore goes on. Once the flag is set AltStreamClose
  // stores nothing, whatever later pieces add.
  if (h->contents.size() + n > host::kNamedStreamMax) {
    h->tooLarge = true;
  } else {
    h->contents.append(reinterpret_cast<const char*>(buffer + at), n);
  }
  return RC_OK;
}

int AltStreamClose(void* mech) {
  if (mech == nullptr) return RC_OK;
  AltStreamHandle* h = altOf(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  int rc = RC_OK;
  const char* name = kAfpNames[h->streamId];
  TRACE(TR_FILEOPS, "AltStreamClose(): Closing '%s:%s' .\n", h->path.c_str(), name);
  if (h->tooLarge) {
    TRLOG(TR_FILEOPS, "AltStreamWrite(): stream '%s' of '%s' is larger than %u bytes and is not "
          "restored\n", name, h->path.c_str(), static_cast<unsigned>(host::kNamedStreamMax));
    rc = RC_STREAM_NOT_CREATED;
  } else if (h->headerLength != 0) {
    uint32_t err = storeStream(h->obj, h->path, name, h->contents);
    if (err == host::kErrFileTooLarge) {
      rc = RC_STREAM_NOT_CREATED;
    } else if (err != 0) {
      rc = TransWin32RC(err, u"AltStreamWrite(): WriteFile", 0);
    }
  }
  h->magic = 0xFFFFFFFFu;
  delete h;
  return rc;
}
