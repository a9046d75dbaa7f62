// The share mechanisms (blocks 26 and 40) and the share definitions they
// read and write.
#include "fileio/stream/shares.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/trace/trace.h"
#include "common/util/crc32.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_text.h"
#include "fileio/stream/hl_open.h"
#include "fileio/stream/sdb_vector.h"
#include "fileio/stream/share_format.h"
#include "host/byte_order.h"
#include "host/registry.h"
#include "host/security_descriptor.h"
#include "host/system_facts.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace {

// Zero at start, so both Write functions still parse and check their blocks but leave share
// definitions alone until fioSetShareRestore gets a nonzero value. Atomic because objects are
// handled on several threads while it is read.
std::atomic<int> gShareRestore{0};
// Handles are numbered for the trace; files are read on several threads.
std::atomic<uint32_t> gSeqCounter{0};

// The restore counterpart of fioIsBackupOpen. The Write functions answer RC_ACCESS_DENIED for an
// open type that is neither of these two.
bool isRestore(uint16_t t) { return t == FIO_OPEN_RESTORE_REPLACE || t == FIO_OPEN_RESTORE_NEW; }

// A null name becomes an empty string, so callers can measure and compare names without testing
// pointers.
std::u16string of(const qsChar* s) { return s ? std::u16string(s) : std::u16string(); }
std::string utf8(const std::u16string& s) { return host::toUtf8(s); }

// The first `count` bytes of a name's UTF-16LE text (zeros past its end).
std::vector<uint8_t> leadingBytes(const std::u16string& name, uint32_t count) {
  // Even positions take a character's low byte, odd ones its high byte. With count 5 and the name
  // "Share" the result is 'S', 0, 'h', 0, 'a'.
  std::vector<uint8_t> out(count, 0);
  for (uint32_t i = 0; i < count && i / 2 < name.size(); ++i) {
    out[i] = static_cast<uint8_t>(i % 2 == 0 ? name[i / 2] & 0xFF : name[i / 2] >> 8);
  }
  return out;
}

// A block field of name (M characters carried as M bytes, the first half
// of its UTF-16LE text) holds the name, without regard to case.
bool fieldNames(const std::vector<uint8_t>& field, uint32_t length, const std::u16string& name) {
  // length counts characters and the field carries that many bytes, so both must equal the name's
  // character count. For an eight-character name the length covers all eight, but the bytes give
  // four characters to compare.
  if (length != name.size() || field.size() != length) return false;
  const std::u16string up = fsText::upper(name);
  // Whole characters are rebuilt low byte first and compared in upper case. Five bytes make two of
  // them, at 0 and 2, and leave byte 4, the low half of character 2, for the test after the loop.
  for (size_t i = 0; i + 1 < field.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(field[i] | (field[i + 1] << 8));
    if (fsText::upper(std::u16string(1, c))[0] != up[i / 2]) return false;
  }
  if (field.size() % 2 != 0) {
    const size_t i = field.size() - 1;
    const uint8_t b = field[i];
    if (b != (name[i / 2] & 0xFF) && b != (up[i / 2] & 0xFF)) return false;
  }
  return true;
}

// This machine's registry, for a server name that is this computer.
bool isThisMachine(const std::u16string& server) {
  // Works on a copy, so the caller's spelling keeps its backslashes. An empty server name, or one
  // of backslashes alone, counts as this machine.
  std::u16string s = server;
  while (!s.empty() && s[0] == u'\\') s.erase(0, 1);
  return s.empty() || fsText::equalNoCase(s, host::computerName());
}

// The value of the share named `volume` in this machine's Shares key.
bool findShareValue(const std::u16string& server, const std::u16string& volume,
                    std::u16string* name, host::RegValue* value) {
  // The registry is read on this machine only; for another server the failure is traced as a bad
  // network name and the answer is false. name and value are written on a match and otherwise left
  // as they were.
  if (!isThisMachine(server)) {
    TRACE(TR_FILEOPS,
          "GetFileShareInfo(): connectRegistry() for machine %s failed, rc=%d. File share "
          "information cannot be obtained. Error is ignored.\n",
          utf8(server).c_str(), static_cast<int>(host::kErrBadNetName));
    return false;
  }
  host::Registry& reg = host::registry();
  std::vector<std::u16string> names;
  uint32_t err = reg.openKey(host::RegHive::LocalMachine, SHARE_REG_KEY, false);
  if (err == 0) err = reg.listValues(host::RegHive::LocalMachine, SHARE_REG_KEY, &names);
  if (err != 0) {
    TRACE(TR_FILEOPS,
          "GetFileShareInfo(): RegOpenPathEx() for share %s failed, rc=%d. File share "
          "information cannot be obtained. Error is ignored.\n",
          utf8(volume).c_str(), static_cast<int>(err));
    return false;
  }
  const std::u16string wanted = fsText::lower(volume);
  for (const std::u16string& n : names) {
    // The limits and the read apply to each value met on the way, before its name is compared. A
    // value of 3,000 bytes listed ahead of the wanted share therefore ends the search with "not
    // found", as does one that cannot be read.
    if (n.size() > SHARE_REG_MAX_NAME) return false;
    host::RegValue v;
    if (reg.getValue(host::RegHive::LocalMachine, SHARE_REG_KEY, n, &v) != 0) return false;
    if (v.data.size() > SHARE_REG_MAX_DATA) return false;  // the enumeration fails here
    if (fsText::lower(n) == wanted) {
      *name = n;
      *value = std::move(v);
      return true;
    }
  }
  return false;
}

// State of one open block 26. done makes a second Read give nothing. obj serves the trace lines
// alone and may be null. obj and spec are borrowed: Close does not free them, and they must stay
// valid until then because Read and Write use them.
struct NtShareHandle {
  uint32_t magic;
  uint32_t seqNum;
  uint32_t done;
  NtShareInfo info;
  hlObject* obj;
  fileSpec* spec;
  uint16_t openType;
};

// State of one open block 40. info.share is owned by the handle and released through
// FreeDirLevelShareInfo, which Read, Write and Close each call; obj and spec are borrowed.
struct DirLevelShareHandle {
  uint32_t magic;
  uint32_t done;
  DirLevelShareInfo info;
  hlObject* obj;
  fileSpec* spec;
  uint16_t openType;
};

// Answers null for a null pointer or a wrong magic. Both handle types carry the same magic, so the
// test cannot tell one from the other: a table row must keep the four functions of one mechanism
// together.
template <typename H>
H* handleOf(void* p) {
  auto* h = static_cast<H*>(p);
  return h != nullptr && h->magic == SHARE_MAGIC ? h : nullptr;
}

std::u16string fullNameOf(fileSpec* spec) {
  return spec != nullptr && fmGetFullName(spec) != nullptr ? of(fmGetFullName(spec)) : u"";
}

}  // namespace

void fioSetShareRestore(int on) { gShareRestore = on ? 1 : 0; }
int fioShareRestore() { return gShareRestore.load(); }

// ---- Block 26 ----

std::vector<uint8_t> ntShareBlock(const NtShareInfo& r) {
  // The length fields come from the vectors' sizes, not from the record's own length members, so
  // header and contents agree. Names of 6 and 4 characters with 100 bytes of data give 20 + 6 + 4
  // + 100 = 130 bytes.
  std::vector<uint8_t> out(SHARE_REG_HEADER_V1 + r.machine.size() + r.share.size() + r.data.size());
  putU16LE(out.data(), SHARE_REG_VERSION);
  putU16LE(out.data() + 2, 1);
  putU32LE(out.data() + 4, static_cast<uint32_t>(r.machine.size()));
  putU32LE(out.data() + 8, static_cast<uint32_t>(r.share.size()));
  putU32LE(out.data() + 12, static_cast<uint32_t>(r.data.size()));
  putU32LE(out.data() + 16, r.valueType);
  size_t at = SHARE_REG_HEADER_V1;
  for (const std::vector<uint8_t>* f : {&r.machine, &r.share, &r.data}) {
    // memcpy must not be given a null pointer even for zero bytes, and an empty vector may return
    // one.
    if (!f->empty()) std::memcpy(out.data() + at, f->data(), f->size());
    at += f->size();
  }
  return out;
}

// Each failure, a short block included, answers RC_BAD_VERSION. By then the record may hold
// lengths without their contents, so callers should use it after RC_OK only.
int parseShareBlock(const uint8_t* block, size_t len, NtShareInfo* r) {
  *r = NtShareInfo{};
  if (len < 2) return RC_BAD_VERSION;
  size_t at = 0;
  // Version 1 is stored little-endian, which puts the 1 in byte 0; later layouts have a one-byte
  // version there. Byte 0 thus picks the layout before the byte order is known.
  if (block[0] < 2) {
    if (len < SHARE_REG_HEADER_V1) return RC_BAD_VERSION;
    r->version = getU16LE(block);
    r->second = getU16LE(block + 2);
    r->machineLength = getU32LE(block + 4);
    r->shareLength = getU32LE(block + 8);
    r->dataLength = getU32LE(block + 12);
    r->valueType = getU32LE(block + 16);
    at = SHARE_REG_HEADER_V1;
  } else {
    if (len < SHARE_REG_HEADER_V2) return RC_BAD_VERSION;
    r->version = block[0];
    r->second = block[1];
    r->machineLength = getU32BE(block + 2);
    r->shareLength = getU32BE(block + 6);
    r->dataLength = getU32BE(block + 10);
    r->valueType = getU32BE(block + 14);
    at = SHARE_REG_HEADER_V2;
  }
  // Summed in 64 bits because three 32-bit lengths can wrap: 0xFFFFFFFF + 2 would become 1 and
  // pass. len - at cannot go below zero, since the header tests above have run. Bytes beyond the
  // three fields are accepted and ignored.
  const uint64_t need = uint64_t{r->machineLength} + r->shareLength + r->dataLength;
  if (need > len - at) return RC_BAD_VERSION;
  r->machine.assign(block + at, block + at + r->machineLength);
  at += r->machineLength;
  r->share.assign(block + at, block + at + r->shareLength);
  at += r->shareLength;
  r->data.assign(block + at, block + at + r->dataLength);
  return RC_OK;
}

// Fills the attribute fields that NtShareOpen later decides on and computes its size from. It
// answers RC_OK in every case; "no share" is told by shareCRC being 0.
int GetFileShareInfo(fileSpec* spec, Attrib* attrib) {
  if (attrib == nullptr) return RC_OK;
  // Cleared before the first early return, so a failed look-up cannot leave the values of an
  // earlier object behind.
  attrib->dep.dwMachNameLen = attrib->dep.dwShrNameLen = attrib->dep.dwShrBuffLen = 0;
  attrib->dep.shareCRC = 0;
  if (spec == nullptr || spec->volume == nullptr) return RC_OK;
  std::u16string name;
  host::RegValue value;
  if (!findShareValue(of(spec->serverName), of(spec->volume), &name, &value)) return RC_OK;
  // Measured as spelled in the spec, leading backslashes included. GetFileShareRecord measures the
  // same text, which keeps the size announced by Open equal to the block built by Read.
  attrib->dep.dwMachNameLen = static_cast<uint32_t>(of(spec->serverName).size());
  attrib->dep.dwShrNameLen = static_cast<uint32_t>(name.size());
  attrib->dep.dwShrBuffLen = static_cast<uint32_t>(value.data.size());
  uint32_t crc = 0;
  // The CRC covers the value's data, not its name or type. A value without data keeps 0, which
  // NtShareOpen takes as nothing to back up.
  if (!value.data.empty()) qsCrc32Update(value.data.data(), value.data.size(), &crc, 0);
  attrib->dep.shareCRC = crc;
  return RC_OK;
}

// Looks the value up in the registry again instead of relying on what GetFileShareInfo found, as
// the attributes hold lengths and a CRC but not the data. On false the record is empty.
bool GetFileShareRecord(fileSpec* spec, NtShareInfo* r) {
  *r = NtShareInfo{};
  if (spec == nullptr || spec->volume == nullptr) return false;
  std::u16string name;
  host::RegValue value;
  const std::u16string server = of(spec->serverName);
  if (!findShareValue(server, of(spec->volume), &name, &value)) return false;
  r->version = SHARE_REG_VERSION;
  r->second = 1;
  r->machineLength = static_cast<uint32_t>(server.size());
  r->shareLength = static_cast<uint32_t>(name.size());
  r->dataLength = static_cast<uint32_t>(value.data.size());
  r->valueType = value.type;
  // The length is the name's character count, used here as a byte count: this gives the block its
  // half-length names.
  r->machine = leadingBytes(server, r->machineLength);
  r->share = leadingBytes(name, r->shareLength);
  r->data = std::move(value.data);
  return true;
}

// Registry failures are logged and answered with RC_OK, so a share that cannot be defined does not
// fail the object's restore. spec must not be null; NtShareWrite tests it before calling.
int SetFileShareInfo(fileSpec* spec, const NtShareInfo& r) {
  const std::u16string server = of(spec->serverName), volume = of(spec->volume);
  if (!isThisMachine(server)) {
    TRLOG(TR_FILEOPS,
          "SetFileShareInfo(): connectRegistry() for machine %s failed, rc=%d. File share "
          "information will not be restored. Error is ignored.\n",
          utf8(server).c_str(), static_cast<int>(host::kErrBadNetName));
    return RC_OK;
  }
  host::Registry& reg = host::registry();
  uint32_t err = reg.openKey(host::RegHive::LocalMachine, SHARE_REG_KEY, true);
  if (err != 0) {
    TRLOG(TR_FILEOPS,
          "SetFileShareInfo(): RegOpenPathEx() for share %s failed, rc=%d. File share "
          "information will not be restored. Error is ignored.\n",
          utf8(volume).c_str(), static_cast<int>(err));
    return RC_OK;
  }
  host::RegValue value;
  value.type = r.valueType;
  value.data = r.data;
  // The value is named from the spec's volume, since the block's share field carries just the
  // first half of the name's text.
  err = reg.setValue(host::RegHive::LocalMachine, SHARE_REG_KEY, volume, value);
  if (err != 0) {
    TRLOG(TR_FILEOPS,
          "SetFileShareInfo(): RegSetValueEx() for share %s failed, rc=%d. File share "
          "information will not be restored. Error is ignored.\n",
          utf8(volume).c_str(), static_cast<int>(err));
  }
  return RC_OK;
}

// Without attributes a restore open gets a handle straight away, while a backup open is refused
// because the block's size comes from them.
int NtShareOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                void** mechHandleP, void* objHandle) {
  *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  const bool backup = fioIsBackupOpen(openType);
  if (backup && attrib == nullptr) {
    TRLOG(TR_FILEOPS, "NtShareOpen(): NULL attrib pointer\n");
    return RC_INVALID_PARM;
  }
  // A length of 0xFFFFFFFF marks the share of another machine, which belongs to block 40.
  // NTDirLevelShareOpen requires the mark in both lengths, so one set of attributes never gives
  // both mechanisms a handle.
  if (attrib != nullptr &&
      (attrib->dep.shareCRC == 0 || attrib->dep.dwMachNameLen == 0xFFFFFFFFu ||
       attrib->dep.dwShrNameLen == 0xFFFFFFFFu)) {
    return RC_OK;
  }
  auto* h = new (std::nothrow) NtShareHandle{SHARE_MAGIC, ++gSeqCounter, 0, NtShareInfo{},
                                             static_cast<hlObject*>(objHandle), spec, openType};
  if (h == nullptr) return RC_NO_MEMORY;
  if (backup) {
    h->info.machineLength = attrib->dep.dwMachNameLen;
    h->info.shareLength = attrib->dep.dwShrNameLen;
    h->info.dataLength = attrib->dep.dwShrBuffLen;
    // The same sum as in ntShareBlock, from the stored lengths: 6 + 4 + 100 + 20 = 130. The first
    // operand is 64 bits wide so that the addition cannot wrap.
    const uint64_t size = uint64_t{attrib->dep.dwMachNameLen} + attrib->dep.dwShrNameLen +
                          attrib->dep.dwShrBuffLen + SHARE_REG_HEADER_V1;
    if (sizeP != nullptr) *sizeP = size;
    TRACE(TR_FILEOPS, "NTShareOpen(): Size of File Share SDB is %llu\n",
          static_cast<unsigned long long>(size));
  }
  TRACEW(TR_FILEOPS, u"NtShareOpen(): Opening '%s' to %hs Share Data, seqNum: %ld.%ld\n",
         fullNameOf(spec).c_str(), backup ? "read" : "write",
         static_cast<long>(h->obj ? h->obj->seqNum : 0), static_cast<long>(h->seqNum));
  *mechHandleP = h;
  return RC_OK;
}

// Gives the whole block in one call. Later calls answer RC_OK with *gotP at 0, which is how the
// end of the data shows here.
int NtShareRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP) {
  *gotP = 0;
  if (mech == nullptr) return RC_OK;
  auto* h = handleOf<NtShareHandle>(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (!fioIsBackupOpen(h->openType)) return RC_ACCESS_DENIED;
  if (h->done) return RC_OK;
  TRACE(TR_FILEOPS, "NtShareRead(): Reading up to %u bytes of NT Share data from seqNum: %ld.%ld\n",
        len, static_cast<long>(h->obj ? h->obj->seqNum : 0), static_cast<long>(h->seqNum));
  NtShareInfo record;
  if (GetFileShareRecord(h->spec, &record)) {
    const std::vector<uint8_t> block = ntShareBlock(record);
    // A block larger than the buffer is not cut into pieces: nothing is copied and the answer is
    // still RC_OK. This can happen when the registry value has grown since its length was taken.
    if (block.size() <= len) {
      std::memcpy(buffer, block.data(), block.size());
      *gotP = static_cast<uint32_t>(block.size());
      TRACE(TR_FILEOPS, "NtShareRead(): Created a %d byte Share SDB\n",
            static_cast<int>(block.size()));
    }
  }
  // Set even when the share was gone or did not fit, so that the next call does not search the
  // registry again.
  h->done = 1;
  return RC_OK;
}

// Expects the complete block in one call, because parsing starts at the header each time. Once
// handle and open type are accepted, all bytes count as taken, so a damaged or foreign block is
// passed over without failing the restore.
int NtShareWrite(void* mech, const uint8_t* block, uint32_t len, uint32_t* doneP) {
  *doneP = 0;
  if (mech == nullptr) {
    *doneP = len;
    return RC_OK;
  }
  auto* h = handleOf<NtShareHandle>(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  if (!isRestore(h->openType)) return RC_ACCESS_DENIED;
  *doneP = len;
  if (parseShareBlock(block, len, &h->info) != RC_OK) {
    TRLOG(TR_FILEOPS, "NtShareWrite(): The share SDB of %u bytes is damaged. Error is ignored.\n",
          len);
    return RC_OK;
  }
  TRACE(TR_FILEOPS, "NtShareWrite(): Extracted a %d byte from share SDB\n", static_cast<int>(len));
  if (h->spec == nullptr) return RC_OK;
  fmResolveFsName(h->spec);
  const std::u16string server = of(h->spec->serverName), volume = of(h->spec->volume);
  // The block must name the server and share being restored to, so data restored to another place
  // leaves the registry alone. The server is compared as spelled, backslashes counted, just as the
  // backup measured it.
  if (!fieldNames(h->info.machine, h->info.machineLength, server) ||
      !fieldNames(h->info.share, h->info.shareLength, volume)) {
    TRACE(TR_FILEOPS, "NtShareWrite(): The share data belongs to another share; not restored.\n");
    return RC_OK;
  }
  // Tested after parsing and comparing, so damaged blocks and those of another share are still
  // reported when share restore is off.
  if (!fioShareRestore()) {
    TRACE(TR_FILEOPS, "NtShareWrite(): Share definitions are not restored unless asked for.\n");
    return RC_OK;
  }
  TRACE(TR_FILEOPS, "HLClose(): Updating registry share information ...\n");
  SetFileShareInfo(h->spec, h->info);
  TRACE(TR_FILEOPS, "NTShareWrite(): Registry share information updated.\n");
  return RC_OK;
}

// A null handle is a normal case: Open leaves one when there was nothing to do.
int NtShareClose(void* mech) {
  if (mech == nullptr) return RC_OK;
  auto* h = handleOf<NtShareHandle>(mech);
  if (h == nullptr) return RC_BAD_HANDLE;
  TRACE(TR_FILEOPS, "NtShareClose(): Closing seqNum: %ld.%ld\n",
        static_cast<long>(h->obj ? h->obj->seqNum : 0), static_cast<long>(h->seqNum));
  h->magic = 0;
  delete h;
  return RC_OK;
}

// ---- Block 40 ----

namespace {

// Bytes in the data buffer, terminator included: "Data" takes 2 x 4 + 2 = 10, an empty string 0.
// This must agree with what appendString adds, or CreateDirLevelShareSDB rejects the buffer.
uint32_t stringLength(const std::u16string& s) {
  return s.empty() ? 0 : static_cast<uint32_t>(2 * s.size() + 2);
}

void appendString(std::vector<uint8_t>* out, const std::u16string& s) {
  // An empty string leaves no terminator either, matching the length 0 from stringLength.
  if (s.empty()) return;
  for (char16_t c : s) {
    out->push_back(static_cast<uint8_t>(c & 0xFF));
    out->push_back(static_cast<uint8_t>(c >> 8));
  }
  out->push_back(0);
  out->push_back(0);
}

// A string field of the data buffer; false for an odd length or one
// without its terminator.
bool takeString(const uint8_t* p, uint32_t length, std::u16string* out) {
  // The caller must make sure that length bytes can be read at p. Length 0 means an absent string
  // and gives an empty one, as does length 2, a lone terminator.
  out->clear();
  if (length == 0) return true;
  if (length % 2 != 0 || length < 2 || p[length - 2] != 0 || p[length - 1] != 0) return false;
  // Stops ahead of the terminator: with length 10, i runs 0, 2, 4, 6 and gives four characters.
  for (uint32_t i = 0; i + 2 < length; i += 2) out->push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
  return true;
}

bool validDescriptor(const std::vector<uint8_t>& sd) {
  return !sd.empty() && host::securityDescriptorLength(sd.data(), sd.size()) != 0;
}

// Logs and nothing more; the caller still has to return 0 itself.
void corrupt(const char* text) { TRLOG(TR_FILEOPS, "ExtractDirLevelShareSDB(): %s\n", text); }

}  // namespace

// Returns the data buffer's length, or 0 for failure. The two cannot be confused, because success
// requires a non-empty descriptor. Server "SRV1", share "Data", no remark, a seven-character path
// and a 100-byte descriptor give 10 + 10 + 0 + 16 + 0 + 100 = 136.
uint32_t GetDirLevelShareSizes(uint32_t sizes[6], const std::u16string& serverName,
                               const host::ShareInfo502& share) {
  for (int i = 0; i < 6; ++i) sizes[i] = 0;
  if (share.securityDescriptor.empty()) {
    TRLOG(TR_FILEOPS, "GetDirLevelShareSizes(): 0 length security descriptor.\n");
    return 0;
  }
  if (!validDescriptor(share.securityDescriptor)) {
    TRLOG(TR_FILEOPS, "GetDirLevelShareSizes(): invalid security descriptor.\n");
    return 0;
  }
  sizes[0] = stringLength(serverName);
  sizes[1] = stringLength(share.netName);
  sizes[2] = stringLength(share.remark);
  sizes[3] = stringLength(share.path);
  sizes[4] = 0;  // the password is never written
  sizes[5] = static_cast<uint32_t>(share.securityDescriptor.size());
  return sizes[0] + sizes[1] + sizes[2] + sizes[3] + sizes[4] + sizes[5];
}

// The parts must follow the order of the sizes array, since a reader finds each one by adding up
// the lengths before it. An empty result means failure.
std::vector<uint8_t> GetDirLevelShareBuffer(const std::u16string& serverName,
                                            const host::ShareInfo502& share) {
  uint32_t sizes[6];
  std::vector<uint8_t> out;
  if (GetDirLevelShareSizes(sizes, serverName, share) == 0) return out;
  appendString(&out, serverName);
  appendString(&out, share.netName);
  appendString(&out, share.remark);
  appendString(&out, share.path);
  out.insert(out.end(), share.securityDescriptor.begin(), share.securityDescriptor.end());
  return out;
}

// Returns 1 with the finished block, or 0 with an empty one. It also sets the record's header
// members, while the share itself is only read and stays with the record.
int CreateDirLevelShareSDB(std::vector<uint8_t>* block, DirLevelShareInfo* record) {
  block->clear();
  if (record == nullptr || record->share == nullptr) return 0;
  uint32_t sizes[6];
  const uint32_t total = GetDirLevelShareSizes(sizes, record->serverName, *record->share);
  if (total == 0) {
    TRLOG(TR_FILEOPS, "CreateDirLevelShareSDB(): GetDirLevelShareSizes() failed.\n");
    return 0;
  }
  const std::vector<uint8_t> data = GetDirLevelShareBuffer(record->serverName, *record->share);
  // The header's lengths come from one function and the bytes from another. Were they to differ, a
  // reader would split the strings at the wrong places.
  if (data.size() != total) {
    TRLOG(TR_FILEOPS, "CreateDirLevelShareSDB(): error constructing data buffer.\n");
    return 0;
  }
  record->sdbVersion = SHARE_DIR_VERSION;
  record->magic = SHARE_MAGIC;
  record->dataLength = total;
  // With 136 bytes of data this is 136 + 61 = 197, the size of the whole block.
  record->aggregateSize = total + static_cast<uint32_t>(SHARE_DIR_HEADER);
  record->crc = 0;
  // Covers the data buffer and not the 61 header bytes; ExtractDirLevelShareSDB computes it over
  // the same range.
  qsCrc32Update(data.data(), data.size(), &record->crc, 0);
  block->assign(SHARE_DIR_HEADER, 0);
  uint8_t* b = block->data();
  b[0] = SHARE_DIR_VERSION;
  putU32BE(b + SHARE_DIR_OFF_MAGIC, SHARE_MAGIC);
  putU32BE(b + SHARE_DIR_OFF_CRC, record->crc);
  putU32BE(b + SHARE_DIR_OFF_DATALEN, total);
  putU32BE(b + SHARE_DIR_OFF_AGGREGATE, record->aggregateSize);
  // Six big-endian fields, from offset 17 for the server name to 17 + 4 x 5 = 37 for the
  // descriptor.
  for (int i = 0; i < 6; ++i) putU32BE(b + SHARE_DIR_OFF_LENGTHS + 4 * i, sizes[i]);
  const host::ShareInfo502& s = *record->share;
  putU32BE(b + SHARE_DIR_OFF_TYPE, s.type);
  putU32BE(b + SHARE_DIR_OFF_PERMISSIONS, s.permissions);
  putU32BE(b + SHARE_DIR_OFF_MAX_USES, s.maxUses);
  putU32BE(b + SHARE_DIR_OFF_CURRENT_USES, s.currentUses);
  putU32BE(b + SHARE_DIR_OFF_RESERVED, s.reserved);
  block->insert(block->end(), data.begin(), data.end());
  return 1;
}

// Returns 1 when the block passed each test, else 0. The record may then be partly filled and own
// a share, so the caller must call FreeDirLevelShareInfo in both cases. The record must be
// initialized beforehand, as its old share is deleted first.
int ExtractDirLevelShareSDB(const uint8_t* block, size_t len, DirLevelShareInfo* record) {
  FreeDirLevelShareInfo(record);
  if (len < SHARE_DIR_HEADER) {
    corrupt("Computed data buffer length/CRC doesn't match SDB, possibly corrupt data.");
    return 0;
  }
  record->sdbVersion = block[0];
  record->magic = getU32BE(block + SHARE_DIR_OFF_MAGIC);
  record->crc = getU32BE(block + SHARE_DIR_OFF_CRC);
  record->dataLength = getU32BE(block + SHARE_DIR_OFF_DATALEN);
  record->aggregateSize = getU32BE(block + SHARE_DIR_OFF_AGGREGATE);
  auto* share = new (std::nothrow) host::ShareInfo502();
  if (share == nullptr) {
    corrupt("memory allocation error.");
    return 0;
  }
  record->share = share;
  share->type = getU32BE(block + SHARE_DIR_OFF_TYPE);
  share->permissions = getU32BE(block + SHARE_DIR_OFF_PERMISSIONS);
  share->maxUses = getU32BE(block + SHARE_DIR_OFF_MAX_USES);
  share->currentUses = getU32BE(block + SHARE_DIR_OFF_CURRENT_USES);
  share->reserved = getU32BE(block + SHARE_DIR_OFF_RESERVED);
  if (record->sdbVersion != SHARE_DIR_VERSION) {
    corrupt("Invalid SDB version, data may be corrupted.");
    return 0;
  }
  if (record->magic != SHARE_MAGIC) {
    corrupt("Invalid SDB magic number, data may be corrupted.");
    return 0;
  }
  uint32_t sizes[6];
  uint64_t sum = 0;
  for (int i = 0; i < 6; ++i) {
    sizes[i] = getU32BE(block + SHARE_DIR_OFF_LENGTHS + 4 * i);
    sum += sizes[i];
  }
  if (sizes[0] == 0) {
    corrupt("Missing server name, data may be corrupted.");
    return 0;
  }
  // The lengths must lie within the bytes received before anything is read.
  if (sum > len - SHARE_DIR_HEADER || sum != record->dataLength ||
      uint64_t{record->aggregateSize} != sum + SHARE_DIR_HEADER) {
    corrupt("Computed data buffer length/CRC doesn't match SDB, possibly corrupt data.");
    return 0;
  }
  const uint8_t* data = block + SHARE_DIR_HEADER;
  const uint8_t* p = data;
  std::u16string* strings[5] = {&record->serverName, &share->netName, &share->remark, &share->path,
                                &share->password};
  // Each string starts where the previous one ended, and the sum test above keeps p inside the
  // block. Lengths 10, 10, 0, 16, 0 move p to 10, 20, 20, 36 and 36, where the descriptor begins.
  for (int i = 0; i < 5; ++i) {
    if (!takeString(p, sizes[i], strings[i])) {
      corrupt("Computed data buffer length/CRC doesn't match SDB, possibly corrupt data.");
      return 0;
    }
    p += sizes[i];
  }
  // A password a stored block may carry is not kept.
  share->password.clear();
  if (sizes[5] == 0) {
    corrupt("Missing security descriptor, data may be corrupted.");
    return 0;
  }
  share->securityDescriptor.assign(p, p + sizes[5]);
  uint32_t crc = 0;
  qsCrc32Update(data, static_cast<size_t>(sum), &crc, 0);
  if (crc != record->crc) {
    corrupt("Computed data buffer length/CRC doesn't match SDB, possibly corrupt data.");
    return 0;
  }
  if (!validDescriptor(share->securityDescriptor)) {
    corrupt("Invalid security descriptor, possibly corrupt data.");
    return 0;
  }
  return 1;
}

// Resetting the record clears the share pointer, so a second call deletes null and does no harm.
// Write relies on this when Close follows it.
void FreeDirLevelShareInfo(DirLevelShareInfo* record) {
  if (record == nullptr) return;
  delete record->share;
  *record = DirLevelShareInfo{};
}

// For callers that want the length and CRC alone; with no record to take it, the fetched share is
// deleted before returning.
bool NTShareGetDirLevelShareInfo(fileSpec* spec, uint32_t* lengthP, uint32_t* crcP) {
  return NTShareGetDirLevelShareInfo(spec, lengthP, crcP, nullptr);
}

// Asks the server for the share and measures the same buffer CreateDirLevelShareSDB would store.
// The length leaves out the 61-byte header. On false, length and CRC are 0 and the record is
// untouched.
bool NTShareGetDirLevelShareInfo(fileSpec* spec, uint32_t* lengthP, uint32_t* crcP,
                                 DirLevelShareInfo* record) {
  static const char kFn[] = "NTShareGetDirLevelShareInfo";
  if (lengthP != nullptr) *lengthP = 0;
  if (crcP != nullptr) *crcP = 0;
  auto refuse = [&](const char* why) {
    TRACE(TR_FILEOPS, "%s(): %s, returning bFalse .\n", kFn, why);
    return false;
  };
  // The tests on the spec come first, so objects that cannot carry block 40 cost no request to the
  // server.
  if (spec == nullptr) return refuse("no object");
  if (spec->bLocalFs == 1) return refuse("Not a remote fs");
  if (spec->bIsRoot == 0) return refuse("Not root dir");
  if (spec->bUncForm == 0) return refuse("Not a unc name");
  if (spec->volume == nullptr || spec->volume[0] == 0) return refuse("volume = NULL");
  if (spec->serverName == nullptr || spec->serverName[0] == 0) return refuse("serverName = NULL");
  // The block holds the server name without leading backslashes, and both the length and the CRC
  // depend on that form: "\\SRV1" is measured as "SRV1".
  std::u16string server = of(spec->serverName);
  while (!server.empty() && server[0] == u'\\') server.erase(0, 1);
  auto* share = new (std::nothrow) host::ShareInfo502();
  if (share == nullptr) return false;
  uint32_t status = host::netShares().getInfo(server, of(spec->volume), share);
  bool result = false;
  if (status == host::kNerrNetNameNotFound) {
    TRACE(TR_FILEOPS, "%s(): The share name doesn't exist.\n", kFn);
  } else if (status != 0) {
    TRACE(TR_FILEOPS, "%s(): GetShareGetInfo() rc = %d .\n", kFn, static_cast<int>(status));
  } else if (!validDescriptor(share->securityDescriptor)) {
    TRACE(TR_FILEOPS, "%s(): %s\n", kFn,
          share->securityDescriptor.empty() ? "zero length security descriptor ."
                                            : "Invalid security descriptor.");
  } else {
    const std::vector<uint8_t> data = GetDirLevelShareBuffer(server, *share);
    if (data.empty()) {
      TRLOG(TR_FILEOPS, "%s(): GetDirLevelShareBuffer() failed.\n", kFn);
    } else {
      uint32_t crc = 0;
      qsCrc32Update(data.data(), data.size(), &crc, 0);
      if (lengthP != nullptr) *lengthP = static_cast<uint32_t>(data.size());
      if (crcP != nullptr) *crcP = crc;
      result = true;
    }
  }
  // Ownership passes to the record here, after its former share is released. On the other path the
  // share is deleted, so it has exactly one owner either way.
  if (result && record != nullptr) {
    FreeDirLevelShareInfo(record);
    record->serverName = server;
    record->share = share;
  } else {
    delete share;
  }
  TRACE(TR_FILEOPS, "%s(): returning %s.\n", kFn, result ? "bTrue" : "bFalse");
  return result;
}

int NTDirLevelShareOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                        void** mechHandleP, void* objHandle) {
  *mechHandleP = nullptr;
  if (sizeP != nullptr) *sizeP = 0;
  const bool backup = fioIsBackupOpen(openType);
  if (attrib != nullptr && attrib->dep.shareCRC == 0) {
    TRACE(TR_FILEOPS, "NTDirLevelShareOpen(): Nothing to backup, returning .\n");
    return RC_OK;
  }
  // Both lengths must hold the mark 0xFFFFFFFF; real name lengths mean a share of this machine,
  // which block 26 carries.
  if (attrib != nullptr &&
      !(attrib->dep.dwMachNameLen == 0xFFFFFFFFu && attrib->dep.dwShrNameLen == 0xFFFFFFFFu)) {
    TRACE(TR_FILEOPS, "NTDirLevelShareOpen(): Not DirLevelShareData, returning. \n");
    return RC_OK;
  }
  if (backup && attrib == nullptr) {
    TRLOG(TR_FILEOPS, "NtDirLevelShareOpen(): NULL attrib pointer\n");
    return RC_INVALID_PARM;
  }
  auto* h = new (std::nothrow) DirLevelShareHandle{SHARE_MAGIC, 0, DirLevelShareInfo{},
                                                   static_cast<hlObject*>(objHandle), spec,
                                                   openType};
  if (h == nullptr) {
    TRLOG(TR_FILEOPS, "NTDirLevelShareOpen(): Memory allocation error.\n");
    return RC_NO_MEMORY;
  }
  // For these shares dwShrBuffLen is the data buffer's length without the header: 136 gives 197.
  if (backup && sizeP != nullptr) *sizeP = uint64_t{attrib->dep.dwShrBuffLen} + SHARE_DIR_HEADER;
  *mechHandleP = h;
  return RC_OK;
}

// Asks the server for the share anew and gives the whole block in one call. If the share cannot be
// had or the block does not fit, the failure is logged and the answer is RC_OK with no bytes.
int NTDirLevelShareRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP) {
  *gotP = 0;
  if (mech == nullptr) {
    TRLOG(TR_FILEOPS, "NTDirLevelShareRead(): NULL atrib pointer.\n");
    return RC_OK;
  }
  auto* h = handleOf<DirLevelShareHandle>(mech);
  if (h == nullptr) {
    TRLOG(TR_FILEOPS, "NTDirLevelShareRead(): Invalid mechanism handle.\n");
    return RC_BAD_HANDLE;
  }
  if (!fioIsBackupOpen(h->openType)) {
    TRLOG(TR_FILEOPS, "NTDirLevelShareRead(): Access error.\n");
    return RC_ACCESS_DENIED;
  }
  if (h->done) return RC_OK;
  uint32_t length = 0, crc = 0;
  if (!NTShareGetDirLevelShareInfo(h->spec, &length, &crc, &h->info)) {
    TRLOG(TR_FILEOPS, "NTDirLevelShareRead():: NTShareGetDirLevelShareInfo() failed.\n");
  } else {
    std::vector<uint8_t> block;
    if (!CreateDirLevelShareSDB(&block, &h->info) || block.size() > len) {
      TRLOG(TR_FILEOPS, "NTDirLevelShareRead():: Error constructing SDB.\n");
    } else {
      std::memcpy(buffer, block.data(), block.size());
      *gotP = static_cast<uint32_t>(block.size());
    }
  }
  // Reached on success and failure alike. The block has been copied by now, so the share need not
  // stay in memory until Close.
  FreeDirLevelShareInfo(&h->info);
  h->done = 1;
  return RC_OK;
}

// Takes one complete block per call. Damage and server errors are logged and answered with RC_OK,
// so they do not stop the object's restore.
int NTDirLevelShareWrite(void* mech, const uint8_t* block, uint32_t len, uint32_t* doneP) {
  *doneP = 0;
  if (mech == nullptr) {
    TRLOG(TR_FILEOPS, "NTDirLevelShareWrite(): NULL mechanism handle .\n");
    *doneP = len;
    return RC_OK;
  }
  auto* h = handleOf<DirLevelShareHandle>(mech);
  if (h == nullptr) {
    TRLOG(TR_FILEOPS, "NTDirLevelShareWrite(): Invalid mechanism handle .\n");
    return RC_BAD_HANDLE;
  }
  if (!isRestore(h->openType)) {
    TRLOG(TR_FILEOPS, "NTDirLevelShareWrite(): Access error .\n");
    return RC_ACCESS_DENIED;
  }
  *doneP = len;
  if (ExtractDirLevelShareSDB(block, len, &h->info)) {
    if (!fioShareRestore()) {
      TRACE(TR_FILEOPS, "NTDirLevelShareWrite(): Share definitions are not restored unless asked for.\n");
    } else {
      host::NetShares& net = host::netShares();
      // Server and share name come from the block, not from h->spec. An existing share is updated;
      // adding is tried when the name was not found, and other errors go straight to the log.
      uint32_t status = net.setInfo(h->info.serverName, h->info.share->netName, *h->info.share);
      if (status == host::kNerrNetNameNotFound) {
        TRACE(TR_FILEOPS,
              "NTDirLevelShareWrite(): Share no longer exists, attempting to add with NetShareAdd "
              "...\n");
        status = net.add(h->info.serverName, *h->info.share);
      }
      if (status != 0) {
        TRLOG(TR_FILEOPS, "NTDirLevelShareWrite(): Error setting share info, result code = %d .\n",
              static_cast<int>(status));
      } else {
        TRACE(TR_FILEOPS, "NTDirLevelShareWrite(): Share information set.\n");
      }
    }
  }
  // Needed after a failed extraction too, since that can leave a share attached to the record.
  FreeDirLevelShareInfo(&h->info);
  return RC_OK;
}

int NTDirLevelShareClose(void* mech) {
  if (mech == nullptr) {
    TRLOG(TR_FILEOPS, "NTDirLevelShareClose(): NULL mechanism handle .\n");
    return RC_OK;
  }
  auto* h = handleOf<DirLevelShareHandle>(mech);
  if (h == nullptr) {
    TRLOG(TR_FILEOPS, "NTDirLevelShareClose(): Invalid mechanism handle .\n");
    return RC_BAD_HANDLE;
  }
  // Usually finds an empty record, because Read and Write release theirs; it must still come
  // before the delete, while info can be reached.
  FreeDirLevelShareInfo(&h->info);
  h->magic = 0;
  delete h;
  return RC_OK;
}
