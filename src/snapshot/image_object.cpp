/*
 * Runs volume image backups, restores and queries by filling request blocks and calling a loaded
 * image plug-in through its table of functions. new_ImageObject binds the session, the plug-in and
 * the server's file space table; imgOpen then obtains the handle that the query, send, restore and
 * close calls put in their blocks. imgSelective opens and closes by itself, while queries and
 * imgRestorePick work on a handle the caller has opened, and the restore also reads the image
 * found by an earlier query from queryResp. While a send or restore runs, ImageCallback turns
 * plug-in messages into calls of the installed callbacks and passes a request to stop back in the
 * reply.
 */
#include "common/nls/msg_numbers.h"
#include "snapshot/image_object.h"

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/nls/rc_map.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/client_util.h"
#include "common/util/global_rc.h"
#include "common/util/linked_list.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/inventory/corr_table.h"
#include "fileio/volume/fs_state.h"
#include "options/ie_list.h"
#include "options/ie_opt_values.h"
#include "options/opt_block.h"
#include "options/option_ids.h"
#include "options/opt_struct.h"
#include "platform/client_dirs.h"
#include "platform/pi_registry.h"
#include "platform/sys_info.h"
#include "session/core/func_map.h"
#include "session/core/sess.h"
#include "snapshot/image_open_options.h"
#include "snapshot/image_session.h"

namespace {

constexpr uint32_t kProviderNone = 13;
constexpr int32_t kPasswordAccessGenerate = 1;

void logFailure(const char* fn, const char* text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_IMAGE, MSG_FUNCTION_FAILED, fn, text, rc, __FILE__, __LINE__);
}

// Gives null both for a missing object and for one without a plug-in, so a caller that tests the
// result may use obj afterwards without a check of its own. The cast is unchecked: F has to be the
// signature that belongs to the slot.
template <class F>
F entry(const ImageObject* obj, int slot) {
  if (obj == nullptr || obj->piObj == nullptr) return nullptr;
  return reinterpret_cast<F>(obj->piObj->functions[slot]);
}

// Cuts the text to fit and ends it with a zero; a null source gives an empty string. With chars 4,
// "abcdef" becomes "abc". chars must be at least 1, because the terminator is written in every
// case.
void copyText(qsChar* dst, size_t chars, const qsChar* src) {
  size_t i = 0;
  for (; src != nullptr && src[i] != 0 && i + 1 < chars; ++i) dst[i] = src[i];
  dst[i] = 0;
}

void setField(void* field, size_t chars, const std::u16string& text) { piSetWideField(field, chars, text); }

std::u16string str(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// The volatile pointer keeps the compiler from dropping the stores as dead writes when the memory
// is freed or goes out of scope right after.
void wipeBytes(void* p, size_t n) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

bool zeroDate(const qsDate& d) {
  static const qsDate zero{};
  return std::memcmp(&d, &zero, sizeof d) == 0;
}
bool highestDate(const qsDate& d) {
  return d.year[0] == 0xFF && d.year[1] == 0xFF;
}
// A real point-in-time date, neither all zero bytes nor one with both year bytes 0xFF, replaces
// the wanted state with 255. Without such a date the caller's state passes through.
uint8_t queryState(const ImageObject* obj, uint8_t state) {
  return !zeroDate(obj->pitDate) && !highestDate(obj->pitDate) ? 255 : state;
}

// The host path an image is read from or written to: a Linux path as it
// stands, else the client name through the volume table.
std::string hostPath(const std::u16string& name) {
  if (!name.empty() && name[0] == u'/') return host::toUtf8(name);
  std::string out;
  // A name that the volume table cannot translate is used as it was given, so a later stat of the
  // path decides whether it exists.
  if (host::clientPathToLinux(name, &out) != 0) return host::toUtf8(name);
  return out;
}

std::u16string fullName(const fileSpec* spec) {
  if (spec == nullptr) return u"";
  return str(spec->fs) + str(spec->hl) + str(spec->ll);
}

// Request and code go into the record even when no callback is installed. RC_GO_ON is then the
// answer, which ImageCallback takes as leave to continue.
int legacy(ImageObject* obj, int msg, int rc) {
  obj->legacyRecord.request = obj->legacyRequest;
  obj->legacyRecord.rc = rc;
  if (obj->legacyCallback == nullptr) return RC_GO_ON;
  return obj->legacyCallback(msg, &obj->legacyRecord, obj->cbContext);
}

// Needs both the callback and the status block; with either one missing the operation simply goes
// on. The code reaches the callback twice, in the block and as an argument.
int status(ImageObject* obj, int code, int rc) {
  if (obj->statusCallback == nullptr || obj->statusBlock == nullptr) return RC_GO_ON;
  obj->statusBlock->rc = rc;
  return obj->statusCallback(code, obj->statusBlock, rc, obj->cbContext);
}

// When each operation began (read by the callback on the plug-in's threads).
std::chrono::steady_clock::time_point gOpStart;

// Counts from gOpStart, which imgSelective and imgRestorePick set just before they call the
// plug-in. The steady clock keeps the figure unaffected by changes to the system time.
double elapsedMicros() {
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - gOpStart).count();
}

// Serves two kinds of query on the open handle. With info set, the state starts as 1 and neither
// ident nor owner is filled in; otherwise the ident comes from the last response held in queryResp
// and the owner from the session. The block is freed once the plug-in's function returns, and
// responses are then fetched through imgGetNextResp.
int beginQuery(ImageObject* obj, bool info) {
  auto fn = entry<piImgBeginQueryFn>(obj, PI_IMG_SLOT_BEGIN_QUERY);
  if (fn == nullptr) return RC_PLUGIN_UNAVAILABLE;
  auto* q = static_cast<piImgQueryBlock*>(MEM_CALLOC(1, sizeof(piImgQueryBlock)));
  if (q == nullptr) return RC_NO_MEMORY;
  q->version = 3;
  q->handle = obj->imgHandle;
  q->objType = obj->objType;
  if (obj->fileSpec != nullptr) setField(PI_FIELD(q, fsName), 2307, str(obj->fileSpec->fs));
  if (!info) std::memcpy(q->ident, obj->queryResp.ident, sizeof q->ident);
  q->six = 6;
  q->objState = queryState(obj, info ? 1 : obj->objState);
  if (!info && obj->sess != nullptr) setField(PI_FIELD(q, owner), kPiImgNameChars, str(sessGetString(obj->sess, sessAttrId::owner)));
  std::memcpy(q->pitDate, &obj->pitDate, sizeof q->pitDate);
  q->queryScope = obj->queryScope;
  q->queryExtra = obj->queryExtra;
  piImgHandleReq reply{1, 0};
  const int rc = fn(q, &reply);
  MEM_FREE(q);
  return rc;
}

}  // namespace

int imgSetTraceFlags(piImgInitBlock* block) {
  if (block == nullptr) return RC_NO_MEMORY;
  block->trace[0] = TR_APPL;
  block->trace[1] = TR_IMAGE;
  block->trace[2] = TR_IMAGETHREAD;
  block->trace[3] = TR_IMAGE_DETAIL;
  return RC_OK;
}

// The product is formed in 64 bits so that a large KiB value cannot overflow a signed int. For
// example, 1024 gives 1,048,576, which is just allowed; 1025 gives 1,049,600 and falls back to the
// default, as do 0 and negative values.
uint32_t imgIoSize(bool set, int32_t kib) {
  if (!set) return IMG_DEFAULT_IO_SIZE;
  const int64_t bytes = static_cast<int64_t>(kib) * 1024;
  const int32_t asSigned = static_cast<int32_t>(static_cast<uint32_t>(bytes));
  if (bytes <= 0 || asSigned <= 0 || asSigned > static_cast<int32_t>(IMG_MAX_IO_SIZE)) return IMG_DEFAULT_IO_SIZE;
  return static_cast<uint32_t>(asSigned);
}

// Builds the object in stages: client paths, initialisation block, plug-in, then server table.
// Once the object exists, each failure goes through delete_ImageObject, which copes with a
// half-built one because unset pointers are null.
ImageObject* new_ImageObject(Sess* sess, int* rc, const qsChar* fsName, uint32_t queryScope) {
  int dummy = 0;
  // Binding to a local lets callers pass a null rc while the rest of the function writes the code
  // without checks.
  int& out = rc != nullptr ? *rc : dummy;
  out = RC_OK;
  if (sess == nullptr || sessTestFuncMap(sess, IMG_FUNC_IMAGE) != 1) {
    out = IMG_RC_SERVER_NO_IMAGE;
    return nullptr;
  }
  void* raw = MEM_CALLOC(1, sizeof(ImageObject));
  if (raw == nullptr) {
    out = RC_NO_MEMORY;
    return nullptr;
  }
  // Constructed in place in memory from MEM_CALLOC, so it must be released by an explicit
  // destructor call and MEM_FREE, as delete_ImageObject does, and not by delete.
  auto* obj = new (raw) ImageObject{};
  obj->sess = sess;
  obj->queryScope = queryScope;
  // 2 stands for the ordinary image type; imgSelective reads the volume live only when this byte
  // is 1.
  obj->backupOptions[0] = 2;
  obj->promptsAllowed = TF_IMAGENOPROMPT.set ? 0 : 1;
  psGetClientDir(obj->clientDir, kPiImgPathChars);
  if (const optStruct* o = sess->options; o != nullptr) {
    copyText(obj->optionsFile, kPiImgPathChars, o->optionsFilePath);
    copyText(obj->furtherPath, kPiImgPathChars, o->logDir);
    copyText(obj->errorLogName, kPiImgErrorLogChars, o->v.errorlogname);
  }

  auto* init = static_cast<piImgInitBlock*>(MEM_CALLOC(1, sizeof(piImgInitBlock)));
  if (init == nullptr) {
    delete_ImageObject(obj);
    out = RC_NO_MEMORY;
    return nullptr;
  }
  init->words[0] = 1;
  init->words[1] = 6;
  init->words[2] = 1;
  init->words[3] = 5;
  setField(PI_FIELD(init, clientDir), kPiImgPathChars, obj->clientDir);
  setField(PI_FIELD(init, optionsFile), kPiImgPathChars, obj->optionsFile);
  setField(PI_FIELD(init, furtherPath), kPiImgPathChars, obj->furtherPath);
  setField(PI_FIELD(init, errorLog), kPiImgErrorLogChars, obj->errorLogName);
  init->argv = psGetSysInfo() != nullptr ? psGetSysInfo()->argv : nullptr;
  imgSetTraceFlags(init);
  init->util = qsGetClientUtil();

  PiRegistry* reg = PiGetRegistry();
  std::vector<uint16_t> handles;
  if (reg != nullptr) {
    int n = 0;
    for (PiEntry* e = reg->entries; e != nullptr; e = e->next) ++n;
    // Room for one handle per registry entry plus one spare, so that handles[0] exists even when
    // the registry is empty.
    handles.resize(static_cast<size_t>(n) + 1);
  }
  // The order of the tests matters: handles has no storage when reg is null, and the short circuit
  // keeps it from being used then.
  if (reg == nullptr || !PiIsTypeAvailable(PI_TYPE_IMAGE) ||
      PiGetHandlesByType(reg, 0, PI_TYPE_IMAGE, handles.data()) == 0) {
    MEM_FREE(init);
    logFailure("new_ImageObject", "image plugin could not be loaded", RC_PLUGIN_UNAVAILABLE);
    delete_ImageObject(obj);
    out = RC_PLUGIN_UNAVAILABLE;
    return nullptr;
  }
  int prc = 0;
  obj->piObj = new_PiObj(reg, handles[0], init, const_cast<piImgSessionApi*>(imgSessionApi()), &prc);
  // Freed on success and failure alike, so the branch below has only obj left to release.
  MEM_FREE(init);
  if (obj->piObj == nullptr) {
    logFailure("new_ImageObject", "image plugin could not be initialized", prc);
    delete_ImageObject(obj);
    // A null plug-in object with code 0 still has to be a failure to the caller, hence the
    // substitute code.
    out = prc != 0 ? prc : RC_PLUGIN_UNAVAILABLE;
    return nullptr;
  }
  copyText(obj->fromNode, kPiImgNameChars, sessGetString(sess, sessAttrId::fromNode));
  copyText(obj->fromOwner, kPiImgNameChars, sessGetString(sess, sessAttrId::fromOwner));

  obj->serverCorrTable = new_CorrSTable(sessGetString(sess, sessAttrId::node), nullptr, 0, 0, nullptr, 0);
  if (obj->serverCorrTable == nullptr) {
    delete_ImageObject(obj);
    out = RC_NO_MEMORY;
    return nullptr;
  }
  (void)fsName;
  // The node filter has to be in place before ctGetTable loads the table, since it restricts what
  // that load asks for.
  if (obj->fromNode[0] != 0) ctSetFsQueryFilter(obj->serverCorrTable, obj->fromNode);
  const int loaded = obj->serverCorrTable->ctGetTable(sess);
  if (loaded != RC_OK) {
    delete_ImageObject(obj);
    out = loaded;
    return nullptr;
  }
  return obj;
}

// Releases the open block's contents, the plug-in object and the server table. File specs, status
// block and callback context are left alone; they stay with whoever set them.
void delete_ImageObject(ImageObject* obj) {
  if (obj == nullptr) return;
  wipeBytes(&obj->openBlock, sizeof obj->openBlock);
  if (obj->piObj != nullptr) delete_PiObj(obj->piObj);
  if (obj->serverCorrTable != nullptr) delete_CorrSTable(obj->serverCorrTable);
  obj->~ImageObject();
  MEM_FREE(obj);
}

// Fills the open block in three steps: identity, option text built from the command line and the
// node names, then the CRC choice. The handle in the reply is what later calls use. The function
// can be called again on the same object, because the block is cleared at the start.
int imgOpen(ImageObject* obj) {
  auto fn = entry<piImgOpenFn>(obj, PI_IMG_SLOT_OPEN);
  if (fn == nullptr) return RC_PLUGIN_UNAVAILABLE;
  piImgOpenBlock* b = &obj->openBlock;
  wipeBytes(b, sizeof *b);
  b->version = 1;
  Sess* sess = obj->sess;
  const optStruct* o = sess != nullptr ? sess->options : nullptr;
  // Under generated password access node, owner and password stay zero in the block. Without an
  // option block the session's own values are filled in, as for any other setting.
  if (o == nullptr || o->v.passwordaccess != kPasswordAccessGenerate) {
    setField(PI_FIELD(b, node), kPiImgNameChars, str(sessGetString(sess, sessAttrId::node)));
    setField(PI_FIELD(b, owner), kPiImgNameChars, str(sessGetString(sess, sessAttrId::owner)));
    // A session without a password yields an empty string here, as a null pointer could not be
    // converted.
    std::u16string pw = host::toUtf16(sessGetPassword(sess) != nullptr ? sessGetPassword(sess) : "");
    setField(PI_FIELD(b, password), kPiImgNameChars, pw);
    const qsChar* user = sessGetString(sess, sessAttrId::userid);
    // The sign-on pair is filled only for a session with a user id, and it carries the same
    // password as the node.
    if (user != nullptr && user[0] != 0) {
      setField(PI_FIELD(b, signOnUser), kPiImgNameChars, user);
      setField(PI_FIELD(b, signOnPassword), kPiImgNameChars, pw);
    }
    // This wipes the local UTF-16 copy; the copies in the block are still needed for the open call
    // and are cleared after it.
    wipeBytes(pw.data(), pw.size() * sizeof(char16_t));
  }
  setField(PI_FIELD(b, objType), kPiImgObjTypeChars, kPiImgObjectType);
  // The arguments after the program name go to the option builder. The loop stops at argc or at
  // the first null pointer, whichever comes first.
  std::vector<std::string> args;
  if (const psSysInfo* si = psGetSysInfo(); si != nullptr && si->argv != nullptr)
    for (int i = 1; i < si->argc && si->argv[i] != nullptr; ++i) args.emplace_back(si->argv[i]);
  imgOpenNames names;
  // Declared outside the branch because names keeps only a pointer to its characters, which must
  // still be valid when imgBuildOpenOptions reads them.
  std::u16string asNode;
  // With a proxy active only the target node is passed on; fromNode and fromOwner are used only
  // when there is none.
  if (sessGetUint32(sess, sessAttrId::proxyActive) == 1) {
    asNode = str(sessGetString(sess, sessAttrId::asNode));
    names.asNode = asNode.c_str();
  } else {
    names.fromNode = obj->fromNode;
    names.fromOwner = obj->fromOwner;
  }
  std::u16string text;
  int rc = imgBuildOpenOptions(args, names, &text);
  if (rc != RC_OK) {
    // The block may already hold the passwords at this point, so leaving early has to clear it
    // too.
    wipeBytes(b, sizeof *b);
    return rc;
  }
  setField(PI_FIELD(b, options), kPiImgOptionChars, text);
  b->crcFunction = sessTestFuncMap(sess, IMG_FUNC_CRC) == 1 ? 1 : 0;
  // Zeroed first, so an open that fails without writing the reply leaves handle 0 in the object
  // and not a stray value.
  piImgOpenReply reply{};
  rc = fn(b, &reply);
  // The passwords go as soon as the plug-in has them.
  wipeBytes(PI_FIELD(b, password), sizeof b->password);
  wipeBytes(PI_FIELD(b, signOnPassword), sizeof b->signOnPassword);
  obj->imgHandle = reply.handle;
  TRACE(TR_IMAGE, "imgOpen(): rc=%d handle=%u\n", rc, static_cast<unsigned>(obj->imgHandle));
  return rc;
}

// imgHandle keeps its value after this call; the next imgOpen replaces it.
int imgClose(ImageObject* obj) {
  auto fn = entry<piImgHandleFn>(obj, PI_IMG_SLOT_CLOSE);
  if (fn == nullptr) return RC_PLUGIN_UNAVAILABLE;
  piImgHandleReq r{1, obj->imgHandle};
  return fn(&r);
}

int imgBeginQuery(ImageObject* obj) { return beginQuery(obj, false); }

int imgGetNextResp(ImageObject* obj, piImgQueryResp* resp) {
  auto fn = entry<piImgGetQueryRespFn>(obj, PI_IMG_SLOT_GET_QUERY_RESP);
  if (fn == nullptr) return RC_PLUGIN_UNAVAILABLE;
  if (resp == nullptr) return RC_INVALID_PARM;
  // Clearing on each call keeps fields of the previous response from showing through when the
  // caller reuses one buffer. The version has to be set after the clearing.
  std::memset(static_cast<void*>(resp), 0, sizeof *resp);
  resp->version = 2;
  piImgHandleReq r{1, obj->imgHandle};
  return fn(&r, resp);
}

int imgEndQuery(ImageObject* obj) {
  auto fn = entry<piImgHandleFn>(obj, PI_IMG_SLOT_END_QUERY);
  if (fn == nullptr) return RC_PLUGIN_UNAVAILABLE;
  piImgHandleReq r{1, obj->imgHandle};
  return fn(&r);
}

// Needs an open handle. A list passed in is extended, not replaced, and responses gathered before
// an error stay in it for the caller.
int imgQueryToList(ImageObject* obj, qsLinkedList** list) {
  if (obj == nullptr || list == nullptr) return RC_INVALID_PARM;
  if (*list == nullptr) {
    *list = qsListCreate([](void* p) { MEM_FREE(p); }, 0);
    if (*list == nullptr) return RC_NO_MEMORY;
  }
  int rc = imgBeginQuery(obj);
  if (rc != RC_OK) return rc;
  piImgQueryResp resp;
  while ((rc = imgGetNextResp(obj, &resp)) == PI_IMG_MORE) {
    // The response begins at offset 4, behind a zero word, so a reader of the list has to skip
    // four bytes to reach it.
    auto* e = static_cast<uint8_t*>(MEM_ALLOC(4 + sizeof resp));
    if (e == nullptr) continue;
    std::memset(e, 0, 4);
    std::memcpy(e + 4, &resp, sizeof resp);
    // Once added, the entry belongs to the list, whose deleter frees it; if adding fails it is
    // still ours to free.
    if ((*list)->addLast(*list, e) == nullptr) MEM_FREE(e);
  }
  if (rc != PI_IMG_END) return rc;
  return imgEndQuery(obj);
}

// Each response overwrites the one before, so after three responses queryResp holds the third. It
// is cleared first, so no match leaves it zero and not with an older image. imgRestorePick takes
// ident and sizes from here.
int imgGetImageInfo(ImageObject* obj) {
  if (obj == nullptr) return RC_INVALID_PARM;
  std::memset(static_cast<void*>(&obj->queryResp), 0, sizeof obj->queryResp);
  int rc = beginQuery(obj, true);
  if (rc != RC_OK) return rc;
  piImgQueryResp resp;
  while ((rc = imgGetNextResp(obj, &resp)) == PI_IMG_MORE) obj->queryResp = resp;
  if (rc != PI_IMG_END) return rc;
  return imgEndQuery(obj);
}

// Works on a send block that already holds its defaults and overwrites only what the statement
// gives and the user interface did not set. imgSelective therefore has to fill in the defaults
// before calling it.
int GetInclImageOptions(piImgSendBlock* b, const ieOptValues* v, const optStruct* o, int uiImageTypeSet,
                        int32_t* providerOut) {
  if (b == nullptr || v == nullptr || v->opt == nullptr || o == nullptr || providerOut == nullptr)
    return RC_NO_MEMORY;
  const optStruct* st = v->opt;
  auto sourceOf = [o](int id) {
    uint8_t source = 0;
    optGetSource(o, id, &source);
    return source;
  };
  // The user interface's choice of one setting wins over the statement.
  auto byUi = [&](int id, bool anyBit) {
    const uint8_t source = sourceOf(id);
    // The two tests differ when a source has OPT_SRC_APPL together with another bit: with anyBit
    // the setting counts as made by the user interface, without it the statement still applies.
    return anyBit ? (source & OPT_SRC_APPL) != 0 : source == OPT_SRC_APPL;
  };
  auto decided = [](const char* name, bool statement) {
    TRACE(TR_IMAGE, "GetInclImageOptions(): %s %s\n", name,
          statement ? "taken from the INCLUDE.IMAGE statement" : "left to the user interface's choice");
  };
  if (v->snapProviderImageEntered != 0) {
    const bool take = !byUi(OPT_ID_SNAPSHOTPROVIDERIMAGE, true);
    decided("SNAPSHOTPROVIDERIMAGE", take);
    if (take) *providerOut = v->snapProviderImage;
  }
  if (v->dynamicImageEntered != 0) {
    // A choice of provider or image type in the user interface also blocks the statement's dynamic
    // setting, not just a choice of the dynamic option itself.
    const bool take = uiImageTypeSet == 0 && !byUi(OPT_ID_SNAPSHOTPROVIDERIMAGE, true) &&
                      !byUi(OPT_ID_DYNAMICIMAGE, true);
    decided("DYNAMICIMAGE", take);
    // Runs after the provider was handled, so a statement that names a provider and also asks for
    // a dynamic image ends with IE_SNAP_NONE. Values other than 1 change nothing.
    if (take && v->dynamicImage == 1) {
      *providerOut = IE_SNAP_NONE;
      b->provider = kProviderNone;
      b->staticImage = 0;  // read live, neither locked nor snapshotted
    }
  }
  if (v->imageGapSizeEntered != 0) {
    const bool take = !byUi(OPT_ID_IMAGEGAPSIZE, false);
    decided("IMAGEGAPSIZE", take);
    if (take) b->gapSize = st->v.imagegapsize;
  }
  // Shared by both snapshot commands. A command given as blank sets the blocked byte and leaves
  // the text empty; a command with text clears the byte and is copied.
  auto command = [&](int32_t entered, int id, const qsChar* text, int32_t blank, void* field, uint8_t* blocked,
                     const char* name) {
    if (entered == 0) return;
    const bool take = !byUi(id, false);
    decided(name, take);
    if (!take) return;
    *blocked = blank != 0 ? 1 : 0;
    setField(field, kPiImgVolumeChars, blank != 0 ? std::u16string() : str(text));
  };
  command(v->preSnapCmdEntered, OPT_ID_PRESNAPSHOTCMD, st->v.presnapshotcmd, st->preSnapCmdBlank,
          PI_FIELD(b, preSnapshotCmd), &b->preSnapshotBlocked, "PRESNAPSHOTCMD");
  command(v->postSnapCmdEntered, OPT_ID_POSTSNAPSHOTCMD, st->v.postsnapshotcmd, st->postSnapCmdBlank,
          PI_FIELD(b, postSnapshotCmd), &b->postSnapshotBlocked, "POSTSNAPSHOTCMD");
  // This and the three settings below are traced only when they are taken, unlike the ones above,
  // which trace either outcome.
  if (v->snapCacheLocEntered != 0 && !byUi(OPT_ID_SNAPSHOTCACHELOCATION, false)) {
    decided("SNAPSHOTCACHELOCATION", true);
    setField(PI_FIELD(b, snapshotCacheLocation), kPiImgVolumeChars, str(st->v.snapshotcachelocation));
  }
  if (v->snapCacheSizeEntered != 0 && !byUi(OPT_ID_SNAPSHOTCACHESIZE, false)) {
    decided("SNAPSHOTCACHESIZE", true);
    b->snapshotCacheSize = static_cast<uint32_t>(st->v.snapshotcachesize);
  }
  if (v->snapFsIdleRetriesEntered != 0 && !byUi(OPT_ID_SNAPSHOTFSIDLERETRIES, false)) {
    decided("SNAPSHOTFSIDLERETRIES", true);
    b->snapshotFsIdleRetries = static_cast<uint32_t>(st->v.snapshotfsidleretries);
  }
  if (v->snapFsIdleWaitEntered != 0 && !byUi(OPT_ID_SNAPSHOTFSIDLEWAIT, false)) {
    decided("SNAPSHOTFSIDLEWAIT", true);
    b->snapshotFsIdleWait = static_cast<uint32_t>(st->v.snapshotfsidlewait);
    // The minimum wait travels with a flag of its own, reduced to 0 or 1, that says whether it was
    // given.
    b->snapshotFsIdleWaitMin = st->idleWaitSecond;
    b->snapshotFsIdleWaitMinGiven = st->idleWaitSecondGiven != 0 ? 1 : 0;
  }
  return RC_OK;
}

// Does a whole backup in one call: open, fill the send block, merge the INCLUDE.IMAGE values,
// check the volume, send, close. The legacy callback hears of the progress, and the order of its
// messages is the same for early and late failures: processed, start, failed.
int imgSelective(ImageObject* obj) {
  if (obj == nullptr || obj->fileSpec == nullptr) return RC_INVALID_PARM;
  auto send = entry<piImgSendFn>(obj, PI_IMG_SLOT_SEND);
  if (send == nullptr) return RC_PLUGIN_UNAVAILABLE;
  const std::u16string fsName = str(obj->fileSpec->fs);
  // The image is of the file space itself: a drive of the volume table
  // naming an image file or a block device, or a Linux path.
  const std::string volume = hostPath(fsName);
  // Borrowed from the file spec, which must therefore stay alive for as long as the callback may
  // read the record.
  obj->legacyRecord.fsName = obj->fileSpec->fs;
  int rc = imgOpen(obj);
  if (rc != RC_OK) {
    legacy(obj, IMG_LEGACY_PROCESSED, 0);
    legacy(obj, IMG_LEGACY_START, 0);
    legacy(obj, IMG_LEGACY_FAILED, rc);
    return rc;
  }
  auto* b = static_cast<piImgSendBlock*>(MEM_CALLOC(1, sizeof(piImgSendBlock)));
  if (b == nullptr) {
    // The open has succeeded by now, so leaving here must close the handle again.
    imgClose(obj);
    return RC_NO_MEMORY;
  }
  b->version = 4;
  b->handle = obj->imgHandle;
  b->readSize = imgIoSize(TF_IMGREADSIZE.set != 0, TF_IMGREADSIZE.value);
  // The test flag works in reverse: setting it turns the condition off. The same goes for
  // fillBadSectors below.
  b->useCondition = TF_IMGTHREADSIGNAL.set ? 0 : 1;
  TRACE(TR_IMAGE, "imgSelective(): bUseCondition for %s is set to %s\n", volume.c_str(),
        b->useCondition ? "True" : "False");
  b->buildVolumeTable = TF_IMGBUILDVOLUMETABLE.set ? 1 : 0;
  b->fillBadSectors = TF_IMGFILLBADSECTORS.set ? 0 : 1;
  setField(PI_FIELD(b, volume), kPiImgVolumeChars, host::toUtf16(volume));
  setField(PI_FIELD(b, fsName), kPiImgVolumeChars, fsName);
  setField(PI_FIELD(b, fromNode), kPiImgNameChars, obj->fromNode);
  const optStruct* o = obj->sess->options;
  // A missing option block or a gap size of 0 gives 32; an INCLUDE.IMAGE statement can still
  // replace it further down.
  b->gapSize = o != nullptr && o->v.imagegapsize != 0 ? o->v.imagegapsize : 32;

  // The provider: on this system no snapshot image is taken by the image
  // plug-in itself; a snapshot provider asked for is reported and the image
  // is read static (message 11487).
  static const char* const kProviderNames[] = {"NONE", "LVSA", "VSS", "LINUX LVM", "Vemtra"};
  int32_t asked = o != nullptr ? o->v.snapshotproviderimage : 0;
  b->provider = kProviderNone;
  b->staticImage = 1;
  if (obj->backupOptions[0] == 1) b->staticImage = 0;  // a dynamic image: read live
  // The INCLUDE.IMAGE statement that names the image, if any: its values,
  // where the user interface did not set them. A failure is reported and
  // ends the backup of the image.
  int statementRc = RC_OK;
  if (o != nullptr && o->inclExclFlag != 0) {
    if (ieListSet* set = mxGetIEListSet(const_cast<optStruct*>(o)); set != nullptr && set->fileInExList != nullptr) {
      // A file spec without a delimiter of its own falls back to the backslash.
      const qsChar d = obj->fileSpec->dirDelim != 0 ? obj->fileSpec->dirDelim : u'\\';
      // The statements name Linux paths in the client's form ("C:\dev\sdb1").
      std::u16string named = fsName;
      if (host::isLinuxPathName(fsName)) {
        const std::u16string client = host::volumes().toWindows(host::toUtf8(fsName));
        // When the volume table has no client name for the path, the search goes on with the Linux
        // path.
        if (!client.empty()) named = client;
      }
      // The lookup wants a full file name, so two fixed parts stand in for directory and file:
      // "C:\\dev\\sdb1" is searched as "C:\\dev\\sdb1\\IMGHL\\IMGLL", with single backslashes.
      const std::u16string search = named + d + u"IMGHL" + d + u"IMGLL";
      int found = 0;
      const ieOptValues* v = mxGetIEEntryOptValues(set, set->fileInExList, search.c_str(), FUNC_IE_IMAGE,
                                                   fioFsIsCaseSensitive() ? 1 : 0, &found);
      if (found != 0 && v != nullptr) {
        TRACEW(TR_IMAGE, u"imgSelective(): INCLUDE.IMAGE found for %s\n", search.c_str());
        // Passing asked lets a provider named in the statement replace the one from the options
        // before the message below is decided.
        statementRc = GetInclImageOptions(b, v, o, obj->backupOptions[0] != 0 ? 1 : 0, &asked);
      }
    }
  }
  // The range matches the five entries of kProviderNames, with 0 left out because NONE asks for
  // nothing; 2, for instance, reports VSS. A live read is not reported.
  if (asked > 0 && asked <= 4 && b->staticImage != 0) {
    trNlLogPrintf(__FILE__, __LINE__, TR_IMAGE, MSG_IMAGE_NO_SNAPSHOT, kProviderNames[asked], volume.c_str());
  }
  // The two values are passed only as a pair; one flag without the other has no effect.
  if (TF_REMOUNTATTEMPTS.set && TF_REMOUNTINTERVAL.set) {
    b->remountAttempts = static_cast<uint32_t>(TF_REMOUNTATTEMPTS.value);
    b->remountInterval = static_cast<uint32_t>(TF_REMOUNTINTERVAL.value);
  }
  // ImageCallback casts the message's imageObject to ImageObject, so nothing but this type may be
  // put here.
  b->imageObject = obj;
  b->context = obj->cbContext;

  // The volume is checked as the system's volume check would: one that is
  // not there is reported and nothing is sent.
  struct stat st {};
  // A failed statement is checked before the volume, so its code is the one reported when both are
  // wrong.
  if (statementRc != RC_OK) {
    rc = statementRc;
    legacy(obj, IMG_LEGACY_PROCESSED, 0);
    legacy(obj, IMG_LEGACY_START, 0);
    legacy(obj, IMG_LEGACY_FAILED, rc);
  } else if (host::fileSystem().stat(volume, &st) != 0) {
    rc = RC_NOT_FOUND;
    legacy(obj, IMG_LEGACY_PROCESSED, 0);
    legacy(obj, IMG_LEGACY_START, 0);
    legacy(obj, IMG_LEGACY_FAILED, rc);
  } else {
    legacy(obj, IMG_LEGACY_PROCESSED, 0);
    legacy(obj, IMG_LEGACY_START, 0);
    // Reset before the send because some plug-in messages add to these counters, and an object
    // used for a second backup would otherwise carry on from the old sums.
    obj->legacyRecord.bytes = obj->legacyRecord.total = obj->legacyRecord.counted = 0;
    b->volumeSize = static_cast<uint64_t>(st.st_size);
    b->raw = 1;
    gOpStart = std::chrono::steady_clock::now();
    uint8_t out[kPiImgSendOutSize] = {};
    rc = send(b, out, ImageCallback);
    // Neither this code nor IMG_RC_RETRY is reported as a failure, since the backup is to be tried
    // again; the caller learns of it from the return code.
    if (rc == IMG_RC_NO_MOUNT_POINT) {
      obj->legacyRecord.flags |= IMG_FLAG_OTHER_CONSUMER;
      TRACE(TR_IMAGE, "No mount point is available. Image backup will be retried by another consumer\n");
    } else if (rc == IMG_RC_RETRY) {
      TRACE(TR_IMAGE, "piImgSend returned RC_RETRY\n");
    } else if (rc != RC_OK) {
      legacy(obj, IMG_LEGACY_FAILED, rc);
    } else {
      // Whatever the callback changes in the record during the sent message is undone, so that the
      // committed message shows the counters as the send left them.
      const imgLegacyRecord saved = obj->legacyRecord;
      legacy(obj, IMG_LEGACY_SENT, 0);
      obj->legacyRecord = saved;
      legacy(obj, IMG_LEGACY_COMMITTED, 0);
    }
  }
  MEM_FREE(b);
  const int closed = imgClose(obj);
  TRACE(TR_IMAGE, "imgSelective(): rc=%d, close rc=%d\n", rc, closed);
  // The code of the send comes first; the close code is seen only when the send gave 0.
  return rc != RC_OK ? rc : closed;
}

// Restores the image described by queryResp over the handle in imgHandle, so the caller must have
// opened the object and run a query that filled queryResp. All checks come before the block is
// allocated, which leaves nothing to free on the early returns.
int imgRestorePick(ImageObject* obj) {
  if (obj == nullptr) return RC_INVALID_PARM;
  auto get = entry<piImgGetFn>(obj, PI_IMG_SLOT_GET);
  if (get == nullptr) return RC_PLUGIN_UNAVAILABLE;
  const piImgQueryResp& q = obj->queryResp;
  std::u16string source = piWideField(PI_CFIELD(&q, fsName), kPiImgVolumeChars);
  // The name in the query response has priority; the caller's file spec is used only when that is
  // empty.
  if (source.empty() && obj->fileSpec != nullptr) source = str(obj->fileSpec->fs);
  std::u16string dest = obj->destFileSpec != nullptr ? fullName(obj->destFileSpec) : u"";
  if (dest.empty()) dest = source;
  const std::string destPath = hostPath(dest);
  struct stat st {};
  // With restoreToFile set the destination need not exist yet. The test flag IMGOBFTOFILE sets
  // toFile below but does not lift this check.
  if (!obj->restoreToFile && host::fileSystem().stat(destPath, &st) != 0) return IMG_RC_NO_DEST;
  if (obj->serverCorrTable == nullptr || obj->serverCorrTable->ctFindItem(0, source.c_str()) == nullptr)
    return IMG_RC_NO_SOURCE;
  corrEntry* fs = obj->serverCorrTable->ctFindItem(0, source.c_str());

  auto* b = static_cast<piImgRestoreBlock*>(MEM_CALLOC(1, sizeof(piImgRestoreBlock)));
  if (b == nullptr) return RC_NO_MEMORY;
  b->version = 4;
  b->handle = obj->imgHandle;
  b->context = obj->cbContext;
  std::memcpy(b->ident, q.ident, sizeof b->ident);
  b->imageSize = q.imageSize;
  b->usedSize = q.usedSize;
  b->restoreFlags = obj->restoreFlags;
  b->queryScope = obj->queryScope;
  b->queryExtra = obj->queryExtra;
  b->writeSize = imgIoSize(TF_IMGWRITESIZE.set != 0, TF_IMGWRITESIZE.value);
  b->toFile = TF_IMGOBFTOFILE.set || obj->restoreToFile ? 1 : 0;
  b->buildVolumeTable = TF_IMGBUILDVOLUMETABLE.set ? 1 : 0;
  setField(PI_FIELD(b, source), kPiImgVolumeChars, source);
  // The destination goes to the plug-in as a host path, while the source keeps the name under
  // which the server table knows it.
  setField(PI_FIELD(b, destination), kPiImgVolumeChars, host::toUtf16(destPath));
  b->restoreOptions = obj->restoreOptions;
  b->imageObject = obj;

  imgStatusRecord* s = obj->statusBlock;
  if (s != nullptr) {
    // The used size stands in when no image size is known: sizes 0 and 4096 give an estimate of
    // 4096.
    s->estimate = q.imageSize != 0 ? q.imageSize : q.usedSize;
    s->fsID = obj->serverCorrTable->ctGetfsID(fs);
  }
  // Both are sent before the restore starts, so the callback knows size and file space ahead of
  // the first progress. Their answers are ignored and cannot stop it.
  status(obj, IMG_CB_ESTIMATE, 0);
  status(obj, IMG_CB_FS_ID, 0);
  gOpStart = std::chrono::steady_clock::now();
  uint8_t out[kPiImgGetOutSize] = {};
  int rc = get(b, out, ImageCallback);
  MEM_FREE(b);
  // Set before the final messages, which hand this same record to the callback.
  if (s != nullptr) s->used = q.usedSize;
  // A restore that ended with warnings is reported as done and answers RC_OK, so the caller cannot
  // tell it from a clean one.
  if (rc == RC_OK || rc == PI_IMG_RESTORED_WARN) {
    status(obj, IMG_CB_DONE, 0);
    status(obj, IMG_CB_FINAL, 0);
    return RC_OK;
  }
  if (rc == IMG_RC_RETRY) {
    TRACE(TR_IMAGE, "piImgGet returned RC_RETRY\n");
    return rc;
  }
  status(obj, IMG_CB_FAILED, rc);
  return rc;
}

// Installs the legacy callback, used for backups; the one for restores is set by
// imgSetRestoreCallbacks.
void imgSetStatusCallback(ImageObject* obj, imgLegacyCallbackFn callback) {
  if (obj != nullptr) obj->legacyCallback = callback;
}
void imgSetCallbackContext(ImageObject* obj, void* context) {
  if (obj != nullptr) obj->cbContext = context;
}
// Context is shared with the legacy callback: the last setter called decides what both receive.
// The status block is borrowed and has to outlive the operation.
void imgSetRestoreCallbacks(ImageObject* obj, imgStatusCallbackFn callback, void* context,
                            imgStatusRecord* statusBlock) {
  if (obj == nullptr) return;
  obj->statusCallback = callback;
  obj->cbContext = context;
  obj->statusBlock = statusBlock;
}

// Handles a message in three steps: note its number in the global return code, update the record
// of the style the message asks for, and call the matching callback. The return value is 0
// throughout; a stop is signalled only through reply->abort.
int16_t ImageCallback(piImgCallbackMsg* m, piImgCallbackReply* reply) {
  if (reply != nullptr) {
    reply->word = 1;
    reply->abort = 0;
  }
  if (m == nullptr) return 0;
  auto* obj = static_cast<ImageObject*>(m->imageObject);
  // This number carries a return code in rc, which is mapped to a message first. A result that is
  // not positive, or that maps back to the same number, is dropped; other message numbers are
  // noted as they come.
  if (m->msgNum == MSG_OPT_FILE_MISSING) {
    if (m->rc != 0) {
      const int mapped = DccRCMap::ccMap(m->rc);
      if (mapped != MSG_OPT_FILE_MISSING && mapped > 0) GlobalrC::instance()->set(static_cast<unsigned>(mapped));
    }
  } else if (m->msgNum != 0) {
    GlobalrC::instance()->set(m->msgNum);
  }
  // Tested only now so that a message without an object still counts towards the global return
  // code.
  if (obj == nullptr) return 0;
  // Counters arrive as two 32-bit halves; high 1 and low 0 make 4,294,967,296. The cast before the
  // shift is needed, since shifting a 32-bit value by 32 is undefined.
  const uint64_t bytes = static_cast<uint64_t>(m->bytesHi) << 32 | m->bytesLo;
  const uint64_t total = static_cast<uint64_t>(m->totalHi) << 32 | m->totalLo;
  int answer = RC_OK;
  if (m->newStyle != 0) {
    imgStatusRecord* s = obj->statusBlock;
    switch (m->kind) {
      case PI_IMG_CB_PROGRESS:
      case PI_IMG_CB_PROGRESS2:
        if (s != nullptr) {
          s->bytes = bytes;
          s->elapsed = elapsedMicros();
        }
        answer = status(obj, IMG_CB_PROGRESS, 0);
        break;
      case PI_IMG_CB_PROMPT:
        // A prompt that is not allowed leaves the answer at RC_OK, so the plug-in goes on without
        // the user being asked.
        if (obj->promptsAllowed && !obj->noPrompt) answer = status(obj, IMG_CB_PROMPT, m->rc);
        break;
      case PI_IMG_CB_TOTAL:
        if (s != nullptr) s->estimate = total;
        answer = status(obj, IMG_CB_FS_ID, 0);
        break;
      case PI_IMG_CB_STARTED:
        // The flag in the status block limits this report to one per block, however many such
        // messages come in.
        if (s != nullptr && !s->started) {
          s->started = 1;
          answer = status(obj, IMG_CB_STARTED, 5);
        }
        break;
      case PI_IMG_CB_FAILED:
        status(obj, IMG_CB_FAILED, -1);
        // The callback's answer is not consulted: a failure in this style stops the plug-in. The
        // legacy branch below reports a failure but leaves the answer at RC_OK.
        answer = RC_ABORT_BY_CLIENT;
        break;
      case PI_IMG_CB_OBJECT:
        if (s != nullptr) s->queryResp = m->queryResp;
        answer = status(obj, IMG_CB_OBJECT, 0);
        break;
      case PI_IMG_CB_QUERY_RESP:
        // Only the pointer is stored, so the record refers to the message's own data.
        if (s != nullptr) s->queryResp = m->queryResp;
        answer = status(obj, IMG_CB_QUERY_RESP, 0);
        break;
      case PI_IMG_CB_TEXTS:
        if (s != nullptr) {
          s->text1 = m->text1;
          s->text2 = m->text2;
        }
        // The texts are stored in any case, but the callback is called only when at least one has
        // characters in it.
        if ((m->text1 != nullptr && m->text1[0] != 0) || (m->text2 != nullptr && m->text2[0] != 0))
          answer = status(obj, IMG_CB_TEXTS, 0);
        break;
      default:
        break;
    }
  } else {
    imgLegacyRecord& r = obj->legacyRecord;
    switch (m->kind) {
      case PI_IMG_CB_PROGRESS:
        // This kind carries a running figure and replaces the counter, while PI_IMG_CB_BYTES
        // carries an increment. Messages of 100 and then 50 leave 50 here but 150 there.
        r.bytes = bytes;
        answer = legacy(obj, IMG_LEGACY_PROGRESS, 0);
        break;
      case PI_IMG_CB_BYTES:
        r.bytes += bytes;
        answer = legacy(obj, IMG_LEGACY_PROGRESS, 0);
        break;
      case PI_IMG_CB_TOTAL:
        r.total = total;
        answer = legacy(obj, IMG_LEGACY_START, 0);
        break;
      case PI_IMG_CB_STARTED:
        // Bit 0 of the flag word remembers that the wait message went out, so later messages of
        // this kind are not passed on.
        if ((r.flags & 1) == 0) {
          r.flags |= 1;
          answer = legacy(obj, IMG_LEGACY_WAIT, 0);
        }
        break;
      case PI_IMG_CB_PROGRESS2:
      case PI_IMG_CB_QUERY_RESP:
        answer = legacy(obj, IMG_LEGACY_INFO, 0);
        break;
      case PI_IMG_CB_FAILED:
        legacy(obj, IMG_LEGACY_FAILED, -1);
        break;
      case PI_IMG_CB_OBJECT:
        answer = legacy(obj, IMG_LEGACY_OBJECT, 0);
        break;
      case PI_IMG_CB_TEXTS:
        // Only adds to the counter; the callback sees the new sum with whatever message comes
        // next.
        r.counted += static_cast<uint64_t>(m->countHi) << 32 | m->countLo;
        break;
      default:
        break;
    }
  }
  // Both RC_OK and RC_GO_ON mean continue. Any other answer asks the plug-in to stop, which is
  // possible only when it supplied a reply.
  if (answer != RC_OK && answer != RC_GO_ON) {
    TRACE(TR_IMAGE, "Action Aborted because or rc = %d from user\n", answer);
    if (reply != nullptr) reply->abort = 1;
  }
  return 0;
}
