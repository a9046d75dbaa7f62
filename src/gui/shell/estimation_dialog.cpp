/*
 * Counts a tree's selection and shows its size and an estimated transfer time. runEstimationDialog
 * creates the dialog, runs compute to its end and only then enters the modal loop, so clicks made
 * during the count are handled while progress pumps messages. The handlers and compute share a few
 * flags: onStop raises stop_, progress reads it and answers the estimate with a nonzero code, and
 * compute then settles the texts and the buttons. Once finished_ is set, the same button ends the
 * modal loop instead.
 */
#include "gui/shell/estimation_dialog.h"

#include <string>

#include "common/util/num_text.h"
#include "gui/controllers/base_tree.h"
#include "gui/shell/gui_messages.h"
#include "host/ui/application.h"
#include "host/ui/backend.h"
#include "host/ui/controls.h"
#include "host/utf.h"
#include "platform/gui_hooks.h"

using namespace host::ui;

namespace {

constexpr unsigned kMsgUnknown = 15662;
constexpr uint32_t kHelpTopic = 0x80000614;

// A function-local static is built on first use; one observer serves every dialog, and an empty
// function switches it off.
std::function<void(DEstimationDialog&)>& observer() {
  static std::function<void(DEstimationDialog&)> o;
  return o;
}

std::u16string estMsg(unsigned n) { return std::u16string(guiGetMessage(n)); }

std::u16string estBytes(uint64_t n) {
  qsChar buf[64] = {};
  // The formatter takes the number as two 32-bit halves: 4294967301 goes in as low 5 and high 1. A
  // null result becomes an empty text.
  const qsChar* s = numFormatU64W(static_cast<uint32_t>(n), static_cast<uint32_t>(n >> 32), buf, 64);
  return s != nullptr ? std::u16string(s) : std::u16string();
}

// Message number of the title's suffix; 0 means no suffix, which is also what the -1 used for a
// missing tree yields.
unsigned kindText(int funcType) {
  switch (funcType) {
    case 0: case 1: return 15657;
    case 3: return 15658;
    case 4: return 15664;
    case 5: case 22: return 15659;
    case 6: return 15660;
    default: return 0;
  }
}

}  // namespace

void DEstimationDialog::setProgressObserver(std::function<void(DEstimationDialog&)> o) { observer() = std::move(o); }

DEstimationDialog::DEstimationDialog(Window* parent, DcgBaseTree* tree, DcgEstimateSettings settings)
    : DDialog(IDD_ESTIMATION, parent), tree_(tree), settings_(std::move(settings)) {
  addCommand(IDC_EST_STOP, [this] { onStop(); });
  addCommand(IDC_EST_RESET, [this] { onReset(); });
  addCommand(IDC_EST_HELP, [] {
    if (app() != nullptr) app()->winHelp(kHelpTopic, kHelpContext);
  });
  // The buttons are enabled by the dialog itself.
  addUpdate(IDC_EST_RESET, [this](CommandState& s) { s.enabled = finished_ && !invalid_; });
}

bool DEstimationDialog::onInitDialog() {
  const bool focus = DDialog::onInitDialog();
  std::u16string title = estMsg(15656);
  if (unsigned k = kindText(tree_ != nullptr ? tree_->cgGetFuncType() : -1); k != 0) title += estMsg(k);
  setText(title);
  const std::pair<int, unsigned> labels[] = {{IDC_EST_STOP, 15650}, {IDC_EST_RESET, 15665}, {IDC_EST_HELP, 15652},
                                             {IDC_EST_TIME_LABEL, 15655}, {IDC_EST_BYTES_LABEL, 15654},
                                             {IDC_EST_COUNT_LABEL, 15653}};
  for (const auto& [id, m] : labels)
    if (Window* w = item(id)) w->setText(estMsg(m));
  showText(IDC_EST_COUNT, u"0");
  showText(IDC_EST_BYTES, u"0");
  return focus;
}

void DEstimationDialog::showText(int id, const std::u16string& text) {
  if (Window* w = item(id)) w->setText(text);
}

// data is the dialog's address that compute handed to cgEstimate, so the dialog must outlive that
// call. The totals are stored at every step, but the texts change only when count divides by ten:
// 20 is shown, 21 to 29 are not.
int DEstimationDialog::progress(int32_t count, uint32_t lo, uint32_t hi, intptr_t data, int32_t) {
  auto* d = reinterpret_cast<DEstimationDialog*>(data);
  d->count_ = count;
  d->bytes_ = (static_cast<uint64_t>(hi) << 32) | lo;
  if (count % 10 == 0) {
    d->showText(IDC_EST_COUNT, host::toUtf16(std::to_string(count)));
    d->showText(IDC_EST_BYTES, estBytes(d->bytes_));
  }
  // Lets a waiting click on Stop reach onStop before stop_ is read below; without it the count
  // could not be interrupted from the dialog.
  psPumpGuiMessages(0);
  if (observer()) observer()(*d);
  return d->stop_ ? 101 : 0;
}

void DEstimationDialog::compute() {
  const int funcType = tree_ != nullptr ? tree_->cgGetFuncType() : -1;
  // The flags are set before counting because handlers consult them while messages are pumped.
  // invalid_ stays true until a time has been obtained.
  stop_ = false;
  finished_ = false;
  invalid_ = true;
  if (Window* r = item(IDC_EST_RESET)) r->enable(false);
  showText(IDC_EST_STOP, estMsg(15661));
  showText(IDC_EST_COUNT, u"");
  showText(IDC_EST_BYTES, u"");
  showText(IDC_EST_TIME, estMsg(funcType == 4 ? kMsgUnknown : 15663));
  DcgTransferEstimate estimate(tree_, settings_);
  qsChar text[32] = {};
  const int rc = estimate.cgEstimate(text, &DEstimationDialog::progress, reinterpret_cast<intptr_t>(this));
  // The final figures come from the estimate because the display may lag: a count ending at 27
  // last showed 20.
  count_ = estimate.selectedCount();
  bytes_ = estimate.selectedBytes();
  showText(IDC_EST_COUNT, host::toUtf16(std::to_string(count_)));
  if (rc == -1) {
    // No stored statistics.
    showText(IDC_EST_BYTES, estMsg(kMsgUnknown));
    showText(IDC_EST_TIME, estMsg(kMsgUnknown));
  } else {
    showText(IDC_EST_BYTES, estBytes(bytes_));
    // A stopped or failed count keeps its bytes on show but has no time; invalid_ stays true, so
    // the reset button stays disabled.
    if (rc != 0) {
      showText(IDC_EST_TIME, estMsg(kMsgUnknown));
    } else {
      showText(IDC_EST_TIME, std::u16string(text));
      invalid_ = false;
    }
  }
  finished_ = true;
  showText(IDC_EST_STOP, estMsg(15650));
  if (Window* r = item(IDC_EST_RESET)) r->enable(!invalid_);
}

void DEstimationDialog::onStop() {
  if (!finished_) {
    stop_ = true;
    showText(IDC_EST_STOP, estMsg(15650));
    return;
  }
  // Outside run there is no modal loop to end, so a call that comes after the count but before the
  // loop does nothing.
  if (looping_) backend().endModalLoop(*this, 1);
}

void DEstimationDialog::onCancel() {
  // Esc and the close box: a stop during the count, else the dialog's end.
  onStop();
}

// Builds its own estimate object, as the one in compute was local to it. Setting invalid_ also
// makes the update handler keep the button disabled.
void DEstimationDialog::onReset() {
  DcgTransferEstimate store(tree_, settings_);
  store.cgClearEstimateData();
  invalid_ = true;
  showText(IDC_EST_TIME, estMsg(kMsgUnknown));
  if (Window* r = item(IDC_EST_RESET)) r->enable(false);
}

int DEstimationDialog::run() {
  looping_ = true;
  show(kSwShow);
  const int code = backend().runModalLoop(*this);
  looping_ = false;
  return code;
}

int runEstimationDialog(Window* parent, DcgBaseTree* tree, std::optional<DcgEstimateSettings> settings) {
  DEstimationDialog dlg(parent, tree, settings ? *settings : cgEstimateSettingsOfApp());
  if (!dlg.create()) return 0;
  if (Window* r = dlg.item(IDC_EST_RESET)) r->enable(false);
  dlg.compute();
  dlg.run();
  // The window may already be gone when the loop returns.
  if (dlg.exists()) dlg.destroy();
  return 0;
}
