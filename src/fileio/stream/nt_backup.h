// The BackupRead-form mechanism (block 31, row 18 of sdbVector), used for
// every object while the process-wide switch bNTBackupFormat is on (the
// test flag NTBACKUPFORMAT). Linux has no BackupRead: this module writes
// and reads the system's backup-stream form itself (backup_stream_format.h)
// from what the host keeps of an object: its security descriptor, its
// contents (sparse blocks for a file with holes), its named streams and
// its reparse buffer. A restore parks the descriptor for HlClose, writes
// contents and named streams as they arrive and sets the reparse point at
// the mechanism's close.
//
// Codes: 0; 102; 106 the wrong direction; 110 a bad handle; 122 a block
// whose first byte is not 0x01; 152 an object that changed while it was
// read; 197 a stream header out of bounds (a name or a descriptor too long,
// a sparse block shorter than its offset); 288 a named stream that could
// not be kept (answered by Close); translated system errors.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"

struct fileSpec;
struct Attrib;

constexpr uint32_t NT_BACKUP_MAGIC = 0x56238948;

// The bytes of the object's backup stream (without the header byte), as
// the attribute read records them in totalBackupStreamSize. 0 or a Win32
// error.
uint32_t fioBackupStreamSize(const std::string& path, bool isRoot, uint64_t* total);

// Takes a backup stream (after the header byte) in pieces: each stream's
// header, data and end to the calls a subclass overrides (the restore's,
// the fuzz target's).
class fioBackupStreamParser {
 public:
  struct Stream {
    uint32_t id = 0;
    std::u16string name;
    uint64_t size = 0;
  };
  // 0, 197 (a name too long or of odd length), or what onData or onEnd
  // answered; after a code every later call answers it again. *took the
  // bytes consumed.
  int feed(const uint8_t* data, size_t len, size_t* took);
  // A stream's header and name are in, its data is next; a code stops the
  // parse.
  virtual int onStart(const Stream& s) {
    (void)s;
    return 0;
  }
  // Each piece of a stream's data and where in the stream's data it starts;
  // a code stops the parse.
  virtual int onData(const Stream& s, uint64_t at, const uint8_t* data, size_t len) {
    (void)s, (void)at, (void)data, (void)len;
    return 0;
  }
  // The stream's data is complete.
  virtual int onEnd(const Stream& s) {
    (void)s;
    return 0;
  }
  virtual ~fioBackupStreamParser() = default;
  // Between streams (the stream so far is complete).
  bool between() const { return state_ == kHeader && gather_.empty(); }

 private:
  enum State { kHeader, kName, kData };
  State state_ = kHeader;
  std::string gather_;
  Stream current_;
  uint32_t nameSize_ = 0;
  uint64_t moved_ = 0;
  int failed_ = 0;
};

int NTBackupOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                 void** mechHandleP, void* objHandle);
int NTBackupRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP);
int NTBackupWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP);
int NTBackupClose(void* mech);
