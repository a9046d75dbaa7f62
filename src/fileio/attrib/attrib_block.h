// The attribute block of stored objects, both ways (layout in
// attrib_block_format.h): attribBlockEncode writes the block an insert
// sends for a record; NetToAttrib fills a record from a block the server
// returns, ApiNetToAttrib gives the API form, cuRestoreNameCase gives hl
// and ll their letter case back.
//
// Every offset and length read from a block is checked against the
// block's own length before it is used: a header, a dependent part or a
// case map that runs past the block, and a dependent part longer than the
// record holds (207 bytes), make the block unknown (RC_BAD_VERSION).
// All functions are re-entrant and keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "fileio/attrib/attrib.h"

// The type word left for a block of a newer major version whose size was
// read.
constexpr uint16_t OBJINFO_TYPE_NEWER = 0xFFFF;
// The most object information the API readers copy out.
constexpr size_t API_OBJINFO_MAX = 1536;

// Writes the block for the record into out (room bytes): the 22-byte
// header, then the dependent part as transCliAttribDep writes it, and
// sets *length to the bytes to send (22 + the dependent part's length,
// which offset 3 carries). 0; RC_BUFFER_TOO_SMALL when room is shorter
// than attribblock::kMaxBlockThis; RC_DEP_ATTRIB_VERSION for a data block
// too long to send (nothing is to be sent then, *length is 0);
// RC_INVALID_PARM for a null pointer.
[[nodiscard]] int attribBlockEncode(const Attrib* record, uint8_t* out, size_t room,
                                    size_t* length);

// What a block's header says, ready for the attribute record.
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
// the header; RC_BAD_VERSION for a block it cannot read, with the
// header of a newer major filled (newer, flag 0x100, type 0xFFFF). The
// dependent part is not converted.
[[nodiscard]] int objInfoDecode(const uint8_t* block, size_t length, int localClientType,
                                objInfoHeader* h);

// Fills the record from the block for the active options' client type:
// the bytes of the header, the flags the block decides (others kept), and
// the dependent part (zeroed for a block stored by a GUI client, by
// transSrvAttribDep for operating-system byte 22, else by
// attribFromDosDateTime). 0, RC_BAD_VERSION (a block of a newer major
// still fills the header's bytes and sets type 0xFFFF), or the
// conversion's rc.
[[nodiscard]] int NetToAttrib(Attrib* attrib, const uint8_t* block, size_t length);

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
// 0, or RC_BAD_VERSION for a major outside 3 to 8, a client type
// other than 2 and 3 in majors 5 to 8, or object information that runs
// past the block or beyond API_OBJINFO_MAX.
[[nodiscard]] int ApiNetToAttrib(const uint8_t* block, size_t length, ApiObjAttrib* out);

// Gives hl and ll (terminated, changed in place) their case back from the
// block's maps: operating-system byte 14 upper-cases both; names on a
// case-sensitive file system stay; otherwise the maps are applied (the
// block's minor version as map version). A block whose maps run past it
// changes nothing. Null names are skipped.
void cuRestoreNameCase(const uint8_t* block, size_t length, qsChar* hl, qsChar* ll, uint8_t os);

// The operating-system and file-system bytes of a block of either form;
// 0 when the block is too short to hold them.
uint8_t attribBlockOs(const uint8_t* block, size_t length);
uint8_t attribBlockFs(const uint8_t* block, size_t length);
