/*
 * Serves five communication pages with one class: the kind given to the constructor picks the
 * template, the field checks, and the options that load shows and storeValues writes. initPage
 * fills and greys the controls, and onCommand then marks edits and passes field events to checks_.
 * A page does not turn into another kind; choosing a different method asks the sheet to switch to
 * that kind's page. The method is therefore stored from kind_, the page's own kind, and not from
 * the list's selection.
 */
#include "gui/prefs/pages/comm_pages.h"

#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_sheet.h"
#include "host/ui/application.h"
#include "platform/os_version.h"

using namespace prefsres;

namespace {

constexpr unsigned kTitle = 15380;
constexpr unsigned kMsgMethodFrame = 15391;
constexpr unsigned kMsgMethodLabel = 15381;
constexpr unsigned kMsgDuration = 15392;
constexpr unsigned kMsgDurationUnit = 24111;
constexpr unsigned kMsgInterval = 15393;
constexpr unsigned kMsgIntervalUnit = 24112;
constexpr unsigned kMsgAddress = 15457;
constexpr unsigned kMsgPort = 15455;
constexpr unsigned kMsgAdminPort = 4044;
constexpr unsigned kMsgBuffer = 15456;
constexpr unsigned kMsgWindow = 15458;
constexpr unsigned kMsgNoDelay = 15459;
constexpr unsigned kMsgSsl = 10027;
constexpr unsigned kMsgTcpFrame = 24070;
constexpr unsigned kMsgV6TcpFrame = 24069;
constexpr unsigned kMsgLookup = 24278;
constexpr unsigned kMsgPipeFrame = 24076;
constexpr unsigned kMsgPipe = 15395;
constexpr unsigned kMsgShmFrame = 24077;
constexpr unsigned kMsgShmPort = 15397;

// The method list's caption of each page kind.
constexpr unsigned kMethodCaption[] = {15382, 15385, 15389, 15390, 15384};
// Indexed by page kind, like kMethodCaption above, so both tables have to keep the order of the
// PREFS_COMM_ values. A new kind needs an entry in each.
constexpr int kTemplate[] = {kTcpipPage, kV6TcpipPage, kNamedPipePage, kSharedMemPage, kUseDirectoryPage};

// Holds the wait cursor for a scope; the destructor takes back what the constructor added, and
// neither acts without an application object.
class WaitCursor {
 public:
  WaitCursor() {
    if (host::ui::app() != nullptr) host::ui::app()->doWaitCursor(1);
  }
  ~WaitCursor() {
    if (host::ui::app() != nullptr) host::ui::app()->doWaitCursor(-1);
  }
};

// Reads a field as a signed 32-bit number: the parsed value is narrowed first and widened to long
// afterwards, so 4294967295 gives -1 whatever the width of long.
long signedOf(host::ui::Window& w, int id) {
  return static_cast<long>(static_cast<int32_t>(prefsParseUnsigned(prefsFieldText(w, id))));
}

void setLimit(host::ui::Window& w, int id, int chars) {
  if (host::ui::Control* c = w.control(id)) c->setLimitText(chars);
}

// The range is set before the value, so that the value is placed under the limits meant for it. A
// template without the control is passed over.
void setSpin(host::ui::Window& w, int id, int low, int high, long value) {
  if (host::ui::Control* c = w.control(id)) {
    c->setRange(low, high);
    c->setValue(static_cast<int>(value));
  }
}

}  // namespace

// kind indexes kTemplate without a range check, so it has to be one of the five PREFS_COMM_
// values. The derived classes at the end each pass a constant.
DPrefsCommPage::DPrefsCommPage(DGuiData* model, int kind)
    : DPrefsPage(kTemplate[kind], model, kTitle),
      kind_(kind),
      chosen_(kind),
      checks_(*this, DPrefsFieldChecks::LostFocus::kKeepLastEdited) {
  // Adding a field here also makes onCommand handle it, since that asks checks_.has. A field
  // without a check goes to the base class, and its edits do not mark the page modified here.
  checks_.add(kComDuration, prefsIntRange(0, 9999));
  checks_.add(kComInterval, prefsIntRange(0, 65535));
  for (int id : {kComMethod, kComDuration, kComInterval}) setHelpId(id, helpTopic(id));
  if (tcp()) {
    checks_.add(kComBuffer, prefsIntRange(1, 512));
    checks_.add(kComPort, prefsIntRange(1, 32767));
    checks_.add(kComAddress, prefsTextLength(1, 64));
    checks_.add(kComWindow, prefsIntRange(0, 2048));
    // Leaving takes an administrative port of 0 (it then follows the
    // port); as the field loses the focus only version 6 does.
    PrefsCheck onFocusLoss = prefsIntRange(1, 32767);
    if (kind_ == PREFS_COMM_V6TCPIP) {
      // The range check is copied before onFocusLoss is replaced, so the new function can call the
      // old one. The lambda holds its own copy because it is used long after the constructor has
      // returned.
      PrefsCheck positive = onFocusLoss;
      onFocusLoss = [positive](const std::u16string& text) {
        return prefsParseUnsigned(text) == 0 ? true : positive(text);
      };
    }
    // The same text can meet two answers. On the version 4 page 0 is refused as the field loses
    // the focus (1 to 32767) but accepted on leaving (0 to 32767); on the version 6 page both
    // accept it. 40000 fails both checks on either page.
    checks_.add(kComAdminPort, prefsIntRange(0, 32767), onFocusLoss);
    for (int id : {kComAddress, kComPort, kComAdminPort, kComBuffer, kComWindow, kComNoDelay, kComSsl})
      setHelpId(id, helpTopic(id));
    setCheckOnLeaving(true);
  } else if (kind_ == PREFS_COMM_NAMEDPIPE) {
    checks_.add(kComPipe, prefsTextLength(1, 256));
    setHelpId(kComPipe, helpTopic(kComPipe));
  } else if (kind_ == PREFS_COMM_SHAREDMEM) {
    checks_.add(kComShmPort, prefsIntRange(1, 32767));
    setHelpId(kComShmPort, helpTopic(kComShmPort));
    setCheckOnLeaving(true);
  }
}

bool DPrefsCommPage::tcp() const { return kind_ == PREFS_COMM_TCPIP || kind_ == PREFS_COMM_V6TCPIP; }

// The same caption calls serve all five kinds, so a TCP/IP page is also asked for the pipe and
// shared-memory captions. Only the TCP frame's text depends on the kind.
void DPrefsCommPage::initPage() {
  WaitCursor wait;
  prefsSetCaption(*this, kComMethodFrame, kMsgMethodFrame);
  prefsSetCaption(*this, kComMethodLabel, kMsgMethodLabel);
  prefsSetCaption(*this, kComDurationLabel, kMsgDuration);
  prefsSetCaption(*this, kComDurationUnit, kMsgDurationUnit);
  prefsSetCaption(*this, kComIntervalLabel, kMsgInterval);
  prefsSetCaption(*this, kComIntervalUnit, kMsgIntervalUnit);
  prefsSetCaption(*this, kComAddressLabel, kMsgAddress);
  prefsSetCaption(*this, kComPortLabel, kMsgPort);
  prefsSetCaption(*this, kComAdminPortLabel, kMsgAdminPort);
  prefsSetCaption(*this, kComBufferLabel, kMsgBuffer);
  prefsSetCaption(*this, kComWindowLabel, kMsgWindow);
  prefsSetCaption(*this, kComNoDelay, kMsgNoDelay);
  prefsSetCaption(*this, kComSsl, kMsgSsl);
  prefsSetCaption(*this, kComTcpFrame, kind_ == PREFS_COMM_V6TCPIP ? kMsgV6TcpFrame : kMsgTcpFrame);
  prefsSetCaption(*this, kComLookup, kMsgLookup);
  prefsSetCaption(*this, kComPipeFrame, kMsgPipeFrame);
  prefsSetCaption(*this, kComPipeLabel, kMsgPipe);
  prefsSetCaption(*this, kComShmFrame, kMsgShmFrame);
  prefsSetCaption(*this, kComShmLabel, kMsgShmPort);
  load();
  applyEnablingRules();
  // Comes after the enabling rules and turns the lookup button off when no directory is available.
  if (prefsDirectoryAvailable() == 0) prefsEnable(*this, {kComLookup}, false);
}

// Fills the method list and, beside it, listed_, which turns a list position back into a page
// kind. The two differ once a method is skipped: without named pipes, position 2 is shared memory.
// If the list control is absent, listedCount_ stays 0 and chooseMethod ignores any position.
void DPrefsCommPage::fillMethodList() {
  listedCount_ = 0;
  host::ui::Control* list = control(kComMethod);
  if (list == nullptr) return;
  list->resetContent();
  for (int k = PREFS_COMM_TCPIP; k <= PREFS_COMM_USEDIRECTORY; ++k) {
    if (k == PREFS_COMM_NAMEDPIPE && psRunningNTOrLater() == 0) continue;
    if (k == PREFS_COMM_USEDIRECTORY && psIsWin2000OrLater() == 0) continue;
    list->addString(prefsText(kMethodCaption[k]));
    // listedCount_ is still the position of the line just added; the next statement moves it on.
    // This relies on the list keeping the order in which lines are added.
    if (k == kind_) list->setCurSel(listedCount_);
    listed_[listedCount_++] = k;
  }
}

void DPrefsCommPage::load() {
  const DGuiData& m = *model_;
  chosen_ = kind_;
  fillMethodList();
  prefsSetText(*this, kComDuration, m.COMMRESTARTDURATION.valueText().wideStr());
  prefsSetText(*this, kComInterval, m.COMMRESTARTINTERVAL.valueText().wideStr());
  setSpin(*this, kComDurationSpin, 0, 9999, m.COMMRESTARTDURATION.value());
  setSpin(*this, kComIntervalSpin, 0, 65535, m.COMMRESTARTINTERVAL.value());
  // The text limits match the digits of the largest values: four for 9999, five for 65535.
  setLimit(*this, kComDuration, 4);
  setLimit(*this, kComInterval, 5);
  if (tcp()) {
    prefsSetText(*this, kComBuffer, m.TCPBUFFSIZE.valueText().wideStr());
    prefsSetText(*this, kComWindow, m.TCPWINDOWSIZE.valueText().wideStr());
    prefsSetText(*this, kComPort, m.TCPPORT.valueText().wideStr());
    prefsSetText(*this, kComAdminPort, m.TCPADMINPORT.valueText().wideStr());
    prefsSetText(*this, kComAddress, m.TCPSERVERADDRESS.text().wideStr());
    prefsSetCheck(*this, kComNoDelay, m.TCPNODELAY.value() == 1);
    prefsSetCheck(*this, kComSsl, m.SSL.value() == 1);
    setSpin(*this, kComBufferSpin, 1, 512, static_cast<long>(m.TCPBUFFSIZE.value()));
    setSpin(*this, kComWindowSpin, 0, 2048, m.TCPWINDOWSIZE.value());
    setLimit(*this, kComBuffer, 3);
    setLimit(*this, kComWindow, 4);
    setLimit(*this, kComPort, 5);
    setLimit(*this, kComAdminPort, 5);
    setLimit(*this, kComAddress, 64);
  } else if (kind_ == PREFS_COMM_NAMEDPIPE) {
    prefsSetText(*this, kComPipe, m.NAMEDPIPENAME.text().wideStr());
    setLimit(*this, kComPipe, 256);
  } else if (kind_ == PREFS_COMM_SHAREDMEM) {
    prefsSetText(*this, kComShmPort, m.SHMPORT.valueText().wideStr());
    setLimit(*this, kComShmPort, 5);
  }
  // Done last, so that filling the fields does not leave the page looking edited.
  checks_.settleAll();
  setModified(false);
}

// Depends on the model's isEditable answers alone and not on what the controls hold, unlike the
// backup page's rules.
void DPrefsCommPage::applyEnablingRules() {
  const DGuiData& m = *model_;
  prefsEnable(*this, {kComMethodFrame, kComMethodLabel, kComMethod}, m.COMMMETHOD.isEditable());
  prefsEnable(*this, {kComDurationLabel, kComDuration, kComDurationSpin, kComDurationUnit},
              m.COMMRESTARTDURATION.isEditable());
  prefsEnable(*this, {kComIntervalLabel, kComInterval, kComIntervalSpin, kComIntervalUnit},
              m.COMMRESTARTINTERVAL.isEditable());
  if (tcp()) {
    prefsEnable(*this, {kComAddressLabel, kComAddress}, m.TCPSERVERADDRESS.isEditable());
    // The administrative port goes with the port's state.
    prefsEnable(*this, {kComPortLabel, kComPort, kComAdminPortLabel, kComAdminPort}, m.TCPPORT.isEditable());
    prefsEnable(*this, {kComBufferLabel, kComBuffer, kComBufferSpin, kComBufferUnit, kComTcpFrame},
                m.TCPBUFFSIZE.isEditable());
    prefsEnable(*this, {kComWindowLabel, kComWindow, kComWindowSpin, kComWindowUnit}, m.TCPWINDOWSIZE.isEditable());
    prefsEnable(*this, {kComNoDelay}, m.TCPNODELAY.isEditable());
    prefsEnable(*this, {kComSsl}, m.SSL.isEditable());
  } else if (kind_ == PREFS_COMM_NAMEDPIPE) {
    prefsEnable(*this, {kComPipeFrame, kComPipeLabel, kComPipe}, m.NAMEDPIPENAME.isEditable());
  } else if (kind_ == PREFS_COMM_SHAREDMEM) {
    prefsEnable(*this, {kComShmLabel, kComShmPort}, m.SHMPORT.isEditable());
  }
}

void DPrefsCommPage::chooseMethod() {
  const int index = prefsCurSel(*this, kComMethod);
  // Covers an empty selection as well as a position beyond the methods actually listed.
  if (index < 0 || index >= listedCount_) return;
  chosen_ = listed_[index];
  // Choosing the page's own method again neither switches pages nor marks the page modified.
  if (chosen_ == kind_) return;
  auto* sheet = dynamic_cast<DPreferencesDialog*>(this->sheet());
  if (sheet == nullptr) return;
  // The flag is raised before the switch, so the sheet can already see it while changing pages.
  // The switch itself is the last statement, and no member of this page is used after it.
  sheet->setSwitchingCommPage(1);
  setModified(true);
  sheet->switchCommPage(chosen_, kind_);
}

void DPrefsCommPage::lookUp() {
  std::u16string result[3];
  // Any answer but 0 leaves the fields and the modified state as they were.
  if (prefsRunDirectoryDialog(kind_ == PREFS_COMM_NAMEDPIPE ? 2 : kind_, result, sheet()) != 0) return;
  if (kind_ == PREFS_COMM_NAMEDPIPE) {
    prefsSetText(*this, kComPipe, result[1]);
  } else {
    // The second result is the address, or the pipe name on the named-pipe page; the third is the
    // port and is used by the other kinds only.
    prefsSetText(*this, kComAddress, result[1]);
    prefsSetText(*this, kComPort, result[2]);
  }
  setModified(true);
}

// Only the two TCP/IP pages run their checks here; the others can be left at once as far as this
// method goes.
bool DPrefsCommPage::onKillActive() {
  if (!tcp()) return true;
  return checks_.leaving(true);
}

bool DPrefsCommPage::onCommand(int id, int code) {
  if (id == kComMethod) {
    if (code == host::ui::kCbnSelChange) chooseMethod();
    return true;
  }
  if (id == kComLookup) {
    if (code == host::ui::kBnClicked) lookUp();
    return true;
  }
  if (id == kComNoDelay || id == kComSsl) {
    setModified(true);
    return true;
  }
  // Maps a spin control to the field it drives; 0 means that id is not a spin control, so no field
  // may have the id 0.
  const int spinField = id == kComDurationSpin ? kComDuration
                        : id == kComIntervalSpin ? kComInterval
                        : id == kComBufferSpin   ? kComBuffer
                        : id == kComWindowSpin   ? kComWindow
                                                 : 0;
  if (spinField != 0) {
    if (code == host::ui::kEnChange) {
      if (host::ui::Control* spin = control(id))
        prefsSetText(*this, spinField, DString::valueOf(static_cast<long>(spin->value())).wideStr());
      setModified(true);
    }
    return true;
  }
  // What is left are the checked fields, known from the constructor's registrations; anything else
  // is for the base class.
  if (!checks_.has(id)) return DPrefsPage::onCommand(id, code);
  if (code == host::ui::kEnChange) {
    setModified(true);
    if (tcp()) checks_.changed(id);
  } else if (code == host::ui::kEnKillFocus) {
    // The TCP/IP pages and the shared-memory port check by the flag; the
    // other fields whenever they lose the focus.
    if (tcp() || id == kComShmPort)
      checks_.lostFocus(id);
    else
      checks_.check(id, true);
  }
  return true;
}

void DPrefsCommPage::storeValues() {
  DGuiData& m = *model_;
  // The cast needs the page kinds to have the same numbers as the optCommMethod_e values. The
  // directory page is no such method: it leaves COMMMETHOD untouched and sets USEDIRECTORY to 1,
  // while the other four set the method and clear that flag.
  if (kind_ != PREFS_COMM_USEDIRECTORY) m.COMMMETHOD = static_cast<optCommMethod_e>(kind_);
  m.USEDIRECTORY = kind_ == PREFS_COMM_USEDIRECTORY ? 1 : 0;
  // The restart values are stored by all five kinds; the branches below add what belongs to one
  // kind, so the other methods' options keep their values.
  m.COMMRESTARTDURATION = signedOf(*this, kComDuration);
  m.COMMRESTARTINTERVAL = signedOf(*this, kComInterval);
  if (tcp()) {
    m.TCPBUFFSIZE = static_cast<unsigned long>(prefsParseUnsigned(prefsFieldText(*this, kComBuffer)));
    m.TCPWINDOWSIZE = signedOf(*this, kComWindow);
    m.TCPPORT = signedOf(*this, kComPort);
    m.TCPADMINPORT = signedOf(*this, kComAdminPort);
    m.TCPSERVERADDRESS = prefsFieldText(*this, kComAddress).c_str();
    m.TCPNODELAY = prefsIsChecked(*this, kComNoDelay) ? 1 : 0;
    m.SSL = prefsIsChecked(*this, kComSsl) ? 1 : 0;
  } else if (kind_ == PREFS_COMM_NAMEDPIPE) {
    m.NAMEDPIPENAME = prefsFieldText(*this, kComPipe).c_str();
  } else if (kind_ == PREFS_COMM_SHAREDMEM) {
    m.SHMPORT = signedOf(*this, kComShmPort);
  }
}

// The five classes differ only in the kind they fix; all behaviour is in DPrefsCommPage.
DPrefsTcpipPage::DPrefsTcpipPage(DGuiData* model) : DPrefsCommPage(model, PREFS_COMM_TCPIP) {}
DPrefsV6TcpipPage::DPrefsV6TcpipPage(DGuiData* model) : DPrefsCommPage(model, PREFS_COMM_V6TCPIP) {}
DPrefsNamedPipePage::DPrefsNamedPipePage(DGuiData* model) : DPrefsCommPage(model, PREFS_COMM_NAMEDPIPE) {}
DPrefsShMemPage::DPrefsShMemPage(DGuiData* model) : DPrefsCommPage(model, PREFS_COMM_SHAREDMEM) {}
DPrefsUseDirectoryPage::DPrefsUseDirectoryPage(DGuiData* model) : DPrefsCommPage(model, PREFS_COMM_USEDIRECTORY) {}
