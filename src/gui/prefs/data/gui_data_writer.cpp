/*
 * Carries option values between the model and the options files. Reads go through one scratch
 * option block that is thrown away and rebuilt each time, so a pointer taken from it lasts only
 * until the next read or close. A write rereads the files, compares the model with that fresh
 * state and has the line editor change what differs. When a block was kept, the written files are
 * read back and undone in two stages if they are refused.
 */
#include "gui/prefs/data/gui_data_writer.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/crypt/pswd_store.h"
#include "common/nls/nl_message.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "gui/prefs/data/option_line_editor.h"
#include "gui/prefs/data/prefs_app_state.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_process.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/signon/sc_check.h"

namespace {

// Messages of the reading.
constexpr unsigned kMsgFileNotFound = 1035;
constexpr unsigned kMsgAutoExcludesFailed = 1038;
// The stored-password kind of a virtual machine host.
constexpr uint8_t kVmHostPasswordKind = 4;
// The session attributes the GUI sets on every session it makes.
constexpr uint8_t kGuiSessType = 4;
constexpr uint32_t kGuiUseridRequested = 1;

std::vector<char> pathBuffer(const DString& name) {
  std::vector<char> path(OPT_PATH_BYTES, '\0');
  std::snprintf(path.data(), path.size(), "%s", name.narrowStr());
  return path;
}

}  // namespace

DGuiDataWriter::DGuiDataWriter() = default;

DGuiDataWriter::~DGuiDataWriter() { close(); }

// Overwrites scratch_ without freeing it, so callers must first have released the old block or
// handed it over. scratch_ is set only after initialisation succeeded; on failure it stays null
// for the callers here.
bool DGuiDataWriter::makeScratch() {
  auto* block = static_cast<optStruct*>(MEM_CALLOC(1, sizeof(optStruct)));
  if (block == nullptr) return false;
  if (optInit(block, ctCLBackup, optDescrTable, OPT_ID_END, optNameTable) == nullptr ||
      block->initialised != 1) {
    optDeleteOptions(block);
    MEM_FREE(block);
    return false;
  }
  optSetClientType(block, clientType_);
  optSetDefaultLogNames(block);
  scratch_ = block;
  return true;
}

void DGuiDataWriter::freeScratch() {
  if (scratch_ == nullptr) return;
  optDeleteOptions(scratch_);
  MEM_FREE(scratch_);
  scratch_ = nullptr;
}

int DGuiDataWriter::open(int withSystemFile, optStruct* options, int keepOptions) {
  if (options == nullptr) return 0;
  close();
  optGetClientType(options, &clientType_);
  // clientType_ must be known first, because makeScratch stamps it on the block, and the block
  // must exist before the system file path can be looked up from it.
  if (!makeScratch()) return 0;
  // Only tested for null later, never read through or freed.
  if (keepOptions != 0) keptOptions_ = options;
  userFile_ = std::make_unique<DOptionFile>(DString(options->optionsFilePath));
  if (withSystemFile != 0) {
    systemFile_ = std::make_unique<DSystemFile>(DString(optSysOptionFilePath(scratch_).c_str()));
  }
  errors_ = new_OptErrObj();
  if (errors_ == nullptr) {
    close();
    return 0;
  }
  return 1;
}

// Each step copes with an already empty member, so repeated calls do no harm. Afterwards errors_
// is null, which makes reading and writing refuse to start.
void DGuiDataWriter::close() {
  userFile_.reset();
  systemFile_.reset();
  if (errors_ != nullptr) {
    errors_->destroy(errors_);
    errors_ = nullptr;
  }
  freeScratch();
  keptOptions_ = nullptr;
}

int DGuiDataWriter::readFilesIntoScratch() {
  if (errors_ == nullptr || userFile_ == nullptr) return RC_INVALID_PARM;
  // Each reading starts from a fresh block: what an earlier reading left
  // (statements, domains, the flags beside the values) must not count.
  freeScratch();
  if (!makeScratch()) return RC_NO_MEMORY;
  std::vector<char> userPath = pathBuffer(userFile_->fileName());
  int rc;
  const char* failedFile = userPath.data();
  if (systemFile_ != nullptr) {
    rc = optProcessOptionsWrapper(scratch_, OPT_KIND_USER_FILE, userPath.data(), OPT_SRC_EDITOR,
                                  errors_);
    if (rc == RC_OK) {
      errors_->clear(errors_);
      std::vector<char> systemPath = pathBuffer(systemFile_->fileName());
      rc = optProcessOptionsWrapper(scratch_, OPT_KIND_SYSTEM_FILE, systemPath.data(),
                                    OPT_SRC_EDITOR, errors_);
      if (rc == RC_OPT_FILE_NOT_FOUND) nlprintf(kMsgFileNotFound, systemPath.data());
      if (rc != RC_OK) return rc;
    }
  } else {
    rc = optProcessOptionsWrapper(scratch_, OPT_KIND_OPTIONS_FILE, userPath.data(), OPT_SRC_EDITOR,
                                  errors_);
  }
  if (rc != RC_OK) {
    if (rc == RC_OPT_FILE_NOT_FOUND) nlprintf(kMsgFileNotFound, failedFile);
    return rc;
  }
  // The automatic excludes join the block only after the files are processed; a failure here fails
  // the whole reading.
  rc = optAddAutoExcludes(scratch_, errors_);
  if (rc != RC_OK) {
    nlprintf(kMsgAutoExcludesFailed);
    return rc;
  }
  return RC_OK;
}

int DGuiDataWriter::readGuiData(DGuiData* data, Sess* session) {
  if (readFilesIntoScratch() != RC_OK) return 0;
  data->loadFromOptions(scratch_, session);
  return 1;
}

bool DGuiDataWriter::writeFiles() {
  // The system file is tried even when the user file failed, so one may be written while the
  // result is false.
  bool ok = userFile_->write() == 1;
  if (systemFile_ != nullptr && systemFile_->write() != 1) ok = false;
  return ok;
}

namespace {

int storeVmPassword(void* context, const DString& host, const DString& user,
                    const std::string& password) {
  auto* app = static_cast<DPrefsAppState*>(context);
  Sess* sess = app != nullptr ? app->getSession() : nullptr;
  if (sess == nullptr) return RC_INVALID_PARM;
  return pswdFSetOtherPswd(sess, host.wideStr(), user.wideStr(), password.c_str(),
                           kVmHostPasswordKind);
}

}  // namespace

int DGuiDataWriter::write(DGuiData* data) {
  if (userFile_ == nullptr || errors_ == nullptr) return 0;
  // Fetches the present bytes of the files, so that the copies below can restore exactly this
  // state.
  if (userFile_->read() != 1) return 0;
  if (systemFile_ != nullptr && systemFile_->read() != 1) return 0;
  const std::string userBefore = userFile_->lastBytes();
  const std::string systemBefore = systemFile_ != nullptr ? systemFile_->lastBytes() : "";

  // The comparison base is what the files say now, not what the caller first loaded, so a value
  // changed in a file since then counts as a difference too.
  DGuiData old(data->stateBlock());
  if (readGuiData(&old) != 1) return 0;
  int rowsChanged = 0;
  {
    // The editor is given the current scratch block, which the read-back frees, so it gets its own
    // scope and the fallback below builds another.
    DOptionLineEditor editor(scratch_, userFile_.get(), systemFile_.get());
    GuiVmPasswordStore store = vmStore_ != nullptr ? vmStore_ : storeVmPassword;
    // Store and context go in pairs: the default store casts its context to the application state.
    void* context = vmStore_ != nullptr ? vmStoreContext_ : app_;
    rowsChanged = guiWriteOptionRows(*data, old, editor, userFile_.get(), systemFile_.get(), store, context);
  }
  // A change counts as written only once the files hold it.
  if (!writeFiles()) return 0;
  if (keptOptions_ == nullptr) {
    if (rowsChanged != 0) changed_ = 1;
    return 1;
  }

  // The client must take what was written.
  errors_->clear(errors_);
  if (readFilesIntoScratch() == RC_OK && errors_->rc == RC_OK) {
    if (rowsChanged != 0) changed_ = 1;
    return 1;
  }

  // It does not: the options most likely at fault go back to what they
  // were, the others stay written.
  {
    DOptionLineEditor editor(scratch_, userFile_.get(), systemFile_.get());
    for (auto member : {&DGuiData::TRACEFLAGS, &DGuiData::INCLEXCL, &DGuiData::DFSINCLEXCL}) {
      DOptString& was = old.*member;
      if (!((data->*member) != was)) continue;
      // An empty earlier value means the option is taken out rather than written without a value.
      if (was.isEmpty())
        editor.removeOption(was);
      else
        editor.writeOption(was);
    }
    if (data->INCLEXCL != old.INCLEXCL || data->DFSINCLEXCL != old.DFSINCLEXCL ||
        data->includeExcludeList.isEqual(old.includeExcludeList) == 0)
      guiRebuildStatements(old.includeExcludeList, editor, userFile_.get());
  }
  errors_->rc = RC_OK;
  const bool rewritten = userFile_->write() == 1;
  errors_->clear(errors_);
  if (!rewritten || readFilesIntoScratch() != RC_OK || errors_->rc != RC_OK) {
    // Still refused: the files come back whole as they were before.
    userFile_->writeBytes(userBefore);
    if (systemFile_ != nullptr) systemFile_->writeBytes(systemBefore);
  }
  // The caller learns of the refusal from the 0 alone, since the recorded code is reset. This
  // holds even when the partial undo was accepted.
  errors_->rc = RC_OK;
  return 0;
}

int DGuiDataWriter::restartSession() {
  if (app_ == nullptr) return RC_INVALID_PARM;
  if (scratch_ == nullptr) return RC_NO_MEMORY;
  Sess* fresh = new_Session(scratch_, 1);
  if (fresh == nullptr) return RC_NO_MEMORY;
  // The session lives on the block the files were read into; the
  // application keeps the block as long as it may need it.
  optStruct* block = scratch_;
  // Clearing scratch_ keeps a later freeScratch from freeing the block under the live session.
  // Should makeScratch fail, scratch_ stays null and the next read allocates again.
  scratch_ = nullptr;
  makeScratch();
  Sess* old = app_->getSession();
  if (old != nullptr) sessRelease(&old);
  sessSetUint8(fresh, sessAttrId::sessType, kGuiSessType);
  sessSetUint32(fresh, sessAttrId::useridRequested, kGuiUseridRequested);
  app_->setSession(fresh);
  app_->adoptOptions(block);
  // The new session is already installed when it is checked, so a nonzero code leaves it in place
  // and only skips the update of node and owner.
  const int rc = checkSession(fresh, 1);
  if (rc == 0)
    app_->setNodeOwner(sessGetString(fresh, sessAttrId::node), sessGetString(fresh, sessAttrId::owner));
  return rc;
}
