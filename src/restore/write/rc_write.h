// Writing restored objects: one object's data, verb by verb as it arrives
// from the server, into its destination. The stream header at the start
// (rc_stream_header_format.h) is read first, the encryption key checked,
// the data deciphered, expanded when compressed and written through the
// file layer's object sink (fileio/object_sink.h), which restores a file
// under a temporary name and gives it its real name only when it is whole.
//
// For each object the verb handlers call, in order:
//   rcPrepareState once per request (the state's request flags);
//   rcBeginObject with the destination and attributes (needOpen set);
//   for every data verb: rcInitDataTransformer while the stream header is
//   not yet whole (rcHeaderReady), then rcWriteFile; the last data verb is
//   EndObjData or EndFramedData (a verb without data: the end of the
//   stream);
//   rcCloseFile.
//
// Nothing is written before the key is checked, over the object's first
// enciphered bytes (the cipher's block and ten bytes): where the first data
// verb brings them, there, else held across data verbs until there are
// enough or the object ends; an object too short for the check is judged
// by the padding of its last block (AES) and by whether its data can be
// read (150, 129, 176 then give 4583). A key that does not fit gives 4580
// and leaves no file behind.
//
// Prompts answer through the restore object's status callback; the global
// data's replace mode and open kind are shared by every consumer.
//
// Return codes beyond the file layer's: 4580 the key does not fit, 4581 no
// key available, 4583 the data cannot be read under an unverified key, 4584
// an encryption type this client does not have, 150 a stream header of an
// unknown version, 144 the object is skipped, 159 skipped at a prompt, 101
// stopped by the user.
//
// One consumer thread per restore object and state.
#pragma once

#include <cstdint>
#include <functional>

#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/object_sink.h"
#include "restore/control/rest_obj.h"
#include "restore/write/rc_stream_header_format.h"

class Crypto;
class fioObjectSink;
struct KeyRingObj;
struct RestoreSpec;
struct Sess;
struct fileSpec;

// Data verbs the writer tells apart.
enum : uint32_t {
  RC_VERB_DATA = 0x07,
  RC_VERB_END_OBJ_DATA = 0x51,
  RC_VERB_PARTIAL_OBJ_DATA = 0x52,
  RC_VERB_EXT_DATA = 0x100,
  RC_VERB_FRAMED_DATA = 0x200,
  RC_VERB_END_FRAMED_DATA = 0x300,
  RC_VERB_STREAM_MARKER = 0x400,
};

// Where the data of a verb begins.
constexpr uint32_t RC_FRAMED_DATA_OFFSET = 51;
constexpr uint32_t RC_EXT_HEADER_LEN = 12;
constexpr uint32_t RC_SHORT_HEADER_LEN = 4;

// Key check states of an enciphered object.
enum : int {
  RC_KEY_UNCHECKED = 0,
  RC_KEY_VERIFIED = 1,
  RC_KEY_UNVERIFIED = 2,  // too short for the check
};

struct rcState {
  rcState();
  ~rcState();
  rcState(const rcState&) = delete;
  rcState& operator=(const rcState&) = delete;

  uint32_t verbType = 0;
  uint32_t verbLen = 0;
  uint32_t extHeader = 0;  // 1: the verb has the 12-byte header
  uint32_t headerLen = 0;
  uint32_t actSize = 0;
  uint64_t startClock = 0, lastClock = 0;  // steady microseconds
  uint32_t dataOffset = 0;  // header bytes consumed from the current data
  const uint8_t* dataP = nullptr;
  uint32_t dataLen = 0;
  uint32_t cmStatus = 0;
  uint32_t bytesWritten = 0;
  uint32_t compressed = 0;
  Attrib attrib{};
  fioObjectSink* fileHandle = nullptr;
  fileSpec* destSpec = nullptr;
  uint32_t needOpen = 0;
  uint32_t fileGood = 0;
  uint32_t existingSkipped = 0;
  // The way the object's next open treats an existing file, as an answer
  // about this object alone gave it (replace, retry); 0: the operation's
  // (globalData->openKind). Other writers' objects keep asking meanwhile.
  uint8_t openKind = 0;
  double percent = 0;  // the microseconds the last progress message was sent with
  uint32_t notDone = 0;
  // The object failed part-way, was reported and the answer was to go on:
  // the rest of its data is not written and it is not restored.
  uint32_t gaveUp = 0;
  // The code the object's finish failed with in rcCloseFile (0: it did
  // not fail, or was not tried): the object is not restored and nothing
  // of it is left. Cleared for each object.
  int closeRc = RC_OK;
  // The verb being handled: its whole bytes (the data begins at 51 in a
  // FramedData verb, at 12 in an extended one, at 4 in a short one).
  const uint8_t* verbP = nullptr;
  uint32_t endOfData = 0;
  uint32_t subfileBase = 0, subfilePart = 0;
  void* subfileRec = nullptr;
  rcStreamHeader fdb{};
  uint8_t fdbRaw[rcfdb::kLongLength] = {};
  uint8_t fdbHave = 0;
  uint32_t fdbPartial = 0;
  uint32_t fdbReady = 0;  // the stream header is whole
  uint8_t* dataBuf = nullptr;
  uint32_t transparentOn = 0;
  qsChar transparentKey[RS_KEY_CHARS] = {};
  uint32_t noQuery = 0, restart = 0;
  // Enciphered bytes held until the key can be checked.
  uint8_t* held = nullptr;
  uint32_t heldLen = 0, heldCap = 0;
  int keyState = RC_KEY_UNCHECKED;
  uint32_t cipherStarted = 0;
  uint32_t endSeen = 0;  // the end of the object's data has been handled
  // The directory of the last object, held open for the next (the objects
  // of a directory mostly come together).
  fioHeldDir heldDir;
  // With several writers: waits, before an object that names other names
  // of itself (hard links) is finished, until the objects before it are
  // done (fioObjectSink::setBeforeLinkedFinish). Empty: nothing waits.
  std::function<void()> beforeLinkedFinish;
};

// Clears the transparent key and frees the state's buffers.
void rcResetState(rcState* st);
// Resets the state for a request.
void rcPrepareState(RestObj* obj, const RestoreSpec* spec, rcState* st);
// Sets the state up for the next object (destination and attributes; the
// caller keeps destSpec): needOpen 1, the header and key state cleared.
void rcBeginObject(rcState* st, fileSpec* destSpec, const Attrib& attrib);
// Points the state at the next verb (its whole bytes and length).
void rcSetVerb(rcState* st, uint32_t verbType, const uint8_t* verb, uint32_t verbLen);
// True once the stream header of the object is whole.
inline bool rcHeaderReady(const rcState* st) { return st->fdbReady != 0; }

// The stream header from the first data of the object: 0 (also when more
// bytes are needed: fdbPartial), 150, 4584, 4581, the expander's or the
// cipher's code. *crypto receives a cipher for an enciphered object (the
// caller deletes it with delete_Crypto) or null.
int rcInitDataTransformer(rcState* st, RestObj* obj, Crypto** crypto, KeyRingObj* keyRing);
// Checks the key over the held bytes: 0 with *valid 1 (or *unverified 1
// when there are too few bytes), 140 with *valid 0 when no key fits, the
// status callback's answer, or the cipher's code.
int CheckKeyValidity(int* valid, int* unverified, RestObj* obj, rcState* st,
                     KeyRingObj* keyRing);
// One data verb (rcSetVerb before): see the file comment.
int rcWriteFile(RestObj* obj, const RestoreSpec* spec, rcState* st, Crypto* crypto,
                KeyRingObj* keyRing);
// Opens the destination (directories are made); 0 or a file-layer code.
int rcOpenForRestore(RestObj* obj, const RestoreSpec* spec, rcState* st, Attrib* outAttrib,
                     int attribFlag);
// Finishes the object: it gets its real name (or, when it was in use, is
// scheduled to replace it at the next reboot). 0 without an open object.
// A failure leaves nothing of the object, is kept in closeRc and
// returned; a write failure (165) is reported here (status message 4,
// fileGood 0, notDone 1), and 101 returned when the user answers that
// report with a stop; any other failure is the caller's to report.
int rcCloseFile(RestObj* obj, rcState* st);
// Drops the object in progress: nothing of it remains.
void rcAbandonFile(rcState* st);
// An object without data: 140 when created. A file is opened and closed
// as one with data: closeRc tells a failure of its close from one of its
// open.
int rcCreateZeroLengthFile(RestObj* obj, const RestoreSpec* spec, rcState* st);
// Recomputes the open kind from the replace mode.
void rcApplyReplace(RestObj* obj);

// The prompts (the status record's destination is set first). Access
// denied and in use answer 101 for a stop, 159 for a skip (the answers 140,
// 142 and 144 skip the object, 905 this one and every later one), 143 to
// open again (143 and 904).
int rcAccessDenied(RestObj* obj, const RestoreSpec* spec, rcState* st);
int rcHandleInUseCallBack(RestObj* obj, const RestoreSpec* spec, rcState* st);
int rcFileExists(RestObj* obj, const RestoreSpec* spec, rcState* st);
int rcDiskFull(RestObj* obj, const RestoreSpec* spec, rcState* st, int code);
// The session re-open's progress (session/signon/sc_check.h, word the
// restore object): event kinds 1 to 5 go out as status messages 20 to 24,
// the event's text (the time left while it waits) as the status record's
// object text. The callback's answer: 140 goes on, any other stops the
// re-open.
int rcReopenCallback(Sess* sess, int kind, void* word, const qsChar* text);

