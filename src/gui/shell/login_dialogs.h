// The sign-on dialogs: the login (template 110), the two-name login
// (3173), the password (123), the change of password (201), the open
// registration (142) and the connection information (3058). Each runner
// copies the caller's input into its dialog, runs it modally and only on
// OK copies the results back (names as wide text, passwords and the
// contact as multibyte text, each within the maximum the caller gives)
// and answers 0; cancel answers 101 and leaves the caller's buffers as
// they were.
//
// Password fields are masked; every copy of a secret the dialogs make is
// wiped once it is used or the dialog is cancelled.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "gui/shell/context_help.h"
#include "gui/shell/dialog_base.h"

struct sessLoginRequest;

enum : int {
  IDD_LOGIN = 110,
  IDD_LOGIN_TWO_NAMES = 3173,
  IDD_PASSWORD = 123,
  IDD_CHANGE_PASSWORD = 201,
  IDD_OPEN_REGISTRATION = 142,
  IDD_CONNECTION_INFO = 3058,
  // The login.
  IDC_LOGIN_HEADING = 1208,
  IDC_LOGIN_NAME = 1000,
  IDC_LOGIN_PASSWORD = 1011,
  IDC_LOGIN_PASSWORD_PROMPT = 1349,
  IDC_LOGIN_PASSWORD_LABEL = 1006,
  IDC_LOGIN_NAME_LABEL = 1004,
  IDC_LOGIN_HELP = 1840,
  // The two-name login.
  IDC_LOGIN2_FIRST = 2364,
  IDC_LOGIN2_SECOND = 1018,
  IDC_LOGIN2_PASSWORD = 2365,
  IDC_LOGIN2_PASSWORD_PROMPT = 2367,
  IDC_LOGIN2_SECOND_LABEL = 1350,
  IDC_LOGIN2_FIRST_LABEL = 2366,
  IDC_LOGIN2_HELP = 2368,
  // The password.
  IDC_PASSWORD_HEADING = 1209,
  IDC_PASSWORD_NAME = 1210,
  IDC_PASSWORD_EDIT = 1211,
  IDC_PASSWORD_LABEL = 1302,
  IDC_PASSWORD_HELP = 1842,
  // The change of password.
  IDC_CHANGE_HEADING = 1374,
  IDC_CHANGE_NODE = 1376,
  IDC_CHANGE_OLD = 1378,
  IDC_CHANGE_NEW = 1379,
  IDC_CHANGE_AGAIN = 1383,
  IDC_CHANGE_LABEL = 1375,
  IDC_CHANGE_OLD_LABEL = 1380,
  IDC_CHANGE_NEW_LABEL = 1381,
  IDC_CHANGE_AGAIN_LABEL = 1382,
  IDC_CHANGE_HELP = 1834,
  // The open registration.
  IDC_REG_HEADING = 1290,
  IDC_REG_NODE = 1519,
  IDC_REG_PASSWORD = 1293,
  IDC_REG_AGAIN = 1294,
  IDC_REG_CONTACT = 1291,
  IDC_REG_PASSWORD_LABEL = 1289,
  IDC_REG_AGAIN_LABEL = 1288,
  IDC_REG_CONTACT_LABEL = 1292,
  IDC_REG_HELP = 1841,
  // The connection information.
  IDC_CONN_HEADING = 1759,
  IDC_CONN_HELP = 1835,
  IDC_CONN_DETAILS = 2308,
};

// The dialogs' common part: the heading in the application's bold font,
// the context-help table (F1 on a control, the Help button's own topic).
class DLoginDialogBase : public DDialog {
 public:
  DLoginDialogBase(int templateId, int headingId, int helpButton, uint32_t topic);
  const DIfcContextHelp& contextHelp() const { return help_; }

 protected:
  bool onInitDialog() override;
  bool onHelp(int controlId) override;
  void onDestroy() override;
  // The text of a control, and a secret read from an edit (wiped by the
  // caller with wipeText).
  std::u16string textOf(int id) const;
  void setTextOf(int id, unsigned msgNum);
  void focusAndSelect(int id);
  // OK and cancel empty the edits that held secrets first.
  void onOK() override;
  void onCancel() override;

  DIfcContextHelp help_;
  std::vector<int> secrets_;

 private:
  int headingId_;
  uint32_t topic_;
};

class DLoginWindow : public DLoginDialogBase {
 public:
  DLoginWindow(const qsChar* name, size_t nameMax, size_t passwordMax, bool passwordWanted,
               int labelChoice);
  ~DLoginWindow() override;
  std::u16string name;
  std::u16string password;

 protected:
  bool onInitDialog() override;
  void onOK() override;

 private:
  size_t nameMax_, passwordMax_;
  bool wanted_;
  int label_;
};

class DEAuthLoginWindow : public DLoginDialogBase {
 public:
  DEAuthLoginWindow(const qsChar* first, size_t firstMax, const qsChar* second, size_t secondMax,
                    size_t passwordMax, bool passwordWanted);
  ~DEAuthLoginWindow() override;
  std::u16string first, second, password;

 protected:
  bool onInitDialog() override;
  void onOK() override;

 private:
  size_t firstMax_, secondMax_, passwordMax_;
  bool wanted_;
};

class DPassword : public DLoginDialogBase {
 public:
  DPassword(const qsChar* name, size_t passwordMax, int labelChoice);
  ~DPassword() override;
  std::u16string password;

 protected:
  bool onInitDialog() override;
  void onOK() override;

 private:
  std::u16string name_;
  size_t passwordMax_;
  int label_;
};

class DChangePassword : public DLoginDialogBase {
 public:
  // mode 1: the password expired; 0: a change the user asked for.
  DChangePassword(int mode, const qsChar* node, size_t maxWithTerminator, int labelChoice);
  ~DChangePassword() override;
  std::u16string oldPassword, newPassword;

 protected:
  bool onInitDialog() override;
  void onOK() override;

 private:
  int mode_;
  std::u16string node_;
  size_t max_;
  int label_;
};

class DOpenRegistration : public DLoginDialogBase {
 public:
  DOpenRegistration(const qsChar* node, size_t passwordMax, size_t contactMax);
  ~DOpenRegistration() override;
  std::u16string password, contact;

 protected:
  bool onInitDialog() override;
  void onOK() override;

 private:
  std::u16string node_;
  size_t passwordMax_, contactMax_;
};

class DConnectionInfo : public DLoginDialogBase {
 public:
  explicit DConnectionInfo(const sessLoginRequest& record);

 protected:
  bool onInitDialog() override;

 private:
  const sessLoginRequest& record_;
};

// The runners. Maximums count characters of a name and bytes of a
// multibyte buffer without its terminator (the buffers hold one more).
int runLoginDialog(qsChar* name, size_t nameMax, char* password, size_t passwordMax, bool passwordWanted,
                   int labelChoice);
int runTwoNameLoginDialog(qsChar* first, size_t firstMax, qsChar* second, size_t secondMax, char* password,
                          size_t passwordMax, bool passwordWanted);
// The password comes back upper-cased.
int runPasswordDialog(const qsChar* name, char* password, size_t passwordMax, int labelChoice);
// maxWithTerminator: the size of each buffer.
int runChangePasswordDialog(int mode, const qsChar* node, char* oldPassword, char* newPassword,
                            size_t maxWithTerminator, int labelChoice);
int runOpenRegistrationDialog(const qsChar* node, char* password, size_t passwordMax, char* contact,
                              size_t contactMax);
void runConnectionInfoDialog(const sessLoginRequest& record);

// Wipes the characters of a text that held a secret, then empties it.
void wipeText(std::u16string& text);

// What the connection information shows: the record's names and texts
// (the texts as the session's connection details prepare them).
enum : int {
  kConnRetention = 0,
  kConnServerLevels = 1,
  kConnAgentLevels = 2,  // present only for a session through a storage agent
  kConnLastAccess = 3,
  kConnAuthority = 4,
  kConnBackupDelete = 5,
  kConnArchiveDelete = 6,
  kConnCipher = 7,
  kConnNode = 100,
  kConnOwner = 101,
};
struct ConnectionInfoRow {
  int label;
  int value;
  unsigned labelMsg;
  int slot;
};
const std::vector<ConnectionInfoRow>& connectionInfoRows();
// The storage agent's fields, emptied and disabled without one.
const std::vector<ConnectionInfoRow>& connectionAgentRows();
std::u16string connectionInfoValue(const sessLoginRequest& record, int slot);
