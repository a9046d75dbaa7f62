// The subfile branch of an object's insert (send_subfile.h).
#include "backup/txn/send_subfile.h"

#include <cstring>

#include "backup/txn/txn_consumer.h"
#include "backup/txn/txn_item.h"
#include "cache/subfile/subfile_cache.h"
#include "common/nls/nl_message.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/send_rules.h"
#include "fileio/names/file_spec.h"
#include "fileio/object_source.h"
#include "fileio/ops/ps_file_helpers.h"
#include "host/clock.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/verbs/cu_backup_verbs.h"

namespace {

// The session's subfile setting that leaves the choice to the client.
constexpr uint8_t kSubfileClientDecides = 2;
// An item sent this many times goes whole.
constexpr int32_t kSubfileTries = 3;
constexpr int kMatchExcluded = 2;
constexpr uint32_t kDiskFull = 111;

const char* settingName(uint8_t s) {
  return s == 1 ? "SUBFILEBACKUP_NO" : s == 2 ? "SUBFILEBACKUP_CD" : "UNKNOWN";
}

// EXCLUDE.SUBFILE decides for the object's name (matched where the object
// entered the backup).
bool excludedFromSubfile(TBTxn* item) {
  return fioSendRules(item->objName, &item->attrib).subfile == kMatchExcluded;
}

// Splits the time for a format of the form %d.%.6d: 1,050,000 microseconds become 1 and 50000,
// printed as 1.050000.
void traceSeconds(const char* format, uint64_t micros) {
  TRACE(TR_DELTASTAT, format, static_cast<int>(micros / 1000000), static_cast<int>(micros % 1000000));
}

// Takes and releases the cache lock around a single change. sdSubfileTxnEnded makes several
// changes under one lock and therefore calls ccSetEntryFlag directly.
void setFlag(dcObj_t* dc, int32_t key, int what) {
  dc->ccLock(1);
  dc->ccSetEntryFlag(key, what);
  dc->ccLock(0);
}

// The client name (through the volume table) of a file in the cache; ""
// when no drive holds it.
std::u16string clientNameOf(const std::string& linuxPath) { return host::volumes().toWindows(linuxPath); }

}  // namespace

// Passes a chain of checks, asks the cache for its decision, then either caches the file as a new
// base or builds a delta and points the file spec at it. RC_OK with subfileState still
// SD_SUBFILE_NONE means the file goes whole without a token. Once the cache has chosen an entry,
// each path that gives up sets flag 4 on it, so that it does not stay in use.
int sdSubfilePrepare(txnConCtx* ctx, TBTxn* item, sdSubfilePlan* plan) {
  plan->objType = OBJ_TYPE_FILE;
  // An earlier try's entry has to be settled through sdSubfileTxnEnded before this point, since
  // that function skips an item whose state is SD_SUBFILE_NONE.
  item->subfileState = SD_SUBFILE_NONE;
  fileSpec* spec = item->objName;
  auto* dc = static_cast<dcObj_t*>(ctx->subfileObj);
  const optStruct* opt = optGetGlobalOptions();
  // Without a session the setting is 0, which fails the test below, so the file goes whole.
  const uint8_t setting = ctx->sess != nullptr ? sessGetUint8(ctx->sess, sessAttrId::subfileBackup) : 0;
  if (opt == nullptr || opt->v.subfilebackup != 1 || dc == nullptr || setting != kSubfileClientDecides)
    return RC_OK;
  TRACE(TR_DELTA, "sdSendObj: deltacomp = %s, SESS_DELTACOMP = %s\n", "SUBFILEBACKUP_CD",
        settingName(setting));
  if (item->retries >= kSubfileTries) {
    TRACE(TR_DELTA, "Too many retries, set object type to OBJ_FILE for transmit.\n");
    return RC_OK;
  }
  const qsChar* access = fmGetAccessFullName(spec);
  if (access == nullptr) return RC_OK;
  const std::u16string path(access);
  std::string local;
  if (host::clientPathToLinux(path, &local) != 0) return RC_OK;
  const Attrib* a = &item->attrib;
  // The delta and the cache work on the file's data alone.
  const uint64_t size = a->fileSize;
  const bool encrypted = fioIsEncrypted(a) != 0;

  int32_t key = -1;
  uint32_t why = 0;
  uint8_t hash[32] = {};
  // The answer steers the rest: 0 sends the file whole with no entry to release, 2 makes it the
  // new base, and any other value leads to a delta. The key and hash filled in here identify the
  // entry and supply the token.
  const uint8_t answer = dc->ccShouldDeltaEncode(path, ctx->leaderSpec != nullptr, &key, &why, hash,
                                                 excludedFromSubfile(item), encrypted, size, false);
  if (answer == 0) return RC_OK;

  // An encrypted file is read in its raw form, copied aside first.
  std::string alt;
  if (encrypted) {
    dc->ccNewTempName(&alt);
    const std::u16string altName = clientNameOf(alt);
    uint64_t rawSize = 0;
    // With no client name for the temporary file the copy is not tried, and the item fails just as
    // it does when the copy itself fails.
    const int rc = altName.empty() ? RC_FILE_NOT_FOUND : copyRawEfsToFile(access, altName.c_str(), &rawSize);
    if (rc != RC_OK) {
      TRACE(TR_DELTA, "sdSendObj(): Error %d copy EFS data to raw file.\n", rc);
      host::fileSystem().remove(alt);
      setFlag(dc, key, 4);
      return rc;
    }
  }

  if (answer == 2) {
    // alt is empty unless the file is encrypted. The raw copy is needed only for this call, so it
    // is removed next whether or not the call succeeded.
    const uint32_t rc = dc->ccAddFile(local, path, alt, 1, size, a->type, spec->fsID, key, hash);
    if (!alt.empty()) host::fileSystem().remove(alt);
    if (rc != RC_OK) {
      if (rc == kDiskFull) {
        TRACE(TR_DELTA, "sdSendObj: ccAddFile()failed with disk full error. QLN rc = %d, filename = %s\n",
              static_cast<int>(rc), host::toUtf8(path).c_str());
      } else {
        TRACE(TR_DELTA, "sdSendObj: ccAddFile() failed, error = %d\n", static_cast<int>(rc));
      }
      // The entry the decision set aside is no longer in use.
      setFlag(dc, key, 4);
      // Failing to cache the base does not fail the item: the file still goes whole, without token
      // or subfile state.
      return RC_OK;
    }
    // State and key stay on the item because the entry is settled only when sdSubfileTxnEnded
    // learns how the transaction ended.
    item->subfileState = SD_SUBFILE_BASE;
    item->subfileKey = key;
    std::memcpy(plan->token, hash, sizeof plan->token);
    plan->hasToken = true;
    return RC_OK;
  }

  // A delta against the cached base.
  std::string base, delta;
  if (const uint32_t rc = dc->ccGetBasePath(key, &base); rc != RC_OK) {
    setFlag(dc, key, 4);
    if (!alt.empty()) host::fileSystem().remove(alt);
    return static_cast<int>(rc);
  }
  dc->ccNewDeltaName(&delta);
  // The delta is computed from the raw copy when there is one, otherwise from the file itself.
  const std::string& version = alt.empty() ? local : alt;
  TRACE(TR_DELTA, "Initiating file delta compression processing.\n");
  TRACE(TR_DELTA, "   version file: %s\n", version.c_str());
  TRACE(TR_DELTA, "   base file   : %s\n", base.c_str());
  TRACE(TR_DELTA, "   delta file  : %s\n", delta.c_str());
  const uint64_t started = host::steadyMicros();
  uint32_t rc;
  // The entry's method picks the differencing routine; both write to the same delta path and
  // return 0 on success, so the handling below is shared.
  if (dc->ccGetMethod(key) == 2) {
    rc = dc->dcBlock2Delta(base, version, delta, size);
    traceSeconds("Time to run Block Delta %d.%.6d secs\n", host::steadyMicros() - started);
  } else {
    rc = dc->dcHPCPDiff(base, version, delta);
    traceSeconds("Time to run file differencing algorithm %d.%.6d secs\n", host::steadyMicros() - started);
  }
  if (!alt.empty()) host::fileSystem().remove(alt);
  // The substitute file is set on the spec by client name, not by Linux path, so a delta without
  // such a name could not be read in place of the file.
  const std::u16string deltaName = rc == RC_OK ? clientNameOf(delta) : std::u16string();
  if (rc == RC_OK && deltaName.empty()) {
    // No client name reaches the cache directory: the file goes whole,
    // and its entry, still dirty, is cached anew next time.
    TRACE(TR_DELTA, "sdSendObj: the delta file %s has no client name; sending the file whole\n",
          delta.c_str());
    host::fileSystem().remove(delta);
    setFlag(dc, key, 4);
    return RC_OK;
  }
  if (rc != RC_OK) {
    TRACE(TR_DELTA, "DELTA: Error generating the delta file. %d\n", static_cast<int>(rc));
    nlprintf(1328, host::toUtf8(path).c_str(), static_cast<int>(rc));
    host::fileSystem().remove(delta);
    // Dirty stays: the next backup sends the file whole and caches it anew.
    setFlag(dc, key, 4);
    return RC_DELTA_FAILED;
  }
  uint64_t deltaSize = 0;
  dc->ccFileSize(delta, &deltaSize);
  dc->ccLock(1);
  // The result is an error code, not the ratio: anything but 0 means the cache did not record the
  // delta's size against the file's, and the item fails.
  const uint32_t ratio = dc->ccSetRatio(deltaSize, size, key);
  dc->ccLock(0);
  if (ratio != 0) {
    TRACE(TR_DELTA, "Failed to update cache database %d\n", static_cast<int>(ratio));
    host::fileSystem().remove(delta);
    setFlag(dc, key, 4);
    return RC_DELTA_CACHE_UPDATE;
  }
  if (fmSetSubstFileName(spec, deltaName.c_str()) != RC_OK) {
    host::fileSystem().remove(delta);
    setFlag(dc, key, 4);
    return RC_NO_MEMORY;
  }
  // From here until sdSubfileFinish the spec stands for the delta file, so the caller has to call
  // that function after sending, even if the send failed.
  spec->substKind = 1;
  item->subfileState = SD_SUBFILE_DELTA;
  item->subfileKey = key;
  plan->objType = OBJ_TYPE_DELTA;
  std::memcpy(plan->token, hash, sizeof plan->token);
  plan->hasToken = true;
  // Set only once nothing more can fail: the error paths above remove the delta themselves and
  // leave this empty, which makes sdSubfileFinish do nothing.
  plan->deltaPath = delta;
  // Sizes print as the high and low 32-bit halves, not as a decimal fraction: 5,368,709,120 bytes
  // appear as 1.1073741824.
  TRACE(TR_DELTA, "Created delta file of size %lu.%lu. File size was %lu.%lu.\n",
        static_cast<unsigned long>(deltaSize >> 32), static_cast<unsigned long>(deltaSize & 0xFFFFFFFFu),
        static_cast<unsigned long>(size >> 32), static_cast<unsigned long>(size & 0xFFFFFFFFu));
  TRACE(TR_DELTASTAT, "DELTASTAT: Cache hit. File size %lu.%lu\n",
        static_cast<unsigned long>(size >> 32), static_cast<unsigned long>(size & 0xFFFFFFFFu));
  return RC_OK;
}

void sdSubfileFinish(TBTxn* item, sdSubfilePlan* plan) {
  // An empty path means no delta was planned or it was already finished, so a repeated call is
  // harmless and the spec is left alone.
  if (plan->deltaPath.empty()) return;
  fileSpec* spec = item->objName;
  spec->substKind = 0;
  spec->substFileName = nullptr;  // in the record's pool, freed with it
  if (!TF_SAVEDELTAFILE.set) host::fileSystem().remove(plan->deltaPath);
  plan->deltaPath.clear();
}

// Applies the outcome to the entry under one hold of the cache lock, so the flag and ratio changes
// are made together. An item without a subfile state has no entry to settle and is skipped.
void sdSubfileTxnEnded(txnConCtx* ctx, TBTxn* item, int how) {
  auto* dc = ctx != nullptr ? static_cast<dcObj_t*>(ctx->subfileObj) : nullptr;
  if (dc == nullptr || item == nullptr || item->subfileState == SD_SUBFILE_NONE) return;
  const int32_t key = item->subfileKey;
  dc->ccLock(1);
  switch (how) {
    case SD_TXN_COMMITTED:
      dc->ccSetEntryFlag(key, 1);
      break;
    case SD_TXN_CLIENT_ABORT:
      // Only a delta's entry becomes clean again, as its base was stored earlier. A new base that
      // did not commit is not marked clean.
      if (item->subfileState == SD_SUBFILE_DELTA) dc->ccSetEntryFlag(key, 1);
      break;
    case SD_TXN_SERVER_ABORT:
      if (item->subfileState == SD_SUBFILE_DELTA) dc->ccSetEntryFlag(key, 1);
      // Runs for a base as well as a delta; 0 bytes out of 100 records the smallest possible
      // ratio.
      dc->ccSetRatio(0, 100, key);
      break;
    case SD_TXN_BAD_TOKEN:
      dc->ccSetEntryFlag(key, 2);
      break;
  }
  // Reached for each outcome, even a value of how without a case, so the entry is always released.
  dc->ccSetEntryFlag(key, 4);
  dc->ccLock(0);
  // Clearing the state keeps a second call for the same item from touching an entry it no longer
  // holds.
  item->subfileState = SD_SUBFILE_NONE;
}
