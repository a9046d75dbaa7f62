/*
 * Asks for sign-on names and passwords in modal dialogs and shows the details of a session. Each
 * dialog's onInitDialog fills in texts and length limits; in those that take input, onOK copies
 * the controls into members and only then calls the base onOK, which blanks the controls listed in
 * secrets_. The run functions copy the members into the caller's buffers after kIdOk, and
 * otherwise return 101 and leave the buffers alone. Password members live until the dialog object
 * is destroyed, and its destructor wipes them. The connection information takes no input and is
 * laid out from two tables of rows.
 */
#include "gui/shell/login_dialogs.h"

#include <cstring>
#include <string>

#include "common/nls/msg_box.h"
#include "gui/controllers/gui_rc_map.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/qel_application.h"
#include "host/random_bytes.h"
#include "host/ui/application.h"
#include "host/ui/controls.h"
#include "host/utf.h"
#include "session/signon/sess_login.h"

using namespace host::ui;

namespace {

constexpr int kRcNameMissing = 423;  // told by the two-name login's empty first name

// Overwrites the characters before clearing, because clear() only resets the length and leaves the
// old bytes in the buffer.
void wipeBytes(std::string& s) {
  if (!s.empty()) host::secureWipe(s.data(), s.size());
  s.clear();
}

// The text as multibyte text of at most max bytes (whole characters),
// terminated, into out.
void toMultibyte(const std::u16string& text, char* out, size_t max) {
  // This copy may hold a password, so it is wiped at the end, once the bytes are in out.
  std::string mb = host::toUtf8(text);
  // The loop below moves the cut back while the first byte left out is a UTF-8 continuation byte.
  // With max 1 and a two-byte character C3 A9, n starts at 1, A9 is a continuation byte, and n
  // falls to 0, so half a character is never copied.
  size_t n = mb.size() <= max ? mb.size() : max;
  while (n > 0 && n < mb.size() && (static_cast<unsigned char>(mb[n]) & 0xC0) == 0x80) --n;
  std::memcpy(out, mb.data(), n);
  // Since n can equal max, out must have room for max + 1 bytes.
  out[n] = 0;
  wipeBytes(mb);
}

// Here max counts UTF-16 units, not bytes, and leaves out the terminator: out needs max + 1 units.
// Longer text is cut.
void toWide(const std::u16string& text, qsChar* out, size_t max) {
  const size_t n = text.size() <= max ? text.size() : max;
  std::memcpy(out, text.data(), n * sizeof(qsChar));
  out[n] = 0;
}

std::u16string fromMultibyte(const char* text) { return host::toUtf16(text != nullptr ? text : ""); }

// Changes only a to z; accented and other letters stay as typed. The length never changes, so a
// limit checked before still holds.
void upperAscii(std::u16string& s) {
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
}

void limit(Window& dialog, int id, size_t max) {
  if (Control* c = dialog.control(id)) c->setLimitText(static_cast<int>(max));
}

}  // namespace

// Must run before a password string is assigned again or destroyed, as neither of these overwrites
// the old characters. The size is in bytes, two for each character. The string is empty afterwards
// and can be reused.
void wipeText(std::u16string& text) {
  if (!text.empty()) host::secureWipe(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

// Uses the main window as parent if there is an application, and none otherwise. The Help button
// opens the topic for the whole dialog, while onHelp opens the one for a single control.
DLoginDialogBase::DLoginDialogBase(int templateId, int headingId, int helpButton, uint32_t topic)
    : DDialog(templateId, app() != nullptr ? app()->mainWindow() : nullptr), headingId_(headingId), topic_(topic) {
  addCommand(helpButton, [this] {
    if (app() != nullptr) app()->winHelp(topic_, kHelpContext);
  });
}

// Returns the base's focus result. The derived dialogs ignore it: those that set the focus
// themselves return false, and those that leave it alone return true.
bool DLoginDialogBase::onInitDialog() {
  const bool focus = DDialog::onInitDialog();
  if (auto* a = dynamic_cast<DQelApplication*>(app()))
    if (Window* heading = item(headingId_)) heading->setFont(a->boldFont());
  return focus;
}

// A control without a registered topic returns false and opens nothing. After opening help the
// dialog brings itself to the top again.
bool DLoginDialogBase::onHelp(int controlId) {
  uint32_t topic = 0;
  if (help_.getHelpId(controlId, &topic) == 0) return false;
  if (app() != nullptr) app()->winHelp(topic, kHelpContext);
  bringToTop();
  return true;
}

void DLoginDialogBase::onDestroy() {
  help_.clearHelpIds();
  DDialog::onDestroy();
}

// A missing control reads as empty text, so callers need no null check, but they cannot tell it
// from a field left blank.
std::u16string DLoginDialogBase::textOf(int id) const {
  Window* w = item(id);
  return w != nullptr ? w->text() : std::u16string();
}

void DLoginDialogBase::setTextOf(int id, unsigned msgNum) {
  if (Window* w = item(id)) w->setText(guiGetMessage(msgNum));
}

// Blanks the secret controls before the dialog closes, so a derived onOK must read them first;
// after this call textOf() on them gives empty text. A derived onOK that refuses the input returns
// without coming here, which leaves the fields filled and the dialog open.
void DLoginDialogBase::onOK() {
  for (int id : secrets_)
    if (Window* w = item(id)) w->setText(u"");
  DDialog::onOK();
}

// A cancel blanks the same controls, but nothing has to be read first.
void DLoginDialogBase::onCancel() {
  for (int id : secrets_)
    if (Window* w = item(id)) w->setText(u"");
  DDialog::onCancel();
}

// Selects the whole text before setting the focus, so that typing replaces the refused entry.
void DLoginDialogBase::focusAndSelect(int id) {
  if (Control* c = control(id)) {
    c->setSel(0, -1);
    c->setFocus();
  }
}

// The login.

DLoginWindow::DLoginWindow(const qsChar* n, size_t nameMax, size_t passwordMax, bool passwordWanted,
                           int labelChoice)
    : DLoginDialogBase(IDD_LOGIN, IDC_LOGIN_HEADING, IDC_LOGIN_HELP, 0x80000730),
      name(n != nullptr ? n : u""),
      nameMax_(nameMax),
      passwordMax_(passwordMax),
      wanted_(passwordWanted),
      label_(labelChoice) {
  // Only the first pair names its type; the braces after it take that type, as the list's element
  // type is deduced from the first element.
  for (auto [id, topic] : {std::pair<int, uint32_t>{IDC_LOGIN_NAME_LABEL, 0x800003ECu}, {IDC_LOGIN_NAME, 0x800003E8u},
                           {IDC_LOGIN_PASSWORD, 0x800003F3u}, {kIdOk, 0x8000075Bu}, {kIdCancel, 0x8000073Eu},
                           {IDC_LOGIN_HELP, 0x8000073Fu}})
    help_.setHelpId(id, topic);
  // Names the controls that the base blanks on OK and on cancel. A new password field must be
  // added here, or its text stays in the control.
  secrets_ = {IDC_LOGIN_PASSWORD};
}

DLoginWindow::~DLoginWindow() { wipeText(password); }

bool DLoginWindow::onInitDialog() {
  DLoginDialogBase::onInitDialog();
  setText(guiGetMessage(MSG_LOGIN_TITLE));
  setTextOf(IDC_LOGIN_HEADING, MSG_LOGIN_HEADING);
  setTextOf(IDC_LOGIN_PASSWORD_PROMPT, MSG_LOGIN_PASSWORD_PROMPT);
  // A label choice of 1 asks for a user id; any other value asks for a node.
  setTextOf(IDC_LOGIN_PASSWORD_LABEL, label_ == 1 ? MSG_LOGIN_USERID_LABEL : MSG_LOGIN_NODE_LABEL);
  setTextOf(kIdOk, MSG_LOGIN_OK);
  setTextOf(kIdCancel, MSG_LOGIN_CANCEL);
  setTextOf(IDC_LOGIN_HELP, MSG_GUI_HELP);
  // The limits are set before the name is filled in. They keep typed text within the sizes that
  // runLoginDialog later applies when it copies out.
  limit(*this, IDC_LOGIN_NAME, nameMax_);
  limit(*this, IDC_LOGIN_PASSWORD, passwordMax_);
  if (Window* w = item(IDC_LOGIN_NAME)) w->setText(name);
  // When no password is wanted the field is disabled, not hidden; onOK still reads it and gets
  // whatever it holds.
  if (!wanted_) {
    if (Window* w = item(IDC_LOGIN_PASSWORD)) w->enable(false);
    if (Window* w = item(IDC_LOGIN_PASSWORD_PROMPT)) w->enable(false);
  }
  // Puts the focus on the first field still to be filled: the password if a name is known and a
  // password is wanted, otherwise the name.
  if (Window* w = item(!name.empty() && wanted_ ? IDC_LOGIN_PASSWORD : IDC_LOGIN_NAME)) w->setFocus();
  return false;
}

// The old password is wiped before the assignment, which could otherwise leave its characters
// behind. Both fields are read before the base call blanks the password. An empty name or password
// is accepted here, unlike in DPassword.
void DLoginWindow::onOK() {
  name = textOf(IDC_LOGIN_NAME);
  wipeText(password);
  password = textOf(IDC_LOGIN_PASSWORD);
  DLoginDialogBase::onOK();
}

// The name serves as both input and output: its text is offered in the dialog and replaced on OK.
// nameMax counts UTF-16 units and passwordMax bytes, both without the terminator, so each buffer
// needs one element more. The password is passed on in the case it was typed.
int runLoginDialog(qsChar* name, size_t nameMax, char* password, size_t passwordMax, bool passwordWanted,
                   int labelChoice) {
  DLoginWindow d(name, nameMax, passwordMax, passwordWanted, labelChoice);
  if (d.doModal() != kIdOk) return 101;
  toWide(d.name, name, nameMax);
  toMultibyte(d.password, password, passwordMax);
  return 0;
}

// The two-name login.

DEAuthLoginWindow::DEAuthLoginWindow(const qsChar* f, size_t firstMax, const qsChar* s, size_t secondMax,
                                     size_t passwordMax, bool passwordWanted)
    : DLoginDialogBase(IDD_LOGIN_TWO_NAMES, IDC_LOGIN_HEADING, IDC_LOGIN2_HELP, 0x80000940),
      first(f != nullptr ? f : u""),
      second(s != nullptr ? s : u""),
      firstMax_(firstMax),
      secondMax_(secondMax),
      passwordMax_(passwordMax),
      wanted_(passwordWanted) {
  for (auto [id, topic] : {std::pair<int, uint32_t>{IDC_LOGIN2_FIRST, 0x8000093Cu}, {IDC_LOGIN2_PASSWORD, 0x8000093Du},
                           {IDC_LOGIN2_SECOND, 0x800003FAu}, {kIdOk, 0x8000075Bu}, {kIdCancel, 0x8000073Eu},
                           {IDC_LOGIN2_HELP, 0x80000940u}})
    help_.setHelpId(id, topic);
  secrets_ = {IDC_LOGIN2_PASSWORD};
}

DEAuthLoginWindow::~DEAuthLoginWindow() { wipeText(password); }

bool DEAuthLoginWindow::onInitDialog() {
  DLoginDialogBase::onInitDialog();
  setText(guiGetMessage(MSG_LOGIN_TITLE));
  setTextOf(IDC_LOGIN_HEADING, MSG_LOGIN_HEADING);
  setTextOf(IDC_LOGIN2_FIRST_LABEL, MSG_LOGIN_NODE_LABEL);
  setTextOf(IDC_LOGIN2_SECOND_LABEL, MSG_LOGIN_USERID_LABEL);
  setTextOf(IDC_LOGIN2_PASSWORD_PROMPT, MSG_LOGIN_PASSWORD_PROMPT);
  setTextOf(kIdOk, MSG_LOGIN_OK);
  setTextOf(kIdCancel, MSG_LOGIN_CANCEL);
  setTextOf(IDC_LOGIN2_HELP, MSG_GUI_HELP);
  limit(*this, IDC_LOGIN2_FIRST, firstMax_);
  limit(*this, IDC_LOGIN2_SECOND, secondMax_);
  limit(*this, IDC_LOGIN2_PASSWORD, passwordMax_);
  if (Window* w = item(IDC_LOGIN2_FIRST)) w->setText(first);
  if (Window* w = item(IDC_LOGIN2_SECOND)) w->setText(second);
  if (!wanted_) {
    if (Window* w = item(IDC_LOGIN2_PASSWORD)) w->enable(false);
    if (Window* w = item(IDC_LOGIN2_PASSWORD_PROMPT)) w->enable(false);
  }
  // Goes to the first name if that is empty, then to the second if that is empty or no password is
  // wanted, and otherwise to the password. With both names known and no password wanted, the
  // second name gets the focus.
  const int focus = first.empty()                    ? IDC_LOGIN2_FIRST
                    : second.empty() || !wanted_ ? IDC_LOGIN2_SECOND
                                                     : IDC_LOGIN2_PASSWORD;
  if (Window* w = item(focus)) w->setFocus();
  return false;
}

void DEAuthLoginWindow::onOK() {
  first = textOf(IDC_LOGIN2_FIRST);
  // Only the first name is required. The return comes before the base call, so the dialog stays
  // open and a password already typed stays in its field; an empty second name is accepted.
  if (first.empty()) {
    focusAndSelect(IDC_LOGIN2_FIRST);
    qsMessageBoxMsg(static_cast<unsigned>(guiRcToMessage(kRcNameMissing)), QS_BOX_ERROR, nullptr);
    return;
  }
  second = textOf(IDC_LOGIN2_SECOND);
  wipeText(password);
  password = textOf(IDC_LOGIN2_PASSWORD);
  DLoginDialogBase::onOK();
}

// Both names are input and output, as in the single-name login, each with its own limit and room
// for a terminator beyond it. On 101 the caller's names are still the ones passed in.
int runTwoNameLoginDialog(qsChar* first, size_t firstMax, qsChar* second, size_t secondMax, char* password,
                          size_t passwordMax, bool passwordWanted) {
  DEAuthLoginWindow d(first, firstMax, second, secondMax, passwordMax, passwordWanted);
  if (d.doModal() != kIdOk) return 101;
  toWide(d.first, first, firstMax);
  toWide(d.second, second, secondMax);
  toMultibyte(d.password, password, passwordMax);
  return 0;
}

// The password.

DPassword::DPassword(const qsChar* name, size_t passwordMax, int labelChoice)
    : DLoginDialogBase(IDD_PASSWORD, IDC_PASSWORD_HEADING, IDC_PASSWORD_HELP, 0x80000732),
      name_(name != nullptr ? name : u""),
      passwordMax_(passwordMax),
      label_(labelChoice) {
  for (auto [id, topic] : {std::pair<int, uint32_t>{IDC_PASSWORD_EDIT, 0x800004BBu}, {kIdOk, 0x8000073Du},
                           {kIdCancel, 0x8000073Eu}, {IDC_PASSWORD_HELP, 0x8000073Fu}})
    help_.setHelpId(id, topic);
  secrets_ = {IDC_PASSWORD_EDIT};
}

DPassword::~DPassword() { wipeText(password); }

bool DPassword::onInitDialog() {
  DLoginDialogBase::onInitDialog();
  setText(guiGetMessage(MSG_LOGIN_TITLE));
  setTextOf(IDC_PASSWORD_HEADING, MSG_PASSWORD_HEADING);
  setTextOf(IDC_PASSWORD_LABEL, label_ == 1 ? MSG_PASSWORD_USERID_LABEL : MSG_PASSWORD_NODE_LABEL);
  setTextOf(kIdOk, MSG_LOGIN_OK);
  setTextOf(kIdCancel, MSG_PASSWORD_CANCEL);
  setTextOf(IDC_PASSWORD_HELP, MSG_GUI_HELP);
  // The name is only shown; onOK never reads it back, and runPasswordDialog takes it as a
  // constant.
  if (Window* w = item(IDC_PASSWORD_NAME)) w->setText(name_);
  limit(*this, IDC_PASSWORD_EDIT, passwordMax_);
  if (Window* w = item(IDC_PASSWORD_EDIT)) w->setFocus();
  return false;
}

void DPassword::onOK() {
  wipeText(password);
  password = textOf(IDC_PASSWORD_EDIT);
  // An empty password is refused with the heading's text as the message, and the dialog stays
  // open.
  if (password.empty()) {
    qsMessageBoxMsg(MSG_PASSWORD_HEADING, QS_BOX_ERROR, nullptr);
    return;
  }
  DLoginDialogBase::onOK();
}

int runPasswordDialog(const qsChar* name, char* password, size_t passwordMax, int labelChoice) {
  DPassword d(name, passwordMax, labelChoice);
  if (d.doModal() != kIdOk) return 101;
  // Unlike the two logins, this one folds the password to upper case, so "abc1" reaches the caller
  // as "ABC1". It has to happen before the conversion, as upperAscii works on the wide text.
  upperAscii(d.password);
  toMultibyte(d.password, password, passwordMax);
  return 0;
}

// The change of password.

DChangePassword::DChangePassword(int mode, const qsChar* node, size_t maxWithTerminator, int labelChoice)
    : DLoginDialogBase(IDD_CHANGE_PASSWORD, IDC_CHANGE_HEADING, IDC_CHANGE_HELP, 0x8000072A),
      mode_(mode),
      node_(node != nullptr ? node : u""),
      max_(maxWithTerminator),
      label_(labelChoice) {
  for (auto [id, topic] : {std::pair<int, uint32_t>{IDC_CHANGE_OLD, 0x80000562u}, {IDC_CHANGE_NEW, 0x80000563u},
                           {IDC_CHANGE_AGAIN, 0x80000567u}, {kIdOk, 0x80000760u}, {kIdCancel, 0x8000073Eu},
                           {IDC_CHANGE_HELP, 0x8000073Fu}})
    help_.setHelpId(id, topic);
  secrets_ = {IDC_CHANGE_OLD, IDC_CHANGE_NEW, IDC_CHANGE_AGAIN};
}

DChangePassword::~DChangePassword() {
  wipeText(oldPassword);
  wipeText(newPassword);
}

bool DChangePassword::onInitDialog() {
  DLoginDialogBase::onInitDialog();
  // Mode 1 announces an expired password; any other mode is an ordinary change. The same message
  // serves as window title and heading.
  const unsigned title = mode_ == 1 ? MSG_CHANGE_EXPIRED_TITLE : MSG_CHANGE_TITLE;
  setText(guiGetMessage(title));
  setTextOf(IDC_CHANGE_HEADING, title);
  setTextOf(IDC_CHANGE_LABEL, label_ == 1 ? MSG_CHANGE_USERID_LABEL : MSG_CHANGE_NODE_LABEL);
  setTextOf(IDC_CHANGE_OLD_LABEL, MSG_CHANGE_OLD);
  setTextOf(IDC_CHANGE_NEW_LABEL, MSG_CHANGE_NEW);
  setTextOf(IDC_CHANGE_AGAIN_LABEL, MSG_CHANGE_AGAIN);
  setTextOf(kIdOk, MSG_CHANGE_OK);
  setTextOf(kIdCancel, MSG_CHANGE_CANCEL);
  setTextOf(IDC_CHANGE_HELP, MSG_GUI_HELP);
  if (Window* w = item(IDC_CHANGE_NODE)) w->setText(node_);
  // The maximum includes the terminator here, so the fields take one character less; the test for
  // 0 keeps the subtraction from wrapping.
  const size_t chars = max_ > 0 ? max_ - 1 : 0;
  for (int id : {IDC_CHANGE_OLD, IDC_CHANGE_NEW, IDC_CHANGE_AGAIN}) limit(*this, id, chars);
  if (Window* w = item(IDC_CHANGE_OLD)) w->setFocus();
  return false;
}

// Checks the new password before reading the old one, so oldPassword is filled only when the
// dialog is about to close. Both entries are folded to upper case before the comparison: "Abc1"
// and "aBC1" count as equal.
void DChangePassword::onOK() {
  std::u16string again = textOf(IDC_CHANGE_AGAIN);
  wipeText(newPassword);
  newPassword = textOf(IDC_CHANGE_NEW);
  upperAscii(again);
  upperAscii(newPassword);
  const bool differ = again != newPassword;
  // The repeated entry is a local that no destructor wipes, so it is wiped here, before either way
  // out. The result of the comparison has to be kept in differ first.
  wipeText(again);
  // Two blank entries are equal and get the message for an empty password; one blank entry counts
  // as a difference. Either way the dialog stays open with the new password selected.
  if (differ || newPassword.empty()) {
    qsMessageBoxMsg(differ ? MSG_GUI_PASSWORDS_DIFFER : MSG_GUI_PASSWORD_EMPTY, QS_BOX_ERROR, nullptr);
    wipeText(newPassword);
    focusAndSelect(IDC_CHANGE_NEW);
    return;
  }
  wipeText(oldPassword);
  oldPassword = textOf(IDC_CHANGE_OLD);
  upperAscii(oldPassword);
  DLoginDialogBase::onOK();
}

int runChangePasswordDialog(int mode, const qsChar* node, char* oldPassword, char* newPassword,
                            size_t maxWithTerminator, int labelChoice) {
  // A size of 0 leaves no room even for a terminator, and the subtraction below would wrap to a
  // huge limit.
  if (maxWithTerminator == 0) return 101;
  DChangePassword d(mode, node, maxWithTerminator, labelChoice);
  if (d.doModal() != kIdOk) return 101;
  // toMultibyte wants the limit without the terminator: for a buffer of 65 bytes it gets 64 and
  // writes the null at most into the last byte.
  toMultibyte(d.oldPassword, oldPassword, maxWithTerminator - 1);
  toMultibyte(d.newPassword, newPassword, maxWithTerminator - 1);
  return 0;
}

// The open registration.

DOpenRegistration::DOpenRegistration(const qsChar* node, size_t passwordMax, size_t contactMax)
    : DLoginDialogBase(IDD_OPEN_REGISTRATION, IDC_REG_HEADING, IDC_REG_HELP, 0x80000731),
      node_(node != nullptr ? node : u""),
      passwordMax_(passwordMax),
      contactMax_(contactMax) {
  for (auto [id, topic] : {std::pair<int, uint32_t>{IDC_REG_CONTACT, 0x8000050Bu}, {IDC_REG_PASSWORD, 0x8000050Du},
                           {IDC_REG_AGAIN, 0x8000050Eu}, {kIdOk, 0x8000073Du}, {kIdCancel, 0x8000073Eu},
                           {IDC_REG_HELP, 0x8000073Fu}})
    help_.setHelpId(id, topic);
  secrets_ = {IDC_REG_PASSWORD, IDC_REG_AGAIN};
}

DOpenRegistration::~DOpenRegistration() { wipeText(password); }

bool DOpenRegistration::onInitDialog() {
  DLoginDialogBase::onInitDialog();
  setText(guiGetMessage(MSG_REG_TITLE));
  setTextOf(IDC_REG_HEADING, MSG_REG_HEADING);
  setTextOf(IDC_REG_PASSWORD_LABEL, MSG_REG_PASSWORD);
  setTextOf(IDC_REG_AGAIN_LABEL, MSG_REG_AGAIN);
  setTextOf(IDC_REG_CONTACT_LABEL, MSG_REG_CONTACT);
  setTextOf(kIdOk, MSG_REG_OK);
  setTextOf(kIdCancel, MSG_REG_CANCEL);
  setTextOf(IDC_REG_HELP, MSG_GUI_HELP);
  if (Window* w = item(IDC_REG_NODE)) w->setText(node_);
  limit(*this, IDC_REG_PASSWORD, passwordMax_);
  limit(*this, IDC_REG_AGAIN, passwordMax_);
  limit(*this, IDC_REG_CONTACT, contactMax_);
  return true;
}

// Follows the same steps as DChangePassword::onOK: fold both entries, compare, wipe the repeat,
// then refuse a difference or an empty password. Here a refusal leaves the focus where it is. The
// contact is read only after the passwords pass, and may be empty.
void DOpenRegistration::onOK() {
  std::u16string again = textOf(IDC_REG_AGAIN);
  wipeText(password);
  password = textOf(IDC_REG_PASSWORD);
  upperAscii(again);
  upperAscii(password);
  const bool differ = again != password;
  wipeText(again);
  if (differ || password.empty()) {
    qsMessageBoxMsg(differ ? MSG_GUI_PASSWORDS_DIFFER : MSG_GUI_PASSWORD_EMPTY, QS_BOX_ERROR, nullptr);
    wipeText(password);
    return;
  }
  contact = textOf(IDC_REG_CONTACT);
  DLoginDialogBase::onOK();
}

// The password arrives in upper case from onOK, while the contact keeps its case. Both limits
// count bytes without the terminator.
int runOpenRegistrationDialog(const qsChar* node, char* password, size_t passwordMax, char* contact,
                              size_t contactMax) {
  DOpenRegistration d(node, passwordMax, contactMax);
  if (d.doModal() != kIdOk) return 101;
  toMultibyte(d.password, password, passwordMax);
  toMultibyte(d.contact, contact, contactMax);
  return 0;
}

// The connection information.

DConnectionInfo::DConnectionInfo(const sessLoginRequest& record)
    : DLoginDialogBase(IDD_CONNECTION_INFO, IDC_CONN_HEADING, IDC_CONN_HELP, 0x8000072B), record_(record) {}

bool DConnectionInfo::onInitDialog() {
  DLoginDialogBase::onInitDialog();
  setText(guiGetMessage(MSG_CONN_TITLE));
  setTextOf(kIdOk, MSG_CONN_OK);
  setTextOf(IDC_CONN_HELP, MSG_GUI_HELP);
  setTextOf(IDC_CONN_HEADING, MSG_CONN_HEADING);
  for (const ConnectionInfoRow& row : connectionInfoRows()) {
    setTextOf(row.label, row.labelMsg);
    if (Window* w = item(row.value)) w->setText(connectionInfoValue(record_, row.slot));
  }
  for (auto [id, msg] : {std::pair<int, unsigned>{2336, MSG_CONN_CLIENT}, {2337, MSG_CONN_SERVER}, {2340, MSG_CONN_AGENT},
                         {IDC_CONN_DETAILS, MSG_CONN_DETAILS}})
    setTextOf(id, msg);
  // The storage agent's part: its levels when the session reached it.
  const bool agent = record_.texts[kConnAgentLevels] != nullptr;
  for (const ConnectionInfoRow& row : connectionAgentRows()) {
    setTextOf(row.label, row.labelMsg);
    Window* w = item(row.value);
    if (w == nullptr) continue;
    // Without an agent the values must be blanked explicitly: connectionInfoValue would still
    // return the node and owner for the first two rows.
    w->setText(agent ? connectionInfoValue(record_, row.slot) : std::u16string());
    if (!agent) w->enable(false);
    if (!agent)
      if (Window* label = item(row.label)) label->enable(false);
  }
  if (!agent) {
    if (Window* w = item(IDC_CONN_DETAILS)) w->enable(false);
    // This is the control given the MSG_CONN_AGENT text above; it is greyed along with the rows it
    // belongs to.
    if (Window* w = item(2340)) w->enable(false);
  }
  return true;
}

void runConnectionInfoDialog(const sessLoginRequest& record) {
  DConnectionInfo d(record);
  d.doModal();
}

// What the connection information shows where.

const std::vector<ConnectionInfoRow>& connectionInfoRows() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. Each row ties a label and a value control to a message and a slot; a row added here is
  // shown without further code in the dialog.
  static const std::vector<ConnectionInfoRow> rows = {
      {1760, 1761, MSG_CONN_NODE, kConnNode},
      {1762, 1763, MSG_CONN_OWNER, kConnOwner},
      {1764, 1765, MSG_CONN_LEVEL, kConnServerLevels},
      {1766, 1767, MSG_CONN_LAST_ACCESS, kConnLastAccess},
      {1768, 1769, MSG_CONN_AUTHORITY, kConnAuthority},
      {1770, 1771, MSG_CONN_BACKUP_DELETE, kConnBackupDelete},
      {1772, 1773, MSG_CONN_ARCHIVE_DELETE, kConnArchiveDelete},
      {1774, 1775, MSG_CONN_SECURITY, kConnCipher},
      {2338, 2339, MSG_CONN_RETENTION, kConnRetention},
  };
  return rows;
}

const std::vector<ConnectionInfoRow>& connectionAgentRows() {
  // The first two rows use the same slots as the table above, so with an agent the node and owner
  // appear twice with equal values; only the level comes from a slot of its own.
  static const std::vector<ConnectionInfoRow> rows = {
      {2028, 2030, MSG_CONN_NODE, kConnNode},
      {2034, 2037, MSG_CONN_OWNER, kConnOwner},
      {2039, 2040, MSG_CONN_LEVEL, kConnAgentLevels},
  };
  return rows;
}

// The node and owner come from fields of their own and are therefore handled before texts is
// indexed. Any other slot is checked against both ends of the array, and an unknown slot or a null
// text gives an empty string.
std::u16string connectionInfoValue(const sessLoginRequest& r, int slot) {
  switch (slot) {
    case kConnNode: return r.nodeName;
    case kConnOwner: return r.userid;
    default:
      return slot >= 0 && slot < static_cast<int>(LOGIN_DETAIL_TEXTS) ? fromMultibyte(r.texts[slot]) : u"";
  }
}
