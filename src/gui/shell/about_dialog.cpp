/*
 * Builds one dialog in two roles, chosen by the flag given to the constructor: a modal box that
 * fills in its texts while it initialises, or a modeless splash whose status line is set from
 * outside. Setting fonts, colours and texts is followed by placeTexts, which puts the controls
 * back at fixed picture coordinates. Both kinds of object live on the heap, and openAboutWindow
 * deletes them by hand only when no window came up.
 */
#include "gui/shell/about_dialog.h"

#include "common/nls/nl_message.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/qel_application.h"
#include "host/ui/application.h"

namespace {

using host::ui::Font;

// The fonts of the box: the Japanese character set for the language "jpn".
Font makeFont(int height, const char16_t* face) {
  Font f;
  f.height = height;
  f.weight = 400;
  f.face = face;
  f.charset = guiLanguageIsJapanese() ? 128 : 0;
  return f;
}

// Where the texts go (the picture's own coordinates).
struct Place {
  int id;
  int x, y, width, height;
};
constexpr Place kPlaces[] = {
    {IDC_ABOUT_TITLE1, 88, 253, 440, 20},  {IDC_ABOUT_TITLE2, 88, 273, 440, 20},
    {IDC_ABOUT_VERSION, 90, 294, 430, 14}, {IDC_ABOUT_LEGAL, 24, 390, 496, 27},
    {IDC_ABOUT_STATUS, 90, 340, 226, 14},
};

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
// The year the legal text names.
constexpr char kCopyrightYear[] = "2024";

// Takes over text: it is copied and then released with nlFreeW, so the caller must not use the
// pointer again. Null gives an empty string.
std::u16string message(qsChar* text) {
  std::u16string t = text != nullptr ? text : u"";
  nlFreeW(text);
  while (!t.empty() && (t.back() == u'\n' || t.back() == u' ')) t.pop_back();
  return t;
}

}  // namespace

DAboutDialog::DAboutDialog(bool about) : DDialog(IDD_ABOUT, nullptr), about_(about) {
  setAutoDelete(true);
}

std::u16string DAboutDialog::legalText() {
  const unsigned parts[] = {MSG_ABOUT_LEGAL_1, MSG_ABOUT_LEGAL_2, MSG_ABOUT_LEGAL_3,
                            MSG_ABOUT_LEGAL_4, MSG_ABOUT_LEGAL_5, MSG_ABOUT_LEGAL_6,
                            MSG_ABOUT_LEGAL_7, MSG_ABOUT_LEGAL_8, MSG_ABOUT_LEGAL_9};
  std::u16string all;
  for (unsigned n : parts) {
    qsChar* t = nullptr;
    if (n == MSG_ABOUT_LEGAL_2) nlMessageW(&t, n, kCopyrightYear);
    else nlMessageW(&t, n);
    if (!all.empty()) all += u' ';
    all += message(t);
  }
  // The limit counts a terminator, so at most 1,023 characters stay: a text of 1,100 loses its
  // last 77.
  if (all.size() > kAboutLegalChars - 1) all.resize(kAboutLegalChars - 1);
  return all;
}

void DAboutDialog::fillAboutTexts() {
  if (!exists()) return;
  auto set = [this](int id, std::u16string text, const Font& f) {
    if (host::ui::Control* c = control(id)) {
      c->setFont(f);
      c->setColors(kBlack, kWhite);
      c->setText(text);
    }
  };
  set(IDC_ABOUT_TITLE1, guiGetMessage(MSG_ABOUT_TITLE1), makeFont(20, u"Verdana"));
  set(IDC_ABOUT_TITLE2, guiGetMessage(MSG_ABOUT_TITLE2), makeFont(20, u"Verdana"));
  qsChar* version = nullptr;
  nlMessageW(&version, MSG_ABOUT_VERSION, 6, 1, 5, 0, " ");
  set(IDC_ABOUT_VERSION, message(version), makeFont(14, u"Verdana"));
  set(IDC_ABOUT_LEGAL, legalText(), makeFont(8, u"MS Sans Serif"));
  // A text set may have resized its control to its one line.
  placeTexts();
}

void DAboutDialog::placeTexts() {
  for (const Place& place : kPlaces) {
    if (host::ui::Control* c = control(place.id))
      c->setPos(place.x, place.y, place.width, place.height,
                host::ui::kPosNoZOrder | host::ui::kPosShowWindow);
  }
}

void DAboutDialog::setStatusText(std::u16string_view text) {
  if (!exists() || about_) return;
  if (host::ui::Control* c = control(IDC_ABOUT_STATUS)) {
    c->setFont(makeFont(14, u"Verdana"));
    c->setColors(kBlack, kWhite);
    c->setText(text);
  }
  placeTexts();
  DQelApplication::observeSplash(*this);
}

// The object deletes itself with its window, so no member may be touched after destroy().
int DAboutDialog::closeSplash() {
  if (exists()) destroy();
  return 1;
}

bool DAboutDialog::onInitDialog() {
  DDialog::onInitDialog();
  if (about_) fillAboutTexts();
  // The picture gives the window its size; the texts lie on it.
  host::ui::Control* picture = control(IDC_ABOUT_PICTURE);
  // The bitmap has to be set before rect() is read, because that rectangle becomes the window's
  // size. A picture of 544 by 432 on a screen of 1024 by 768 puts the window at (240, 168).
  if (picture != nullptr) picture->setBitmap(IDB_ABOUT_PICTURE);
  host::ui::Rect p = picture != nullptr ? picture->rect() : host::ui::Rect{};
  placeTexts();
  host::ui::Size screen = host::ui::screenSize();
  setPos((screen.width - p.width) / 2, (screen.height - p.height) / 2, p.width, p.height,
         host::ui::kPosNoZOrder);
  return true;
}

void DAboutDialog::onMouseDown(host::ui::Point) {
  // A click anywhere closes the about box.
  if (about_) onOK();
}

DAboutDialog* openAboutWindow(int aboutFlag) {
  if (aboutFlag == 1) {
    auto* box = new DAboutDialog(true);
    // With -1 no window came up, so nothing else would delete the box. After any other result it
    // has already deleted itself and must not be touched.
    if (box->doModal() == -1) delete box;
    return nullptr;
  }
  auto* splash = new DAboutDialog(false);
  if (!splash->create()) {
    delete splash;
    return nullptr;
  }
  return splash;
}
