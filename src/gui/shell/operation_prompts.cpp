// The file-exists, key, mount and file-space rename prompts.
#include "gui/shell/operation_prompts.h"

#include <algorithm>
#include <string>

#include "common/nls/nl_message.h"
#include "common/util/rc.h"
#include "gui/shell/prompt_dialog.h"
#include "host/random_bytes.h"
#include "host/ui/controls.h"
#include "host/ui/ui_types.h"
#include "host/utf.h"

using namespace promptres;

namespace {

std::u16string wide(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// The end code of a prompt closed by Esc, its close box or its cancel
// button: never one of its choices.
constexpr int kPromptCancelled = -2;

// ---- File exists ------------------------------------------------------------

class DFileExistsDialog : public DPromptDialog {
 public:
  DFileExistsDialog(const qsChar* texts[5], std::u16string firstDate, std::u16string secondDate, int kind,
                    int subKind)
      : DPromptDialog(kFileExistsDialog, kFeHeading, kFeHelp, topicOf(kind, subKind)),
        kind_(kind),
        subKind_(subKind) {
    // Same order as the texts array in runFileExistsDialog; the two are matched by index alone, so
    // a change in one needs the same change in the other.
    const int ids[5] = {kFeName, kFeDir, kFeFirstSize, kFeSecondPath, kFeSecondSize};
    for (int i = 0; i < 5; ++i) texts_[i] = {ids[i], wide(texts[i])};
    texts_[5] = {kFeFirstDate, std::move(firstDate)};
    texts_[6] = {kFeSecondDate, std::move(secondDate)};
  }
  bool forAll() const { return forAll_; }

 protected:
  // Static because it runs in the base-class initializer, before kind_ and subKind_ are set. The
  // pair (0, 0) has its own topic, (1, 1) another, and the rest, such as (1, 0), share 0x8000075A.
  static uint32_t topicOf(int kind, int subKind) {
    if (kind == 0 && subKind == 0) return 0x8000072C;
    return kind == 1 && subKind == 1 ? 0x800008FA : 0x8000075A;
  }
  void fill() override {
    for (const auto& [id, text] : texts_)
      if (host::ui::Window* w = item(id)) w->setText(text);
    if (host::ui::Control* c = control(kFeForAll)) c->setCheck(0);
    // Kind 0 with sub-kind 0 keeps the template's wording. Otherwise the sub-kind alone picks the
    // messages: 1 gives 15596 to 15598, other values 15592, 15593 and 15595; the skip button reads
    // 15594 in both cases.
    if (kind_ == 0 && subKind_ == 0) return;
    const bool inUse = subKind_ == 1;
    setText(promptText(inUse ? 15596 : 15592));
    setLabel(kFeHeading, inUse ? 15597 : 15593);
    setLabel(kFeReplace, inUse ? 15598 : 15595);
    setLabel(kFeSkip, 15594);
  }
  bool onCommand(int id, int code) override {
    if ((id == kFeReplace || id == kFeSkip) && code == host::ui::kBnClicked) {
      host::ui::Control* c = control(kFeForAll);
      // The box is read before the dialog ends, because the runner asks forAll() only after
      // doModal has returned. A missing control counts as unticked.
      forAll_ = c != nullptr && c->check() == 1;
      endDialog(id);
      return true;
    }
    if (id == kFeCancel && code == host::ui::kBnClicked) {
      endDialog(kPromptCancelled);
      return true;
    }
    return DPromptDialog::onCommand(id, code);
  }
  void onCancel() override { endDialog(kPromptCancelled); }

 private:
  std::pair<int, std::u16string> texts_[7];
  int kind_;
  int subKind_;
  bool forAll_ = false;
};

// ---- Encryption key ---------------------------------------------------------

// Wipes a text that held a secret, then empties it.
void wipe(std::u16string* s) {
  // The size is in bytes, so 10 characters wipe 20. This must come before clear(), which sets the
  // size to 0.
  if (!s->empty()) host::secureWipe(s->data(), s->size() * sizeof(char16_t));
  s->clear();
}

class DEncryptDialog : public DPromptDialog {
 public:
  DEncryptDialog(const qsChar* objectText, int offerSkip)
      : DPromptDialog(kEncryptDialog, kEkHeading, kEkHelp, 0x800009C1),
        object_(wide(objectText)),
        offerSkip_(offerSkip != 0) {
    help_.setHelpId(kEkRepetition, 0x800009B3);
    help_.setHelpId(kEkKey, 0x800009B6);
    help_.setHelpId(kEkSkipForAll, 0x80000A3B);
    help_.setHelpId(kEkSkip, 0x80000A3A);
  }
  // Wipes what onOK stored, so the runner has to copy the key out while the dialog object is still
  // alive.
  ~DEncryptDialog() override {
    wipe(&key_);
    wipe(&repetition_);
  }
  const std::u16string& key() const { return key_; }
  const std::u16string& repetition() const { return repetition_; }
  bool skipForAll() const { return skipForAll_; }

 protected:
  void fill() override {
    if (host::ui::Window* w = item(kEkObject)) w->setText(object_);
    for (int id : {kEkKey, kEkRepetition})
      if (host::ui::Control* c = control(id)) c->setLimitText(ENCRYPT_KEY_CHARS - 1);
    if (!offerSkip_)
      for (int id : {kEkSkip, kEkSkipForAll})
        if (host::ui::Window* w = item(id)) w->show(host::ui::kSwHide);
  }
  bool onInitDialog() override {
    DPromptDialog::onInitDialog();
    if (host::ui::Window* k = item(kEkKey)) k->setFocus();
    return false;
  }
  // Both texts are taken before the dialog ends, because onDestroy empties the fields. They are
  // not compared here; the caller receives both.
  void onOK() override {
    key_ = fieldText(kEkKey);
    repetition_ = fieldText(kEkRepetition);
    endDialog(host::ui::kIdOk);
  }
  bool onCommand(int id, int code) override {
    if (id == kEkSkip && code == host::ui::kBnClicked) {
      host::ui::Control* c = control(kEkSkipForAll);
      skipForAll_ = c != nullptr && c->check() == 1;
      endDialog(kEkSkip);
      return true;
    }
    return DPromptDialog::onCommand(id, code);
  }
  void onCancel() override { endDialog(kPromptCancelled); }
  // The fields give their texts up and are emptied: no copy of a key stays
  // in the window.
  void onDestroy() override {
    for (int id : {kEkKey, kEkRepetition})
      if (host::ui::Window* w = item(id)) {
        std::u16string left = w->text();
        wipe(&left);
        w->setText(u"");
      }
    DPromptDialog::onDestroy();
  }

 private:
  std::u16string fieldText(int id) {
    host::ui::Window* w = item(id);
    std::u16string t = w != nullptr ? w->text() : std::u16string();
    if (t.size() > ENCRYPT_KEY_CHARS - 1) {
      // The surplus is wiped before resize, which only shortens the text and would leave those
      // characters in memory. If ENCRYPT_KEY_CHARS were 64, a text of 70 would have its last 7
      // wiped and keep 63.
      host::secureWipe(t.data() + (ENCRYPT_KEY_CHARS - 1), (t.size() - (ENCRYPT_KEY_CHARS - 1)) * sizeof(char16_t));
      t.resize(ENCRYPT_KEY_CHARS - 1);
    }
    return t;
  }

  std::u16string object_;
  bool offerSkip_;
  std::u16string key_;
  std::u16string repetition_;
  bool skipForAll_ = false;
};

// out must have room for ENCRYPT_KEY_CHARS characters: at most one less is copied and a terminator
// follows, so an empty key gives an empty string. A null out is skipped.
void copyKey(qsChar* out, const std::u16string& text) {
  if (out == nullptr) return;
  size_t n = std::min<size_t>(text.size(), ENCRYPT_KEY_CHARS - 1);
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

// Clears all ENCRYPT_KEY_CHARS characters, not just those up to the terminator, so the buffer must
// be that large.
void wipeKey(qsChar* buffer) {
  if (buffer != nullptr) host::secureWipe(buffer, ENCRYPT_KEY_CHARS * sizeof(qsChar));
}

// ---- Radio-group prompts: mount and file-space rename --------------------------

class DRadioPrompt : public DPromptDialog {
 public:
  // The runners switch on the checked button's index in choices. The array is kept by pointer, not
  // copied, so it must outlive the dialog; the derived prompts pass constants at namespace scope.
  DRadioPrompt(int templateId, int heading, int helpButton, uint32_t topic, const int* choices, int count,
               int continueButton)
      : DPromptDialog(templateId, heading, helpButton, topic),
        choices_(choices),
        count_(count),
        continue_(continueButton) {}

 protected:
  void fill() override {
    for (int i = 0; i < count_; ++i)
      if (host::ui::Control* c = control(choices_[i])) c->setCheck(i == 0 ? 1 : 0);
  }
  bool onCommand(int id, int code) override {
    if (id == continue_ && code == host::ui::kBnClicked) {
      endDialog(checkedIndex(choices_, count_));
      return true;
    }
    return DPromptDialog::onCommand(id, code);
  }
  void onOK() override { endDialog(checkedIndex(choices_, count_)); }
  // The cancel code has to lie outside the choice indexes: a button number such as 2 would be read
  // by runMountPromptDialog as RC_MOUNT_WAIT_ALL.
  void onCancel() override { endDialog(kPromptCancelled); }

 private:
  const int* choices_;
  int count_;
  int continue_;
};

// The position is the answer: 1823 is index 0 and 1828 index 5 in runMountPromptDialog's switch,
// so reordering changes the return codes.
const int kMountChoices[6] = {1823, 1824, 1825, 1826, 1827, 1828};

class DMountPromptDialog : public DRadioPrompt {
 public:
  DMountPromptDialog(const qsChar* object, const qsChar* volume, const qsChar* device, int allowThird,
                     int allowFourth)
      : DRadioPrompt(kMountDialog, kMpHeading, kMpHelp, 0x80000725, kMountChoices, 6, kMpContinue),
        object_(wide(object)),
        volume_(wide(volume)),
        device_(wide(device)),
        allowThird_(allowThird != 0),
        allowFourth_(allowFourth != 0) {
    for (int i = 0; i < 6; ++i) help_.setHelpId(kMountChoices[i], 0x8000071F + static_cast<uint32_t>(i));
    help_.setHelpId(kMpContinue, 0x8000073E);
    help_.setHelpId(kMpHelp, 0x8000073F);
  }

 protected:
  void fill() override {
    DRadioPrompt::fill();
    const std::pair<int, const std::u16string*> texts[] = {{kMpObject, &object_}, {kMpVolume, &volume_},
                                                           {kMpDevice, &device_}};
    for (const auto& [id, text] : texts)
      if (host::ui::Window* w = item(id)) w->setText(*text);
    // Controls 1825 and 1826 are indexes 2 and 3, the answers RC_MOUNT_WAIT_ALL and
    // RC_MOUNT_SKIP_ALL; the caller's flags decide whether they can be picked.
    if (host::ui::Window* w = item(1825)) w->enable(allowThird_);
    if (host::ui::Window* w = item(1826)) w->enable(allowFourth_);
  }

 private:
  std::u16string object_, volume_, device_;
  bool allowThird_, allowFourth_;
};

// A long text in lines of about kLineChars characters, broken at blanks.
constexpr size_t kLineChars = 64;
// Works in one pass: when a line reaches 64 characters its last blank becomes a line break, so the
// text keeps its length. If the line starts at 0 and that blank is at 60, the next line starts at
// 61 with three characters already counted. A line break in the text itself restarts the count.
std::u16string inLines(const std::u16string& text) {
  std::u16string out;
  size_t lineStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    if (text[i] == u'\n') lineStart = out.size();
    if (out.size() - lineStart >= kLineChars) {
      size_t blank = out.rfind(u' ');
      // The search covers the whole output, so a blank from before lineStart must be refused. A
      // line without a usable blank grows past 64 until one comes and is broken there.
      if (blank != std::u16string::npos && blank > lineStart) {
        out[blank] = u'\n';
        lineStart = blank + 1;
      }
    }
  }
  return out;
}

const int kRenameChoices[5] = {kFrChoice0, kFrChoice1, kFrChoice2, kFrChoice3, kFrChoice4};

class DAutoFsRenameDialog : public DRadioPrompt {
 public:
  explicit DAutoFsRenameDialog(const qsChar* fsName)
      : DRadioPrompt(kFsRenameDialog, kFrHeading, kFrHelp, 0x800009CA, kRenameChoices, 5, kFrContinue),
        fsName_(wide(fsName)) {
    const uint32_t topics[5] = {0x800009D3, 0x800009D2, 0x800009CD, 0x800009CE, 0x800009CF};
    for (int i = 0; i < 5; ++i) help_.setHelpId(kRenameChoices[i], topics[i]);
    help_.setHelpId(kFrContinue, 0x800009D4);
    help_.setHelpId(kFrHelp, 0x800009CA);
  }

 protected:
  void fill() override {
    DRadioPrompt::fill();
    qsChar* text = nullptr;
    const qsChar* n = fsName_.c_str();
    nlMessageW(&text, 15773, n, n, n, n);
    // The message is copied into a string before it is freed below; without a message the prompt
    // shows the bare file-space name.
    if (host::ui::Window* w = item(kFrText)) w->setText(inLines(text != nullptr ? std::u16string(text) : fsName_));
    if (text != nullptr) nlFreeW(text);
  }

 private:
  std::u16string fsName_;
};

}  // namespace

int runFileExistsDialog(const qsChar* objectName, const qsChar* directory, const char* firstDate,
                        const qsChar* firstSize, const qsChar* secondPath, const char* secondDate,
                        const qsChar* secondSize, int kind, int subKind) {
  const qsChar* texts[5] = {objectName, directory, firstSize, secondPath, secondSize};
  DFileExistsDialog dialog(texts, host::toUtf16(firstDate != nullptr ? firstDate : ""),
                           host::toUtf16(secondDate != nullptr ? secondDate : ""), kind, subKind);
  switch (dialog.doModal()) {
    case kFeReplace:
      return dialog.forAll() ? RC_ANSWER_ALL : RC_ANSWER_REPLACE;
    case kFeSkip:
      return dialog.forAll() ? RC_ANSWER_NONE : RC_ANSWER_SKIP;
    default:
      return RC_ABORT_BY_CLIENT;
  }
}

// On OK it answers 0 with the buffers filled. On any other end both buffers are wiped, including
// whatever the caller had in them, and rc tells skipping one object, skipping all and aborting
// apart. The inner block destroys the dialog, and with it the dialog's own key copies, before that
// wipe.
int runEncryptKeyDialog(qsChar* key, qsChar* repetition, const qsChar* objectText, int offerSkip) {
  int rc = RC_ABORT_BY_CLIENT;
  {
    DEncryptDialog dialog(objectText, offerSkip);
    int end = dialog.doModal();
    if (end == host::ui::kIdOk) {
      copyKey(key, dialog.key());
      copyKey(repetition, dialog.repetition());
      return 0;
    }
    if (end == kEkSkip) rc = dialog.skipForAll() ? RC_KEY_SKIP_ALL : RC_SKIP_OBJECT;
  }
  wipeKey(key);
  wipeKey(repetition);
  return rc;
}

int runMountPromptDialog(const qsChar* objectPath, const qsChar* volumeText, const qsChar* deviceText,
                         int allowThird, int allowFourth) {
  DMountPromptDialog dialog(objectPath, volumeText, deviceText, allowThird, allowFourth);
  // The cases are indexes into kMountChoices: index 0 reaches the default, RC_MOUNT_PROMPT, while
  // 5, the last button, aborts like cancel. -1 is listed so that it aborts too and does not count
  // as the first choice.
  switch (dialog.doModal()) {
    case 1: return RC_MOUNT_NO_PROMPT;
    case 2: return RC_MOUNT_WAIT_ALL;
    case 3: return RC_MOUNT_SKIP_ALL;
    case 4: return RC_MOUNT_SKIP_OBJECT;
    case 5:
    case kPromptCancelled:
    case -1: return RC_ABORT_BY_CLIENT;
    default: return RC_MOUNT_PROMPT;
  }
}

int runFsRenameDialog(const qsChar* fsName) {
  DAutoFsRenameDialog dialog(fsName);
  // The same scheme over kRenameChoices: index 0 takes the default, RC_RENAME_ANSWER_ONE, and
  // index 4 aborts. A choice added to the array needs its own case here, or it would answer like
  // index 0.
  switch (dialog.doModal()) {
    case 1: return RC_RENAME_ANSWER_ALL;
    case 2: return RC_RENAME_ANSWER_NEW;
    case 3: return RC_RENAME_ANSWER_NONE;
    case 4:
    case kPromptCancelled:
    case -1: return RC_ABORT_BY_CLIENT;
    default: return RC_RENAME_ANSWER_ONE;
  }
}
