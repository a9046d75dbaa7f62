// The writer half of optionCommonClass: setCommonGuiData and its steps.
#include <cstring>
#include <string>
#include <vector>

#include "comm/crypt/pswd_store.h"
#include "common/string/str_funcs.h"
#include "common/string/text_parse.h"
#include "common/trace/trace.h"
#include "gui/wizards/options/option_common.h"
#include "host/random_bytes.h"
#include "host/utf.h"
#include "options/opt_block.h"
#include "options/opt_file.h"
#include "options/opt_names.h"
#include "options/opt_struct.h"
#include "operation/inventory/corr_client_table.h"

namespace {

void enter(const char* op) { TRACE(TR_ENTER, "=========> Entering optionCommonClass::%s\n", op); }

// With a single combined options file either bit is enough to write, since both kinds of option
// then live in the user file. The two bits are told apart only when useSystemFile_ is set.
constexpr uint8_t kWriteBits = SOURCE_UPDATE_USER | SOURCE_UPDATE_SYSTEM;
// Placeholder for a password that already stands in the password store. It is compared with the
// record and the baseline and is the value written on the VMCPW line, so changing it would make
// lines already written look like new passwords.
constexpr char16_t kStoredPassword[] = u"****";

// Returns 0 from the enclosing function when a step fails. Inside a lambda it leaves just the
// lambda, so calls of flagRow, numberRow and wordRow are themselves wrapped in TRY to carry the
// failure out of writeRows. The do-while form makes it one statement, which the unbraced if/else
// chains below rely on.
#define TRY(step)           \
  do {                      \
    if (!(step)) return 0;  \
  } while (0)

std::string yesNo(int32_t v) { return v ? "YES" : "NO"; }

std::string mb(const std::u16string& s) { return host::toUtf8(s); }

// Folds a to z and leaves other characters as they are, so accented letters that differ in case
// compare as different.
bool equalIgnoringAsciiCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
    if (x != y) return false;
  }
  return true;
}

// A statement as the traces may show it: a secret option without its value.
std::string traceable(optStruct* opt, const std::string& statement) {
  // A statement without a value, such as QUIET, has no blank. find then gives npos and substr
  // takes the whole text as the name.
  size_t blank = statement.find(' ');
  std::string name = statement.substr(0, blank);
  if (!optNameIsSecret(opt, name.c_str())) return statement;
  return name + " ********";
}

// Unit 4 turns milliseconds into whole seconds, so 5000 becomes "5S". Unit 5 keeps them, "5000MS".
// With another unit the number is written unconverted, followed by S.
std::string waitText(int64_t ms, int32_t unit) {
  if (unit == 4) return std::to_string(ms / 1000) + "S";
  if (unit == 5) return std::to_string(ms) + "MS";
  return std::to_string(ms) + "S";
}

// Gives the password module's function the shape of wizPasswordStoreFn, so that writeVmPassword
// can choose between it and passwordStore_ with one pointer.
int storeOtherPassword(Sess* session, const qsChar* host, const qsChar* user,
                       const char* password, uint8_t kind) {
  return pswdFSetOtherPswd(session, host, user, password, kind);
}

}  // namespace

// Leaves out the blank when there is no value, so QUIET and VERBOSE come out as bare names.
// setGuiString builds its text itself and keeps the blank, which matters for the name-and-blank
// texts that make the editor remove a line.
std::string optionCommonClass::statement(int id, const std::string& value) const {
  std::string s = nameOf(id);
  if (!value.empty()) s += " " + value;
  return s;
}

// Sends a checked statement to one file. With two files the user bit is looked at first and wins
// when both bits are set; the system file is edited inside the stanza of r->stanzaServer. A mask
// with neither write bit counts as success and writes nothing, so callers move their baseline on
// as usual.
int optionCommonClass::setOptionString(commonGuiData* r, uint8_t mask, const char* stmt) {
  enter("setOptionString(3)");
  if (stmt == nullptr || userFile_ == nullptr || r == nullptr ||
      (useSystemFile_ && systemFile_ == nullptr))
    return 0;
  if (!useSystemFile_) return (mask & kWriteBits) ? userFile_->setOptionString(stmt) : 1;
  if (mask & SOURCE_UPDATE_USER) {
    TRACE(TR_CONFIG, "SOURCE_UPDATE_USER\n");
    return userFile_->setOptionString(stmt);
  }
  if (mask & SOURCE_UPDATE_SYSTEM) {
    TRACE(TR_CONFIG, "SOURCE_UPDATE_SYSTEM\n");
    return systemFile_->setOptionString(mb(r->stanzaServer).c_str(), stmt);
  }
  return 1;
}

// Variant for a caller that knows where the option already stands. The user file needs both its
// mask bit and toUser, while toSystem alone selects the system file. With one combined file the
// two flags are ignored and the mask decides.
int optionCommonClass::setOptionString(commonGuiData* r, uint8_t mask, const char* stmt,
                                       int toUser, int toSystem) {
  enter("setOptionString(5)");
  if (stmt == nullptr || userFile_ == nullptr || r == nullptr ||
      (useSystemFile_ && systemFile_ == nullptr))
    return 0;
  if (!useSystemFile_) return (mask & kWriteBits) ? userFile_->setOptionString(stmt) : 1;
  if ((mask & SOURCE_UPDATE_USER) && toUser) return userFile_->setOptionString(stmt);
  if (toSystem) return systemFile_->setOptionString(mb(r->stanzaServer).c_str(), stmt);
  return 1;
}

// Adds a line without replacing existing ones and without the options module's check, for options
// that may be stated several times. Unlike setOptionString, a mask with both bits adds the line to
// both files. Callers first remove the old lines, otherwise the entries would pile up at each
// write.
int optionCommonClass::appendOptionString(commonGuiData* r, uint8_t mask, const char* stmt) {
  enter("appendOptionString");
  if (stmt == nullptr || userFile_ == nullptr || r == nullptr ||
      (useSystemFile_ && systemFile_ == nullptr))
    return 0;
  if (!useSystemFile_) return (mask & kWriteBits) ? userFile_->appendOptionString(stmt) : 1;
  int rc = 1;
  if (mask & SOURCE_UPDATE_USER) rc = userFile_->appendOptionString(stmt);
  if (mask & SOURCE_UPDATE_SYSTEM)
    rc = systemFile_->appendOptionString(mb(r->stanzaServer).c_str(), stmt);
  return rc;
}

// With force set the mask is ignored and both files are cleaned. In the system file the lines go
// from the whole list, not just from the stanza of r->stanzaServer, so stanzas of other servers
// lose the option too.
void optionCommonClass::removeLines(uint8_t mask, const char* name, int force) {
  enter("removeLines");
  if (userFile_ == nullptr || name == nullptr) return;
  if (!useSystemFile_) {
    if ((mask & kWriteBits) || force) {
      TRACE(TR_CONFIG, "Removing %s from combined file.\n", name);
      userFile_->removeLines(name);
    }
    return;
  }
  if ((mask & SOURCE_UPDATE_USER) || force) {
    TRACE(TR_CONFIG, "Removing %s from user file.\n", name);
    userFile_->removeLines(name);
  }
  if (((mask & SOURCE_UPDATE_SYSTEM) || force) && systemFile_ != nullptr) {
    TRACE(TR_CONFIG, "Removing %s from system file.\n", name);
    systemFile_->removeLines(name);
  }
}

// Looks through the whole user file but, in the system file, inside the stanza of r->stanzaServer
// alone. Without a system file *inSystem is 0. The answer comes from the lists in memory, so lines
// set or removed earlier in the same pass count.
void optionCommonClass::isOptionInFile(commonGuiData* r, const char* name, int* inUser,
                                       int* inSystem) {
  enter("isOptionInFile");
  int known = 0;
  *inUser = userFile_ != nullptr && userFile_->locateOption(name, &known) != nullptr ? 1 : 0;
  *inSystem = 0;
  if (useSystemFile_ && systemFile_ != nullptr && r != nullptr)
    *inSystem = systemFile_->locateOption(mb(r->stanzaServer).c_str(), name, &known) != nullptr;
}

// Writes a text option when it differs from *baseline and then moves the baseline on. An equal
// text returns 1 without touching the files, so a caller that has just removed the option's lines
// must clear the baseline first to get the statement written again.
int optionCommonClass::setGuiString(commonGuiData* r, const char* name,
                                    const std::u16string& newText, std::u16string* baseline,
                                    uint8_t mask, size_t maxChars, int quoted) {
  enter("setGuiString");
  if (name == nullptr || baseline == nullptr) return 0;
  if (newText == *baseline) return 1;
  // The blank after the name stays even for an empty text. Unquoted, an empty node name gives
  // "NODENAME ", one of the texts for which the editor removes the located line instead of setting
  // it.
  std::string stmt = std::string(name) + " " +
                     (quoted ? "\"" + mb(newText) + "\"" : mb(newText));
  TRACE(TR_CONFIG, "Setting option: %s\n", traceable(scratch_, stmt).c_str());
  TRY(setOptionString(r, mask, stmt.c_str()));
  *baseline = newText.substr(0, maxChars);
  return 1;
}

// Writes one line per word: a USERS value of "u1 u2" becomes "USERS u1" and "USERS u2". In a
// system file stanza new lines go directly after the SERVERNAME line, so there the words end up in
// reverse order.
int optionCommonClass::divideInLinesAndAppend(commonGuiData* r, const char* name, uint8_t mask,
                                              const std::u16string& value) {
  enter("divideInLinesAndAppend");
  if (value.empty()) return 1;
  std::string text = mb(value);
  const char* cursor = text.c_str();
  std::vector<char> word(8448);
  for (;;) {
    // qsGetToken moves the cursor past the word it returns. An empty word marks the end of the
    // text and is what stops the loop.
    qsGetToken(&cursor, word.data(), word.size());
    if (word[0] == '\0') return 1;
    std::string stmt = std::string(name) + " " + word.data();
    TRY(appendOptionString(r, mask, stmt.c_str()));
  }
}

// Saves the wizard's record in four stages: both files are read into their editors, writeRows
// edits the lists in memory, writeBack replaces the files that changed, and the options module
// reads the result again. Nothing reaches the disk before writeBack, and when a stage reports
// failure the baseline goes back to its earlier state. Returns 1 on success, else 0.
int optionCommonClass::setCommonGuiData(commonGuiData* r) {
  enter("setCommonGuiData");
  if (TR_ON(TR_CONFIG) && r != nullptr) {
    TRACE(TR_CONFIG, "Tracing client options follows:\n");
    printCommonGuiData(r);
  }
  if (userFile_ == nullptr || r == nullptr || (useSystemFile_ && systemFile_ == nullptr) ||
      scratch_ == nullptr)
    return 0;
  // An editor writes its list back only after an "r+" read. The second try with "r" still loads a
  // read-only file, so that a save which leaves this file alone can go through; writeBack refuses
  // if its list did change.
  bool userForUpdate = userFile_->getFile("r+") != 0;
  if (!userForUpdate) userFile_->getFile("r");
  bool systemForUpdate = false;
  if (useSystemFile_) {
    systemForUpdate = systemFile_->getFile("r+") != 0;
    if (!systemForUpdate) systemFile_->getFile("r");
  }
  // What the files were written from: a failing step leaves the files as
  // they were, so the baseline must describe them still.
  commonGuiData before = baseline_;
  if (!writeRows(r)) {
    baseline_ = std::move(before);
    return 0;
  }
  baseline_.vmNoDelete.value = r->vmNoDelete.value;
  bool userWritten = false, systemWritten = false;
  int result = writeBack(userForUpdate, systemForUpdate, &userWritten, &systemWritten);
  // Without a client block the check by rereading is left out and the written files stand as they
  // are.
  if (result == 1 && clientBlock_ != nullptr) {
    // The bytes the files held before, for putting them back.
    std::u16string userName = userFile_->pathFileName(), systemName;
    // Bytes and names are taken just for files that were written. A file left untouched is not put
    // back below, even when the new options are refused.
    std::string userBytes = userWritten ? userFile_->readBytes() : std::string();
    std::string systemBytes;
    if (systemWritten) {
      systemName = systemFile_->pathFileName();
      systemBytes = systemFile_->readBytes();
    }
    optErrObj* err = new_OptErrObj();
    if (err == nullptr) return 0;
    // The options module must accept the files as a whole, not just statement by statement. The
    // block is reset to defaults before the reread, and the save counts as good when a block comes
    // back and err->rc is 0.
    optSetDefaults(scratch_);
    optStruct* reread = getClientOptions(err);
    clientBlock_ = scratch_;
    result = reread != nullptr && err->rc == 0 ? 1 : 0;
    delete_OptErrObj(err);
    if (result == 0) {
      TRACE(TR_CONFIG,
            "setCommonGuiData(): The options written are refused; the files are put back.\n");
      if (userWritten) wizReplaceFile(userName, userBytes);
      if (systemWritten) wizReplaceFile(systemName, systemBytes);
      // The block was filled from the refused files, so it is reset and read once more from the
      // restored ones. The outcome of this second read does not change the result, which stays 0.
      if (optErrObj* again = new_OptErrObj()) {
        optSetDefaults(scratch_);
        getClientOptions(again);
        delete_OptErrObj(again);
      }
    }
    // The copies may hold the values of secret options, so they are overwritten before their
    // memory is released.
    host::secureWipe(userBytes.data(), userBytes.size());
    host::secureWipe(systemBytes.data(), systemBytes.size());
  }
  if (result == 0) baseline_ = std::move(before);
  return result;
}

// Writes the files whose lists changed. A file that can only be read and
// would have to change fails the write (nothing is written); a second file
// that cannot be replaced puts the first one back.
int optionCommonClass::writeBack(bool userForUpdate, bool systemForUpdate, bool* userWritten,
                                 bool* systemWritten) {
  // changed() compares the list's bytes with the file as read, so a file whose statements came out
  // the same is not rewritten.
  bool userChanged = userFile_->changed();
  bool systemChanged = useSystemFile_ && systemFile_->changed();
  // Both files are tested before the first is replaced. Testing one at a time could leave the user
  // file written and the system file not.
  if ((userChanged && !userForUpdate) || (systemChanged && !systemForUpdate)) {
    TRACE(TR_CONFIG, "setCommonGuiData(): An options file to change cannot be written.\n");
    return 0;
  }
  if (userChanged) {
    if (!userFile_->setFile()) return 0;
    *userWritten = true;
  }
  if (systemChanged) {
    if (!systemFile_->setFile()) {
      // Puts the user file back to the bytes it was read with, so that the pair stays consistent.
      // The flag is cleared because the caller treats it as a sign that new contents are in place.
      if (*userWritten) userFile_->restoreFile();
      *userWritten = false;
      return 0;
    }
    *systemWritten = true;
  }
  return 1;
}

// Goes through the record's options in a fixed order, compares most of them with the baseline and
// edits the lists where they differ. Each helper updates its baseline field after a successful
// edit. A failing row ends the pass with some baseline fields already moved and the lists half
// edited; setCommonGuiData then restores the baseline and skips writeBack, so the files keep their
// contents.
int optionCommonClass::writeRows(commonGuiData* r) {
  commonGuiData& b = baseline_;
  auto S = [&](int id, uint8_t mask, const std::string& value) {
    return setOptionString(r, mask, statement(id, value).c_str());
  };
  auto R = [&](int id, uint8_t mask, int force = 0) {
    removeLines(mask, nameOf(id).c_str(), force);
  };
  auto A = [&](int id, uint8_t mask, const std::string& value) {
    return appendOptionString(r, mask, statement(id, value).c_str());
  };
  auto G = [&](int id, const wizText& text, std::u16string* base, size_t max, int quoted) {
    return setGuiString(r, nameOf(id).c_str(), text.value, base, text.mask, max, quoted);
  };
  // The baseline moves on only after the statement was accepted. It also moves when the mask has
  // no write bit, because setOptionString answers 1 in that case.
  auto flagRow = [&](int id, const wizValue& rv, wizValue& bv) {
    if (rv.value == bv.value) return 1;
    TRY(S(id, rv.mask, yesNo(rv.value)));
    bv.value = rv.value;
    return 1;
  };
  auto numberRow = [&](int id, const wizNumber& rv, wizNumber& bv) {
    if (rv.value == bv.value) return 1;
    TRY(S(id, rv.mask, std::to_string(rv.value)));
    bv.value = rv.value;
    return 1;
  };
  // An empty word means that the value has no statement: nothing is written, the existing line
  // stays, and the baseline still takes the value. The tables below use this for values outside
  // their range.
  auto wordRow = [&](int id, const wizValue& rv, wizValue& bv, const std::string& word) {
    if (rv.value == bv.value) return 1;
    if (!word.empty()) TRY(S(id, rv.mask, word));
    bv.value = rv.value;
    return 1;
  };

  // 1: SERVERNAME, into the user file; a server new to the system file
  // gets a stanza of its own.
  if (r->serverName != b.serverName || r->serverNameForceToWrite == 1) {
    r->serverNameForceToWrite = 0;
    std::string stmt = statement(OPT_ID_SERVERNAME, r->serverName);
    TRY(setOptionString(r, SOURCE_UPDATE_USER, stmt.c_str()));
    // appendString first puts the SERVERNAME line at the end of the system file.
    // appendOptionString then finds that new stanza and inserts a loopback TCPSERVERADDRESS
    // directly after it. In the other order appendOptionString would make the stanza itself and
    // the second SERVERNAME line would be a duplicate.
    if (useSystemFile_ && systemFile_->locateServer(r->serverName.c_str()) == nullptr) {
      TRY(systemFile_->appendString(stmt.c_str()));
      TRY(systemFile_->appendOptionString(r->serverName.c_str(),
                                          statement(OPT_ID_TCPSERVERADDRESS, "127.0.0.1").c_str()));
    }
    b.serverName = r->serverName;
  }
  // These two rows are not guarded against empty text, unlike the staging directory below:
  // clearing the name is a change of its own and makes the editor remove the line.
  TRY(G(OPT_ID_NODENAME, r->nodeName, &b.nodeName.value, 65, 0));
  TRY(G(OPT_ID_ASNODENAME, r->asNodeName, &b.asNodeName.value, 65, 0));
  TRY(flagRow(OPT_ID_TAPEPROMPT, r->promptBeforeMount, b.promptBeforeMount));
  {
    static const char* const kWords[] = {"NO", "YES", "PROMPT"};
    int32_t v = r->autoFsRename.value;
    // Values 0, 1 and 2 give NO, YES and PROMPT. A value such as 3 yields the empty word and so no
    // statement, which also keeps the index inside the table.
    TRY(wordRow(OPT_ID_AUTOFSRENAME, r->autoFsRename, b.autoFsRename,
                v >= 0 && v <= 2 ? kWords[v] : ""));
  }
  TRY(flagRow(OPT_ID_ENABLELANFREE, r->enableLanFree, b.enableLanFree));
  if (r->resourceUtilization.value != b.resourceUtilization.value) {
    TRY(S(OPT_ID_RESOURCEUTILIZATION, r->resourceUtilization.mask,
          std::to_string(r->resourceUtilization.value)));
    b.resourceUtilization.value = r->resourceUtilization.value;
  }
  // The option states the skipping while the record holds the opposite sense, so value 0 is
  // written as YES and other values as NO. The row after it works the same way.
  TRY(wordRow(OPT_ID_SKIPNTSECURITYCRC, r->ntSecurityCrc, b.ntSecurityCrc,
              r->ntSecurityCrc.value == 0 ? "YES" : "NO"));
  TRY(wordRow(OPT_ID_SKIPNTPERMISSIONS, r->ntPermissions, b.ntPermissions,
              r->ntPermissions.value == 0 ? "YES" : "NO"));
  TRY(flagRow(OPT_ID_GUITREEVIEWAFTERBACKUP, r->treeViewAfterBackup, b.treeViewAfterBackup));
  TRY(wordRow(OPT_ID_CLIENTVIEW, r->clientView, b.clientView,
              r->clientView.value == 1 ? "NIMBRA" : "STANDARD"));
  TRY(numberRow(OPT_ID_TXNBYTELIMIT, r->kBytesPerTrans, b.kBytesPerTrans));
  // An empty directory leaves the existing line alone. Text rows with this guard cannot clear an
  // option; the virtual machine rows near the end remove the line instead.
  if (!r->stagingDirectory.value.empty())
    TRY(G(OPT_ID_STAGINGDIRECTORY, r->stagingDirectory, &b.stagingDirectory.value, 8193, 1));
  TRY(writeLog(r, r->errorLog, b.errorLog, OPT_ID_ERRORLOGNAME, OPT_ID_ERRORLOGRETENTION,
               OPT_ID_ERRORLOGMAX));

  // 17: VERBOSE or QUIET, the other one's lines removed.
  if (r->displayOnScreen.value != b.displayOnScreen.value) {
    uint8_t m = r->displayOnScreen.mask;
    // VERBOSE and QUIET are two options for one choice. The old one's lines go first, since
    // leaving them would have the file state both.
    if (r->displayOnScreen.value == 0) {
      R(OPT_ID_VERBOSE, m);
      TRY(S(OPT_ID_QUIET, m, ""));
    } else {
      R(OPT_ID_QUIET, m);
      TRY(S(OPT_ID_VERBOSE, m, ""));
    }
    b.displayOnScreen.value = r->displayOnScreen.value;
  }
  if (r->scrollPrompt.value != b.scrollPrompt.value ||
      r->scrollLines.value != b.scrollLines.value) {
    TRY(S(OPT_ID_SCROLLPROMPT, r->scrollPrompt.mask, yesNo(r->scrollPrompt.value)));
    TRY(S(OPT_ID_SCROLLLINES, r->scrollLines.mask, std::to_string(r->scrollLines.value)));
    b.scrollPrompt.value = r->scrollPrompt.value;
    b.scrollLines.value = r->scrollLines.value;
  }
  TRY(numberRow(OPT_ID_HTTPPORT, r->httpPort, b.httpPort));
  // WEBPORTS carries both ports in one statement, so a change of either rewrites both: 1581 and
  // 1582 give "WEBPORTS 1581,1582". One mask covers the pair.
  if (r->cadPort.value != b.cadPort.value || r->agentPort.value != b.agentPort.value) {
    TRY(S(OPT_ID_WEBPORTS, r->webPortsMask,
          std::to_string(r->cadPort.value) + "," + std::to_string(r->agentPort.value)));
    b.cadPort.value = r->cadPort.value;
    b.agentPort.value = r->agentPort.value;
  }
  TRY(wordRow(OPT_ID_REVOKEREMOTEACCESS, r->revokeRemoteAccess, b.revokeRemoteAccess,
              r->revokeRemoteAccess.value == 1 ? "ACCESS" : "NONE"));

  // 22: MANAGEDSERVICES where it already stands; 0 (neither service
  // managed) has no statement and removes its lines.
  if (r->cadMode.value != b.cadMode.value) {
    static const char* const kModes[] = {"", "SCHEDULE", "WEBCLIENT", "WEBCLIENT SCHEDULE"};
    int32_t v = r->cadMode.value;
    uint8_t m = r->cadMode.mask;
    if (v == 0) {
      R(OPT_ID_MANAGEDSERVICES, m);
    } else if (v >= 1 && v <= 3) {
      std::string stmt = statement(OPT_ID_MANAGEDSERVICES, kModes[v]);
      std::string name = nameOf(OPT_ID_MANAGEDSERVICES);
      int inUser = 0, inSystem = 0;
      // Where the option stands in neither file, the mask chooses the file as for other options.
      // Found in both, the user file's line is the one updated; found in one, the statement is
      // directed at that file.
      isOptionInFile(r, name.c_str(), &inUser, &inSystem);
      if (!inUser && !inSystem)
        TRY(setOptionString(r, m, stmt.c_str()));
      else if (inUser && inSystem)
        TRY(setOptionString(r, m, stmt.c_str(), 1, 0));
      else
        TRY(setOptionString(r, m, stmt.c_str(), inUser, inSystem));
    }
    b.cadMode.value = v;
  }
  TRY(wordRow(OPT_ID_PASSWORDACCESS, r->passwordAccess, b.passwordAccess,
              r->passwordAccess.value == 1 ? "GENERATE" : "PROMPT"));
  // 24: PASSWORD is never written into an options file; the node password
  // goes to the password store with the services.
  TRY(G(OPT_ID_PASSWORDDIR, r->passwordDir, &b.passwordDir.value, 8192, 1));
  // The tuples hold pointers, so assigning through bv changes the baseline itself and not a copy
  // in the list.
  for (auto [id, rv, mask, bv] :
       {std::tuple{OPT_ID_USERS, &r->users, r->usersMask, &b.users},
        std::tuple{OPT_ID_GROUPS, &r->groups, r->groupsMask, &b.groups}}) {
    if (*rv == *bv) continue;
    // An unset baseline and an empty text in the record mean the same thing here. Without this
    // test the two would differ and the option's lines would be removed for no change.
    if (!bv->has_value() && (!rv->has_value() || (*rv)->empty())) continue;
    // The old lines must go before the words are appended, because appending does not replace
    // anything. An empty value therefore ends as plain removal.
    R(id, mask);
    TRY(divideInLinesAndAppend(r, nameOf(id).c_str(), mask, rv->value_or(u"")));
    *bv = *rv;
  }
  {
    int32_t v = r->encryptKey.value;
    TRY(wordRow(OPT_ID_ENCRYPTKEY, r->encryptKey, b.encryptKey,
                v == 0 ? "PROMPT" : v == 1 ? "SAVE" : "GENERATE"));
  }
  TRY(wordRow(OPT_ID_ENCRYPTIONTYPE, r->encryptionType, b.encryptionType,
              r->encryptionType.value == 0 ? "DES56" : "AES128"));

  // 30: the memory-efficient choice with its disk cache location.
  if (r->memoryEfficientRadio.value != b.memoryEfficientRadio.value) {
    int32_t v = r->memoryEfficientRadio.value;
    TRY(S(OPT_ID_MEMORYEFFICIENTBACKUP, r->memoryEfficientRadio.mask,
          v == 1 ? "YES" : v == 2 ? "DISKCACHEMETHOD" : "NO"));
    // The cache location belongs to the DISKCACHEMETHOD choice. With another choice, or with an
    // empty location, its lines are removed.
    if (v == 2 && !r->diskCacheLocation.value.empty())
      TRY(G(OPT_ID_DISKCACHELOCATION, r->diskCacheLocation, &b.diskCacheLocation.value, 8447, 1));
    else
      R(OPT_ID_DISKCACHELOCATION, r->diskCacheLocation.mask);
    b.memoryEfficientRadio.value = v;
  }

  // 31 to 33: the include-exclude statements take the place of the first
  // old one; INCLEXCL and DFSINCLEXCL lines are set after that, so the
  // blanking of the statements does not take the INCLEXCL line just set.
  {
    bool ie = r->inclExcl.value != b.inclExcl.value;
    bool dfs = r->inclExclDfs.value != b.inclExclDfs.value;
    // Besides a changed INCLEXCL or DFSINCLEXCL value, the statements are rewritten when the
    // record came in without any and now has some. This block edits the user file, whatever the
    // masks say.
    if ((r->inclExclInList.empty() && !r->inclExclOutList.empty()) || ie || dfs) {
      int found = 0;
      // The answer is the first blanked line, or the last line when there was no old statement, so
      // the new ones land in the old place or at the end. It is null for an empty list, and the
      // statements are then appended one by one.
      osListElement_t* at = userFile_->removeInclExclStmt(nullptr, &found);
      osListElement_t* lines = nullptr;
      osListElement_t* tail = nullptr;
      for (const std::u16string& s : r->inclExclOutList) {
        osListElement_t* e = newLineElement(mb(s).c_str(), '\n');
        if (e == nullptr) {
          listElementListDelete(lines);
          return 0;
        }
        (tail == nullptr ? lines : tail->next) = e;
        tail = e;
      }
      int rc = 1;
      if (at != nullptr) {
        rc = userFile_->insertInclExclStmt(at, lines);
      } else {
        for (osListElement_t* e = lines; e != nullptr && rc; e = e->next)
          rc = userFile_->appendOptionString(e->string);
      }
      // insertInclExclStmt links copies and appendOptionString takes just the text, so this list
      // still belongs here. It is freed before rc is tested, otherwise a failed insert would leak
      // it.
      listElementListDelete(lines);
      TRY(rc);
    }
    b.inclExclOutList = r->inclExclOutList;
    for (auto [id, text, base, wrote] :
         {std::tuple{OPT_ID_INCLEXCL, &r->inclExcl, &b.inclExcl, ie},
          std::tuple{OPT_ID_DFSINCLEXCL, &r->inclExclDfs, &b.inclExclDfs, dfs}}) {
      if (!wrote) continue;
      if (!text->value.empty())
        TRY(S(id, text->mask, mb(text->value)));
      else
        R(id, text->mask);
      base->value = text->value;
    }
  }
  // A change of COMPRESSION writes COMPRESSALWAYS along with it, even if that value is the same.
  // Both baselines are then current, so the COMPRESSALWAYS row below does nothing more in this
  // pass.
  if (r->compress.value != b.compress.value) {
    TRY(S(OPT_ID_COMPRESSION, r->compress.mask, yesNo(r->compress.value)));
    TRY(S(OPT_ID_COMPRESSALWAYS, r->continueCompress.mask, yesNo(r->continueCompress.value)));
    b.compress.value = r->compress.value;
    b.continueCompress.value = r->continueCompress.value;
  }
  TRY(flagRow(OPT_ID_COMPRESSALWAYS, r->continueCompress, b.continueCompress));
  TRY(flagRow(OPT_ID_MEMORYEFFICIENTBACKUP, r->memoryEfficient, b.memoryEfficient));
  TRY(flagRow(OPT_ID_BACKUPREGISTRY, r->backupRegistry, b.backupRegistry));
  TRY(flagRow(OPT_ID_PRESERVELASTACCESSDATE, r->preserveLastAccessDate, b.preserveLastAccessDate));
  TRY(flagRow(OPT_ID_RESETARCHIVEATTRIBUTE, r->resetArchiveAttribute, b.resetArchiveAttribute));
  TRY(flagRow(OPT_ID_EFSDECRYPT, r->decryptEfs, b.decryptEfs));
  TRY(numberRow(OPT_ID_CHANGINGRETRIES, r->retryFile, b.retryFile));
  TRY(numberRow(OPT_ID_INCRTHRESHOLD, r->incrThreshold, b.incrThreshold));
  if (r->dirMC.has_value() && r->dirMC != b.dirMC) {
    TRY(S(OPT_ID_DIRMC, r->dirMCMask, mb(*r->dirMC)));
    b.dirMC = r->dirMC;
  }
  // The domain choices share the DOMAIN option, and writeDomains rebuilds its lines from nothing.
  // One differing field is therefore enough to write them all again.
  if (r->domain != b.domain || r->domainAllLocal != b.domainAllLocal ||
      r->domainLoopback != b.domainLoopback || r->domainAutoLoopback != b.domainAutoLoopback ||
      r->domainAutoNfs != b.domainAutoNfs || r->domainNfs != b.domainNfs)
    TRY(writeDomains(r));
  // Forced removal clears the old lines from both files, whatever the mask says; the mask then
  // decides where the new ones go. An empty list leaves no DOMAIN.IMAGE style line behind.
  if (r->imgDomain != b.imgDomain) {
    R(OPT_ID_DOMAIN_IMAGE, r->imgDomainMask, 1);
    for (const std::u16string& e : r->imgDomain)
      TRY(A(OPT_ID_DOMAIN_IMAGE, r->imgDomainMask, "\"" + mb(e) + "\""));
    b.imgDomain = r->imgDomain;
  }
  TRY(flagRow(OPT_ID_AFSBACKUPMNTPNT, r->backupOnlyAfsMountPoint, b.backupOnlyAfsMountPoint));
  TRY(flagRow(OPT_ID_DFSBACKUPMNTPNT, r->backupOnlyDfsMountPoint, b.backupOnlyDfsMountPoint));
  TRY(flagRow(OPT_ID_ARCHSYMLINKASFILE, r->archSymlinkAsFile, b.archSymlinkAsFile));
  // A flag from the wizard, not a comparison, tells that the list changed. Entries are appended
  // with the system bit, which with one combined file still reaches the user file. The baseline is
  // set before the appends; if one fails, setCommonGuiData restores it.
  if (r->virtualMountPointListChanged.value == 1) {
    R(OPT_ID_VIRTUALMOUNTPOINT, r->virtualMountPointListChanged.mask, 1);
    b.virtualMountPointList = r->virtualMountPointList;
    for (const std::string& e : r->virtualMountPointList)
      TRY(A(OPT_ID_VIRTUALMOUNTPOINT, SOURCE_UPDATE_SYSTEM, e));
  }
  TRY(flagRow(OPT_ID_SUBFILEBACKUP, r->adaptiveSubfile, b.adaptiveSubfile));
  // The cache path and size are written only while subfile backup is on. The path is kept as
  // narrow text in the record, so it is converted for setGuiString; that call updates the local
  // base, and b.cachePath has to be set separately.
  if (r->adaptiveSubfile.value == 1) {
    std::u16string path = host::toUtf16(r->cachePath);
    std::u16string base = host::toUtf16(b.cachePath);
    wizText t;
    t.value = path;
    t.mask = r->cachePathMask;
    TRY(G(OPT_ID_SUBFILECACHEPATH, t, &base, 1792, 1));
    b.cachePath = r->cachePath;
    TRY(numberRow(OPT_ID_SUBFILECACHESIZE, r->subfileCacheSize, b.subfileCacheSize));
  }
  if (r->replaceRadio.value != b.replaceRadio.value ||
      r->replaceReadOnlyFiles.value != b.replaceReadOnlyFiles.value) {
    int32_t v = r->replaceRadio.value;
    // Two fields make one word: choice 1 gives NO, choice 2 gives ALL when read-only files are
    // replaced too and YES otherwise, and other choices give PROMPT. Hence a change of either
    // field rewrites the statement.
    TRY(S(OPT_ID_REPLACE, r->replaceRadio.mask,
          v == 1 ? "NO" : v == 2 ? (r->replaceReadOnlyFiles.value == 1 ? "ALL" : "YES") : "PROMPT"));
    b.replaceRadio.value = v;
    b.replaceReadOnlyFiles.value = r->replaceReadOnlyFiles.value;
  }
  TRY(flagRow(OPT_ID_MAKESPARSEFILE, r->doSparseFile, b.doSparseFile));
  // This row does not look at the baseline: a non-empty address other than localhost, in any ASCII
  // case, is stated at each write. The baseline keeps its first 64 characters.
  if (!r->tcpClientAddress.value.empty() &&
      !equalIgnoringAsciiCase(r->tcpClientAddress.value, u"localhost")) {
    TRY(S(OPT_ID_TCPCLIENTADDRESS, r->tcpClientAddress.mask, mb(r->tcpClientAddress.value)));
    b.tcpClientAddress.value = r->tcpClientAddress.value.substr(0, 64);
  }
  TRY(numberRow(OPT_ID_TCPCLIENTPORT, r->tcpClientPort, b.tcpClientPort));
  TRY(wordRow(OPT_ID_SESSIONINITIATION, r->sessionInitiation, b.sessionInitiation,
              r->sessionInitiation.value == 1 ? "SERVERONLY" : "CLIENT"));
  TRY(numberRow(OPT_ID_QUERYSCHEDPERIOD, r->queryHours, b.queryHours));
  TRY(wordRow(OPT_ID_SCHEDMODE, r->scheduleMode, b.scheduleMode,
              r->scheduleMode.value == 1 ? "PROMPTED" : "POLLING"));
  TRY(numberRow(OPT_ID_RETRYPERIOD, r->retryPeriod, b.retryPeriod));
  TRY(numberRow(OPT_ID_MAXCMDRETRIES, r->maxCmdRetries, b.maxCmdRetries));
  TRY(writeScheduleCommand(r, true));
  TRY(writeScheduleCommand(r, false));
  TRY(flagRow(OPT_ID_RUNASSERVICE, r->runAsService, b.runAsService));
  TRY(flagRow(OPT_ID_SRVPREPOSTSCHEDDISABLED, r->srvPrePostSchedDisabled,
              b.srvPrePostSchedDisabled));
  TRY(flagRow(OPT_ID_SCHEDCMDDISABLED, r->schedCmdDisabled, b.schedCmdDisabled));
  TRY(flagRow(OPT_ID_SCHEDRESTRETRDISABLED, r->schedRestRetrDisabled, b.schedRestRetrDisabled));
  TRY(writeLog(r, r->schedLog, b.schedLog, OPT_ID_SCHEDLOGNAME, OPT_ID_SCHEDLOGRETENTION,
               OPT_ID_SCHEDLOGMAX));

  // 60: IMAGEGAPSIZE in the unit it was given in.
  if (r->imageGapSize.value != b.imageGapSize.value || r->imageGapUnit != b.imageGapUnit) {
    uint64_t kb = static_cast<uint64_t>(r->imageGapSize.value);
    // The size is held in kilobytes and divided down to the unit: 2097152 with unit 3 gives "2G",
    // 5120 with unit 2 gives "5M", and other units keep kilobytes with K.
    std::string v = r->imageGapUnit == 3   ? std::to_string(kb / 1048576) + "G"
                    : r->imageGapUnit == 2 ? std::to_string(kb / 1024) + "M"
                                           : std::to_string(kb) + "K";
    TRY(S(OPT_ID_IMAGEGAPSIZE, r->imageGapSize.mask, v));
    b.imageGapSize.value = r->imageGapSize.value;
    b.imageGapUnit = r->imageGapUnit;
  }
  {
    int32_t v = r->snapProviderFs.value;
    TRY(wordRow(OPT_ID_SNAPSHOTPROVIDERFS, r->snapProviderFs, b.snapProviderFs,
                v == 1 ? "Vemtra" : v == 2 ? "LVSA" : v == 3 ? "VSS" : "NONE"));
    // The image providers are numbered differently from the file system ones above: 2 is LINUX_LVM
    // here, which moves LVSA and VSS to 3 and 4. The two number ranges must not be mixed.
    static const char* const kImage[] = {"NONE", "Vemtra", "LINUX_LVM", "LVSA", "VSS"};
    v = r->snapProviderImage.value;
    TRY(wordRow(OPT_ID_SNAPSHOTPROVIDERIMAGE, r->snapProviderImage, b.snapProviderImage,
                v >= 0 && v <= 4 ? kImage[v] : ""));
  }
  TRY(numberRow(OPT_ID_SNAPSHOTFSIDLERETRIES, r->fsIdleRetries, b.fsIdleRetries));
  if (r->fsIdleWait.value != b.fsIdleWait.value || r->fsIdleMinWait != b.fsIdleMinWait ||
      r->fsIdleWaitUnit != b.fsIdleWaitUnit || r->fsIdleMinWaitUnit != b.fsIdleMinWaitUnit ||
      r->fsIdleMinSet != b.fsIdleMinSet) {
    // The wait and the optional minimum share one statement. A wait of 2000 in unit 4 with a
    // minimum of 500 in unit 5 gives "2S,500MS"; unless fsIdleMinSet is 1 the part after the comma
    // is left out.
    std::string v = waitText(r->fsIdleWait.value, r->fsIdleWaitUnit);
    if (r->fsIdleMinSet == 1) v += "," + waitText(r->fsIdleMinWait, r->fsIdleMinWaitUnit);
    TRY(S(OPT_ID_SNAPSHOTFSIDLEWAIT, r->fsIdleWait.mask, v));
    b.fsIdleWait.value = r->fsIdleWait.value;
    b.fsIdleMinWait = r->fsIdleMinWait;
    b.fsIdleWaitUnit = r->fsIdleWaitUnit;
    b.fsIdleMinWaitUnit = r->fsIdleMinWaitUnit;
    b.fsIdleMinSet = r->fsIdleMinSet;
  }
  TRY(numberRow(OPT_ID_SNAPSHOTCACHESIZE, r->cacheSize, b.cacheSize));
  TRY(G(OPT_ID_SNAPSHOTCACHELOCATION, r->cacheLoc, &b.cacheLoc.value, 8193, 1));
  TRY(writeSnapCommand(r, false));
  TRY(writeSnapCommand(r, true));
  TRY(flagRow(OPT_ID_SRVPREPOSTSNAPDISABLED, r->srvPrePostSnapDisabled, b.srvPrePostSnapDisabled));
  // These two fields state the same options as the provider rows above, with a numbering of their
  // own: 1 is LVSA, 2 is VSS, and the rest is NONE. When both rows of an option write, this later
  // one decides the value.
  for (auto [id, rv, bv] : {std::tuple{OPT_ID_SNAPSHOTPROVIDERFS, &r->snapProviderFsValue,
                                       &b.snapProviderFsValue},
                            std::tuple{OPT_ID_SNAPSHOTPROVIDERIMAGE, &r->snapProviderImageValue,
                                       &b.snapProviderImageValue}}) {
    int32_t v = rv->value;
    TRY(wordRow(id, *rv, *bv, v == 1 ? "LVSA" : v == 2 ? "VSS" : "NONE"));
  }
  {
    int32_t v = r->protocol.value;
    TRY(wordRow(OPT_ID_COMMMETHOD, r->protocol, b.protocol,
                v == 1 ? "V6TCPIP" : v == 2 ? "NAMEDPIPES" : v == 3 ? "SHAREDMEM" : "TCPIP"));
  }
  TRY(flagRow(OPT_ID_USEDIRECTORY, r->useDirectory, b.useDirectory));
  TRY(numberRow(OPT_ID_COMMRESTARTDURATION, r->restartDuration, b.restartDuration));
  TRY(numberRow(OPT_ID_COMMRESTARTINTERVAL, r->restartInterval, b.restartInterval));
  TRY(flagRow(OPT_ID_LARGECOMMBUFFERS, r->useLargeBuffers, b.useLargeBuffers));
  if (!r->namedPipeName.value.empty())
    TRY(G(OPT_ID_NAMEDPIPENAME, r->namedPipeName, &b.namedPipeName.value, 256, 0));
  TRY(numberRow(OPT_ID_SHMPORT, r->shmPort, b.shmPort));
  if (!r->shmQueueName.value.empty())
    TRY(G(OPT_ID_SHMQUEUENAME, r->shmQueueName, &b.shmQueueName.value, 32, 0));
  TRY(numberRow(OPT_ID_TCPADMINPORT, r->tcpAdminPort, b.tcpAdminPort));
  TRY(numberRow(OPT_ID_TCPBUFFSIZE, r->bufferSize, b.bufferSize));
  TRY(flagRow(OPT_ID_TCPNODELAY, r->noDelay, b.noDelay));
  TRY(flagRow(OPT_ID_SSL, r->useSsl, b.useSsl));
  TRY(numberRow(OPT_ID_TCPPORT, r->tcpPort, b.tcpPort));
  if (!r->serverAddress.value.empty())
    TRY(G(OPT_ID_TCPSERVERADDRESS, r->serverAddress, &b.serverAddress.value, 65, 0));
  TRY(numberRow(OPT_ID_TCPWINDOWSIZE, r->windowSize, b.windowSize));
  for (auto [id, rv, bv] :
       {std::tuple{OPT_ID_TCPSENDDELAY, &r->sendDelay, &b.sendDelay},
        std::tuple{OPT_ID_TCPRECVDELAY, &r->recvDelay, &b.recvDelay}})
    TRY(wordRow(id, *rv, *bv, std::to_string(rv->value)));
  // Language codes that differ just in ASCII case count as equal, so a change of spelling alone
  // does not touch the file.
  if (!equalIgnoringAsciiCase(r->languageCode.value, b.languageCode.value)) {
    TRY(S(OPT_ID_LANGUAGE, r->languageCode.mask, mb(r->languageCode.value)));
    b.languageCode.value = r->languageCode.value;
  }
  for (auto [id, rv, bv, count] :
       {std::tuple{OPT_ID_DATEFORMAT, &r->dateFormat, &b.dateFormat, 5},
        std::tuple{OPT_ID_TIMEFORMAT, &r->timeFormat, &b.timeFormat, 4},
        std::tuple{OPT_ID_NUMBERFORMAT, &r->numberFormat, &b.numberFormat, 6}}) {
    int32_t v = rv->value;
    // The record counts formats from 0 and the options from 1, so index 2 is written as 3. An
    // index outside the count, such as 5 for DATEFORMAT, falls back to 1.
    TRY(wordRow(id, *rv, *bv, std::to_string(v >= 0 && v < count ? v + 1 : 1)));
  }
  TRY(writeTrace(r));
  TRY(numberRow(OPT_ID_CHECKTHRESHOLDS, r->checkThresholds, b.checkThresholds));
  TRY(numberRow(OPT_ID_RECONCILEINTERVAL, r->reconcileInterval, b.reconcileInterval));
  TRY(numberRow(OPT_ID_MAXRECALLDAEMONS, r->maxRecallDaemons, b.maxRecallDaemons));
  TRY(numberRow(OPT_ID_MINRECALLDAEMONS, r->minRecallDaemons, b.minRecallDaemons));
  TRY(numberRow(OPT_ID_MAXRECONCILEPROC, r->maxReconcileProc, b.maxReconcileProc));
  TRY(numberRow(OPT_ID_MAXTHRESHOLDPROC, r->maxThresholdProc, b.maxThresholdProc));
  TRY(numberRow(OPT_ID_MIGFILEEXPIRATION, r->migFileExpiration, b.migFileExpiration));
  TRY(wordRow(OPT_ID_OPTIONFORMAT, r->optionFormatStandard, b.optionFormatStandard,
              r->optionFormatStandard.value == 1 ? "STANDARD" : "SHORT"));
  TRY(flagRow(OPT_ID_KERNELMESSAGES, r->kernelMessages, b.kernelMessages));
  TRY(flagRow(OPT_ID_RESTOREMIGSTATE, r->restoreMigState, b.restoreMigState));
  TRY(flagRow(OPT_ID_SKIPMIGRATED, r->skipMigrated, b.skipMigrated));
  TRY(flagRow(OPT_ID_RESTOREMIGSTATE, r->restoreMigState2, b.restoreMigState2));
  TRY(flagRow(OPT_ID_RESTORECHECKSTUBACCESS, r->restoreCheckStubAccess, b.restoreCheckStubAccess));

  // 90 to 95: the virtual machine options; an empty text removes its lines.
  for (auto [id, text, base, max, quoted] :
       {std::tuple{OPT_ID_VMLIST, &r->vmList, &b.vmList, size_t{6000}, 1},
        std::tuple{OPT_ID_VMBACKDIR, &r->vmBackDir, &b.vmBackDir, size_t{1024}, 1}}) {
    if (!text->value.empty())
      TRY(G(id, *text, &base->value, max, quoted));
    else
      R(id, text->mask);
  }
  TRY(wordRow(OPT_ID_VMBACKUPTYPE, r->vmBackupType, b.vmBackupType,
              r->vmBackupType.value == 1 ? "FULLVM" : "FILE"));
  for (auto [id, text, base] : {std::tuple{OPT_ID_VMCHOST, &r->vmcHost, &b.vmcHost},
                                std::tuple{OPT_ID_VMCUSER, &r->vmcUser, &b.vmcUser}}) {
    if (!text->value.empty())
      TRY(G(id, *text, &base->value, 255, 0));
    else
      R(id, text->mask);
  }
  TRY(writeVmPassword(r));
  TRY(flagRow(OPT_ID_VMBACKNODELETE, r->vmNoDelete, b.vmNoDelete));
  return 1;
}

// Writes the name, retention and size limit of one log; the error log and the schedule log share
// it through the three ids. An empty path leaves the name's line alone.
int optionCommonClass::writeLog(commonGuiData* r, wizLogFrame& log, wizLogFrame& base,
                                int nameId, int retentionId, int maxId) {
  auto S = [&](int id, uint8_t mask, const std::string& value) {
    return setOptionString(r, mask, statement(id, value).c_str());
  };
  if (!log.path.value.empty())
    TRY(setGuiString(r, nameOf(nameId).c_str(), log.path.value, &base.path.value,
                     log.path.mask, 8448, 1));
  if (log.pruned != base.pruned || log.retentionDays.value != base.retentionDays.value ||
      log.save != base.save) {
    // Retention is one statement made of three fields: 7 days with saving gives "7 S", 7 days
    // without it "7 D", and a log that is not pruned "N".
    std::string v = log.pruned ? std::to_string(log.retentionDays.value) + (log.save ? " S" : " D")
                               : "N";
    TRY(S(retentionId, log.retentionDays.mask, v));
    base.pruned = log.pruned;
    base.retentionDays.value = log.retentionDays.value;
    base.save = log.save;
  }
  // A log that does not wrap has no size limit, so the limit's lines are removed at each write,
  // without a comparison.
  if (log.enableWrap == 0) {
    removeLines(log.maxSize.mask, nameOf(maxId).c_str(), 0);
  } else if (log.maxSize.value != base.maxSize.value) {
    TRY(S(maxId, log.maxSize.mask, std::to_string(log.maxSize.value)));
  }
  base.enableWrap = log.enableWrap;
  base.maxSize.value = log.maxSize.value;
  return 1;
}

// Writes the command run before or after a schedule. The wait choice is not a value but a
// different option, the one with N in its name standing for not waiting, so both options' lines
// are cleared before one is written.
int optionCommonClass::writeScheduleCommand(commonGuiData* r, bool post) {
  commonGuiData& b = baseline_;
  wizText& text = post ? r->postScheduleCmd : r->preScheduleCmd;
  wizText& baseText = post ? b.postScheduleCmd : b.preScheduleCmd;
  int32_t& block = post ? r->blockPostCmd : r->blockPreCmd;
  int32_t& baseBlock = post ? b.blockPostCmd : b.blockPreCmd;
  int32_t& wait = post ? r->postWait : r->preWait;
  int32_t& baseWait = post ? b.postWait : b.preWait;
  uint8_t noWaitMask = post ? r->postNScheduleCmdMask : r->preNScheduleCmdMask;
  int waitId = post ? OPT_ID_POSTSCHEDULECMD : OPT_ID_PRESCHEDULECMD;
  int noWaitId = post ? OPT_ID_POSTNSCHEDULECMD : OPT_ID_PRENSCHEDULECMD;
  if (block == baseBlock && text.value == baseText.value && wait == baseWait) return 1;
  // When block goes from 0 to 1, both options' lines are removed and no command is written.
  if (baseBlock == 0 && block == 1) {
    removeLines(noWaitMask, nameOf(noWaitId).c_str(), 0);
    removeLines(text.mask, nameOf(waitId).c_str(), 0);
  } else {
    removeLines(text.mask, nameOf(waitId).c_str(), 0);
    removeLines(noWaitMask, nameOf(noWaitId).c_str(), 0);
    // The lines are gone, so the baseline text is emptied to keep setGuiString from taking an
    // unchanged command as already written. If the new text is empty too, the two are equal and
    // the command simply stays removed.
    baseText.value.clear();
    TRY(setGuiString(r, nameOf(wait ? waitId : noWaitId).c_str(), text.value, &baseText.value,
                     text.mask, 8448, 1));
  }
  baseBlock = block;
  baseText.value = text.value;
  baseWait = wait;
  return 1;
}

// Same scheme as writeScheduleCommand, but with one option for each command and no wait choice.
// The baseline text is emptied for the same reason, after the old line was removed.
int optionCommonClass::writeSnapCommand(commonGuiData* r, bool post) {
  commonGuiData& b = baseline_;
  wizText& text = post ? r->postSnapCmd : r->preSnapCmd;
  wizText& baseText = post ? b.postSnapCmd : b.preSnapCmd;
  int32_t& block = post ? r->postSnapBlock : r->preSnapBlock;
  int32_t& baseBlock = post ? b.postSnapBlock : b.preSnapBlock;
  int id = post ? OPT_ID_POSTSNAPSHOTCMD : OPT_ID_PRESNAPSHOTCMD;
  if (block == baseBlock && text.value == baseText.value) return 1;
  removeLines(text.mask, nameOf(id).c_str(), 0);
  if (!(baseBlock == 0 && block == 1)) {
    baseText.value.clear();
    TRY(setGuiString(r, nameOf(id).c_str(), text.value, &baseText.value, text.mask, 8448, 1));
  }
  baseBlock = block;
  baseText.value = text.value;
  return 1;
}

// With tracing off the four trace options are removed. With it on, the file name and flags go
// through setGuiString, while the maximum and the segment size are stated only when their own set
// flag is 1 and removed otherwise.
int optionCommonClass::writeTrace(commonGuiData* r) {
  commonGuiData& b = baseline_;
  b.traceEnabled = r->traceEnabled;
  if (r->traceEnabled != 1) {
    removeLines(r->traceFileName.mask, nameOf(OPT_ID_TRACEFILE).c_str(), 0);
    removeLines(r->traceFlags.mask, nameOf(OPT_ID_TRACEFLAGS).c_str(), 0);
    removeLines(r->tracemax.mask, nameOf(OPT_ID_TRACEMAX).c_str(), 0);
    removeLines(r->tracesegments.mask, nameOf(OPT_ID_TRACESEGSIZE).c_str(), 0);
    return 1;
  }
  TRY(setGuiString(r, nameOf(OPT_ID_TRACEFILE).c_str(), r->traceFileName.value,
                   &b.traceFileName.value, r->traceFileName.mask, 8447, 1));
  TRY(setGuiString(r, nameOf(OPT_ID_TRACEFLAGS).c_str(), r->traceFlags.value,
                   &b.traceFlags.value, r->traceFlags.mask, 8447, 0));
  for (auto [id, set, rv, bv] :
       {std::tuple{OPT_ID_TRACEMAX, r->traceMaxSet, &r->tracemax, &b.tracemax},
        std::tuple{OPT_ID_TRACESEGSIZE, r->traceSegSet, &r->tracesegments, &b.tracesegments}}) {
    if (set != 1) {
      removeLines(rv->mask, nameOf(id).c_str(), 0);
    } else if (rv->value != bv->value) {
      TRY(setOptionString(r, rv->mask, statement(id, std::to_string(rv->value)).c_str()));
      bv->value = rv->value;
    }
  }
  return 1;
}

// Rebuilds the DOMAIN lines in the record's terms: the ALL-LOCAL word, the single entries, the
// other group words and last the excluded entries. Failing steps return 0 with the lists partly
// edited, which setCommonGuiData handles by not writing them.
int optionCommonClass::writeDomains(commonGuiData* r) {
  commonGuiData& b = baseline_;
  uint8_t m = r->domainMask;
  auto A = [&](const std::string& value) {
    return appendOptionString(r, m, statement(OPT_ID_DOMAIN, value).c_str());
  };
  ctClientObject* table = new_CorrCTable();
  // Force removes the lines from both files whatever the mask says, so that no old entry in the
  // other file adds to the new domain.
  removeLines(m, nameOf(OPT_ID_DOMAIN).c_str(), 1);
  if (r->domainAllLocal == 1 && !A("ALL-LOCAL")) {
    delete_CorrCTable(table);
    return 0;
  }
  b.domainAllLocal = r->domainAllLocal;
  if (table != nullptr) {
    if (table->ctLoadTable(1, nullptr, nullptr, nullptr, 0) != 0) {
      delete_CorrCTable(table);
      return 0;
    }
    for (const std::u16string& e : r->domain) {
      // Under ALL-LOCAL an entry that the table finds is already covered, so it gets no line of
      // its own. Entries the table does not know are still stated.
      if (r->domainAllLocal == 1 && table->ctFindItem(nullptr, e.c_str(), nullptr) != nullptr)
        continue;
      if (!A("\"" + mb(e) + "\"")) {
        delete_CorrCTable(table);
        return 0;
      }
    }
    // The table is released before the remaining steps, which can then leave through TRY without
    // leaking it. The failing paths above delete it themselves.
    delete_CorrCTable(table);
    b.domain = r->domain;
  }
  for (auto [on, word, base] :
       {std::tuple{r->domainLoopback, "ALL-LOFS", &b.domainLoopback},
        std::tuple{r->domainAutoLoopback, "ALL-AUTO-LOFS", &b.domainAutoLoopback},
        std::tuple{r->domainAutoNfs, "ALL-AUTO-NFS", &b.domainAutoNfs},
        std::tuple{r->domainNfs, "ALL-NFS", &b.domainNfs}}) {
    if (on == 1) TRY(A(word));
    *base = on;
  }
  // The entries the options file took out of the domain stay out: every
  // DOMAIN line was removed above.
  for (const std::u16string& e : r->domainRemoveList) TRY(A("\"-" + mb(e) + "\""));
  return 1;
}

// Hands a newly entered password to the password store and puts just the placeholder into the
// options file. An empty password removes the VMCPW lines; the placeholder itself means nothing
// new was entered, so the store is not called.
int optionCommonClass::writeVmPassword(commonGuiData* r) {
  commonGuiData& b = baseline_;
  const std::u16string& pw = r->vmcPw.value;
  if (pw.empty()) {
    removeLines(r->vmcPw.mask, nameOf(OPT_ID_VMCPW).c_str(), 0);
    return 1;
  }
  if (pw == kStoredPassword) {
    // The password stands in the store already; its placeholder line stays.
    if (b.vmcPw.value != kStoredPassword)
      removeLines(r->vmcPw.mask, nameOf(OPT_ID_VMCPW).c_str(), 0);
    return 1;
  }
  // An empty host or user in the record falls back to the value in the option block, so that the
  // password is filed under the names in effect.
  std::u16string host = r->vmcHost.value.empty() ? std::u16string(scratch_->v.vmchost)
                                                 : r->vmcHost.value;
  // The host is upper-cased in its ASCII letters before it becomes part of the store's key, so
  // code that looks the password up needs the same form. The user name is passed as it was typed.
  for (char16_t& c : host)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  std::u16string user = r->vmcUser.value.empty() ? std::u16string(scratch_->v.vmcuser)
                                                 : r->vmcUser.value;
  std::string secret = mb(pw);
  wizPasswordStoreFn store = passwordStore_ != nullptr ? passwordStore_ : storeOtherPassword;
  int rc = store(session_, host.c_str(), user.c_str(), secret.c_str(), 4);
  // The UTF-8 copy is wiped as soon as the store has returned, before either outcome is handled.
  host::secureWipe(secret.data(), secret.size());
  std::string h = mb(host), u = mb(user);
  if (rc != 0) {
    trLogPrintf(__FILE__, __LINE__, TR_CONFIG,
                "Password for Backup VM VCB Host <%s> Userid <%s> Could not be saved encrypted "
                "to pwd file\n",
                h.c_str(), u.c_str());
    TRACE(TR_CONFIG,
          "setCommonGuiData() Password for VMware VCB Host <%s> Userid <%s> Could not be saved "
          "encrypted to pwd file\n",
          h.c_str(), u.c_str());
    // A failed store is logged but does not stop the save: 1 lets the other options be written,
    // and the VMCPW line is not touched.
    return 1;
  }
  TRACE(TR_GENERAL,
        "setCommonGuiData() Password for VMware VCB Host <%s> Userid <%s> sucessfuly saved "
        "encrypted to pwd file\n",
        h.c_str(), u.c_str());
  // The record keeps the placeholder too: the clear password is gone from
  // it, and a second write does not store it again.
  host::secureWipe(r->vmcPw.value.data(), r->vmcPw.value.size() * sizeof(char16_t));
  r->vmcPw.value = kStoredPassword;
  // When the baseline already holds the placeholder the texts are equal and the existing line
  // stays, even though a new password has just gone into the store.
  return setGuiString(r, nameOf(OPT_ID_VMCPW).c_str(), r->vmcPw.value, &b.vmcPw.value,
                      r->vmcPw.mask, 255, 0);
}
