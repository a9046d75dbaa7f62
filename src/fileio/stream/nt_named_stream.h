// The named-stream mechanism (block 32, row 19 of sdbVector) and the five
// restore-only mechanisms of the Macintosh file services' streams (blocks
// 19 to 23, rows 7 to 11). Named streams live where host/named_streams.h
// keeps them (one extended attribute each, at most 64 KiB).
//
// Backup sends every named stream of the object, one after the other, in
// pieces of any size; restore takes the block in pieces of any size (one
// byte at a time included), checks every header against the block and
// creates each stream when its contents are complete. A stream longer than
// the host keeps is skipped (its bytes consumed, the error log told) and
// the mechanism's close answers 288 once the rest of the object is in.
// The streams of the Macintosh file services are restored as the named
// streams "AFP_AFPInfo", "AFP_Info", "AFP_Resource", "AFP_DeskTop" and
// "AFP_IndIndex".
//
// Streams travel only for objects on a volume that keeps them (NTFS, or
// any volume whose flags carry named streams, 0x40000); elsewhere a
// restore consumes the blocks without effect.
//
// Codes: 0; 102; 106 the wrong direction; 109 a backup open without an
// attribute record, or a bad stream id; 110 a bad handle; 122 a bad
// version or magic; 152 a stream that changed while it was read; 197 a
// corrupt block (a name too long, a header out of step with the magic);
// 288 a stream that could not be created; translated system errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct fileSpec;
struct Attrib;

constexpr uint32_t NT_NAMED_STREAM_MAGIC = 0x56238949;
constexpr uint32_t ALT_STREAM_MAGIC = 0x03171962;

// The name a stream has in a block (":name:$DATA", UTF-16; an extended
// attribute's stream ":user.note:$XATTR") of a stream's host name (UTF-8),
// and back: the host name of a block's name (a leading ":" and a trailing
// ":$DATA" dropped).
std::u16string fioBlockStreamName(const std::string& hostName);
std::string fioHostStreamName(const std::u16string& blockName);

// One stream of a block, for building and checking blocks.
struct fioNamedStream {
  std::string name;  // host name
  std::string contents;
};
// The block of version 1 carrying the streams in order.
std::string fioBuildNamedStreamBlock(const std::vector<fioNamedStream>& streams);

// Takes a block in pieces without a file: the streams it carries are
// appended to *out. Used by the mechanism's write and by the fuzz target.
class fioNamedStreamParser {
 public:
  // 0, or the block's code (122, 197); after a code every later call
  // answers it again. *took the bytes consumed (all of them on 0).
  int feed(const uint8_t* data, size_t len, size_t* took);
  // The block has been taken whole.
  bool done() const { return state_ == kDone; }
  // A complete stream, handed to the caller once: true while there is one.
  bool next(fioNamedStream* stream);
  // Streams whose contents matched the magic's bytes (logged by the caller).
  uint32_t magicInData() const { return magicInData_; }
  // The next stream's length exceeds what a stream may hold here: its
  // contents are consumed, not kept (skipped() counts them).
  void setLimit(uint64_t limit) { limit_ = limit; }
  uint32_t skipped() const { return skipped_; }

 private:
  enum State { kMain, kSub, kName, kData, kDone };
  int fail(int rc) { return failed_ = rc; }
  int step(const uint8_t* data, size_t len, size_t* used);
  int endSubHeader();
  int endName();
  void endStream();
  void scanMagic(uint8_t b, bool* complete);

  State state_ = kMain;
  int failed_ = 0;
  uint8_t version_ = 0;
  std::string gather_;
  size_t want_ = 0;
  uint32_t count_ = 0, finished_ = 0;
  uint32_t nameLength_ = 0;
  uint64_t streamLength_ = 0, moved_ = 0;
  bool keep_ = true;
  int matched_ = 0;
  uint32_t magicInData_ = 0;
  bool magicSeenThisStream_ = false;
  uint64_t limit_ = UINT64_MAX;
  uint32_t skipped_ = 0;
  int carry_ = -1;  // the byte after a code-page name: the first of what follows
  fioNamedStream current_;
  std::vector<fioNamedStream> ready_;
};

int NTNamedStreamOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                      void** mechHandleP, void* objHandle);
int NTNamedStreamRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP);
int NTNamedStreamWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP);
int NTNamedStreamClose(void* mech);

int AfpAfpInfoOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int AfpInfoOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int AfpResourceOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int AfpDeskTopOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int AfpIndIndexOpen(fileSpec*, Attrib*, uint16_t, uint64_t*, void**, void*);
int AltStreamOpen(fileSpec* spec, Attrib* attrib, uint16_t openType, uint64_t* sizeP,
                  void** mechHandleP, void* objHandle, uint32_t streamId);
int AltStreamRead(void* mech, uint8_t* buffer, uint32_t len, uint32_t* gotP);
int AltStreamWrite(void* mech, const uint8_t* buffer, uint32_t len, uint32_t* doneP);
int AltStreamClose(void* mech);
