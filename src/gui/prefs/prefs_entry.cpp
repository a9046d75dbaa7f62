/*
 * Runs the preferences editor from opening the option files to writing them back. prefsRunEditor()
 * opens the writer, checks that the files can be used, reads them into a model, shows the sheet on
 * that model and passes the result to prefsWriteGuiData(). If the read fails with a code the user
 * may repair, repair() offers to comment out the refused lines, rewrites the user file, and the
 * read is tried once more. Each step depends on the one before, so a failure returns early.
 */
#include "gui/prefs/prefs_entry.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/nls/msg_box.h"
#include "common/nls/nl_message.h"
#include "common/nls/rc_map.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/ops/ps_file_helpers.h"
#include "gui/prefs/data/option_file.h"
#include "gui/prefs/data/prefs_app_state.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_lines.h"
#include "options/opt_process.h"
#include "options/opt_struct.h"

namespace {

// The messages of the entry.
constexpr unsigned kMsgWriterNotOpened = 5080;
constexpr unsigned kMsgRepairFile = 9778;
constexpr unsigned kMsgNotWritable = 9779;
constexpr unsigned kMsgRepairWriteFailed = 9780;
constexpr unsigned kMsgStillRefused = 9781;
constexpr unsigned kMsgFileMissing = 17123;
constexpr unsigned kMsgCommentOutLine = 24298;
constexpr unsigned kMsgRepaired = 24299;
constexpr unsigned kMsgOptionsWritten = 15858;
// The working buffers of a file name, in bytes.
constexpr size_t kNameBytes = 8448;

// A box with the text of message msg and its inserts; its answer (true for
// OK and Yes).
bool box(unsigned msg, int kind, ...) {
  // The inserts after kind must match in type and order what the message text expects, since
  // nothing checks them here.
  va_list ap;
  va_start(ap, kind);
  qsChar* text = nullptr;
  nlvMessageW(msg, &text, ap, nullptr);
  va_end(ap);
  // Without a text the box still shows the number, such as "Message 5080". The text is copied
  // before it is freed below.
  const std::u16string shown = text != nullptr ? std::u16string(text) : u"Message " + host::toUtf16(std::to_string(msg));
  nlFreeW(text);
  return qsMessageBox(shown.c_str(), kind, nullptr);
}

// The message that tells a user of a return code.
unsigned rcMessage(int rc) { return static_cast<unsigned>(DccRCMap::ccMap(rc)); }

// A name as the messages show it: a simple name qualified with the current
// directory, any other as it is.
std::string qualified(const std::string& name) {
  // "dsm.opt" is qualified, while "sub/dsm.opt" and "C:dsm.opt" come back unchanged because they
  // hold a separator or a colon.
  if (name.empty() || name.find_first_of("/\\:") != std::string::npos) return name;
  std::string out(kNameBytes, '\0');
  psQualifyFileName(out.data(), out.size(), name.c_str());
  // The buffer starts out filled with zeros, so the length is cut at the end of the name, and an
  // untouched buffer becomes empty and falls back to name below.
  out.resize(std::strlen(out.c_str()));
  return out.empty() ? name : out;
}

// Owns the two name buffers of prefsRunEditor() and frees them on each of its returns, even if
// only one could be allocated.
struct Buffers {
  char* narrow = nullptr;
  char* qualified = nullptr;
  bool made() const { return narrow != nullptr && qualified != nullptr; }
  ~Buffers() {
    if (narrow != nullptr) MEM_FREE(narrow);
    if (qualified != nullptr) MEM_FREE(qualified);
  }
};

// The codes of a read that the user may repair.
bool repairable(int rc) {
  return rc == RC_OPT_INVALID || rc == RC_OPT_BEFORE_STANZA || rc == RC_INVALID_PARM || rc == RC_OPT_STICKY;
}

// A private block of the client type of options: the repair checks lines
// against it and never against the client's own.
optStruct* newCheckBlock(optStruct* options) {
  auto* block = static_cast<optStruct*>(MEM_CALLOC(1, sizeof(optStruct)));
  if (block == nullptr) return nullptr;
  // Stands as the type if optGetClientType() sets none.
  int type = ctCLBackup;
  optGetClientType(options, &type);
  // Both the returned pointer and the initialised mark have to be right; otherwise what was built
  // so far is released and the caller gets null.
  if (optInit(block, type, optDescrTable, OPT_ID_END, optNameTable) == nullptr || block->initialised != 1) {
    optDeleteOptions(block);
    MEM_FREE(block);
    return nullptr;
  }
  optSetDefaultLogNames(block);
  return block;
}

// Releases what the options hold before the block itself; null is accepted, which the error path
// of repair() relies on.
void freeBlock(optStruct* block) {
  if (block == nullptr) return;
  optDeleteOptions(block);
  MEM_FREE(block);
}

// Offers to comment out every line of the user file the client refuses,
// one at a time. 0 when the file is as the user agreed (rewritten when a
// line was commented out), else 984 after its message.
int repair(DOptionFile& file, optStruct* options, const std::string& shownName) {
  std::string path;
  // A name that cannot be converted is treated like a file that cannot be opened and ends in the
  // same message.
  if (host::volumes().toLinux(std::u16string(file.fileName().wideStr()), &path) != 0) path.clear();
  FILE* f = path.empty() ? nullptr : host::openFileStream(path, "r");
  optLineNode *head = nullptr, *tail = nullptr, *cursor = nullptr;
  const int read = optReadLines(f, &head, &tail, &cursor);
  if (f != nullptr) std::fclose(f);
  if (f == nullptr || read != 1) {
    optFreeLines(head);
    box(kMsgFileMissing, QS_BOX_INFO, shownName.c_str());
    return RC_PREFS_FILE_ERROR;
  }
  // Frees the list on every return from here on; the branch above had to do so itself.
  struct Lines {
    optLineNode* head;
    ~Lines() { optFreeLines(head); }
  } owner{head};

  optStruct* check = newCheckBlock(options);
  optErrObj* err = new_OptErrObj();
  if (check == nullptr || err == nullptr) {
    freeBlock(check);
    if (err != nullptr) err->destroy(err);
    return RC_NO_MEMORY;
  }
  // Errors found during the repair go to this private object.
  check->errObj = err;
  bool changed = false;
  int result = RC_OK;
  int before = 0;  // lines above `at`
  for (optLineNode* at = head; at != nullptr;) {
    int taken = 0;
    if (optProcessLineList(check, head, at, &taken, 0, 0) == RC_OK || taken == 0) break;
    optLineNode* refused = at;
    // Steps taken - 1 nodes from `at`, which lands on the refused line.
    for (int i = 1; i < taken && refused->next != nullptr; ++i) refused = refused->next;
    const int number = before + taken;
    if (!box(kMsgCommentOutLine, QS_BOX_YES_NO, shownName.c_str(), number,
             refused->text != nullptr ? refused->text : "")) {
      // One "no" gives up the whole repair: lines already commented out exist only in the list and
      // never reach the file.
      result = RC_PREFS_FILE_ERROR;
      break;
    }
    if (optCommentOutLine(&refused) == nullptr) {
      result = RC_NO_MEMORY;
      break;
    }
    changed = true;
    before = number;
    at = refused->next;
  }
  // Detached before it is destroyed, so freeBlock() does not meet a pointer to a dead object.
  check->errObj = nullptr;
  err->destroy(err);
  freeBlock(check);
  if (result != RC_OK || !changed) return result;

  // Asked only when there is something to write, so an unchanged file need not be writable here.
  if (file.canWrite() != 1) {
    box(kMsgNotWritable, QS_BOX_INFO, shownName.c_str());
    return RC_PREFS_FILE_ERROR;
  }
  std::string bytes;
  for (const optLineNode* n = head; n != nullptr; n = n->next) {
    if (n->text != nullptr) bytes += n->text;
    // A terminator of 0 adds nothing, so a last line without a line end stays that way.
    if (n->terminator != 0) bytes += n->terminator;
  }
  if (file.writeBytes(bytes) != 1) {
    box(kMsgRepairWriteFailed, QS_BOX_INFO, shownName.c_str());
    return RC_PREFS_FILE_ERROR;
  }
  box(kMsgRepaired, QS_BOX_INFO, shownName.c_str());
  return RC_OK;
}

}  // namespace

int prefsWriteGuiData(DGuiDataWriter& writer, DGuiData& model) {
  // The writer answers 1 for success; any other answer is shown and returned as RC_OPT_INVALID.
  if (writer.write(&model) == 1) return RC_OK;
  box(rcMessage(RC_OPT_INVALID), QS_BOX_ERROR);
  return RC_OPT_INVALID;
}

int prefsRunEditor(int useSystemFile, optStruct* options, DPrefsSheetHost& sheetHost, DPrefsAppState* app) {
  DGuiDataWriter writer;
  writer.setAppState(app);
  Buffers buffers;
  buffers.narrow = static_cast<char*>(MEM_ALLOC(kNameBytes));
  buffers.qualified = static_cast<char*>(MEM_ALLOC(kNameBytes));
  if (!buffers.made()) return RC_NO_MEMORY;

  // The null test comes first, so open() is never called without options.
  if (options == nullptr || writer.open(useSystemFile, options, 1) != 1) {
    box(kMsgWriterNotOpened, QS_BOX_INFO);
    return RC_PREFS_NOT_WRITABLE;
  }
  const std::string userName = writer.userFile()->fileName().narrowStr();
  std::snprintf(buffers.qualified, kNameBytes, "%s", qualified(userName).c_str());
  if (writer.userFile()->canWrite() != 1) {
    box(kMsgNotWritable, QS_BOX_INFO, buffers.qualified);
    return RC_PREFS_NOT_WRITABLE;
  }
  // The system file is optional, but one that is in use has to exist.
  if (writer.systemFile() != nullptr && writer.systemFile()->exists() != 1) {
    const std::string systemName = qualified(writer.systemFile()->fileName().narrowStr());
    box(kMsgFileMissing, QS_BOX_INFO, systemName.c_str());
    return RC_PREFS_NOT_WRITABLE;
  }

  Sess* session = app != nullptr ? app->getSession() : nullptr;
  DGuiData model(options);
  if (writer.readGuiData(&model, session) != 1) {
    const int rc = writer.errors()->rc;
    // Returns without a box of its own and without offering a repair.
    if (rc == RC_OPT_CLUSTER_NAME) return RC_PREFS_FILE_ERROR;
    if (repairable(rc)) {
      if (!box(kMsgRepairFile, QS_BOX_YES_NO, buffers.qualified)) return RC_PREFS_FILE_ERROR;
      const int repaired = repair(*writer.userFile(), options, buffers.qualified);
      if (repaired != RC_OK) return repaired;
      // The file has changed on disk by now, so the model is read again; there is no second
      // repair.
      if (writer.readGuiData(&model, session) != 1) {
        const int again = writer.errors()->rc;
        if (again == RC_OPT_INVALID || again == RC_OPT_BEFORE_STANZA || again == RC_INVALID_PARM) {
          box(kMsgStillRefused, QS_BOX_INFO);
          return RC_PREFS_FILE_ERROR;
        }
        return RC_ABORT_BY_CLIENT;
      }
    }
    // Any other code: the editor opens all the same.
  }

  // Any answer but 1 ends here, before the model is written.
  if (sheetHost.runSheet(model, writer) != 1) return RC_ABORT_BY_CLIENT;
  const int rc = prefsWriteGuiData(writer, model);
  // A run that changed nothing ends without this notice.
  if (writer.changed() != 0) box(kMsgOptionsWritten, QS_BOX_INFO);
  return rc;
}
