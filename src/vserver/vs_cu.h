// DccVirtualServerCU: the embedded virtual server's verb codec, one
// operation per verb and direction: vscuGet<verb> for a verb it takes in,
// vscuSend<verb> for one it puts out. It decides nothing beyond a verb's
// layout (vs_signon_format.h), the fixed values the virtual server
// announces (vs_identity.h) and the conversions of its fields.
//
// Shapes:
// - Builders fill a verb buffer, write the header and send it with
//   sessSendVerb; the result is the send's. Answers are built over the
//   session's buffer object (getBufferObject()->data, a verb buffer the
//   manager holds: 136 when it holds none); requests, and the answers that
//   say so, take a buffer from getSessionBuffer (none: 136, or -72 for
//   Ping, Confirm, PSQryResp without a verb, PSQryEnhanced).
// - Parsers of a verb in hand take the verb (or the one in the buffer
//   object) and leave it with the caller unless they say otherwise.
// - Receivers receive the verb themselves (those with a flag must get 1),
//   skip one CRC verb before it, and hand it back on every path.
//
// Every parser checks the verb's code, that its header length lies between
// its fixed length and a verb buffer, and every descriptor against the
// verb's bytes before it copies a field: a wrong verb or one that points
// outside itself gives 136 (traced "<operation>: Invalid field(s) in a
// verb"), and the caller ends the conversation. Outputs are optional (null:
// not wanted); outputs filled before a failure keep their values.
//
// Code-page kinds: 21 ASCII, 22 EBCDIC. Text is never tagged UTF-8 in this
// family and wildcards are never encoded. The class holds no data; any
// instance may serve any session of the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/nls/dates.h"
#include "common/string/dstring.h"
#include "common/util/rc.h"
#include "vserver/fcc_buffer.h"
#include "vserver/vs_identity.h"
#include "vserver/vs_session.h"

// IdentifyResp as read from a server or storage agent.
struct vscuIdentifyResp {
  uint8_t version = 0;
  uint8_t charSet = 0;
  qsDate serverDateTime{};
  DString serverName;
  DString serverType;
  uint16_t serverVer = 0, serverRel = 0, serverLev = 0, serverSubLev = 0;
  uint8_t funcMap[16] = {};
  uint8_t image[141] = {};  // the first 141 bytes of the verb (zeros beyond it)
};

// SignOn, read from the client or sent to a peer.
struct vscuSignOn {
  uint8_t version = 0;
  DString platform;
  uint8_t sessType = 0;
  uint8_t idType = 0;
  DString id;
  DString owner;
  uint8_t matchMethod = 0;
  DString language;
  DString anyMatchChar;    // one character
  DString exactMatchChar;  // one character
  uint8_t funcMap[16] = {};
};

// SignOnResp as read from a peer (resultCode already plus 50).
struct vscuSignOnResp {
  DString platform;
  int resultCode = 0;
  uint8_t regMethod = 0, compression = 0, encryption = 0, archDel = 0, backDel = 0,
          disasterBackDel = 0, authentication = 0;
  uint16_t txnGroupLimit = 0;
};

// SignOnEnhanced and SignOnEnhanced2 (tcpipName from the second only).
struct vscuSignOnEnhanced {
  uint16_t clntVersion = 0, clntRelease = 0, clntLevel = 0, clntSubLevel = 0;
  DString clntOSLevel;
  uint8_t applType = 0;
  DString userid;
  uint16_t reqUseridAuths = 0;
  uint16_t serverAffinityID = 0;
  DString tcpipName;
};

// SignOnEResp as read from a peer (resultCode already plus 50).
struct vscuSignOnEResp {
  int resultCode = 0;
  uint32_t commTimeout = 0;
  uint16_t useridAuths = 0;
  uint16_t serverAffinityID = 0;
  uint8_t subfileBackup = 0;
};

// AuthResultEx as read from a peer, the result codes mapped (1 -> 0,
// 3 -> 52, 4 -> 61, others -> 137).
struct vscuAuthResultEx {
  qsDate lastAccessNode{};
  qsDate lastAccessUserid{};
  int resultCodeNode = 0;
  int resultCodeUserid = 0;
};

// ---- The snapshot-manager inventory verbs (layouts: vs_inventory_format.h) ----
// Names of kinds 0, 8 and 9 are read in the peer's character set (session
// attribute 13); hl and ll in ASCII. A file-space, high-level or low-level
// name is judged by itself: UTF-8 without the tag when it ends in the tag.
// The wire's wildcards become '*' and '?' again. A raw field (fsInfo,
// objInfo) comes as a new buffer of exactly its length, cursor at its end.

// FSAdd.
struct vsSmFSAdd {
  DString fsName, fsType;
  std::unique_ptr<DFccBuffer> fsInfo;
  uint16_t dirDelimiter = 0;
  uint16_t codePage = 0;
  uint64_t occupancy = 0, capacity = 0;
};

// FSUpd.
struct vsSmFSUpd {
  uint32_t fsID = 0;
  uint16_t actionVector = 0;
  DString fsName, fsType;
  std::unique_ptr<DFccBuffer> fsInfo;
  uint8_t dirDelimiter = 0;
  uint64_t occupancy = 0, capacity = 0;
};

// FSQry.
struct vsSmFSQry {
  DString node, fsName;
};

// One file space told by FSQryRespEnhanced (fsName in UTF-8 with the tag
// when the code page is the UTF-8 one).
struct vsSmFSQryResp {
  DString fsName, fsType;
  uint32_t fsID = 0;
  std::vector<uint8_t> fsInfo;
  uint8_t dirDelimiter = 0;
  uint16_t codePage = 0;
  qsDate backStartDate{}, backCompleteDate{};
  uint64_t occupancy = 0, capacity = 0;
};

// BackQry and BackQryEnhanced3 (versId, groupType and tocSetToken from
// the latter only).
struct vsSmBackQry {
  DString node;
  uint32_t fsID = 0;
  uint8_t objType = 0;
  DString hl, ll;
  uint32_t copyGroup = 0, mgmtClass = 0;
  DString owner;
  uint8_t objState = 0, defunct = 0, ordering = 0, groupType = 0;
  qsDate pitRestDate{};
  uint64_t versId = 0;
  uint32_t tocSetToken = 0;
};

// GroupHandler (the member ids go to a list of the caller's).
struct vsSmGroupHandler {
  uint16_t action = 0;
  uint8_t groupType = 0;
  uint64_t leaderId = 0;
  uint32_t objCount = 0;
};

// BackQryGroups.
struct vsSmBackQryGroups {
  DString node, owner, hl;
  uint32_t fsID = 0;
  uint8_t groupType = 0, objType = 0, objState = 0;
  uint64_t grpLeader = 0;
  uint32_t tocSetToken = 0;
};

// BackInsNormEnhanced.
struct vsSmBackIns {
  DString nodeName, platform, domainName, fsName;
  uint8_t objType = 0;
  DString hl, ll, copyGroupName, mgmtClassName, owner;
  std::unique_ptr<DFccBuffer> objInfo;
  uint64_t sizeEstimate = 0;
  qsDate backupDate{};
  uint8_t spaceWait = 0, mountWait = 0, groupType = 0;
  uint64_t groupObjId = 0;
  uint8_t objBackState = 0, sendClientHdr = 0, bypassRecogToken = 0;
};

// BackUpd.
struct vsSmBackUpd {
  uint32_t fsID = 0;
  uint8_t objType = 0;
  DString hl, ll;
  uint32_t copyGroup = 0;
  uint16_t actionVector = 0;
  DString owner;
  std::unique_ptr<DFccBuffer> objInfo;
};

// BackRebind.
struct vsSmBackRebind {
  uint32_t fsID = 0;
  uint8_t objType = 0;
  DString hl, ll;
  uint32_t copyGroup = 0, newMgmtClass = 0;
};

// BackRenameEnhanced.
struct vsSmBackRename {
  uint32_t fsID = 0;
  uint8_t objType = 0;
  DString hl, ll, newhl, newll;
  uint8_t merge = 0, forceMerge = 0;
};

// BackDel.
struct vsSmBackDel {
  uint32_t fsID = 0;
  uint8_t objType = 0;
  DString hl, ll;
  uint32_t copyGroup = 0;
};

// One version told by BackQryRespEnhanced3. Empty texts and raw fields
// travel as empty fields.
struct vsSmBackQryResp {
  uint32_t fsID = 0;
  uint8_t objType = 0;
  DString hl, ll;
  uint32_t copyGroup = 0, mgmtClass = 0;
  DString owner;
  uint64_t versId = 0;
  uint32_t restoreOrder[5] = {};
  uint8_t mediaClass = 0, objState = 0;
  qsDate insDate{}, expDate{};
  uint8_t defunct = 0;
  std::vector<uint8_t> objInfo;
  uint8_t groupType = 0;
  uint64_t groupObjId = 0;
  uint32_t baseRestoreOrder[5] = {};
  std::vector<uint8_t> baseObjInfo;
  uint8_t isGroupLeader = 0, tocStatus = 0;
  std::vector<uint8_t> groupInfo;
  bool utf8 = false;  // hl and ll in UTF-8 with the tag
};

// ---- Backup-set query verbs and media records (layouts:
// session/verbs/objset_media_format.h) ----
// Names of nodes, owners, object sets and descriptions are kind 11; file
// spaces kind 5, high-level names kind 1, low-level names kind 2, which
// may be UTF-8 with the tag; all in ASCII (code-page kind 21). A query
// takes one UTF-8 verdict for the whole verb from its file-space name (its
// last eight bytes the tag) and applies it to that verb's file-space,
// high- and low-level names; the wire's wildcards become '*' and '?'.

// What ObjectNoQueryRestore asks for.
struct vsBsRestoreRequest {
  uint8_t utf8 = 0;  // 1 when the names came as UTF-8
  DString objectSetName, node, owner;
  uint8_t objType = 0;  // 255 for the wire's 5 (every type)
  DString fsName, hl, ll;
  uint8_t lastRequested = 0;
  uint8_t dataType = 0;
};

// One ObjectSetTOC record of a backup set.
struct vsBsTocEntry {
  uint8_t utf8 = 0;  // the file-space name's tag (judged by four bytes)
  uint8_t entryType = 0, objType = 0, dirDelim = 0, groupType = 0;
  DString nodeName, fsName, hl, ll, platform, domainName, fsType, copyGroupName, mgmtClassName;
  uint32_t volumeID = 0;
  qsDate backStartDate{}, backCompleteDate{}, insertDate{};
  uint32_t occupancyHi = 0, occupancyLo = 0, capacityHi = 0, capacityLo = 0;
  uint32_t objIdHi = 0, objIdLo = 0, seqNoHi = 0, seqNoLo = 0, offsetHi = 0, offsetLo = 0;
  uint32_t groupObjIdHi = 0, groupObjIdLo = 0, sizeEstimateHi = 0, sizeEstimateLo = 0;
};

// ObjectSetTOCIndex and ObjectSetMTOCIndex: where a table lies.
struct vsBsIndex {
  uint32_t hi = 0, lo = 0;
};

// One ObjectSetMTOC record: an object set of the volume and where its
// header and table of contents lie.
struct vsBsMtocEntry {
  uint8_t dataType = 0;
  uint32_t objectSetVolIdx = 0, objSetTocVolIdx = 0;
  DString nodeName;
};

// The object set's header (ObjectSetInsNorm).
struct vsBsObjectSetHeader {
  uint8_t version = 0, protocol = 0, dataType = 0;
  DString nodeName;
  DString descr;  // the set's description (kind 11)
};

// One object of the set (ObjectInsNorm).
struct vsBsObjectEntry {
  uint8_t version = 0, objType = 0;
  uint16_t codepage = 0;
  uint8_t utf8 = 0;  // version 2 or later with code page 0x7000
  DString nodeName, fsName, hl, ll;  // hl and ll not read for type 8
  DString fsType, owner;             // kind 11
  uint8_t dirDelim = 0;
  const uint8_t* objInfo = nullptr;  // the raw object information inside the verb
  uint16_t objInfoLength = 0;
};

// The object a FramedData or EndFramedData belongs to.
struct vsBsFramedPos {
  uint32_t objIdHi = 0, objIdLo = 0;
};

// The client's answer to GetVolumeInfo.
struct vsBsVolumeInfo {
  int volumeType = 0;  // 2 a tape, 1 a file
  uint8_t recSpecs[16] = {};
  uint16_t recSpecsLength = 0;
  DString volumeName;
};

// A file space told by FSQryRespEnhanced in the backup-set mode; the
// pointers are null for a field not given.
struct vsBsFsAnswer {
  const DString* fsName = nullptr;
  const uint32_t* fsID = nullptr;
  const DString* fsType = nullptr;
  const uint8_t* fsInfo = nullptr;
  uint16_t fsInfoLength = 0;
  const uint8_t* dirDelimiter = nullptr;
  const uint16_t* codePage = nullptr;
  const qsDate* backStartDate = nullptr;
  const qsDate* backCompleteDate = nullptr;
  const qsDate* incrImageDate = nullptr;
  const uint8_t* fsRenameState = nullptr;
  bool utf8 = false;
};

struct PolicySetObj;

class DccVirtualServerCU {
 public:
  // ---- Identification ----
  int vscuGetIdentifyRequest(DccVirtualServerSession* s);
  // The virtual server's identity, over the buffer object.
  int vscuSendIdentifyResp(DccVirtualServerSession* s);
  int vscuSendIdentify(DccVirtualServerSession* s);
  // With verb null it receives and hands the verb back; another verb fills
  // nothing and gives 0.
  int vscuGetIdentifyResp(DccVirtualServerSession* s, uint8_t* verb, vscuIdentifyResp* out);
  // The 141-byte image with byte 2 set to SAIdentifyResp, its length the
  // one in its header (at most the image).
  int vscuSendSAIdentifyResponse(DccVirtualServerSession* s, const uint8_t* image);

  // ---- Sign-on ----
  int vscuGetSignOn(DccVirtualServerSession* s, const uint8_t* verb, int codePageKind,
                    vscuSignOn* out);
  int vscuSendSignOn(DccVirtualServerSession* s, int codePageKind, const vscuSignOn& in);
  // regMethod: how unknown nodes register (1 open, 2 closed).
  int vscuSendSignOnResp(DccVirtualServerSession* s, uint8_t authentication, uint8_t resultCode,
                         uint8_t regMethod = kVsRegMethod);
  // Another verb fills nothing and gives 0.
  int vscuGetSignOnResp(DccVirtualServerSession* s, int receive, int codePageKind,
                        vscuSignOnResp* out);
  int vscuGetSignOnEnhanced(DccVirtualServerSession* s, const uint8_t* verb, int codePageKind,
                            vscuSignOnEnhanced* out);
  int vscuGetSignOnEnhanced2(DccVirtualServerSession* s, const uint8_t* verb, int codePageKind,
                             vscuSignOnEnhanced* out);
  int vscuSendSignOnEnhanced(DccVirtualServerSession* s, int codePageKind,
                             const vscuSignOnEnhanced& in);
  int vscuSendSignOnEnhancedResp(DccVirtualServerSession* s, uint8_t resultCode);
  // eventVector receives the raw field (at most its capacity). Another verb
  // fills nothing and gives 0.
  int vscuGetSignOnEnhancedResp(DccVirtualServerSession* s, int receive, vscuSignOnEResp* out,
                                DFccBuffer* eventVector);

  // ---- Authentication ----
  // The blocks' first `length` bytes travel (at most 64 each).
  int vscuSendSignOnAuth(DccVirtualServerSession* s, const DFccBuffer& block);
  int vscuSendSignOnAuthEx(DccVirtualServerSession* s, const DFccBuffer& nodeBlock,
                           const DFccBuffer& useridBlock);
  // Copies the message(s) into the blocks (at most their capacity) and
  // sets their lengths. Another verb: "<operation>: Out of sequence verb
  // received. Verb # %hd: " and 136.
  int vscuGetSignOnAuth(DccVirtualServerSession* s, int receive, DFccBuffer* block);
  int vscuGetSignOnAuthEx(DccVirtualServerSession* s, int receive, DFccBuffer* nodeBlock,
                          DFccBuffer* useridBlock);
  // Dates may be null (sent as zero).
  int vscuSendAuthResult(DccVirtualServerSession* s, const qsDate* lastAccess,
                         uint8_t resultCode);
  int vscuSendAuthResultEx(DccVirtualServerSession* s, const qsDate* lastAccessNode,
                           const qsDate* lastAccessUserid, uint8_t resultCodeNode,
                           uint8_t resultCodeUserid);
  int vscuGetAuthResultEx(DccVirtualServerSession* s, int receive, vscuAuthResultEx* out,
                          DFccBuffer* remoteClientSessKey);

  // ---- Administration ----
  // Checks the code and hands the verb back; the name and token are not read.
  int vscuGetSignOnAsAdmin(DccVirtualServerSession* s, uint8_t* verb);
  int vscuSendSignOnAsAdminResp(DccVirtualServerSession* s);
  // The command (deciphered with the session key when attribute 24 is 1).
  // 109 for a command of 8,192 bytes or more; the cipher's code on failure.
  int vscuGetAdmCmd(DccVirtualServerSession* s, const uint8_t* verb, DString* command,
                    uint8_t* impliedCommit, uint8_t* confirmation);
  // form 1: the text; form -1: the error number.
  int vscuSendAdmCmdResp(DccVirtualServerSession* s, int form, int number, const DString& text);

  // ---- Sign-off, ping, confirmation ----
  int vscuSendSignOff(DccVirtualServerSession* s);
  int vscuSendSignOffEnhanced(DccVirtualServerSession* s);
  int vscuSendPing(DccVirtualServerSession* s);
  int vscuGetPingRequest(DccVirtualServerSession* s);
  int vscuSendPingResp(DccVirtualServerSession* s);
  int vscuSendConfirmRequest(DccVirtualServerSession* s);
  // goOn 1 unless the answer's resp is 2.
  int vscuGetConfirmNumResponse(DccVirtualServerSession* s, int* goOn);
  int vscuSendConfirmResp(DccVirtualServerSession* s);

  // ---- Policy-set query ----
  int vscuGetPSQry(DccVirtualServerSession* s, int codePageKind, const uint8_t* verb,
                   DString* node);
  // The caller put `length` bytes of policy data at offset 8 of verb.
  int vscuSendPSQryResp(DccVirtualServerSession* s, uint8_t* verb, uint32_t length);
  int vscuGetPSQryResp(DccVirtualServerSession* s, const uint8_t* verb, DFccBuffer* block);
  int vscuSendPSQryEnhanced(DccVirtualServerSession* s, int codePageKind, const DString& node,
                            const DString& ssName);

  // ---- Proxy node ----
  int vscuGetProxyNodeQry(DccVirtualServerSession* s, const uint8_t* verb, DString* targetNode);
  int vscuSendProxyNodeQryResp(DccVirtualServerSession* s, int codePageKind,
                               const DString& authTargetNode, const DString& peerTargetNode,
                               const DString& hlAddress, const DString& llAddress);
  // Hands the verb back.
  int vscuGetProxyNodeBegin(DccVirtualServerSession* s, uint8_t* verb, DString* targetNode,
                            DString* platform, uint16_t* serverAffinityID);
  int vscuSendProxyNodeOpResp(DccVirtualServerSession* s, uint16_t opRc, uint8_t opType,
                              const DString& targetNode, const DString& platform,
                              uint8_t compression, uint8_t encryption, uint8_t archDel,
                              uint8_t backDel, uint8_t disasterBackDel,
                              uint16_t serverAffinityID);
  int vscuSendProxyNodeBegin(DccVirtualServerSession* s, const DString& targetNode,
                             uint16_t serverAffinityID);
  // 113 without a verb or for another verb; opRc + 5701 when opRc is not
  // 0; else 0 with the session's proxy attributes (19 to 22) set.
  int vscuGetProxyNodeOpResp(DccVirtualServerSession* s, const uint8_t* verb, int codePageKind,
                             int* opRc);
  // Hands the verb back.
  int vscuGetRegisterCad(DccVirtualServerSession* s, uint8_t* verb, DString* hlAddress,
                         DString* llAddress);
  int vscuSendRegisterCadResp(DccVirtualServerSession* s, uint32_t opRC);

  // ---- Snapshot-manager inventory verbs ----
  // Each parser takes the verb in hand (of its code) and hands it back with
  // returnSessionBuffer on every path, letting the buffer object go of it.
  // 0; 109 for a null record; 136 for a wrong verb or one that points
  // outside itself; 102 without memory for a raw field's buffer; a
  // conversion's code. hl and ll (and newhl, newll) are stored only when
  // all of them converted; other fields filled before a failure keep their
  // values.
  int vscuGetFSAdd(DccVirtualServerSession* s, uint8_t* verb, vsSmFSAdd* out);
  int vscuGetFSQry(DccVirtualServerSession* s, uint8_t* verb, vsSmFSQry* out);
  int vscuGetFSUpd(DccVirtualServerSession* s, uint8_t* verb, vsSmFSUpd* out);
  int vscuGetBackQry(DccVirtualServerSession* s, uint8_t* verb, vsSmBackQry* out);
  int vscuGetBackQryEnhanced3(DccVirtualServerSession* s, uint8_t* verb, vsSmBackQry* out);
  // The member ids (at most objCount, and no more than objList holds) are
  // appended to *members in the verb's order when members is not null.
  int vscuGetGroupHandler(DccVirtualServerSession* s, uint8_t* verb, vsSmGroupHandler* out,
                          std::vector<uint64_t>* members);
  int vscuGetBackQryGroups(DccVirtualServerSession* s, uint8_t* verb, vsSmBackQryGroups* out);
  int vscuGetBackInsNormEnhanced(DccVirtualServerSession* s, uint8_t* verb, vsSmBackIns* out);
  // The repository and mountWait; the version-id list is the caller's to
  // read before it hands the verb over.
  int vscuGetObjRtrv(DccVirtualServerSession* s, uint8_t* verb, uint8_t* repository,
                     uint8_t* mountWait);
  int vscuGetBackUpd(DccVirtualServerSession* s, uint8_t* verb, vsSmBackUpd* out);
  int vscuGetBackRebind(DccVirtualServerSession* s, uint8_t* verb, vsSmBackRebind* out);
  int vscuGetBackRenameEnhanced(DccVirtualServerSession* s, uint8_t* verb, vsSmBackRename* out);
  int vscuGetObjectDel(DccVirtualServerSession* s, uint8_t* verb, uint8_t* repository,
                       uint64_t* versId);
  int vscuGetBackDel(DccVirtualServerSession* s, uint8_t* verb, vsSmBackDel* out);
  // Over the buffer object. Without groupInfo, a file (type 1) with a group
  // object id carries the 9 bytes 2, the id's high half, its low half. 0,
  // 136 when no buffer is held, a conversion's code (nothing sent), or the
  // send's.
  int vscuSendBackQryRespEnhanced3(DccVirtualServerSession* s, const vsSmBackQryResp& in);
  // Over the buffer object; 0, 136 when no buffer is held, a conversion's
  // code (nothing sent), or the send's.
  int vscuSendFSQryRespEnhanced(DccVirtualServerSession* s, const vsSmFSQryResp& in);

  // ---- Backup-set queries (the verb in the buffer object, left there) ----
  // 0; 136 for a wrong verb or one that points outside itself; 109 for a
  // required output that is null; a conversion's code.
  int vscuGetObjectDescQryRequest(DccVirtualServerSession* s, DString* node,
                                  uint8_t* objectSetType);
  int vscuSendObjectDescQryResp(DccVirtualServerSession* s, const DString& description);
  int vscuGetObjectSetQueryRequest(DccVirtualServerSession* s, DString* node, DString* owner,
                                   DString* objectSetName, DString* descr,
                                   uint8_t* objectSetType, uint8_t* objectSetDataType,
                                   uint8_t* tocReqd);
  // Sends the verb the caller put into the buffer object, unchanged.
  int vscuSendObjectSetQueryResp(DccVirtualServerSession* s);
  int vscuGetObjectSetContentsQueryRequest(DccVirtualServerSession* s, DString* setNode,
                                           DString* setOwner, DString* objectSetName,
                                           uint8_t* objectSetType, DString* node,
                                           DString* owner, uint8_t* objType, DString* fsName,
                                           DString* hl, DString* ll);
  // One entry of the contents answer; null names travel as empty fields.
  int vscuSendObjectSetTOCResp(DccVirtualServerSession* s, const DString* fsName,
                               const DString* hl, const DString* ll, bool utf8);
  int vscuGetObjectSetFsQueryRequest(DccVirtualServerSession* s, DString* node, DString* fsName,
                                     DString* objSetName, uint8_t* volType, uint8_t* dataType,
                                     uint8_t* tagged);
  int vscuSendObjectSetFsQueryResp(DccVirtualServerSession* s, const vsBsFsAnswer& in);
  int vscuGetObjectNoQueryRestoreRequest(DccVirtualServerSession* s, vsBsRestoreRequest* out);
  int vscuSendEndObjectNoQueryResp(DccVirtualServerSession* s, uint8_t abortReasonCode);

  // ---- Volumes of a backup set ----
  // From a session buffer (none: 136).
  int vscuSendGetVolumeInfoRequest(DccVirtualServerSession* s, uint8_t volumeOrder,
                                   uint8_t volumeNumber);
  // Receives the answer (one CRC verb skipped) and hands it back. 136 for
  // another verb or a recSpecs field longer than 16 bytes; 101 for an
  // empty volume name (the client gave up; nothing copied out).
  int vscuGetGetVolumeInfoResp(DccVirtualServerSession* s, vsBsVolumeInfo* out);

  // ---- Records of a backup set's media ----
  // Each reads a verb the media session has read (of any code) into the
  // caller's record and keeps nothing. 0; 49 for a record shorter than its
  // fixed part, longer than a verb buffer, or with a field outside itself;
  // 109 for a null record; a conversion's code (text read before it kept).
  int vscuGetObjectSetTOC(const uint8_t* verb, vsBsTocEntry* entry);
  int vscuGetObjectSetTOCIndex(const uint8_t* verb, vsBsIndex* index);
  int vscuGetObjectSetMTOCIndex(const uint8_t* verb, vsBsIndex* index);
  int vscuGetObjectSetMTOC(const uint8_t* verb, vsBsMtocEntry* entry);
  int vscuGetObjectSetInsNorm(const uint8_t* verb, vsBsObjectSetHeader* header);
  int vscuGetObjectInsNorm(const uint8_t* verb, vsBsObjectEntry* entry);
  int vscuGetFramedData(const uint8_t* verb, vsBsFramedPos* position);
  int vscuGetEndFramedData(const uint8_t* verb, vsBsFramedPos* position);
  // The trace name of a verb met on backup-set media ("Unknown" for others).
  static const qsChar* vscuVerbName(uint32_t code);

  // ---- LAN-free proxy (layouts: session/verbs/lanfree_format.h) ----
  // Texts of these members are string kind 9 in the code-page kind given.
  // QueryConfig from a session buffer (none: 136).
  int vscuSendQueryConfig(DccVirtualServerSession* s);
  // Receives QueryConfigResp, skipping the CRC verbs before it (each handed
  // back), and hands it back on every path. The outputs wanted are
  // filled. 136 for another verb or one that points outside itself.
  int vscuGetQueryConfigResp(DccVirtualServerSession* s, int codePageKind, DString* hlAddress,
                             DString* llAddress, DString* ssName);
  // GetClientInfo, all fields zero, from a session buffer (none: 136).
  int vscuSendGetClientInfo(DccVirtualServerSession* s);
  // GetClientInfoResp: the verb given, or (null) the one it receives after
  // at most one CRC verb. The verifier (at most kVerifierMax bytes, else
  // 136) becomes *verifier as local text; its bytes in the verb are wiped.
  // options (lanfreefmt::kOptionsLen bytes) takes the record: a shorter
  // one is padded with zeros, a longer one refused (136). A verb it
  // received is handed back on every path; a verb given stays the caller's.
  int vscuGetGetClientInfoResp(DccVirtualServerSession* s, uint8_t* verb, int codePageKind,
                               DString* verifier, uint8_t* options);
  static constexpr uint32_t kVerifierMax = 32730;
  // GetStatsResp with the storage agent's four counters, from a session
  // buffer (none: 136).
  int vscuSendGetStats(DccVirtualServerSession* s, uint64_t bytesSent, uint64_t bytesReceived,
                       uint64_t dataBytesSent, uint64_t dataBytesReceived);
  // CSQryPending in hand (it stays the caller's). *hasAddress (when given)
  // is 0 unless addressType is 1, which also reads hlAddress and llAddress.
  // addressType is required (109 without it); 136 for another verb or one
  // that points outside itself.
  int vscuGetCSQryPending(DccVirtualServerSession* s, int codePageKind, const uint8_t* verb,
                          DString* nodeName, uint32_t* addressType, DString* hlAddress,
                          DString* llAddress, int* hasAddress);
  // CSQryPending from a session buffer (none: -72): the node name cut to
  // 8,192 characters, the addresses only with addressType 1.
  int vscuSendCSQryPending(DccVirtualServerSession* s, int codePageKind, const DString& nodeName,
                           uint32_t addressType, const DString& hlAddress,
                           const DString& llAddress);

  // ---- Inspection of passing verbs (nothing sent, the verb the caller's) ----
  // The management class, copy group and archive flag an insert verb (or
  // VsTxnMcSetting) names: by id, or a class name looked up in policySet
  // (the pending set before the active one; an empty, unknown or
  // unreadable name gives the default class). A verb of another kind, or
  // one too short for its fields, gives mc 0 and cg 0 and leaves archive.
  // cg stays for MigrIns and MigrInsNorm; archive is written only when
  // given. Always 0.
  int vscuReadMCFromVerb(const uint8_t* verb, int codePageKind, PolicySetObj* policySet,
                         uint32_t* mc, uint32_t* cg, int* archive);
  // processLAN, restart and the time stamp of NoQueryRestore and
  // NoQueryRestoreEnh (all required, 109 without one). Another verb, or one
  // too short, gives processLAN 1 and the zero date, restart unchanged.
  int vscuReadRestInfoFromVerb(const uint8_t* verb, uint8_t* processLAN, uint8_t* restart,
                               qsDate* timeStamp);
  // Rewrites a no-query restore request in place: processLAN (when given)
  // into its byte; the storage agent's name (when given, cut to 8,192
  // characters) appended at the end of the data area as stAgentName, the
  // header's length grown by it. Another verb is left alone (0). 136 for a
  // request shorter than its fixed part; a conversion's code, or 119 when
  // the name does not fit the verb (processLAN then written, no name).
  int vscuInsertRestInfoIntoVerb(uint8_t* verb, int codePageKind, const uint8_t* processLAN,
                                 const DString* stAgentName);

  // ---- Transactions ----
  // The verb in the buffer object; handed back on both paths.
  int vscuGetBeginTxnRequest(DccVirtualServerSession* s);
  int vscuGetBeginTxnEnhanced(DccVirtualServerSession* s, uint64_t* txnBytes, int* filesOnly);
  int vscuSendEndTxnResp(DccVirtualServerSession* s, int reason);
  int vscuSendEndTxnEnhancedResp(DccVirtualServerSession* s, int reason, uint8_t deferredVote,
                                 uint64_t groupLeader);
};
