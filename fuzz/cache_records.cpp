// The backup disk cache's entries and the cache object's control record
// over an arbitrary database file: the bytes are the file; its control
// records are read without opening it, then it is opened as a backup disk
// cache and its entries are queried, marked, walked, added and removed, and
// the cache is closed. Whatever the bytes, nothing may crash, hang or read
// past them; a damaged file answers its codes.
//
// Input: byte 0 bit 0 clear: the rest is the whole file (data size 265,
// key length 512, as the backup disk cache makes it). Bit 0 set: the cache
// makes the file itself (a backup disk cache of drive C: over a private
// directory) with an entry for each line of the rest up to a zero byte,
// closes it, and the bytes after the zero change it: each three of them an
// offset (u16 big-endian) and the byte to put there.
//
// Links: qel_cache
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "cache/btree/ba_cache.h"
#include "fuzz_support.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "platform/ps_thread.h"

namespace {

struct Counted {
  int entries = 0;
  int statuses = 0;
};

int onEntry(const qsChar* key, const uint8_t* entry, void* user) {
  auto* q = static_cast<baCacheQueryData*>(user);
  auto* counted = static_cast<Counted*>(q->statusArg);
  if (key == nullptr || entry == nullptr) qelfuzz::Fail("a query entry without key or record");
  ++counted->entries;
  return 0;
}

int onStatus(int code, void* record, void* argument) {
  if (code != 98 || record == nullptr) qelfuzz::Fail("an unexpected status report");
  ++static_cast<Counted*>(argument)->statuses;
  return 140;
}

// A cache file made by the cache itself, then changed: its path, or "".
std::string madeFile(const uint8_t* data, size_t size) {
  static host::VolumeTable table;
  table.clear();
  table.setDrive(u'C', qelfuzz::Dir() + "/c");
  qelfuzz::WriteFile("c/.keep", "", 0);
  host::setVolumes(&table);
  std::string path;
  {
    baCache cache(512, static_cast<uint16_t>(bafmt::kEntrySize));
    if (cache.constructResult == 0 &&
        cache.baCacheInit(u"C:", nullptr, nullptr, nullptr) == 0) {
      const std::string_view all(reinterpret_cast<const char*>(data), size);
      const size_t zero = all.find('\0');
      std::string_view keys = all.substr(0, zero);
      uint8_t attrib[bafmt::kAttribSize] = {};
      uint32_t id = 0;
      while (!keys.empty()) {
        const size_t nl = keys.find('\n');
        const std::u16string key = host::toUtf16(std::string(keys.substr(0, nl)));
        keys = nl == std::string_view::npos ? std::string_view() : keys.substr(nl + 1);
        attrib[id % sizeof attrib] = static_cast<uint8_t>(id);
        cache.baCacheAddEntry(key.c_str(), attrib, id, ~id, id & 1);
        ++id;
      }
      // The cache names its file by the drive; the rest of the run uses
      // the Linux path.
      const std::string& name = cache.fileName();
      const size_t slash = name.find_last_of('\\');
      if (slash != std::string::npos) {
        path = qelfuzz::Dir() + "/c/" + bafmt::kDirName + "/" + name.substr(slash + 1);
      }
      cache.baCacheClose(0);
      std::string bytes;
      if (!path.empty() && host::readFile(path, &bytes) == 0 && zero != std::string_view::npos) {
        for (size_t at = zero + 1; at + 3 <= size; at += 3) {
          const size_t offset = (data[at] << 8) | data[at + 1];
          if (offset < bytes.size()) bytes[offset] = static_cast<char>(data[at + 2]);
        }
      }
      if (path.empty() || host::replaceFileContents(path, bytes) != 0) path.clear();
    }
  }
  host::setVolumes(nullptr);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    psThreadInit(1);
    return qelfuzz::Dir() + "/cache.qlnDB";
  }();
  if (size < 1) return 0;
  std::string file = path;
  if (data[0] & 1) {
    file = madeFile(data + 1, size - 1);
    if (file.empty()) return 0;
  } else if (host::replaceFileContents(
                 path, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1)) != 0) {
    return 0;
  }
  const std::u16string widePath = host::toUtf16(file);
  uint8_t record[cofmt::kRecordSize + 16];
  std::memset(record, 0xA5, sizeof record);
  int baseState = -1;
  dbReadCtrlRec(widePath.c_str(), record, &baseState);
  for (size_t i = cofmt::kRecordSize; i < sizeof record; ++i) {
    if (record[i] != 0xA5) qelfuzz::Fail("the control record was written past its size");
  }

  {
    baCache cache(512, static_cast<uint16_t>(bafmt::kEntrySize));
    if (cache.constructResult == 0 && cache.dbOpen(file.c_str(), 0) == 1) {
      cache.dbGetCtrlData();
      const char16_t* keys[] = {u"\\a", u"\\dir\\f", u"C:\\x", u"zz"};
      uint8_t entry[bafmt::kEntrySize];
      for (const char16_t* k : keys) {
        cache.baCacheQueryEntry(k, entry);
        cache.baCacheInspectEntry(k, entry);
      }
      Counted counted;
      void* request[1] = {nullptr};
      baCacheQueryData query{request, onStatus, &counted};
      cache.baCacheQuery(onEntry, &query, 0, nullptr);
      cache.baCacheQuery(onEntry, &query, 1, u"\\dir");
      const uint8_t attrib[bafmt::kAttribSize] = {1, 2, 3};
      for (const char16_t* k : keys) cache.baCacheAddEntry(k, attrib, 7, 9, 0);
      for (const char16_t* k : keys) cache.dbDelEntry(k);
      std::string why;
      cache.checkTree(&why);
      cache.baCacheClose(0);
    }
  }
  host::fileSystem().remove(file);
  qelfuzz::Remove("c");
  return 0;
}
