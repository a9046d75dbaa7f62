// Opening the repositories, the index and message reads, and the cache.
#include "common/nls/msg_repository.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "common/nls/logs.h"
#include "common/nls/msg_repository_format.h"
#include "common/nls/nls_object.h"
#include "common/nls/nls_trace.h"
#include "common/trace/trace_flags.h"
#include "common/util/global_rc.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/crash_signals.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"

namespace {

// Opened as the English file when no language is requested, and also named in error texts when the
// stored language name is empty.
constexpr char kEnglishRepository[] = "qscenu.txt";

// Index extent (in records) of each open file, computed at open: lookups of
// numbers beyond it answer "not found" instead of reading message bytes as
// an index entry.
struct IndexExtent {
  // Counts index records only, without the control record. The initial 0 puts every message number
  // beyond the index, so a file whose extent could not be computed answers no lookup.
  uint32_t records = 0;
  uint64_t fileSize = 0;
};
// Both extents are set right after their file is opened and cleared in CloseFiles. When one file
// serves both roles, gLangExtent is a copy of this one, so ReadIndex gets the same answer through
// either.
IndexExtent gEnglishExtent;
IndexExtent gLangExtent;

// Copies src into dst, cut to dstSize - 1 bytes.
void CopyText(char* dst, size_t dstSize, const char* src) {
  if (dst == nullptr || dstSize == 0) return;
  // strnlen stops at the limit, so a long src is not scanned beyond what can be copied.
  const size_t n = src == nullptr ? 0 : strnlen(src, dstSize - 1);
  if (n > 0) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

// The Linux path of a name or directory the client gives: Windows names go
// through the volume table; "" when the table has no place for it.
std::string HostPath(const char* name) {
  std::string path;
  if (host::clientPathToLinux(host::toUtf16(name), &path) != 0) return std::string();
  return path;
}

// Adds the slash only when it is missing: "/a" and "/a/" both give "/a/b" for the name "b". An
// empty dir leaves the name alone.
std::string InDirectory(std::string dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() != '/') dir += '/';
  return dir + name;
}

// The file's name without its directory (either delimiter).
std::string BaseName(const char* name) {
  const char* base = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// Opens a repository file: the name as given, then in `directory`, then
// beside the running program (where an installation keeps it).
std::FILE* OpenByNameOrDir(const char* name, const char* directory, int* rc) {
  *rc = 0;
  // An empty path means the name could not be mapped, so this attempt is passed over and the
  // search goes on with the directory.
  const std::string path = HostPath(name);
  std::FILE* f = path.empty() ? nullptr : host::openFileStream(path, "rb");
  if (f != nullptr) return f;
  if (directory != nullptr && *directory != '\0') {
    // The extra 1 is the delimiter. A directory of 8192 bytes with a name of 300 makes 8493, above
    // 8447, and ends the whole search. This is the one case that sets *rc; a file that is simply
    // not found leaves it 0, which lets nlOpenRepository tell the two apart.
    if (std::strlen(directory) + std::strlen(name) + 1 > kNlsMaxReposName) {
      *rc = RC_NLS_OPEN_FAILED;
      return nullptr;
    }
    const std::string dir = HostPath(directory);
    if (!dir.empty()) f = host::openFileStream(InDirectory(dir, name), "rb");
    if (f != nullptr) return f;
  }
  char program[4096];
  uint32_t err = 0;
  if (host::programDirectory(program, sizeof program, &err) == 0) return nullptr;
  // Only the base name is used here, so a name given with its own directory is still found beside
  // the program.
  return host::openFileStream(InDirectory(program, BaseName(name)), "rb");
}

uint16_t GetU16(const unsigned char* p) { return getU16BE(p); }

// Finds how many records the index occupies: the records between the
// control record and the first message record. With no entry set, every
// record after the control record counts as index.
IndexExtent ComputeIndexExtent(std::FILE* f) {
  IndexExtent extent;
  if (f == nullptr || std::fseek(f, 0, SEEK_END) != 0) return extent;
  long size = std::ftell(f);
  std::rewind(f);
  if (size < 0) return extent;
  extent.fileSize = static_cast<uint64_t>(size);
  // At least one whole record is needed from here on; otherwise firstMessage - 1 would wrap below
  // zero at the end.
  if (size < static_cast<long>(msgrepo::kRecordSize)) return extent;
  uint32_t fileRecords = static_cast<uint32_t>(size / msgrepo::kRecordSize);
  uint32_t firstMessage = fileRecords;  // 0-based record of the first message
  unsigned char rec[msgrepo::kRecordSize];
  // The bound shrinks while the loop runs, which keeps message records from being scanned as
  // index. A failed read ends the scan with the lowest start found so far.
  for (uint32_t k = 1; k < firstMessage; ++k) {
    if (std::fseek(f, static_cast<long>(k * msgrepo::kRecordSize), SEEK_SET) != 0 ||
        std::fread(rec, 1, sizeof rec, f) != sizeof rec) {
      break;
    }
    for (uint32_t i = 0; i < msgrepo::kEntriesPerIndexRecord; ++i) {
      // Entries are 1-based record numbers and 0 marks an unused one, hence r - 1 in the
      // comparison with the 0-based k and firstMessage.
      uint32_t r = GetU16(rec + 2 * i);
      // An entry pointing into the index itself is no message start.
      if (r != 0 && r - 1 > k && r - 1 < firstMessage) firstMessage = r - 1;
    }
  }
  std::rewind(f);
  extent.records = firstMessage - 1;
  return extent;
}

void CloseFiles() {
  nlsObject& o = nlsObj();
  // Both handles may be the same stream, after an open without a language or a fallback to
  // English. The comparison keeps that stream from being closed twice.
  if (o.langFile != nullptr && o.langFile != o.englishFile) std::fclose(o.langFile);
  if (o.englishFile != nullptr) std::fclose(o.englishFile);
  o.langFile = nullptr;
  o.englishFile = nullptr;
  // The extents describe the files just closed and must not outlive them.
  gEnglishExtent = {};
  gLangExtent = {};
}

// Reads the control record at the file's start. 0, RC_NLS_READ_CONTROL;
// *magicOk tells whether the magic matched.
int ReadControlRecord(std::FILE* f, bool* magicOk, unsigned char* rec) {
  // Cleared first so that a short read leaves zeros, not stale stack bytes, in the caller's
  // buffer.
  std::memset(rec, 0, msgrepo::kRecordSize);
  std::rewind(f);
  if (std::fread(rec, 1, msgrepo::kRecordSize, f) != msgrepo::kRecordSize) {
    *magicOk = false;
    // Only a short read gives an error code. A wrong magic still returns 0 and is left to the
    // caller to judge through *magicOk.
    return RC_NLS_READ_CONTROL;
  }
  *magicOk = std::memcmp(rec, msgrepo::kMagic, 4) == 0;
  nlsObject& o = nlsObj();
  std::memcpy(o.prefix, rec + msgrepo::kCtlPrefix, msgrepo::kCtlPrefixSize - 1);
  o.prefix[3] = '\0';
  return 0;
}

// The global return code stays untouched during a quiet lookup, which lets nlGetSeverityQuiet ask
// about a message without changing the outcome of the running command.
void RaiseAs9999() {
  if (!nlsObj().quietLookup) GlobalrC::instance()->set(MSG_UNKNOWN_ERROR);
}

const char* LangNameForText() {
  const nlsObject& o = nlsObj();
  return o.langName.empty() ? kEnglishRepository : o.langName.c_str();
}

// fmt must take an unsigned message number first and a string second, because the arguments are
// passed in that order. A long repository name is cut to fit the 512-byte buffer.
void ReportReadError(const char* fmt, unsigned msgNum) {
  if (nlsObj().quietLookup) return;
  char text[512];
  std::snprintf(text, sizeof text, fmt, msgNum, LangNameForText());
  nlsReportRepositoryError(6, text);
  RaiseAs9999();
}

// The 1-based record of message msgNum's first segment, 0 for none.
uint16_t ReadIndex(unsigned msgNum, bool english) {
  // Callers such as nlGetSeverity already hold this mutex, so it has to be recursive. It is
  // dereferenced unchecked; nlFindMessage has ruled out a null mutex before coming here.
  std::lock_guard<std::recursive_mutex> lock(*nlsObj().mutex);
  nlsObject& o = nlsObj();
  std::FILE* f = english ? o.englishFile : o.langFile;
  const IndexExtent& extent = english ? gEnglishExtent : gLangExtent;
  if (f == nullptr || msgNum == 0) return 0;
  unsigned char entry[2];
  uint64_t offset = msgrepo::IndexEntryOffset(msgNum);
  // Index record 1 holds the first kEntriesPerIndexRecord messages, and the next message starts
  // record 2. If extent.records is 1, that next message is beyond the index and its would-be entry
  // bytes belong to message text.
  bool beyondIndex = 1 + (msgNum - 1) / msgrepo::kEntriesPerIndexRecord > extent.records;
  // An entry past the end of the file is a short read, as the read itself
  // would find.
  if (beyondIndex && offset + 2 > extent.fileSize) {
    ReportReadError("ZUB0105E Error trying to read index for message %u from repository '%s'.\n",
                    msgNum);
    return 0;
  }
  if (!beyondIndex) {
    if (std::fseek(f, static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fread(entry, 1, 2, f) != 2) {
      ReportReadError("ZUB0105E Error trying to read index for message %u from repository '%s'.\n",
                      msgNum);
      return 0;
    }
  }
  // entry is filled only for numbers inside the index, so the test must come before GetU16. Beyond
  // the index the answer is 0, the same as for an unused entry.
  uint16_t r = beyondIndex ? 0 : GetU16(entry);
  if (r == 0 && !o.quietLookup) {
    char text[128];
    std::snprintf(text, sizeof text, "ZUB0106E Message index not found for message %u.\n", msgNum);
    nlsReportRepositoryError(6, text);
    nlErrorLogWrite(text);
    RaiseAs9999();
  }
  return r;
}

// A zero length succeeds without touching the file, so segments with no text need no special case
// in ReadMsg.
bool ReadExact(std::FILE* f, void* buf, size_t n) {
  return n == 0 || std::fread(buf, 1, n, f) == n;
}

// Follows the index to the first segment, then reads segments one after another until one lacks
// kSegMore. The result is a new record that is not yet linked; nlFindMessage puts it in the cache,
// which then owns it. Null means not found, a failed read or no memory.
nlsMessage* ReadMsg(unsigned msgNum, bool english) {
  uint16_t r = ReadIndex(msgNum, english);
  if (r == 0) return nullptr;
  nlsObject& o = nlsObj();
  std::FILE* f = english ? o.englishFile : o.langFile;
  // Record numbers are 1-based, so r = 1 is offset 0. This is the only seek: later segments
  // directly follow the text of the one before, and each length must be consumed exactly to reach
  // the next header.
  if (std::fseek(f, static_cast<long>((r - 1) * uint64_t{msgrepo::kRecordSize}), SEEK_SET) != 0) {
    ReportReadError("ZUB0107E Error trying to read header for message %u from repository '%s'.\n",
                    msgNum);
    return nullptr;
  }
  std::string gather;
  char response[8] = {};
  unsigned severity = 0;
  bool prefixWritten = false;
  for (;;) {
    unsigned char hdr[2];
    if (!ReadExact(f, hdr, 2)) {
      ReportReadError("ZUB0107E Error trying to read header for message %u from repository '%s'.\n",
                      msgNum);
      return nullptr;
    }
    // One big-endian 16-bit header packs the severity, the response length, the text length and
    // the flag for a further segment.
    uint16_t h = GetU16(hdr);
    severity = (h >> msgrepo::kSegSeverityShift) & msgrepo::kSegSeverityMask;
    unsigned respLen = (h >> msgrepo::kSegResponseShift) & msgrepo::kSegResponseMask;
    unsigned textLen = h & msgrepo::kSegTextMask;
    if (respLen > 0) {
      char resp[8] = {};
      if (!ReadExact(f, resp, respLen)) {
        ReportReadError(
            "ZUB0119E Error trying to read response string for message %u from repository '%s'.\n",
            msgNum);
        return nullptr;
      }
      // All 8 bytes are copied, zeros included, so a shorter response from a later segment leaves
      // no tail of an earlier one. A segment without a response keeps the previous one.
      std::memcpy(response, resp, sizeof response);
    }
    if (msgrepo::SeverityHasPrefix(severity) && !prefixWritten) {
      // Always 9 characters (readers find the body at the tenth): a control
      // record whose prefix is shorter than three letters is padded.
      char prefix[16];
      // For prefix "ZUB", message 102 and letter W this gives "ZUB0102W ". Only the last four
      // digits are shown, so 12345 appears as 2345.
      std::snprintf(prefix, sizeof prefix, "%-3.3s%04u%c ", o.prefix, msgNum % 10000,
                    msgrepo::SeverityLetter(severity));
      // Inserted at the front, not appended, because earlier segments without a prefix severity
      // may already have put text in gather.
      gather.insert(0, prefix);
      prefixWritten = true;
    }
    char text[msgrepo::kSegMaxText];
    if (!ReadExact(f, text, textLen)) {
      ReportReadError("ZUB0108E Error trying to read text for message %u from repository '%s'.\n",
                      msgNum);
      return nullptr;
    }
    // The inner min stops the subtraction from wrapping. If gather holds 25852 bytes and a late
    // prefix adds 9, its size is 25861 and room becomes 0. Text beyond the room is dropped only
    // after it was read, so the file position still stands at the next header.
    size_t room = kNlsGatherSize - 1 - std::min(gather.size(), kNlsGatherSize - 1);
    gather.append(text, std::min<size_t>(textLen, room));
    if ((h & msgrepo::kSegMore) == 0) break;
  }
  // The severity is that of the last segment: a prefix written for an
  // earlier segment's severity is taken back when the last one has none.
  if (prefixWritten && !msgrepo::SeverityHasPrefix(severity)) {
    gather.erase(0, msgrepo::kPrefixLength);
  } else if (prefixWritten) {
    // The letter is the last character but one of the prefix, before the blank. It is rewritten
    // because the last segment may carry another severity than the one the prefix was built with.
    gather[msgrepo::kPrefixLength - 2] = msgrepo::SeverityLetter(severity);
  }
  nlsMessage* m = new (std::nothrow) nlsMessage;
  if (m == nullptr) {
    nlsReportRepositoryError(6, "ZUB0109E Insufficient memory for allocation of message structure.\n");
    RaiseAs9999();
    return nullptr;
  }
  m->msgNum = static_cast<uint16_t>(msgNum);
  m->severity = static_cast<uint8_t>(severity);
  std::memcpy(m->response, response, sizeof response);
  m->text = std::move(gather);
  return m;
}

// The cache is a circular doubly linked list with the most recently used message at the head, so
// the head's prev is the oldest. The record must be linked; it is only detached here, and the
// caller either reinserts or deletes it.
void CacheUnlink(nlsMessage* m) {
  nlsObject& o = nlsObj();
  // A record that is its own neighbour is the last one, and removing it leaves the cache empty.
  if (m->next == m) {
    o.cacheHead = nullptr;
  } else {
    m->prev->next = m->next;
    m->next->prev = m->prev;
    if (o.cacheHead == m) o.cacheHead = m->next;
  }
  m->next = m->prev = nullptr;
}

// Links m between the oldest record and the current head, then makes it the head. Moving cacheHead
// last is what turns the new link into "most recent"; without it m would be the oldest.
void CacheInsertHead(nlsMessage* m) {
  nlsObject& o = nlsObj();
  if (o.cacheHead == nullptr) {
    m->next = m->prev = m;
  } else {
    m->next = o.cacheHead;
    m->prev = o.cacheHead->prev;
    o.cacheHead->prev->next = m;
    o.cacheHead->prev = m;
  }
  o.cacheHead = m;
}

}  // namespace

bool nlsMutexExists() { return nlsObj().mutex != nullptr; }

// Each true answer must be paired with one nlsUnlockMutex, also when the same thread locks
// repeatedly. After false there is nothing to release.
bool nlsLockMutex() {
  std::recursive_mutex* m = nlsObj().mutex;
  if (m == nullptr) return false;
  m->lock();
  return true;
}

void nlsUnlockMutex() {
  std::recursive_mutex* m = nlsObj().mutex;
  if (m != nullptr) m->unlock();
}

// Points into the shared object, so the text changes when a later open reads another control
// record.
const char* nlsMessagePrefix() { return nlsObj().prefix; }

int nlOpenRepository(const char* langName, const char* englishName, int cacheLimit,
                     const char* directory, nlsOpenRecord* rec) {
  // Lengths are checked before any state changes, so a refused call leaves the open files and the
  // cache as they were. The fixed text buffers below also rely on these limits.
  if ((langName != nullptr && std::strlen(langName) > kNlsMaxReposName) ||
      (directory != nullptr && std::strlen(directory) > kNlsMaxDirectory) ||
      (englishName != nullptr && std::strlen(englishName) > kNlsMaxReposName)) {
    return RC_NLS_OPEN_FAILED;
  }
  nlsObject& o = nlsObj();
  if (o.mutex == nullptr) {
    o.mutex = new (std::nothrow) std::recursive_mutex;
    if (o.mutex == nullptr) return RC_NO_MEMORY;
  }
  // At least 1, so that nlFindMessage can keep the record it returns.
  o.cacheLimit = cacheLimit > 0 ? cacheLimit : 1;
  bool haveLang = langName != nullptr && *langName != '\0';
  if (!haveLang || englishName == nullptr || *englishName == '\0') {
    englishName = kEnglishRepository;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(*o.mutex);
    o.langName = haveLang ? langName : "";
    o.englishName = englishName;
    // Cached messages came from the old files and would otherwise still be answered after the new
    // ones are open.
    nlCacheFlush();
    CloseFiles();
  }

  int rc = 0;
  o.englishFile = OpenByNameOrDir(englishName, directory, &rc);
  if (o.englishFile == nullptr) {
    // A nonzero rc means directory and name together were too long; it is returned without a
    // message text.
    if (rc != 0) return rc;
    char text[kNlsMaxReposName + 128];
    std::snprintf(text, sizeof text, "ZUB0101E Unable to open English message repository '%s'.\n",
                  englishName);
    if (rec != nullptr) CopyText(rec->errorText, sizeof rec->errorText, text);
    nlsReportRepositoryError(6, text);
    return RC_NLS_OPEN_FAILED;
  }
  gEnglishExtent = ComputeIndexExtent(o.englishFile);

  unsigned char ctl[msgrepo::kRecordSize];
  bool magicOk = false;
  if (!haveLang) {
    o.langFile = o.englishFile;
    gLangExtent = gEnglishExtent;
    return ReadControlRecord(o.langFile, &magicOk, ctl);
  }

  o.langFile = OpenByNameOrDir(langName, directory, &rc);
  if (o.langFile == nullptr) {
    if (rc != 0) return rc;
    // Tells the caller that English replaced the requested language, since the return code of this
    // fallback is 0.
    if (rec != nullptr) CopyText(rec->reposName, sizeof rec->reposName, "en_US");
    o.langFile = o.englishFile;
    gLangExtent = gEnglishExtent;
    char text[kNlsMaxReposName + 160];
    std::snprintf(text, sizeof text,
                  "ZUB0102W Unable to open the message repository %s. The American English "
                  "repository will be used instead.\n",
                  langName);
    if (rec != nullptr) CopyText(rec->errorText, sizeof rec->errorText, text);
    nlsReportRepositoryError(5, text);
    return 0;
  }
  gLangExtent = ComputeIndexExtent(o.langFile);

  rc = ReadControlRecord(o.langFile, &magicOk, ctl);
  if (rc != 0 || !magicOk) {
    const char* fmt = rc != 0
        ? "ZUB0103E Error trying to read header record from message repository '%s'.\n"
        : "ZUB0113E Message repository '%s' has an invalid control record.\n";
    char text[kNlsMaxReposName + 128];
    std::snprintf(text, sizeof text, fmt, langName);
    if (rec != nullptr) CopyText(rec->errorText, sizeof rec->errorText, text);
    nlsReportRepositoryError(6, text);
    return rc != 0 ? rc : RC_NLS_BAD_CONTROL;
  }
  // Reached only with a readable control record and a matching magic. The open without a language
  // and the fallback to English return earlier and leave the three format fields as the caller set
  // them.
  if (rec != nullptr) {
    rec->dateFormat = ctl[msgrepo::kCtlDateFormat];
    rec->timeFormat = ctl[msgrepo::kCtlTimeFormat];
    rec->numberFormat = ctl[msgrepo::kCtlNumberFormat];
  }
  return 0;
}

nlsMessage* nlFindMessage(unsigned msgNum) {
  nlsObject& o = nlsObj();
  if (o.mutex == nullptr) return nullptr;
  // Recorded for every request, including those that find nothing.
  o.lastLookedUp = msgNum;
  int counted = 0;
  if (o.cacheHead != nullptr) {
    nlsMessage* m = o.cacheHead;
    do {
      ++counted;
      if (m->msgNum == msgNum) {
        // A hit moves to the head, which keeps the list in order of use and makes the tail the
        // right one to drop.
        if (m != o.cacheHead) {
          CacheUnlink(m);
          CacheInsertHead(m);
        }
        return m;
      }
      m = m->next;
    } while (m != o.cacheHead);
  }
  // The index has no entry for 0, and nlsMessage stores the number in 16 bits.
  if (msgNum == 0 || msgNum > 0xFFFF) return nullptr;
  nlsMessage* m = nullptr;
  if (o.langFile != nullptr && o.langFile != o.englishFile) m = ReadMsg(msgNum, false);
  if (m == nullptr) m = ReadMsg(msgNum, true);
  if (m == nullptr) return nullptr;
  // After a miss, counted is the full cache size, because the walk went all the way round. With a
  // limit of 10 and 10 records, the oldest goes before the new one enters. Eviction waits until
  // the read has succeeded, so a failed lookup costs no cached message.
  if (counted >= o.cacheLimit && o.cacheHead != nullptr) {
    nlsMessage* tail = o.cacheHead->prev;
    CacheUnlink(tail);
    delete tail;
  }
  CacheInsertHead(m);
  return m;
}

int nlGetSeverity(unsigned msgNum) {
  if (!nlsLockMutex()) return 6;
  nlsMessage* m = nlFindMessage(msgNum);
  // The severity is copied out before unlocking, because another lookup may then evict and delete
  // the record.
  int sev = m != nullptr ? m->severity : kNlsNoSeverity;
  nlsUnlockMutex();
  return sev;
}

int nlGetSeverityQuiet(unsigned msgNum) {
  if (!nlsLockMutex()) return 6;
  nlsObject& o = nlsObj();
  // The old value is saved and put back, so a caller that was already quiet stays quiet. The flag
  // is shared state and is changed only while the mutex is held.
  bool wasQuiet = o.quietLookup;
  o.quietLookup = true;
  nlsMessage* m = nlFindMessage(msgNum);
  o.quietLookup = wasQuiet;
  int sev = m != nullptr ? m->severity : kNlsNoSeverity;
  nlsUnlockMutex();
  return sev;
}

void nlCloseRepositories() {
  nlsObject& o = nlsObj();
  CloseFiles();
  // No thread may hold or wait for the mutex at this point. Afterwards nlsLockMutex answers false
  // and nlGetSeverity returns 6 until the next open creates a new one.
  delete o.mutex;
  o.mutex = nullptr;
}

void nlCacheFlush() {
  nlsObject& o = nlsObj();
  while (o.cacheHead != nullptr) {
    nlsMessage* m = o.cacheHead;
    // Unlinking moves cacheHead on to the next record or to null, which is what ends the loop.
    CacheUnlink(m);
    delete m;
  }
}

int nlCacheCount() {
  const nlsObject& o = nlsObj();
  if (o.cacheHead == nullptr) return 0;
  int n = 0;
  const nlsMessage* m = o.cacheHead;
  // The list is circular, so the walk ends on returning to the head, not at a null pointer.
  do {
    ++n;
    m = m->next;
  } while (m != o.cacheHead);
  return n;
}
