// Field offsets of the object-set verbs: the queries a client sends about
// a backup set kept on files or tapes and their answers, the volume
// exchange of the media reader, and the records a backup set's volumes
// hold (a stream of verbs in the client-server framing). The virtual
// server's codec (vserver/vs_cu.h), the storage-server stand-in's
// object-set members and the backup-set writer of tests/support read and
// write them from here.
//
// Offsets count from the verb's first byte; numbers are big-endian; a
// 64-bit value travels as its high then its low u32; "desc" is a 4-byte
// descriptor (u16 offset from the data area, u16 length); "date" 7 bytes
// (year big-endian). Codes and fixed lengths are VB_<name> and
// VBLEN_<name> of the verb catalogue; the data area starts at the fixed
// length. "ext" marks the extended header (type 8, code at 4, length at 8).
//
//   ObjectDescQry      0xB8     48  4 version, 5 desc node, 9 desc descr,
//                                   13 desc owner, 17/24 date insDate bounds,
//                                   31 objectSetType, 32 objectSetDataType
//   ObjectDescQryResp  0xB9     38  4 version, 5 desc descr, 9 desc owner,
//                                   13 date insDate, 20 descrVer, 21 objectSetType,
//                                   22 objectSetDataType
//   ObjectSetQuery     ext 0x1400 90  12 version, 13 desc node, 17 desc owner,
//                                   21 desc objectSetName, 25 objectSetType,
//                                   26 desc descr, 30/37 date insDate bounds,
//                                   44/51 date expDate bounds, 58 objectSetDataType,
//                                   59 tocReqd
//   ObjectSetInsNorm   ext 0x1100 122 12 version, 13 desc nodeName, 17 desc platform,
//                                   21 desc domainName, 25 desc objectSetName,
//                                   29 objectSetType, 30 tocExists, 31 desc fsNameList,
//                                   35 desc descr, 39 desc command, 43 desc langAttr,
//                                   47 u32 retention, 51 date generationDate,
//                                   58/62 objIdHi/Lo, 66 desc owner,
//                                   70 desc copyGroupName, 74 desc mgmtClassName,
//                                   78 desc serverName, 82 protocol, 83 dataType,
//                                   84/88 baseObjIdHi/Lo, 92 desc nodeNmList,
//                                   96 baseDataType, 97 skipMTOC
//   ObjectSetContentsQuery ext 0x1500 79 12 version, 13 desc setNode, 17 desc setOwner,
//                                   21 desc objectSetName, 25 objectSetType,
//                                   26 desc node, 30 desc owner, 34 objType,
//                                   35 desc fsName, 39 desc hl, 43 desc ll
//   ObjectSetTOC       ext 0x1200 170 12 version, 13 entryType, 14 desc nodeName,
//                                   18 desc platform, 22 desc domainName,
//                                   26 desc fsName, 30 desc fsType, 34 u32 volumeID,
//                                   38 desc fsInfo, 42 dirDelim, 43 objType,
//                                   44 desc hl, 48 desc ll, 52 desc objInfo,
//                                   56 date backStartDate, 63 date backCompleteDate,
//                                   70/74 occupancyHi/Lo, 78/82 capacityHi/Lo,
//                                   86 date insertDate, 93/97 objIdHi/Lo,
//                                   101/105 seqNoHi/Lo, 109/113 offsetHi/Lo,
//                                   117 groupType, 118/122 groupObjIdHi/Lo,
//                                   126 desc groupObjInfo, 130 desc copyGroupName,
//                                   134 desc mgmtClassName,
//                                   138/142 sizeEstimateHi/Lo, 146 desc position
//   ObjectSetTOCIndex  ext 0x1300 36  12/16 tocIndexHi/Lo
//   ObjectSetMTOC      ext 0x1900 77  12 version, 13 u32 dataOffset, 17 desc nodeName,
//                                   21 desc platform, 25 desc objectSetName,
//                                   29 objectSetType, 30 tocExists, 31 protocol,
//                                   32 desc descr, 36 date generationDate,
//                                   43/47 objIdHi/Lo, 51 dataType,
//                                   52/56 baseObjIdHi/Lo, 60 baseDataType,
//                                   61 u32 objectSetVolIdx, 65 desc objectSetPosition,
//                                   69 u32 objSetTocVolIdx, 73 desc objectSetTocPosition
//   ObjectSetMTOCIndex ext 0x1A00 36  12/16 mtocIndexHi/Lo
//   ObjectInsNorm      ext 0x1000 149 12 version, 13 entryType, 14 desc nodeName,
//                                   18 desc platform, 22 desc domainName,
//                                   26 desc fsName, 30 desc fsType, 34 dirDelim,
//                                   35 objType, 36 desc hl, 40 desc ll,
//                                   44 desc copyGroupName, 48 desc mgmtClassName,
//                                   52 desc owner, 56 desc objInfo,
//                                   60/64 sizeEstimateHi/Lo, 68 date insertDate,
//                                   75/79 seqNoHi/Lo, 83/87 objIdHi/Lo,
//                                   91 desc langAttr, 95 spaceWait, 96 mountWait,
//                                   97 desc descr, 101 desc extObjId, 105 desc alias,
//                                   109 groupType, 110/114 groupObjIdHi/Lo,
//                                   118 u16 codepage, 120 isGroupLeader,
//                                   121 u32 groupCount, 125 desc groupInfo,
//                                   129 desc clientEncrKey, 133 objState,
//                                   134 desc clientDataHdr, 138 desc hlFilter
//   FramedData         ext 0x200  51  12 version, 13 u16 flags, 15 u32 seqNo,
//                                   19 u32 crc, 23/27 objIdHi/Lo, 31 u32 blockPos,
//                                   35 u32 offsetPos
//   EndFramedData      ext 0x300  52  12 version, 13 u16 flags, 15 u32 seqNo,
//                                   19 u32 crc, 23 abortReasonCode,
//                                   24/28 objIdHi/Lo, 32 u32 blockPos, 36 u32 offsetPos
//   ObjectSetVol       ext 0x1800 29  17 desc volClass, 21 u32 volCount,
//                                   25 desc names (a table of volCount descriptors,
//                                   one a volume name)
//   FSObjectSetQry     0xBA     49  4 desc node, 8 desc fsName, 12 desc objSetName,
//                                   16 volType, 17 dataType
//   ObjectNoQueryRestore ext 0x1600 105 12 version, 13 desc setNode, 17 desc setOwner,
//                                   21 desc objectSetName, 25 objectSetType,
//                                   26 desc node, 30 desc owner, 34 objType,
//                                   35 desc fsName, 39 desc hl, 43 desc ll,
//                                   47 date pitDate, 54 includeTopDir,
//                                   55 confirmsRequested, 56 u32 minFileSize,
//                                   60 u32 maxTxnByteLimit, 64 lastRequested,
//                                   65 u32 tocSetToken, 69 dataType
//   EndObjectNoQueryRestore ext 0x1700 29 12 abortReasonCode
//   GetVolumeInfo      ext 0x10000 35 12 version, 13 volumeOrder, 14 volumeNumber
//   GetVolumeInfoResp  ext 0x10001 38 12 version, 13 volumeType, 14 desc volumeName,
//                                   18 desc recSpecs (the record below)
//
// The recSpecs record (16 bytes): four u32, big-endian like every other
// wire number: tape block size, file block size, tape buffer count, file
// buffer count; 0 leaves the device's default.
//
// A tape volume starts with standard labels, each one 80-byte block in
// EBCDIC whose first four bytes name it: VOL1, HDR1, HDR2, optionally
// UHL1, then a tape mark. HDR2 carries the block length as five decimal
// digits at offset 5.
#pragma once

#include <cstdint>

namespace vsObjectDescQry {
constexpr uint32_t version = 4, node = 5, descr = 9, owner = 13, insDateLower = 17,
                   insDateUpper = 24, objectSetType = 31, objectSetDataType = 32;
}

namespace vsObjectDescQryResp {
constexpr uint32_t version = 4, descr = 5, owner = 9, insDate = 13, descrVer = 20,
                   objectSetType = 21, objectSetDataType = 22;
constexpr uint8_t descrVerValue = 20;  // the description's version the answer tells
}  // namespace vsObjectDescQryResp

namespace vsObjectSetQuery {
constexpr uint32_t version = 12, node = 13, owner = 17, objectSetName = 21, objectSetType = 25,
                   descr = 26, insDateLower = 30, insDateUpper = 37, expDateLower = 44,
                   expDateUpper = 51, objectSetDataType = 58, tocReqd = 59;
}

namespace vsObjectSetInsNorm {
constexpr uint32_t version = 12, nodeName = 13, platform = 17, domainName = 21,
                   objectSetName = 25, objectSetType = 29, tocExists = 30, fsNameList = 31,
                   descr = 35, command = 39, langAttr = 43, retention = 47,
                   generationDate = 51, objId = 58, owner = 66, copyGroupName = 70,
                   mgmtClassName = 74, serverName = 78, protocol = 82, dataType = 83,
                   baseObjId = 84, nodeNmList = 92, baseDataType = 96, skipMTOC = 97;
}

namespace vsObjectSetContentsQuery {
constexpr uint32_t version = 12, setNode = 13, setOwner = 17, objectSetName = 21,
                   objectSetType = 25, node = 26, owner = 30, objType = 34, fsName = 35,
                   hl = 39, ll = 43;
}

namespace vsObjectSetTOC {
constexpr uint32_t version = 12, entryType = 13, nodeName = 14, platform = 18, domainName = 22,
                   fsName = 26, fsType = 30, volumeID = 34, fsInfo = 38, dirDelim = 42,
                   objType = 43, hl = 44, ll = 48, objInfo = 52, backStartDate = 56,
                   backCompleteDate = 63, occupancy = 70, capacity = 78, insertDate = 86,
                   objId = 93, seqNo = 101, offset = 109, groupType = 117, groupObjId = 118,
                   groupObjInfo = 126, copyGroupName = 130, mgmtClassName = 134,
                   sizeEstimate = 138, position = 146;
// The version the virtual server's answers carry.
constexpr uint8_t answerVersion = 3;
}  // namespace vsObjectSetTOC

namespace vsObjectSetTOCIndex {
constexpr uint32_t tocIndex = 12;  // hi at 12, lo at 16
}

namespace vsObjectSetMTOC {
constexpr uint32_t version = 12, dataOffset = 13, nodeName = 17, platform = 21,
                   objectSetName = 25, objectSetType = 29, tocExists = 30, protocol = 31,
                   descr = 32, generationDate = 36, objId = 43, dataType = 51, baseObjId = 52,
                   baseDataType = 60, objectSetVolIdx = 61, objectSetPosition = 65,
                   objSetTocVolIdx = 69, objectSetTocPosition = 73;
}

namespace vsObjectSetMTOCIndex {
constexpr uint32_t mtocIndex = 12;  // hi at 12, lo at 16
}

namespace vsObjectInsNorm {
constexpr uint32_t version = 12, entryType = 13, nodeName = 14, platform = 18, domainName = 22,
                   fsName = 26, fsType = 30, dirDelim = 34, objType = 35, hl = 36, ll = 40,
                   copyGroupName = 44, mgmtClassName = 48, owner = 52, objInfo = 56,
                   sizeEstimate = 60, insertDate = 68, seqNo = 75, objId = 83, langAttr = 91,
                   spaceWait = 95, mountWait = 96, descr = 97, extObjId = 101, alias = 105,
                   groupType = 109, groupObjId = 110, codepage = 118, isGroupLeader = 120,
                   groupCount = 121, groupInfo = 125, clientEncrKey = 129, objState = 133,
                   clientDataHdr = 134, hlFilter = 138;
// A record of this version or later whose code page is utf8CodePage
// carries its names in UTF-8.
constexpr uint8_t utf8MinVersion = 2;
constexpr uint16_t utf8CodePage = 0x7000;
// The object type whose record has no high- and low-level names.
constexpr uint8_t typeWithoutNames = 8;
}  // namespace vsObjectInsNorm

namespace vsFramedData {
constexpr uint32_t version = 12, flags = 13, seqNo = 15, crc = 19, objId = 23, blockPos = 31,
                   offsetPos = 35;
}

namespace vsEndFramedData {
constexpr uint32_t version = 12, flags = 13, seqNo = 15, crc = 19, abortReasonCode = 23,
                   objId = 24, blockPos = 32, offsetPos = 36;
}

namespace vsObjectSetVol {
constexpr uint32_t volClass = 17, volCount = 21, names = 25;
constexpr uint32_t nameDescLength = 4;  // one entry of the names table
}  // namespace vsObjectSetVol

namespace vsFSObjectSetQry {
constexpr uint32_t node = 4, fsName = 8, objSetName = 12, volType = 16, dataType = 17;
}

namespace vsObjectNoQueryRestore {
constexpr uint32_t version = 12, setNode = 13, setOwner = 17, objectSetName = 21,
                   objectSetType = 25, node = 26, owner = 30, objType = 34, fsName = 35,
                   hl = 39, ll = 43, pitDate = 47, includeTopDir = 54, confirmsRequested = 55,
                   minFileSize = 56, maxTxnByteLimit = 60, lastRequested = 64, tocSetToken = 65,
                   dataType = 69;
// The request's object type 5 asks for every type (255 in the request).
constexpr uint8_t typeEveryWire = 5, typeEvery = 255;
}  // namespace vsObjectNoQueryRestore

namespace vsEndObjectNoQueryRestore {
constexpr uint32_t abortReasonCode = 12;
}

namespace vsGetVolumeInfo {
constexpr uint32_t version = 12, volumeOrder = 13, volumeNumber = 14;
constexpr uint8_t versionValue = 1;
}  // namespace vsGetVolumeInfo

namespace vsGetVolumeInfoResp {
constexpr uint32_t version = 12, volumeType = 13, volumeName = 14, recSpecs = 18;
// Device classes of a volume.
constexpr uint8_t classFile = 1, classTape = 2;
}  // namespace vsGetVolumeInfoResp

// The recSpecs record of GetVolumeInfoResp.
namespace vsRecSpecs {
constexpr uint32_t tapeBlockSize = 0, fileBlockSize = 4, tapeBuffers = 8, fileBuffers = 12;
constexpr uint32_t length = 16;
}  // namespace vsRecSpecs

// Standard tape labels.
namespace vsTapeLabel {
constexpr uint32_t length = 80;      // one label block
constexpr uint32_t nameLength = 4;   // "VOL1", "HDR1", "HDR2", "UHL1"
constexpr uint32_t hdr2Converted = 30;  // HDR2 bytes read as text
constexpr uint32_t hdr2BlockLength = 5, hdr2BlockLengthDigits = 5;
}  // namespace vsTapeLabel
