// Lists inside client-to-client replies.
#include "session/c2c/iccu_lists.h"

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "session/c2c/c2c_verb_codec.h"
#include "session/c2c/c2c_verb_format.h"
#include "session/c2c/ic_reply_records.h"

namespace {

// The versioned lists start their first entry behind these two bytes; the source LUN list has no
// version and starts at 0.
constexpr size_t kVersionLen = 2;
// The length in front of a text item. It counts the bytes of the text and not itself.
constexpr size_t kItemHeaderLen = 2;

// Traces entry and exit of a parser under the parser's name. The exit line carries the return
// code, so a parser that uses it has to leave through exit(rc) on every path.
struct ListTrace : C2CTraceScope {
  explicit ListTrace(const char* name)
      : C2CTraceScope(name, "%s(): Entering...\n", "%s(): Exiting, rc=<%d>...\n") {}
};

// The list begins with version 1, and count entries of at least minEntry
// bytes each fit behind it.
int checkVersioned(const char* name, const uint8_t* raw, size_t rawLength, uint32_t count,
                   size_t minEntry) {
  // This test also protects the subtraction below, which would wrap around for a list shorter than
  // its version.
  if (raw == nullptr || rawLength < kVersionLen) {
    TRACE(TR_C2C, "%s(): Invalid Version=<%d>\n", name, -1);
    return RC_PROTOCOL_VIOLATION;
  }
  const uint16_t version = getU16BE(raw);
  if (version != kC2CListVersion) {
    TRACE(TR_C2C, "%s(): Invalid Version=<%d>\n", name, version);
    return RC_PROTOCOL_VIOLATION;
  }
  // Dividing the room avoids the overflow that count * minEntry could have. With 10 bytes and a
  // minimum of 4, (10 - 2) / 4 allows 2 entries and refuses 3. Since names vary in length this is
  // only a lower bound, and parsers of text items must still check each one.
  if (count > (rawLength - kVersionLen) / minEntry) {
    TRACE(TR_C2C, "%s(): %u entries do not fit a list of %zu bytes\n", name, count, rawLength);
    return RC_PROTOCOL_VIOLATION;
  }
  return RC_OK;
}

// The entry comes zeroed and without a constructor call, and is released with MEM_FREE. Until
// append takes it, the calling parser owns it and must free it on each failure.
template <typename Entry>
Entry* newEntry(const char* name, const char* what) {
  auto* e = static_cast<Entry*>(MEM_CALLOC(1, sizeof(Entry)));
  if (e == nullptr)
    TRACE(TR_C2C, "%s(): Failed to allocate memory for %s. RC: <%d>\n", name, what, RC_NO_MEMORY);
  return e;
}

// Appends the entry or frees it: 0 or 102.
int append(qsLinkedList* list, void* entry) {
  // Either way the caller no longer owns the entry afterwards: the list has it or it is freed.
  // Freeing it again after a failed append would be a double free.
  if (list->addLast(list, entry) != nullptr) return RC_OK;
  MEM_FREE(entry);
  return RC_NO_MEMORY;
}

// The list name at *pos (at most 255 characters), *pos moved past it.
int nextName(const uint8_t* raw, size_t rawLength, size_t* pos, qsChar* dest) {
  size_t used = 0;
  // *pos must not be past rawLength, or the remaining length would wrap around. It moves only on
  // success, and by no more than what was left, which keeps that rule for the next call.
  const int rc = iccuUnpackItemText(raw + *pos, rawLength - *pos, &used, dest, kIcListNameChars);
  if (rc == RC_OK) *pos += used;
  return rc;
}

// A number of width bytes at *pos, *pos moved past it; false when the list
// ends first.
bool nextNumber(size_t rawLength, size_t* pos, size_t width) {
  // Only the room is checked here; the caller keeps the old position and reads the number from
  // there.
  if (rawLength - *pos < width) return false;
  *pos += width;
  return true;
}

}  // namespace

int iccuUnpackItemText(const uint8_t* item, size_t available, size_t* consumed, qsChar* dest,
                       size_t destChars) {
  // The header must be there before its length is read, and this also keeps available -
  // kItemHeaderLen from wrapping below.
  if (available < kItemHeaderLen) return RC_PROTOCOL_VIOLATION;
  const size_t length = getU16BE(item);
  // The length is big-endian and may use up the list exactly: with 8 bytes available a length of 6
  // passes and sets *consumed to 8, while 7 is refused.
  if (length > available - kItemHeaderLen) {
    TRACE(TR_C2C, "iccuUnpackItemText(): item of %zu bytes runs past the list (%zu left)\n",
          length, available - kItemHeaderLen);
    return RC_PROTOCOL_VIOLATION;
  }
  const int rc = c2cTextFromWire(item + kItemHeaderLen, length, dest, destChars);
  if (rc != RC_OK) {
    // The trace shows the room without the terminator, so 100 becomes 99; a capacity of 0 stays 0
    // instead of wrapping.
    TRACE(TR_C2C, "iccuUnpackItemText(): item of %zu bytes longer than its %zu characters\n",
          length, destChars - (destChars != 0));
    return rc;
  }
  *consumed = length + kItemHeaderLen;
  return RC_OK;
}

int iccuUnPackChgedVolList(const uint8_t* raw, size_t rawLength, uint32_t count,
                           qsLinkedList* list) {
  const char* name = "iccuUnPackChgedVolList";
  ListTrace t(name);
  // The smallest entry is two empty names, which is two headers or 4 bytes.
  int rc = checkVersioned(name, raw, rawLength, count, 2 * kItemHeaderLen);
  if (rc != RC_OK) return t.exit(rc);
  size_t pos = kVersionLen;
  for (uint32_t i = 0; i < count; ++i) {
    auto* e = newEntry<icChangedVolume>(name, "changed volume list entry");
    if (e == nullptr) return t.exit(RC_NO_MEMORY);
    // Each name is read as the wire allows it: at most 255 characters.
    rc = nextName(raw, rawLength, &pos, e->volumeGroupName);
    // The volume name starts where the group name ended, so the order of these two calls is the
    // order on the wire. If either fails, the entry is not yet in the list and is freed here.
    if (rc == RC_OK) rc = nextName(raw, rawLength, &pos, e->changedVolumeName);
    if (rc != RC_OK) {
      MEM_FREE(e);
      return t.exit(rc);
    }
    if (TR_ON(TR_C2C))
      TRACE(TR_C2C,
            "%s(): Inserting changed volume entry into list:\nvolume group name    :  %s.\n"
            "changed volume Name  :  %s.\n",
            name, c2cTraceText(e->volumeGroupName).c_str(),
            c2cTraceText(e->changedVolumeName).c_str());
    rc = append(list, e);
    if (rc != RC_OK) return t.exit(rc);
  }
  return t.exit(RC_OK);
}

int iccuUnpackDbLogPathList(const uint8_t* raw, size_t rawLength, uint32_t count,
                            qsLinkedList* list) {
  const char* name = "iccuUnpackDbLogPathList";
  ListTrace t(name);
  int rc = checkVersioned(name, raw, rawLength, count, kIcLogPathEntryLen);
  if (rc != RC_OK) return t.exit(rc);
  for (uint32_t i = 0; i < count; ++i) {
    // Entries have a fixed size, so each start is computed from the index: entry 1 begins at 2 +
    // 16,390. The count check has already shown that all of them lie inside the list, so no
    // further bounds test is needed.
    const uint8_t* src = raw + kVersionLen + static_cast<size_t>(i) * kIcLogPathEntryLen;
    auto* e = newEntry<icLogPath>(name, "changed volume list entry");
    if (e == nullptr) return t.exit(RC_NO_MEMORY);
    // Unlike the version in front of the list, the fields of an entry are little-endian.
    e->isOverlapped = getU32LE(src);
    bool terminated = false;
    // The path follows the four bytes of isOverlapped in two-byte units. Copying stops at the
    // first zero; what follows it in the entry is ignored, and the rest of logPath stays zero from
    // the allocation.
    for (size_t c = 0; c < kIcLogPathChars; ++c) {
      e->logPath[c] = getU16LE(src + 4 + 2 * c);
      if (e->logPath[c] == 0) {
        terminated = true;
        break;
      }
    }
    // A path that fills its whole room without a zero is refused, because the trace below and
    // later readers need a terminated string.
    if (!terminated) {
      TRACE(TR_C2C, "%s(): log path entry %u has no terminator\n", name, i);
      MEM_FREE(e);
      return t.exit(RC_PROTOCOL_VIOLATION);
    }
    if (TR_ON(TR_C2C))
      TRACE(TR_C2C, "%s(): Inserting log path entry into list:\nisOverlapped :  %u.\n"
                    "log path     :  %s.\n",
            name, e->isOverlapped, c2cTraceText(e->logPath).c_str());
    rc = append(list, e);
    if (rc != RC_OK) return t.exit(rc);
  }
  return t.exit(RC_OK);
}

int iccuUnpackSourceLunList(const uint8_t* raw, size_t rawLength, qsLinkedList* list) {
  const char* name = "iccuUnpackSourceLunList";
  ListTrace t(name);
  size_t pos = 0;
  // There is no count: items are read until the bytes are used up, and an empty input gives an
  // empty list. Each item takes at least its two header bytes, so the loop always advances. A
  // single byte left over is refused as a cut-off header.
  while (pos < rawLength) {
    icSourceLun lun;
    size_t used = 0;
    // The item is parsed into a local record first, so a bad item leaves no allocated entry to
    // free.
    int rc = iccuUnpackItemText(raw + pos, rawLength - pos, &used, lun.name, kIcSourceLunChars);
    if (rc != RC_OK) return t.exit(rc);
    pos += used;
    auto* e = static_cast<icSourceLun*>(MEM_ALLOC(sizeof(icSourceLun)));
    if (e == nullptr) {
      TRACE(TR_C2C, "%s(): No more memory\n", name);
      return t.exit(RC_NO_MEMORY);
    }
    *e = lun;
    rc = append(list, e);
    if (rc != RC_OK) return t.exit(rc);
  }
  return t.exit(RC_OK);
}

int iccuUnpackDbPartitionList(const uint8_t* raw, size_t rawLength, uint32_t count,
                              qsLinkedList* list) {
  const char* name = "iccuUnpackDbPartitionList";
  ListTrace t(name);
  int rc = checkVersioned(name, raw, rawLength, count, 4 + kItemHeaderLen);
  if (rc != RC_OK) return t.exit(rc);
  size_t pos = kVersionLen;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = pos;
    // The room for the number is tested before the allocation, so this exit has nothing to free.
    // at keeps the start of the number, as pos has moved on to the host name.
    if (!nextNumber(rawLength, &pos, 4)) return t.exit(RC_PROTOCOL_VIOLATION);
    auto* e = newEntry<icDbPartition>(name, "DB Partition entry");
    if (e == nullptr) return t.exit(RC_NO_MEMORY);
    e->partitionNumber = static_cast<int32_t>(getU32BE(raw + at));
    rc = nextName(raw, rawLength, &pos, e->hostName);
    if (rc != RC_OK) {
      MEM_FREE(e);
      return t.exit(rc);
    }
    if (TR_ON(TR_C2C))
      TRACE(TR_C2C, "%s(): Inserting DB Partition entry into list:\nDB Partition Number:  %d.\n"
                    "DB Host Name       :  %s.\n",
            name, e->partitionNumber, c2cTraceText(e->hostName).c_str());
    rc = append(list, e);
    if (rc != RC_OK) return t.exit(rc);
  }
  return t.exit(RC_OK);
}

int iccuUnpackAppFsList(const uint8_t* raw, size_t rawLength, uint32_t count,
                        qsLinkedList* list) {
  const char* name = "iccuUnpackAppFsList";
  // The smallest entry is the 8-byte size and an empty name, 10 bytes in all. A failed check is
  // not returned at once: it keeps the loop from starting and reaches the exit trace at the end.
  int rc = checkVersioned(name, raw, rawLength, count, 8 + kItemHeaderLen);
  size_t pos = kVersionLen;
  for (uint32_t i = 0; rc == RC_OK && i < count; ++i) {
    const size_t at = pos;
    if (!nextNumber(rawLength, &pos, 8)) {
      rc = RC_PROTOCOL_VIOLATION;
      break;
    }
    auto* e = newEntry<icAppFs>(name, "appFS entry");
    if (e == nullptr) {
      rc = RC_NO_MEMORY;
      break;
    }
    e->appFsSize = getU64BE(raw + at);
    rc = nextName(raw, rawLength, &pos, e->appFsName);
    if (rc != RC_OK) {
      MEM_FREE(e);
      break;
    }
    if (TR_ON(TR_C2C))
      TRACE(TR_C2C, "iccuUnpackAppFsList(): Inserting app FS entry into list:\n"
                    "Application FS Size :  %lld.\nApplication FS Name :  %s.\n",
            static_cast<long long>(e->appFsSize), c2cTraceText(e->appFsName).c_str());
    // A failed append ends the loop through the rc test in its condition.
    rc = append(list, e);
  }
  TRACE(TR_C2C, "Exiting iccuUnpackAppFsList() with rc : %d\n", rc);
  return rc;
}
