/*
 * Creates option blocks, runs options-file processing on them and keeps the paths that processing
 * used. optMgrCreate builds the manager and then its block, which becomes the process's global
 * one. optMgrProcess passes the remembered path in and stores the path that comes back, so a later
 * run starts from it. The block outlives optMgrFree and is released separately through
 * optMgrFreeOptions.
 */
#include "options/opt_manager.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/nls/msg_repository.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_process.h"
#include "options/opt_value.h"
#include "platform/thread_manager.h"

namespace {

// An empty path is kept as none.
void replacePath(qsChar** slot, const qsChar* path) {
  // The old path is freed before the new one is copied, so path must not point into the string
  // held by the slot.
  if (*slot != nullptr) MEM_FREE(*slot);
  *slot = path != nullptr && path[0] != 0 ? StrDup(path) : nullptr;
}

// A thread's private block, released with the thread.
void releaseThreadBlock(void* block) {
  optMgrFreeOptions(static_cast<optStruct*>(block));
}

}  // namespace

optStruct* optMgrNewOptions(optMgr* mgr) {
  // Reads nothing from the manager but clientType, because optMgrCreate calls this while
  // mgr->options is still null.
  optStruct* block = optAllocBlock();
  if (block == nullptr) return nullptr;
  optInitClient(block, mgr->clientType);
  // Initialisation reports failure through this flag. The contents are deleted before the block
  // itself is freed.
  if (!block->initialised) {
    optDeleteOptions(block);
    optFreeBlock(block);
    return nullptr;
  }
  optSetDefaultLogNames(block);
  thrdMgrSetOptionBlockRelease(releaseThreadBlock);
  return block;
}

optMgr* optMgrCreate(int clientType, optMgrAfterFn after, optMgrErrorFn onError) {
  optMgr* mgr = static_cast<optMgr*>(MEM_ALLOC(sizeof(optMgr)));
  if (mgr == nullptr) return nullptr;
  std::memset(mgr, 0, sizeof *mgr);
  mgr->afterProcessing = after;
  mgr->onError = onError;
  mgr->clientType = clientType;
  mgr->options = optMgrNewOptions(mgr);
  if (mgr->options == nullptr) {
    MEM_FREE(mgr);
    return nullptr;
  }
  // Published only once the block is complete, so a failed creation leaves the global block as it
  // was.
  optSetGlobalOptions(mgr->options);
  return mgr;
}

void optMgrFree(optMgr* mgr) {
  if (mgr == nullptr) return;
  replacePath(&mgr->optionsFile, nullptr);
  replacePath(&mgr->sysOptionsFile, nullptr);
  MEM_FREE(mgr);
}

void optMgrFreeOptions(optStruct* block) {
  if (block == nullptr) return;
  TRACE(TR_CONFIG, "Freeing client options at %p.\n", static_cast<void*>(block));
  optDeleteOptions(block);
  optFreeBlock(block);
}

void optMgrSetOptionsFile(optMgr* mgr, const qsChar* path) {
  replacePath(&mgr->optionsFile, path);
}

int optMgrProcess(optMgr* mgr, optStruct* block, int kind, int skipPrescanOptions) {
  optErrObj* err = new_OptErrObj();
  if (err == nullptr) return RC_NO_MEMORY;
  std::vector<char> path(OPT_PATH_BYTES, '\0');
  // The system options file starts with an empty path, which leaves finding it to the processing.
  if (kind != OPT_KIND_SYSTEM_FILE && mgr->optionsFile != nullptr) {
    std::string mb = host::toUtf8(mgr->optionsFile);
    // At most OPT_PATH_BYTES - 1 bytes are copied into the zero-filled buffer, so the path stays
    // terminated.
    std::memcpy(path.data(), mb.data(), std::min(mb.size(), path.size() - 1));
  }
  int rc = optProcessOptions(block, kind, path.data(), OPT_SRC_FILE, err,
                             skipPrescanOptions);
  // The buffer is read back after processing and remembered even when rc is an error; an empty
  // result clears the slot.
  std::u16string used = host::toUtf16(path.data());
  replacePath(kind == OPT_KIND_SYSTEM_FILE ? &mgr->sysOptionsFile : &mgr->optionsFile,
              used.c_str());
  // A missing file is still returned to the caller but not reported. The error object is destroyed
  // right after the callback, which must not keep the pointer.
  if (rc != RC_OK && rc != RC_OPT_FILE_NOT_FOUND && mgr->onError != nullptr)
    mgr->onError(err);
  err->destroy(err);
  return rc;
}

int optMgrProcessAndNotify(optMgr* mgr, optStruct* block, int skipPrescanOptions) {
  int rc = optMgrProcess(mgr, block, OPT_KIND_OPTIONS_FILE, skipPrescanOptions);
  // Runs whatever rc is, so the callback cannot take its call as a sign of success.
  if (mgr->afterProcessing != nullptr) mgr->afterProcessing(block);
  return rc;
}

int optMgrOpenRepository(optMgr* mgr, qsChar* messageOut, size_t messageChars) {
  // Language and formats come from the global block, not from mgr, so that block must be set
  // first.
  optStruct* o = optGetGlobalOptions();
  if (o == nullptr) return RC_INVALID_PARM;
  nlsOpenRecord* rec = static_cast<nlsOpenRecord*>(MEM_ALLOC(sizeof(nlsOpenRecord)));
  if (rec == nullptr) return RC_NO_MEMORY;
  std::memset(rec, 0, sizeof *rec);
  int rc = nlsInitW(o->v.language, 0, o->optionsDir, 0, o->v.dateformat,
                    o->v.timeformat, o->v.numberformat, rec, nullptr);
  (void)mgr;
  if (rc == RC_OK) {
    optStoreFixed(o->v.language, sizeof o->v.language / sizeof(qsChar),
                  host::toUtf16(rec->reposName).c_str());
    o->v.dateformat = rec->dateFormat;
    o->v.timeformat = rec->timeFormat;
    o->v.numberformat = rec->numberFormat;
  }
  // Tested apart from rc, as text can accompany a success as well. It must be copied before rec is
  // freed.
  if (rec->errorText[0] != '\0' && messageOut != nullptr && messageChars > 0)
    optStoreFixed(messageOut, messageChars, host::toUtf16(rec->errorText).c_str());
  MEM_FREE(rec);
  return rc;
}
