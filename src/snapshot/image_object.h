// ImageObject: one image operation (backup, restore, query) of a volume,
// a file or a block device, through the image plug-in (type 5). It binds
// the session, the loaded plug-in and the server correspondence table of
// the node, fills the plug-in's request blocks (platform/pi_image_format.h)
// and calls its entry points; the plug-in reports progress through
// ImageCallback, which passes it on to the installed status callbacks.
//
// The plug-in signs on sessions of its own with the identity of the open
// block, through the client's session services handed to it at
// initialisation (image_session.h). The open block's password fields are
// wiped as soon as the open returns and never traced.
//
// Every function answers a client return code; plug-in codes are
// sign-extended. The object belongs to one consumer thread; ImageCallback
// runs on the plug-in's threads and takes no lock.
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "platform/pi_image_format.h"

struct ieOptValues;
struct optStruct;

class ctObject;
struct PiObj;
struct Sess;
struct fileSpec;
struct qsLinkedList;

// Return codes of the image layer.
constexpr int IMG_RC_SERVER_NO_IMAGE = 58;   // the server has no image function
constexpr int IMG_RC_NO_MOUNT_POINT = 41;    // another consumer retries
constexpr int IMG_RC_RETRY = 143;            // the caller repeats the operation
constexpr int IMG_RC_NO_DEST = 266;          // the restore's destination is not there
constexpr int IMG_RC_NO_SOURCE = 163;        // the image's file space is not on the server
constexpr int IMG_RC_NO_VOLUME_FS = 2;       // the volume's server file space is missing
// The server's function-map bit for image operations.
constexpr int IMG_FUNC_IMAGE = 10;
constexpr int IMG_FUNC_CRC = 23;
// Bytes per read and per write unless the test flags IMGREADSIZE and
// IMGWRITESIZE say otherwise (in KiB, at most 1,048,576 bytes).
constexpr uint32_t IMG_DEFAULT_IO_SIZE = 256 * 1024;
constexpr uint32_t IMG_MAX_IO_SIZE = 1048576;
// Bit 8 of the legacy record's flag word: the request goes to another
// consumer (answer 41).
constexpr uint32_t IMG_FLAG_OTHER_CONSUMER = 0x100;

// Status messages of the legacy (backup) callback: the backup's own
// status codes (processed, start, committed, failed, timer, sent, wait),
// with the record below in place of the operation's item.
enum : int {
  IMG_LEGACY_PROCESSED = 68, IMG_LEGACY_START = 64, IMG_LEGACY_COMMITTED = 65, IMG_LEGACY_FAILED = 66,
  IMG_LEGACY_PROGRESS = 67, IMG_LEGACY_SENT = 69, IMG_LEGACY_WAIT = 70, IMG_LEGACY_INFO = 83,
  IMG_LEGACY_OBJECT = 87, IMG_LEGACY_QUERY_RESP = 88,
};
// Codes of the new-style (restore) callback.
enum : int {
  IMG_CB_ESTIMATE = 1, IMG_CB_FS_ID = 2, IMG_CB_DONE = 3, IMG_CB_FAILED = 4, IMG_CB_FINAL = 9,
  IMG_CB_PROGRESS = 10, IMG_CB_STARTED = 15, IMG_CB_PROMPT = 37, IMG_CB_OBJECT = 47,
  IMG_CB_TEXTS = 87, IMG_CB_QUERY_RESP = 88,
};

// The legacy callback's record: the request it concerns, the last code,
// the counters the plug-in's messages add to and the flag word.
struct imgLegacyRecord {
  void* request;
  int32_t rc;
  uint64_t bytes;       // kind 5
  uint64_t total;       // kind 8
  uint64_t counted;     // kind 14
  uint32_t flags;
  const qsChar* fsName;
};
// The legacy callback: (message, record, context). Its answer (0 or 140
// go on) is passed back; any other stops the plug-in.
using imgLegacyCallbackFn = int (*)(int msg, imgLegacyRecord* record, void* context);

// The new-style callback's status record.
struct imgStatusRecord {
  uint64_t estimate;
  uint64_t bytes;
  uint64_t used;
  uint32_t fsID;
  int32_t rc;
  double elapsed;
  const qsChar* text1;
  const qsChar* text2;
  const piImgQueryResp* queryResp;
  int started;            // state 5 reported once
};
// The new-style callback: (code, status record, rc, context).
using imgStatusCallbackFn = int (*)(int code, imgStatusRecord* status, int rc, void* context);

struct ImageObject {
  Sess* sess;
  PiObj* piObj;
  ctObject* serverCorrTable;
  void* clientCorrTable;        // not kept: Linux names the image's source directly
  struct fileSpec* fileSpec;     // the volume (a file or a block device), set by the caller
  struct fileSpec* destFileSpec; // the restore's destination
  uint32_t objType;
  uint32_t imgHandle;
  piImgQueryResp queryResp;
  qsChar clientDir[kPiImgPathChars];
  qsChar optionsFile[kPiImgPathChars];
  qsChar furtherPath[kPiImgPathChars];
  qsChar errorLogName[kPiImgErrorLogChars];
  qsChar fromNode[kPiImgNameChars];
  qsChar fromOwner[kPiImgNameChars];
  qsDate pitDate;
  uint8_t objState;
  int32_t noPrompt;
  int32_t restoreToFile;
  uint32_t restoreOptions;
  uint32_t restoreFlags;
  uint8_t backupOptions[16395];  // [0] image type (2; 1 dynamic), [1] uiImageTypeSet
  int32_t bRetry;
  void* cbContext;
  imgStatusRecord* statusBlock;
  imgLegacyCallbackFn legacyCallback;
  imgLegacyRecord legacyRecord;
  void* legacyRequest;
  imgStatusCallbackFn statusCallback;
  uint32_t queryExtra;
  uint32_t queryScope;
  // The open block, kept with the object so that nothing of it outlives
  // an open on the stack; its password fields are zero outside imgOpen.
  piImgOpenBlock openBlock;
  int32_t promptsAllowed;       // the test flag IMAGENOPROMPT is not set
};

// A new object for the session's image operations on fsName, or null with
// *rc: 58 (the server has no image function), 102, 4004 (no image
// plug-in; message 5250), the plug-in's initialisation code, or the server
// table's load code.
ImageObject* new_ImageObject(Sess* sess, int* rc, const qsChar* fsName, uint32_t queryScope);
// Null is accepted.
void delete_ImageObject(ImageObject* obj);

// Opens the image; the handle goes to imgHandle. The plug-in's code; 109
// when the option text does not fit the block.
int imgOpen(ImageObject* obj);
int imgClose(ImageObject* obj);
int imgBeginQuery(ImageObject* obj);
// 4123 with *resp filled, 4122 at the end, or the plug-in's code.
int imgGetNextResp(ImageObject* obj, piImgQueryResp* resp);
int imgEndQuery(ImageObject* obj);
// Each response appended to *list (created when null) as a u32 0 and the
// 6,762 bytes. The end's code after 4122, else the loop's.
int imgQueryToList(ImageObject* obj, qsLinkedList** list);
// The last image of the object's volume into queryResp.
int imgGetImageInfo(ImageObject* obj);
// Image backup of the file space of fileSpec (the volume: a drive of the
// volume table or a Linux path naming an image file or a block device). 0;
// 41 (the request goes to another consumer); 143 (repeat); RC_NOT_FOUND
// (the volume is not there; reported); the plug-in's code.
int imgSelective(ImageObject* obj);
// Merges the values of the INCLUDE.IMAGE statement that names the image
// into its send block: each value the statement gives applies unless the
// user interface set the same option (the provider and the dynamic image
// when the option's source has OPT_SRC_APPL, the others when it is
// OPT_SRC_APPL alone); uiImageTypeSet: the caller chose the image type. The
// provider the statement gives is also put in *providerOut (an IE_SNAP_
// value). 0, or 102 for a null argument.
int GetInclImageOptions(piImgSendBlock* send, const ieOptValues* statement, const optStruct* options,
                        int uiImageTypeSet, int32_t* providerOut);
// Image restore of the image of the last query response to destFileSpec
// (or its source). 0; 143 (repeat); 163; 266; the plug-in's code.
int imgRestorePick(ImageObject* obj);

void imgSetStatusCallback(ImageObject* obj, imgLegacyCallbackFn callback);
void imgSetCallbackContext(ImageObject* obj, void* context);
void imgSetRestoreCallbacks(ImageObject* obj, imgStatusCallbackFn callback, void* context,
                            imgStatusRecord* statusBlock);

// The plug-in's status callback.
int16_t ImageCallback(piImgCallbackMsg* message, piImgCallbackReply* reply);

// The trace bytes of the initialisation block (APPL, IMAGE, IMAGETHREAD,
// IMAGE_DETAIL). 102 for a null block.
int imgSetTraceFlags(piImgInitBlock* block);
// The read or write size for the value of a test flag given in KiB (set:
// whether the flag is set).
uint32_t imgIoSize(bool set, int32_t kib);
