// The B-tree database file, byte by byte. Shared by the reader and the
// writer of the tree, the cache object and the tests. Every integer is
// little-endian; offsets are from the start of the record they belong to.
//
// File:  [control record, 2,084 bytes][slot][slot]...[slot]
//
// Control record (offset 0 of the file):
//    0  u16  dbMagic          0xABCD
//    2  u8   dbVersMaj        2
//    3  u8   dbversMin        2
//    4  i32  db state         0 dbClosed, 1 dbOpened, 2 dbCorrupt
//    8  i32  rootOffset       node number of the root (not a file offset)
//   12  i32  indexArraySize   capacity of the node inventory, a multiple of 500
//   16  i32  currentIXCount   the next node number to hand out (numbers start at 1)
//   20  i32  lastIndex        node number of the node in the last slot
//   24  i64  lastNDRec        file offset of the last slot
//   32  u16  dbKeyLen         0: keys are of variable length
//   34  u16  dbDataLen        data size of every record
//   36  2,048 bytes           user area: the tree writes it back unchanged;
//                             the cache object's control record lies at its
//                             start (cache_object_format.h)
//
// Slots follow from offset 2,084 without gaps. A slot starts with its
// header:
//    0  u32  magic            0x0000ABCD
//    4  u32  nodeSize         bytes of the node image, this header included
//    8  u32  slotLength       bytes the slot spans; the next slot starts here + slotLength
//   12  u32  state            0 holds a node, 1 free ("available")
//   16  u32  ixaSubscript     node number owning the slot
// A slot that holds a node goes on with the rest of the node image:
//   20  u16  count            items, 0 to 10
//   22  11 x u32 branches     child node numbers; 0 none; branch k leads to
//                             the keys between item k-1 and item k; branches
//                             behind count are 0
//   66  items                 count items back to back, ascending keys
// Item:
//    0  u16  item size        (key bytes + dbDataLen + 8) with bit 0 cleared
//    2  u16  key field        key bytes + 4; the data starts this far after offset 2
//    4  key                   UTF-16LE code units, no terminator
//    4 + key bytes   u16 0    the key's terminator
//    6 + key bytes   data     dbDataLen bytes
//    then 1 or 2 bytes of padding up to the item size
// Bytes of a slot behind its node image are leftovers and never read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/byte_order.h"

namespace btfmt {

// Control record.
constexpr uint16_t kDbMagic = 0xABCD;
constexpr uint8_t kVersMaj = 2;
constexpr uint8_t kVersMin = 2;
constexpr size_t kCtrlRecSize = 2084;
constexpr size_t kCrMagic = 0;
constexpr size_t kCrVersMaj = 2;
constexpr size_t kCrVersMin = 3;
constexpr size_t kCrState = 4;
constexpr size_t kCrRootOffset = 8;
constexpr size_t kCrIndexArraySize = 12;
constexpr size_t kCrCurrentIXCount = 16;
constexpr size_t kCrLastIndex = 20;
constexpr size_t kCrLastNDRec = 24;
constexpr size_t kCrKeyLen = 32;
constexpr size_t kCrDataLen = 34;
constexpr size_t kCrUserArea = 36;
constexpr size_t kUserAreaSize = 2048;

// Values of the db state word.
enum DbState : int32_t { dbClosed = 0, dbOpened = 1, dbCorrupt = 2 };

// Slot header.
constexpr uint32_t kSlotMagic = 0x0000ABCD;
constexpr size_t kSlotHeaderSize = 20;
constexpr size_t kShMagic = 0;
constexpr size_t kShNodeSize = 4;
constexpr size_t kShSlotLength = 8;
constexpr size_t kShState = 12;
constexpr size_t kShIxaSubscript = 16;
constexpr uint32_t kSlotInUse = 0;
constexpr uint32_t kSlotFree = 1;

// Node image.
constexpr size_t kNdCount = 20;
constexpr size_t kNdBranches = 22;
constexpr size_t kDiskNodeBaseSize = 66;  // header, count, branches
constexpr int kMaxItems = 10;             // a full node
constexpr int kMinItems = 5;              // every node but the root, after an operation
constexpr int kBranches = 11;

// Item.
constexpr size_t kItSize = 0;
constexpr size_t kItKeyField = 2;
constexpr size_t kItKey = 4;
constexpr size_t kItemOverhead = 8;  // size, key field, terminator, up to 2 bytes padding

// Node inventory growth, and the room of node images in memory: no item
// may reach kNodeBlock bytes (an image then always takes one more item
// after growing once).
constexpr int32_t kIndexGrowth = 500;
constexpr uint32_t kNewNodeRoom = 25336;
constexpr uint32_t kNodeBlock = 25340;

// Size of the item of a key of keyBytes bytes with dataLen bytes of data.
constexpr uint32_t itemSize(uint32_t keyBytes, uint32_t dataLen) {
  return (keyBytes + dataLen + kItemOverhead) & ~1u;
}

// Field access on a record in memory.
inline uint16_t u16(const uint8_t* p, size_t off) { return getU16LE(p + off); }
inline uint32_t u32(const uint8_t* p, size_t off) { return getU32LE(p + off); }
inline int32_t i32(const uint8_t* p, size_t off) { return static_cast<int32_t>(getU32LE(p + off)); }
inline int64_t i64(const uint8_t* p, size_t off) { return static_cast<int64_t>(getU64LE(p + off)); }
inline void setU16(uint8_t* p, size_t off, uint32_t v) { putU16LE(p + off, v); }
inline void setU32(uint8_t* p, size_t off, uint32_t v) { putU32LE(p + off, v); }
inline void setI32(uint8_t* p, size_t off, int32_t v) { putU32LE(p + off, static_cast<uint32_t>(v)); }
inline void setI64(uint8_t* p, size_t off, int64_t v) { putU64LE(p + off, static_cast<uint64_t>(v)); }

// Branch k of a node image.
inline uint32_t branch(const uint8_t* node, int k) { return u32(node, kNdBranches + 4 * k); }
inline void setBranch(uint8_t* node, int k, uint32_t v) { setU32(node, kNdBranches + 4 * k, v); }

}  // namespace btfmt
