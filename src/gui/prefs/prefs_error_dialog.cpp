/*
 * Shows one options-file error in a modal dialog. showOptionErrorDialog turns the error object's
 * two numbers into text and hands five texts to runPreferencesErrorDialog, which builds the
 * dialog, runs it and maps its closing to 0 or 101. The constructor just stores the strings;
 * onInitDialog later puts them into the controls.
 */
#include "gui/prefs/prefs_error_dialog.h"

#include "gui/prefs/prefs_resource_ids.h"
#include "gui/prefs/prefs_ui.h"
#include "host/ui/application.h"
#include "host/utf.h"
#include "options/opt_file.h"

using namespace prefsres;

namespace {

constexpr unsigned kMsgTitle = 15851;
constexpr unsigned kMsgFile = 15852;
constexpr unsigned kMsgLineNumber = 15853;
constexpr unsigned kMsgOption = 15854;
constexpr unsigned kMsgLine = 15855;
constexpr unsigned kMsgError = 15856;
constexpr unsigned kMsgHelp = 15820;
constexpr unsigned kMsgOk = 15404;
// The title's font: bold, of the dialogs' text height.
constexpr int kBoldWeight = 700;
constexpr int kTitleHeight = 13;

// A null pointer becomes an empty text, since building a std::u16string from null is undefined.
std::u16string text(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

}  // namespace

DPreferencesError::DPreferencesError(std::u16string fileName, std::u16string lineNumber,
                                     std::u16string lineText, std::u16string option, std::u16string error,
                                     host::ui::Window* parent)
    : Dialog(kErrorDialog, parent),
      fileName_(std::move(fileName)),
      lineNumber_(std::move(lineNumber)),
      lineText_(std::move(lineText)),
      option_(std::move(option)),
      error_(std::move(error)) {}

bool DPreferencesError::onInitDialog() {
  setText(prefsText(kMsgTitle));
  prefsSetCaption(*this, kErrTitle, kMsgTitle);
  if (host::ui::Window* title = item(kErrTitle)) {
    host::ui::Font bold;
    bold.height = kTitleHeight;
    bold.weight = kBoldWeight;
    title->setFont(bold);
  }
  prefsSetCaption(*this, kErrHelp, kMsgHelp);
  prefsSetCaption(*this, kOk, kMsgOk);
  prefsSetCaption(*this, kErrFileLabel, kMsgFile);
  prefsSetCaption(*this, kErrLineNumberLabel, kMsgLineNumber);
  prefsSetCaption(*this, kErrOptionLabel, kMsgOption);
  prefsSetCaption(*this, kErrLineLabel, kMsgLine);
  prefsSetCaption(*this, kErrErrorLabel, kMsgError);
  // Pairs each control with the member it shows; a control the dialog lacks is skipped.
  const std::pair<int, const std::u16string*> fields[] = {
      {kErrFile, &fileName_}, {kErrLineNumber, &lineNumber_}, {kErrLine, &lineText_},
      {kErrOption, &option_}, {kErrError, &error_}};
  for (const auto& f : fields)
    if (host::ui::Window* c = item(f.first)) c->setText(*f.second);
  return Dialog::onInitDialog();
}

bool DPreferencesError::onCommand(int id, int code) {
  if (id == kErrHelp && code == host::ui::kBnClicked) {
    // Without an application object the click does nothing, yet it still counts as handled.
    if (host::ui::app() != nullptr) host::ui::app()->winHelp(helpTopic(kErrorDialog), host::ui::kHelpContext);
    return true;
  }
  return Dialog::onCommand(id, code);
}

int runPreferencesErrorDialog(const qsChar* fileName, const qsChar* option, const qsChar* lineText,
                              const qsChar* error, const qsChar* lineNumber) {
  // The constructor takes the texts in another order than this function does: the line number is
  // second here and last above. All five are strings, so the compiler would not notice a swap.
  DPreferencesError dialog(text(fileName), text(lineNumber), text(lineText), text(option), text(error), nullptr);
  return dialog.doModal() == host::ui::kIdOk ? 0 : 101;
}

int showOptionErrorDialog(const optErrObj* err) {
  if (err == nullptr) return 0;
  // Both strings need names because the call below gets pointers into them. An rc of 400 is shown
  // as the text 400.
  const std::u16string code = host::toUtf16(std::to_string(err->rc));
  const std::u16string number = host::toUtf16(std::to_string(err->lineNumber));
  runPreferencesErrorDialog(err->fileName, err->optionName, err->line, code.c_str(), number.c_str());
  return 0;
}
