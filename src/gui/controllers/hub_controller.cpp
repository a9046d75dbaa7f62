/*
 * Holds a link to one hub view without owning it, and opens or raises that view when asked. The
 * pointer is kept beside the window's handle, and both the show path and the destructor check the
 * pair before touching the view, because the view can be deleted along with its window.
 */
#include "gui/controllers/hub_controller.h"

#include "common/trace/trace.h"
#include "gui/controllers/inform_ids.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "gui/shell/gui_pointers.h"
#include "gui/shell/hub_view.h"
#include "gui/shell/qel_application.h"
#include "gui/shell/template_table.h"

DcgHubController::DcgHubController(DcgBaseController* owner, ViewOpener opener)
    : owner_(owner), opener_(std::move(opener)) {
  TRACE(TR_ENTER, "DcgHubController(): Entering\n");
  TRACE(TR_ENTER, "DcgHubController(): Exiting\n");
}

DcgHubController::~DcgHubController() {
  // The view outlives its controller only as a window the frame closes;
  // it must not call back into a controller that is gone.
  if (cgGetCurrentHubView() != nullptr) normal_->setController(nullptr);
}

DHubNormalView* DcgHubController::cgGetCurrentHubView() {
  TRACE(TR_ENTER, "cgGetCurrentHubView(): Entering\n");
  // A view whose window was destroyed (the program's end) is gone.
  if (normal_ != nullptr && host::ui::windowFromHandle(normalHandle_) != normal_) {
    // The handle lookup compares pointers without reading through normal_, which may already be
    // dangling. Both pointers and the handle are cleared together.
    normal_ = current_ = nullptr;
    normalHandle_ = 0;
  }
  TRACE(TR_ENTER, "cgGetCurrentHubView(): Exiting\n");
  return current_;
}

int DcgHubController::cgListenToInforms(uint32_t inform, intptr_t) {
  TRACE(TR_ENTER, "cgListenToInforms(): Entering\n");
  const int rc = 0;
  // Only the low 16 bits choose the branch: 0x10C1C counts as 3100 (0xC1C).
  if ((inform & 0xFFFF) == INFORM_HUB_SHOW) {
    TRACE(TR_COMGUI, "Displaying normal hub view\n");
    // Called for its side effect: a stale normal_ becomes null, so the test below opens a new
    // view.
    cgGetCurrentHubView();
    if (normal_ != nullptr) {
      normal_->showWindow();
      normal_->bringToTop();
    } else {
      DHubNormalView* v = nullptr;
      if (opener_) {
        v = opener_();
      } else if (DQelApplication* a = guiPointers().app) {
        v = dynamic_cast<DHubNormalView*>(a->openView(a->docTemplate(TEMPLATE_HUB), [](host::ui::View& view) {
          return dynamic_cast<DHubNormalView*>(&view) != nullptr;
        }));
      }
      if (v != nullptr) {
        if (host::ui::MdiChildFrame* f = v->parentFrame()) f->setTitle(guiGetMessage(MSG_GUI_TITLE));
        v->setController(this);
        normal_ = v;
        normalHandle_ = v->handle();
      }
    }
    // If opening failed this stays null, and the next show inform tries again.
    current_ = normal_;
  } else if (owner_ != nullptr) {
    owner_->cgListenToInforms(inform & 0xFFFF, 0);
  }
  TRACE(TR_ENTER, "cgListenToInforms(): Exiting with rc = %d\n", rc);
  return rc;
}
