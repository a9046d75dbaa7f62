// The holder of the wizard option data (optionCommonClass): it reads the
// options files into a scratch option block of its own, derives the record
// (commonGuiData) from it, keeps that first record as its baseline and
// hands the pages a copy; at the end setCommonGuiData writes every option
// the pages changed into the options files through the wizards' editor.
//
// User-file mode writes every option to the user options file; system-file
// mode writes each option to the user options file or to the current
// server's stanza of the system options file, as its descriptor says. The
// holder shows no message and logs nothing but a password it could not
// store; it traces ("=========> Entering optionCommonClass::<op>\n" under
// ENTER, the rest under CONFIG). Used on one thread (the GUI's).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/string/qschar.h"
#include "gui/wizards/options/gui_data.h"
#include "gui/wizards/options/option_file.h"

struct optStruct;
struct optErrObj;
struct Sess;

// Stores a password of another server (host upper case, user, password at
// most 64 bytes, kind): 0 or a return code. pswdFSetOtherPswd by default.
using wizPasswordStoreFn = int (*)(Sess* session, const qsChar* host, const qsChar* user,
                                   const char* password, uint8_t kind);

class optionCommonClass {
 public:
  // useSystemFile 1: system-file mode. clientBlock gives the client type,
  // the options-file name and a fixed server name; with keepBlock 1 the
  // holder keeps it (borrowed) and, after a successful write, reads the
  // files again into its scratch block, which then stands in its place.
  optionCommonClass(int useSystemFile, optStruct* clientBlock, int keepBlock);
  ~optionCommonClass();
  optionCommonClass(const optionCommonClass&) = delete;
  optionCommonClass& operator=(const optionCommonClass&) = delete;

  // Reads the options files into the scratch block (defaults first, then
  // the files with source 16); the block, or null when the options module
  // refused a file (its code stays in err: 406 not opened, the option
  // errors otherwise) or the holder is incomplete.
  optStruct* getClientOptions(optErrObj* err);
  // Reads the files, derives the baseline and answers a copy for the
  // pages, whose masks lose the write bits of a file that cannot be
  // opened for update (420 in err for the system file). Null without err
  // or on any failure.
  std::unique_ptr<commonGuiData> getCommonGuiData(optErrObj* err);
  // Fills the record from the block. 1, or 0 when either is missing.
  int deriveGuiData(optStruct* block, commonGuiData* record);
  // Fills every mask byte of the record from the scratch block. 1, or 0
  // without a record.
  int getBitMasks(commonGuiData* record);
  // The trace dump of the record (CONFIG); no password text.
  void printCommonGuiData(const commonGuiData* record);

  // Writes every option of record that differs from the baseline (and the
  // few that are written whenever a condition holds) into the files; the
  // baseline takes each value written. 1; 0 when the holder is
  // incomplete, a statement is refused or a step fails (no file is then
  // changed), when a file that can only be read would have to change, or
  // when the files written are refused on reading them again (both files
  // then get their earlier bytes back).
  int setCommonGuiData(commonGuiData* record);

  // The writer's steps (public for the controller and the tests).
  int setOptionString(commonGuiData* record, uint8_t mask, const char* statement);
  int setOptionString(commonGuiData* record, uint8_t mask, const char* statement, int toUser,
                      int toSystem);
  int appendOptionString(commonGuiData* record, uint8_t mask, const char* statement);
  // Writes the text option `name` when newText differs from *baseline
  // (quoted: between double quotes); *baseline then takes it (at most
  // maxChars characters).
  int setGuiString(commonGuiData* record, const char* name, const std::u16string& newText,
                   std::u16string* baseline, uint8_t mask, size_t maxChars, int quoted);
  // Appends one statement of `name` per blank-separated word of value.
  int divideInLinesAndAppend(commonGuiData* record, const char* name, uint8_t mask,
                             const std::u16string& value);
  // Removes every line of `name` where the mask (or force) says.
  void removeLines(uint8_t mask, const char* name, int force);
  void isOptionInFile(commonGuiData* record, const char* name, int* inUserFile,
                      int* inSystemFile);

  // The session the VM host password is stored on (the application's; not
  // owned); none: the password cannot be stored.
  void setSession(Sess* session) { session_ = session; }
  // Replaces the password store (null: pswdFSetOtherPswd).
  void setPasswordStore(wizPasswordStoreFn store);

  optStruct* scratch() const { return scratch_; }
  optStruct* clientBlock() const { return clientBlock_; }
  const commonGuiData& baseline() const { return baseline_; }
  optionUserFileClass* userFile() const { return userFile_.get(); }
  optionSystemFileClass* systemFile() const { return systemFile_.get(); }

 private:
  // The option's full name from the scratch block's name index.
  std::string nameOf(int id) const;
  // "NAME value" of an option id.
  std::string statement(int id, const std::string& value) const;
  int writeRows(commonGuiData* r);
  int writeDomains(commonGuiData* r);
  int writeScheduleCommand(commonGuiData* r, bool post);
  int writeLog(commonGuiData* r, wizLogFrame& log, wizLogFrame& base, int nameId,
               int retentionId, int maxId);
  int writeSnapCommand(commonGuiData* r, bool post);
  int writeTrace(commonGuiData* r);
  int writeVmPassword(commonGuiData* r);
  int writeBack(bool userForUpdate, bool systemForUpdate, bool* userWritten,
                bool* systemWritten);

  std::unique_ptr<optionUserFileClass> userFile_;
  std::unique_ptr<optionSystemFileClass> systemFile_;
  optStruct* scratch_ = nullptr;
  optStruct* clientBlock_ = nullptr;
  commonGuiData baseline_;
  int useSystemFile_ = 0;
  Sess* session_ = nullptr;
  wizPasswordStoreFn passwordStore_ = nullptr;
};
