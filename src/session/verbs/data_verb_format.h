// The verbs that carry stored objects back from the server: the retrieve
// stream (BeginObjData, the data verbs, EndObjData, ended by the server's
// EndTxn) and the no-query restore stream (an object header, the data
// verbs, EndObjData, EndTxn every so many bytes, EndNoQueryRestore), with
// the answers the client gives inside them. One layout for both ends: the
// restore engine's readers and the storage-server stand-in's builders.
//
// Offsets count from the verb's first byte; integers are big-endian; object
// ids travel as their high then their low 32-bit half; "desc" is a 4-byte
// descriptor (u16 offset from the data area, u16 length); the data area
// starts at the fixed length; bytes no field covers are zero. Codes and
// fixed lengths are VB_<name> and VBLEN_<name> of the verb catalogue.
//
//   BeginObjData          0x50      12  4 u32 versIdHi, 8 u32 versIdLo
//   BeginObjDataEnhanced  0x50100   41  12 u8 version (1), 13 u32 versIdHi,
//                                       17 u32 versIdLo, 21 desc clientEncrKey,
//                                       25..40 reserved
//   Data                  0x07       4  the object's bytes after the header
//   ExtData               0x100     12  the object's bytes after the header
//   PartialObjData        0x52       4  the object's bytes after the header
//   StreamMarker          0x400     13  12 u8 type (2: another stream of the
//                                       same object follows)
//   EndObjData            0x51      13  4 u32 versIdHi, 8 u32 versIdLo,
//                                       12 u8 abortReasonCode (0: whole)
//   EndFramedData         0x300     52  12 u8 version, 13 u16 flags, 15 u32 seqNo,
//                                       19 u32 crc, 23 u8 abortReasonCode,
//                                       24 u32 objIdHi, 28 u32 objIdLo,
//                                       32 u32 blockPos, 36 u32 offsetPos
//   ObjectInsNorm         0x1000   149  (a backup set's entry) 83 u32 objIdHi,
//                                       87 u32 objIdLo; the rest is read by the
//                                       backup-set readers
//   EndNoQueryRestore     0x55       5  4 u8 abortReasonCode
//   EndObjectNoQueryRestore 0x1700  29  12 u8 abortReasonCode, 13..28 reserved
//   RestoreObjectInfo     0x7200    48  12 u8 version (1), 13 u16 lanFreePath,
//                                       15 u16 lanPath, 17 date timeStamp,
//                                       24..47 reserved
//   MediaMount            0x57      36  4 desc devClass, 8 desc volume (both
//                                       kind 9), 12 desc fsName (kind 0),
//                                       16 desc hl (kind 1), 20 desc ll
//                                       (kind 2), 24..35 reserved
//   MediaMountResp        0x58       5  4 u8 resp (MOUNT_*)
//   ConfirmRespNum        0x56       7  4 u8 resp, 5 u16 nextConfirm
//   EndTxnResp            0x54       6  4 u8 resp (1 commit, 2 abort),
//                                       5 u8 confirmReq
//
// The no-query restore's object header is the BackInsNormEnhanced layout
// of the backup verbs, sent by the server: names, type, classes, owner,
// objInfo, the size estimate at 46, and at 82 the object's key when it has
// one.
//
// The key of an object (clientEncrKey of BeginObjDataEnhanced and of the
// no-query header) is DATA_KEY_PREFIX_LEN bytes of DATA_KEY_PREFIX_BYTE,
// then the key text, the whole enciphered with the session's password
// cipher when the session's key-encryption flag is set. The prefix is the
// one the backup inserts put before the key they send.
#pragma once

#include <cstddef>
#include <cstdint>

#include "session/verbs/cu_backup_verbs.h"

// BeginObjData and EndObjData.
constexpr uint32_t BOD_VERS_ID_HI = 4, BOD_VERS_ID_LO = 8;
constexpr uint32_t EOD_VERS_ID_HI = 4, EOD_VERS_ID_LO = 8, EOD_ABORT_REASON = 12;

// BeginObjDataEnhanced.
constexpr uint32_t BODE_VERSION = 12, BODE_VERS_ID_HI = 13, BODE_VERS_ID_LO = 17,
                   BODE_CLIENT_ENCR_KEY = 21;
constexpr uint8_t BODE_VERSION_1 = 1;

// EndFramedData and ObjectInsNorm.
constexpr uint32_t EFD_ABORT_REASON = 23, EFD_OBJ_ID_HI = 24, EFD_OBJ_ID_LO = 28;
constexpr uint32_t OIN_OBJ_ID_HI = 83, OIN_OBJ_ID_LO = 87;

// StreamMarker.
constexpr uint32_t STREAM_MARKER_TYPE = 12;
constexpr uint8_t STREAM_MARKER_NEW_STREAM = 2;

// EndNoQueryRestore and EndObjectNoQueryRestore.
constexpr uint32_t ENQR_ABORT_REASON = 4, EONQR_ABORT_REASON = 12;

// RestoreObjectInfo.
constexpr uint32_t ROI_VERSION = 12, ROI_LAN_FREE_PATH = 13, ROI_LAN_PATH = 15,
                   ROI_TIME_STAMP = 17;
constexpr uint8_t ROI_VERSION_1 = 1;

// MediaMount and its answer.
constexpr uint32_t MM_DEV_CLASS = 4, MM_VOLUME = 8, MM_FS_NAME = 12, MM_HL = 16, MM_LL = 20;
constexpr uint32_t MMR_RESP = 4;
enum : uint8_t { MOUNT_WAIT = 1, MOUNT_STOP = 2, MOUNT_SKIP = 3, MOUNT_WAIT_QUIET = 4 };

// ConfirmRespNum and EndTxnResp.
constexpr uint32_t CRN_RESP = 4, CRN_NEXT_CONFIRM = 5;
constexpr uint32_t ETR_RESP = 4, ETR_CONFIRM_REQ = 5;

// Abort reasons of EndObjData the restore side treats apart: 5 ends an
// object whose data the server could not send (an empty one is created),
// 40 an object whose data was skipped.
enum : uint8_t { DATA_ABORT_NO_DATA = 5, DATA_ABORT_SKIPPED = 40 };

// The key's framing.
constexpr uint8_t DATA_KEY_PREFIX_BYTE = CU_KEY_CHECK_BYTE;
constexpr size_t DATA_KEY_PREFIX_LEN = CU_KEY_CHECK_LEN;
// The longest key field the restore side takes (prefix, key text and the
// cipher's padding): longer ones are refused, not copied.
constexpr size_t DATA_KEY_FIELD_MAX = 81;
