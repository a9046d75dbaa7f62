// Tape images: a tape's blocks and tape marks in one file, and the host's
// tape-drive stand-in that reads them (a drive for each image under
// hostRoot() + "/tapes"), so that a program run by a test reads a tape as
// it would read one on the st driver.
//
// The layout of an image (numbers big-endian):
//   offset 0   8 bytes  "QELTAPE" and the version byte 0x01
//   then one record per block or tape mark, in the tape's order:
//     offset 0  1 byte   kind: 0x01 a block, 0x02 a tape mark
//     offset 1  4 bytes  the block's length (1 to kTapeImageMaxBlock; 0
//                        for a tape mark)
//     offset 5           the block's bytes
//   The end of the file is the end of the recorded tape.
//
// The stand-in drive of device path P ("/dev/nst0") is the image named as
// P's last component ("<hostroot>/tapes/nst0"); the stand-in is in force
// when the directory "<hostroot>/tapes" exists (tape_device.h's
// tapeDrives()). It reads as the st driver does: one block a read, a block
// larger than the read answers 234 (more data) and is passed, a tape mark
// answers 0 bytes, a read past the recorded end 232 (no data). A record
// the layout does not allow (unknown kind, a length above the largest
// block or beyond the file, a bad file header) answers 1117 (device error)
// and is not passed.
//
// Faults are scripted by a text file beside the image ("nst0.faults"),
// read at each open, one per line:
//   open ERR         the open answers ERR (a Win32 number: 21 not ready)
//   rewind ERR       every rewind answers ERR
//   read N ERR       the N-th read since the open (1 first) answers ERR;
//                    the block is not passed
//   maxblock BYTES   the largest block the drive says it reads (default
//                    262,144)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/byte_order.h"
#include "host/tape_device.h"

namespace host {

inline constexpr char kTapeImageMagic[8] = {'Q', 'E', 'L', 'T', 'A', 'P', 'E', 0x01};
inline constexpr size_t kTapeImageHeaderBytes = 8;
inline constexpr size_t kTapeImageRecordHeaderBytes = 5;
inline constexpr uint8_t kTapeImageBlock = 0x01, kTapeImageMark = 0x02;
inline constexpr uint32_t kTapeImageMaxBlock = 0x1000000;
inline constexpr uint32_t kTapeImageDefaultMaxBlock = 0x40000;

// The directory of the stand-in's images: hostRoot() + "/tapes".
std::string tapeImageDir();
// Whether the stand-in is in force (the directory exists).
bool tapeImageDrivesPresent();

// The image file's bytes, written a record at a time.
inline std::string tapeImageStart() { return std::string(kTapeImageMagic, kTapeImageHeaderBytes); }
inline void tapeImageAppendBlock(std::string* image, const std::string& bytes) {
  uint8_t h[kTapeImageRecordHeaderBytes] = {kTapeImageBlock};
  putU32BE(h + 1, static_cast<uint32_t>(bytes.size()));
  image->append(reinterpret_cast<const char*>(h), sizeof h);
  image->append(bytes);
}
inline void tapeImageAppendMark(std::string* image) {
  const uint8_t h[kTapeImageRecordHeaderBytes] = {kTapeImageMark, 0, 0, 0, 0};
  image->append(reinterpret_cast<const char*>(h), sizeof h);
}

// The stand-in's drives (what tapeDrives() answers while it is in force).
TapeDrives& tapeImageDrives();

}  // namespace host
