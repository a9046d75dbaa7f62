// The backup side's face of the file layer: a walk of one file space that
// gives each entry once, with its attribute record, the attribute block an
// insert sends for it (attrib_block.h) and, on request, its data stream
// (fio_stream.h). Engines take this instead of the scan, the attribute
// read and the stream functions beneath it.
//
// The walk reads each directory through one descriptor (the directory
// scan, dir_scan.h): the record of an entry is the one the scan builds
// from its one look, equal to what fioGetAttrib reads for the same name.
// A directory is given before what it holds; the walk goes depth first.
// Symbolic links are given as they are, never followed; each name of a
// hard-linked file is an entry of its own (device, inode and link count
// tell them). A directory that loops back to itself or an ancestor is
// given but not entered. Entries the scan skips (names too long or not
// representable, excluded objects) are not given.
//
// A source belongs to one thread at a time. It keeps no process-wide state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block_format.h"

struct fioHandle;
struct fileSpec;

// One entry of the walk.
struct fioSourceEntry {
  std::u16string hl;   // its directory, "\" between names ("" for the root)
  std::u16string ll;   // "\" and its name
  Attrib attrib;
  uint8_t block[attribblock::kMaxBlockThis];  // the attribute block to send
  size_t blockLength;
  uint64_t device;
  uint64_t inode;
  uint32_t linkCount;
  bool isDirectory;
  bool looped;         // a directory that loops back: not entered
};

// The data stream of one object, as the backup sends it. Closed by its
// destructor when not closed before.
class fioObjectStream {
 public:
  ~fioObjectStream();
  fioObjectStream(const fioObjectStream&) = delete;
  fioObjectStream& operator=(const fioObjectStream&) = delete;

  // The next bytes into buffer (room of at least 10 bytes): 0 with *got
  // (at most 8 bytes of room stay unused), RC_FINISHED at the end with
  // nothing placed, or the stream's code (fio_stream.h), which it then
  // keeps answering.
  [[nodiscard]] int read(uint8_t* buffer, uint32_t room, uint32_t* got);
  // Closes the object: 0 or the close's code. Once only.
  [[nodiscard]] int close();

 private:
  friend class fioObjectSource;
  fioObjectStream(fileSpec* spec, fioHandle* handle) : spec_(spec), handle_(handle) {}
  fileSpec* spec_;
  fioHandle* handle_;
};

class fioObjectSource {
 public:
  ~fioObjectSource();
  fioObjectSource(const fioObjectSource&) = delete;
  fioObjectSource& operator=(const fioObjectSource&) = delete;

  // A walk of the file space fsName (a drive "Q:" or share name) from the
  // directory topHl ("" for its root; the directory itself is not an
  // entry). 0 with *out; RC_INVALID_PARM for a null pointer; RC_NO_MEMORY.
  [[nodiscard]] static int open(const std::u16string& fsName, const std::u16string& topHl,
                                std::unique_ptr<fioObjectSource>* out);

  // The next entry into *entry: 0; RC_FINISHED when the walk is done; or
  // the scan's code for a directory that cannot be read (RC_ACCESS_DENIED,
  // the codes of dir_scan.h): the walk leaves that directory and goes on
  // with the next call. An entry whose record cannot be sent gets
  // blockLength 0.
  [[nodiscard]] int next(fioSourceEntry* entry);

  // Opens the data stream of an entry this source gave. 0 with *out, or
  // the open's code (fio_stream.h); RC_NO_MEMORY.
  [[nodiscard]] int openStream(const fioSourceEntry& entry, std::unique_ptr<fioObjectStream>* out);

 private:
  struct Level;
  fioObjectSource() = default;
  [[nodiscard]] int enter(const std::u16string& hl);
  std::u16string fs_;
  std::vector<std::unique_ptr<Level>> levels_;
  std::u16string pendingDir_;  // a directory just given, entered on the next call
  bool hasPending_ = false;
};
