/*
 * Reads volumes from two kinds of media, disk files and tapes, through the same set of pvrDevice
 * calls. Those methods check or set the bOpen_ flag, while the psPvr methods under them do the
 * host I/O on the handle held in file_ or tape_. An open must succeed before reads return data,
 * and open also writes default block and buffer sizes back into the mount request. Reads then go
 * on until RC_FINISHED. On tape, both opening and returning to the home position rewind and read
 * past the labels, so the next read starts behind them.
 */
#include "vserver/media/pvr_device.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/file_system.h"
#include "host/tape_device.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "host/win_error.h"
#include "session/core/sess.h"
#include "session/verbs/objset_media_format.h"
#include "session/wire/wire_charset.h"

namespace {

// The Linux path of a volume's name: a client name ("C:\sets\v1") through
// the volume table, a Linux path as it is.
bool pvrLinuxPath(const char16_t* name, std::string* out) {
  // Null and empty names are refused here, and each open method turns that into its own error
  // code.
  if (name == nullptr || name[0] == 0) return false;
  if (name[0] == u'/') {
    *out = host::toUtf8(std::u16string(name));
    return true;
  }
  return host::volumes().toLinux(name, out) == 0;
}

std::string pvrNarrow(const char16_t* name) {
  return name == nullptr ? std::string() : host::toUtf8(std::u16string(name));
}

}  // namespace

// Maps host tape errors to the codes callers act on. End of media counts as success, so a rewind
// that reports it is not a failure. A file mark becomes RC_FINISHED, the same code that ends a
// disk file. Whatever is not listed becomes RC_MEDIA_DEVICE_ERROR, which psPvrTapeRead uses to
// decide whether to log.
int pvrDecodeDwRc(uint32_t dwRc) {
  int rc;
  switch (dwRc) {
    case 0:
    case host::kErrEndOfMedia: rc = 0; break;
    case host::kErrWriteProtect: rc = RC_TAPE_WRITE_PROTECT; break;
    case host::kErrNotReady:
    case host::kErrNoMediaInDrive: rc = RC_TAPE_NOT_READY; break;
    case host::kErrNoData: rc = RC_TAPE_NO_DATA; break;
    case host::kErrFileMarkDetected: rc = RC_FINISHED; break;
    case host::kErrMediaChanged:
    case host::kErrBusReset: rc = RC_TAPE_MEDIA_CHANGED; break;
    default: rc = RC_MEDIA_DEVICE_ERROR; break;
  }
  TRACE(TR_PSTAPE, "DecodeDwRc: Converted dwRc %d to rc %d\n", static_cast<int>(dwRc), rc);
  return rc;
}

// ---- Files ---------------------------------------------------------------

DccPvrFileObj::DccPvrFileObj() = default;
// Works whether or not the caller closed the device, because psPvrFileClose does nothing once
// file_ is empty.
DccPvrFileObj::~DccPvrFileObj() { psPvrFileClose(); }

int DccPvrFileObj::pvrDeviceOpen(PvrMountRequest* request) {
  const int rc = psPvrFileOpen(request);
  if (rc == 0) bOpen_ = 1;
  return rc;
}

int DccPvrFileObj::pvrDeviceClose() {
  bOpen_ = 0;
  return psPvrFileClose();
}

int DccPvrFileObj::pvrDeviceRead(uint8_t* buffer, uint32_t length, uint32_t* count) {
  // Reading a device that is not open looks like the end of the volume, not like an error.
  if (!bOpen_) {
    *count = 0;
    return RC_FINISHED;
  }
  return psPvrFileRead(buffer, length, count);
}

// A disk file has no labels to pass, so home is simply offset 0.
int DccPvrFileObj::pvrDeviceGoToHomePosition() { return psPvrFileSeek(0, 0, 0); }

int DccPvrFileObj::psPvrFileOpen(PvrMountRequest* request) {
  TRACE(TR_ENTER, "Entering psPvrFileOpen() for %s\n", pvrNarrow(request->volumeName).c_str());
  if (request->openMode != PVR_OPEN_READ) return request->openMode == PVR_OPEN_WRITE ? 0 : RC_INVALID_PARM;
  std::string path;
  if (!pvrLinuxPath(request->volumeName, &path)) return RC_MEDIA_NOT_FOUND;
  host::FileSystem& fs = host::fileSystem();
  struct stat st {};
  // A directory is reported just like a missing file, before any attempt to open it.
  if (fs.stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return RC_MEDIA_NOT_FOUND;
  std::unique_ptr<host::File> file;
  if (fs.open(path, host::kOpenRead, 0, &file) != 0) return RC_MEDIA_NOT_FOUND;
  file_ = std::move(file);
  // Sizes the caller has set are kept; only zero is replaced by the default. The tape pair is
  // zeroed below, which leaves the file pair as the one in force for this request.
  if (request->fileBlockSize < 1) request->fileBlockSize = PVR_FILE_BLOCK_SIZE;
  if (request->fileBuffers < 1) request->fileBuffers = PVR_FILE_BUFFERS;
  request->tapeBlockSize = 0;
  request->tapeBuffers = 0;
  TRACE(TR_PVRDEV, "psPvrFileOpen: Block size set to %d, buffers to %d.\n",
        static_cast<int>(request->fileBlockSize), static_cast<int>(request->fileBuffers));
  return 0;
}

int DccPvrFileObj::psPvrFileRead(uint8_t* buffer, uint32_t length, uint32_t* count) {
  TRACE(TR_ENTER, "Entering psPvrFileRead() for %d bytes\n", static_cast<int>(length));
  *count = 0;
  if (file_ == nullptr) return RC_FINISHED;
  size_t got = 0;
  // A failed read is no end of the volume: what the set holds past it was
  // not read.
  const uint32_t rc = file_->readFull(buffer, length, &got);
  if (rc != 0) {
    TRACE(TR_PVRDEV, "psPvrFileRead: read failed with %u\n", rc);
    return RC_MEDIA_DEVICE_ERROR;
  }
  *count = static_cast<uint32_t>(got);
  // A short count is still a success, and only a read that gets nothing ends the volume. A
  // 100-byte file read with a 64-byte buffer gives 64, then 36, then RC_FINISHED.
  return got == 0 ? RC_FINISHED : 0;
}

int DccPvrFileObj::psPvrFileSeek(uint32_t loOffset, uint32_t hiOffset, int origin) {
  TRACE(TR_ENTER, "====> entering psPvrFileSeek(), loOffset: %d, hiOffset: %d, origin: %d\n",
        static_cast<int>(loOffset), static_cast<int>(hiOffset), origin);
  // Only seeking from the start of the file is supported, which is origin 0.
  if (origin != 0) return RC_INVALID_PARM;
  if (file_ == nullptr) return RC_MEDIA_SEEK_FAILED;
  // Joins the two halves into one 64-bit offset: hiOffset 1 with loOffset 0 is 4294967296. The
  // high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const int64_t offset = static_cast<int64_t>((uint64_t{hiOffset} << 32) | loOffset);
  uint64_t pos = 0;
  const int rc = file_->seek(offset, host::SeekFrom::kBegin, &pos) == 0 ? 0 : RC_MEDIA_SEEK_FAILED;
  TRACE(TR_PVR, "newpos after set File pointer: %d, returning rc: %d\n", static_cast<int>(pos), rc);
  return rc;
}

int DccPvrFileObj::psPvrFileClose() {
  if (file_ == nullptr) return 0;
  file_->close();
  file_.reset();
  return 0;
}

// ---- Tapes ---------------------------------------------------------------

DccPvrTapeObj::DccPvrTapeObj() = default;
DccPvrTapeObj::~DccPvrTapeObj() { psPvrTapeClose(); }

int DccPvrTapeObj::pvrDeviceOpen(PvrMountRequest* request) {
  if (request->openMode != PVR_OPEN_READ) return RC_NOT_SUPPORTED;
  int rc = psPvrTapeOpen(request);
  if (rc != 0) return rc;
  // The flag must be set before the labels are read, because pvrDeviceRead answers RC_FINISHED
  // while it is 0. If the labels are refused it is cleared again, and the drive stays held in
  // tape_ until a close or the destructor.
  bOpen_ = 1;
  request->fileBlockSize = 0;
  uint32_t blockLength = 0;
  rc = pvrDeviceReadLabelBlocks(&blockLength);
  if (rc != 0) bOpen_ = 0;
  return rc;
}

int DccPvrTapeObj::pvrDeviceClose() {
  bOpen_ = 0;
  return psPvrTapeClose();
}

int DccPvrTapeObj::pvrDeviceRead(uint8_t* buffer, uint32_t length, uint32_t* count) {
  if (!bOpen_) {
    *count = 0;
    return RC_FINISHED;
  }
  return psPvrTapeRead(buffer, length, count);
}

// After the rewind the tape stands before VOL1, so the labels have to be read again; otherwise the
// next read would return a label as data.
int DccPvrTapeObj::pvrDeviceGoToHomePosition() {
  if (psPvrGoToHomePosition() != 0) return RC_TAPE_REWIND_FAILED;
  uint32_t blockLength = 0;
  return pvrDeviceReadLabelBlocks(&blockLength);
}

int DccPvrTapeObj::psPvrTapeOpen(PvrMountRequest* request) {
  const std::string name = pvrNarrow(request->volumeName);
  TRACE(TR_PSTAPE, "psPvrTapeOpen Device %s\n", name.c_str());
  if (request->openMode == PVR_OPEN_WRITE) return RC_NOT_SUPPORTED;
  if (request->openMode != PVR_OPEN_READ) {
    TRACE(TR_PSTAPE, "psPvrTapeOpen: Invalid openflag %d\n", request->openMode);
    return RC_INVALID_PARM;
  }
  std::unique_ptr<host::TapeDevice> tape;
  std::string path;
  // A name that cannot be mapped is given a host error of its own, so it shares the branch below
  // with a drive that fails to open. Both are reported as RC_TAPE_NOT_READY.
  uint32_t err = pvrLinuxPath(request->volumeName, &path) ? host::tapeDrives().open(path, &tape)
                                                          : host::kErrFileNotFound;
  if (err != 0) {
    TRACE(TR_PSTAPE, "psPvrTapeOpen: Error %d opening Device %s\n", static_cast<int>(err), name.c_str());
    return RC_TAPE_NOT_READY;
  }
  if (request->tapeBlockSize < 1) request->tapeBlockSize = PVR_TAPE_BLOCK_SIZE;
  if (request->tapeBuffers < 1) request->tapeBuffers = PVR_TAPE_BUFFERS;
  request->fileBlockSize = 0;
  request->fileBuffers = 0;
  TRACE(TR_PSTAPE, "psPvrTapeOpen: numBuffT %d\n", static_cast<int>(request->tapeBuffers));
  tape_ = std::move(tape);
  // Labels and data blocks differ in size, so the drive is set to deliver each block at its own
  // length. A failure is tried once more, and the open goes on whatever the second attempt gives.
  err = tape_->setVariableBlockSize();
  if (err != 0) {
    TRACE(TR_PSTAPE, "psPvrTapeOpen: Error %d setting tape parameter\n", static_cast<int>(err));
    tape_->setVariableBlockSize();
  }
  err = tape_->rewind();
  if (err != 0) TRACE(TR_PSTAPE, "psPvrTapeOpen: Error %d rewinding tape\n", static_cast<int>(err));
  // The decoded value decides, not err itself, so a rewind that ends with an end-of-media code
  // still opens the tape.
  if (pvrDecodeDwRc(err) == 0) return 0;
  TRACE(TR_PSTAPE, "psPvrTapeOpen: Failed to rewind tape\n");
  return RC_TAPE_REWIND_FAILED;
}

int DccPvrTapeObj::psPvrTapeRead(uint8_t* buffer, uint32_t length, uint32_t* count) {
  TRACE(TR_PSTAPE, "psPvrTapeRead: bufferLen = %d\n", static_cast<int>(length));
  *count = 0;
  if (tape_ == nullptr) return RC_FINISHED;
  size_t got = 0;
  // One call returns one tape block, so the buffer should be as large as the largest block
  // expected.
  const uint32_t err = tape_->readBlock(buffer, length, &got);
  if (err == 0) {
    *count = static_cast<uint32_t>(got);
    if (got > 0) {
      TRACE(TR_PSTAPE, "psPvrTapeRead: Successfully read %d bytes\n", static_cast<int>(got));
      return 0;
    }
    TRACE(TR_PSTAPE, "psPvrTapeRead: EOF - Finished reading tape\n");
    return RC_FINISHED;
  }
  TRACE(TR_PSTAPE, "psPvrTapeRead: Error %d reading tape\n", static_cast<int>(err));
  const int rc = pvrDecodeDwRc(err);
  // Conditions with a code of their own, such as a file mark or a changed medium, go back without
  // a message. Only an unclassified device error is logged.
  if (rc != RC_MEDIA_DEVICE_ERROR) return rc;
  // Stays 0 if the drive can't be asked, and the message then shows 0 as the block size.
  uint32_t maxBlock = 0;
  GetMaxBlockSize(&maxBlock);
  TRACE(TR_PVR, "psPvrTapeRead(): Read error; Blocksize is %d.\n", static_cast<int>(maxBlock));
  char* text = nullptr;
  nlLogMessage(&text, MSG_PVR_TAPE_READ_FAILED, static_cast<int>(maxBlock), static_cast<int>(length));
  if (text != nullptr) nlFree(text);
  return RC_MEDIA_DEVICE_ERROR;
}

int DccPvrTapeObj::psPvrTapeClose() {
  if (tape_ == nullptr) return 0;
  TRACE(TR_PSTAPE, "psPvrTapeClose\n");
  tape_->close();
  tape_.reset();
  return 0;
}

int DccPvrTapeObj::psPvrGoToHomePosition() {
  // Without an open tape an invalid-handle error stands in, which decodes to a failure, so the
  // caller gets RC_TAPE_REWIND_FAILED and no null pointer is used.
  const uint32_t err = tape_ == nullptr ? host::kErrInvalidHandle : tape_->rewind();
  if (err != 0) TRACE(TR_PSTAPE, "psPvrGoToHomePosition: Error %d rewinding tape\n", static_cast<int>(err));
  return pvrDecodeDwRc(err) != 0 ? RC_TAPE_REWIND_FAILED : 0;
}

int DccPvrTapeObj::GetMaxBlockSize(uint32_t* maxBlockSize) {
  if (tape_ == nullptr) return RC_MEDIA_DEVICE_ERROR;
  uint32_t bytes = 0;
  uint32_t err = tape_->maxBlockSize(&bytes);
  if (err != 0) {
    TRACE(TR_PVR, "GetMaxBlockSize(): GET_TAPE_DRIVE_INFORMATION, retry rc %d\n", static_cast<int>(err));
    // The query is repeated once before it counts as failed. *maxBlockSize is written only on
    // success, so callers should set it beforehand.
    err = tape_->maxBlockSize(&bytes);
  }
  const int rc = pvrDecodeDwRc(err);
  if (rc != 0) {
    TRACE(TR_PVR, "GetMaxBlockSize(): Error %d getting drive information.\n", rc);
    return rc;
  }
  *maxBlockSize = bytes;
  TRACE(TR_PVR, "PvrPsTape GET_TAPE_DRIVE_INFORMATION, maxblocksize %d\n", static_cast<int>(bytes));
  return 0;
}

// Reads one block and checks that it starts with the expected label name. name must have at least
// nameLength characters, as that many are compared.
int DccPvrTapeObj::readLabel(const char* name, uint8_t* label, uint32_t* count) {
  TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: try to read %s\n", name);
  *count = 0;
  const int rc = pvrDeviceRead(label, vsTapeLabel::length, count);
  if (rc != 0) {
    TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: Error %d reading %s\n", rc, name);
    return rc;
  }
  // A block shorter than the label name cannot be a label, and comparing it would use bytes that
  // were not read.
  if (*count < vsTapeLabel::nameLength) return RC_TAPE_BAD_LABEL;
  uint8_t head[vsTapeLabel::nameLength];
  // Tape labels are in EBCDIC, where "VOL1" is E5 D6 D3 F1. Only a copy of the name is converted;
  // label keeps its original bytes because pvrDeviceReadLabelBlocks converts the HDR2 block
  // itself, and a second conversion would garble it.
  std::memcpy(head, label, sizeof head);
  cuConvertCharSet(EBCDIC, CS_ASCII, head, sizeof head);
  if (std::memcmp(head, name, sizeof head) != 0) {
    TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: Error invalid volume header; Expected %s\n", name);
    return RC_TAPE_BAD_LABEL;
  }
  return 0;
}

// Expects VOL1, HDR1 and HDR2 in this order, then either a tape mark or a UHL1 label with one more
// read behind it. Must be called with the tape rewound and bOpen_ set.
int DccPvrTapeObj::pvrDeviceReadLabelBlocks(uint32_t* blockLength) {
  uint8_t label[vsTapeLabel::length] = {};
  uint32_t count = 0;
  int rc = readLabel("VOL1", label, &count);
  if (rc == 0) rc = readLabel("HDR1", label, &count);
  if (rc == 0) rc = readLabel("HDR2", label, &count);
  if (rc != 0) return rc;
  // The block length: five digits at offset 5 of the converted HDR2.
  uint8_t text[vsTapeLabel::hdr2Converted + 1] = {};
  std::memcpy(text, label, vsTapeLabel::hdr2Converted);
  cuConvertCharSet(EBCDIC, CS_ASCII, text, vsTapeLabel::hdr2Converted);
  // The extra zero byte ends the string for sscanf, since the digits have no terminator on the
  // tape.
  char digits[vsTapeLabel::hdr2BlockLengthDigits + 1] = {};
  std::memcpy(digits, text + vsTapeLabel::hdr2BlockLength, vsTapeLabel::hdr2BlockLengthDigits);
  int length = 0;
  // An HDR2 beginning "HDR2F32760" gives 32760. Zero or text that is not a number leaves
  // *blockLength unchanged and is no error, so callers start it at 0.
  if (std::sscanf(digits, "%5d", &length) == 1 && length > 0 && blockLength != nullptr)
    *blockLength = static_cast<uint32_t>(length);

  TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: try to read UHL1\n");
  rc = pvrDeviceRead(label, vsTapeLabel::length, &count);
  // RC_FINISHED is expected here: it means the tape mark came directly after HDR2 and there is no
  // UHL1.
  if (rc != 0 && rc != RC_FINISHED) {
    TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: Error %d reading UHL1\n", rc);
    return rc;
  }
  if (count < vsTapeLabel::length) {
    // The tape mark follows HDR2.
    TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: returning %d\n", 0);
    return 0;
  }
  uint8_t head[vsTapeLabel::nameLength];
  std::memcpy(head, label, sizeof head);
  cuConvertCharSet(EBCDIC, CS_ASCII, head, sizeof head);
  if (std::memcmp(head, "UHL1", sizeof head) != 0) {
    TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: Error invalid volume header; Expected UHL1\n");
    return RC_TAPE_BAD_LABEL;
  }
  TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: dummy-read\n");
  // With a UHL1 present the tape mark has not been read yet. This read takes it, so that the
  // caller's first read doesn't stop at once with RC_FINISHED.
  rc = pvrDeviceRead(label, vsTapeLabel::length, &count);
  rc = rc == 0 || rc == RC_FINISHED ? 0 : RC_MEDIA_DEVICE_ERROR;
  TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: returning %d\n", rc);
  return rc;
}

int DccPvrTapeObj::pvrDeviceSkipLabelBlocks() {
  uint8_t label[vsTapeLabel::length];
  uint32_t count = 0;
  int rc = 0;
  // Results of the first three reads are dropped, and only the fourth is returned. On a tape with
  // just VOL1, HDR1 and HDR2 that one meets the tape mark, so RC_FINISHED is then the normal
  // outcome.
  for (int i = 0; i < 4; ++i) rc = pvrDeviceRead(label, vsTapeLabel::length, &count);
  return rc;
}
