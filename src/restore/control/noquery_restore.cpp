// No-query restore: the request, its options block, the receive loop that
// writes each streamed object, restart and session recovery, the sub-
// requests of a restore split over sessions, and the end signal.
#include "cache/subfile/temp_dir_name.h"
#include "common/nls/msg_numbers.h"
#include "restore/control/noquery_restore.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cache/subfile/subfile_restore_list.h"
#include "comm/crypt/crypt_crypto.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/fifo_queue.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/verb_format.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/attrib/attrib_extras.h"
#include "fileio/links/restored_links.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/fio_ops.h"
#include "fileio/stream/hl_open.h"
#include "host/byte_order.h"
#include "host/clock.h"
#include "host/volume_paths.h"
#include "operation/inventory/backupset_prompt.h"
#include "operation/inventory/corr_client_table.h"
#include "operation/inventory/hl_query.h"
#include "options/opt_struct.h"
#include "platform/gui_hooks.h"
#include "host/random_bytes.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_controller.h"
#include "restore/control/restore_processing.h"
#include "restore/control/restore_threads.h"
#include "restore/kinds/sysobj_list.h"
#include "restore/list/restore_spec.h"
#include "restore/list/rp_build_list.h"
#include "restore/write/rc_subfile.h"
#include "restore/write/rc_write.h"
#include "restore/write/rp_writers.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "session/core/verb_exchange.h"
#include "session/signon/sc_check.h"
#include "session/verbs/cu_data_verbs.h"
#include "session/verbs/cu_nqr.h"
#include "session/verbs/cu_object.h"
#include "session/verbs/cu_object_set_verbs.h"
#include "session/verbs/cu_txn.h"
#include "session/verbs/data_verb_format.h"
#include "session/verbs/cu_name_spec.h"
#include "session/wire/verb_builder.h"
#include "session/wire/verb_fields.h"
#include "session/wire/verb_strings.h"
#include "trace/verb_codes.h"

namespace {

constexpr qsChar kDelim = u'\\';
constexpr uint8_t kObjTypeFilesAndDirs = 5;
constexpr int kFuncEndSignal = FUNC_NQR_STORAGE_AGENT;  // 21
// BackInsNorm(Enhanced) as the server sends it in a stream.
constexpr uint32_t kHdrFsName = 17, kHdrObjType = 21, kHdrHl = 22, kHdrLl = 26, kHdrOwner = 38,
                   kHdrObjInfo = 42, kHdrSize = 46, kHdrGroupObjId = 64, kHdrKey = 82;
// The object types of the two components of a file saved by subfile
// backup; the enhanced header names their pair by the base's id.
constexpr uint8_t kHdrObjTypeDelta = 9, kHdrObjTypeBase = 10;
// ObjectSetInsNorm's version, and the first this client does not read.
constexpr uint32_t kObjSetVersionAt = 12;
constexpr uint8_t kObjSetVersionUplevel = 7;
// ObjectInsNorm, a backup set's entry: its version, names, type, object
// information, size, group marks and state.
constexpr uint32_t kOinVersion = 12, kOinFsName = 26, kOinObjType = 35, kOinHl = 36, kOinLl = 40,
                   kOinObjInfo = 56, kOinSize = 60, kOinGroupObjId = 110, kOinCodePage = 118,
                   kOinGroupLeader = 120, kOinObjState = 133;
constexpr uint16_t kOinCodePageUnicode = 0x7000;
// ObjectInsNorm entries of a backup set that are not written as objects:
// system objects, VSS components and VSS metadata.
constexpr uint8_t kOinSystemObject = 8, kOinVssComponent = 20, kOinVssComponentFiles = 21,
                  kOinVssMetadata = 22;
constexpr uint8_t kOinStateInactive = 2;
// EndObjectNoQueryRestore's reason when the user gave up a volume.
constexpr uint8_t kEonqrVolumeDeclined = 3;
// The in-process channel's communication method (no request notice).
constexpr uint16_t kCommMethodInProcess = 5;
// GetVolumeInfo: the volume's order and number.
constexpr uint32_t kGviOrder = 13, kGviNumber = 14;
// Names of the wire.
constexpr size_t kNameChars = 8449;
constexpr size_t kFsChars = 1025;
constexpr size_t kMountNameChars = 257;

std::u16string textOf(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

const char* preserveText(uint32_t p) {
  switch (p) {
    case RS_PRESERVE_NONE: return "None";
    case RS_PRESERVE_PARTIAL: return "Partial";
    case RS_PRESERVE_COMPLETE: return "Complete";
    case RS_PRESERVE_NO_BASE: return "No Base";
    default: return "?";
  }
}

const char* replaceText(uint8_t r) {
  switch (r) {
    case RS_REPLACE_PROMPT: return "PROMPT";
    case RS_REPLACE_YES: return "YES";
    case RS_REPLACE_NO: return "NO";
    case RS_REPLACE_ALL: return "ALL";
    default: return "?";
  }
}

// A name as UTF-16LE bytes with its two-byte terminator.
std::string utf16le(const std::u16string& s) {
  std::string out;
  out.reserve((s.size() + 1) * 2);
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  out.append(2, '\0');
  return out;
}

std::u16string fullSourceName(const fileSpec* f) {
  return f != nullptr ? textOf(f->fs) + textOf(f->hl) + textOf(f->ll) : std::u16string();
}

// The destination's full name, with its delimiter when it names a
// directory only.
std::u16string destFullName(const fileSpec* d) {
  std::u16string n = textOf(d->fs) + textOf(d->hl) + textOf(d->ll);
  if (cuIsEmpty(d->ll) && !cuIsEmpty(d->hl) && (n.empty() || n.back() != (d->dirDelim ? d->dirDelim : kDelim)))
    n.push_back(d->dirDelim != 0 ? d->dirDelim : kDelim);
  return n;
}

}  // namespace

// ---- The options block -----------------------------------------------------------

std::u16string nqrPathInsideFs(const std::u16string& name, const std::u16string& fsName) {
  if (name.empty()) return name;
  if (name.size() >= 2 && name[0] == kDelim && name[1] == kDelim) {
    // Past the file space's own backslashes and the one that follows them.
    size_t pass = 1;
    for (char16_t c : fsName) pass += c == kDelim;
    size_t at = 0, seen = 0;
    while (at < name.size() && seen < pass) seen += name[at++] == kDelim;
    return seen == pass ? name.substr(at) : std::u16string();
  }
  static const std::u16string kSystemState = u"\\SystemState\\NULL\\";
  const size_t ss = name.find(kSystemState);
  if (ss != std::u16string::npos) return name.substr(ss + kSystemState.size());
  // The volume of the longest leading part that exists (the name itself
  // may hold a wildcard or name what is still to be restored).
  std::u16string volume, probe = name;
  while (host::volumePathOf(probe, &volume) != 0) {
    const size_t cut = probe.find_last_of(kDelim, probe.size() >= 2 ? probe.size() - 2 : 0);
    if (cut == std::u16string::npos) return name;
    // A drive's root keeps its delimiter.
    const size_t keep = cut == 2 && probe[1] == u':' ? cut + 1 : cut;
    if (keep == 0 || keep >= probe.size()) return name;
    probe.resize(keep);
  }
  if (volume.empty() || volume.size() > name.size() + 1) return name;
  // Everything after the volume path, its delimiter included.
  return name.substr(std::min(volume.size(), name.size()));
}

int buildOptionsInfo(const RestObj* obj, const RestoreSpec* spec, uint8_t* out, uint32_t capacity,
                     uint32_t* size) {
  *size = 0;
  if (spec == nullptr || spec->srcSpec == nullptr) return RC_INVALID_PARM;
  std::string b;
  const uint8_t replace = obj != nullptr && obj->globalData != nullptr ? obj->globalData->replaceFile.load()
                                                                        : uint8_t{RS_REPLACE_PROMPT};
  const uint8_t subDirs = spec->subDirs != 0 ? 1 : 2;
  b.push_back(static_cast<char>(spec->preservePath));
  b.push_back(static_cast<char>(replace));
  b.push_back(static_cast<char>(subDirs));
  TRACE(TR_RESTORE, "buildOptionsInfo: preservePath (%d) %s\n", static_cast<int>(spec->preservePath),
        preserveText(spec->preservePath));
  TRACE(TR_RESTORE, "buildOptionsInfo: replaceFile (%d) %s\n", replace, replaceText(replace));
  TRACE(TR_RESTORE, "buildOptionsInfo: procSubDirs (%d) %s\n", subDirs, subDirs == 1 ? "YES" : "NO");

  const std::u16string fsName = textOf(spec->srcSpec->fs);
  const std::u16string source =
      u"{\"" + fsName + u"\"}" + nqrPathInsideFs(fullSourceName(spec->srcSpec), fsName);
  const std::string src = utf16le(source);
  const std::string dst = spec->destSpec != nullptr ? utf16le(destFullName(spec->destSpec)) : std::string();
  if (src.size() > 0xFFFF || dst.size() > 0xFFFF) return RC_NAME_TOO_LONG;
  uint8_t len[2];
  putU16BE(len, static_cast<uint32_t>(src.size()));
  b.append(reinterpret_cast<char*>(len), 2);
  b += src;
  TRACEW(TR_RESTORE, u"buildOptionsInfo: source '%s' (%d bytes)\n", source.c_str(), static_cast<int>(src.size()));
  putU16BE(len, static_cast<uint32_t>(dst.size()));
  b.append(reinterpret_cast<char*>(len), 2);
  b += dst;
  TRACE(TR_RESTORE, "buildOptionsInfo: destination (%d bytes)\n", static_cast<int>(dst.size()));
  b.push_back(static_cast<char>(spec->restoreIfNewer != 0 ? 1 : 0));
  TRACE(TR_RESTORE, "buildOptionsInfo: restoreIfNewer %d\n", spec->restoreIfNewer != 0 ? 1 : 0);
  const std::u16string sub = obj != nullptr ? textOf(obj->dcSubPathName) : std::u16string();
  if (sub.empty()) {
    b.append(2, '\0');
  } else {
    // The text's bytes and the first byte of its terminator.
    const std::string t = utf16le(sub).substr(0, sub.size() * 2 + 1);
    putU16BE(len, static_cast<uint32_t>(t.size()));
    b.append(reinterpret_cast<char*>(len), 2);
    b += t;
  }
  TRACE(TR_RESTORE, "buildOptionsInfo: subfile sub-path (%d bytes)\n", sub.empty() ? 0 : static_cast<int>(sub.size() * 2 + 1));
  if (b.size() > NQR_OPTIONS_INFO_MAX || b.size() > capacity) return RC_NAME_TOO_LONG;
  std::memcpy(out, b.data(), b.size());
  *size = static_cast<uint32_t>(b.size());
  TRACE(TR_RESTORE, "buildOptionsInfo: final optionsInfoSize in bytes: %d.  Bytes left: %d\n",
        static_cast<int>(b.size()), static_cast<int>(NQR_OPTIONS_INFO_MAX - b.size()));
  return RC_OK;
}

// ---- Restart and destination ------------------------------------------------------

int IsThisTheRestartItem(nqrRestartState* st, const std::u16string& fullName) {
  if (!st->lastName.empty()) {
    if (fullName == st->lastName) {
      st->found = true;
      st->pending = false;
      TRACE(TR_RESTORE, "Return from IsThisTheRestartItem bTrue - 2\n");
      return 1;
    }
    TRACE(TR_RESTORE, "Return from IsThisTheRestartItem bFalse\n");
    return 0;
  }
  st->lastName = fullName.substr(0, NQR_RESTART_NAME_CHARS);
  st->pending = false;
  return 1;
}

namespace {

std::once_flag gCorrOnce;
ctClientObject* gCorrTable = nullptr;

// The process's client correspondence table, created and loaded once.
ctClientObject* corrTable() {
  std::call_once(gCorrOnce, [] {
    ctClientObject* t = new_CorrCTable();
    if (t != nullptr && t->ctLoadTable(4, nullptr, nullptr, nullptr, 0) != 0) {
      delete_CorrCTable(t);
      t = nullptr;
    }
    gCorrTable = t;
  });
  return gCorrTable;
}

}  // namespace

int SetDestination(const RestoreSpec* spec, const qsChar* fs, const qsChar* hl, const qsChar* ll, uint32_t fsID,
                   fileSpec** out) {
  *out = nullptr;
  rpDestName name;
  const fileSpec* dest = spec->destSpec;
  // A destination whose low-level name is its delimiter alone names a
  // directory, as one without a low-level name does.
  auto drop = [](fileSpec* f) { fmDeleteFileSpec(f); };
  std::unique_ptr<fileSpec, decltype(drop)> dirDest(nullptr, drop);
  if (dest != nullptr && dest->ll != nullptr && dest->ll[0] != 0 && dest->ll[1] == 0 &&
      dest->ll[0] == (dest->dirDelim != 0 ? dest->dirDelim : kDelim)) {
    dirDest.reset(fmFileSpecDup(dest));
    if (dirDest == nullptr || fmSetLl(dirDest.get(), u"") != 0) return RC_NO_MEMORY;
    dest = dirDest.get();
  }
  int rc = rpBuildOneFile(dest, spec, hl, ll, spec->srcSpec != nullptr ? spec->srcSpec->hl : nullptr, &name);
  if (rc != RC_OK) return rc;
  fileSpec* f = nullptr;
  if (dest != nullptr) {
    f = fmFileSpecDup(dest);
  } else {
    std::u16string local = textOf(fs);
    if (ctClientObject* t = corrTable()) {
      if (clientCorrEntry* e = t->ctFindItem(nullptr, fs, nullptr)) {
        const qsChar* l = t->ctGetLocalName(e);
        if (!cuIsEmpty(l)) local = l;
      }
    }
    f = spec->srcSpec != nullptr ? fmFileSpecDup(spec->srcSpec) : fmNewFileSpec(local.c_str(), u"", u"");
    if (f != nullptr && fmSetFs(f, local.c_str()) != 0) {
      fmDeleteFileSpec(f);
      return RC_NO_MEMORY;
    }
  }
  if (f == nullptr) return RC_NO_MEMORY;
  if (fmSetHl(f, name.hl.c_str()) != 0 || fmSetLl(f, name.ll.c_str()) != 0) {
    fmDeleteFileSpec(f);
    return RC_NO_MEMORY;
  }
  fmSetFsID(f, fsID);
  *out = f;
  return RC_OK;
}

// ---- The receive loop ------------------------------------------------------------

namespace {

bool in(int rc, std::initializer_list<int> codes) {
  for (int c : codes)
    if (rc == c) return true;
  return false;
}

// The codes an object fails with that are mostly reported where it failed
// (triage): the object is told here when it was not.
bool toldWhereItFailed(int rc) {
  return in(rc, {RC_FILE_NOT_FOUND, RC_PATH_NOT_FOUND, RC_CASE_ALIAS, RC_ACCESS_DENIED, 107, RC_FILE_EXISTS,
                 RC_INVALID_PARM, RC_BAD_HANDLE, RC_OPEN_FAILED_NAME, 117, RC_LOOPED_SYM_LINK, RC_NAME_TOO_LONG,
                 RC_FULL_NAME_TOO_LONG, RC_NOT_COMPRESSED, RC_COMPRESS_TOO_WIDE, 137, RC_UNKNOWN_BLOCK, 164,
                 RC_WRITE_FAILED, RC_FILE_TOO_LARGE, RC_CREATE_REFUSED, 172, RC_COMPRESS_CORRUPT, 207,
                 RC_DIR_NOT_EMPTY, RC_SPARSE_ENCRYPTED, RC_INVALID_NAME});
}

// The codes that end the stream rather than one object: a session that
// broke, the user's stop, no memory, a verb out of sequence or malformed,
// the server's refusal of the restore as a whole, and the codes the end of
// the stream reports (data unavailable, a backup set of a later server,
// the cipher library). Every other code is the object's own: it is told
// and the stream goes on with the next object.
bool endsTheStream(int rc) {
  return rc < 0 || in(rc, {1, 3, 4, 6, 7, 8, 10, RC_ABORT_NO_SPACE, RC_ABORT_NO_SPACE_LIST, 13,
                           RC_ABORT_DATA_UNAVAILABLE, 15, RC_ABORT_BY_CLIENT, RC_NO_MEMORY,
                           RC_PROTOCOL_VIOLATION, RC_SYSTEM_ERROR, RC_UNEXPECTED_VERB, NQR_RC_UPLEVEL_BACKUP_SET,
                           RC_CRYPTO_FAILED, RC_CRYPTO_LOAD_FAILED});
}

// The directories a stream restored: their saved times (and attribute
// bits) are set again once the stream is done, the deepest first, as
// writing their contents moved the times their restore had set.
struct DirTimes {
  std::vector<std::pair<fileSpec*, Attrib>> dirs;
  DirTimes() = default;
  DirTimes(const DirTimes&) = delete;
  DirTimes& operator=(const DirTimes&) = delete;
  ~DirTimes() {
    for (auto& d : dirs) fmDeleteFileSpec(d.first);
  }
  void remember(const fileSpec* dest, const Attrib& attrib) {
    const size_t hl = dest->hl != nullptr ? StrLen(dest->hl) : 0, ll = dest->ll != nullptr ? StrLen(dest->ll) : 0;
    if (hl == 0 && ll <= 1) return;  // the file space's root keeps its own
    if (fileSpec* copy = fmFileSpecDup(dest)) dirs.emplace_back(copy, attrib);
  }
  void apply() {
    auto length = [](const fileSpec* f) {
      return (f->hl != nullptr ? StrLen(f->hl) : 0) + (f->ll != nullptr ? StrLen(f->ll) : 0);
    };
    std::stable_sort(dirs.begin(), dirs.end(),
                     [&](const auto& a, const auto& b) { return length(a.first) > length(b.first); });
    for (auto& d : dirs)
      if (const int rc = fioSetDirAttrib(d.first, &d.second))
        TRACE(TR_RESTORE, "nqrNoQryRestore: a restored directory's times were not set again, rc=%d\n", rc);
  }
};

// One object of a stream being written: the receiver's own, or one a
// writer has (rp_writers.h).
struct NqrObject {
  NqrObject(RestObj* o, RestoreSpec* r, rcState* state) : obj(o), spec(r), sess(o->sessP), st(state) {}
  NqrObject(const NqrObject&) = delete;
  NqrObject& operator=(const NqrObject&) = delete;
  RestObj* obj;
  RestoreSpec* spec;
  Sess* sess;
  rcState* st;
  bool open = false;           // open for writing
  bool skipping = false;       // its data is skipped
  bool transformerSet = false;
  bool written = false;        // something of it reached the writer
  bool beforeRestart = false;  // skipped: before the restart item
  fileSpec* dest = nullptr;
  // A component of a subfile pair: the file's final name (dest names the
  // working file it is written to).
  fileSpec* finalDest = nullptr;
  Crypto* crypto = nullptr;
  Attrib attrib{};
  std::u16string fullName;
  int* objectsDone = nullptr;  // the stream's count of objects whose end came (the receiver's)
  DirTimes* dirTimes = nullptr;
  uint32_t toldAtBegin = 0;    // the restore object's failures told when the object began

  // The object begins: opened for writing.
  void begin() {
    rcBeginObject(st, dest, attrib);
    open = true;
    toldAtBegin = obj->failuresTold;
  }
  // Whether a failure of the object in hand has been told.
  bool told() const { return obj->failuresTold != toldAtBegin; }
  // The object failed with rc: nothing more of it is written, and it is
  // told unless it was. 0, or the user's stop.
  int failed(int rc) {
    dropObject();
    skipping = true;
    if (told()) return RC_OK;
    return reportAsk(RS_MSG_FAILED, rc) == RS_ANSWER_STOP ? int{RS_ANSWER_STOP} : int{RC_OK};
  }

  // The object in hand was restored: a directory is remembered.
  void restored() {
    if (dirTimes != nullptr && dest != nullptr && (attrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR)
      dirTimes->remember(dest, attrib);
  }

  void report(int msg, int code) {
    if (obj->statusInfo != nullptr) obj->statusInfo->destSpec = finalDest != nullptr ? finalDest : dest;
    (void)rsNotify(obj, msg, code);
  }
  int reportAsk(int msg, int code) {
    if (obj->statusInfo != nullptr) obj->statusInfo->destSpec = finalDest != nullptr ? finalDest : dest;
    return rsNotify(obj, msg, code);
  }
  // The object is no longer open; a partial file is deleted.
  void dropObject() {
    rcAbandonFile(st);
    delete_Crypto(crypto);
    crypto = nullptr;
    open = false;
    skipping = false;
    transformerSet = false;
    written = false;
  }
  void freeDest() {
    if (obj->statusInfo != nullptr && obj->statusInfo->destSpec == dest) obj->statusInfo->destSpec = nullptr;
    if (obj->statusInfo != nullptr && finalDest != nullptr && obj->statusInfo->destSpec == finalDest)
      obj->statusInfo->destSpec = nullptr;
    st->destSpec = nullptr;
    st->subfileRec = nullptr;
    if (dest != nullptr) fmDeleteFileSpec(dest);
    dest = nullptr;
    if (finalDest != nullptr) fmDeleteFileSpec(finalDest);
    finalDest = nullptr;
  }
  void endObject() {
    dropObject();
    freeDest();
    if (!beforeRestart && objectsDone != nullptr) ++*objectsDone;
    beforeRestart = false;
  }
};



// One no-query stream being received.
struct Stream : NqrObject {
  Stream(RestObj* o, RestoreSpec* r) : NqrObject(o, r, &ownSt) { objectsDone = &objectsEnded; }
  rcState ownSt;
  nqrRestartState restart;
  uint64_t startMicros = 0;
  bool endSeen = false;
  int endReason = 0;
  int objectsEnded = 0;        // objects whose end came (restored, skipped or failed)
  std::set<std::u16string> vssStarted;  // a backup set's file spaces whose data began
  // Writers, once the stream is long enough; the object a writer has in hand.
  std::unique_ptr<rpWriterPool> writers;
  rpWriterJob* job = nullptr;
  uint64_t inHand = 0;         // the number of the object in hand (with writers)
  int headers = 0;
  // The name of the earliest object a writer failed at (with writers).
  std::mutex failedMu;
  uint64_t failedSeq = 0;
  std::u16string failedName;
};

// A data verb (or the end verb that flushes the rest) to the writer.
int writeData(NqrObject* s, uint32_t code, uint8_t* verb, uint32_t len) {
  rcSetVerb(s->st, code, verb, len);
  if (!rcHeaderReady(s->st) && code != VB_EndObjData && code != VB_EndFramedData) {
    int rc = rcInitDataTransformer(s->st, s->obj, &s->crypto, s->obj->keyRing);
    if (rc == RC_DATA_SKIPPED) {
      s->skipping = true;
      return RC_OK;
    }
    if (rc == RC_UNKNOWN_ENCRYPTION) {
      s->skipping = true;
      return rc;
    }
    if (rc != RC_OK) {
      TRACE(TR_RESTORE, "error %d From rcInitDataTransformer.\n", rc);
      return rc;
    }
    if (!rcHeaderReady(s->st)) return RC_OK;
    s->transformerSet = true;
  }
  s->written = true;
  int rc = rcWriteFile(s->obj, s->spec, s->st, s->crypto, s->obj->keyRing);
  if (rc == RC_FINISHED) rc = RC_OK;
  // A failure reported with the answer to go on: the rest of the object
  // is skipped and it is not restored.
  if (rc == RC_OK && s->st->gaveUp != 0) s->skipping = true;
  return rc;
}

int handToWriter(Stream* s);

// The names of a header verb.
struct Header {
  std::u16string fs, hl, ll;
  uint8_t objType = 0;
  // A backup set's entry (ObjectInsNorm).
  bool setEntry = false;
  uint8_t objState = 0, groupLeader = 0;
  uint64_t groupId = 0;
  uint64_t size = 0;
  const uint8_t* objInfo = nullptr;
  uint16_t objInfoLen = 0;
  const uint8_t* key = nullptr;
  uint16_t keyLen = 0;
};

int readText(Sess* sess, uint8_t* v, uint32_t fixed, uint32_t desc, int kind, size_t chars, int utf8,
             std::u16string* out) {
  std::vector<qsChar> buf(chars);
  const int rc = verbReadText(sess, v, fixed, desc, 0xFFFF, kind, buf.data(), chars, utf8, "ProcessInsNormVerb");
  if (rc == RC_OK) *out = buf.data();
  return rc;
}

int readHeader(Stream* s, uint8_t* v, uint32_t code, Header* h) {
  const uint32_t len = verbLength(v);
  const bool enhanced = code == VB_BackInsNormEnhanced;
  const bool setEntry = code == VB_ObjectInsNorm;
  const uint32_t fixed = setEntry ? VBLEN_ObjectInsNorm : enhanced ? VBLEN_BackInsNormEnhanced : VBLEN_BackInsNorm;
  if (len < fixed) return RC_MALFORMED_REPLY;
  int utf8 = s->spec->srcSpec != nullptr ? s->spec->srcSpec->groupFlag : 0;
  if (setEntry) utf8 = v[kOinVersion] >= 2 && getU16BE(v + kOinCodePage) == kOinCodePageUnicode ? 1 : 0;
  const uint32_t atFs = setEntry ? kOinFsName : kHdrFsName, atHl = setEntry ? kOinHl : kHdrHl,
                 atLl = setEntry ? kOinLl : kHdrLl;
  int rc = readText(s->sess, v, fixed, atFs, FK_FSNAME, kFsChars, utf8, &h->fs);
  if (rc == RC_OK) rc = readText(s->sess, v, fixed, atHl, FK_HL, kNameChars, utf8, &h->hl);
  if (rc == RC_OK) rc = readText(s->sess, v, fixed, atLl, FK_LL, kNameChars, utf8, &h->ll);
  if (rc != RC_OK) return rc;
  h->setEntry = setEntry;
  h->objType = v[setEntry ? kOinObjType : kHdrObjType];
  const uint32_t atSize = setEntry ? kOinSize : kHdrSize;
  h->size = uint64_t{getU32BE(v + atSize)} << 32 | getU32BE(v + atSize + 4);
  if (enhanced) h->groupId = uint64_t{getU32BE(v + kHdrGroupObjId)} << 32 | getU32BE(v + kHdrGroupObjId + 4);
  if (setEntry) {
    h->objState = v[kOinObjState];
    h->groupLeader = v[kOinGroupLeader];
    h->groupId = uint64_t{getU32BE(v + kOinGroupObjId)} << 32 | getU32BE(v + kOinGroupObjId + 4);
  }
  rc = cuGetCheckedField(v, len, fixed, setEntry ? kOinObjInfo : kHdrObjInfo, 0xFFFF, &h->objInfo, &h->objInfoLen,
                         "ProcessInsNormVerb");
  if (rc == RC_OK && enhanced)
    rc = cuGetCheckedField(v, len, fixed, kHdrKey, 0xFFFF, &h->key, &h->keyLen, "ProcessInsNormVerb");
  if (rc != RC_OK) return rc;
  // The wire keeps the delimiter at the end of hl; the client at the start of ll.
  std::vector<qsChar> hl(h->hl.begin(), h->hl.end()), ll(kNameChars);
  hl.push_back(0);
  std::memcpy(ll.data(), h->ll.c_str(), (h->ll.size() + 1) * sizeof(qsChar));
  const qsChar delim = !h->hl.empty() ? h->hl.back() : kDelim;
  if (!h->hl.empty() || !h->ll.empty()) {
    if (ExtractSlashHack(hl.data(), ll.data(), kNameChars, delim, sessGetClientType(s->sess)) != RC_OK)
      return RC_MALFORMED_REPLY;
  }
  h->hl = hl.data();
  h->ll = ll.data();
  if (h->objInfo != nullptr && h->objInfoLen != 0) {
    std::vector<qsChar> a(h->hl.begin(), h->hl.end()), b(h->ll.begin(), h->ll.end());
    a.push_back(0);
    b.push_back(0);
    cuRestoreNameCase(h->objInfo, h->objInfoLen, a.data(), b.data(), attribBlockOs(h->objInfo, h->objInfoLen));
    h->hl = a.data();
    h->ll = b.data();
  }
  return RC_OK;
}

// A backup set's entry that is not written as an object of its own: a
// system object or VSS component goes to the system-object list (which
// restores it after the stream), a group leader, the VSS metadata and an
// inactive version are passed over. Its data is skipped; kWriteIt for an
// entry that is written.
constexpr int kWriteIt = -1;
int setEntryNotWritten(Stream* s, const Header& h) {
  const uint32_t groupLo = static_cast<uint32_t>(h.groupId), groupHi = static_cast<uint32_t>(h.groupId >> 32);
  DccSystemObjectList* list = s->obj->sysObjList;
  int rc = RC_OK;
  switch (h.objType) {
    case kOinSystemObject: {
      Attrib a{};
      const bool haveAttrib = h.objInfo != nullptr && h.objInfoLen != 0 && NetToAttrib(&a, h.objInfo, h.objInfoLen) == 0;
      rc = list != nullptr ? list->addSystemObject(s->obj, s->fullName.c_str(), s->spec->srcSpec,
                                                   haveAttrib ? &a : nullptr, groupLo, groupHi)
                           : int{RC_OK};
      break;
    }
    case kOinVssComponent:
    case kOinVssComponentFiles:
      rc = list != nullptr ? list->addVssObject(s->obj, h.fs.c_str(), h.hl.c_str(), h.ll.c_str(), rsVssObjectInfo{},
                                                s->spec->srcSpec, groupLo, groupHi)
                           : int{RC_OK};
      break;
    case kOinVssMetadata:
      break;
    default:
      if (h.groupLeader != 0) {
        TRACEW(TR_RESTORE, u"ProcessInsNormVerb: group leader '%s' is not written\n", s->fullName.c_str());
        break;
      }
      if (h.objState == kOinStateInactive) {
        TRACEW(TR_RESTORE, u"ProcessInsNormVerb: '%s' is an inactive version, not written\n", s->fullName.c_str());
        break;
      }
      return kWriteIt;
  }
  s->skipping = true;
  return rc;
}

// A component of a subfile pair, opened: registered with its pair by the
// base's id and written to its working file, the final name checked once
// per pair. One that cannot be (no list, no base id, a final name
// refused) is told of and skipped, never written as the file; one of a
// pair declined or failed already is passed over. 0 or the user's stop.
int beginSubfilePart(NqrObject* s, const Header& h) {
  const int which = h.objType == kHdrObjTypeBase ? DC_WHICH_BASE : DC_WHICH_DELTA;
  dcListItem* item = nullptr;
  int rc = rcSubfileAnnounced(s->obj, h.groupId, which, &item);
  if (item != nullptr && which == DC_WHICH_DELTA) item->encrypted = fioIsEncrypted(&s->attrib) ? 1 : 0;
  if (rc == RC_OK) rc = rcSubfileRedirectItem(s->obj, s->spec, s->st, item, which, s->dest, &s->finalDest);
  if (s->obj->statusInfo != nullptr && s->finalDest != nullptr) s->obj->statusInfo->destSpec = s->finalDest;
  if (rc == RC_OK) return RC_OK;
  if (rc == RS_ANSWER_STOP) return rc;
  if (rc == RC_SKIP_OBJECT) {
    s->skipping = true;
    return RC_OK;
  }
  return s->failed(rc);
}

// The object header: the object opened for writing (by a writer, or by
// the receiver itself), or skipped.
// An object that gets no destination, told by its source names as the
// server gives them (the case its attributes would give back is not known,
// nor where it would go): the status callback's answer.
int reportBySourceName(Stream* s, const Header& h, int rc) {
  RestStatusInfo* si = s->obj->statusInfo;
  fileSpec* named = s->spec->srcSpec != nullptr ? fmFileSpecDup(s->spec->srcSpec) : nullptr;
  if (named != nullptr && (fmSetHl(named, h.hl.c_str()) != RC_OK || fmSetLl(named, h.ll.c_str()) != RC_OK)) {
    fmDeleteFileSpec(named);
    named = nullptr;
  }
  int a = RS_ANSWER_GO_ON;
  if (si != nullptr) {
    si->srcFs = named != nullptr ? named->fs : nullptr;
    si->srcHl = h.hl.c_str();
    si->srcLl = h.ll.c_str();
    si->destSpec = named;
    a = rsNotify(s->obj, RS_MSG_FAILED, rc);
    si->srcFs = si->srcHl = si->srcLl = nullptr;
    si->destSpec = nullptr;
  } else {
    a = rsNotify(s->obj, RS_MSG_FAILED, rc);
  }
  if (named != nullptr) fmDeleteFileSpec(named);
  return a;
}

int ProcessInsNormVerb(Stream* s, uint8_t* v, uint32_t code) {
  if (s->job != nullptr) {
    TRACE(TR_RESTORE, "ProcessInsNormVerb: a new object began before the end of the last one\n");
    s->writers->cut(s->job);
    s->job = nullptr;
    ++s->objectsEnded;
  }
  if (s->open || s->dest != nullptr) {
    // A header before the last object's end: what there is of it goes.
    TRACE(TR_RESTORE, "ProcessInsNormVerb: a new object began before the end of the last one\n");
    s->endObject();
  }
  s->skipping = false;
  s->beforeRestart = false;
  s->toldAtBegin = s->obj->failuresTold;
  Header h;
  int rc = readHeader(s, v, code, &h);
  if (rc != RC_OK) return rc;
  s->fullName = h.hl + h.ll;
  TRACEW(TR_RESTORE, u"ProcessInsNormVerb: '%s'\n", s->fullName.c_str());
  if (h.setEntry) {
    const int handled = setEntryNotWritten(s, h);
    if (handled != kWriteIt) return handled;
    // The first data of a file space: the VSS restore of its components
    // (named by the entries before) begins.
    if (s->obj->sysObjList != nullptr && s->vssStarted.insert(h.fs).second) {
      const int started = s->obj->sysObjList->startVssRequest(s->obj, s->spec, h.fs.c_str());
      if (started != RC_OK) {
        s->skipping = true;
        return started;
      }
    }
  }
  bool hasKey = false;
  int keyRc = RC_OK;
  if (code == VB_BackInsNormEnhanced) {
    keyRc = cuTakeObjectKey(s->sess, h.key, h.keyLen, s->st->transparentKey, RS_KEY_CHARS, &hasKey);
    if (keyRc != RC_OK)
      TRACE(TR_RESTORE, "ProcessInsNormVerb: received invalid encryptrion key length from the server!\n");
  }
  if (s->restart.pending && IsThisTheRestartItem(&s->restart, s->fullName) == 0) {
    // Before the object it was working on: skipped, nothing opened.
    s->skipping = true;
    s->beforeRestart = true;
    return RC_OK;
  }
  s->restart.lastName = s->fullName.substr(0, NQR_RESTART_NAME_CHARS);

  s->attrib = Attrib{};
  if (h.objInfo != nullptr && h.objInfoLen != 0) {
    rc = NetToAttrib(&s->attrib, h.objInfo, h.objInfoLen);
    if (rc == RC_BAD_VERSION) {
      TRACEW(TR_RESTORE, u"ProcessInsNormVerb(): Unknown objInfo header format: fsID = %ld, hl = '%s', ll = '%s'\n",
             static_cast<long>(s->spec->srcSpec != nullptr ? s->spec->srcSpec->fsID : 0), h.hl.c_str(), h.ll.c_str());
      s->skipping = true;
      const int a = reportBySourceName(s, h, RC_BAD_VERSION);
      return a == RS_ANSWER_STOP ? int{RS_ANSWER_STOP} : int{RC_BAD_VERSION};
    }
    if (rc != RC_OK) {
      s->skipping = true;
      return rc;
    }
  }
  // The size the server estimates counts what it stores (the stream's
  // headers too): the object's own size is its attribute block's.
  if (h.objInfoLen == 0) s->attrib.fileSize = h.size;
  const uint32_t fsID = s->spec->srcSpec != nullptr ? s->spec->srcSpec->fsID : 0;
  rc = SetDestination(s->spec, h.fs.c_str(), h.hl.c_str(), h.ll.c_str(), fsID, &s->dest);
  if (rc != RC_OK) {
    // The object's data is skipped and the object reported by the names
    // it came with (it has no destination); the stream goes on.
    s->skipping = true;
    const int a = reportBySourceName(s, h, rc);
    return a == RS_ANSWER_STOP ? int{RS_ANSWER_STOP} : int{RC_OK};
  }
  if (keyRc != RC_OK) {
    s->skipping = true;
    return keyRc;
  }
  s->st->transparentOn = hasKey ? 1 : 0;
  if (s->obj->statusInfo != nullptr) {
    s->obj->statusInfo->destSpec = s->dest;
    s->obj->statusInfo->attrib = s->attrib;
  }

  // Whether it is written.
  Sess* sess = s->sess;
  if (rpHasRestoreStatements(sess)) {
    Attrib probe = s->attrib;
    if (rpCheckRestoreExclude(sess, s->spec->srcSpec, h.hl.c_str(), h.ll.c_str(), &probe) == RC_OK &&
        (probe.attrFlags & 7u) == 0) {
      s->skipping = true;
      return RC_OK;
    }
  }
  const uint16_t kind = s->attrib.type & ATTRIB_KIND_MASK;
  const bool subfilePart = !h.setEntry && (h.objType == kHdrObjTypeDelta || h.objType == kHdrObjTypeBase);
  if (kind == ATTRIB_KIND_DIR) {
    if (!rcRestoreThisDir(s->spec, h.hl.c_str(), h.ll.c_str())) {
      s->skipping = true;
      return RC_OK;
    }
  } else {
    if (s->spec->restoreIfNewer != 0) {
      Attrib existing{};
      if (fioGetAttrib(s->dest, &existing) == 0 && (existing.type & ATTRIB_KIND_MASK) != 0 &&
          (existing.type & ATTRIB_KIND_MASK) != (ATTRIB_TYPE_NOT_FOUND & ATTRIB_KIND_MASK) &&
          !fioIsModifiedLater(&s->attrib, &existing)) {
        s->skipping = true;
        const int a = s->reportAsk(RS_MSG_FILE_EXISTS, RC_SKIPPED);
        return a == RS_ANSWER_STOP ? int{RS_ANSWER_STOP} : int{RC_OK};
      }
    }
    // Once the user said skip all, an existing file is kept unasked, and
    // told as the restore list tells of one (a subfile pair's, once, as
    // its final name is checked).
    if (!subfilePart && s->obj->globalData != nullptr && s->obj->globalData->replaceFile.load() == RS_REPLACE_NO &&
        fioCheckFileAccess(s->dest, FIO_ACCESS_EXIST) == 0) {
      s->skipping = true;
      const int a = s->reportAsk(RS_MSG_FILE_EXISTS, RC_FILE_EXISTS);
      return a == RS_ANSWER_STOP ? int{RS_ANSWER_STOP} : int{RC_OK};
    }
  }
  if (s->writers == nullptr && ++s->headers >= static_cast<int>(rpWriterMinObjects()) && s->obj->writers == nullptr) {
    // A long stream is written by writers beside this thread.
    s->writers = std::make_unique<rpWriterPool>(s->obj);
    if (!s->writers->start()) s->writers.reset();
  }
  if (s->writers != nullptr) s->inHand = s->writers->number();
  if (s->writers != nullptr && kind == ATTRIB_KIND_FILE && !h.setEntry && !subfilePart) return handToWriter(s);
  if (s->writers != nullptr) s->writers->receiverObject(s->inHand, s->st);
  s->begin();
  if (subfilePart) return beginSubfilePart(s, h);
  return RC_OK;
}

// The end of one object's data; reason is the verb's abort reason.
int ProcessEndObjDataVerb(NqrObject* s, uint32_t code, uint8_t* v, uint32_t len, int reason) {
  int rc = RC_OK;
  if (s->open && !s->skipping && reason == 0) {
    rc = writeData(s, code, v, len);
    if (rc != RC_OK) return rc;
  }
  if (!s->open) {
    s->endObject();
    return RC_OK;
  }
  if (reason == DATA_ABORT_NO_DATA) {
    TRACE(TR_RESTORE, "RestoreFiles: Server aborted sub-transaction. Reason code: %d\n", reason);
    if (s->attrib.fileSize == 0) {
      rcAbandonFile(s->st);
      rc = rcCreateZeroLengthFile(s->obj, s->spec, s->st);
    } else {
      rc = s->st->fileHandle != nullptr ? rcCloseFile(s->obj, s->st) : RC_ABORT_NO_DATA;
    }
    // A close that could not write has been reported by rcCloseFile.
    if (rc == RC_OK || rc == RS_ANSWER_GO_ON) {
      s->restored();
      s->report(RS_MSG_RESTORED, 0);
    } else if (rc != RS_ANSWER_STOP && !s->told()) {
      s->report(RS_MSG_FAILED, rc);
    }
    s->endObject();
    return rc == RS_ANSWER_STOP ? rc : RC_OK;
  }
  if (reason == DATA_ABORT_SKIPPED) {
    TRACEW(TR_RESTORE, u"ProcessEndObjDataVerb: Data Skipped '%s'\n", s->fullName.c_str());
    rcAbandonFile(s->st);
    s->report(NQR_MSG_DATA_SKIPPED, DATA_ABORT_SKIPPED);
    s->endObject();
    return RC_OK;
  }
  if (reason != 0) {
    // The server could not send the object (its data damaged or gone, 131
    // from its store): the object is told with the reason and the stream
    // goes on. The reasons that refuse the restore as a whole end it.
    TRACE(TR_RESTORE, "ProcessEndObjDataVerb: the server ended the object with reason %d\n", reason);
    if (in(reason, {1, 3, 4, 6, 7, 8, 10, RC_ABORT_NO_SPACE, RC_ABORT_NO_SPACE_LIST, 13,
                    RC_ABORT_DATA_UNAVAILABLE, 15}))
      return reason;
    rc = s->failed(reason);
    s->endObject();
    return rc;
  }
  if (s->skipping) {
    s->endObject();
    return RC_OK;
  }
  // Nothing came for it: its stream is ended by the end verb alone.
  rc = s->st->fileHandle != nullptr ? rcCloseFile(s->obj, s->st) : RC_OK;
  if (rc == RC_DISK_FULL || rc == RC_FILE_TOO_LARGE || rc == RC_QUOTA_FULL) {
    const int a = rcDiskFull(s->obj, s->spec, s->st, rc == RC_QUOTA_FULL ? RC_QUOTA_FULL : RC_DISK_FULL);
    s->endObject();
    return a == RS_ANSWER_RETRY || a == RC_SKIP_OBJECT || a == RS_ANSWER_GO_ON ? RC_OK : a;
  }
  if (rc == RS_ANSWER_STOP) {
    s->endObject();
    return rc;
  }
  if (rc != RC_OK) {
    // The file could not be finished (its data, its name): nothing of it
    // is left. It is reported here unless it was (a write failure is, by
    // rcCloseFile), and the stream goes on.
    rc = s->failed(rc);
    s->endObject();
    return rc;
  }
  if (s->st->subfileRec != nullptr) {
    // A component: the file is told of once its pair stands at its name.
    bool placed = false;
    rc = rcSubfileFinish(s->obj, s->st, &placed);
    if (rc != RC_OK) {
      rc = s->failed(rc);
      s->endObject();
      return rc;
    }
    if (!placed) {
      s->open = false;
      s->endObject();
      return RC_OK;
    }
  }
  s->open = false;
  s->restored();
  // The short name the file had, when the options ask for short names
  // (a file system without them reports that it cannot be set).
  const optStruct* o = s->sess != nullptr ? s->sess->options : nullptr;
  fileSpec* named = s->finalDest != nullptr ? s->finalDest : s->dest;
  if (o != nullptr && o->v.enable8dot3namesupport == 1 && named != nullptr &&
      (s->attrib.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR)
    (void)fioSetFileShortName(named, &s->attrib);
  const int a = s->reportAsk(RS_MSG_RESTORED, 0);
  s->endObject();
  return a == RS_ANSWER_STOP ? int{RS_ANSWER_STOP} : int{RC_OK};
}

// A handler's result: 0 goes on, any other code ends the loop.
// The code an object in hand is told failed with when the stream ends on
// result: RC_OK when it ended well, the user stopped it, or the session
// broke (a negative code: the session is opened again and the stream taken
// up again at that object).
int cutShortBy(int result) {
  return result < 0 || in(result, {RC_OK, RC_ABORT_BY_CLIENT, RS_ANSWER_STOP}) ? int{RC_OK} : result;
}

int triage(NqrObject* s, int rc) {
  // The object failed: the rest of its data is skipped, and it is told
  // unless it was where it failed.
  if (toldWhereItFailed(rc)) return s->failed(rc);
  if (in(rc, {RC_SKIPPED, RC_SKIP_OBJECT, RC_CRC_FAILED, RC_DATA_SKIPPED})) {
    if (s->open && !s->told()) s->report(RS_MSG_FAILED, rc);
    s->endObject();
    return RC_OK;
  }
  if (in(rc, {RC_BAD_VERSION, RC_NOT_RESTORABLE})) {
    s->dropObject();
    if (!s->told()) s->report(RS_MSG_FAILED, rc);
    return RC_OK;
  }
  if (in(rc, {RC_EXCLUDED, RC_CORRUPT_BLOCK, RC_EFS_OPEN_FAILED, 209, RC_STREAM_NOT_CREATED, 435, RC_FILE_IN_USE,
              4221, 5751})) {
    s->report(RS_MSG_FAILED, rc);
    s->skipping = true;
    return RC_OK;
  }
  if (rc == 285) {
    s->dropObject();
    return RC_OK;
  }
  if (rc == RC_KEY_MISMATCH) {
    s->report(RS_MSG_KEY_PROMPT, rc);
    if (s->open) {
      s->dropObject();
      s->report(RS_MSG_FAILED, 0);
    }
    s->skipping = true;
    return RC_OK;
  }
  if (rc == RC_KEY_UNVERIFIED_DATA) {
    if (s->open) {
      s->dropObject();
      s->report(NQR_MSG_KEY_UNVERIFIED, rc);
    }
    s->skipping = true;
    return RC_OK;
  }
  if (rc == RC_UNKNOWN_ENCRYPTION || rc == RC_KEY_PROMPT_NOT_ALLOWED) {
    if (rc == RC_UNKNOWN_ENCRYPTION) s->dropObject();
    const int a = s->reportAsk(RS_MSG_FAILED, rc);
    s->skipping = true;
    return a == RS_ANSWER_GO_ON ? RC_OK : a;
  }
  if (endsTheStream(rc)) return rc;
  return s->failed(rc);
}

// An object of the stream that a writer writes (rp_writers.h): the steps
// of the receiver's own objects, on the writer's restore object and state.
class NqrJob : public rpWriterJob {
 public:
  explicit NqrJob(Stream* s)
      : stream_(s), spec_(s->spec), dest_(s->dest), attrib_(s->attrib), fullName_(s->fullName),
        transparentOn_(s->st->transparentOn) {
    std::memcpy(key_, s->st->transparentKey, sizeof key_);
  }
  ~NqrJob() override {
    host::secureWipe(key_, sizeof key_);
    if (dest_ != nullptr) fmDeleteFileSpec(dest_);
  }
  int begin(RestObj* obj, rcState* st) override {
    o_ = std::make_unique<NqrObject>(obj, spec_, st);
    rcPrepareState(obj, spec_, st);
    std::memcpy(st->transparentKey, key_, sizeof key_);
    st->transparentOn = transparentOn_;
    o_->dest = dest_;
    dest_ = nullptr;
    o_->attrib = attrib_;
    o_->fullName = fullName_;
    if (obj->statusInfo != nullptr) {
      obj->statusInfo->destSpec = o_->dest;
      obj->statusInfo->attrib = o_->attrib;
    }
    o_->begin();
    return RC_OK;
  }
  int verb(RestObj*, rcState*, uint32_t code, uint8_t* bytes, uint32_t length) override {
    cuDataVerb d{};
    int rc = cuReadDataVerb(bytes, length, &d);
    if (rc != RC_OK) return rc;
    NqrObject* o = o_.get();
    switch (code) {
      case VB_Data:
      case VB_ExtData:
      case VB_FramedData:
        if (o->open && !o->skipping) rc = writeData(o, code, bytes, length);
        break;
      case VB_StreamMarker:
        if (o->open && !o->skipping && d.markerType == STREAM_MARKER_NEW_STREAM && !o->transformerSet) {
          rc = writeData(o, code, bytes, length);
          o->transformerSet = true;
        }
        break;
      case VB_EndObjData:
      case VB_EndFramedData:
        rc = ProcessEndObjDataVerb(o, code, bytes, length, d.abortReason);
        break;
      default:
        break;
    }
    if (rc == RC_KEY_MISMATCH || rc == RC_KEY_UNVERIFIED_DATA) {
      delete_Crypto(o->crypto);
      o->crypto = nullptr;
    }
    return rc == RC_OK ? rc : triage(o, rc);
  }
  int end(RestObj*, rcState*, int rc) override {
    // An object the stream's failure cut short, or whose failure ended the
    // stream, is told failed by its name (once), with that code.
    const int told = rc == RP_JOB_DROPPED ? cutResult() : cutShortBy(rc);
    if (told != RC_OK && o_ != nullptr && o_->open && !o_->told()) o_->report(RS_MSG_FAILED, told);
    // A partly written object never keeps a real name.
    if (o_ != nullptr) {
      o_->dropObject();
      o_->freeDest();
    }
    if (rc != RC_OK && rc != RP_JOB_DROPPED) {
      // A restart takes the stream up again at the earliest object that failed.
      std::lock_guard<std::mutex> g(stream_->failedMu);
      if (stream_->failedSeq == 0 || seq() < stream_->failedSeq) {
        stream_->failedSeq = seq();
        stream_->failedName = fullName_.substr(0, NQR_RESTART_NAME_CHARS);
      }
    }
    return rc == RP_JOB_DROPPED ? int{RC_OK} : rc;
  }

 private:
  Stream* stream_;
  RestoreSpec* spec_;
  fileSpec* dest_;
  Attrib attrib_;
  std::u16string fullName_;
  uint32_t transparentOn_;
  qsChar key_[RS_KEY_CHARS] = {};
  std::unique_ptr<NqrObject> o_;
};

// The object whose header was read goes to a writer; its destination and
// key are the job's from now on.
int handToWriter(Stream* s) {
  if (s->obj->statusInfo != nullptr && s->obj->statusInfo->destSpec == s->dest) s->obj->statusInfo->destSpec = nullptr;
  s->job = new NqrJob(s);
  s->dest = nullptr;
  host::secureWipe(s->st->transparentKey, sizeof s->st->transparentKey);
  s->st->transparentOn = 0;
  s->writers->submit(s->job, s->inHand);
  return RC_OK;
}

// MediaMount: the answer the mount state gives.
int MediaMount(Stream* s, uint8_t* v) {
  RestObj* obj = s->obj;
  const bool answers = sessGetUint32(s->sess, sessAttrId::nqrActive) == 1;
  std::u16string devClass, volume, fs, hl, ll;
  int rc = readText(s->sess, v, VBLEN_MediaMount, MM_DEV_CLASS, FK_NODE, kMountNameChars, 0, &devClass);
  if (rc == RC_OK) rc = readText(s->sess, v, VBLEN_MediaMount, MM_VOLUME, FK_NODE, kMountNameChars, 0, &volume);
  if (rc != RC_OK) return rc;
  (void)fs;
  (void)hl;
  (void)ll;
  if (s->restart.pending) {
    // Not yet at the restart item: skip what the mount is for.
    return answers ? cuMediaMountResp(s->sess, MOUNT_SKIP) : RC_OK;
  }
  static thread_local std::u16string recordedClass, recordedVolume;
  int state = obj->mountState;
  if (state == RC_MOUNT_SKIP_ALL && (devClass != recordedClass || volume != recordedVolume)) state = RC_MOUNT_PROMPT;
  if ((state == RC_MOUNT_PROMPT || state == RC_MOUNT_WAIT_ALL) && answers) {
    state = rsNotify(obj, RS_MSG_MOUNT, 0);
    if (state == RC_MOUNT_SKIP_ALL) {
      recordedClass = devClass;
      recordedVolume = volume;
    }
  }
  int resp = MOUNT_WAIT;
  switch (state) {
    case RC_MOUNT_PROMPT:
    case RC_MOUNT_NO_PROMPT:
      resp = state == RC_MOUNT_PROMPT ? MOUNT_WAIT : MOUNT_WAIT_QUIET;
      if (state == RC_MOUNT_NO_PROMPT) sessSetUint32(s->sess, sessAttrId::nqrActive, 0);
      TRACE(TR_RESTORE, "RestoreFiles: Waiting for tape to be mounted\n");
      (void)rsNotify(obj, RS_MSG_MOUNT_WAITING, 0);
      break;
    case RC_MOUNT_WAIT_ALL:
    case RC_MOUNT_SKIP_ALL:
    case RC_MOUNT_SKIP_OBJECT:
      resp = MOUNT_SKIP;
      s->dropObject();
      s->report(RS_MSG_FAILED, RC_SKIP_OBJECT);
      (void)rsNotify(obj, RS_MSG_PROGRESS, 0);
      s->skipping = true;
      break;
    case RS_ANSWER_STOP:
      resp = MOUNT_STOP;
      s->dropObject();
      break;
    default:
      state = RC_MOUNT_PROMPT;
      resp = MOUNT_WAIT;
      break;
  }
  obj->mountState = state;
  rc = cuMediaMountResp(s->sess, static_cast<uint8_t>(resp));
  if (rc != RC_OK) return rc;
  return resp == MOUNT_STOP ? int{RS_ANSWER_STOP} : int{RC_OK};
}

// GetVolumeInfo: the server asks for a backup set's volume. The status
// record gets the volume's order (1 first, 3 last, 2 another) and number;
// the status callback names the volume; the answer says whether it is
// local media (a local backup set). The callback's answer unless it says
// go on, then the send's code.
int GetVolumeInfo(Stream* s, uint8_t* v) {
  if (verbLength(v) < VBLEN_GetVolumeInfo) return RC_MALFORMED_REPLY;
  const uint8_t order = v[kGviOrder] == 1 ? 1 : v[kGviOrder] == 3 ? 3 : 2;
  RestStatusInfo* info = s->obj->statusInfo;
  if (info == nullptr) return RC_SYSTEM_ERROR;
  info->reqVolumePosition[0] = order;
  info->reqVolumePosition[1] = v[kGviNumber];  // one byte
  TRACE(TR_RESTORE, "RestoreFiles: the server asks for backup-set volume %u (order %u)\n",
        static_cast<unsigned>(info->reqVolumePosition[1]), unsigned{order});
  info->reqVolumeClass = 0;
  const int answer = rsNotify(s->obj, NQR_MSG_VOLUME, 0);
  MediaRecSpec rec;
  hlSetMediaRecSpec(&rec);
  uint8_t bytes[kMediaRecSpecBytes];
  hlMediaRecSpecBytes(&rec, bytes);
  if (answer == RS_ANSWER_STOP) {
    // The server waits for the answer: a volume without a name is the
    // user's stop, which ends the stream with reason 3.
    TRACE(TR_RESTORE, "RestoreFiles: the user gave no backup-set volume\n");
    return cuSendGetVolumeInfoResp(s->sess, HL_VOLUME_FILE, u"", bytes, kMediaRecSpecBytes);
  }
  if (answer != RS_ANSWER_GO_ON) return answer;
  info->reqVolumeName[RS_VOLUME_NAME_CHARS - 1] = 0;
  // The class of the volume the user named (byte 13 is the device class).
  const uint8_t named = info->reqVolumeClass != 0 ? info->reqVolumeClass : hlVolumeClassOf(info->reqVolumeName);
  return cuSendGetVolumeInfoResp(s->sess, named == HL_VOLUME_TAPE ? HL_VOLUME_TAPE : HL_VOLUME_FILE,
                                 info->reqVolumeName, bytes, kMediaRecSpecBytes);
}

int ProcessRestObjInfoVerb(Stream* s, uint8_t* v) {
  if (verbLength(v) < VBLEN_RestoreObjectInfo) return RC_MALFORMED_REPLY;
  const uint16_t lanFree = static_cast<uint16_t>(getU16BE(v + ROI_LAN_FREE_PATH));
  const uint16_t lan = static_cast<uint16_t>(getU16BE(v + ROI_LAN_PATH));
  std::memcpy(&s->spec->startDate, v + ROI_TIME_STAMP, sizeof s->spec->startDate);
  TRACE(TR_RESTORE, "ProcessRestObjInfoVerb: lanFreePath %u lanPath %u\n", unsigned{lanFree}, unsigned{lan});
  if (TF_NQRONESRVSESS.set) return RC_OK;
  if (s->obj->restMonQueueP == nullptr) {
    TRACE(TR_RESTORE, "ProcessRestObjInfoVerb: Restore Error: rObjP->restMonQueueP == NULL.\n");
    return RC_OK;
  }
  auto* m = static_cast<MonQueueEntry*>(MEM_CALLOC(1, sizeof(MonQueueEntry)));
  if (m == nullptr) return RC_NO_MEMORY;
  m->spec = s->spec;
  m->restObj = s->obj;
  m->lanFreePath = lanFree;
  m->lanPath = lan;
  m->bLanFree = sessGetUint8(s->sess, sessAttrId::sessMode) == SESS_MODE_LANFREE ? 1 : 0;
  const int rc = fifoQinsert(s->obj->restMonQueueP, m);
  if (rc != RC_OK) {
    MEM_FREE(m);
    return rc;
  }
  TRACE(TR_RESTORE, "ProcessRestObjInfoVerb: Added SubRequest to MonQueue\n");
  return RC_OK;
}

int RestoreFiles(uint64_t startMicros, RestoreSpec* spec, RestObj* obj, std::u16string* restartName, int* objects,
                 DirTimes* dirTimes) {
  Stream s(obj, spec);
  s.dirTimes = dirTimes;
  s.startMicros = startMicros;
  rcPrepareState(obj, spec, s.st);
  s.restart.pending = spec->restartRestore != 0;
  s.restart.lastName = restartName->substr(0, NQR_RESTART_NAME_CHARS);
  bool recvFailed = false;
  int result = RC_OK;
  while (result == RC_OK && !s.endSeen) {
    uint8_t* v = nullptr;
    int rc = sessRecvVerb(s.sess, &v);
    if (rc != RC_OK || v == nullptr) {
      TRACE(TR_RESTORE, "RestoreFiles: SessRecvVerb received rc: %d\n", rc);
      result = rc != RC_OK ? rc : RC_SYSTEM_ERROR;
      recvFailed = true;
      break;
    }
    const uint32_t len = verbLength(v);
    const uint32_t code = verbCode(v);
    cuDataVerb d{};
    rc = cuReadDataVerb(v, len, &d);
    if (rc == RC_OK) switch (code) {
      case VB_Data:
      case VB_ExtData:
      case VB_FramedData:
        if (s.job != nullptr) s.writers->append(s.job, code, v, len, false);
        else if (s.open && !s.skipping) rc = writeData(&s, code, v, len);
        else if (!s.open) psPumpGuiMessages(0);
        break;
      case VB_Confirm:
        rc = cuConfirmRespNum(s.sess, s.open || s.job != nullptr ? 1 : 3, 0);
        if (rc != RC_OK) TRACE(TR_RESTORE, "RestoreFiles: cuConfirmRespNum failed. RC = %d\n", rc);
        break;
      case VB_BeginTxn:
        TRACE(TR_RESTORE, "RestoreFiles: BeginTxn\n");
        break;
      case VB_EndTxn:
        if (d.vote == TXN_VOTE_ABORT) TRACE(TR_RESTORE, "RestoreFiles: EndTxn abort reason %d\n", d.abortReason);
        rc = cuEndTxnResp(s.sess, TXN_VOTE_COMMIT, 0);
        break;
      case VB_EndObjData:
      case VB_EndFramedData:
        if (s.job != nullptr) {
          s.writers->append(s.job, code, v, len, true);
          s.job = nullptr;
          ++s.objectsEnded;
          if (d.abortReason != 0) {
            // The server ended the object: whether that ends the stream is
            // known before anything after it goes to a writer.
            s.writers->flush();
            s.writers->waitBefore(s.inHand + 1);
          }
          break;
        }
        rc = ProcessEndObjDataVerb(&s, code, v, len, d.abortReason);
        break;
      case VB_EndNoQueryRestore:
      case VB_EndObjectNoQueryRestore: {
        const uint32_t at = code == VB_EndNoQueryRestore ? ENQR_ABORT_REASON : EONQR_ABORT_REASON;
        if (len <= at) {
          rc = RC_MALFORMED_REPLY;
          break;
        }
        s.endSeen = true;
        s.endReason = v[at];
        if (s.endReason != 0)
          TRACE(TR_RESTORE, "RestoreFiles: Server aborted sub-transaction. Reason code: %d\n", s.endReason);
        rc = s.endReason;
        // A backup set's reading that ended on the user's refusal of a
        // volume is the user's stop.
        if (code == VB_EndObjectNoQueryRestore && s.endReason == kEonqrVolumeDeclined) rc = RC_ABORT_BY_CLIENT;
        break;
      }
      case VB_MediaMount:
        rc = MediaMount(&s, v);
        // An object a writer has is given up with the mount's skip or stop.
        if (s.job != nullptr && (rc != RC_OK || s.skipping)) {
          s.writers->cut(s.job);
          s.job = nullptr;
          ++s.objectsEnded;
        }
        break;
      case VB_BackInsNorm:
      case VB_BackInsNormEnhanced:
      case VB_ObjectInsNorm:
        rc = ProcessInsNormVerb(&s, v, code);
        break;
      case VB_StreamMarker:
        if (s.job != nullptr) {
          if (d.markerType == STREAM_MARKER_NEW_STREAM) s.writers->append(s.job, code, v, len, false);
        } else if (s.open && !s.skipping && d.markerType == STREAM_MARKER_NEW_STREAM && !s.transformerSet) {
          rc = writeData(&s, code, v, len);
          s.transformerSet = true;
        }
        break;
      case VB_ObjectSetInsNorm:
        if (len <= kObjSetVersionAt || v[kObjSetVersionAt] >= kObjSetVersionUplevel) {
          TRACE(TR_RESTORE, "RestoreFiles: cannot process backupset generated by an uplevel server\n");
          rc = NQR_RC_UPLEVEL_BACKUP_SET;
        }
        break;
      case VB_ObjectSetTOC:
      case VB_ObjectSetTOCIndex:
        break;
      case VB_RestoreObjectInfo:
        rc = ProcessRestObjInfoVerb(&s, v);
        break;
      case VB_GetVolumeInfo:
        rc = GetVolumeInfo(&s, v);
        break;
      default:
        TRACE(TR_RESTORE, "RestoreFiles: Out of sequence verb: verb: 0x%x\n", code);
        rc = RC_SYSTEM_ERROR;
        break;
    }
    if (rc == RC_KEY_MISMATCH || rc == RC_KEY_UNVERIFIED_DATA) {
      delete_Crypto(s.crypto);
      s.crypto = nullptr;
    }
    if (s.endSeen) {
      result = rc;
      break;
    }
    if (rc != RC_OK) result = triage(&s, rc);
    // A writer's failure ends the stream where it would have ended.
    uint64_t failedAt = 0;
    int failedRc = RC_OK;
    if (result == RC_OK && s.writers != nullptr && s.writers->failure(&failedAt, &failedRc)) result = failedRc;
  }
  bool writerFailed = false;
  if (s.writers != nullptr) {
    // The object whose verbs stopped coming is dropped (told failed by the
    // stream's code unless the user stopped); the objects before the first
    // failure finish, those after it are dropped.
    if (s.job != nullptr) s.writers->cut(s.job, cutShortBy(result));
    s.job = nullptr;
    uint64_t failedAt = 0;
    int failedRc = RC_OK;
    if (result != RC_OK && !s.writers->failure(&failedAt, &failedRc)) s.writers->fail(s.writers->number(), result);
    if (s.writers->failure(&failedAt, &failedRc)) s.writers->cancelAfter(failedAt);
    s.writers->drain();
    if (s.writers->failure(&failedAt, &failedRc)) {
      std::lock_guard<std::mutex> g(s.failedMu);
      if (s.failedSeq == failedAt) {
        writerFailed = true;
        result = failedRc;
      }
    }
    s.writers.reset();
  }
  if (result != RC_OK) *restartName = writerFailed ? s.failedName : s.restart.lastName;
  // A stream cut short keeps the subfile working files for the restart.
  if (obj->dcList != nullptr && obj->dcList->restoreMode == DC_RESTORE_MODE_NO_QUERY)
    obj->dcList->keepFlag = s.endSeen ? 0 : 1;
  if (!recvFailed && !s.endSeen) {
    const int drained = cuFlushServer(s.sess);
    if (drained != RC_OK) TRACE(TR_RESTORE, "RestoreFiles: draining the stream gave %d\n", drained);
  }
  // A partly written object never keeps a real name; one the stream's
  // failure cut short is told failed by its name.
  if (s.open && !s.skipping && cutShortBy(result) != RC_OK && !s.told()) s.report(RS_MSG_FAILED, result);
  s.dropObject();
  if (result == RC_ABORT_DATA_UNAVAILABLE) {
    (void)rsNotify(obj, RS_MSG_DATA_UNAVAILABLE, result);
  } else if (in(result, {RC_KEY_MISMATCH, RC_KEY_PROMPT_NOT_ALLOWED, RC_CRYPTO_FAILED, RC_CRYPTO_LOAD_FAILED})) {
    const int a = rsNotify(obj, RS_MSG_FAILED, result);
    result = a == RS_ANSWER_GO_ON ? RC_OK : a;
  }
  s.freeDest();
  *objects = s.objectsEnded;
  return result;
}

// ---- The request -----------------------------------------------------------------

cuNqrFileSpec qualifier(const RestoreSpec* spec, std::u16string* ll) {
  const fileSpec* f = spec->srcSpec;
  cuNqrFileSpec q{};
  q.fsID = f->fsID;
  q.fs = f->fs;
  q.macHfsName = f->macHfsFsName;
  q.bIsMacHfsFS = f->bIsMacHfsFS;
  q.hl = f->hl;
  *ll = textOf(f->ll);
  const qsChar delim = f->dirDelim != 0 ? f->dirDelim : kDelim;
  // With subdirectories a directory's name gets its wildcard.
  if (spec->subDirs != 0 && (ll->empty() || ll->back() != u'*')) {
    ll->push_back(delim);
    ll->push_back(u'*');
  }
  q.ll = ll->c_str();
  q.dirDelim = delim;
  q.unicodeNames = f->groupFlag;
  q.caseSensitive = f->bIsFSCaseSensitive;
  return q;
}

NqrRestoreInfo requestInfo(const RestObj* obj, const RestoreSpec* spec) {
  NqrRestoreInfo i{};
  i.objType = obj->objType == 255 ? kObjTypeFilesAndDirs : obj->objType;
  const optStruct* o = obj->sessP != nullptr ? obj->sessP->options : nullptr;
  const bool tapePrompt = o != nullptr && o->v.tapeprompt != 0;
  i.mountWait = tapePrompt ? 1 : 2;
  i.includeTopDir = spec->rootDir == 1 ? 0 : 2;
  const bool replaceNo = obj->globalData != nullptr && obj->globalData->replaceFile.load() == RS_REPLACE_NO;
  i.confirmsRequested = spec->restoreIfNewer != 0 || replaceNo ? 1 : 0;
  i.maxTxnByteLimit = o != nullptr ? o->v.txnbytelimit : 0;
  i.minFileSize = 0;
  return i;
}

uint8_t decideProcessLAN(const RestObj* obj, const RestoreSpec* spec) {
  Sess* sess = obj->sessP;
  const optStruct* o = sess != nullptr ? sess->options : nullptr;
  const uint8_t lan = spec->subRequest == 0 && sessTestFuncMap(sess, kFuncEndSignal) == 1 && o != nullptr &&
                              o->v.enablelanfree && sessGetUint8(sess, sessAttrId::sessMode) == SESS_MODE_LANFREE &&
                              !TF_NQRONESRVSESS.set
                          ? 1
                          : 0;
  TRACE(TR_RESTORE, "nqrNoQueryRestore: processLAN = %d\n", lan);
  return lan;
}

// NoQueryRestore with the restart code: 0 or the send's code.
int sendRequest(RestObj* obj, RestoreSpec* spec, uint8_t restart) {
  std::vector<uint8_t> options(NQR_OPTIONS_INFO_MAX);
  uint32_t size = 0;
  int rc = buildOptionsInfo(obj, spec, options.data(), NQR_OPTIONS_INFO_MAX, &size);
  if (rc != RC_OK) return rc;
  std::u16string ll;
  const cuNqrFileSpec q = qualifier(spec, &ll);
  const NqrRestoreInfo info = requestInfo(obj, spec);
  const uint8_t processLAN = decideProcessLAN(obj, spec);
  const qsDate empty{};
  const qsDate* pit = spec->pitSet == 1 ? &spec->pitDate : &empty;
  sessSetUint32(obj->sessP, sessAttrId::nqrActive, info.mountWait == 1 ? 1 : 0);
  rc = cuNoQryRestore(obj->sessP, &q, spec->nodeName, spec->owner, &info, restart, options.data(),
                      static_cast<uint16_t>(size), pit, &processLAN, &spec->startDate, nullptr);
  if (rc != RC_OK) TRACE(TR_RESTORE, "NoQryRestore: cuNoQueryRestore received rc: %d\n", rc);
  return rc;
}

// The subfile restore list of a no-query restore: its mode, and the
// working directory its pairs are rebuilt in, named on the first request
// (sent to the server in the options block, so that a restartable restore
// brings it back) and taken up again by a restart.
void prepareSubfileList(RestObj* obj, const RestoreSpec* spec, uint8_t restart) {
  dcListObj* list = obj->dcList;
  if (list == nullptr) return;
  list->restoreMode = DC_RESTORE_MODE_NO_QUERY;
  qsChar* dir = obj->dcSubPathName;
  if (restart == NQR_RESTART_NO && spec->subRequest == 0 && dir != nullptr && dir[0] == 0) {
    const qsChar* full = fmGetFullName(spec->srcSpec);
    if (rcMakeSubfileDirName(dir, full, u"N") != RC_OK) dir[0] = 0;
  }
  if (restart == NQR_RESTART_YES) {
    list->restartFlag = 1;
    TRACE(TR_RESTORE, "nqrNoQryRestore: Starting a RESTART RESTORE\n");
  }
  if (dir != nullptr && dir[0] != 0 && list->setListObjReconDir(list, dir) != RC_OK)
    TRACE(TR_RESTORE, "nqrNoQryRestore: the subfile working directory was refused\n");
}

// The end-of-request report of an incomplete pair: its final path as the
// object, through the restore object's status callback.
int subfileStatus(void* user, int kind, const qsChar* name, int rc) {
  auto* obj = static_cast<RestObj*>(user);
  if (obj->statusInfo != nullptr) obj->statusInfo->objectText = name;
  const int answer = rsNotify(obj, kind, rc);
  if (obj->statusInfo != nullptr) obj->statusInfo->objectText = nullptr;
  return answer;
}

// The subfile list finishes its work, unless a stream cut short keeps its
// working files for the restart.
void finishSubfileList(RestObj* obj) {
  dcListObj* list = obj->dcList;
  if (list == nullptr || (list->restoreMode == DC_RESTORE_MODE_NO_QUERY && list->keepFlag != 0)) return;
  dcRestoreCtx ctx;
  ctx.statusCallback = subfileStatus;
  ctx.user = obj;
  (void)list->cleanUp(&ctx, list);
  (void)list->destroyMemPool(list);
  if (obj->dcSubPathName != nullptr) obj->dcSubPathName[0] = 0;  // the next restore names its own
}

// The VSS layer's notice after a restore, shown as a text.
constexpr int kVssPostRestoreNotice = 4607;

void showMessage(RestObj* obj, unsigned msg, ...) {
  va_list ap;
  va_start(ap, msg);
  qsChar* text = nullptr;
  nlvMessageW(msg, &text, ap, nullptr);
  va_end(ap);
  if (text == nullptr) return;
  RestStatusInfo* si = obj->statusInfo;
  const qsChar* saved = si != nullptr ? si->objectText : nullptr;
  if (si != nullptr) si->objectText = text;
  (void)rsNotify(obj, RS_MSG_TEXT, 0);
  if (si != nullptr) si->objectText = saved;
  MEM_FREE(text);
}


}  // namespace

int nqrNoQryRestore(RestObj* obj, RestoreSpec* spec) {
  if (obj == nullptr || spec == nullptr || spec->srcSpec == nullptr || obj->sessP == nullptr) return RC_INVALID_PARM;
  if (rsNotify(obj, RS_MSG_START, 0) == RS_ANSWER_STOP) return RS_ANSWER_STOP;
  if (obj->objType == 255) obj->objType = kObjTypeFilesAndDirs;
  const uint64_t start = host::clock().steadyMicros();
  DccRestoreController* c = obj->controller;
  // The hard-link groups a restore of its own meets are its own (a
  // controller's sessions share theirs).
  if (c == nullptr) fioForgetRestoredLinks();
  std::u16string restartName;
  DirTimes dirTimes;
  int rc = RC_OK;
  int retries = 0, idleRestarts = 0;
  bool restartAsked = false;
  for (;;) {
    uint8_t restart = NQR_RESTART_NO;
    if (restartAsked) {
      restart = NQR_RESTART_YES;
      spec->restartRestore = 1;
      spec->startDate = qsDate{};
      TRACE(TR_RESTORE, "NoQryRestore: Restarting restore request, retry # %d\n", ++retries);
    } else if (spec->restartRestore == 1) {
      restart = NQR_RESTART_YES;
      TRACE(TR_RESTORE, "NoQryRestore: Executing restore with option restart\n");
      restartName.clear();
    } else {
      spec->restartRestore = 0;
      restartName.clear();
    }
    restartAsked = false;
    prepareSubfileList(obj, spec, restart);
    rc = sendRequest(obj, spec, restart);
    int objects = 0;
    if (rc == RC_OK && spec->subRequest == 0 && rsNotify(obj, NQR_MSG_REQUEST_SENT, 0) == RS_ANSWER_STOP)
      return RS_ANSWER_STOP;
    if (rc == RC_OK) rc = RestoreFiles(start, spec, obj, &restartName, &objects, &dirTimes);
    if (objects > 0) idleRestarts = 0;

    if (rc < 0 || (c != nullptr && c->getControllerRc() < 0)) {
      // The session broke: re-opened while no other session of the
      // restore is left to carry it.
      int left = 0;
      if (c != nullptr) {
        left = c->nqrCountSessionFailure();
        TRACE(TR_RESTORE, "nqrNoQryRestore: comm fail numSession %d\n", left);
        if (left > 0) break;
      }
      if (++idleRestarts > NQR_MAX_IDLE_RESTARTS) {
        TRACE(TR_RESTORE, "nqrNoQryRestore: the session broke %d times with nothing restored: given up\n",
              NQR_MAX_IDLE_RESTARTS);
        break;
      }
      host::sleepMs(1000);
      if (sessGetUint8(obj->sessP, sessAttrId::sessMode) == SESS_MODE_LANFREE) {
        rc = RC_SESS_REOPEN_FAILED;
        break;
      }
      if (c != nullptr) c->clearStop();
      TRACE(TR_RESTORE, "nqrNoQryRestore: Calling ReopenSess\n");
      const int r = scReopenSession(obj->sessP, rcReopenCallback, obj);
      if (r != RC_OK) {
        rc = r;
        if (c != nullptr) c->forceControllerRc(r);
        break;
      }
      spec->startDate = qsDate{};
      if (c != nullptr) {
        c->forceControllerRc(0);
        if (c->maxSessions() > 1) {
          spec->restartRestore = 0;
          restartName.clear();
          c->nqrResetSessionFailures();
        }
      }
      restartAsked = true;
      continue;
    }
    if (rc == NQR_RC_RESTART_REFUSED) {
      const int a = rsNotify(obj, NQR_MSG_RESTART_ASK, rc);
      if (a == RS_ANSWER_RETRY) {
        spec->restartRestore = 0;
        TRACE(TR_RESTORE, "NoQryRestore: Restarting restore request without option restart.\n");
        continue;
      }
      rc = a == RS_ANSWER_GO_ON ? rc : a;
    }
    break;
  }
  dirTimes.apply();
  if (sessGetUint8(obj->sessP, sessAttrId::sessMode) == SESS_MODE_LANFREE && obj->sessP->state == sSignedOn) {
    const int stats = rsAddLanFreeStats(obj->sessP, obj->statusInfo);
    if (stats != RC_OK) TRACE(TR_RESTORE, "nqrNoQryRestore: the LAN-free statistics were not read, rc=%d\n", stats);
    (void)rsNotify(obj, RS_MSG_LANFREE_STATS, 0);
  }
  if (c == nullptr || obj->restMonQueueP == nullptr) {
    TRACE(TR_RESTORE,
          "Calling nqrNotifyEndofNoQryRestore from nqrNoQryRestore.\n  rObjP->rCP is %s rObjP->restMonQueueP is %s.\n",
          c == nullptr ? "NULL" : "not NULL", obj->restMonQueueP == nullptr ? "NULL" : "not NULL");
    rc = nqrNotifyEndOfNoQryRestore(obj, spec, 1, rc);
  }
  if (rc != RC_OK) TRACE(TR_RESTORE, "NoQryRestore: Leaving with rc: %d (dec)\n", rc);
  return rc;
}

int NoQryRestore(RestObj* obj, RestoreSpec* spec, int lastRequest, uint32_t token) {
  if (obj == nullptr || spec == nullptr || spec->srcSpec == nullptr || obj->sessP == nullptr) return RC_INVALID_PARM;
  if (rsNotify(obj, RS_MSG_START, 0) == RS_ANSWER_STOP) return RS_ANSWER_STOP;
  if (obj->objType == 255) obj->objType = kObjTypeFilesAndDirs;
  const NqrRestoreInfo info = requestInfo(obj, spec);
  sessSetUint32(obj->sessP, sessAttrId::nqrActive, info.mountWait == 1 ? 1 : 0);
  if (obj->dcList != nullptr) obj->dcList->restoreMode = DC_RESTORE_MODE_THIRD;
  std::u16string ll;
  cuNqrFileSpec q = qualifier(spec, &ll);
  // A backup set's reader takes a high-level name that ends in "*" for
  // every depth below it: with subdirectories the path's wildcard moves
  // into the high-level name ("\dir\*", then "*").
  std::u16string hl;
  const qsChar delim = q.dirDelim;
  if (spec->subDirs != 0 && ll.size() >= 2 && ll.back() == u'*' && ll[ll.size() - 2] == delim) {
    hl = textOf(q.hl) + ll;
    ll = u"*";
    q.hl = hl.c_str();
    q.ll = ll.c_str();
  }
  const int rc = cuObjNoQryRestore(obj->sessP, spec->nodeName, spec->owner, spec->objSetName, spec->objSetType,
                                   spec->nodeName, spec->owner, info.objType, &q, info.includeTopDir,
                                   info.confirmsRequested, info.minFileSize, info.maxTxnByteLimit,
                                   lastRequest == 1 ? 1 : 0, token);
  if (rc != RC_OK) {
    TRACE(TR_RESTORE, "NoQryRestore: cuNoQueryRestore received rc: %d\n", rc);
    return rc;
  }
  if (sessGetUint16(obj->sessP, sessAttrId::commMethod) != kCommMethodInProcess)
    (void)rsNotify(obj, NQR_MSG_REQUEST_SENT, 0);
  return RC_OK;
}

int nqrReceiveObjectSet(RestObj* obj, RestoreSpec* spec) {
  if (obj == nullptr || spec == nullptr || obj->sessP == nullptr) return RC_INVALID_PARM;
  const uint64_t start = host::clock().steadyMicros();
  std::u16string restartName;
  DirTimes dirTimes;
  int objects = 0;
  const int rc = RestoreFiles(start, spec, obj, &restartName, &objects, &dirTimes);
  dirTimes.apply();
  if (rc != RS_ANSWER_STOP && rc != RC_NOT_FOUND) (void)rsNotify(obj, RS_MSG_FINISHED, rc);
  if (rc != RC_OK) TRACE(TR_RESTORE, "NoQryRestore: Leaving with rc: %d (dec)\n", rc);
  return rc;
}

int rpObjSetNoQueryRestore(RestObj* obj, qsLinkedList* requests, int fromBackupSet) {
  (void)fromBackupSet;
  if (obj == nullptr || requests == nullptr) return RC_INVALID_PARM;
  std::vector<RestoreSpec*> list;
  for (qsListNode* n = requests->getNext(requests, nullptr); n != nullptr; n = requests->getNext(requests, n))
    if (auto* spec = static_cast<RestoreSpec*>(requests->getData(requests, n))) list.push_back(spec);
  if (list.empty()) return RC_OK;
  // Every request goes, the last one flagged; then the server streams
  // what they select, the objects put where the first one says.
  int rc = RC_OK;
  for (size_t i = 0; i < list.size() && rc == RC_OK; ++i)
    rc = NoQryRestore(obj, list[i], i + 1 == list.size() ? 1 : 0, list[i]->backupSetToken);
  if (rc == RC_OK) rc = nqrReceiveObjectSet(obj, list.front());
  if (rc == RC_OK && obj->sysObjList != nullptr) rc = obj->sysObjList->postRestore(obj);
  // The VSS restore's own finishing tasks, then its snapshot goes and the
  // requestor with it.
  DccRestoreController* c = obj->controller;
  void* requestor = c != nullptr                 ? c->vssRequestor()
                    : obj->sysObjList != nullptr ? obj->sysObjList->requestor()
                                                 : nullptr;
  if (requestor != nullptr) {
    const rsSysObjServices& vss = rsSysObjSvc();
    if (rc == RC_OK) {
      TRACE(TR_RESTORE, "%s(): Doing VSS post restore tasks.\n", "rpObjSetNoQueryRestore");
      const int post = vss.vssPostRestore(requestor, 0);
      if (post == kVssPostRestoreNotice) {
        showMessage(obj, MSG_VSS_POST_RESTORE_NOTICE);
      } else if (post != RC_OK) {
        TRACE(TR_RESTORE, "%s():  vssPostRestore()failed  rc='%d'\n", "rpObjSetNoQueryRestore", post);
        rc = post;
      }
    }
    (void)vss.psDeleteVssSnapshot(requestor);
    if (c != nullptr) c->setVssRequestor(nullptr);
    if (obj->sysObjList != nullptr) obj->sysObjList->dropRequestor();
  }
  finishSubfileList(obj);
  return rc;
}

int nqrNotifyEndOfNoQryRestore(RestObj* obj, RestoreSpec* spec, int notify, int code) {
  if (obj == nullptr || spec == nullptr || obj->sessP == nullptr) return RC_INVALID_PARM;
  // The names of hard-link groups this restore could not give their file,
  // now that every object of it is written; the groups are its own.
  fioReportHeldLinks();
  fioForgetRestoredLinks();
  Sess* sess = obj->sessP;
  int rc = RC_OK;
  const bool upLevel = sessTestFuncMap(sess, kFuncEndSignal) == 1;
  const bool send = upLevel && (code == 0 || code == RC_SERVER_ENDED || code == RS_ANSWER_STOP);
  if (!upLevel) {
    TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: bSend = No (Server is DownLevel)\n");
  } else {
    TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: bSend = %s, rc = %d\n", send ? "Yes" : "No", code);
  }
  if (send && spec->srcSpec != nullptr) {
    rc = sendRequest(obj, spec, NQR_RESTART_DELETE);
    if (rc != RC_OK) {
      TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: Error occured while sending EndSignal (rc = %d).\n", rc);
    } else {
      uint8_t* v = nullptr;
      rc = sessRecvVerb(sess, &v);
      if (rc != RC_OK || v == nullptr) {
        TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: Error occured while receiving EndSignalResponse (rc = %d).\n", rc);
        if (rc == RC_OK) rc = RC_SYSTEM_ERROR;
      } else if (verbCode(v) != VB_EndNoQueryRestore || verbLength(v) <= ENQR_ABORT_REASON) {
        rc = RC_PROTOCOL_VIOLATION;
      } else if (v[ENQR_ABORT_REASON] == 0) {
        TRACE(TR_RESTORE, "nqrNotifyEndOfNoQryRestore: EndSignalResponse successful.\n");
      } else {
        rc = v[ENQR_ABORT_REASON];
      }
    }
  }
  finishSubfileList(obj);
  if (rc == RC_OK) rc = code;
  if (notify && rc != RS_ANSWER_STOP && rc != RC_NOT_FOUND) (void)rsNotify(obj, RS_MSG_FINISHED, rc);
  return rc;
}
