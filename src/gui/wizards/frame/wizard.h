// The wizard frame: DWizard, the property sheet in wizard mode every setup
// wizard is, and DWizardPage, the base of every wizard page.
//
// Pages move by page id (the id of the page's template), by rules of our
// own, not the toolkit's: Next leaves a page for its nextPageId and the
// page entered remembers, in backPageId, where it was entered from by Next
// (the wizard's lastForwardPage), so Back returns there whatever route the
// wizard took; Back on a page never entered by Next stays. The wizard
// watches its pages through its hooks (ci*): activation, Next, help,
// cancel and finish. runWizard answers 0 when the user finished, 101 when
// the user cancelled (after ciOnCancel).
//
// A page's wizard buttons are posted to the sheet, so they take effect
// after the page's activation is over. The wizard's title (a message
// number) is the sheet's caption while each page is active; a page's
// heading control (kWizHeadingControlId of its template) shows its
// heading message in a 20-point "Times" font. The header bitmap is painted
// as a band across the top of an interior page, the watermark over the
// whole of an exterior page; a bitmap the bundle lacks leaves its loaded
// flag 0 and the pages without it.
//
// Messages are the window layer's resolved texts (host::ui::resolveLabel).
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/ui/controls.h"
#include "host/ui/property_sheet.h"

class DWizardPage;

// What runWizard answers.
constexpr int kWizardFinished = 0;
constexpr int kWizardCancelled = 101;
// The id of a page template's heading text control (chosen once for the
// wizards' templates; never change it, the templates carry it).
constexpr int kWizHeadingControlId = 1001;
// The message the sheet gets posted with a page's wizard buttons.
constexpr uint32_t kWmSetWizardButtons = host::ui::kWmApp + 0x0101;
// Titles of the browsers.
constexpr int kMsgBrowseFileTitle = 24355;
constexpr int kMsgBrowseFolderTitle = 24356;
constexpr int kMsgBrowseComputerTitle = 24357;
// The heading font: 20 points at 96 dots per inch.
constexpr int kWizHeadingPixels = 27;

// The text of message n as the window layer resolves it ("" when none).
std::u16string dwizMessageText(int n);

// The browsers the page helpers ask: each fills *result and answers 0, or
// 101 when the user cancelled (102 when it cannot be shown). The file and
// folder browsers are the window layer's dialogs; the computer browser is
// the shell's and answers 102 until one is set. Tests set fakes; null
// members restore the defaults.
struct DWizardBrowsers {
  std::function<int(const std::u16string& title, std::u16string* result)> file;
  std::function<int(const std::u16string& title, std::u16string* result)> folder;
  std::function<int(const std::u16string& title, std::u16string* result)> computer;
};
void dwizSetBrowsers(const DWizardBrowsers& browsers);

class DWizard : public host::ui::PropertySheet {
 public:
  explicit DWizard(host::ui::Window* parent = nullptr);
  ~DWizard() override;

  // The kind of wizard: 0 here; the options-file wizard 1, the scheduler 2,
  // the web client 3, the journal 4, the snapshot driver 5.
  virtual int ciGetWizardType() { return 0; }
  // A page became active.
  virtual void ciOnSetActive(DWizardPage* page) { (void)page; }
  // Next on a page that accepted its input; 0 keeps the page.
  virtual int ciOnWizardNext(DWizardPage* page) {
    (void)page;
    return 1;
  }
  // The help of a page.
  virtual void ciOnHelp(DWizardPage* page) { (void)page; }
  // After the user cancelled.
  virtual void ciOnCancel() {}
  // Finish; nonzero lets the wizard close.
  virtual int ciOnWizardFinish() { return 1; }

  void setTitleMessage(int n) { titleMessage_ = n; }
  int getTitleMessage() const { return titleMessage_; }
  // Loads each bitmap whose id is nonzero from the bundle; a loaded flag
  // says whether its bitmap could be had.
  void setBitmaps(int headerId, int watermarkId);
  int headerLoaded() const { return headerLoaded_; }
  int watermarkLoaded() const { return watermarkLoaded_; }
  int headerBitmap() const { return headerId_; }
  int watermarkBitmap() const { return watermarkId_; }

  // Pages in order (not owned); the first added is shown first.
  void addPage(DWizardPage* page);
  // Runs the sheet: 0 for Finish, 101 for Cancel, any other end code as it
  // is.
  int runWizard();
  void endWizard(int code) { endDialog(code); }
  // 1 when the sheet switched to the page.
  int setActivePage(DWizardPage* page);
  DWizardPage* getActivePage() const;
  // Posts the wizard buttons (host::ui::kWizBack, kWizNext, kWizFinish).
  void setWizardButtons(uint32_t flags);

  // Where the user entered the current page from by Next; -1 when none.
  int lastForwardPage = -1;

 protected:
  intptr_t onMessage(uint32_t msg, uintptr_t wParam, intptr_t lParam) override;
  // The sheet's Help button asks the active page for its help.
  bool onCommand(int id, int code) override;
  // The help key is answered as handled, with no action.
  bool onHelp(int controlId) override;

 private:
  int titleMessage_ = -1;
  int headerId_ = 0, watermarkId_ = 0;
  int headerLoaded_ = 0, watermarkLoaded_ = 0;
};

class DWizardPage : public host::ui::PropertyPage {
 public:
  // The page of template id (pageId stays -1 until initPageData).
  explicit DWizardPage(int templateId);
  ~DWizardPage() override;

  // The page's data: its id (the template's), heading message (0 none),
  // wizard, the page Next goes to, its wizard buttons (kWizBack, kWizNext,
  // kWizFinish) and whether it is an interior page (the header band) or an
  // exterior one (the watermark). backPageId becomes -1, activateOnce and
  // paintBackground 1.
  void initPageData(int id, int heading, DWizard* wizard, int next, uint32_t buttons,
                    int interior);

  // Sets the wizard's title and the page's heading; concrete pages call it
  // first and then set their own controls' texts.
  virtual void setPageTexts();
  // 1 when the page's input is acceptable; a page that refuses shows its
  // own message first.
  virtual int validatePage() { return 1; }
  // Tells the wizard (ciOnSetActive).
  virtual void notifyActivated();
  // Run first on Next.
  virtual void savePage() {}
  // Asks the wizard (ciOnHelp).
  virtual void showPageHelp();
  // The first display, every activation, Back, Next and Finish.
  virtual void initPage();
  virtual bool activatePage();
  virtual int backTarget();
  virtual int nextTarget();
  virtual int finishPage();
  // Fill a text control from a browser; it keeps its text when the user
  // cancels.
  virtual void browseForFile(host::ui::Window* control);
  virtual void browseForFolder(host::ui::Window* control);
  virtual void browseForComputer(host::ui::Window* control);
  // The heading font on a control.
  virtual void setHeadingFont(host::ui::Window* control);
  // Repaints the page (after controls were enabled or disabled).
  virtual void redrawPage();

  int pageId = -1;
  int headingMessage = 0;
  uint32_t wizardButtons = 0;
  int nextPageId = -1;
  int backPageId = -1;
  int activateOnce = 0;
  DWizard* wizard = nullptr;
  int interior = 1;
  int paintBackground = 0;

  host::ui::Window* headingControl() const;

 protected:
  void onInitPage() override { initPage(); }
  bool onSetActive() override { return activatePage(); }
  int onWizardBack() override { return backTarget(); }
  int onWizardNext() override { return nextTarget(); }
  bool onWizardFinish() override { return finishPage() != 0; }

 private:
  // The bitmap behind the page, as its kind and the wizard's bitmaps say.
  void paint();
};
