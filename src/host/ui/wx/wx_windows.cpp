// The wx backend's windows: frames with their menus, toolbars and status
// bars, dialogs, panels and dialog bars from the bundle's templates,
// controls, the fixed splitter, property sheets and wizards.
#include <wx/bookctrl.h>
#include <wx/listctrl.h>
#include <wx/mdi.h>
#include <wx/notebook.h>
#include <wx/simplebook.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/statline.h>
#include <wx/treectrl.h>
#include <wx/xrc/xmlres.h>

#include "host/ui/application.h"
#include "host/ui/bundle.h"
#include "host/ui/controls.h"
#include "host/ui/dialog.h"
#include "host/ui/frame.h"
#include "host/ui/list_ctrl.h"
#include "host/ui/property_sheet.h"
#include "host/ui/template_controls.h"
#include "host/ui/tree_ctrl.h"
#include "host/ui/wx/wx_peer.h"

namespace host::ui {
namespace wxui {
namespace {

// Builds the native wxWidgets windows behind the layer's Window objects and carries calls and
// events between the two. A create method loads or constructs the native window, ties it to its
// layer object with attach, then adopts or binds the controls inside and lays out the frame around
// it. After that, layer calls reach the native through peer(), and wx events find the layer
// through layerOf or through a handle looked up when the event arrives. Attach has to come before
// adoptControls, bindControl and layoutFrame, which work on attached windows. Ids go through
// wxIdOf towards wx and through layerIdOf on the way back.
constexpr int kIdleMessage = 57345;
constexpr int kToolBarId = 59392;
constexpr int kStatusBarId = 59393;

// Bundle resources are looked up by their decimal id as text, so id 128 is loaded under the name
// "128".
wxString resourceName(int id) { return wxString::Format("%d", id); }

// Translates the layer's window style bits into wx frame styles. The system menu bit also brings
// the close box, since wx has a separate flag for it.
long frameStyle(uint32_t style) {
  long s = 0;
  // The whole mask has to be present here, while the tests below accept any bit of theirs: a style
  // with just part of kWsCaption gets no title bar.
  if ((style & kWsCaption) == kWsCaption) s |= wxCAPTION;
  if ((style & kWsSysMenu) != 0) s |= wxSYSTEM_MENU | wxCLOSE_BOX;
  if ((style & kWsThickFrame) != 0) s |= wxRESIZE_BORDER;
  if ((style & kWsMaximizeBox) != 0) s |= wxMAXIMIZE_BOX;
  if ((style & kWsMinimizeBox) != 0) s |= wxMINIMIZE_BOX;
  return s;
}

// A negative coordinate means "let the window system choose" and becomes wxDefaultCoord,
// separately for x and y. Zero is a real position and is passed on.
wxPoint posOf(const CreateParams& p) {
  return wxPoint(p.x < 0 ? wxDefaultCoord : p.x, p.y < 0 ? wxDefaultCoord : p.y);
}
// Same rule as posOf: a negative width or height is left to wx, and one of them may be given
// without the other.
wxSize sizeOf(const CreateParams& p) {
  return wxSize(p.width < 0 ? wxDefaultCoord : p.width, p.height < 0 ? wxDefaultCoord : p.height);
}

// A label written "#<number>" is the message's text.
void resolveNativeLabel(wxWindow* w) {
  // labelMessage gives 0 for a label that names no message, and such a label stays as the template
  // wrote it.
  std::string label(w->GetLabel().utf8_str());
  if (labelMessage(label) != 0) w->SetLabel(toWx(resolveLabel(label)));
}

// Hands a native close request to the layer, which decides whether the window goes. The event is
// skipped just when no layer object is found; otherwise wx's own close handling does not run, so a
// layer that refuses keeps its window open.
void closeLayerWindow(wxWindow* self, wxCloseEvent& e) {
  Window* w = theBackend().layerOf(self);
  if (w == nullptr) {
    e.Skip();
    return;
  }
  // The handle is taken before handleClose because that call may destroy the window. Afterwards w
  // may dangle, so it is used again only once windowFromHandle has confirmed that the window still
  // exists.
  uint64_t handle = w->handle();
  w->handleClose();
  // wx may insist (the program ends): the window goes whatever the layer
  // said.
  if (!e.CanVeto() && windowFromHandle(handle) != nullptr) w->destroy();
}

// Offers a key to the layer before the focused control sees it. The key is skipped, and so goes on
// to wx's normal handling, when it has no layer equivalent, when its source is not a window, or
// when dispatchKey did not take it.
void keyOfLayerWindow(wxKeyEvent& e) {
  KeyPress k = keyOf(e);
  auto* target = dynamic_cast<wxWindow*>(e.GetEventObject());
  if (k.key == Key::kNone || target == nullptr || !theBackend().dispatchKey(target, k)) e.Skip();
}

// The path of positions of a popup in a menu bar, searched depth first.
bool pathOf(wxMenu* menu, wxMenu* wanted, std::vector<int>* path) {
  // On success path holds the positions that lead to the wanted popup, appended to what the caller
  // put there. On failure each pushed position has been popped again, so path is as it was. With
  // path {1} and the wanted popup under the third item of that menu, the result is {1, 2}.
  if (menu == wanted) return true;
  int n = static_cast<int>(menu->GetMenuItemCount());
  for (int i = 0; i < n; ++i) {
    wxMenuItem* item = menu->FindItemByPosition(static_cast<size_t>(i));
    if (item->GetSubMenu() == nullptr) continue;
    path->push_back(i);
    if (pathOf(item->GetSubMenu(), wanted, path)) return true;
    path->pop_back();
  }
  return false;
}

// The application's main MDI window. It forwards closing, commands, menu opening, resizing and
// keys to its layer object, which it looks up anew for each event because events can arrive before
// attach or after the layer object is gone.
class QelMainFrame : public wxMDIParentFrame {
 public:
  // Menu paths are positions in the menu bar, so wx is told not to insert a Window menu of its
  // own, which would be counted among them.
  QelMainFrame(const wxPoint& pos, const wxSize& size, long style)
      : wxMDIParentFrame(nullptr, wxID_ANY, wxEmptyString, pos, size,
                         style | wxFRAME_NO_WINDOW_MENU) {}

 private:
  void OnClose(wxCloseEvent& e) { closeLayerWindow(this, e); }
  // Takes any command id. In wx a toolbar click raises the same event type as a menu choice, so
  // tools arrive here too and are reported as kCommandFromMenu.
  void OnMenu(wxCommandEvent& e) {
    if (Window* w = theBackend().layerOf(this)) w->handleCommand(layerIdOf(e.GetId()), kCommandFromMenu);
  }
  // Lets the layer refresh a popup's items just before the user sees them. The opened wxMenu is
  // turned back into a path of positions, since that is how the layer addresses menus.
  void OnMenuOpen(wxMenuEvent& e) {
    e.Skip();
    auto* frame = dynamic_cast<FrameWindow*>(theBackend().layerOf(this));
    wxMenuBar* bar = GetMenuBar();
    if (frame == nullptr || bar == nullptr || e.GetMenu() == nullptr) return;
    for (int i = 0; i < static_cast<int>(bar->GetMenuCount()); ++i) {
      // Each top menu starts its own path with its index, and pathOf adds the deeper positions. A
      // top menu opened directly gives a path of one element, for instance {0} for the first.
      std::vector<int> path{i};
      if (pathOf(bar->GetMenu(static_cast<size_t>(i)), e.GetMenu(), &path)) {
        frame->updateMenu(path);
        return;
      }
    }
  }
  // The event is not skipped, so the frame's default sizing does not run: layoutFrame gives the
  // MDI client window its place instead. The layout comes before handleSize so that the layer's
  // handler sees the children already in position.
  void OnSize(wxSizeEvent&) {
    if (Window* w = theBackend().layerOf(this)) {
      theBackend().layoutFrame(*w);
      w->handleSize({GetClientSize().x, GetClientSize().y});
    }
  }
  void OnCharHook(wxKeyEvent& e) { keyOfLayerWindow(e); }
  wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(QelMainFrame, wxMDIParentFrame)
  EVT_CLOSE(QelMainFrame::OnClose)
  EVT_MENU(wxID_ANY, QelMainFrame::OnMenu)
  EVT_MENU_OPEN(QelMainFrame::OnMenuOpen)
  EVT_SIZE(QelMainFrame::OnSize)
  EVT_CHAR_HOOK(QelMainFrame::OnCharHook)
wxEND_EVENT_TABLE()

class QelChildFrame : public wxMDIChildFrame {
 public:
  // The title starts empty; the position, size and style are already translated by
  // createChildFrame.
  QelChildFrame(wxMDIParentFrame* parent, const wxPoint& pos, const wxSize& size, long style)
      : wxMDIChildFrame(parent, wxID_ANY, wxEmptyString, pos, size, style) {}

 private:
  void OnClose(wxCloseEvent& e) { closeLayerWindow(this, e); }
  // Like the main frame, lays out its bars and views first and then tells the layer the new client
  // size.
  void OnSize(wxSizeEvent&) {
    if (Window* w = theBackend().layerOf(this)) {
      theBackend().layoutFrame(*w);
      w->handleSize({GetClientSize().x, GetClientSize().y});
    }
  }
  // When a child comes to the front, the main frame's title is brought up to date. Deactivation is
  // ignored because the child that takes over sends its own activation.
  void OnActivate(wxActivateEvent& e) {
    e.Skip();
    auto* child = dynamic_cast<MdiChildFrame*>(theBackend().layerOf(this));
    if (e.GetActive() && child != nullptr && child->mdiFrame() != nullptr)
      child->mdiFrame()->updateTitle();
  }
  wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(QelChildFrame, wxMDIChildFrame)
  EVT_CLOSE(QelChildFrame::OnClose)
  EVT_SIZE(QelChildFrame::OnSize)
  EVT_ACTIVATE(QelChildFrame::OnActivate)
wxEND_EVENT_TABLE()

class QelDialog : public wxDialog {
 private:
  void OnClose(wxCloseEvent& e) { closeLayerWindow(this, e); }
  void OnCharHook(wxKeyEvent& e) { keyOfLayerWindow(e); }
  wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(QelDialog, wxDialog)
  EVT_CLOSE(QelDialog::OnClose)
  EVT_CHAR_HOOK(QelDialog::OnCharHook)
wxEND_EVENT_TABLE()

class QelPanel : public wxPanel {
 public:
  QelPanel() = default;
  explicit QelPanel(wxWindow* parent) : wxPanel(parent, wxID_ANY) {}

 private:
  void OnSize(wxSizeEvent& e) {
    e.Skip();
    // The size is reported just when the layer object found is the one whose own native window is
    // this panel. Without this test a panel nested in another layer window could report its size
    // as that window's. It also keeps quiet about resizes before attach.
    if (Window* w = theBackend().layerOf(this); w != nullptr && theBackend().peer(*w)->win == this)
      w->handleSize({e.GetSize().x, e.GetSize().y});
  }
  wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(QelPanel, wxPanel)
  EVT_SIZE(QelPanel::OnSize)
wxEND_EVENT_TABLE()

class QelSplitter : public wxSplitterWindow {
 public:
  QelSplitter(wxWindow* parent, int id)
      : wxSplitterWindow(parent, id, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE) {}

 private:
  // The sash is fixed: every move and the double click are refused.
  void OnChanging(wxSplitterEvent& e) { e.Veto(); }
  // In wx a double click on the sash would otherwise unsplit the window and hide a pane.
  void OnDoubleClick(wxSplitterEvent& e) { e.Veto(); }
  wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(QelSplitter, wxSplitterWindow)
  EVT_SPLITTER_SASH_POS_CHANGING(wxID_ANY, QelSplitter::OnChanging)
  EVT_SPLITTER_DCLICK(wxID_ANY, QelSplitter::OnDoubleClick)
wxEND_EVENT_TABLE()

class QelSheet : public wxDialog {
 public:
  QelSheet(wxWindow* parent, const wxString& caption)
      : wxDialog(parent, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {}

 private:
  void OnClose(wxCloseEvent& e) { closeLayerWindow(this, e); }
  void OnCharHook(wxKeyEvent& e) { keyOfLayerWindow(e); }
  wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(QelSheet, wxDialog)
  EVT_CLOSE(QelSheet::OnClose)
  EVT_CHAR_HOOK(QelSheet::OnCharHook)
wxEND_EVENT_TABLE()

// The control kind of a native control, or none for a container.
std::optional<ControlKind> kindOf(wxWindow* w) {
  // Tests by native class, and derived classes count as their base, so a bitmap button is a
  // button. A window that matches nothing is treated by adoptControls as a container to search.
  if (dynamic_cast<wxButton*>(w)) return ControlKind::kButton;
  if (dynamic_cast<wxCheckBox*>(w)) return ControlKind::kCheckBox;
  if (dynamic_cast<wxRadioButton*>(w)) return ControlKind::kRadio;
  if (dynamic_cast<wxTextCtrl*>(w)) return ControlKind::kEdit;
  if (dynamic_cast<wxStaticText*>(w)) return ControlKind::kStatic;
  if (dynamic_cast<wxStaticBitmap*>(w)) return ControlKind::kPicture;
  if (dynamic_cast<wxStaticBox*>(w)) return ControlKind::kGroup;
  // Both native drop-down classes map to the one combo kind; bindControl tells them apart again
  // where their events differ.
  if (dynamic_cast<wxChoice*>(w) || dynamic_cast<wxComboBox*>(w)) return ControlKind::kCombo;
  if (dynamic_cast<wxListBox*>(w)) return ControlKind::kListBox;
  if (dynamic_cast<wxTreeCtrl*>(w)) return ControlKind::kTree;
  if (dynamic_cast<wxListCtrl*>(w)) return ControlKind::kList;
  if (dynamic_cast<wxGauge*>(w)) return ControlKind::kProgress;
  if (dynamic_cast<wxSpinCtrl*>(w)) return ControlKind::kSpin;
  return std::nullopt;
}

// A sheet or box button's text: the bundle's string of its id, else ours.
wxString buttonText(int id, const char* fallback) {
  // Works without a bundle as well, so a sheet has readable buttons even when useBundle failed.
  Bundle* b = theBackend().bundle();
  if (b != nullptr && b->hasString(id)) return toWx(b->string(id));
  return wxString::FromUTF8(fallback);
}

}  // namespace

// Gives the controls that wx created from a template their layer objects. It walks the native
// children, makes a Control for each recognised one, copies over the style and limit, resolves
// message labels, attaches it and connects its events. The tree is flattened: controls inside
// plain containers or group boxes are adopted by root directly, which is why their notifications
// reach root.
void WxBackend::adoptControls(Window& root, wxWindow* native, int templateId) {
  // Extras the natives do not say: typing limits.
  std::map<int, int> limits;
  if (Bundle* b = bundle()) {
    if (const XmlNode* node = b->templateNode(templateId)) {
      forEachControl(*node, [&](const XmlNode& object, int id, ControlKind) {
        std::string len = object.childText("maxlength");
        // Controls without an id cannot be matched to their native window later and are passed
        // over. A text that is no number gives 0 from atoi, which the key handler treats as no
        // limit.
        if (id != 0 && !len.empty()) limits[id] = std::atoi(len.c_str());
      });
    }
  }
  // The default button is known to the top-level window, not to the button, so the enclosing
  // dialog or frame is asked for it.
  auto* top = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(native));
  // A std::function, because the lambda has to call itself for nested containers.
  std::function<void(wxWindow*)> walk = [&](wxWindow* parentWin) {
    for (wxWindow* child : parentWin->GetChildren()) {
      std::optional<ControlKind> kind = kindOf(child);
      if (!kind) {
        // A child that is a top-level window of its own, such as another dialog, is left to its
        // own layer object.
        if (!child->IsTopLevel()) walk(child);
        continue;
      }
      std::unique_ptr<Control> c = makeControl(*kind);
      uint32_t flags = 0;
      if (top != nullptr && top->GetDefaultItem() == child) flags |= kCtlDefault;
      // These flags are read back from the native edit, so the layer object agrees with what the
      // template asked for.
      if (auto* edit = dynamic_cast<wxTextCtrl*>(child)) {
        if (edit->IsMultiLine()) flags |= kCtlMultiLine;
        if (edit->HasFlag(wxTE_PASSWORD)) flags |= kCtlPassword;
        if (!edit->IsEditable()) flags |= kCtlReadOnly;
      }
      c->setStyleFlags(flags);
      // Only kinds whose label is a caption are resolved. An edit is left out: its content belongs
      // to the user, even if it looks like "#12".
      if (*kind == ControlKind::kButton || *kind == ControlKind::kCheckBox ||
          *kind == ControlKind::kRadio || *kind == ControlKind::kStatic ||
          *kind == ControlKind::kGroup)
        resolveNativeLabel(child);
      // List entries may name messages as well. Each is replaced in place, so the order and the
      // indexes stay the same.
      if (auto* items = dynamic_cast<wxChoice*>(child)) {
        for (unsigned i = 0; i < items->GetCount(); ++i) {
          std::string s(items->GetString(i).utf8_str());
          if (labelMessage(s) != 0) items->SetString(i, toWx(resolveLabel(s)));
        }
      }
      Control* raw = static_cast<Control*>(root.adopt(std::move(c)));
      // wx hands out negative ids to windows created without one. They mean nothing to the layer
      // and become 0.
      int id = child->GetId() > 0 ? layerIdOf(child->GetId()) : 0;
      Peer* p = attach(*raw, child, kControlWindow, id, &root);
      if (*kind == ControlKind::kStatic || *kind == ControlKind::kPicture ||
          *kind == ControlKind::kGroup)
        bindMouse(child);
      if (auto it = limits.find(id); it != limits.end()) p->limit = it->second;
      // The typing limit is kept here: a limit of the native edit would
      // refuse the program's own longer texts too.
      if (auto* edit = dynamic_cast<wxTextCtrl*>(child)) edit->SetMaxLength(0);
      // The gauge's range from the template becomes the peer's upper bound; otherwise setValue and
      // value would work with a range other than the native one.
      if (auto* gauge = dynamic_cast<wxGauge*>(child)) p->high = gauge->GetRange();
      bindControl(*raw, child);
      // A static box sizer's controls are children of its box.
      if (*kind == ControlKind::kGroup) walk(child);
    }
  };
  walk(native);
}

// Connects the native events of one control to its layer parent as command codes. The class of the
// native window decides which events are bound. The control must be adopted first, since a
// notification goes to its parent.
void WxBackend::bindControl(Control& c, wxWindow* win) {
  uint64_t handle = c.handle();
  // Captures the handle and not the Control, because an event, above all one deferred with
  // CallAfter, may run after the control was destroyed. The handle then finds no window and
  // nothing is sent.
  auto send = [handle](int code) {
    Window* w = windowFromHandle(handle);
    if (w != nullptr && w->parent() != nullptr) w->parent()->handleCommand(w->id(), code);
  };
  if (dynamic_cast<wxButton*>(win)) {
    win->Bind(wxEVT_BUTTON, [send](wxCommandEvent&) { send(kBnClicked); });
  } else if (dynamic_cast<wxCheckBox*>(win)) {
    win->Bind(wxEVT_CHECKBOX, [send](wxCommandEvent&) { send(kBnClicked); });
  } else if (dynamic_cast<wxRadioButton*>(win)) {
    win->Bind(wxEVT_RADIOBUTTON, [send](wxCommandEvent&) { send(kBnClicked); });
  } else if (dynamic_cast<wxTextCtrl*>(win)) {
    win->Bind(wxEVT_TEXT, [send](wxCommandEvent&) { send(kEnChange); });
    // The edit hears that it lost the focus once the focus has moved: a
    // handler that shows a box or takes the focus back then finds the
    // window system settled.
    // A run the driver acts in hears it from the driver alone.
    win->Bind(wxEVT_KILL_FOCUS, [send](wxFocusEvent& e) {
      // wx needs to see this event itself to keep the native control's focus state right, so it is
      // skipped whether or not the layer is told.
      e.Skip();
      if (!theBackend().automated()) wxTheApp->CallAfter([send] { send(kEnKillFocus); });
    });
    // The user types no further than the limit.
    win->Bind(wxEVT_CHAR, [handle, win](wxKeyEvent& e) {
      Window* w = windowFromHandle(handle);
      Peer* p = w != nullptr ? theBackend().peer(*w) : nullptr;
      auto* edit = static_cast<wxTextCtrl*>(win);
      long from = 0, to = 0;
      edit->GetSelection(&from, &to);
      // A key is swallowed by returning without Skip. Codes below 32, such as backspace, go
      // through, and so does typing over a selection, which replaces text and does not lengthen
      // it. With a limit of 10 and ten characters present, an eleventh is refused when nothing is
      // selected.
      if (p != nullptr && p->limit > 0 && e.GetUnicodeKey() >= 32 && from == to &&
          static_cast<int>(edit->GetValue().length()) >= p->limit)
        return;
      e.Skip();
    });
  } else if (dynamic_cast<wxComboBox*>(win)) {
    win->Bind(wxEVT_COMBOBOX, [send](wxCommandEvent&) { send(kCbnSelChange); });
    win->Bind(wxEVT_TEXT, [send](wxCommandEvent&) { send(kEnChange); });
  } else if (dynamic_cast<wxChoice*>(win)) {
    win->Bind(wxEVT_CHOICE, [send](wxCommandEvent&) { send(kCbnSelChange); });
  } else if (dynamic_cast<wxListBox*>(win)) {
    win->Bind(wxEVT_LISTBOX, [send](wxCommandEvent&) { send(kLbnSelChange); });
  } else if (auto* tree = dynamic_cast<wxTreeCtrl*>(win)) {
    // Trees and lists have more to report than one command code, so their binding is done by
    // bindTree and bindList.
    bindTree(static_cast<TreeCtrl&>(c), tree);
  } else if (auto* list = dynamic_cast<wxListCtrl*>(win)) {
    bindList(static_cast<ListCtrl&>(c), list);
  }
}

// Places a frame's bars along its edges and gives the remaining rectangle to its content. Bars
// take their room in child order, so an earlier bar spans the full edge and a later one fits
// inside what is left. Tool bars and ordinary status bars are absent here: wx places them and
// leaves them out of the client size.
void WxBackend::layoutFrame(Window& frame) {
  Peer* p = peer(frame);
  if (p == nullptr || p->win == nullptr) return;
  wxSize client = p->win->GetClientSize();
  wxRect rest(0, 0, client.x, client.y);
  std::vector<wxWindow*> content;
  for (Window* c : frame.children()) {
    Peer* q = peer(*c);
    // Children without a native window and top-level ones, such as MDI child frames on platforms
    // where they are separate windows, take no part in the layout.
    if (q == nullptr || q->win == nullptr || q->win->IsTopLevel()) continue;
    if (q->kind == kBarWindow) {
      // A hidden bar takes no room.
      if (!q->win->IsShown()) continue;
      // A bar keeps its natural size across the edge and is stretched along it: the height counts
      // for top and bottom bars, the width for left and right ones.
      wxSize best = q->win->GetBestSize();
      switch (q->side) {
        case BarSide::kTop:
          q->win->SetSize(rest.x, rest.y, rest.width, best.y);
          rest.y += best.y;
          rest.height -= best.y;
          break;
        case BarSide::kBottom:
          // GetBottom is the last row inside the rectangle, hence the + 1. In a client area of 800
          // by 600 with a 30 pixel top bar, rest runs from 30 to 599; a 20 pixel bottom bar lands
          // at 599 + 1 - 20 = 580 and leaves a height of 550.
          q->win->SetSize(rest.x, rest.GetBottom() + 1 - best.y, rest.width, best.y);
          rest.height -= best.y;
          break;
        case BarSide::kLeft:
          q->win->SetSize(rest.x, rest.y, best.x, rest.height);
          rest.x += best.x;
          rest.width -= best.x;
          break;
        case BarSide::kRight:
          // The same arithmetic sideways: GetRight is the last column inside, so the bar's right
          // edge meets that of rest.
          q->win->SetSize(rest.GetRight() + 1 - best.x, rest.y, best.x, rest.height);
          rest.width -= best.x;
          break;
      }
    } else if (q->kind == kViewWindow || q->kind == kPanelWindow || q->kind == kSplitterWindow) {
      content.push_back(q->win);
    }
  }
  // In an MDI main frame the area that holds the child frames is a window of its own, unknown to
  // the layer, and has to be added by hand.
  if (auto* mdi = dynamic_cast<wxMDIParentFrame*>(p->win)) {
    if (mdi->GetClientWindow() != nullptr) content.push_back(mdi->GetClientWindow());
  }
  // Bars larger than a small frame would leave a negative size: a client height of 20 with a 30
  // pixel bar gives -10. wx reads -1 as "default", so the size is held at 0.
  if (rest.width < 0) rest.width = 0;
  if (rest.height < 0) rest.height = 0;
  // All content windows get the same rectangle and lie on top of each other; which one is seen
  // depends on which is shown.
  for (wxWindow* w : content) w->SetSize(rest);
}

// Creates the main frame with its menu and icon from the bundle. The menu is required and is
// loaded before the frame exists, so a missing one fails with nothing to undo; a missing icon is
// tolerated. The layer's handleCreate has the last word.
bool WxBackend::createMainFrame(MdiFrame& frame, const CreateParams& params, int resourceId) {
  if (!useBundle() || bundle()->menuNode(resourceId) == nullptr) return false;
  wxMenuBar* menu = wxXmlResource::Get()->LoadMenuBar(nullptr, resourceName(resourceId));
  if (menu == nullptr) return false;
  auto* f = new QelMainFrame(posOf(params), sizeOf(params), frameStyle(params.style));
  // Labels by message number, and each command's prompt in the status bar.
  // A label whose message has no text yet (the repository is opened after
  // the main window is made) stays as written until the program sets it.
  std::function<void(wxMenu*)> relabel = [&](wxMenu* m) {
    for (wxMenuItem* item : m->GetMenuItems()) {
      if (item->IsSeparator()) continue;
      std::string label(item->GetItemLabel().utf8_str());
      if (labelMessage(label) != 0) {
        std::u16string text = resolveLabel(label);
        if (!text.empty()) item->SetItemLabel(toWx(text));
      }
      if (item->GetSubMenu() != nullptr) relabel(item->GetSubMenu());
      else item->SetHelp(toWx(bundle()->commandPrompt(layerIdOf(item->GetId()))));
    }
  };
  for (size_t i = 0; i < menu->GetMenuCount(); ++i) {
    std::string label(menu->GetMenuLabel(i).utf8_str());
    if (labelMessage(label) != 0) {
      std::u16string text = resolveLabel(label);
      if (!text.empty()) menu->SetMenuLabel(i, toWx(text));
    }
    relabel(menu->GetMenu(i));
  }
  // The frame owns the menu bar from here on and deletes it with itself.
  f->SetMenuBar(menu);
  wxBitmap icon;
  if (bundle()->hasIcon(resourceId) && loadBitmap(bundle()->iconPath(resourceId), &icon, true)) {
    wxIcon i;
    i.CopyFromBitmap(icon);
    f->SetIcon(i);
  }
  if (params.x >= 0 && params.y >= 0) f->Move(params.x, params.y);
  // The frame must be attached before handleCreate, in which the layer may already create bars and
  // views that look up this frame's peer.
  attach(frame, f, kMainFrame, 0, nullptr);
  wxTheApp->SetTopWindow(f);
  // A result of -1 is the layer's refusal. The native frame is destroyed first and the peer
  // detached after it, because destroy still needs the peer to find the window.
  if (frame.handleCreate() == -1) {
    destroy(frame);
    frame.detachPeer();
    return false;
  }
  return true;
}

// Creates an MDI child inside the main frame. In contrast to the main frame, a menu is optional
// here: without a bundle or a menu of that id the child simply has none of its own. As there, -1
// from handleCreate takes the window down again.
bool WxBackend::createChildFrame(MdiChildFrame& child, MdiFrame& main, const CreateParams& params,
                                 int resourceId) {
  Peer* mp = peer(main);
  auto* parent = dynamic_cast<wxMDIParentFrame*>(mp->win);
  if (parent == nullptr) return false;
  auto* f = new QelChildFrame(parent, posOf(params), sizeOf(params), frameStyle(params.style));
  if (useBundle() && bundle()->menuNode(resourceId) != nullptr) {
    if (wxMenuBar* menu = wxXmlResource::Get()->LoadMenuBar(nullptr, resourceName(resourceId)))
      f->SetMenuBar(menu);
  }
  attach(child, f, kChildFrame, 0, &main);
  if (child.handleCreate() == -1) {
    destroy(child);
    child.detachPeer();
    return false;
  }
  return true;
}

// Loads a dialog from its template but does not show it. Anything other than a wxDialog template
// is refused before a native object is made.
bool WxBackend::createDialog(Dialog& dialog, int templateId, Window* parent) {
  if (!useBundle()) return false;
  const XmlNode* node = bundle()->templateNode(templateId);
  if (node == nullptr || node->attribute("class") != "wxDialog") return false;
  // The parent matters to wx just for stacking. The dialog is attached without a layer parent, and
  // a null or unattached parent is accepted.
  wxWindow* parentWin = parent != nullptr && peer(*parent) != nullptr ? peer(*parent)->win : nullptr;
  auto* dlg = new QelDialog;
  if (!wxXmlResource::Get()->LoadDialog(dlg, parentWin, resourceName(templateId))) {
    // LoadDialog failed, so there is no native window that wx would clean up, and the plain object
    // is deleted here.
    delete dlg;
    return false;
  }
  std::string title(dlg->GetTitle().utf8_str());
  if (labelMessage(title) != 0) dlg->SetTitle(toWx(resolveLabel(title)));
  attach(dialog, dlg, kDialogWindow, templateId, nullptr);
  bindMouse(dlg);
  adoptControls(dialog, dlg, templateId);
  // Sizing follows adoptControls because that call replaces "#<number>" labels with their texts,
  // which are usually longer. Fitted earlier, the dialog would be too small for them.
  if (dlg->GetSizer() != nullptr) dlg->GetSizer()->SetSizeHints(dlg);
  dlg->CentreOnScreen();
  return true;
}

// Loads a template panel into one of several hosts: a sheet page goes inside the book, a frame's
// panel is laid out with the frame's content, and a splitter's panel first fills the splitter
// until setPanes gives it a side.
bool WxBackend::createPanel(Window& panel, int templateId, Window& parent) {
  if (!useBundle()) return false;
  const XmlNode* node = bundle()->templateNode(templateId);
  Peer* pp = peer(parent);
  if (node == nullptr || node->attribute("class") != "wxPanel" || pp == nullptr) return false;
  // A sheet's peer has a book, and wx requires a page to be a child of the book that shows it, not
  // of the dialog.
  wxWindow* parentWin = pp->book != nullptr ? static_cast<wxWindow*>(pp->book) : pp->win;
  auto* p = new QelPanel;
  if (!wxXmlResource::Get()->LoadPanel(p, parentWin, resourceName(templateId))) {
    delete p;
    return false;
  }
  Peer* peerOfPanel = attach(panel, p, kPanelWindow, templateId, &parent);
  peerOfPanel->state = ShowState::kNormal;
  adoptControls(panel, p, templateId);
  if (p->GetSizer() != nullptr) p->GetSizer()->SetSizeHints(p);
  if (pp->kind == kMainFrame || pp->kind == kChildFrame) layoutFrame(parent);
  if (pp->kind == kSplitterWindow) p->SetSize(pp->win->GetClientSize());
  return true;
}

// Creates an empty panel for a view that has no template. It has no controls to adopt; in a frame
// it takes the content area at once, in other parents it waits for its owner to size it.
bool WxBackend::createPlainView(Window& view, Window& parent) {
  Peer* pp = peer(parent);
  if (pp == nullptr || pp->win == nullptr) return false;
  auto* p = new QelPanel(pp->win);
  attach(view, p, kViewWindow, 0, &parent);
  if (pp->kind == kMainFrame || pp->kind == kChildFrame) layoutFrame(parent);
  return true;
}

// Creates one control in code, at a given rectangle, for parents not made from a template. The
// text is left empty for the layer to set. The kind of the layer object picks the native class,
// and the result is attached and bound just like an adopted control.
bool WxBackend::createControl(Control& control, int id, Window& parent, const Rect& r,
                              uint32_t style) {
  Peer* pp = peer(parent);
  if (pp == nullptr || pp->win == nullptr) return false;
  wxWindow* pw = pp->win;
  wxPoint pos(r.x, r.y);
  wxSize size(r.width, r.height);
  wxWindow* win = nullptr;
  switch (control.kind()) {
    case ControlKind::kButton: {
      auto* b = new wxButton(pw, wxIdOf(id), wxEmptyString, pos, size);
      // The default button is a property of the top-level window in wx, so this replaces a default
      // chosen earlier.
      if ((style & kCtlDefault) != 0) b->SetDefault();
      win = b;
      break;
    }
    case ControlKind::kCheckBox: win = new wxCheckBox(pw, wxIdOf(id), wxEmptyString, pos, size); break;
    case ControlKind::kRadio: win = new wxRadioButton(pw, wxIdOf(id), wxEmptyString, pos, size); break;
    case ControlKind::kEdit: {
      long s = 0;
      if ((style & kCtlMultiLine) != 0) s |= wxTE_MULTILINE;
      if ((style & kCtlPassword) != 0) s |= wxTE_PASSWORD;
      if ((style & kCtlReadOnly) != 0) s |= wxTE_READONLY;
      win = new wxTextCtrl(pw, wxIdOf(id), wxEmptyString, pos, size, s);
      break;
    }
    // Ellipsis needs the no-autoresize flag beside it: a static text normally grows to fit a new
    // label, and then there would be nothing to shorten.
    case ControlKind::kStatic:
      win = new wxStaticText(pw, wxIdOf(id), wxEmptyString, pos, size,
                             (style & kCtlEllipsis) != 0 ? wxST_ELLIPSIZE_END | wxST_NO_AUTORESIZE : 0);
      break;
    case ControlKind::kPicture: win = new wxStaticBitmap(pw, wxIdOf(id), wxNullBitmap, pos, size); break;
    case ControlKind::kGroup: win = new wxStaticBox(pw, wxIdOf(id), wxEmptyString, pos, size); break;
    // A combo made here is a plain drop-down list without an edit field, so it reports selection
    // changes but no text changes.
    case ControlKind::kCombo: win = new wxChoice(pw, wxIdOf(id), pos, size); break;
    case ControlKind::kListBox: win = new wxListBox(pw, wxIdOf(id), pos, size); break;
    case ControlKind::kTree: win = makeTree(pw, wxIdOf(id), wxRect(pos, size)); break;
    case ControlKind::kList: win = makeList(pw, wxIdOf(id), wxRect(pos, size)); break;
    // Gauge and spin both start with the range 0 to 100, which setRange can change later.
    case ControlKind::kProgress: win = new wxGauge(pw, wxIdOf(id), 100, pos, size); break;
    case ControlKind::kSpin:
      win = new wxSpinCtrl(pw, wxIdOf(id), wxEmptyString, pos, size, wxSP_ARROW_KEYS, 0, 100, 0);
      break;
    // A kind without a native class here becomes an empty panel, so the layer object still has a
    // window with a place and size.
    default: win = new wxPanel(pw, wxIdOf(id), pos, size); break;
  }
  attach(control, win, kControlWindow, id, &parent);
  bindControl(control, win);
  return true;
}

// Loads a template panel and docks it to one side of a frame. The same template may serve several
// bars, since the bar's id is separate from the template's.
bool WxBackend::createDialogBar(Window& bar, FrameWindow& frame, int templateId, BarSide side,
                                int id) {
  if (!useBundle()) return false;
  const XmlNode* node = bundle()->templateNode(templateId);
  Peer* fp = peer(frame);
  if (node == nullptr || node->attribute("class") != "wxPanel" || fp == nullptr) return false;
  auto* p = new QelPanel;
  if (!wxXmlResource::Get()->LoadPanel(p, fp->win, resourceName(templateId))) {
    delete p;
    return false;
  }
  // LoadPanel gives the panel an id from the resource name; the bar's own id replaces it before
  // attach.
  p->SetId(wxIdOf(id));
  Peer* bp = attach(bar, p, kBarWindow, id, &frame);
  // The side has to be stored before layoutFrame runs, which reads it to dock the bar. The
  // controls are adopted before that too, because their resolved labels affect the bar's best
  // size.
  bp->side = side;
  bp->state = ShowState::kNormal;
  adoptControls(bar, p, templateId);
  layoutFrame(frame);
  return true;
}

// Creates an empty splitter. The unnamed flag is not needed here: setPanes asks the Splitter
// itself whether its panes lie side by side. Until setPanes is called there is no sash.
bool WxBackend::createSplitter(Splitter& splitter, Window& parent, bool, int id) {
  Peer* pp = peer(parent);
  if (pp == nullptr || pp->win == nullptr) return false;
  auto* s = new QelSplitter(pp->win, wxIdOf(id));
  attach(splitter, s, kSplitterWindow, id, &parent);
  if (pp->kind == kMainFrame || pp->kind == kChildFrame) layoutFrame(parent);
  return true;
}

// Puts two existing windows into the splitter with the sash at position. It may be called again to
// exchange the panes. Both windows must be native children of the splitter, as wx requires.
void WxBackend::setPanes(Splitter& s, Window& first, Window& second, int position) {
  auto* split = dynamic_cast<wxSplitterWindow*>(peer(s)->win);
  wxWindow* a = peer(first)->win;
  wxWindow* b = peer(second)->win;
  if (split == nullptr || a == nullptr || b == nullptr) return;
  // wx refuses to split a splitter that is already split, so the old pair is released first.
  if (split->IsSplit()) split->Unsplit();
  // wx names the split after the sash: a vertical sash gives panes side by side, a horizontal one
  // gives panes above each other.
  if (s.sideBySide()) split->SplitVertically(a, b, position);
  else split->SplitHorizontally(a, b, position);
  split->SetSashPosition(position);
  // wx keeps the sash at least this far from the edges, so the minimum must not exceed the
  // position asked for. Position 200 gets a minimum of 20, while position 12 gets 12 and the sash
  // stays where it was put.
  split->SetMinimumPaneSize(position < 20 ? position : 20);
}

int WxBackend::sashPosition(Splitter& s) {
  auto* split = dynamic_cast<wxSplitterWindow*>(peer(s)->win);
  return split != nullptr ? split->GetSashPosition() : 0;
}

// Imitates a user's drag for the driver. It raises the event a real drag raises and moves the sash
// just when no handler vetoes it; a QelSplitter does veto, so its sash stays put.
void WxBackend::dragSash(Splitter& s, int position) {
  auto* split = dynamic_cast<wxSplitterWindow*>(peer(s)->win);
  if (split == nullptr) return;
  wxSplitterEvent e(wxEVT_SPLITTER_SASH_POS_CHANGING, split);
  e.SetSashPosition(position);
  split->ProcessWindowEvent(e);
  if (e.IsAllowed()) split->SetSashPosition(position);
}

namespace {
// Set while the program itself removes or adds a page of a running sheet.
bool gProgramPageChange = false;
}  // namespace

// Builds the dialog around a property sheet or wizard: a book for the pages above a row of
// buttons. The pages come later through addPage, so the dialog is neither sized nor shown here.
bool WxBackend::createSheet(PropertySheet& sheet, Window* parent) {
  // The result is not needed: the sheet is made in code, and buttonText has its own texts when
  // there is no bundle.
  useBundle();
  wxWindow* parentWin = parent != nullptr && peer(*parent) != nullptr ? peer(*parent)->win : nullptr;
  auto* dlg = new QelSheet(parentWin, toWx(sheet.caption()));
  auto* top = new wxBoxSizer(wxVERTICAL);
  // A wizard is led by its buttons, so its book has no tabs; a sheet gets a notebook with tabs to
  // click.
  wxBookCtrlBase* book = sheet.wizardMode() ? static_cast<wxBookCtrlBase*>(new wxSimplebook(dlg))
                                            : new wxNotebook(dlg, wxID_ANY);
  top->Add(book, 1, wxEXPAND | wxALL, sheet.wizardMode() ? 0 : 8);
  if (sheet.wizardMode()) top->Add(new wxStaticLine(dlg), 0, wxEXPAND | wxTOP, 8);
  Peer* p = attach(sheet, dlg, kSheetWindow, 0, nullptr);
  p->book = book;
  if (!sheet.wizardMode()) {
    // A tab the user clicks is chosen by the layer, which asks the pages
    // (the one left may refuse) before it shows the other.
    const uint64_t handle = sheet.handle();
    book->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, [handle](wxBookCtrlEvent& e) {
      // The program's own removal or addition of a page moves the
      // selection too: that is no click (the layer has chosen already).
      if (gProgramPageChange) return;
      // The native change is refused at first. The layer is asked once the event is over, and if
      // the pages agree the change is made through selectPage, whose ChangeSelection raises no
      // event and so does not come back here.
      e.Veto();
      const int index = e.GetSelection();
      // The index is copied out, as the event is gone by the time the deferred call runs. The
      // sheet is found by handle because it may have been closed in between.
      wxTheApp->CallAfter([handle, index] {
        if (auto* s = dynamic_cast<PropertySheet*>(windowFromHandle(handle))) s->setActivePage(index);
      });
    });
  }
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  struct B {
    int id;
    const char* text;
  };
  // A wizard has Back, Next, Finish and Cancel, a sheet OK, Cancel and Apply. The ids are the
  // layer's, so the sheet receives their clicks like those of any other control.
  std::vector<B> buttons = sheet.wizardMode()
                               ? std::vector<B>{{kIdWizBack, "< &Back"}, {kIdWizNext, "&Next >"},
                                                {kIdWizFinish, "&Finish"}, {kIdCancel, "Cancel"}}
                               : std::vector<B>{{kIdOk, "OK"}, {kIdCancel, "Cancel"},
                                                {kIdApplyNow, "&Apply"}};
  for (const B& b : buttons) {
    auto* w = new wxButton(dlg, wxIdOf(b.id), buttonText(b.id, b.text));
    row->Add(w, 0, wxLEFT, 6);
    // Each button also becomes a layer Control owned by the sheet, which lets setWizardButtons
    // find it by id through sheet.item.
    Control* c = static_cast<Control*>(sheet.adopt(std::make_unique<Control>(ControlKind::kButton)));
    attach(*c, w, kControlWindow, b.id, &sheet);
    bindControl(*c, w);
  }
  top->Add(row, 0, wxALIGN_RIGHT | wxALL, 8);
  dlg->SetSizer(top);
  return true;
}

// Creates the page's panel from its template and appends it to the book. When the template cannot
// be loaded the page is left out and the book stays unchanged.
void WxBackend::addPage(PropertySheet& sheet, PropertyPage& page) {
  Peer* sp = peer(sheet);
  if (!createPanel(page, page.templateId(), sheet)) return;
  // Adding the first page makes the notebook select it, which can raise the changing event. The
  // flag keeps the handler from vetoing that and treating it as a click.
  gProgramPageChange = true;
  sp->book->AddPage(peer(page)->win, toWx(page.caption()));
  gProgramPageChange = false;
}

// Takes a page out of the book without destroying its window. An index out of range does nothing.
void WxBackend::removePage(PropertySheet& sheet, int index) {
  Peer* p = peer(sheet);
  if (index < 0 || index >= static_cast<int>(p->book->GetPageCount())) return;
  // Fetched before the removal, after which the index would mean the next page. RemovePage, unlike
  // DeletePage, leaves the window alive as a child of the book, so it has to be hidden or it would
  // stay visible.
  wxWindow* page = p->book->GetPage(static_cast<size_t>(index));
  gProgramPageChange = true;
  p->book->RemovePage(static_cast<size_t>(index));
  gProgramPageChange = false;
  if (page != nullptr) page->Hide();
  // The page's window is destroyed by the layer; the sheet shows the
  // rest as they are.
  if (wxWindow* current = p->book->GetCurrentPage()) current->Show();
}

// Shows the sheet modally and returns its result. The size is computed now, when the pages have
// been added, so that the dialog fits them.
int WxBackend::runSheet(PropertySheet& sheet) {
  Peer* p = peer(sheet);
  auto* dlg = static_cast<wxDialog*>(p->win);
  dlg->GetSizer()->SetSizeHints(dlg);
  dlg->CentreOnScreen();
  p->state = ShowState::kNormal;
  // The first function enters wx's modal loop, the second is how that loop is ended with a code,
  // so an end asked for elsewhere goes through endSheet as well.
  return runModalOf(sheet, p, [dlg] { return dlg->ShowModal(); },
                    [this, &sheet](int code) { endSheet(sheet, code); });
}

// Ends a running sheet with a result code, or notes the code when the sheet is not running.
void WxBackend::endSheet(PropertySheet& sheet, int code) {
  Peer* p = peer(sheet);
  auto* dlg = static_cast<wxDialog*>(p->win);
  // EndModal is valid just inside the modal loop. A page that ends the sheet while it is still
  // being set up would come too early, so its code is kept in earlyEnd.
  if (!p->modal || !dlg->IsModal()) {
    p->earlyEnd = code;
    return;
  }
  // The result is stored before EndModal, so the peer already holds it when the modal loop
  // returns.
  p->ended = true;
  p->endCode = code;
  dlg->EndModal(code);
}

// Shows a page the layer has already chosen. ChangeSelection is used because SetSelection would
// raise the changing event, which the handler in createSheet vetoes.
void WxBackend::selectPage(PropertySheet& sheet, int index) {
  Peer* p = peer(sheet);
  if (index >= 0 && index < static_cast<int>(p->book->GetPageCount()))
    p->book->ChangeSelection(static_cast<size_t>(index));
}

// Enables Back, Next and Finish from a set of flags. A button whose flag is absent is disabled, so
// the flags state the whole situation and not a change. For Finish, kWizDisabledFinish wins over
// kWizFinish. Buttons the sheet does not have are passed over.
void WxBackend::setWizardButtons(PropertySheet& sheet, uint32_t flags) {
  auto set = [&](int id, bool on) {
    if (Window* b = sheet.item(id); b != nullptr && peer(*b) != nullptr) peer(*b)->win->Enable(on);
  };
  set(kIdWizBack, (flags & kWizBack) != 0);
  set(kIdWizNext, (flags & kWizNext) != 0);
  set(kIdWizFinish, (flags & kWizFinish) != 0 && (flags & kWizDisabledFinish) == 0);
}

void WxBackend::setTabText(PropertySheet& sheet, int index, std::u16string_view text) {
  Peer* p = peer(sheet);
  if (index >= 0 && index < static_cast<int>(p->book->GetPageCount()))
    p->book->SetPageText(static_cast<size_t>(index), toWx(text));
}

// An index outside the book gives an empty string, the same answer as for a tab without text.
std::u16string WxBackend::tabText(PropertySheet& sheet, int index) {
  Peer* p = peer(sheet);
  if (index < 0 || index >= static_cast<int>(p->book->GetPageCount())) return std::u16string();
  return fromWx(p->book->GetPageText(static_cast<size_t>(index)));
}

// Frames.

MdiChildFrame* WxBackend::activeChild(MdiFrame& frame) {
  auto* f = dynamic_cast<wxMDIParentFrame*>(peer(frame)->win);
  wxMDIChildFrame* child = f != nullptr ? f->GetActiveChild() : nullptr;
  return child != nullptr ? dynamic_cast<MdiChildFrame*>(layerOf(child)) : nullptr;
}

void WxBackend::activateChild(MdiChildFrame& child) {
  Peer* p = peer(child);
  // A hidden child returns in the state it was last shown in. The state is set before Show so that
  // the layer's record already matches when the native events arrive.
  if (p->state == ShowState::kHidden) p->state = p->lastShown;
  if (auto* f = dynamic_cast<wxMDIChildFrame*>(p->win)) {
    f->Show();
    f->Activate();
  }
}

// The rectangle is not used: a maximized child fills the client area whatever size is asked for.
void WxBackend::setMaximizedPlacement(MdiChildFrame& child, const Rect&) {
  Peer* p = peer(child);
  p->state = ShowState::kMaximized;
  if (auto* f = dynamic_cast<wxMDIChildFrame*>(p->win)) f->Maximize(true);
}

namespace {

// Null for a missing peer, a window that is no frame, or a frame without a menu bar, so the menu
// methods need a single test for these cases.
wxMenuBar* menuBarOf(Peer* p) {
  auto* f = p != nullptr ? dynamic_cast<wxFrame*>(p->win) : nullptr;
  return f != nullptr ? f->GetMenuBar() : nullptr;
}

// The popup at a path below the bar (the bar itself for an empty path:
// null with *onBar).
wxMenu* menuAt(wxMenuBar* bar, const std::vector<int>& path) {
  // The first element counts menus on the bar, the later ones items within a popup. {1, 2} is the
  // popup opened by the third item of the second menu. An item without a submenu ends the walk
  // with null. An empty path gives null too, so callers that support the bar itself test for it
  // first.
  if (bar == nullptr || path.empty()) return nullptr;
  if (path[0] < 0 || path[0] >= static_cast<int>(bar->GetMenuCount())) return nullptr;
  wxMenu* m = bar->GetMenu(static_cast<size_t>(path[0]));
  for (size_t i = 1; i < path.size() && m != nullptr; ++i) {
    if (path[i] < 0 || path[i] >= static_cast<int>(m->GetMenuItemCount())) return nullptr;
    m = m->FindItemByPosition(static_cast<size_t>(path[i]))->GetSubMenu();
  }
  return m;
}

// Finds the item at a zero-based position in the popup at path. Separators count as positions.
// Null stands for a bad path as well as a bad position, so callers do not need to check either.
wxMenuItem* itemAt(wxMenuBar* bar, const std::vector<int>& path, int pos) {
  wxMenu* m = menuAt(bar, path);
  if (m == nullptr || pos < 0 || pos >= static_cast<int>(m->GetMenuItemCount())) return nullptr;
  return m->FindItemByPosition(static_cast<size_t>(pos));
}

}  // namespace

// Counts the menus of the bar for an empty path and the items of a popup otherwise, separators
// included. A path that leads nowhere counts 0, like an empty popup.
int WxBackend::menuCount(FrameWindow& f, const std::vector<int>& path) {
  wxMenuBar* bar = menuBarOf(peer(f));
  if (bar == nullptr) return 0;
  if (path.empty()) return static_cast<int>(bar->GetMenuCount());
  wxMenu* m = menuAt(bar, path);
  return m != nullptr ? static_cast<int>(m->GetMenuItemCount()) : 0;
}

// The result tells four cases apart: -2 for no such position, -1 for an entry that opens a popup,
// 0 for a separator, and otherwise the command id. On the bar each entry is a popup, so a valid
// position there gives -1.
int WxBackend::menuCommandAt(FrameWindow& f, const std::vector<int>& path, int pos) {
  wxMenuBar* bar = menuBarOf(peer(f));
  if (bar == nullptr) return -2;
  if (path.empty()) return pos >= 0 && pos < static_cast<int>(bar->GetMenuCount()) ? -1 : -2;
  wxMenuItem* item = itemAt(bar, path, pos);
  if (item == nullptr) return -2;
  if (item->IsSeparator()) return 0;
  if (item->GetSubMenu() != nullptr) return -1;
  return layerIdOf(item->GetId());
}

// The text comes with its mnemonic and accelerator, as it was set. A separator and a missing
// position both give an empty string; menuCommandAt tells them apart.
std::u16string WxBackend::menuTextAt(FrameWindow& f, const std::vector<int>& path, int pos) {
  wxMenuBar* bar = menuBarOf(peer(f));
  if (bar == nullptr) return std::u16string();
  if (path.empty()) {
    if (pos < 0 || pos >= static_cast<int>(bar->GetMenuCount())) return std::u16string();
    return fromWx(bar->GetMenuLabel(static_cast<size_t>(pos)));
  }
  wxMenuItem* item = itemAt(bar, path, pos);
  return item != nullptr && !item->IsSeparator() ? fromWx(item->GetItemLabel()) : std::u16string();
}

bool WxBackend::menuEnableAt(FrameWindow& f, const std::vector<int>& path, int pos, bool on) {
  wxMenuBar* bar = menuBarOf(peer(f));
  if (bar == nullptr) return false;
  if (path.empty()) {
    if (pos < 0 || pos >= static_cast<int>(bar->GetMenuCount())) return false;
    // Menus on the bar are no wxMenuItem, so they are handled by position through the bar's own
    // calls. The other menu methods branch on an empty path for the same reason.
    bar->EnableTop(static_cast<size_t>(pos), on);
    return true;
  }
  wxMenuItem* item = itemAt(bar, path, pos);
  if (item == nullptr || item->IsSeparator()) return false;
  item->Enable(on);
  return true;
}

bool WxBackend::menuEnabledAt(FrameWindow& f, const std::vector<int>& path, int pos) {
  wxMenuBar* bar = menuBarOf(peer(f));
  if (bar == nullptr) return false;
  if (path.empty())
    return pos >= 0 && pos < static_cast<int>(bar->GetMenuCount()) &&
           bar->IsEnabledTop(static_cast<size_t>(pos));
  wxMenuItem* item = itemAt(bar, path, pos);
  return item != nullptr && !item->IsSeparator() && item->IsEnabled();
}

bool WxBackend::menuCheckAt(FrameWindow& f, const std::vector<int>& path, int pos, bool on) {
  // No branch for an empty path is needed: itemAt finds nothing there, and menus on the bar cannot
  // be checked.
  wxMenuItem* item = itemAt(menuBarOf(peer(f)), path, pos);
  if (item == nullptr || !item->IsCheckable()) return false;
  item->Check(on);
  return true;
}

bool WxBackend::menuCheckedAt(FrameWindow& f, const std::vector<int>& path, int pos) {
  wxMenuItem* item = itemAt(menuBarOf(peer(f)), path, pos);
  return item != nullptr && item->IsCheckable() && item->IsChecked();
}

// Removes an entry for good, with its submenu if it has one. The positions after it move down by
// one, so a caller that removes several by position should go from the end.
bool WxBackend::menuRemoveAt(FrameWindow& f, const std::vector<int>& path, int pos) {
  wxMenuBar* bar = menuBarOf(peer(f));
  if (bar == nullptr) return false;
  if (path.empty()) {
    if (pos < 0 || pos >= static_cast<int>(bar->GetMenuCount())) return false;
    // Remove takes the menu off the bar and hands its ownership back, so it has to be deleted
    // here.
    delete bar->Remove(static_cast<size_t>(pos));
    return true;
  }
  wxMenu* m = menuAt(bar, path);
  wxMenuItem* item = itemAt(bar, path, pos);
  if (m == nullptr || item == nullptr) return false;
  // Destroy deletes the item and its submenu; wxMenu::Remove would leave the item to the caller.
  m->Destroy(item);
  return true;
}

bool WxBackend::menuSetTextAt(FrameWindow& f, const std::vector<int>& path, int pos,
                              std::u16string_view text) {
  wxMenuBar* bar = menuBarOf(peer(f));
  if (bar == nullptr) return false;
  if (path.empty()) {
    if (pos < 0 || pos >= static_cast<int>(bar->GetMenuCount())) return false;
    bar->SetMenuLabel(static_cast<size_t>(pos), toWx(text));
    return true;
  }
  wxMenuItem* item = itemAt(bar, path, pos);
  if (item == nullptr || item->IsSeparator()) return false;
  item->SetItemLabel(toWx(text));
  return true;
}

void WxBackend::drawMenuBar(FrameWindow& f) {
  if (wxMenuBar* bar = menuBarOf(peer(f))) bar->Refresh();
}

// Builds a tool bar from one strip of square images and a list of commands, in which 0 stands for
// a separator. The checks come before the native bar is made, so a failure leaves the frame as it
// was.
bool WxBackend::createToolBar(ToolBar& bar, FrameWindow& f, int resourceId,
                              const std::vector<int>& commands) {
  Bundle* b = bundle();
  Peer* fp = peer(f);
  auto* frame = fp != nullptr ? dynamic_cast<wxFrame*>(fp->win) : nullptr;
  RgbaImage strip;
  if (b == nullptr || frame == nullptr || !b->hasToolBar(resourceId) ||
      !readPng(b->toolBarPath(resourceId), &strip, nullptr) || strip.height <= 0)
    return false;
  // The images are square, so the strip's height is also the width of one image. A strip of 96 by
  // 16 holds 96 / 16 = 6 images.
  int side = strip.height;
  int images = strip.width / side;
  int buttons = 0;
  // Separators use no image. The commands {10, 0, 11} need two images, and a strip with fewer than
  // that is refused. Surplus images are ignored.
  for (int c : commands) buttons += c != 0;
  if (images < buttons) return false;
  wxToolBar* tb = frame->CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT | wxNO_BORDER, wxIdOf(kToolBarId));
  tb->SetToolBitmapSize(wxSize(side, side));
  int image = 0;
  for (int c : commands) {
    if (c == 0) {
      tb->AddSeparator();
      continue;
    }
    RgbaImage piece;
    piece.width = side;
    piece.height = side;
    piece.pixels.resize(static_cast<size_t>(side) * side * 4);
    for (int y = 0; y < side; ++y) {
      // Copies one image out of the strip row by row, four bytes to the pixel. With a side of 16,
      // the third button's image starts at x = 2 * 16 = 32.
      const uint8_t* src = strip.at(image * side, y);
      std::copy(src, src + static_cast<size_t>(side) * 4, piece.at(0, y));
    }
    maskPureGreen(&piece);
    // Advanced for buttons and not for separators, so image stays in step with the strip.
    ++image;
    wxString tip = toWx(b->commandTip(c));
    tb->AddTool(wxIdOf(c), tip, toBitmap(piece), tip);
    tb->SetToolLongHelp(wxIdOf(c), toWx(b->commandPrompt(c)));
  }
  // wx shows added tools only after Realize. It comes before layoutFrame, which needs the client
  // size that is left beside the finished bar.
  tb->Realize();
  Peer* p = attach(bar, tb, kToolBarWindow, kToolBarId, &f);
  p->state = ShowState::kNormal;
  layoutFrame(f);
  return true;
}

// The tool is looked up first because wx asserts when asked about an unknown id. An unknown
// command counts as disabled.
bool WxBackend::toolEnabled(ToolBar& bar, int command) {
  auto* tb = dynamic_cast<wxToolBar*>(peer(bar)->win);
  return tb != nullptr && tb->FindById(wxIdOf(command)) != nullptr &&
         tb->GetToolEnabled(wxIdOf(command));
}

void WxBackend::enableTool(ToolBar& bar, int command, bool on) {
  auto* tb = dynamic_cast<wxToolBar*>(peer(bar)->win);
  if (tb != nullptr && tb->FindById(wxIdOf(command)) != nullptr) tb->EnableTool(wxIdOf(command), on);
}

std::u16string WxBackend::toolTip(ToolBar& bar, int command) {
  auto* tb = dynamic_cast<wxToolBar*>(peer(bar)->win);
  if (tb == nullptr || tb->FindById(wxIdOf(command)) == nullptr) return std::u16string();
  return fromWx(tb->GetToolShortHelp(wxIdOf(command)));
}

// Gives a frame a status bar with the given number of panes. Where the frame can hold one itself,
// wx places it and shows menu prompts in it; otherwise layoutFrame docks it as a bar.
bool WxBackend::createStatusBar(StatusBar& bar, FrameWindow& f, int panes) {
  Peer* fp = peer(f);
  auto* frame = fp != nullptr ? dynamic_cast<wxFrame*>(fp->win) : nullptr;
  if (frame == nullptr || panes <= 0) return false;
  wxStatusBar* sb = frame->CreateStatusBar(panes, wxSTB_DEFAULT_STYLE, wxIdOf(kStatusBarId));
  Peer* p = nullptr;
  if (sb != nullptr) {
    // Pane 0 receives the help texts of menu items, which createMainFrame set from the commands'
    // prompts.
    frame->SetStatusBarPane(0);
    if (Bundle* b = bundle()) sb->SetStatusText(toWx(b->string(kIdleMessage)), 0);
    p = attach(bar, sb, kStatusBarWindow, kStatusBarId, &f);
  } else {
    // A frame that keeps no status bar of its own (an MDI child on GTK):
    // the bar is a child window docked at the bottom like a dialog bar.
    sb = new wxStatusBar(frame, wxIdOf(kStatusBarId), wxSTB_SIZEGRIP);
    sb->SetFieldsCount(panes);
    // Attached as kBarWindow and not kStatusBarWindow, since that kind is what makes layoutFrame
    // give it a place at the bottom.
    p = attach(bar, sb, kBarWindow, kStatusBarId, &f);
    p->side = BarSide::kBottom;
  }
  p->state = ShowState::kNormal;
  layoutFrame(f);
  return true;
}

void WxBackend::setPaneText(StatusBar& bar, int pane, std::u16string_view text) {
  if (auto* sb = dynamic_cast<wxStatusBar*>(peer(bar)->win); sb != nullptr && pane < sb->GetFieldsCount())
    sb->SetStatusText(toWx(text), pane);
}

std::u16string WxBackend::paneText(StatusBar& bar, int pane) {
  auto* sb = dynamic_cast<wxStatusBar*>(peer(bar)->win);
  return sb != nullptr && pane < sb->GetFieldsCount() ? fromWx(sb->GetStatusText(pane))
                                                      : std::u16string();
}

// Controls.

void WxBackend::setCheck(Control& c, int state) {
  wxWindow* w = peer(c)->win;
  if (auto* box = dynamic_cast<wxCheckBox*>(w)) {
    // The layer's 0, 1 and 2 have the same values as wx's unchecked, checked and undetermined
    // states, so a cast is enough. A two-state box is checked by 1 alone; 2 unchecks it.
    if (box->Is3State()) box->Set3StateValue(static_cast<wxCheckBoxState>(state));
    else box->SetValue(state == 1);
  } else if (auto* radio = dynamic_cast<wxRadioButton*>(w)) {
    radio->SetValue(state == 1);
  }
}

// Returns the values setCheck takes. A control that cannot be checked reports 0.
int WxBackend::check(const Control& c) {
  wxWindow* w = peer(c)->win;
  if (auto* box = dynamic_cast<wxCheckBox*>(w))
    return box->Is3State() ? static_cast<int>(box->Get3StateValue()) : box->GetValue() ? 1 : 0;
  if (auto* radio = dynamic_cast<wxRadioButton*>(w)) return radio->GetValue() ? 1 : 0;
  return 0;
}

void WxBackend::resetContent(Control& c) {
  // wxItemContainer is the base that choices, combo boxes and list boxes share, so one cast serves
  // them all here and in the methods below. Other controls are left alone.
  if (auto* items = dynamic_cast<wxItemContainer*>(peer(c)->win)) items->Clear();
}

int WxBackend::addString(Control& c, std::u16string_view text) {
  auto* items = dynamic_cast<wxItemContainer*>(peer(c)->win);
  // Returns the index of the new entry, which in a sorted control need not be the last. -1 means
  // the control holds no list.
  return items != nullptr ? items->Append(toWx(text)) : -1;
}

int WxBackend::stringCount(const Control& c) {
  auto* items = dynamic_cast<wxItemContainer*>(peer(c)->win);
  return items != nullptr ? static_cast<int>(items->GetCount()) : 0;
}

std::u16string WxBackend::stringAt(const Control& c, int index) {
  auto* items = dynamic_cast<wxItemContainer*>(peer(c)->win);
  if (items == nullptr || index < 0 || index >= static_cast<int>(items->GetCount())) return u"";
  return fromWx(items->GetString(static_cast<unsigned>(index)));
}

void WxBackend::setCurSel(Control& c, int index) {
  auto* items = dynamic_cast<wxItemContainer*>(peer(c)->win);
  if (items == nullptr) return;
  // An index outside the list, such as -1, clears the selection.
  items->SetSelection(index >= 0 && index < static_cast<int>(items->GetCount()) ? index
                                                                                : wxNOT_FOUND);
}

int WxBackend::curSel(const Control& c) {
  auto* items = dynamic_cast<wxItemContainer*>(peer(c)->win);
  int sel = items != nullptr ? items->GetSelection() : wxNOT_FOUND;
  return sel == wxNOT_FOUND ? -1 : sel;
}

void WxBackend::setLimitText(Control& c, int chars) {
  Peer* p = peer(c);
  // Kept in the peer for the key handler in bindControl, which refuses typing beyond it. Zero or a
  // negative number means no limit.
  p->limit = chars;
  if (auto* edit = dynamic_cast<wxTextCtrl*>(p->win)) edit->SetMaxLength(chars < 0 ? 0 : chars);
}

// A negative end is passed on as -1. In wx the pair -1, -1 selects the whole text.
void WxBackend::setEditSel(Control& c, int start, int end) {
  if (auto* edit = dynamic_cast<wxTextCtrl*>(peer(c)->win))
    edit->SetSelection(start, end < 0 ? -1 : end);
}

void WxBackend::editSel(const Control& c, int* start, int* end) {
  // The defaults cover a control that is no edit, which reports an empty selection at 0.
  long from = 0, to = 0;
  if (auto* edit = dynamic_cast<wxTextCtrl*>(peer(c)->win)) edit->GetSelection(&from, &to);
  *start = static_cast<int>(from);
  *end = static_cast<int>(to);
}

// Sets the bounds of a gauge or spin. An upper bound below the lower one is raised to it, giving a
// range of a single value.
void WxBackend::setRange(Control& c, int low, int high) {
  Peer* p = peer(c);
  if (high < low) high = low;
  p->low = low;
  p->high = high;
  if (auto* gauge = dynamic_cast<wxGauge*>(p->win)) {
    // A wx gauge starts at 0, so it is given just the width of the range and the peer keeps the
    // lower bound. For 10 to 60 the native range is 50. The value is reset first so that it never
    // lies beyond a smaller new range.
    gauge->SetValue(0);
    gauge->SetRange(high - low);
  } else if (auto* spin = dynamic_cast<wxSpinCtrl*>(p->win)) {
    spin->SetRange(low, high);
  }
}

void WxBackend::setValue(Control& c, int v) {
  Peer* p = peer(c);
  // Holds the value within the peer's bounds for the gauge, whose native position is counted from
  // low. With 10 to 60, a value of 25 is stored as 15 and a value of 80 is held at 60 and stored
  // as 50.
  int held = v < p->low ? p->low : v > p->high ? p->high : v;
  if (auto* gauge = dynamic_cast<wxGauge*>(p->win)) gauge->SetValue(held - p->low);
  else if (auto* spin = dynamic_cast<wxSpinCtrl*>(p->win)) spin->SetValue(v);
}

int WxBackend::value(const Control& c) {
  Peer* p = peer(c);
  // Reverses the shift made in setValue: a native position of 15 in the range 10 to 60 is read as
  // 25.
  if (auto* gauge = dynamic_cast<wxGauge*>(p->win)) return gauge->GetValue() + p->low;
  if (auto* spin = dynamic_cast<wxSpinCtrl*>(p->win)) return spin->GetValue();
  return 0;
}

// Sets or clears the bitmap painted behind a window's children. Id 0 clears it and succeeds. An id
// that cannot be loaded clears it as well but returns false.
bool WxBackend::setBackground(Window& w, int bitmapId, bool band) {
  Peer* p = peer(w);
  if (p == nullptr || p->win == nullptr) return false;
  wxBitmap bmp;
  Bundle* b = bundle();
  bool ok = bitmapId != 0 && b != nullptr && b->hasBitmap(bitmapId) &&
            loadBitmap(b->bitmapPath(bitmapId), &bmp, false);
  // The paint handler is bound once per window. Later calls change just the shared
  // BackgroundPaint, so handlers do not pile up.
  if (p->background == nullptr) {
    // The window paints the bitmap first; its children draw over it.
    p->background = std::make_shared<BackgroundPaint>();
    wxWindow* win = p->win;
    // The handler shares ownership of the paint data, so the data lives as long as the handler,
    // even if the peer lets go of it earlier.
    std::shared_ptr<BackgroundPaint> paint = p->background;
    win->Bind(wxEVT_PAINT, [win, paint](wxPaintEvent&) {
      // wx wants a wxPaintDC made in each paint handler, even when nothing is drawn; on Windows
      // the area would otherwise stay invalid and be painted again without end. Hence it stands
      // before the early returns.
      wxPaintDC dc(win);
      if (!paint->bitmap.IsOk()) return;
      wxSize client = win->GetClientSize();
      // A band keeps the bitmap's height and is stretched across the top; otherwise the bitmap
      // fills the client area. In a window of 800 by 600, a bitmap of 400 by 60 is drawn as 800 by
      // 60 or as 800 by 600.
      int height = paint->band ? paint->bitmap.GetHeight() : client.y;
      // Scaling an image needs sizes above zero, which a collapsed window does not have.
      if (client.x <= 0 || height <= 0) return;
      wxImage image = paint->bitmap.ConvertToImage().Scale(client.x, height);
      dc.DrawBitmap(wxBitmap(image), 0, 0);
    });
  }
  p->background->bitmapId = ok ? bitmapId : 0;
  p->background->band = ok && band;
  p->background->bitmap = ok ? bmp : wxBitmap();
  p->win->Refresh();
  return ok || bitmapId == 0;
}

// Returns 0 and a false band both for a window that never had a background and for one that was
// cleared. The caller may pass null for band.
int WxBackend::background(const Window& w, bool* band) {
  Peer* p = peer(w);
  bool on = p != nullptr && p->background != nullptr;
  if (band != nullptr) *band = on && p->background->band;
  return on ? p->background->bitmapId : 0;
}

// Replaces a picture control's bitmap. The new one is loaded first, so on failure the old picture
// stays.
bool WxBackend::setBitmap(Control& c, int bitmapId) {
  Bundle* b = bundle();
  auto* picture = dynamic_cast<wxStaticBitmap*>(peer(c)->win);
  wxBitmap bmp;
  if (b == nullptr || picture == nullptr || !b->hasBitmap(bitmapId) ||
      !loadBitmap(b->bitmapPath(bitmapId), &bmp, false))
    return false;
  picture->SetBitmap(bmp);
  return true;
}

bool WxBackend::setButtonFaces(Control& c, int normal, int pushed, int disabled) {
  Bundle* b = bundle();
  auto* button = dynamic_cast<wxAnyButton*>(peer(c)->win);
  wxBitmap n, p, d;
  // All three faces are loaded before the first is set, so a failure leaves the button as it was
  // and not with a mix of old and new faces.
  if (b == nullptr || button == nullptr || !b->hasBitmap(normal) || !b->hasBitmap(pushed) ||
      !b->hasBitmap(disabled) || !loadBitmap(b->bitmapPath(normal), &n, true) ||
      !loadBitmap(b->bitmapPath(pushed), &p, true) || !loadBitmap(b->bitmapPath(disabled), &d, true))
    return false;
  button->SetBitmapLabel(n);
  button->SetBitmapPressed(p);
  button->SetBitmapDisabled(d);
  return true;
}

bool WxBackend::setButtonIcon(Control& c, int iconId, int alignment) {
  Bundle* b = bundle();
  auto* button = dynamic_cast<wxAnyButton*>(peer(c)->win);
  wxBitmap icon;
  if (b == nullptr || button == nullptr || !b->hasIcon(iconId) ||
      !loadBitmap(b->iconPath(iconId), &icon, true))
    return false;
  // Alignment 1 puts the icon above the text and 2 to its right; any other value puts it on the
  // left.
  button->SetBitmap(icon, alignment == 1 ? wxTOP : alignment == 2 ? wxRIGHT : wxLEFT);
  return true;
}

}  // namespace wxui
}  // namespace host::ui
