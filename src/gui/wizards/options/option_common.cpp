/*
 * Reads the option files into a private option block and turns that block into the record the
 * wizards edit, with a mask per option for its source and the file an update may go to.
 * getCommonGuiData drives the path: getClientOptions parses into scratch_, deriveGuiData fills
 * baseline_ from it and has getBitMasks set the masks last. The caller gets a copy whose update
 * bits are cleared where a file does not open for update, while the baseline keeps its own. One
 * visitor over the record's slots serves both the mask walk and the trace dump.
 */
#include "gui/wizards/options/option_common.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "comm/crypt/pswd_store.h"
#include "common/nls/language.h"
#include "common/nls/natfmt.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "host/random_bytes.h"
#include "host/utf.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_comm.h"
#include "options/opt_domain.h"
#include "options/opt_file.h"
#include "options/opt_names.h"
#include "options/opt_process.h"
#include "options/opt_struct.h"
#include "options/opt_value.h"

namespace {

void enter(const char* op) { TRACE(TR_ENTER, "=========> Entering optionCommonClass::%s\n", op); }

// Stops at maxChars or at the zero, whichever comes first, so a fixed array is not read past the
// limit given. Null gives an empty text.
std::u16string cut(const qsChar* s, size_t maxChars) {
  if (s == nullptr) return {};
  size_t n = 0;
  while (n < maxChars && s[n] != 0) ++n;
  return std::u16string(s, n);
}

// The capacity is both the limit for the cut and a part of the slot, so it is set even when the
// text is null or empty.
wizText text(const qsChar* s, uint32_t capacity) {
  wizText t;
  t.value = cut(s, capacity);
  t.capacity = capacity;
  return t;
}

wizValue value(int64_t v) {
  wizValue x;
  x.value = static_cast<int32_t>(v);
  return x;
}

wizValue flag(bool on) { return value(on ? 1 : 0); }

// The range is only stored beside the value; nothing is clamped here. The 64 bits are needed for
// limits such as 4294967295, which a wizValue's 32 bits could not hold.
wizNumber number(int64_t v, int64_t minimum, int64_t maximum) {
  wizNumber n;
  n.value = v;
  n.minimum = minimum;
  n.maximum = maximum;
  return n;
}

// UTF-8 of a wide text, cut to maxBytes without splitting a character.
std::string narrow(const qsChar* s, size_t maxBytes) {
  // The whole text is converted first because maxBytes counts UTF-8 bytes, which can outnumber the
  // characters.
  std::string out = host::toUtf8(cut(s, static_cast<size_t>(-1)));
  if (out.size() > maxBytes) {
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(out[n]) & 0xC0) == 0x80) --n;
    out.resize(n);
  }
  return out;
}

// Keeps the order of the nodes and skips those without text, so the result can be shorter than the
// list.
wizTextList listOf(const optListNode* n) {
  wizTextList out;
  for (; n != nullptr; n = n->next)
    if (n->text != nullptr) out.push_back(n->text);
  return out;
}

// Rounds up, so a started kilobyte counts: 1 byte gives 1, 1024 give 1 and 1025 give 2.
int64_t ceilKb(uint64_t bytes) { return static_cast<int64_t>((bytes + 1023) / 1024); }

// Splits the packed log options into separate fields. A retention of 10000 stands for no pruning
// and becomes pruned 0 with 0 days; any other number is taken as the days. A maxBytes of 0 means
// no wrapping; otherwise the size is given in whole megabytes, so 10485760 becomes 10.
wizLogFrame logFrame(const qsChar* name, uint16_t retention, char retMode, uint32_t maxBytes) {
  wizLogFrame f;
  f.path = text(name, 8448);
  f.pruned = retention == 10000 ? 0 : 1;
  f.retentionDays = number(retention == 10000 ? 0 : retention, 0, 9999);
  f.save = retMode == 'S' ? 1 : 0;
  f.enableWrap = maxBytes == 0 ? 0 : 1;
  f.maxSize = number(maxBytes / 1048576u, 0, 2047);
  return f;
}

// The index of text among the patterns, else 0.
int indexOf(const char* text, std::initializer_list<const char*> patterns) {
  int i = 0;
  for (const char* p : patterns) {
    if (std::strcmp(text, p) == 0) return i;
    ++i;
  }
  return 0;
}

// The position in the table is the result, so the order of the rows must stay in step with the
// option's codes less one. A point for thousands with a comma for decimals gives 4; a pair that is
// not listed gives 0.
int numberFormatOf(qsChar thousands, qsChar decimal) {
  struct Pair {
    qsChar t, d;
  };
  const Pair pairs[] = {{u',', u'.'}, {u',', u','}, {u' ', u','},
                        {u' ', u'.'}, {u'.', u','}, {u'\'', u','}};
  for (int i = 0; i < 6; ++i)
    if (pairs[i].t == thousands && pairs[i].d == decimal) return i;
  return 0;
}

// The masks of the record and their options.
struct MaskWalk {
  // Held by reference, so a walk must not outlive the function it was made with.
  const std::function<void(uint8_t&, int)>& fn;
  void panel(const char*) {}
  template <class T>
  void slot(const char*, T& field, int id) {
    fn(field.mask, id);
  }
  void secret(const char*, wizText& field, int id) { fn(field.mask, id); }
  void mask(const char*, uint8_t& m, int id) { fn(m, id); }
  template <class T>
  void plain(const char*, T&) {}
};

// The trace dump.
struct Dump {
  void panel(const char* heading) { TRACE(TR_CONFIG, "%s", heading); }
  // A negative mask marks a field that has none; its line leaves the mask column blank so the
  // values stay aligned.
  void line(const char* name, size_t size, int mask, const std::string& value) {
    if (mask < 0)
      TRACE(TR_CONFIG, "  %-30s size %4zu             value %s\n", name, size, value.c_str());
    else
      TRACE(TR_CONFIG, "  %-30s size %4zu mask 0x%02X value %s\n", name, size, mask,
            value.c_str());
  }
  void slot(const char* name, const wizText& t, int) {
    line(name, t.capacity, t.mask, "'" + host::toUtf8(t.value) + "'");
  }
  void slot(const char* name, const wizValue& v, int) {
    line(name, sizeof v.value, v.mask, std::to_string(v.value));
  }
  void slot(const char* name, const wizNumber& n, int) {
    line(name, sizeof n.value, n.mask,
         std::to_string(n.value) + " (" + std::to_string(n.minimum) + " to " +
             std::to_string(n.maximum) + ")");
  }
  // Tells only whether a secret is set; its text is kept out of the trace.
  void secret(const char* name, const wizText& t, int) {
    line(name, t.capacity, t.mask, t.value.empty() ? "''" : "(not shown)");
  }
  void mask(const char* name, const uint8_t& m, int) { line(name, 1, m, "(mask)"); }
  void plain(const char* name, const int32_t& v) { line(name, sizeof v, -1, std::to_string(v)); }
  void plain(const char* name, const int64_t& v) { line(name, sizeof v, -1, std::to_string(v)); }
  void plain(const char* name, const std::u16string& s) {
    line(name, s.size(), -1, "'" + host::toUtf8(s) + "'");
  }
  void plain(const char* name, const std::string& s) { line(name, s.size(), -1, "'" + s + "'"); }
  void plain(const char* name, const std::optional<std::u16string>& s) {
    line(name, s ? s->size() : 0, -1, s ? "'" + host::toUtf8(*s) + "'" : "(none)");
  }
  void plain(const char* name, const wizTextList& l) {
    std::string v = std::to_string(l.size()) + " entries";
    for (const auto& e : l) v += " '" + host::toUtf8(e) + "'";
    line(name, l.size(), -1, v);
  }
  void plain(const char* name, const std::vector<std::string>& l) {
    std::string v = std::to_string(l.size()) + " entries";
    for (const auto& e : l) v += " '" + e + "'";
    line(name, l.size(), -1, v);
  }
};

}  // namespace

// fn gets each mask by reference and may change it in place; the number beside it is the option's
// id, as optGetDescriptor and nameOf take it.
void wizForEachMask(commonGuiData& record, const std::function<void(uint8_t&, int)>& fn) {
  MaskWalk walk{fn};
  wizVisitGuiData(record, walk);
}

// Runs for each record, the baseline and the copies handed out alike, so every one wipes its own
// two passwords before the strings give up their memory. The length is in bytes, hence the factor.
commonGuiData::~commonGuiData() {
  for (std::u16string* s : {&password.value, &vmcPw.value})
    if (!s->empty()) host::secureWipe(s->data(), s->size() * sizeof(qsChar));
}

// Takes from the client's block only its type, options file path, two directories and a fixed
// server name; the other options are read anew into scratch_. Without a client block the type is
// ctGUIBackup and the file name is empty. keepBlock decides only whether the pointer is
// remembered: the block stays the caller's and is not freed here.
optionCommonClass::optionCommonClass(int useSystemFile, optStruct* clientBlock, int keepBlock) {
  enter("optionCommonClass");
  int clientType = ctGUIBackup;
  std::u16string fileName;
  std::u16string fixedServer;
  bool serverFixed = false;
  if (clientBlock != nullptr) {
    optGetClientType(clientBlock, &clientType);
    fileName = cut(clientBlock->optionsFilePath, OPT_PATH_CHARS);
    if (clientBlock->serverNameFixed) {
      serverFixed = true;
      fixedServer = cut(clientBlock->v.servername, 64);
    }
  }
  useSystemFile_ = useSystemFile ? 1 : 0;
  clientBlock_ = keepBlock ? clientBlock : nullptr;
  scratch_ = static_cast<optStruct*>(MEM_CALLOC(1, sizeof(optStruct)));
  // If the allocation failed, the object is still built; getClientOptions and getBitMasks then
  // answer null and 0.
  if (scratch_ != nullptr) {
    optInitClient(scratch_, clientType);
    optSetClientType(scratch_, clientType);
    // The system options file and the default log names lie where the
    // client's block has them.
    if (clientBlock != nullptr) {
      std::memcpy(scratch_->optionsDir, clientBlock->optionsDir, sizeof scratch_->optionsDir);
      std::memcpy(scratch_->logDir, clientBlock->logDir, sizeof scratch_->logDir);
    }
  }
  userFile_ = std::make_unique<optionUserFileClass>(scratch_, fileName.c_str());
  if (useSystemFile_) systemFile_ = std::make_unique<optionSystemFileClass>(scratch_);
  // A server name the client has fixed is carried over and marked as fixed in the new block as
  // well.
  if (serverFixed && scratch_ != nullptr) {
    optStoreFixed(scratch_->v.servername, sizeof scratch_->v.servername / sizeof(qsChar),
                  fixedServer.c_str());
    optSetServerNameFixed(scratch_);
  }
}

// Both file editors were given scratch_, so they go before it. The block's contents are then
// released before the block itself.
optionCommonClass::~optionCommonClass() {
  enter("~optionCommonClass");
  userFile_.reset();
  systemFile_.reset();
  if (scratch_ != nullptr) {
    optDeleteOptions(scratch_);
    MEM_FREE(scratch_);
  }
}

void optionCommonClass::setPasswordStore(wizPasswordStoreFn store) { passwordStore_ = store; }

// Returns scratch_ itself, not a copy: the pointer is good only while this object lives, and the
// next call reads into the same block. Without the system file there is one pass over the options
// file; with it there are two, the user file first, and the second runs even if the first failed.
optStruct* optionCommonClass::getClientOptions(optErrObj* err) {
  enter("getClientOptions");
  if (scratch_ == nullptr || userFile_ == nullptr) return nullptr;
  userFile_->unGetFile();
  if (systemFile_ != nullptr) systemFile_->unGetFile();
  optSetDefaultLogNames(scratch_);
  // The user options file read is the one the editor changes (its name
  // empty: the options module's default), in both modes.
  std::vector<char> path(OPT_PATH_BYTES, '\0');
  std::string name = host::toUtf8(userFile_->userFileName());
  // The buffer is zeroed and its last byte is left out of the copy, so the path stays terminated
  // even when the name is too long.
  std::memcpy(path.data(), name.data(), std::min(name.size(), path.size() - 1));
  int rc;
  if (!useSystemFile_) {
    rc = optProcessOptionsWrapper(scratch_, OPT_KIND_OPTIONS_FILE, path.data(), OPT_SRC_EDITOR,
                                  err);
  } else {
    rc = optProcessOptionsWrapper(scratch_, OPT_KIND_USER_FILE, path.data(), OPT_SRC_EDITOR, err);
    if (err != nullptr) optErrClear(err);
    std::vector<char> sysPath(OPT_PATH_BYTES, '\0');
    int rc2 = optProcessOptionsWrapper(scratch_, OPT_KIND_SYSTEM_FILE, sysPath.data(),
                                       OPT_SRC_EDITOR, err);
    // The first failure decides: user 0 and system 5 give 5, user 3 and system 5 give 3. Either
    // one makes the result null.
    if (rc == 0) rc = rc2;
  }
  return rc == 0 ? scratch_ : nullptr;
}

// Unlike getClientOptions this insists on err, because a system file that cannot be updated is
// reported through it while the record is still returned.
std::unique_ptr<commonGuiData> optionCommonClass::getCommonGuiData(optErrObj* err) {
  enter("getCommonGuiData");
  if (err == nullptr || userFile_ == nullptr || (useSystemFile_ && systemFile_ == nullptr))
    return nullptr;
  if (getClientOptions(err) == nullptr) return nullptr;
  if (!deriveGuiData(scratch_, &baseline_)) return nullptr;
  auto copy = std::make_unique<commonGuiData>(baseline_);
  // Clears the bit in every mask of the copy. A trace text must hold one string format for the
  // option's name, and is written only for masks that had the bit; null clears without a trace.
  auto clearBit = [&](uint8_t bit, const char* traceText) {
    wizForEachMask(*copy, [&](uint8_t& m, int id) {
      if ((m & bit) != 0 && traceText != nullptr && TR_ON(TR_CONFIG)) {
        std::string name = nameOf(id);
        TRACE(TR_CONFIG, traceText, name.c_str());
      }
      m = static_cast<uint8_t>(m & ~bit);
    });
  };
  // Only the answer counts, so the file is closed at once and the editor told to drop it. In stdio
  // terms "r+" asks for reading and writing without creating or emptying a file, which suits a
  // mere test.
  auto opensForUpdate = [](optionFileClass* file) {
    FILE* f = file->openFile("r+");
    if (f == nullptr) return false;
    std::fclose(f);
    file->unGetFile();
    return true;
  };
  // With two files each answers for its own bit, so losing one leaves the options of the other
  // open to change.
  if (useSystemFile_) {
    if (!opensForUpdate(systemFile_.get())) {
      optErrSetRc(err, RC_OPT_STICKY);
      clearBit(SOURCE_UPDATE_SYSTEM, "%-25s Disabled - no sys opt file access\n");
    }
    if (!opensForUpdate(userFile_.get()))
      clearBit(SOURCE_UPDATE_USER, "%-25s Disabled - no user opt file access\n");
  } else if (!opensForUpdate(userFile_.get())) {
    // Here a single file takes all updates, so without it no option can be changed and both bits
    // go.
    clearBit(SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM, nullptr);
  }
  return copy;
}

std::string optionCommonClass::nameOf(int id) const {
  const char* name = scratch_ != nullptr ? optNameIndexGetName(optGetNameIndex(scratch_), id)
                                         : nullptr;
  // A std::string must not be built from null, so an unknown id or a missing block gives an empty
  // name.
  return name != nullptr ? name : "";
}

// Rebuilds each mask from the block: the source bits, plus one update bit that names the file to
// write. An option whose descriptor or source is not found keeps the mask it had. Returns 0 only
// when there is no record or no block.
int optionCommonClass::getBitMasks(commonGuiData* record) {
  enter("getBitMasks");
  if (record == nullptr || scratch_ == nullptr) return 0;
  wizForEachMask(*record, [&](uint8_t& m, int id) {
    uint8_t source = 0;
    const optDescriptor* d = optGetDescriptor(scratch_, id);
    if (d == nullptr || !optGetSource(scratch_, id, &source)) return;
    m = static_cast<uint8_t>(source & kWizSourceBits);
    // Without the system file every option goes to the user file. With it, an option goes there
    // only if its descriptor allows that file, and to the system file otherwise.
    m |= (!useSystemFile_ || (d->sources & OPT_CUR_USER_FILE) != 0) ? SOURCE_UPDATE_USER
                                                                    : SOURCE_UPDATE_SYSTEM;
    int forced = 0;
    optIsServerForced(scratch_, id, &forced);
    // Options meant for other client classes, or forced by the server, keep their source bits but
    // lose both update bits, so they can be shown but not changed. OPT_ALL_CLIENTS is tested by
    // itself so that such an option passes whatever the client's class is.
    bool otherClients = d->classMask != OPT_ALL_CLIENTS && (d->classMask & scratch_->clientClass) == 0;
    if (otherClients || forced)
      m = static_cast<uint8_t>(m & ~(SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM));
  });
  return 1;
}

// Overwrites the whole record, so nothing of an earlier read remains. Most of the work is a change
// of form: bytes to kilobytes or megabytes, codes to zero-based choices, and some options turned
// round. A new field belongs before the call to getBitMasks at the end.
int optionCommonClass::deriveGuiData(optStruct* b, commonGuiData* r) {
  enter("deriveGuiData");
  if (b == nullptr || r == nullptr) return 0;
  *r = commonGuiData();
  const optValues& v = b->v;

  // General.
  r->stanzaServer = cut(v.servername, 64);
  r->nodeName = text(v.nodename, 64);
  r->asNodeName = text(v.asnodename, 64);
  r->treeViewAfterBackup = flag(v.guitreeviewafterbackup != 0);
  // The option says skip while the record says keep, so the sense is reversed here and in the next
  // line: 0 becomes 1.
  r->ntPermissions = flag(v.skipntpermissions == 0);
  r->ntSecurityCrc = flag(v.skipntsecuritycrc == 0);
  r->promptBeforeMount = flag(v.tapeprompt != 0);
  // Bytes to whole kilobytes, rounded down: 2097152 gives 2048.
  r->kBytesPerTrans = number(v.txnbytelimit / 1024u, 300, 2097152);
  r->errorLog = logFrame(v.errorlogname, v.errorlogretention, b->errorLogRetMode, v.errorlogmax);
  r->serverName = narrow(v.servername, 64);
  r->defaultServerName = cut(v.defaultserver, 64);
  r->migrateServerName = cut(v.migrateserver, 64);
  r->autoFsRename = value(v.autofsrename);
  r->enableLanFree = flag(v.enablelanfree != 0);
  r->resourceUtilization = value(v.resourceutilization);
  r->clientView = flag(v.clientview == 1);
  r->stagingDirectory = text(v.stagingdirectory, 8192);

  // Command line.
  r->displayOnScreen = flag(v.verbose != 0);
  r->scrollPrompt = flag(v.scrollprompt != 0);
  r->scrollLines = number(v.scrolllines, 1, 80);
  r->httpPort = number(v.httpport, 1000, 32767);
  r->cadPort = number(v.webports[0], 1000, 32767);
  r->agentPort = number(v.webports[1], 1000, 32767);
  // Only the lowest bit counts, and it is reversed: 0 and 2 give 1, 1 and 3 give 0.
  r->revokeRemoteAccess = flag((v.revokeremoteaccess & 1u) == 0);
  // Keeps the two lowest bits, so the value is 0 to 3 whatever else is set.
  r->cadMode = value(v.managedservices & 3u);

  // Backup.
  r->compress = flag(v.compression != 0);
  r->continueCompress = flag(v.compressalways != 0);
  // Either the keyword or the block's own local-domain field is enough.
  r->domainAllLocal = ((b->domainKeywords & OPT_DOM_ALL_LOCAL) != 0 || b->localDomain != 0) ? 1 : 0;
  r->domainLoopback = (b->domainKeywords & OPT_DOM_ALL_LOFS) != 0 ? 1 : 0;
  r->domainAutoLoopback = (b->domainKeywords & OPT_DOM_ALL_AUTO_LOFS) != 0 ? 1 : 0;
  r->domainAutoNfs = (b->domainKeywords & OPT_DOM_ALL_AUTO_NFS) != 0 ? 1 : 0;
  r->domainNfs = (b->domainKeywords & OPT_DOM_ALL_NFS) != 0 ? 1 : 0;
  r->domain = listOf(v.domain);
  r->domainRemoveList = listOf(b->domainExclusions);
  r->imgDomain = listOf(v.domain_image);
  // The same option also sets memoryEfficientRadio further down, which tells three cases apart: 0
  // for off, 1 for on, and 2 for on with the disk cache method.
  r->memoryEfficient = flag(v.memoryefficientbackup != 0);
  r->backupRegistry = flag(v.backupregistry != 0);
  r->preserveLastAccessDate = flag(v.preservelastaccessdate != 0);
  r->resetArchiveAttribute = flag(v.resetarchiveattribute != 0);
  r->decryptEfs = flag(v.efsdecrypt != 0);
  r->retryFile = number(v.changingretries, 0, 4);
  // A null option leaves the field as the fresh record has it. The limit is the largest size_t, so
  // the text is taken whole.
  if (v.dirmc != nullptr) r->dirMC = cut(v.dirmc, static_cast<size_t>(-1));
  r->adaptiveSubfile = flag(v.subfilebackup != 0);
  r->cachePath = narrow(v.subfilecachepath, 8192);
  r->subfileCacheSize = number(v.subfilecachesize / 1048576u, 1, 1024);
  r->backupOnlyAfsMountPoint = flag(v.afsbackupmntpnt == 1);
  r->backupOnlyDfsMountPoint = flag(v.dfsbackupmntpnt == 1);
  r->archSymlinkAsFile = flag(v.archsymlinkasfile == 1);
  for (const optListNode* n = v.filespace; n != nullptr; n = n->next)
    if (n->text != nullptr) r->virtualMountPointList.push_back(narrow(n->text, 8959));
  r->incrThreshold = number(v.incrthreshold, 0, 2000000000);

  // Restore: the block codes 1 PROMPT, 2 YES, 3 NO, 4 ALL.
  r->replaceRadio = value(v.replace == 3 ? 1 : (v.replace == 2 || v.replace == 4) ? 2 : 0);
  r->replaceReadOnlyFiles = flag(v.replace == 4);
  r->doSparseFile = flag(v.makesparsefile != 0);

  // Schedule: SCHEDMODE 1 POLLING, 2 PROMPTED; SESSIONINITIATION 1 CLIENT,
  // 2 SERVERONLY.
  r->scheduleMode = flag(v.schedmode == 2);
  r->sessionInitiation = flag(v.sessioninitiation == 2);
  r->queryHours = number(v.queryschedperiod, 1, 9999);
  r->tcpClientAddress = text(v.tcpclientaddress, 64);
  // Only the value is filled in, so the slot keeps its capacity of 64.
  if (r->tcpClientAddress.value.empty()) r->tcpClientAddress.value = u"localhost";
  r->tcpClientPort = number(v.tcpclientport, 1000, 32767);
  r->retryPeriod = number(v.retryperiod, 1, 9999);
  r->maxCmdRetries = number(v.maxcmdretries, 0, 9999);
  // The command has two options, and the form flag tells which one holds the text. The wait field
  // must therefore be set first, as the next line reads it; the pre-schedule command works the
  // same way.
  r->postWait = b->postSchedCmdForm ? 1 : 0;
  r->postScheduleCmd = text(r->postWait ? v.postschedulecmd : v.postnschedulecmd, 8447);
  r->preWait = b->preSchedCmdForm ? 1 : 0;
  r->preScheduleCmd = text(r->preWait ? v.preschedulecmd : v.prenschedulecmd, 8447);
  r->runAsService = flag(v.runasservice != 0);
  r->schedCmdDisabled = flag(v.schedcmddisabled != 0);
  r->schedRestRetrDisabled = flag(v.schedrestretrdisabled != 0);
  r->srvPrePostSchedDisabled = flag(v.srvprepostscheddisabled != 0);
  r->blockPreCmd = b->preSchedCmdBlank ? 1 : 0;
  r->blockPostCmd = b->postSchedCmdBlank ? 1 : 0;
  r->schedLog = logFrame(v.schedlogname, v.schedlogretention, b->schedLogRetMode, v.schedlogmax);

  // Image and snapshot.
  r->imageGapSize = number(v.imagegapsize, 0, 4294967295LL);
  r->imageGapUnit = b->imageGapUnit;
  r->fsIdleRetries = number(v.snapshotfsidleretries, 0, 99);
  r->fsIdleWait = number(v.snapshotfsidlewait, 0, 999);
  r->fsIdleMinWait = b->idleWaitSecond;
  r->fsIdleWaitUnit = static_cast<int32_t>(b->idleWaitUnit);
  r->fsIdleMinWaitUnit = static_cast<int32_t>(b->idleWaitSecondUnit);
  r->fsIdleMinSet = b->idleWaitSecondGiven ? 1 : 0;
  r->cacheSize = number(v.snapshotcachesize, 1, 100);
  r->cacheLoc = text(v.snapshotcachelocation, 8192);
  r->preSnapCmd = text(v.presnapshotcmd, 8447);
  r->postSnapCmd = text(v.postsnapshotcmd, 8447);
  r->preSnapBlock = b->preSnapCmdBlank ? 1 : 0;
  r->postSnapBlock = b->postSnapCmdBlank ? 1 : 0;
  r->srvPrePostSnapDisabled = flag(v.srvprepostsnapdisabled != 0);
  // The block codes the providers 0 NONE, 1 LVSA, 2 VSS.
  auto provider = [](int32_t code, int lvsa, int vss) {
    return value(code == 1 ? lvsa : code == 2 ? vss : 0);
  };
  r->snapProviderImage = provider(v.snapshotproviderimage, 3, 4);
  r->snapProviderFs = provider(v.snapshotproviderfs, 2, 3);
  r->snapProviderFsValue = provider(v.snapshotproviderfs, 1, 2);
  r->snapProviderImageValue = provider(v.snapshotproviderimage, 1, 2);

  // Communication: the rows of the communication-method table in order.
  static const char* const kMethods[5] = {"TCPIP", "V6TCPIP", "NAMEDPIPES", "SHAREDMEM", "QLNEM"};
  // Stays 0, the TCPIP entry, if no method found below matches the block's.
  r->protocol = value(0);
  for (int i = 0; i < 5; ++i) {
    // The place in kMethods, not the table's own method code, goes into the record: V6TCPIP is 1
    // whatever its code. A name the table does not have is passed over and leaves its availability
    // as it was.
    const optCommMethod* row = optFindCommMethod(false, kMethods[i]);
    if (row == nullptr) continue;
    if (row->method == v.commmethod) r->protocol.value = i;
    r->commMethodAvailable[i] = (row->platformMask & b->platform) != 0 ? 1 : 0;
  }
  r->restartDuration = number(v.commrestartduration, 0, 9999);
  r->restartInterval = number(v.commrestartinterval, 0, 65535);
  r->useLargeBuffers = flag(v.largecommbuffers != 0);
  r->namedPipeName = text(v.namedpipename, 255);
  r->shmPort = number(v.shmport, 1, 32767);
  r->tcpAdminPort = number(v.tcpadminport, 1, 32767);
  r->shmQueueName = text(v.shmqueuename, 31);
  r->useDirectory = flag(v.usedirectory != 0);

  // TCP/IP.
  r->bufferSize = number(ceilKb(v.tcpbuffsize), 1, 512);
  r->noDelay = flag(v.tcpnodelay != 0);
  r->useSsl = flag(v.ssl != 0);
  r->tcpPort = number(v.tcpport, 1, 32767);
  r->serverAddress = text(v.tcpserveraddress, 63);
  r->windowSize = number(ceilKb(static_cast<uint32_t>(v.tcpwindowsize)), 0, 2048);
  r->sendDelay = value(v.tcpsenddelay);
  r->recvDelay = value(v.tcprecvdelay);

  // National language.
  {
    std::string code = narrow(b->languageCode, OPT_LANGUAGE_CODE_CHARS - 1);
    char buf[OPT_LANGUAGE_CODE_CHARS] = {};
    std::memcpy(buf, code.data(), std::min(code.size(), sizeof buf - 1));
    qsChar wide[kLanguageCodeChars] = {};
    // On 0 the code is taken from buf as it stands after the call; otherwise
    // psGetRepositoryLanguage supplies one. Either way at most 3 characters are kept.
    if (optDefaultLanguage(buf, 1) == 0) {
      std::u16string w = host::toUtf16(buf);
      r->languageCode = text(w.c_str(), 3);
    } else {
      psGetRepositoryLanguage(wide);
      r->languageCode = text(wide, 3);
    }
    r->language = text(v.language, 8192);
  }
  NlsFormats formats{};
  nlsGetFormats(&formats);
  // A code in range becomes a zero-based index; any other falls back on the pattern nlsGetFormats
  // supplied. The patterns must keep the order of the codes: code 3 and the pattern %Y-%m-%d both
  // give 2. A pattern that is not listed gives 0. Time and number formats follow the same scheme.
  r->dateFormat = value(v.dateformat >= 1 && v.dateformat <= 5
                            ? v.dateformat - 1
                            : indexOf(formats.datePattern, {"%m/%d/%Y", "%d-%m-%Y", "%Y-%m-%d",
                                                            "%d.%m.%Y", "%Y.%m.%d"}));
  r->timeFormat = value(v.timeformat >= 1 && v.timeformat <= 4
                            ? v.timeformat - 1
                            : indexOf(formats.timePattern,
                                      {"%H:%M:%S", "%H,%M,%S", "%H.%M.%S", "%I:%M:%S%p"}));
  r->numberFormat = value(v.numberformat >= 1 && v.numberformat <= 6
                              ? v.numberformat - 1
                              : numberFormatOf(formats.thousandsSeparator,
                                               formats.decimalSeparator));

  // Include-exclude: the statements as the options file gave them.
  r->inclExcl = text(nullptr, 8446);
  r->inclExclDfs = text(nullptr, 8446);
  if (v.inclexcl != nullptr)
    for (const ieStmtText* t = v.inclexcl->stmtTextList; t != nullptr; t = t->next)
      if (t->text != nullptr) r->inclExclInList.push_back(host::toUtf16(t->text));

  // Diagnostics.
  r->traceFileName = text(v.tracefile, 8447);
  r->traceFlags = text(v.traceflags, 8447);
  r->tracemax = number(v.tracemax, 0, 4294967295LL);
  r->tracesegments = number(v.tracesegsize, 0, 1000);
  // Not an option of its own: tracing counts as enabled only when both a file name and flags are
  // given. The two fields after it likewise follow from values above 0.
  r->traceEnabled = !r->traceFileName.value.empty() && !r->traceFlags.value.empty() ? 1 : 0;
  r->traceMaxSet = r->tracemax.value > 0 ? 1 : 0;
  r->traceSegSet = r->tracesegments.value > 0 ? 1 : 0;

  // Authorisation.
  r->passwordAccess = flag(v.passwordaccess == 1);
  r->password = text(v.password, 64);
  r->passwordDir = text(v.passworddir, 8192);
  if (v.users != nullptr) r->users = cut(v.users, static_cast<size_t>(-1));
  if (v.groups != nullptr) r->groups = cut(v.groups, static_cast<size_t>(-1));
  // Only the codes 1 and 2 are passed on; anything else becomes 0.
  r->encryptKey = value(v.encryptkey == 1 ? 1 : v.encryptkey == 2 ? 2 : 0);
  r->encryptionType = flag(v.encryptiontype != 0);

  // Space management.
  r->checkThresholds = number(v.checkthresholds, 1, 9999);
  r->reconcileInterval = number(v.reconcileinterval, 0, 9999);
  r->maxRecallDaemons = number(v.maxrecalldaemons, 2, 99);
  r->minRecallDaemons = number(v.minrecalldaemons, 1, 99);
  r->maxReconcileProc = number(v.maxreconcileproc, 1, 99);
  r->maxThresholdProc = number(v.maxthresholdproc, 1, 99);
  r->migFileExpiration = number(v.migfileexpiration, 0, 9999);
  r->optionFormatStandard = flag(v.optionformat == 0);
  r->kernelMessages = flag(v.kernelmessages == 1);
  r->restoreMigState = flag(v.restoremigstate == 1);
  r->skipMigrated = flag(v.skipmigrated == 1);
  // Two slots show this one option, so both are filled from it and must agree.
  r->restoreMigState2 = flag(v.restoremigstate == 1);
  r->restoreCheckStubAccess = flag(v.restorecheckstubaccess == 1);

  // Performance tuning.
  r->memoryEfficientRadio =
      value(v.memoryefficientbackup == 0 ? 0 : b->diskCacheMethod ? 2 : 1);
  r->diskCacheLocation = text(v.diskcachelocation, 8447);

  // Virtual machine backup.
  r->vmList = text(v.vmlist, 6000);
  r->vmBackDir = text(v.vmbackdir, 1024);
  r->vmBackupType = flag(v.vmbackuptype == 1);
  r->vmcHost = text(v.vmchost, 255);
  r->vmcUser = text(v.vmcuser, 255);
  r->vmcPw = text(v.vmcpw, 255);
  r->vmNoDelete = flag(v.vmbacknodelete != 0);

  // Must follow the assignments above: each of them replaces a whole slot, its mask included, and
  // would undo masks set earlier.
  r->masksValid = getBitMasks(r);
  // Comes after the masks so that the dump shows them.
  if (TR_ON(TR_CONFIG)) {
    TRACE(TR_CONFIG, "Tracing client options follows:\n");
    printCommonGuiData(r);
  }
  return 1;
}

void optionCommonClass::printCommonGuiData(const commonGuiData* record) {
  enter("printCommonGuiData");
  // Tested here too, since the walk builds a string for each field even if nothing is traced.
  if (record == nullptr || !TR_ON(TR_CONFIG)) return;
  Dump dump;
  wizVisitGuiData(*record, dump);
}
