// The stand-in's own members of the server-side verb codec: the
// file-space verbs, the client's EndTxn, the backup inserts and deletes,
// and the data verbs. They keep the codec's shapes: the session first, the
// verb in hand (parsers hand it back with returnSessionBuffer on every
// path), outputs in a record, builders over the session's buffer object
// sent with sessSendVerb. Layouts in server_verb_format.h and, for the
// verbs the product's snapshot-manager members (vserver/vs_cu.h) read too,
// vserver/vs_inventory_format.h; the verbs that carry stored objects back
// in session/verbs/data_verb_format.h.
//
// Every parser checks the verb's code, that its header length lies between
// its fixed length and a verb buffer, and every descriptor against the
// verb's bytes before it copies a field: anything else gives 136 and the
// caller ends the conversation.
//
// Names. A file-space, high-level or low-level name is judged by itself:
// a field that ends in the UTF-8 tag is read as UTF-8 without the tag,
// else in its string kind's character set (code-page kind 21, ASCII).
// Unlike the product's snapshot-manager parsers these leave encoded
// wildcards as they came (0x18 for '*', 0x19 for '?'): a query pattern's
// wildcard stays apart from a literal '*' of an inserted name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vserver/vs_identity.h"

class DccVirtualServerSession;

namespace qelserver {

// FSAdd.
struct vscuFSAdd {
  std::u16string fsName, fsType;
  std::string fsInfo;
  uint8_t dirDelimiter = 0;
  uint16_t codePage = 0;
  uint64_t occupancy = 0, capacity = 0;
};

// FSUpd and FSUpdEx (maxPathLength and objectCount from the latter only).
struct vscuFSUpd {
  uint32_t fsID = 0;
  uint16_t actionVector = 0;
  std::u16string fsName, fsType;
  std::string fsInfo;
  uint8_t dirDelimiter = 0;
  uint64_t occupancy = 0, capacity = 0;
  uint32_t maxPathLength = 0, objectCount = 0;
};

// FSQry and FSQryEnhanced.
struct vscuFSQry {
  std::u16string node, fsName;  // fsName empty: every file space
  uint32_t tocSetToken = 0;     // FSQryEnhanced: the table of contents it names (0: none)
};

// One answer of a file-space query.
struct vscuFSQryResp {
  std::u16string fsName, fsType;
  uint32_t fsID = 0;
  std::string fsInfo;
  uint8_t dirDelimiter = 0;
  uint16_t codePage = 0;
  uint8_t backStartDate[7] = {}, backCompleteDate[7] = {};
  uint64_t occupancy = 0, capacity = 0;
  uint32_t maxPathLength = 0, objectCount = 0;
  uint8_t incrImageDate[7] = {};  // the enhanced form's
};

// The four backup inserts in one record: the numeric forms (BackIns,
// BackInsEnhanced) fill fsID, copyGroup and mgmtClass, the normalised
// ones (BackInsNorm, BackInsNormEnhanced) the names.
struct vscuBackIns {
  uint32_t verb = 0;
  uint32_t fsID = 0, copyGroup = 0, mgmtClass = 0;
  std::u16string nodeName, domainName, fsName, copyGroupName, mgmtClassName;
  uint8_t objType = 0;
  std::u16string hl, ll, owner;
  std::string objInfo;
  uint64_t sizeEstimate = 0;
  uint8_t groupType = 0;
  uint64_t groupObjId = 0;
  std::string clientEncrKey;  // BackInsNormEnhanced: the key field as it came
  // The enhanced forms: the subfile recognition token as it came (32
  // bytes when there is one) and whether the client asks that it be
  // bypassed.
  std::string recogToken;
  uint8_t bypassRecogToken = 0;
};

// BackDel.
struct vscuBackDel {
  uint32_t fsID = 0, copyGroup = 0;
  uint8_t objType = 0;
  std::u16string hl, ll;
};

// BackUpd: the stored object's owner and attribute block anew (the
// actionVector says which: bit 0 the owner, bit 1 the attributes).
struct vscuBackUpd {
  uint32_t fsID = 0, copyGroup = 0;
  uint8_t objType = 0;
  std::u16string hl, ll, owner;
  uint16_t actionVector = 0;
  std::string objInfo;
};
// BackRebind: the stored object's active version bound to another class.
struct vscuBackRebind {
  uint32_t fsID = 0, copyGroup = 0, newMgmtClass = 0;
  uint8_t objType = 0;
  std::u16string hl, ll;
};

// BackRename and BackRenameEnhanced: a stored object of the file space
// renamed; merge (the enhanced form's) lets it join an object of the new
// name, whose versions it then takes.
struct vscuBackRename {
  uint32_t fsID = 0;
  uint8_t objType = 0, merge = 0;
  std::u16string hl, ll, newHl, newLl;
};

// BackQry and BackQryEnhanced3 (versId and groupType from the latter).
struct vscuBackQry {
  std::u16string node, hl, ll, owner;  // patterns with the wire's wildcards
  uint32_t fsID = 0, copyGroup = 0, mgmtClass = 0;
  uint8_t objType = 0, objState = 0, ordering = 0, groupType = 0;
  uint8_t pitRestDate[7] = {};  // all zero: none
  uint64_t versId = 0;
  uint32_t tocSetToken = 0;
};

// One stored version in a backup query's answer.
struct vscuBackQryResp {
  uint32_t fsID = 0, copyGroup = 0, mgmtClass = 0;
  uint8_t objType = 0, objState = 0, mediaClass = 0;
  std::u16string hl, ll, owner;
  uint64_t versId = 0;
  uint32_t restoreOrder[5] = {};
  uint8_t insDate[7] = {}, expDate[7] = {};
  std::string objInfo;
  bool utf8 = false;  // hl and ll in UTF-8 with the tag
  // Groups: the group the answer is told in and its type, whether the
  // version leads a group, and the groups it belongs to (9 bytes each:
  // the group type, the leader id's high and low halves).
  uint8_t groupType = 0, isGroupLeader = 0;
  uint64_t groupObjId = 0;
  std::string groupInfo;
  // A subfile delta (object type 9, group type 1, groupObjId its base):
  // the base's restore order and attribute block.
  uint32_t baseRestoreOrder[5] = {};
  std::string baseObjInfo;
};

// GroupHandler: the action, the group type, the leader id and the ids of
// the member list (objCount of them).
struct vscuGroupHandler {
  uint16_t action = 0;
  uint8_t groupType = 0;
  uint64_t leaderId = 0;
  std::vector<uint64_t> ids;
};

// BackQryGroups: the members of one group (node, owner and hl as patterns
// with the wire's wildcards; hl a directory the members lie under).
struct vscuBackQryGroups {
  std::u16string node, owner, hl;
  uint32_t fsID = 0;
  uint8_t groupType = 0, objType = 0, objState = 0;
  uint64_t leaderId = 0;
  uint32_t tocSetToken = 0;
};

// The object-set queries (ObjectDescQry, ObjectSetQuery,
// ObjectSetContentsQuery, FSObjectSetQry) that a server without backup
// sets answers with nothing: which one came and its object-set name.
struct vscuObjectSetQuery {
  uint32_t verb = 0;
  std::u16string objectSetName;
};

// LoadToc: the action, the ids of its list, the token.
struct vscuLoadToc {
  uint8_t action = 0, mergeActive = 0;
  std::vector<uint64_t> ids;
  uint32_t tocSetToken = 0;
};

// ArchIns and ArchInsNorm (either form): the numeric form fills fsID,
// copyGroup and mgmtClass, the normalised one the names; the long form
// also the key field as it came.
struct vscuArchIns {
  uint32_t verb = 0;
  uint32_t fsID = 0, copyGroup = 0, mgmtClass = 0;
  std::u16string nodeName, domainName, fsName, copyGroupName, mgmtClassName;
  uint8_t objType = 0;
  std::u16string hl, ll, owner, descr;
  std::string objInfo;
  uint64_t sizeEstimate = 0;
  std::string clientEncrKey;
};

// ArchUpd: the archive copy of the id gets what the actionVector says
// anew (ARCHUPD_* of server_verb_format.h); the parts not sent are empty.
struct vscuArchUpd {
  uint64_t id = 0;
  uint16_t actionVector = 0;
  std::u16string owner, descr;
  std::string objInfo;
};

// ArchQry (names, owner and description are patterns with the wire's
// wildcards; a date of all zeros is no bound) and ArchDescQry (node,
// owner, descr and the insertion bounds only).
struct vscuArchQry {
  std::u16string node, hl, ll, owner, descr;
  uint32_t fsID = 0, copyGroup = 0, mgmtClass = 0;
  uint8_t objType = 0, ordering = 0;
  uint8_t insLower[7] = {}, insUpper[7] = {}, expLower[7] = {}, expUpper[7] = {};
};

// One archive copy in an archive query's answer.
struct vscuArchQryResp {
  uint32_t fsID = 0, copyGroup = 0, mgmtClass = 0;
  uint8_t objType = 0, mediaClass = 0;
  std::u16string hl, ll, owner, descr;
  uint64_t versId = 0;
  uint32_t restoreOrder[5] = {};
  uint8_t insDate[7] = {}, expDate[7] = {};
  std::string objInfo;
  bool utf8 = false;  // hl, ll and descr in UTF-8 with the tag
  uint8_t retentionInitiated = 0, objHeld = 0;  // 1: yes
};

// One description in an archive-description query's answer.
struct vscuArchDescQryResp {
  std::u16string descr, fsName, owner;
  uint32_t fsID = 0;
  uint8_t insDate[7] = {};
  uint8_t descrVer = 0;
  uint16_t codePage = 0;  // the UTF-8 code page: descr and fsName in UTF-8 with the tag
};

// EventLog: the numbers and the bytes of the three fields as they came
// (the text in the verb's character set).
struct vscuEventLog {
  uint16_t eventNum = 0, numInserts = 0;
  uint8_t severity = 0, charSet = 0;
  std::string inserts, msgText, sourceTrail;
};

// AuthDef and AuthDefEnhanced (codePage from the latter), and one rule of
// an AuthQry's answer.
struct vscuAuthRule {
  uint32_t ruleNum = 0, fsID = 0;
  uint8_t repository = 0;
  uint16_t codePage = 0;
  std::u16string node, owner, hl, ll;
};

// SignOnResp with the node's rights: archive and backup deletes, the
// transaction group limit.
struct vscuSignOnRights {
  uint8_t authentication = 1, resultCode = 0, regMethod = 0;
  bool archDelete = true, backDelete = false;
  uint16_t txnGroupLimit = 0;
};
enum : uint8_t { SIGNON_RIGHT_YES = 1, SIGNON_RIGHT_NO = 0 };

// ObjRtrv and ObjRtrvEnhanced (tocSetToken from the latter).
struct vscuObjRtrv {
  bool enhanced = false;
  uint8_t repository = 0, mountWait = 0;
  uint32_t tocSetToken = 0;
  std::vector<uint64_t> ids;
};

// NoQueryRestore and NoQueryRestoreEnh: the qualifier's names and its
// bytes as they came (hl and ll entries), the options block as it came.
struct vscuNoQueryRestore {
  bool enhanced = false;
  std::u16string node, owner, hl, ll;
  std::string qualifier, options;
  uint32_t fsID = 0;
  uint8_t objType = 0;
  uint8_t pitRestDate[7] = {}, timeStamp[7] = {};
  uint8_t confirmsRequested = 0, aclInfoRequested = 0, mountWait = 0, includeTopDir = 0,
          restart = 0, processLAN = 0;
  uint32_t maxTxnByteLimit = 0, minFileSize = 0;
};

// One restartable restore in a RestoreQry's answer.
struct vscuRestoreQryResp {
  std::u16string node, owner;
  std::string qualifier, options;
  uint32_t fsID = 0, sessionNum = 0;
  uint8_t objType = 0;
  uint8_t restStartTime[7] = {}, pitRestDate[7] = {};
  uint8_t confirmsRequested = 0, aclInfoRequested = 0, mountWait = 0, includeTopDir = 0,
          restart = 0;
  uint32_t maxTxnByteLimit = 0, minFileSize = 0;
};

// An object-set request: the set, and the file space, names and type it
// selects; the last of a restore's requests says so.
struct vscuObjectNoQueryRestore {
  std::u16string setNode, setOwner, setName, node, owner, fsName, hl, ll;
  uint8_t setType = 0, objType = 0, includeTopDir = 0, confirmsRequested = 0, lastRequested = 0;
  uint32_t minFileSize = 0, maxTxnByteLimit = 0, tocSetToken = 0;
};

// The header of one object of a no-query restore stream (sent as
// BackInsNormEnhanced), and the names a MediaMount tells.
struct vscuObjectHeader {
  std::u16string nodeName, domainName, fsName, hl, ll, copyGroupName, mgmtClassName, owner;
  uint8_t objType = 0;
  std::string objInfo, clientEncrKey;
  uint64_t sizeEstimate = 0;
  uint8_t insDate[7] = {};
  bool utf8 = false;  // the names in UTF-8 with the tag
  // A component of a subfile pair (object type 9 the delta, 10 its base):
  // group type 1 and the base's id (BackInsNormEnhanced only).
  uint8_t groupType = 0;
  uint64_t groupObjId = 0;
};

class StandInCU {
 public:
  int vscuGetFSAdd(DccVirtualServerSession* s, uint8_t* verb, vscuFSAdd* out);
  // FSUpd or FSUpdEx.
  int vscuGetFSUpd(DccVirtualServerSession* s, uint8_t* verb, vscuFSUpd* out);
  int vscuGetFSDel(DccVirtualServerSession* s, uint8_t* verb, uint32_t* fsID,
                   uint8_t* repository);
  // FSQry or FSQryEnhanced.
  int vscuGetFSQry(DccVirtualServerSession* s, uint8_t* verb, vscuFSQry* out);
  // FSQryRespEnhanced over the buffer object; names and type in UTF-8 with
  // the tag when the code page is the UTF-8 one.
  int vscuSendFSQryRespEnhanced(DccVirtualServerSession* s, const vscuFSQryResp& in);
  // The client's EndTxn or EndTxnEnhanced: its vote and reason.
  int vscuGetEndTxn(DccVirtualServerSession* s, uint8_t* verb, uint8_t* vote, uint16_t* reason);
  // BackIns, BackInsEnhanced, BackInsNorm or BackInsNormEnhanced.
  int vscuGetBackIns(DccVirtualServerSession* s, uint8_t* verb, vscuBackIns* out);
  int vscuGetBackDel(DccVirtualServerSession* s, uint8_t* verb, vscuBackDel* out);
  int vscuGetBackUpd(DccVirtualServerSession* s, uint8_t* verb, vscuBackUpd* out);
  int vscuGetBackRebind(DccVirtualServerSession* s, uint8_t* verb, vscuBackRebind* out);
  // BackRename or BackRenameEnhanced (by its code); the enhanced form's
  // merge byte at 26, or at 27 when its version byte says force merge.
  int vscuGetBackRename(DccVirtualServerSession* s, uint8_t* verb, vscuBackRename* out);
  // StreamMarker (13 bytes): its kind, 1 (metadata follows) or 2 (data).
  int vscuGetStreamMarker(DccVirtualServerSession* s, uint8_t* verb, uint8_t* kind);
  // GroupHandler: objCount must be the number of 8-byte entries objList
  // holds.
  int vscuGetGroupHandler(DccVirtualServerSession* s, uint8_t* verb, vscuGroupHandler* out);
  int vscuGetBackQryGroups(DccVirtualServerSession* s, uint8_t* verb, vscuBackQryGroups* out);
  // One of the object-set queries: the verb's code and length, every
  // descriptor inside it.
  int vscuGetObjectSetQuery(DccVirtualServerSession* s, uint8_t* verb, vscuObjectSetQuery* out);
  // LoadToc (verbVersion 2): its id list lies at byte 55 (one byte before
  // the end of the fixed part) plus the descriptor's offset, 8 bytes an id.
  int vscuGetLoadToc(DccVirtualServerSession* s, uint8_t* verb, vscuLoadToc* out);
  // LoadTocResp (verbVersion 1) over the buffer object.
  int vscuSendLoadTocResp(DccVirtualServerSession* s, uint32_t tocSetToken, uint8_t status,
                          uint16_t abortReason, uint8_t percent, uint16_t delay);
  // RemoteOpProgress (verbVersion 1): the process token's bytes, which
  // lie at byte 50 plus the descriptor's offset.
  int vscuGetRemoteOpProgress(DccVirtualServerSession* s, uint8_t* verb, std::string* token);
  // RemoteOpProgressResp (verbVersion 1) over the buffer object.
  int vscuSendRemoteOpProgressResp(DccVirtualServerSession* s, uint32_t processId, uint64_t bytesMoved,
                                   uint8_t status, uint8_t reason, uint8_t percent, uint16_t delay);
  // BackQry or BackQryEnhanced3.
  int vscuGetBackQry(DccVirtualServerSession* s, uint8_t* verb, vscuBackQry* out);
  // BackActiveQry: the file space and the object type.
  int vscuGetBackActiveQry(DccVirtualServerSession* s, uint8_t* verb, uint32_t* fsID,
                           uint8_t* objType);
  // BackQryRespEnhanced3 over the buffer object, no base version. Without
  // groupInfo, a file (type 1) with a group id is told in that group: the
  // 9 bytes 2, the id's high half, its low half.
  int vscuSendBackQryRespEnhanced3(DccVirtualServerSession* s, const vscuBackQryResp& in);
  // BackActiveQryResp over the buffer object (hl, ll, classes, owner,
  // insDate and objInfo of the record).
  int vscuSendBackActiveQryResp(DccVirtualServerSession* s, const vscuBackQryResp& in);
  // ArchIns or ArchInsNorm (the short form by its version 0, the long one
  // by 2; another version gives 136).
  int vscuGetArchIns(DccVirtualServerSession* s, uint8_t* verb, vscuArchIns* out);
  int vscuGetArchQry(DccVirtualServerSession* s, uint8_t* verb, vscuArchQry* out);
  int vscuGetArchDescQry(DccVirtualServerSession* s, uint8_t* verb, vscuArchQry* out);
  // ArchQryRespEnhanced2 and ArchDescQryResp over the buffer object.
  int vscuSendArchQryRespEnhanced2(DccVirtualServerSession* s, const vscuArchQryResp& in);
  int vscuSendArchDescQryResp(DccVirtualServerSession* s, const vscuArchDescQryResp& in);
  int vscuGetEventLog(DccVirtualServerSession* s, uint8_t* verb, vscuEventLog* out);
  // SignOnEResp over the buffer object, as the product codec sends it but
  // with the events the server wants (125 bytes, bit n - 14000 for event
  // n from the most significant bit of byte 0; empty: none) and the
  // sessions a client may restore with at once (maxNumMP at 20), and the
  // communication time-out it announces (seconds, at 9) and its subfile
  // backup setting (at 17: 0 none told, 2 the client decides).
  int vscuSendSignOnEResp(DccVirtualServerSession* s, uint8_t resultCode,
                          const std::string& eventVector, uint16_t maxNumMP,
                          uint32_t commTimeout = kVsCommTimeout, uint8_t subfileBackup = 0);
  // OpenReg: the password (the text the client sends, its verifier) and
  // the contact, as bytes of the client's character set.
  int vscuGetOpenReg(DccVirtualServerSession* s, uint8_t* verb, std::string* password,
                     std::string* contact);
  // VerUpd: the old and the new verifier, as they came.
  int vscuGetVerUpd(DccVirtualServerSession* s, uint8_t* verb, std::string* oldVerifier,
                    std::string* newVerifier);
  // OptQry: checked and handed back.
  int vscuGetOptQry(DccVirtualServerSession* s, uint8_t* verb);
  // OptQryResp over the buffer object with the option data.
  int vscuSendOptQryResp(DccVirtualServerSession* s, const std::string& optData);
  int vscuGetAuthDef(DccVirtualServerSession* s, uint8_t* verb, vscuAuthRule* out);
  int vscuGetAuthDel(DccVirtualServerSession* s, uint8_t* verb, uint32_t* ruleNum);
  // AuthQry and ProxyNodeEnd: checked and handed back.
  int vscuGetAuthQry(DccVirtualServerSession* s, uint8_t* verb);
  int vscuGetProxyNodeEnd(DccVirtualServerSession* s, uint8_t* verb);
  // AuthQryRespEnhanced over the buffer object (version 1); hl and ll in
  // UTF-8 with the tag when the rule's code page is the UTF-8 one.
  int vscuSendAuthQryRespEnhanced(DccVirtualServerSession* s, const vscuAuthRule& in);
  // Data or ExtData: appends the bytes after the header to *data.
  int vscuGetData(DccVirtualServerSession* s, uint8_t* verb, std::string* data);
  // SignOnResp over the buffer object with the rights given.
  int vscuSendSignOnResp(DccVirtualServerSession* s, const vscuSignOnRights& in);

  // ObjRtrv or ObjRtrvEnhanced (version 1): the list's length must be a
  // multiple of 8 and lie inside the verb.
  int vscuGetObjRtrv(DccVirtualServerSession* s, uint8_t* verb, vscuObjRtrv* out);
  int vscuGetObjectDel(DccVirtualServerSession* s, uint8_t* verb, uint8_t* repository,
                       uint64_t* id);
  int vscuGetArchDel(DccVirtualServerSession* s, uint8_t* verb, uint64_t* id);
  int vscuGetArchUpd(DccVirtualServerSession* s, uint8_t* verb, vscuArchUpd* out);
  // ObjectSignal: its type and the ids of its list.
  int vscuGetObjectSignal(DccVirtualServerSession* s, uint8_t* verb, uint8_t* signalType,
                          std::vector<uint64_t>* ids);
  // NoQueryRestore or NoQueryRestoreEnh (version 1) with its one
  // qualifier, whose two entries must lie inside the verb.
  int vscuGetNoQueryRestore(DccVirtualServerSession* s, uint8_t* verb, vscuNoQueryRestore* out);
  // ObjectNoQueryRestore: checked and handed back.
  int vscuGetObjectNoQueryRestore(DccVirtualServerSession* s, uint8_t* verb, vscuObjectNoQueryRestore* out);
  int vscuGetRestoreQry(DccVirtualServerSession* s, uint8_t* verb, std::u16string* node,
                        std::u16string* owner);
  int vscuGetCancelRestore(DccVirtualServerSession* s, uint8_t* verb, uint32_t* sessionNum,
                           uint8_t restStartTime[7]);
  // RestoreQryResp over the buffer object.
  int vscuSendRestoreQryResp(DccVirtualServerSession* s, const vscuRestoreQryResp& in);
  // The no-query stream's object header (BackInsNormEnhanced) over the
  // buffer object.
  int vscuSendObjectHeader(DccVirtualServerSession* s, const vscuObjectHeader& in);
  // The same object as a backup set's entry (ObjectInsNorm, version 2):
  // its id, an active version, no group.
  int vscuSendObjectInsNorm(DccVirtualServerSession* s, const vscuObjectHeader& in, uint64_t objId);

  // The data verbs over the buffer object: BeginObjData, or
  // BeginObjDataEnhanced with the key field (which may be empty); one Data
  // verb of at most VERB_MAX_LEN - 4 bytes; EndObjData with its reason.
  int vscuSendBeginObjData(DccVirtualServerSession* s, uint64_t id, bool enhanced,
                           const std::string& clientEncrKey);
  int vscuSendData(DccVirtualServerSession* s, const char* bytes, size_t n);
  // The same Data verb with its bytes put straight into the held buffer
  // (no copy of them on the way): vscuDataArea is where up to
  // VERB_MAX_LEN - 4 bytes go (null when no buffer is held);
  // vscuSendDataArea sends the first n of them; vscuDropDataArea hands
  // the buffer back unsent.
  uint8_t* vscuDataArea(DccVirtualServerSession* s);
  int vscuSendDataArea(DccVirtualServerSession* s, size_t n);
  void vscuDropDataArea(DccVirtualServerSession* s);
  int vscuSendEndObjData(DccVirtualServerSession* s, uint64_t id, uint8_t reason);
  int vscuSendEndNoQueryRestore(DccVirtualServerSession* s, uint8_t reason);
  int vscuSendEndObjectNoQueryRestore(DccVirtualServerSession* s, uint8_t reason);
  int vscuSendRestoreObjectInfo(DccVirtualServerSession* s, uint16_t lanFreePath,
                                uint16_t lanPath, const uint8_t timeStamp[7]);
  int vscuSendMediaMount(DccVirtualServerSession* s, const std::u16string& devClass,
                         const std::u16string& volume, const vscuObjectHeader& object);
  // The client's answers inside a stream: MediaMountResp, EndTxnResp or
  // ConfirmRespNum; *code says which, *resp its answer byte.
  int vscuGetStreamAnswer(DccVirtualServerSession* s, uint8_t* verb, uint32_t* code,
                          uint8_t* resp);
};

}  // namespace qelserver
