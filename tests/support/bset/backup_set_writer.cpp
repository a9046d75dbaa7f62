/*
 * Builds a backup-set stream in memory by appending big-endian verbs to one string, and can cut
 * that stream into volumes or wrap it in tape labels and blocks. ExtVerb lays out one verb, and
 * the writer's methods fill it, append it and record byte positions that the tables at the end
 * later refer to. beginSet must come before file spaces or members are added, because those calls
 * work on the last set in the list. Ending a set writes its contents table from the recorded
 * members, and finish closes the last set and adds the volume list and master tables. Positions
 * count drained bytes too, so draining in between does not shift an offset. The tape helpers are
 * static and work on finished bytes, records first and then the image file.
 */
#include "support/bset/backup_set_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/names/file_spec.h"
#include "fileio/object_source.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/name_mapping.h"
#include "host/tape_image.h"
#include "host/utf.h"
#include "session/verbs/objset_media_format.h"

namespace qeltest {

namespace {

// Codes and fixed lengths of the verbs a set holds.
constexpr uint32_t kObjectSetInsNorm = 0x1100, kObjectInsNorm = 0x1000, kFramedData = 0x200,
                   kEndFramedData = 0x300, kObjectSetTOC = 0x1200, kObjectSetTOCIndex = 0x1300,
                   kObjectSetVol = 0x1800, kObjectSetMTOC = 0x1900, kObjectSetMTOCIndex = 0x1A00;
// The data area starts right at the fixed length, and descriptor offsets count from there. A wrong
// value here would shift what a reader finds for each field of that verb.
constexpr uint32_t kLenSetInsNorm = 122, kLenInsNorm = 149, kLenFramedData = 51, kLenEndFramedData = 52,
                   kLenTOC = 170, kLenTOCIndex = 36, kLenVol = 29, kLenMTOC = 77, kLenMTOCIndex = 36;
constexpr uint8_t kTypeFileSpace = 8, kTypeFile = 1, kTypeDirectory = 2;
constexpr uint8_t kObjStateActive = 1;
const uint8_t kUtf8Tag[8] = {0x01, 0xFF, 0xFE, 0x11, 0xFF, 0xFF, 0xFF, 0xFE};
// Every date of a set written here: 2026-01-02 03:04:05.
const uint8_t kDate[7] = {0x07, 0xEA, 1, 2, 3, 4, 5};

// One extended verb: the fixed part, the data area behind it, descriptors
// (u16 offset from the data area, u16 length) into it.
class ExtVerb {
 public:
  // The fixed part starts zeroed, so a descriptor that is not set reads as offset 0, length 0.
  // Setters index it unchecked: at plus the value's width must stay within the fixed length.
  ExtVerb(uint32_t code, uint32_t fixed) : code_(code), v_(fixed, '\0') {}
  ExtVerb& u8(uint32_t at, uint8_t b) {
    v_[at] = static_cast<char>(b);
    return *this;
  }
  ExtVerb& u16(uint32_t at, uint16_t x) {
    putU16BE(bytes() + at, x);
    return *this;
  }
  ExtVerb& u32(uint32_t at, uint32_t x) {
    putU32BE(bytes() + at, x);
    return *this;
  }
  // High half first: 0x100000002 becomes the bytes 00 00 00 01 00 00 00 02.
  ExtVerb& u64(uint32_t at, uint64_t x) {
    return u32(at, static_cast<uint32_t>(x >> 32)).u32(at + 4, static_cast<uint32_t>(x));
  }
  ExtVerb& date(uint32_t at) {
    std::copy(kDate, kDate + 7, v_.begin() + at);
    return *this;
  }
  // Appends the bytes to the data area and points the descriptor at them. Fields added as "NODE1"
  // and then "Linux" get offset 0, length 5 and offset 5, length 5. Both numbers are 16 bits wide,
  // so described data must stay below 64 KiB.
  ExtVerb& field(uint32_t desc, const std::string& bytes) {
    u16(desc, static_cast<uint16_t>(data_.size()));
    u16(desc + 2, static_cast<uint16_t>(bytes.size()));
    data_ += bytes;
    return *this;
  }
  // The offset a field appended next would have.
  uint16_t nextOffset() const { return static_cast<uint16_t>(data_.size()); }
  // No descriptor is written, so the 16-bit limit does not apply; a reader finds these bytes by
  // the verb's total length or by a table of its own.
  void appendRaw(const std::string& bytes) { data_ += bytes; }
  // The header goes in last because its length covers the data area as well. It takes bytes 0 to
  // 11, so values set there earlier are overwritten. The work is done on a copy, leaving the verb
  // itself unchanged.
  std::string str() {
    std::string v = v_ + data_;
    auto* b = reinterpret_cast<uint8_t*>(v.data());
    putU16BE(b, 0);
    b[2] = 8;
    b[3] = 0xA5;
    putU32BE(b + 4, code_);
    putU32BE(b + 8, static_cast<uint32_t>(v.size()));
    return v;
  }

 private:
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(v_.data()); }
  uint32_t code_;
  std::string v_, data_;
};

std::string ascii(const std::string& t) { return t; }

// Splits at the last backslash, which stays with the leaf: "\a\b" gives "\a" and "\b", "\a" gives
// an empty parent and "\a". Without a backslash the whole name is the leaf.
std::u16string parentOf(const std::u16string& hl, std::u16string* leaf) {
  const size_t at = hl.rfind(u'\\');
  if (at == std::u16string::npos) {
    *leaf = hl;
    return std::u16string();
  }
  *leaf = hl.substr(at);
  return hl.substr(0, at);
}

// Lets unique_ptr free the spec on each early return of addTree.
struct SpecDeleter {
  void operator()(fileSpec* s) const { fmDeleteFileSpec(s); }
};

}  // namespace

// An empty name stays empty, without the tag. Outside UTF-8 each UTF-16 unit above 0x7F turns into
// one '?', so a surrogate pair gives two.
std::string BackupSetWriter::text(const std::u16string& t, bool utf8) const {
  if (t.empty()) return std::string();
  if (!utf8) {
    std::string out;
    for (char16_t c : t) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return out;
  }
  // The tag is part of the field and counts in its descriptor's length: "ab" takes 10 bytes.
  return host::toUtf8(t) + std::string(reinterpret_cast<const char*>(kUtf8Tag), sizeof kUtf8Tag);
}

// The previous set has to be closed first, since its contents table must precede this header in
// the stream.
void BackupSetWriter::beginSet(const SetOptions& options) {
  if (open_) endSet();
  open_ = true;
  SetState set;
  set.options = options;
  // Taken before the header is appended, so offsets within the set count from the header's first
  // byte.
  set.start = position();
  set.objId = nextId_++;
  namespace f = vsObjectSetInsNorm;
  ExtVerb v(kObjectSetInsNorm, kLenSetInsNorm);
  v.u8(f::version, options.version)
      .field(f::nodeName, ascii(options.node))
      .field(f::platform, "Linux")
      .field(f::objectSetName, ascii(options.name))
      .u8(f::objectSetType, 1)
      .u8(f::tocExists, 1)
      .field(f::descr, ascii(options.description))
      .date(f::generationDate)
      .u64(f::objId, set.objId)
      .field(f::owner, "")
      .field(f::copyGroupName, "STANDARD")
      .field(f::mgmtClassName, "DEFAULT")
      .field(f::serverName, "SERVER1")
      .u8(f::protocol, options.protocol)
      .u8(f::dataType, options.dataType);
  stream_ += v.str();
  sets_.push_back(set);
}

// Takes an object id from the same counter as sets and members, but is not recorded as a member
// and so gets no entry in the contents table.
void BackupSetWriter::addFileSpace(const std::u16string& fs, const std::string& fsType) {
  namespace f = vsObjectInsNorm;
  SetState& set = sets_.back();
  const bool utf8 = set.options.utf8;
  ExtVerb v(kObjectInsNorm, kLenInsNorm);
  v.u8(f::version, utf8 ? 2 : 1)
      .field(f::nodeName, ascii(set.options.node))
      .field(f::platform, "Linux")
      .field(f::fsName, text(fs, utf8))
      .field(f::fsType, fsType)
      .u8(f::dirDelim, '\\')
      .u8(f::objType, kTypeFileSpace)
      .date(f::insertDate)
      .u64(f::objId, nextId_++)
      .u16(f::codepage, utf8 ? vsObjectInsNorm::utf8CodePage : 0)
      .u8(f::objState, kObjStateActive);
  stream_ += v.str();
}

void BackupSetWriter::addMember(const std::u16string& fs, const std::u16string& clientHl,
                                const std::u16string& clientLl, uint8_t objType, const std::string& info,
                                const std::string& data) {
  namespace f = vsObjectInsNorm;
  SetState& set = sets_.back();
  const bool utf8 = set.options.utf8;
  // The wire keeps the delimiter at the end of the high-level name, not at
  // the start of the low-level one.
  std::u16string hl = clientHl, ll = clientLl;
  // "\dir" and "\name" become "\dir\" and "name"; an empty high-level name becomes a lone "\".
  if (!ll.empty() && ll[0] == u'\\') ll.erase(0, 1);
  if (hl.empty() || hl.back() != u'\\') hl.push_back(u'\\');
  // The position must be read before the verb is appended: it is the offset the contents table
  // gives for this member.
  Member m{fs, hl, ll, objType, nextId_++, position()};
  ExtVerb v(kObjectInsNorm, kLenInsNorm);
  v.u8(f::version, utf8 ? 2 : 1)
      .field(f::nodeName, ascii(set.options.node))
      .field(f::platform, "Linux")
      .field(f::fsName, text(fs, utf8))
      .field(f::fsType, "EXT4")
      .u8(f::dirDelim, '\\')
      .u8(f::objType, objType)
      .field(f::hl, text(hl, utf8))
      .field(f::ll, text(ll, utf8))
      .field(f::copyGroupName, "STANDARD")
      .field(f::mgmtClassName, "DEFAULT")
      .field(f::owner, "")
      .field(f::objInfo, info)
      .u64(f::sizeEstimate, data.size())
      .date(f::insertDate)
      .u64(f::objId, m.objId)
      .u16(f::codepage, utf8 ? vsObjectInsNorm::utf8CodePage : 0)
      .u8(f::objState, kObjStateActive);
  stream_ += v.str();
  uint32_t block = 0;
  // With 32,000 bytes a frame, 70,000 bytes make blocks 0, 1 and 2 at offsets 0, 32,000 and
  // 64,000, the last holding 6,000. The frame size is the loop's step and must not be 0.
  for (size_t at = 0; at < data.size(); at += framedBytes_, ++block) {
    namespace d = vsFramedData;
    ExtVerb fd(kFramedData, kLenFramedData);
    // The sequence number runs on across members and sets, while block and offset restart with
    // each member.
    fd.u8(d::version, 1).u32(d::seqNo, ++seqNo_).u64(d::objId, m.objId).u32(d::blockPos, block).u32(
        d::offsetPos, static_cast<uint32_t>(at));
    fd.appendRaw(data.substr(at, framedBytes_));
    stream_ += fd.str();
  }
  namespace e = vsEndFramedData;
  ExtVerb end(kEndFramedData, kLenEndFramedData);
  // The block position here equals the number of frames written, 3 in the example above, and 0 for
  // empty data, which has no frame at all.
  end.u8(e::version, 1).u32(e::seqNo, ++seqNo_).u64(e::objId, m.objId).u32(e::blockPos, block);
  stream_ += end.str();
  set.members.push_back(m);
}

// Attributes and data are read through the client name (fs, parent, leaf); localDir serves just to
// list a directory. Both must therefore name the same place. On an error, members added before it
// stay in the stream.
int BackupSetWriter::addTree(const std::string& localDir, const std::u16string& fs, const std::u16string& hl) {
  std::u16string leaf;
  const std::u16string parent = parentOf(hl, &leaf);
  std::unique_ptr<fileSpec, SpecDeleter> spec(fmNewFileSpec(fs.c_str(), parent.c_str(), leaf.c_str()));
  if (spec == nullptr) return RC_NO_MEMORY;
  Attrib a{};
  int rc = fioGetAttrib(spec.get(), &a);
  if (rc != 0) return rc;
  // What a backup never sends (FIFOs, devices) is left out.
  const uint16_t kind = static_cast<uint16_t>(a.type & ATTRIB_KIND_MASK);
  // Returning 0 lets the caller carry on with the next entry of the directory.
  if (kind != ATTRIB_KIND_FILE && kind != ATTRIB_KIND_DIR) return 0;
  // The stream as a backup sends it: the one-byte header, then the
  // file layer's backup stream of the object.
  std::string data(1, '\0');
  fioHandle* h = nullptr;
  rc = fioOpen(spec.get(), &a, FIO_OPEN_BACKUP, 0, &h);
  if (rc != 0) return rc;
  std::vector<uint8_t> buf(32768);
  for (;;) {
    uint32_t got = 0;
    rc = fioRead(h, buf.data(), static_cast<uint32_t>(buf.size()), &got, nullptr);
    if (rc == RC_FINISHED) break;
    if (rc != 0) {
      fioClose(h);
      return rc;
    }
    data.append(reinterpret_cast<char*>(buf.data()), got);
  }
  fioClose(h);
  uint8_t block[4096];
  size_t blockLen = 0;
  rc = attribBlockEncode(&a, block, sizeof block, &blockLen);
  if (rc != 0) return rc;
  const bool dir = (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
  // Added before descending, which puts a directory ahead of its contents.
  addMember(fs, parent, leaf, dir ? kTypeDirectory : kTypeFile,
            std::string(reinterpret_cast<char*>(block), blockLen), data);
  if (!dir) return 0;
  std::unique_ptr<host::DirReader> reader;
  if (host::fileSystem().openDir(localDir, &reader) != 0) return RC_FILE_NOT_FOUND;
  std::vector<std::string> names;
  for (std::string n; reader->next(&n) == 0;)
    if (n != "." && n != "..") names.push_back(n);
  // Directory order depends on the file system; sorting by bytes keeps the member order
  // repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    rc = addTree(localDir + "/" + n, fs, hl + u"\\" + host::linuxToClientName(n));
    if (rc != 0) return rc;
  }
  return 0;
}

void BackupSetWriter::endSet() {
  // Both beginSet and finish call this, so a set already closed must not get a second table.
  if (!open_) return;
  open_ = false;
  SetState& set = sets_.back();
  // Must be read before the first table entry is appended, as the index verb below points here.
  set.tocStart = position();
  const bool utf8 = set.options.utf8;
  for (const Member& m : set.members) {
    namespace t = vsObjectSetTOC;
    ExtVerb v(kObjectSetTOC, kLenTOC);
    v.u8(t::version, 3)
        .field(t::nodeName, ascii(set.options.node))
        .field(t::platform, "Linux")
        .field(t::fsName, text(m.fs, utf8))
        .field(t::fsType, "EXT4")
        .u8(t::dirDelim, '\\')
        .u8(t::objType, m.objType)
        .field(t::hl, text(m.hl, utf8))
        .field(t::ll, text(m.ll, utf8))
        .date(t::insertDate)
        .u64(t::objId, m.objId)
        .u64(t::offset, m.offset - set.start)
        .field(t::copyGroupName, "STANDARD")
        .field(t::mgmtClassName, "DEFAULT");
    stream_ += v.str();
  }
  ExtVerb index(kObjectSetTOCIndex, kLenTOCIndex);
  // Relative to the set's header, like the members' offsets: a set at 1,000 whose table starts at
  // 9,000 stores 8,000.
  index.u64(vsObjectSetTOCIndex::tocIndex, set.tocStart - set.start);
  stream_ += index.str();
}

// Call it once, at the end: the tables are appended to the stream itself, so a second call would
// append another group of them.
std::string BackupSetWriter::finish() {
  endSet();
  const uint64_t volStart = position();
  {
    namespace o = vsObjectSetVol;
    std::vector<std::string> names = volumeNames_;
    if (names.empty()) names.push_back("VOL1");
    ExtVerb v(kObjectSetVol, kLenVol);
    v.field(o::volClass, "FILE").u32(o::volCount, static_cast<uint32_t>(names.size()));
    // The table of descriptors first, then the names it points at.
    const uint16_t tableAt = v.nextOffset();
    const uint16_t tableLen = static_cast<uint16_t>(names.size() * o::nameDescLength);
    std::string table(tableLen, '\0'), texts;
    for (size_t i = 0; i < names.size(); ++i) {
      auto* d = reinterpret_cast<uint8_t*>(table.data()) + i * o::nameDescLength;
      // Offsets count from the data area, past "FILE" and the whole table. The first name thus
      // lies at 4 + tableLen, and a second one behind "VOL1" at 8 + tableLen.
      putU16BE(d, static_cast<uint16_t>(tableAt + tableLen + texts.size()));
      putU16BE(d + 2, static_cast<uint16_t>(names[i].size()));
      texts += names[i];
    }
    // The descriptor covers the table alone; the names behind it are reached through the table's
    // entries.
    v.field(o::names, table);
    v.appendRaw(texts);
    stream_ += v.str();
  }
  for (const SetState& set : sets_) {
    namespace m = vsObjectSetMTOC;
    ExtVerb v(kObjectSetMTOC, kLenMTOC);
    // Unlike the offsets inside a set, dataOffset counts from the start of the whole stream,
    // drained bytes included.
    v.u8(m::version, 1)
        .u32(m::dataOffset, static_cast<uint32_t>(set.start))
        .field(m::nodeName, ascii(set.options.node))
        .field(m::platform, "Linux")
        .field(m::objectSetName, ascii(set.options.name))
        .u8(m::objectSetType, 1)
        .u8(m::tocExists, 1)
        .u8(m::protocol, set.options.protocol)
        .field(m::descr, ascii(set.options.description))
        .date(m::generationDate)
        .u64(m::objId, set.objId)
        .u8(m::dataType, set.options.dataType)
        .u32(m::objectSetVolIdx, 0)
        .u32(m::objSetTocVolIdx, 0);
    stream_ += v.str();
  }
  ExtVerb index(kObjectSetMTOCIndex, kLenMTOCIndex);
  // The set's size less this value is where ObjectSetVol starts.
  const uint64_t total = position() + kLenMTOCIndex;
  // The total must include this verb, which is not appended yet; having no data area, it is
  // exactly its fixed length. With volStart 10,000 and the position at 10,400, the total is 10,436
  // and the value 436.
  index.u64(vsObjectSetMTOCIndex::mtocIndex, total - volStart);
  stream_ += index.str();
  return stream_;
}

std::vector<std::string> BackupSetWriter::split(const std::string& stream, const std::vector<size_t>& cuts) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t cut : cuts) {
    // Clamping keeps cuts in order and in range, and the result has one part more than there are
    // cuts. 100 bytes cut at 40, 30 and 500 give parts of 40, 0, 60 and 0 bytes.
    cut = std::min(std::max(cut, from), stream.size());
    out.push_back(stream.substr(from, cut - from));
    from = cut;
  }
  out.push_back(stream.substr(from));
  return out;
}

std::string BackupSetWriter::ebcdic80(const std::string& ascii) {
  // EBCDIC (code page 037) of the characters labels use.
  auto code = [](char c) -> uint8_t {
    // EBCDIC letters lie in three separate runs, so each needs its own base: "VOL1" becomes E5 D6
    // D3 F1. Lower-case letters are not mapped and come out as blanks.
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(0xF0 + (c - '0'));
    if (c >= 'A' && c <= 'I') return static_cast<uint8_t>(0xC1 + (c - 'A'));
    if (c >= 'J' && c <= 'R') return static_cast<uint8_t>(0xD1 + (c - 'J'));
    if (c >= 'S' && c <= 'Z') return static_cast<uint8_t>(0xE2 + (c - 'S'));
    if (c == '.') return 0x4B;
    if (c == '-') return 0x60;
    return 0x40;  // blank and anything else
  };
  // Prefilled with blanks, so short text is padded; text beyond 80 characters is cut off.
  std::string out(80, static_cast<char>(0x40));
  for (size_t i = 0; i < ascii.size() && i < 80; ++i) out[i] = static_cast<char>(code(ascii[i]));
  return out;
}

std::vector<BackupSetWriter::TapeRecord> BackupSetWriter::tapeImage(const std::string& volumeName,
                                                                    const std::string& bytes, uint32_t blockLength,
                                                                    bool withUhl1, uint32_t firstBlock) {
  std::vector<TapeRecord> r;
  r.push_back({false, ebcdic80("VOL1" + volumeName)});
  r.push_back({false, ebcdic80("HDR1" + volumeName)});
  char digits[8];
  // The remainder keeps the number at five digits, the width of the label's field: 512 is written
  // as 00512.
  std::snprintf(digits, sizeof digits, "%05u", blockLength % 100000);
  r.push_back({false, ebcdic80(std::string("HDR2F") + digits)});
  if (withUhl1) r.push_back({false, ebcdic80("UHL1")});
  r.push_back({true, std::string()});
  size_t at = 0;
  // The short first block shifts the ones after it: 100 bytes with firstBlock 10 and blockLength
  // 40 give blocks of 10, 40, 40 and 10. Empty bytes give no block, just the two marks in a row.
  if (firstBlock != 0 && !bytes.empty()) {
    r.push_back({false, bytes.substr(0, firstBlock)});
    at = std::min<size_t>(firstBlock, bytes.size());
  }
  // blockLength is the step here and must not be 0.
  for (; at < bytes.size(); at += blockLength) r.push_back({false, bytes.substr(at, blockLength)});
  r.push_back({true, std::string()});
  return r;
}

std::string BackupSetWriter::tapeImageFile(const std::vector<TapeRecord>& records) {
  std::string out = host::tapeImageStart();
  for (const TapeRecord& r : records) {
    // For a mark the record's bytes are ignored.
    if (r.mark) host::tapeImageAppendMark(&out);
    else host::tapeImageAppendBlock(&out, r.bytes);
  }
  return out;
}

}  // namespace qeltest
