// The attribute block of stored objects (layout in obj_info_format.h):
// NetToAttrib fills the local attribute record from it, ApiNetToAttrib
// gives the API form, cuRestoreNameCase gives hl and ll their letter case
// back.
//
// Every offset and length read from a block is checked against the
// block's own length before it is used: a header, a dependent part or a
// case map that runs past the block, and a dependent part longer than the
// record holds (207 bytes), make the block unknown (122).
//
// The attribute record (Attrib) belongs to the file layer, above this one:
// the decoded header goes to the record through the services the file
// layer registers (fileio/attrib_net.h). Unregistered, NetToAttrib answers
// RC_NOT_BUILT. All functions are re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"

struct Attrib;
struct psMgmtClass;

// The type word left for a block of a newer major version whose size was
// read.
constexpr uint16_t OBJINFO_TYPE_NEWER = 0xFFFF;
// The most object information the API readers copy out.
constexpr size_t API_OBJINFO_MAX = 1536;

// What a block says, ready for the attribute record.
struct objInfoHeader {
  uint8_t major;
  uint8_t minor;
  uint8_t os;
  uint8_t fs;
  uint8_t client;
  uint64_t size;
  uint16_t type;
  uint32_t flagMask;   // Attrib flag bits the block decides
  uint32_t flagBits;   // their values
  uint8_t build;
  uint8_t mod;
  uint32_t attrOnly;
  bool zeroDep;        // the dependent part is to be all zero
  bool newer;          // a block of a later major: only the bytes above hold
  const uint8_t* dep;  // the dependent part inside the block
  size_t depLength;
};

// Reads the block (length bytes) for a client of localClientType. 0 with
// the header; 122 for a block it cannot read, with the header of a newer
// major filled (newer, flag 0x100, type 0xFFFF). The dependent part is not
// converted.
int objInfoDecode(const uint8_t* block, size_t length, int localClientType, objInfoHeader* h);

// Fills the record from the block: the bytes of the header, the flags the
// block decides (others kept), and the dependent part converted by the
// file layer. 0, 122 (a block of a newer major still fills the header's
// bytes and sets type 0xFFFF), the conversion's rc, or RC_NOT_BUILT.
int NetToAttrib(Attrib* attrib, const uint8_t* block, size_t length);

struct ApiObjAttrib {
  uint16_t objInfoLength;  // bytes copied into objInfo
  uint8_t* objInfo;        // the caller's buffer of API_OBJINFO_MAX bytes (may be null)
  uint64_t size;
  uint8_t compressed;      // 1 yes, 2 no, 0 not said
  uint8_t build;
  uint8_t mod;
  uint8_t encryption;      // 0x80 encrypted, 0x01 DES-56, 0x02 AES-128, 0x40 client key
};
enum : uint8_t {
  API_ENC_ENCRYPTED = 0x80,
  API_ENC_DES56 = 0x01,
  API_ENC_AES128 = 0x02,
  API_ENC_CLIENT_KEY = 0x40,
};
// 0, or 122 for a major outside 3 to 8, a client type other than 2 and 3
// in majors 5 to 8, or object information that runs past the block or
// beyond API_OBJINFO_MAX.
int ApiNetToAttrib(const uint8_t* block, size_t length, ApiObjAttrib* out);

// Gives hl and ll (terminated, changed in place) their case back from the
// block's maps: operating-system byte 14 upper-cases both; names on a
// case-sensitive file system stay; otherwise the maps are applied (the
// block's minor version as map version). A block whose maps run past it
// changes nothing. Null names are skipped.
void cuRestoreNameCase(const uint8_t* block, size_t length, qsChar* hl, qsChar* ll, uint8_t os);

// The file layer's side of the attribute record.
struct sessAttribServices {
  // Zeroes the record.
  void (*clear)(Attrib* attrib);
  // Writes the decoded header and, unless newer, the dependent part.
  // 0 or the conversion's rc.
  int (*fromBlock)(Attrib* attrib, const objInfoHeader* h);
  // The query readers' part: class number, copy-group number, class
  // record, backup date (7 bytes, or null for zero), then the flag word
  // with clearFlags cleared and setFlags set.
  void (*setServerFields)(Attrib* attrib, uint32_t mcNum, uint32_t cgNum, const psMgmtClass* mc,
                          const uint8_t* backupDate, uint32_t clearFlags, uint32_t setFlags);
  uint16_t (*typeWord)(const Attrib* attrib);
  // Whether names on the file system of that type compare exactly.
  int (*fsIsCaseSensitive)(uint8_t fsType);
};
void sessSetAttribServices(const sessAttribServices* services);
const sessAttribServices* sessAttribs();
