#include "server_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "comm/crypt/crypt_constants.h"
#include "comm/crypt/crypt_crypto.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "server_names.h"
#include "server_transaction.h"
#include "server_verb_format.h"
#include "session/core/func_map.h"
#include "session/verbs/data_verb_format.h"
#include "storage_server.h"
#include "trace/verb_codes.h"
#include "vserver/vs_session.h"

namespace qelserver {

namespace {

// Repository codes that name either kind of stored object.
constexpr uint8_t kRepositoryAll = 1, kRepositoryAnyMatch = 12;
// Object types of a no-query restore: files and directories, any.
constexpr uint8_t kNqrFilesAndDirs = 5, kTypeFile = 1, kTypeDirectory = 2;
// A file stored as a subfile delta streams as its pair: the base (type
// 10), then the delta (type 9), both in the delta group of the base.
constexpr uint8_t kTypeSubfileDelta = 9, kTypeSubfileBase = 10, kGroupTypeDelta = 1;
// The server's function of multi-session restores: a no-query restore may
// be split over sessions.
constexpr int kFuncRestoreSessions = 23;
// Restart codes of a no-query restore.
constexpr uint8_t NQR_RESTART_YES_CODE = 1, NQR_RESTART_DELETE_CODE = 2;
// The options block's subdirectory byte and its "no".
constexpr size_t kOptionsSubDirsAt = 2;
constexpr char kOptionsNoSubDirs = 2;
// What stream() answers when the client stops a stream at a mount.
constexpr int kStreamStopped = -2;
// What a MediaMount of the fault names.
const char16_t kMountDevClass[] = u"FILE", kMountVolume[] = u"VOL000001";

// The session's password cipher both ways, with the node's key of the
// session's kind: 0 or the cipher's code. with: a cipher of the session's
// kind to do it with (one is made and let go when null).
int nodeCipher(DccVirtualServerSession* s, const NodeRecord& n, unsigned mode,
               const std::string& in, std::string* out, Crypto* with = nullptr) {
  const uint8_t kind = s->sessGetUint8(vsAttr::keyType);
  const uint8_t* key = kind == CRYPT_TYPE_AES ? n.keyAes : n.keyDes;
  int rc = 0;
  if (with != nullptr && with->getCryptType() != (kind == CRYPT_TYPE_AES ? CRYPT_TYPE_AES : CRYPT_TYPE_DES))
    with = nullptr;
  Crypto* c = with != nullptr ? with : new_Crypto(kind, &rc);
  if (c == nullptr) return rc != 0 ? rc : -1;
  std::string buf(in.size() + 32, '\0');
  uint32_t len = static_cast<uint32_t>(buf.size());
  rc = c->cipherData(mode, key, reinterpret_cast<const uint8_t*>(in.data()),
                     static_cast<uint32_t>(in.size()), reinterpret_cast<uint8_t*>(buf.data()), &len);
  if (c != with) delete_Crypto(c);
  if (rc == 0 && len <= buf.size()) {
    buf.resize(len);
    *out = std::move(buf);
  } else {
    std::fill(buf.begin(), buf.end(), '\0');
  }
  return rc != 0 ? rc : len <= in.size() + 32 ? 0 : -1;
}

bool hasKeyPrefix(const std::string& block) {
  if (block.size() <= DATA_KEY_PREFIX_LEN) return false;
  for (size_t i = 0; i < DATA_KEY_PREFIX_LEN; ++i)
    if (static_cast<uint8_t>(block[i]) != DATA_KEY_PREFIX_BYTE) return false;
  return true;
}

void wipe(std::string* s) {
  std::fill(s->begin(), s->end(), '\0');
  s->clear();
}

bool zeroDate(const uint8_t d[7]) {
  for (int i = 0; i < 7; ++i)
    if (d[i] != 0) return false;
  return true;
}

}  // namespace

// One stored object on its way out.
struct StreamServer::Object {
  uint64_t id = 0;
  std::string content, sealedKey;
  std::u16string hl, ll;  // the names the faults go by
  vscuObjectHeader header;
};

// What one request's objects share on their way out, made at the first
// object that needs it and let go with the request: the ciphers and the
// node's record its key fields are made with (a change of the node's
// keys counts from the next request on), and the reader of the pack its
// last object lay in. The keys are wiped when it goes.
struct StreamServer::Request {
  Request() = default;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request() {
    delete_Crypto(secret);
    delete_Crypto(session);
    std::memset(node.keyDes, 0, sizeof node.keyDes);
    std::memset(node.keyAes, 0, sizeof node.keyAes);
  }
  Crypto* secret = nullptr;   // AES, for the sealed keys
  Crypto* session = nullptr;  // of the session's kind, for the key fields
  NodeRecord node;
  int nodeFound = 0;  // 1 found, -1 not to be had, 0 not looked up yet
  std::unique_ptr<ContentReader> reader;
};

std::string StreamServer::node() const { return s_->sessGetString(vsAttr::node).narrowStr(); }

uint8_t StreamServer::sealInsertKey(const std::string& field, TxnInsert* t) {
  if (field.empty()) return 0;
  std::string block;
  if (s_->sessGetUint8(vsAttr::cmdsEnciphered) == 1) {
    NodeRecord n;
    if (server_.inventory().findNode(node(), &n) != 1) return kReasonStoreFailed;
    const int rc = nodeCipher(s_, n, 0, field, &block);
    std::memset(n.keyDes, 0, sizeof n.keyDes);
    std::memset(n.keyAes, 0, sizeof n.keyAes);
    if (rc != 0) return kReasonProtocol;
  } else {
    block = field;
  }
  uint8_t reason = 0;
  if (!hasKeyPrefix(block)) reason = kReasonProtocol;
  else if (server_.inventory().sealKey(block, &t->sealedKey) != 0) reason = kReasonStoreFailed;
  wipe(&block);
  return reason;
}

// The key field of a stored object for this session: the sealed block
// opened and enciphered under the session's password cipher (as it stands
// when the session does not encipher keys). False when it cannot be made.
bool StreamServer::keyField(const std::string& sealed, std::string* field, Request& req) {
  field->clear();
  if (sealed.empty()) return true;
  int rc = 0;
  if (req.secret == nullptr && (req.secret = new_Crypto(CRYPT_TYPE_AES, &rc)) == nullptr) return false;
  std::string block;
  if (server_.inventory().unsealKey(sealed, &block, req.secret) != 0) return false;
  bool ok = true;
  if (s_->sessGetUint8(vsAttr::cmdsEnciphered) == 1) {
    if (req.nodeFound == 0) req.nodeFound = server_.inventory().findNode(node(), &req.node) == 1 ? 1 : -1;
    if (req.session == nullptr && req.nodeFound == 1)
      req.session = new_Crypto(s_->sessGetUint8(vsAttr::keyType), &rc);
    ok = req.nodeFound == 1 && req.session != nullptr &&
         nodeCipher(s_, req.node, CRYPT_ENCRYPT, block, field, req.session) == 0;
  } else {
    *field = block;
  }
  wipe(&block);
  return ok;
}

int StreamServer::endTxn(uint8_t reason) {
  const int rc = s_->holdFreshBuffer();
  return rc != 0 ? rc : cu_.vscuSendEndTxnResp(s_, reason);
}

// The client's next verb must be the answer `want`: 0 with its byte, or
// the code that ends the connection.
int StreamServer::answer(uint32_t want, uint8_t* resp) {
  uint8_t* v = nullptr;
  int rc = s_->sessRecvVerb(&v);
  if (rc != 0) {
    s_->returnSessionBuffer(v);
    return rc;
  }
  s_->holdVerb(v);
  uint32_t code = 0;
  rc = scu_.vscuGetStreamAnswer(s_, v, &code, resp);
  if (rc == 0 && code != want) rc = RC_UNEXPECTED_VERB;
  if (rc == RC_UNEXPECTED_VERB) server_.count(&ServerCounts::refusedVerbs);
  return rc;
}

// The object's bytes in Data verbs of at most the configured size: 0, or
// the send's code; *reason is the store failure that cut the data short.
// The object faults of the configuration damage what goes out.
int StreamServer::sendData(const Object& o, uint8_t* reason, Request& req) {
  *reason = 0;
  if (o.content.empty()) return 0;
  const Config& config = server_.config();
  const ConfigObjectFault* patch = config.faultOf(ConfigObjectFault::kBytes, o.hl, o.ll);
  const ConfigObjectFault* cut = config.faultOf(ConfigObjectFault::kShort, o.hl, o.ll);
  ContentExtent extent;
  if (cut != nullptr && (!parseContent(o.content, &extent) || extent.length <= cut->length)) cut = nullptr;
  if (config.faultOf(ConfigObjectFault::kMissing, o.hl, o.ll) != nullptr ||
      server_.inventory().contentStore().openContent(o.content, &req.reader) != 0) {
    *reason = kReasonStoreFailed;
    return 0;
  }
  ContentReader* f = req.reader.get();
  const size_t most = std::min<size_t>(config.dataVerbBytes, VERB_MAX_LEN - VERB_BASIC_HEADER_LEN);
  uint64_t sent = 0;
  for (;;) {
    size_t want = most;
    if (cut != nullptr) {
      if (sent >= cut->length) {
        *reason = kReasonStoreFailed;  // the read past the short extent's end
        return 0;
      }
      want = static_cast<size_t>(std::min<uint64_t>(want, cut->length - sent));
    }
    // The bytes are read straight into the Data verb that takes them.
    if (const int rc = s_->holdFreshBuffer()) return rc;
    uint8_t* area = scu_.vscuDataArea(s_);
    size_t got = 0;
    if (area == nullptr || f->read(area, want, &got) != 0) {
      scu_.vscuDropDataArea(s_);
      *reason = kReasonStoreFailed;
      return 0;
    }
    if (got == 0) {
      scu_.vscuDropDataArea(s_);
      return 0;
    }
    if (patch != nullptr) {
      for (size_t i = 0; i < patch->bytes.size(); ++i) {
        const uint64_t at = patch->offset + i;
        if (at >= sent && at < sent + got) area[at - sent] = static_cast<uint8_t>(patch->bytes[i]);
      }
    }
    sent += got;
    if (const int rc = scu_.vscuSendDataArea(s_, got)) return rc;
  }
}

// One object: the fault's mount request, its begin (retrieve) or header
// (no-query restore), its data, its end. *skipped when the client chose to
// skip it at the mount. 0, -1 for the drop fault, or a failure code.
int StreamServer::stream(Object& o, bool nqr, bool* skipped, Request& req) {
  const Config& config = server_.config();
  *skipped = false;
  int rc = 0;
  const int ordinal = ++ordinal_;
  if (config.mountBefore == ordinal) {
    if ((rc = s_->holdFreshBuffer()) != 0 ||
        (rc = scu_.vscuSendMediaMount(s_, kMountDevClass, kMountVolume, o.header)) != 0)
      return rc;
    uint8_t resp = 0;
    if ((rc = answer(VB_MediaMountResp, &resp)) != 0) return rc;
    if (resp == MOUNT_SKIP) {
      *skipped = true;
      return 0;
    }
    if (resp != MOUNT_WAIT && resp != MOUNT_WAIT_QUIET) return kStreamStopped;
  }
  if (nqr && running_ != 0) server_.inventory().setRestoreInFlight(running_, o.id);
  inFlight_ = o.id;
  std::string key;
  if (!keyField(o.sealedKey, &key, req)) return kReasonStoreFailed;
  if ((rc = s_->holdFreshBuffer()) == 0) {
    if (nqr) {
      o.header.clientEncrKey = key;
      rc = scu_.vscuSendObjectHeader(s_, o.header);
      wipe(&o.header.clientEncrKey);
    } else {
      rc = scu_.vscuSendBeginObjData(s_, o.id, !key.empty(), key);
    }
  }
  wipe(&key);
  if (rc != 0) return rc;
  if (server_.dropAfterObjectsByFault(streamed_)) return -1;
  uint8_t reason = 0;
  if (config.endObjectReason != 0 && config.endObjectAt == ordinal) reason = config.endObjectReason;
  else if ((rc = sendData(o, &reason, req)) != 0) return rc;
  if ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendEndObjData(s_, o.id, reason)) != 0)
    return rc;
  ++streamed_;
  return 0;
}

int StreamServer::retrieve(uint8_t* v) {
  vscuObjRtrv q;
  int rc = scu_.vscuGetObjRtrv(s_, v, &q);
  if (rc != 0) return rc;
  server_.count(&ServerCounts::retrieves);
  for (size_t i = 0; i < q.ids.size(); ++i) server_.count(&ServerCounts::retrievedIds);
  // Every id must be the node's before anything goes out.
  const bool backup = q.repository == kRepositoryBackup || q.repository == kRepositoryAll ||
                      q.repository == kRepositoryAnyMatch;
  const bool archive = q.repository == kRepositoryArchive || q.repository == kRepositoryAll ||
                       q.repository == kRepositoryAnyMatch;
  std::vector<RetrievableRecord> found;
  if (q.ids.empty() || q.ids.size() > server_.config().txnGroupLimit || (!backup && !archive) ||
      server_.inventory().findRetrievable(node(), q.ids, backup, archive, &found) != 1 ||
      found.size() != q.ids.size())
    return endTxn(kReasonNoFileSpace);
  std::vector<Object> objects(q.ids.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    objects[i].id = q.ids[i];
    objects[i].content = std::move(found[i].content);
    objects[i].sealedKey = std::move(found[i].sealedKey);
    objects[i].hl = std::move(found[i].hl);
    objects[i].ll = std::move(found[i].ll);
  }
  ordinal_ = 0;
  Request req;
  for (Object& o : objects) {
    bool skipped = false;
    rc = stream(o, false, &skipped, req);
    if (rc == kStreamStopped) return endTxn(kReasonClientAbort);
    if (rc != 0) return rc;
  }
  inFlight_ = 0;
  return endTxn(0);
}

int StreamServer::restoreQuery(uint8_t* v) {
  std::u16string who, owner;
  int rc = scu_.vscuGetRestoreQry(s_, v, &who, &owner);
  if (rc != 0) return rc;
  std::vector<RestoreRecord> list;
  if (!who.empty() && upperAscii(who) != node()) return endTxn(kReasonNoMatch);
  if (server_.inventory().listRestores(node(), &list) != 0) return endTxn(kReasonStoreFailed);
  for (const RestoreRecord& r : list) {
    vscuRestoreQryResp a;
    a.node = std::u16string(r.node.begin(), r.node.end());
    a.owner = r.owner;
    a.qualifier = r.qualifier;
    a.options = r.options;
    a.fsID = r.fsID;
    a.sessionNum = r.sessionNum;
    a.objType = r.objType;
    std::memcpy(a.restStartTime, r.startTime, 7);
    std::memcpy(a.pitRestDate, r.pitRestDate, 7);
    a.confirmsRequested = r.confirmsRequested;
    a.aclInfoRequested = r.aclInfoRequested;
    a.mountWait = r.mountWait;
    a.includeTopDir = r.includeTopDir;
    a.restart = NQR_RESTART_YES_CODE;
    a.maxTxnByteLimit = r.maxTxnByteLimit;
    a.minFileSize = r.minFileSize;
    if ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendRestoreQryResp(s_, a)) != 0)
      return rc;
  }
  return endTxn(list.empty() ? kReasonNoMatch : 0);
}

StreamServer::Object StreamServer::outgoing(const VersionRecord& r, const FileSpaceRecord& space) const {
  const Config& config = server_.config();
  Object o;
  o.id = r.id;
  o.content = r.content;
  o.sealedKey = r.sealedKey;
  o.hl = r.hl;
  o.ll = r.ll;
  vscuObjectHeader& h = o.header;
  h.domainName = std::u16string(config.domain.begin(), config.domain.end());
  h.fsName = space.name;
  h.hl = r.hl;
  h.ll = r.ll;
  h.copyGroupName = u"STANDARD";
  const std::string cls = config.classByNumber(r.mgmtClass).name;
  h.mgmtClassName = std::u16string(cls.begin(), cls.end());
  h.owner = r.owner;
  h.objType = r.objType;
  h.objInfo = r.objInfo;
  if (const ConfigObjectFault* f = config.faultOf(ConfigObjectFault::kAttributes, r.hl, r.ll))
    h.objInfo.resize(std::min<size_t>(h.objInfo.size(), f->length));
  h.sizeEstimate = r.size;
  wireDate(r.inserted, h.insDate);
  h.utf8 = space.codePage == FS_CODEPAGE_UTF8;
  return o;
}

namespace {

// The restore a restart names: the node's record of the same file space,
// type, owner and qualifier.
const RestoreRecord* restartOf(const std::vector<RestoreRecord>& list, const vscuNoQueryRestore& q) {
  for (const RestoreRecord& r : list)
    if (r.fsID == q.fsID && r.objType == q.objType && r.owner == q.owner && r.qualifier == q.qualifier)
      return &r;
  return nullptr;
}

bool typeSelected(uint8_t asked, uint8_t type) {
  if (asked == QRY_TYPE_ANY || asked == QRY_TYPE_WILDCARD) return true;
  if (asked == kNqrFilesAndDirs) return type == kTypeFile || type == kTypeDirectory;
  return asked == type;
}

}  // namespace

int StreamServer::noQueryRestore(uint8_t* v) {
  vscuNoQueryRestore q;
  int rc = scu_.vscuGetNoQueryRestore(s_, v, &q);
  if (rc != 0) return rc;
  server_.count(q.restart == NQR_RESTART_YES_CODE      ? &ServerCounts::nqrRestarts
                : q.restart == NQR_RESTART_DELETE_CODE ? &ServerCounts::nqrEndSignals
                                                       : &ServerCounts::nqrRequests);
  Inventory& inv = server_.inventory();
  const Config& config = server_.config();
  auto end = [&](uint8_t reason) {
    const int r = s_->holdFreshBuffer();
    return r != 0 ? r : scu_.vscuSendEndNoQueryRestore(s_, reason);
  };
  if (!q.node.empty() && upperAscii(q.node) != node()) return end(kReasonNoMatch);
  std::vector<RestoreRecord> list;
  if (inv.listRestores(node(), &list) != 0) return end(kReasonStoreFailed);
  const RestoreRecord* found = restartOf(list, q);
  // Only a restart takes a recorded restore up again; a first request of
  // the same selection is a restore of its own.
  const RestoreRecord* known = q.restart == NQR_RESTART_YES_CODE ? found : nullptr;
  if (q.restart == NQR_RESTART_DELETE_CODE) {
    if (found != nullptr && inv.removeRestore(found->sessionNum) != 0) return end(kReasonStoreFailed);
    return end(0);
  }
  if (q.restart == NQR_RESTART_YES_CODE && known == nullptr) return end(kReasonNoMatch);
  if (q.restart != NQR_RESTART_YES_CODE && q.restart != 0) return end(kReasonProtocol);

  // The share of a restore split over sessions that this request takes.
  uint32_t shares = 1, share = 0;
  // The server offers more sessions when its function map has the bit of
  // multi-session restores (clients ask for more only then).
  const bool split = config.restoreSessions > 1 && funcMapTest(s_->ownFuncMap, kFuncRestoreSessions);
  if (split && !zeroDate(q.timeStamp)) {
    if (!server_.takeRestoreShare(node(), q.timeStamp, config.restoreSessions, &share))
      return end(kReasonNoMatch);
    shares = config.restoreSessions;
  }
  const bool sub = shares > 1;

  // What the request selects, in restore order.
  std::vector<VersionRecord> versions;
  std::vector<FileSpaceRecord> spaces;
  if (inv.listVersions(node(), &versions) != 0 || inv.listFileSpaces(node(), &spaces) != 0)
    return end(kReasonStoreFailed);
  const int64_t pit = boundMicros(q.pitRestDate, true);
  const std::u16string pattern = q.hl + q.ll;
  // The options block's third byte says whether subdirectories are
  // restored (1) or not (2): without them the pattern's wildcards stay
  // within the directory it names.
  const bool oneLevel = q.options.size() > kOptionsSubDirsAt && q.options[kOptionsSubDirsAt] == kOptionsNoSubDirs;
  const char16_t delimiter = !q.hl.empty() ? q.hl.back() : u'\\';
  FileSpaceRecord space;
  for (const FileSpaceRecord& f : spaces)
    if (f.id == q.fsID) space = f;
  if (space.id == 0) return end(kReasonNoFileSpace);
  std::vector<Object> objects;
  for (const VersionRecord& r : versions) {
    if (r.fsID != q.fsID || !typeSelected(q.objType, r.objType)) continue;
    if (pit != 0) {
      if (r.inserted > pit || (r.state == kStateInactive && r.deactivated <= pit)) continue;
    } else if (r.state != kStateActive) {
      continue;
    }
    if (oneLevel ? !matchesWithin(pattern, r.hl + r.ll, delimiter) : !matches(pattern, r.hl + r.ll)) continue;
    if (r.objType == kTypeFile && r.size < q.minFileSize) continue;
    if (!q.owner.empty() && !matches(q.owner, r.owner)) continue;
    if (r.base != 0) {
      const VersionRecord* base = nullptr;
      for (const VersionRecord& b : versions)
        if (b.id == r.base) base = &b;
      if (base == nullptr) return end(kReasonStoreFailed);
      Object whole = outgoing(*base, space);
      whole.header.hl = r.hl;
      whole.header.ll = r.ll;
      whole.header.objType = kTypeSubfileBase;
      whole.header.groupType = kGroupTypeDelta;
      whole.header.groupObjId = base->id;
      objects.push_back(std::move(whole));
      Object delta = outgoing(r, space);
      delta.header.objType = kTypeSubfileDelta;
      delta.header.groupType = kGroupTypeDelta;
      delta.header.groupObjId = base->id;
      objects.push_back(std::move(delta));
      continue;
    }
    objects.push_back(outgoing(r, space));
  }
  // Restore order: where the data lies, which the stand-in keeps in the
  // order it was stored (not the order of names).
  std::sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) { return a.id < b.id; });

  // The record: a new one, or the one restarted (from its object in
  // flight unless the configuration says from the start).
  RestoreRecord rec;
  size_t first = 0;
  if (known != nullptr) {
    rec = *known;
    if (!config.restartFromStart)
      while (first < objects.size() && objects[first].id < rec.inFlight) ++first;
  } else if (!sub) {
    rec.node = node();
    wireDate(host::wallMicros(), rec.startTime);
    rec.fsID = q.fsID;
    rec.objType = q.objType;
    rec.owner = q.owner;
    std::memcpy(rec.pitRestDate, q.pitRestDate, 7);
    rec.confirmsRequested = q.confirmsRequested;
    rec.aclInfoRequested = q.aclInfoRequested;
    rec.mountWait = q.mountWait;
    rec.includeTopDir = q.includeTopDir;
    rec.maxTxnByteLimit = q.maxTxnByteLimit;
    rec.minFileSize = q.minFileSize;
    rec.hl = q.hl;
    rec.ll = q.ll;
    rec.qualifier = q.qualifier;
    rec.options = q.options;
    if (inv.addRestore(&rec) != 0) return end(kReasonStoreFailed);
  }
  running_ = rec.sessionNum;
  if (split && !sub) {
    // This session takes the first share; the others come with the time
    // stamp. The first RestoreObjectInfo of a restore names the session it
    // comes on (no further paths), the second the further ones.
    if ((!config.oneRestoreInfo &&
         ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendRestoreObjectInfo(s_, 0, 0, rec.startTime)) != 0)) ||
        (rc = s_->holdFreshBuffer()) != 0 ||
        (rc = scu_.vscuSendRestoreObjectInfo(s_, 0, config.restoreSessions - 1, rec.startTime)) != 0)
      return rc;
    server_.openRestoreShares(node(), rec.startTime);
    shares = config.restoreSessions;
  }

  ordinal_ = 0;
  uint64_t bytes = 0;
  Request req;
  for (size_t i = first; i < objects.size(); ++i) {
    if (shares > 1 && (i % shares) != share) continue;
    bool skipped = false;
    rc = stream(objects[i], true, &skipped, req);
    if (rc == kStreamStopped) {
      running_ = 0;
      return end(kReasonClientAbort);
    }
    if (rc != 0) return rc;
    bytes += skipped ? 0 : objects[i].header.sizeEstimate;
    if (q.maxTxnByteLimit != 0 && bytes >= q.maxTxnByteLimit && i + 1 < objects.size()) {
      // The stream's transaction ends here; the client commits it.
      bytes = 0;
      uint8_t resp = 0;
      if ((rc = endTxn(0)) != 0 || (rc = answer(VB_EndTxnResp, &resp)) != 0) return rc;
    }
  }
  const uint32_t done = running_;
  running_ = 0;
  inFlight_ = 0;
  if (done != 0 && !sub && inv.removeRestore(done) != 0) return end(kReasonStoreFailed);
  return end(0);
}

int StreamServer::objectSetRestore(uint8_t* v) {
  // The node's active versions stand for its backup set. The requests of
  // one restore come until the last says so; then what they select goes
  // as the set's entries, each with its data.
  std::vector<vscuObjectNoQueryRestore> asked(1);
  int rc = scu_.vscuGetObjectNoQueryRestore(s_, v, &asked.back());
  while (rc == 0 && asked.back().lastRequested == 0) {
    uint8_t* next = nullptr;
    if ((rc = s_->sessRecvVerb(&next)) != 0) {
      s_->returnSessionBuffer(next);
      return rc;
    }
    s_->holdVerb(next);
    asked.emplace_back();
    rc = scu_.vscuGetObjectNoQueryRestore(s_, next, &asked.back());
  }
  if (rc != 0) return rc;
  auto end = [&](uint8_t reason) {
    const int r = s_->holdFreshBuffer();
    return r != 0 ? r : scu_.vscuSendEndObjectNoQueryRestore(s_, reason);
  };
  std::vector<VersionRecord> versions;
  std::vector<FileSpaceRecord> spaces;
  Inventory& inv = server_.inventory();
  if (inv.listVersions(node(), &versions) != 0 || inv.listFileSpaces(node(), &spaces) != 0)
    return end(kReasonStoreFailed);
  std::vector<Object> objects;
  for (const VersionRecord& r : versions) {
    if (r.state != kStateActive) continue;
    for (const vscuObjectNoQueryRestore& q : asked) {
      const FileSpaceRecord* space = nullptr;
      for (const FileSpaceRecord& f : spaces)
        if (f.id == r.fsID && f.name == q.fsName) space = &f;
      // The set's system objects and VSS entries come with its files.
      const bool setEntry = r.objType == 8 || r.objType == 20 || r.objType == 21 || r.objType == 22;
      if (space == nullptr || !(setEntry || typeSelected(q.objType, r.objType)) || !matches(q.hl + q.ll, r.hl + r.ll))
        continue;
      if (r.objType == kTypeFile && r.size < q.minFileSize) continue;
      objects.push_back(outgoing(r, *space));
      break;
    }
  }
  if (objects.empty()) return end(kReasonNoMatch);
  std::sort(objects.begin(), objects.end(), [](const Object& a, const Object& b) { return a.id < b.id; });
  Request req;
  for (Object& o : objects) {
    if ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendObjectInsNorm(s_, o.header, o.id)) != 0) return rc;
    uint8_t reason = 0;
    if ((rc = sendData(o, &reason, req)) != 0) return rc;
    if ((rc = s_->holdFreshBuffer()) != 0 || (rc = scu_.vscuSendEndObjData(s_, o.id, reason)) != 0) return rc;
  }
  return end(0);
}

void StreamServer::connectionEnds() {
  if (running_ != 0 && inFlight_ != 0) server_.inventory().setRestoreInFlight(running_, inFlight_, true);
  running_ = 0;
}

}  // namespace qelserver
