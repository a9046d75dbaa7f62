/*
 * Turns an option name and a value text into a stored setting. The string entry points split or
 * convert the text and pass it to optSetOptionByName, which finds the id, drops statements the
 * program has overruled and calls optDispatchValue. That checks platform, source and client class
 * and runs the descriptor's handler on a stripped copy. Back in optSetOptionByName, a stored value
 * gets its source byte and its side effects. The entry points that accept all sources change the
 * block's current source, and one also its client class, and restore them afterwards, so a block
 * must not be used by two threads meanwhile.
 */
#include "options/opt_set.h"

#include <cstring>

#include "common/nls/nl_message.h"
#include "common/string/mb_convert.h"
#include "common/trace/trace_file.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "options/opt_block.h"
#include "options/opt_names.h"
#include "options/opt_text.h"
#include "options/opt_wipe.h"
#include "platform/os_version.h"

namespace {

// One observer for the whole process, not one per block.
optMessageObserver gObserver = nullptr;

void observe(unsigned msgNum, const char* name) {
  if (gObserver != nullptr) gObserver(msgNum, name);
}

// Options that the program fixed before the files are read, and options this
// client never takes from a statement: skipped with 0.
bool skipStatement(const optStruct* opt, int id) {
  switch (id) {
    case OPT_ID_CLUSTERNODE: return opt->clusterNodeFixed != 0;
    case OPT_ID_NODENAME:
      // The fixed node name does not bind ctCLAPI clients; for them the statement is still
      // processed.
      return opt->nodeNameFixed != 0 && opt->clientType != ctCLAPI;
    case OPT_ID_SERVERNAME: return opt->serverNameFixed != 0;
    // The first value stays: once the block holds an options-file name, later OPTFILE statements
    // are skipped.
    case OPT_ID_OPTFILE: return opt->v.optfile[0] != 0;
    case OPT_ID_PASSWORDDIR: return true;
    case OPT_ID_ENABLELANFREE:
      return !psRunningWinNT() && !psIsWin2000OrLater();
    default: return false;
  }
}

void reportSourceRefused(const optStruct* opt, const char* name, int line) {
  // Three bytes per UTF-16 unit is the most UTF-8 needs, so a full-length path fits.
  char file[OPT_PATH_CHARS * 3];
  // A path that cannot be converted becomes empty, so the message still goes out with the option
  // name and line.
  if (qstr::WideToMb(file, opt->optionsFilePath, sizeof file - 1) < 0)
    file[0] = '\0';
  file[sizeof file - 1] = '\0';
  observe(MSG_OPT_SOURCE_NOT_ALLOWED, name);
  nlprintf(MSG_OPT_SOURCE_NOT_ALLOWED, name, file, line);
}

// Answers 400 for the options that need a newer system than this one.
int sideEffects(optStruct* opt, int id, const char* value) {
  // Reached only after a successful set with a non-zero record flag, so the fields of v read here
  // already hold the new value.
  switch (id) {
    case OPT_ID_TRACESEGSIZE:
      if (opt->v.tracesegsize != 0) trSetSegSize(opt->v.tracesegsize);
      break;
    case OPT_ID_TRACEMAX:
      if (opt->v.tracemax != 0) trSetMax(opt->v.tracemax);
      break;
    case OPT_ID_AUDITLOGNAME: opt->auditLogNameSet = 1; break;
    case OPT_ID_SCHEDLOGNAME: opt->schedLogNameSet = 1; break;
    case OPT_ID_SNAPSHOTCACHESIZE:
    case OPT_ID_SNAPSHOTCACHELOCATION:
    case OPT_ID_SNAPSHOTFSIDLERETRIES:
      if (!psIsWin2000OrLater()) return RC_OPT_INVALID;
      break;
    case OPT_ID_IMAGEGAPSIZE: {
      if (!psIsWin2000OrLater()) return RC_OPT_INVALID;
      opt->imageGapGiven = 1;
      size_t n = value ? std::strlen(value) : 0;
      while (n > 0 && optIsBlank(value[n - 1])) --n;
      char last = n > 0 ? value[n - 1] : '\0';
      // Works on the caller's raw text, as the handler's stripped copy is already freed. Examples:
      // "10M " loses its blank and gives 2, "5g" gives 3, "512" or a null value gives 1.
      opt->imageGapUnit = (last == 'G' || last == 'g')   ? 3
                          : (last == 'M' || last == 'm') ? 2
                                                         : 1;
      break;
    }
    default: break;
  }
  return RC_OK;
}

}  // namespace

void optSetMessageObserver(optMessageObserver observer) {
  gObserver = observer;
}

void optObserveMessage(unsigned msgNum, const char* optionName) {
  observe(msgNum, optionName);
}

int optSetOptionByName(optStruct* opt, const char* value, const char* name,
                       int line, int recordFlag, uint8_t sourceByte) {
  if (opt == nullptr || name == nullptr || name[0] == '\0')
    return RC_OPT_INVALID;
  int id = optLookupName(opt, name);
  if (id < 0 || id >= OPT_ID_END) return RC_OPT_INVALID;
  if (skipStatement(opt, id)) return RC_OK;

  // In the backup client a COMPRESSION given by the program outranks the options file: the file's
  // value is still checked, but neither it nor its source byte is stored.
  if (opt->clientType == ctCLBackup && id == OPT_ID_COMPRESSION &&
      sourceByte == OPT_SRC_FILE && opt->sourceRecord != nullptr &&
      (opt->sourceRecord[id] & OPT_SRC_APPL))
    recordFlag = 0;

  int rc = optDispatchValue(opt, value, name, line, recordFlag, sourceByte,
                            id);
  // The refusal is reported here and then turned into 0, so callers cannot tell a refused
  // statement from an accepted one by the answer.
  if (rc == RC_OPT_SOURCE_NOT_ALLOWED) {
    reportSourceRefused(opt, name, line);
    return RC_OK;
  }
  if (rc != RC_OK) return rc;
  if (!recordFlag) return RC_OK;

  // Bits accumulate: an option set from the file and later by a server carries both.
  // OPT_SRC_STANDING is recorded as OPT_SRC_FILE.
  if (opt->sourceRecord != nullptr)
    opt->sourceRecord[id] |= static_cast<uint8_t>(
        sourceByte == OPT_SRC_STANDING ? uint8_t(OPT_SRC_FILE) : sourceByte);

  // Overrides what the handler has just stored, so it must follow the dispatch. For ENCRYPTKEY
  // only 1 is put back to 0; other values stay.
  if (opt->virtualNodeName) {
    if (id == OPT_ID_PASSWORDACCESS) opt->v.passwordaccess = 0;
    if (id == OPT_ID_ENCRYPTKEY && opt->v.encryptkey == 1)
      opt->v.encryptkey = 0;
  }
  return sideEffects(opt, id, value);
}

int optDispatchValue(optStruct* opt, const char* value, const char* name,
                     int line, int recordFlag, uint8_t sourceByte, int id) {
  const optDescriptor* d = optGetDescriptor(opt, id);
  if (d == nullptr || d->handler == nullptr) {
    observe(MSG_UNKNOWN_ERROR, name);
    nlprintf(MSG_UNKNOWN_ERROR, __FILE__, __LINE__,
             "Mismatch between options arrays");
    return RC_OPT_INVALID;
  }
  // Tested before the source, so an option of another platform is passed over silently and never
  // causes the source message.
  if (d->platformMask != OPT_ALL_PLATFORMS &&
      (d->platformMask & opt->platform) == 0)
    return RC_OK;
  if (d->sources != OPT_ALL_SOURCES && (d->sources & opt->currentSource) == 0)
    return RC_OPT_SOURCE_NOT_ALLOWED;
  if (d->classMask != OPT_ALL_CLIENTS && (d->classMask & opt->clientClass) == 0)
    return RC_OK;

  char* copy = nullptr;
  if (value != nullptr) {
    copy = optStripCopy(value);
    if (copy == nullptr) return RC_NO_MEMORY;
    // An all-blank value counts as no value, which only flag and reset options accept.
    if (copy[0] == '\0') {
      MEM_FREE(copy);
      copy = nullptr;
    }
  }
  if (copy == nullptr && d->parseKind != OPT_PARSE_FLAG &&
      d->parseKind != OPT_PARSE_RESET)
    return RC_OPT_INVALID;
  // The copy is freed right after this call, so a handler must not keep the pointer.
  int rc = d->handler(opt, copy, name, line, d, recordFlag, sourceByte);
  if (copy != nullptr) {
    // Wiped before the memory goes back to the heap, where the secret would otherwise linger.
    if (d->secret) optWipe(copy, std::strlen(copy));
    MEM_FREE(copy);
  }
  return rc;
}

int optProcessOptionText(optStruct* opt, const char* text, int recordFlag,
                         uint8_t sourceByte) {
  if (text == nullptr) return RC_INVALID_PARM;
  while (optIsBlank(*text)) ++text;
  size_t n = 0;
  while (text[n] != '\0' && !optIsBlank(text[n])) ++n;
  // The upper bound keeps the name and its terminator inside the array below.
  if (n == 0 || n > OPT_MAX_NAME_CHARS) return RC_OPT_INVALID;
  char name[OPT_MAX_NAME_CHARS + 1];
  std::memcpy(name, text, n);
  name[n] = '\0';
  const char* value = text + n;
  // Steps over one blank only; further blanks stay in the value until optDispatchValue strips
  // them. "DOMAIN  C:" gives the value " C:".
  if (*value != '\0') ++value;
  return optSetOptionByName(opt, value, name, 0, recordFlag, sourceByte);
}

int optProcessOptionString(optStruct* opt, const char* text, int recordFlag,
                           uint8_t sourceByte) {
  uint32_t savedSource = opt->currentSource;
  int savedType = opt->clientType;
  // Only the class is opened up. clientType keeps its real value, so the rules in
  // optSetOptionByName that depend on it still work; optSetClientType with that type then takes
  // the class out of its open state.
  opt->clientClass = OPT_ALL_CLIENTS;
  opt->currentSource = OPT_CUR_ALL_SOURCES;
  int rc = optProcessOptionText(opt, text, recordFlag, sourceByte);
  optSetClientType(opt, savedType);
  opt->currentSource = savedSource;
  return rc;
}

int optProcessOptionStringW(optStruct* opt, const qsChar* text,
                            int recordFlag, uint8_t sourceByte) {
  if (text == nullptr) return RC_INVALID_PARM;
  // The first call only measures; the second converts into a buffer with one byte more for the
  // terminator.
  long bytes = qstr::WideToMb(nullptr, text, 0);
  if (bytes < 0) return RC_OPT_INVALID;
  char* mb = static_cast<char*>(MEM_ALLOC(static_cast<size_t>(bytes) + 1));
  if (mb == nullptr) return RC_NO_MEMORY;
  qstr::WideToMb(mb, text, static_cast<size_t>(bytes) + 1);
  mb[bytes] = '\0';
  int rc = optProcessOptionString(opt, mb, recordFlag, sourceByte);
  optWipe(mb, static_cast<size_t>(bytes));  // the statement may carry a secret
  MEM_FREE(mb);
  return rc;
}

int optSetOptionAllSources(optStruct* opt, const char* value,
                           const char* name, int line, int recordFlag,
                           uint8_t sourceByte) {
  uint32_t saved = opt->currentSource;
  // As the class is left alone, an option meant for another client class is still ignored with 0.
  opt->currentSource = OPT_CUR_ALL_SOURCES;
  int rc = optSetOptionByName(opt, value, name, line, recordFlag, sourceByte);
  opt->currentSource = saved;
  return rc;
}
