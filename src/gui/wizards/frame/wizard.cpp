/*
 * Runs the setup wizards on top of the toolkit's property sheet: the sheet shows pages and ends
 * the dialog, while the code here decides which page follows, what each page displays and when the
 * wizard's ci hooks run. Next goes through save, validate and the wizard's consent before a page
 * id is returned. The way back is threaded through lastForwardPage, which the wizard shares among
 * its pages. Browse requests go to a replaceable set of browser functions held for the whole
 * process.
 */
#include "gui/wizards/frame/wizard.h"

#include <string>

#include "host/ui/application.h"
#include "host/ui/bundle.h"
#include "host/ui/common_dialogs.h"
#include "host/ui/png_image.h"

namespace {

// The longest path the file browser gives, and the folder and computer
// browsers, in characters.
constexpr size_t kFilePathChars = 8447;
constexpr size_t kFolderChars = 8192;

// Only a path the user picked counts as 0; a false answer from the dialog becomes 101, on which
// browse leaves the control alone.
int layerFile(const std::u16string& title, std::u16string* result) {
  host::ui::FileDialogRequest request;
  request.open = true;
  request.title = title;
  return host::ui::fileDialog(request, result) ? 0 : 101;
}

int layerFolder(const std::u16string& title, std::u16string* result) {
  return host::ui::folderDialog(title, result) ? 0 : 101;
}

int noComputerBrowser(const std::u16string&, std::u16string*) { return 102; }

// Built on the first call, so the defaults are in place whether a page browses or dwizSetBrowsers
// runs first.
DWizardBrowsers& browsers() {
  static DWizardBrowsers b{layerFile, layerFolder, noComputerBrowser};
  return b;
}

// Whether the bundle in force has the bitmap, readable.
bool bitmapLoads(int id) {
  // The checks run from cheap to costly, and each guards the next: no application, no bundle, id 0
  // or an absent bitmap ends it before the image file is looked at. A PNG with a zero width or
  // height counts as not loadable.
  host::ui::Application* a = host::ui::app();
  host::ui::Bundle* b = a != nullptr ? a->resources() : nullptr;
  if (id == 0 || b == nullptr || !b->hasBitmap(id)) return false;
  int width = 0, height = 0;
  return host::ui::pngSize(b->bitmapPath(id), &width, &height) && width > 0 && height > 0;
}

void browse(host::ui::Window* control, int titleMessage, size_t maxChars,
            const std::function<int(const std::u16string&, std::u16string*)>& browser) {
  if (control == nullptr || !browser) return;
  std::u16string result;
  if (browser(dwizMessageText(titleMessage), &result) != 0) return;
  // A longer result is cut to the limit rather than refused.
  if (result.size() > maxChars) result.resize(maxChars);
  control->setText(result);
}

}  // namespace

// Number 24355 is looked up as the label "#24355"; zero and negative numbers give an empty text
// without a lookup.
std::u16string dwizMessageText(int n) {
  return n > 0 ? host::ui::resolveLabel("#" + std::to_string(n)) : std::u16string();
}

void dwizSetBrowsers(const DWizardBrowsers& b) {
  // Each member falls back by itself, so a caller can replace one browser and leave the other two
  // empty.
  browsers().file = b.file ? b.file : layerFile;
  browsers().folder = b.folder ? b.folder : layerFolder;
  browsers().computer = b.computer ? b.computer : noComputerBrowser;
}

// --- DWizard ---

DWizard::DWizard(host::ui::Window* parent) : PropertySheet(u"", parent) { setWizardMode(); }

DWizard::~DWizard() = default;

void DWizard::setBitmaps(int headerId, int watermarkId) {
  // Both flags drop to 0 before the ids change, so a flag of 1 never stands beside an id that has
  // not been tested.
  headerLoaded_ = watermarkLoaded_ = 0;
  headerId_ = headerId;
  watermarkId_ = watermarkId;
  headerLoaded_ = bitmapLoads(headerId) ? 1 : 0;
  watermarkLoaded_ = bitmapLoads(watermarkId) ? 1 : 0;
}

void DWizard::addPage(DWizardPage* page) {
  if (page == nullptr) return;
  PropertySheet::addPage(page);
}

int DWizard::runWizard() {
  // Blocks until the sheet ends. An endWizard code equal to kIdWizFinish or kIdCancel is
  // translated like the button's own, so a cancel by code runs ciOnCancel too.
  int result = doModal();
  if (result == host::ui::kIdWizFinish) return kWizardFinished;
  if (result == host::ui::kIdCancel) {
    ciOnCancel();
    return kWizardCancelled;
  }
  return result;
}

int DWizard::setActivePage(DWizardPage* page) {
  // The toolkit switches by index, so the page's position is searched for first; a page that was
  // not added gives 0.
  for (int i = 0; i < pageCount(); ++i)
    if (this->page(i) == page) return PropertySheet::setActivePage(i) ? 1 : 0;
  return 0;
}

DWizardPage* DWizard::getActivePage() const { return dynamic_cast<DWizardPage*>(activePage()); }

void DWizard::setWizardButtons(uint32_t flags) {
  // The buttons are set directly only when the message cannot be posted.
  if (!postMessage(kWmSetWizardButtons, flags)) PropertySheet::setWizardButtons(flags);
}

intptr_t DWizard::onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  if (msg == kWmSetWizardButtons) {
    // The base class must be named here: the unqualified call would post the message again, and
    // the buttons would never be set.
    PropertySheet::setWizardButtons(static_cast<uint32_t>(wParam));
    return 0;
  }
  return PropertySheet::onMessage(msg, wParam, lParam);
}

bool DWizard::onCommand(int id, int code) {
  if (id == host::ui::kIdHelp && code == host::ui::kBnClicked) {
    // The click is reported as handled even when no DWizardPage is active.
    if (DWizardPage* p = getActivePage()) p->showPageHelp();
    return true;
  }
  return PropertySheet::onCommand(id, code);
}

bool DWizard::onHelp(int controlId) {
  (void)controlId;
  return true;
}

// --- DWizardPage ---

DWizardPage::DWizardPage(int templateId) : PropertyPage(templateId) {}

DWizardPage::~DWizardPage() = default;

void DWizardPage::initPageData(int id, int heading, DWizard* w, int next, uint32_t buttons,
                               int isInterior) {
  pageId = id;
  headingMessage = heading;
  wizard = w;
  nextPageId = next;
  wizardButtons = buttons;
  interior = isInterior;
  backPageId = -1;
  activateOnce = 1;
  paintBackground = 1;
}

host::ui::Window* DWizardPage::headingControl() const { return item(kWizHeadingControlId); }

void DWizardPage::initPage() {
  if (host::ui::Window* heading = headingControl()) setHeadingFont(heading);
  // The wizard must be known before the three steps below, which all use it. A page whose sheet is
  // not a DWizard keeps null, and they skip their wizard part.
  if (wizard == nullptr) wizard = dynamic_cast<DWizard*>(sheet());
  paint();
  setPageTexts();
  // With activateOnce set the wizard hears of the page here, at its first display; otherwise
  // activatePage tells it on every activation. The two tests are opposites, so one display is not
  // announced twice.
  if (activateOnce) notifyActivated();
}

bool DWizardPage::activatePage() {
  if (!activateOnce) notifyActivated();
  if (wizard != nullptr) wizard->setWizardButtons(wizardButtons);
  return true;
}

void DWizardPage::notifyActivated() {
  if (wizard != nullptr) wizard->ciOnSetActive(this);
}

void DWizardPage::showPageHelp() {
  if (wizard != nullptr) wizard->ciOnHelp(this);
}

int DWizardPage::nextTarget() {
  // Saving comes first, so validatePage and the wizard's hook can rely on what savePage stored. A
  // refusal by either returns -1 and leaves the page trail untouched.
  savePage();
  if (!validatePage()) return -1;
  if (wizard == nullptr) return nextPageId;
  if (!wizard->ciOnWizardNext(this)) return -1;
  // Take pages 10, 20 and 30. Next on 10 sets lastForwardPage to 10; Next on 20 stores 10 as its
  // backPageId and sets 20. Back on 30 then returns 20 and clears the mark, so Back on 20 finds -1
  // and uses its stored 10.
  if (wizard->lastForwardPage != -1) backPageId = wizard->lastForwardPage;
  wizard->lastForwardPage = pageId;
  return nextPageId;
}

int DWizardPage::backTarget() {
  if (wizard != nullptr && wizard->lastForwardPage != -1) {
    backPageId = wizard->lastForwardPage;
    // Cleared because the page being returned to was not entered by Next; it must use its own
    // backPageId.
    wizard->lastForwardPage = -1;
  }
  return backPageId;
}

int DWizardPage::finishPage() {
  int result = wizard != nullptr ? wizard->ciOnWizardFinish() : 1;
  // A finish hook may have shown message boxes.
  if (wizard != nullptr) wizard->bringToTop();
  return result;
}

void DWizardPage::setPageTexts() {
  // A title of -1 leaves the sheet's caption as it is.
  if (wizard != nullptr && wizard->getTitleMessage() != -1)
    wizard->setText(dwizMessageText(wizard->getTitleMessage()));
  host::ui::Window* heading = headingControl();
  if (headingMessage != 0 && heading != nullptr) heading->setText(dwizMessageText(headingMessage));
}

void DWizardPage::setHeadingFont(host::ui::Window* control) {
  if (control == nullptr) return;
  host::ui::Font font;
  font.height = kWizHeadingPixels;
  font.face = u"Times";
  control->setFont(font);
}

void DWizardPage::paint() {
  // The loaded flags are read at this moment, so setBitmaps has to run before a page's first
  // display; later changes show only after redrawPage.
  if (wizard == nullptr || !paintBackground) return;
  if (interior && wizard->headerLoaded())
    setBackground(wizard->headerBitmap(), true);
  else if (!interior && wizard->watermarkLoaded())
    setBackground(wizard->watermarkBitmap(), false);
}

void DWizardPage::redrawPage() {
  paintBackground = 0;
  invalidate();
  // Must be 1 again before paint, which returns at once while it is 0.
  paintBackground = 1;
  paint();
  invalidate();
}

void DWizardPage::browseForFile(host::ui::Window* control) {
  browse(control, kMsgBrowseFileTitle, kFilePathChars, browsers().file);
}

void DWizardPage::browseForFolder(host::ui::Window* control) {
  browse(control, kMsgBrowseFolderTitle, kFolderChars, browsers().folder);
}

void DWizardPage::browseForComputer(host::ui::Window* control) {
  browse(control, kMsgBrowseComputerTitle, kFolderChars, browsers().computer);
}
