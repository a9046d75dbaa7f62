// The record the restore engine hands with every restore status message
// (RestStatusInfo): what the restore status callback of the worker's
// tasklet (restore_callbacks.cpp) reads of the object, the request and the
// operation. The restore engine owns it (one per restore object, zeroed
// when made) and fills the members an event needs before it reports it;
// texts are the engine's and are copied by whoever keeps them.
//
// Facts of the restore engine the callback cannot reach itself come with
// the record: the operation's kind and the correspondence table's file-space
// names (through fsNameOf).
#pragma once

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "fileio/attrib/attrib.h"

struct Sess;
struct fileSpec;
struct DccRemoteOpRecord;

// Key texts: 64 characters and the terminator.
constexpr int RS_KEY_CHARS = 65;

// Characters of a backup-set volume name.
constexpr int RS_VOLUME_NAME_CHARS = 4224;

struct RestStatusInfo {
  // ---- The restore core's own members ----
  uint8_t replaceAnswer;   // the replace mode as the request was prepared
  int32_t skipAll;
  const qsChar* encrKey;   // the key text the object is tried with (usedKey), or null
  qsChar usedKey[RS_KEY_CHARS];  // a copy of that key text
  qsChar keyText[RS_KEY_CHARS];  // a key entered at the key prompt (message 84)
  Sess* sess;
  void* reconnectData;
  int32_t inUse;
  int32_t replaceAtReboot;
  fileSpec* destSpec;      // the destination of the prompt or message
  qsChar* ownLl;           // the destination's own low-level name (pool copy)
  qsChar* tempLl;          // the temporary low-level name written instead
  int32_t auditLogging;    // the audit level (above 0: audit lines are written)
  uint64_t lanFree[4];     // the LAN-free byte counts, in the order the totals take them

  // ---- The object ----
  uint32_t fsId;
  const qsChar* objectText;   // the object's text (failures, missing components)
  const qsChar* text2;        // source names of failures; the destination's high-level name
  const qsChar* text3;        // the destination's low-level name
  const qsChar* fsName;       // display names
  const qsChar* hlName;
  const qsChar* llName;
  const qsChar* srcFs;        // the source's names (failures 122, 150, 287)
  const qsChar* srcHl;
  const qsChar* srcLl;
  Attrib attrib;              // attribute byte, type word, size, modification time

  // ---- The request ----
  int32_t reqAnswersAll;      // 1: the request already answers every prompt
  int32_t reqWaitKind;
  const qsChar* reqWaitVolume;
  const qsChar* reqWaitLocation;
  void* reqKeyRecord;         // the encryption key record a key prompt fills
  int32_t reqJournalNotify;
  void* reqJournalHandle;
  int16_t reqDriveNumber;
  const qsChar* reqReopenText;
  int32_t reqRestoreOption;
  int32_t reqDirectory;
  fileSpec* reqLocalSpec;
  uint32_t reqVolumeSequence;  // the backup-set volume
  qsChar reqVolumeName[RS_VOLUME_NAME_CHARS];
  uint8_t reqVolumeClass;      // the device class of the volume named: 1 a file, 2 a tape (0: by its name)
  uint32_t reqVolumePosition[2];
  qsChar* reqMsgBuffer;       // the restore message buffer (emptied after "restored")
  const qsChar* reqMsgText;
  int32_t reqRestoreType;
  int32_t reqRemoteOp;
  uint8_t reqNodeId[32];

  // ---- The operation ----
  const qsChar* statusText;
  const DccRemoteOpRecord* remoteOp;
  uint64_t filesProcessed;
  int32_t operationKind;      // the restore controller's kind: 5 restore, 6 retrieve, 22, ...
  // The correspondence table's name of a file space (null: none known).
  const qsChar* (*fsNameOf)(void* context, uint32_t fsId);
  void* fsNameContext;        // null: no correspondence table
};
