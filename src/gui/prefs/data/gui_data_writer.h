// DGuiDataWriter: connects the option model (gui_data.h) with the options
// files. It opens the user options file (and, when asked, the system
// options file), fills a model from what the files say, and writes a
// changed model back option by option as lines of the files, leaving every
// other line alone (option_line_editor.h). With the caller's option block
// kept, it reads the files back through the client's own reader after
// writing, and when the client refuses them it puts the options it knows
// to be risky back, and failing that the files' earlier bytes whole.
//
// Calling order: open; canWrite the files and stop when they cannot be
// written; readGuiData into the caller's model; let the user edit it;
// write (again after further edits); optionally restartSession; close.
//
// Files are replaced whole (option_file.h): a crash or a full disk during a
// write leaves the earlier file. The options files never get a password:
// PASSWORD is not written, and VMCPW only as "****" once the stored-
// password service holds the password. One thread.
#pragma once

#include <memory>
#include <string>

#include "gui/prefs/data/gui_data.h"
#include "gui/prefs/data/option_file.h"

struct optStruct;
struct optErrObj;
struct Sess;
class DPrefsAppState;
class DOptionLineEditor;

// Stores the VM host password (host upper-cased, user, password) for the
// VMCPW row; 0 when it is stored.
using GuiVmPasswordStore = int (*)(void* context, const DString& host, const DString& user,
                                   const std::string& password);

class DGuiDataWriter {
 public:
  DGuiDataWriter();
  ~DGuiDataWriter();
  DGuiDataWriter(const DGuiDataWriter&) = delete;
  DGuiDataWriter& operator=(const DGuiDataWriter&) = delete;

  // The application state the VMCPW row and restartSession use (not
  // owned; null: none, so neither can store or restart).
  void setAppState(DPrefsAppState* app) { app_ = app; }
  // Where the VMCPW row stores the password; the default is the stored-
  // password service on the application's session.
  void setVmPasswordStore(GuiVmPasswordStore store, void* context) {
    vmStore_ = store;
    vmStoreContext_ = context;
  }

  // Makes the scratch block (of options' client type), the user options
  // file on the path options holds and, with withSystemFile, the system
  // options file the client finds; keepOptions makes write check the files
  // afterwards. Reads nothing. 1, or 0 without options or memory.
  int open(int withSystemFile, optStruct* options, int keepOptions);
  // Releases the files, the error object and the scratch block.
  void close();

  // Reads the files into the scratch block through the client's reader
  // and loads data from it (with a session: the image volumes and classes
  // too). 1, or 0 with errors() telling why (message 1035 shown for a file
  // that does not open, 1038 when the automatic excludes fail).
  int readGuiData(DGuiData* data, Sess* session = nullptr);
  // Writes what differs between data and the files as they are now. 1
  // when written (or nothing needed writing) and, with the block kept,
  // read back without error; 0 when a file could not be read or written
  // (it keeps its bytes) or the client refused what was written (then the
  // options are put back, see the header).
  int write(DGuiData* data);
  // A session on the options just written in place of the application's
  // (made before the old one is dropped; the scratch block goes to the
  // application state with it, and the writer makes itself a new one).
  // checkSession's code; 102 when no session or block could be made (the
  // old session stays); 109 without an application state.
  int restartSession();

  DOptionFile* userFile() { return userFile_.get(); }
  DSystemFile* systemFile() { return systemFile_.get(); }
  optErrObj* errors() { return errors_; }
  optStruct* scratch() { return scratch_; }
  // 1 once a write found a changed value and the files took it.
  int changed() const { return changed_; }

 private:
  // The files into scratch: 0 or the failing code (also in errors()).
  int readFilesIntoScratch();
  // A fresh scratch block of the kept client type; false without memory.
  bool makeScratch();
  void freeScratch();
  // Writes the files whose model changed; false when one could not be
  // written.
  bool writeFiles();

  std::unique_ptr<DOptionFile> userFile_;
  std::unique_ptr<DSystemFile> systemFile_;
  optErrObj* errors_ = nullptr;
  optStruct* scratch_ = nullptr;
  optStruct* keptOptions_ = nullptr;
  int clientType_ = 0;
  int changed_ = 0;
  DPrefsAppState* app_ = nullptr;
  GuiVmPasswordStore vmStore_ = nullptr;
  void* vmStoreContext_ = nullptr;
};

// The rows of the option table: what differs between newModel and
// oldModel written through editor (the VM host password through
// storeVmPassword). Answers 1 when a compared value was found changed.
int guiWriteOptionRows(DGuiData& newModel, DGuiData& oldModel, DOptionLineEditor& editor,
                       DOptionFile* userFile, DSystemFile* systemFile,
                       GuiVmPasswordStore storeVmPassword, void* storeContext);
// Puts the statements of list (evaluation order) back into the user file
// in file order, in place of every include-exclude line.
void guiRebuildStatements(const DOptList& list, DOptionLineEditor& editor, DOptionFile* userFile);
// 0 when newList is empty; otherwise 1 when the lists differ entry by
// entry (an entry holding a colon compared ignoring case), a "REGISTRY"
// left over at the end of oldList not counting.
int guiDomainListsDiffer(const DOptList& oldList, const DOptList& newList);
