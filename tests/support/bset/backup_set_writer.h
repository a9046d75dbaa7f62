// A backup-set writer for the tests and tools/bsetwrite: the stream of
// verbs a server writes to a backup set's volumes, laid out from the
// object-set format header (session/verbs/objset_media_format.h).
//
// A stream holds one or more object sets, each: its header
// (ObjectSetInsNorm), its file spaces (ObjectInsNorm of type 8), its
// members (ObjectInsNorm, the object's data stream in FramedData verbs,
// EndFramedData), then its table of contents (one ObjectSetTOC a member,
// ObjectSetTOCIndex). After the last set: ObjectSetVol, one ObjectSetMTOC
// a set and ObjectSetMTOCIndex.
//
// A tree's members come from the client's file layer as a backup reads
// them (fileio/object_source.h): each entry's attribute block and its
// backup stream behind the one-byte stream header (uncompressed, not
// enciphered). Members may also be added by hand, with any names.
//
// The stream may be cut into volumes at any byte, and a volume may be laid
// on a tape image: the standard labels in EBCDIC (VOL1, HDR1, HDR2 with the
// block length, UHL1 when asked), a tape mark, the volume's bytes in blocks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qeltest {

class BackupSetWriter {
 public:
  struct SetOptions {
    std::string node = "NODE1";     // upper case, as clients name nodes
    std::string name = "SET1";
    std::string description = "a backup set";
    uint8_t dataType = 0;           // 0 file, 1 image, 2 application
    uint8_t protocol = 6;           // above 6: written by an uplevel server
    uint8_t version = 3;            // below 2: matches any node
    bool utf8 = true;               // members' names in UTF-8 (version 2, code page 0x7000)
  };

  // Starts a set (ending the one before).
  void beginSet(const SetOptions& options);
  // The file space fs of the current set (written before its members: add
  // every file space before the first member of the set).
  void addFileSpace(const std::u16string& fs, const std::string& fsType = "EXT4");
  // The tree below the client directory fs + hl (localDir on this machine):
  // the directory itself and everything below it, a directory before what
  // it holds. 0, or the file layer's code for an entry that cannot be read.
  int addTree(const std::string& localDir, const std::u16string& fs, const std::u16string& hl);
  // One member by hand, named as the client names it (hl "\\dir", ll
  // "\\name"; written with the delimiter at the end of hl, as the wire
  // has it). objType 1 file, 2 directory; data is the whole data stream
  // (stream header included); info the attribute block.
  void addMember(const std::u16string& fs, const std::u16string& hl, const std::u16string& ll,
                 uint8_t objType, const std::string& info, const std::string& data);
  // The members' bytes of data in each FramedData (default 32,000: the
  // verb stays within what a session without big verbs takes).
  void setFramedBytes(size_t bytes) { framedBytes_ = bytes; }
  // The volume names ObjectSetVol lists (default "VOL1", "VOL2", ... as
  // many as asked).
  void setVolumeNames(const std::vector<std::string>& names) { volumeNames_ = names; }

  // The whole stream: the sets, then the volume list and master tables
  // (what drain took before not among it).
  std::string finish();
  // The stream written so far, handed over and forgotten (for sets larger
  // than memory should hold); offsets count on from it.
  std::string drain() {
    drained_ += stream_.size();
    std::string out = std::move(stream_);
    stream_.clear();
    return out;
  }

  // The stream cut at the given byte offsets (ascending) into volumes.
  static std::vector<std::string> split(const std::string& stream, const std::vector<size_t>& cuts);

  // A tape volume: its records in order, each a block or a tape mark.
  struct TapeRecord {
    bool mark;
    std::string bytes;
  };
  // The labels (80 EBCDIC bytes each: VOL1 with the volume name, HDR1,
  // HDR2 with blockLength as five digits at offset 5, UHL1 when withUhl1),
  // a tape mark, the bytes in blocks of blockLength (the first one
  // firstBlock long when not 0), a tape mark.
  static std::vector<TapeRecord> tapeImage(const std::string& volumeName, const std::string& bytes,
                                           uint32_t blockLength, bool withUhl1, uint32_t firstBlock = 0);
  // A tape volume's records as a tape-image file (host/tape_image.h), for
  // the host's stand-in drives.
  static std::string tapeImageFile(const std::vector<TapeRecord>& records);
  // ASCII text as 80 EBCDIC bytes (blank-padded).
  static std::string ebcdic80(const std::string& ascii);

 private:
  struct Member {
    std::u16string fs, hl, ll;
    uint8_t objType;
    uint32_t objId;
    uint64_t offset;
  };
  struct SetState {
    SetOptions options;
    uint64_t start = 0, tocStart = 0;
    uint32_t objId = 0;
    std::vector<Member> members;
  };
  void endSet();
  std::string text(const std::u16string& t, bool utf8) const;

  uint64_t position() const { return drained_ + stream_.size(); }

  std::string stream_;
  uint64_t drained_ = 0;
  std::vector<SetState> sets_;
  bool open_ = false;
  uint32_t nextId_ = 1;
  uint32_t seqNo_ = 0;
  size_t framedBytes_ = 32000;
  std::vector<std::string> volumeNames_;
};

}  // namespace qeltest
