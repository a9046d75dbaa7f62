// The wx backend: the application and its loops, the operations every
// window has, timers, modal runs, message boxes and the system's dialogs,
// and the driver.
#include <wx/dirdlg.h>
#include <wx/evtloop.h>
#include <wx/evtloopsrc.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/splitter.h>
#include <wx/statline.h>
#include <wx/artprov.h>
#include <wx/bookctrl.h>
#include <wx/spinctrl.h>
#include <wx/stopwatch.h>
#include <wx/treectrl.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <memory>
#include <cstdio>

#include "host/ui/application.h"
#include "host/ui/bundle.h"
#include "host/ui/call_log.h"
#include "host/ui/common_dialogs.h"
#include "host/ui/controls.h"
#include "host/ui/dialog.h"
#include "host/ui/frame.h"
#include "host/ui/list_ctrl.h"
#include "host/ui/message_queue.h"
#include "host/ui/property_sheet.h"
#include "host/ui/tree_ctrl.h"
#include "host/ui/wx/wx_backend.h"
#include "host/ui/wx/wx_peer.h"
#include "host/utf.h"

namespace host::ui {
namespace wxui {
namespace {

// True from the end of startWx until stopWx begins to take wx down. Most entry points that touch
// the loop or the display test it first and return early, so they may be called before the start
// and after the stop.
std::atomic<bool> g_wxUp{false};
// Raised by onAssert and not reset, so a caller interested in one stretch of work compares two
// readings of wxAssertionCount.
std::atomic<int> g_assertions{0};
// Carries dispatchKey's result back to pressKeyOn, which sends its key event synchronously and
// reads the flag right after.
bool g_lastKeySwallowed = false;

// Logs and counts the failure and then lets the program go on. It is installed after wxEntryStart,
// so it does not see assertions raised during that call.
void onAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
              const wxString& msg) {
  ++g_assertions;
  std::fprintf(stderr, "wxWidgets assertion failed: %s:%d %s: %s %s\n",
               static_cast<const char*>(file.utf8_str()), line,
               static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
               static_cast<const char*>(msg.utf8_str()));
}

// The application object wx needs; the layer's application does the work.
class QelWxApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  int OnExit() override { return 0; }
  // Asks for another idle event for as long as the application reports more idle work; without
  // RequestMore wx would wait for the next real event. Skip lets the other idle handlers run too.
  void OnIdleTime(wxIdleEvent& e) {
    if (app() != nullptr && app()->handleIdle()) e.RequestMore();
    e.Skip();
  }

 private:
  wxDECLARE_EVENT_TABLE();
};

wxBEGIN_EVENT_TABLE(QelWxApp, wxApp)
  EVT_IDLE(QelWxApp::OnIdleTime)
wxEND_EVENT_TABLE()

// The termination-signal pipe, watched by the loops.
class SignalHandler : public wxEventLoopSourceHandler {
 public:
  // Called by the event loop when the descriptor has input, so handleSignals runs as ordinary loop
  // code and not inside a signal handler.
  void OnReadWaiting() override {
    if (app() != nullptr) app()->handleSignals();
  }
  void OnWriteWaiting() override {}
  void OnExceptionWaiting() override {}
};
SignalHandler g_signals;
// Null while no descriptor is watched. Either run or watchSignalPipe creates it, whichever first
// finds both wx running and a descriptor; the null test in both keeps it to one source.
wxEventLoopSource* g_signalSource = nullptr;

// Does by hand what wxEntry would do, without entering the main loop. The application object has
// to be set before wxEntryStart, which uses it, and the handlers are registered here so that they
// exist before a resource file is loaded. A second call while wx is up succeeds and changes
// nothing.
bool startWx(int argc, char** argv) {
  if (g_wxUp) return true;
  wxApp::SetInstance(new QelWxApp);
  // wxEntryStart takes the count by reference and may lower it for arguments it consumes, so it
  // gets a copy.
  int wxArgc = argc;
  if (!wxEntryStart(wxArgc, argv)) return false;
  wxSetAssertHandler(onAssert);
  // SetActiveTarget returns the previous log target and leaves it to the caller to delete. Log
  // messages then go to stderr and open no windows.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxInitAllImageHandlers();
  wxXmlResource::Get()->InitAllHandlers();
  registerItemHandlers();
  wxTheApp->CallOnInit();
  g_wxUp = true;
  return true;
}

// Takes down what startWx and the signal watch set up. The source is deleted while wx still
// exists, and the flag falls before OnExit and the cleanup, so that backend calls made during the
// teardown return early. Without a running wx it does nothing.
void stopWx() {
  if (!g_wxUp) return;
  if (g_signalSource != nullptr) {
    delete g_signalSource;
    g_signalSource = nullptr;
  }
  g_wxUp = false;
  wxTheApp->OnExit();
  wxEntryCleanup();
}

// A message box of this backend: icon, text and the kind's buttons.
class QelBox : public wxDialog {
 public:
  // Builds the whole box, so that ShowModal alone runs it; its return value is the layer's id of
  // the pressed button.
  QelBox(const wxString& text, const wxString& caption, BoxKind kind)
      : wxDialog(nullptr, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
        kind_(kind) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // Kinds other than error, information and warning get the question mark, so kYesNo and
    // kRetryCancel both show it.
    const char* art = kind == BoxKind::kError ? wxART_ERROR
                      : kind == BoxKind::kInformation ? wxART_INFORMATION
                      : kind == BoxKind::kWarning ? wxART_WARNING
                                                  : wxART_QUESTION;
    row->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX)),
             0, wxALL, 12);
    // Label text treats & as a mnemonic mark. Escaping it keeps a text such as "Copy & paste"
    // whole.
    auto* label = new wxStaticText(this, wxID_ANY, wxControl::EscapeMnemonics(text));
    label->Wrap(420);
    row->Add(label, 1, wxTOP | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_VERTICAL, 12);
    top->Add(row, 1, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // Each button ends the run with its own layer id. The handler does not skip the event, so
    // wxDialog's handling of its standard button ids stays out of it.
    auto add = [&](int id, const char* text) {
      auto* b = new wxButton(this, id, text);
      b->Bind(wxEVT_BUTTON, [this, id](wxCommandEvent&) { EndModal(id); });
      buttons->Add(b, 0, wxLEFT, 6);
      return b;
    };
    wxButton* first = nullptr;
    switch (kind) {
      case BoxKind::kYesNo:
        first = add(kIdYes, "&Yes");
        add(kIdNo, "&No");
        break;
      case BoxKind::kRetryCancel:
        first = add(kIdRetry, "&Retry");
        add(kIdCancel, "Cancel");
        break;
      // Any kind without a choice, errors and warnings included, gets a single OK.
      default:
        first = add(kIdOk, "OK");
        break;
    }
    first->SetDefault();
    first->SetFocus();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(top);
    CentreOnScreen();
    // Not skipping the close event keeps wxDialog's default closing away: cancel() alone decides,
    // and a Yes/No box stays open.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { cancel(); });
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
      if (e.GetKeyCode() == WXK_ESCAPE) cancel();
      else e.Skip();
    });
  }

 private:
  // Esc and the close box: the box's harmless answer, none for a question.
  void cancel() {
    if (kind_ == BoxKind::kYesNo) return;
    EndModal(kind_ == BoxKind::kRetryCancel ? kIdCancel : kIdOk);
  }
  BoxKind kind_;
};

// The answer given when nobody can be asked: wx is not up, or the run is automated and has no
// script. Here a Yes/No box gets kIdNo, whereas Esc on the visible box gives it no answer.
int harmless(BoxKind kind) {
  return kind == BoxKind::kYesNo ? kIdNo : kind == BoxKind::kRetryCancel ? kIdCancel : kIdOk;
}

}  // namespace

namespace {

// Tells which layer ids cannot serve as wx window ids: those from 32767 up, which wx does not
// accept for a window, and those in wx's own range for stock ids. With that range at 4999 to 5999,
// id 5100 is mapped and id 1001 is used as it is.
bool needsMapping(int id) { return id >= 32767 || (id >= wxID_LOWEST && id <= wxID_HIGHEST); }
// The two maps are inverses, filled together in wxIdOf. Entries are not removed, so an id keeps
// its partner for the life of the process.
std::map<int, int> g_toWx;
std::map<int, int> g_toLayer;

// Walks the node and all its descendants. Only object names made of digits alone count, and the
// limit of six digits keeps the number within an int. "40001" is mapped and tied to its wx id;
// "1001" needs nothing, since wx takes a numeric resource name as the id itself.
void registerIds(const XmlNode& node) {
  std::string name = node.attribute("name");
  if (node.name == "object" && !name.empty() && name.size() <= 6 &&
      name.find_first_not_of("0123456789") == std::string::npos) {
    int id = std::atoi(name.c_str());
    // The second argument only counts at the first lookup of a name, because wx keeps the id it
    // gave then. This therefore has to happen before the resources are loaded.
    if (needsMapping(id)) wxXmlResource::GetXRCID(wxString::FromUTF8(name), wxIdOf(id));
  }
  for (const auto& c : node.children) registerIds(*c);
}

}  // namespace

// Gives the same wx id for a layer id at each call and draws a fresh one from wx at the first. Use
// it wherever a layer id goes into a wx call or event; layerIdOf leads back.
int wxIdOf(int layerId) {
  if (!needsMapping(layerId)) return layerId;
  auto it = g_toWx.find(layerId);
  if (it != g_toWx.end()) return it->second;
  int id = wxWindow::NewControlId();
  g_toWx[layerId] = id;
  g_toLayer[id] = layerId;
  return id;
}

// An id without an entry comes back unchanged, which covers the layer ids that were never mapped
// as well as wx's own.
int layerIdOf(int wxId) {
  auto it = g_toLayer.find(wxId);
  return it != g_toLayer.end() ? it->second : wxId;
}

// Covers the controls of the templates and the items of the menus. useBundle calls it ahead of
// loading the files.
void registerXrcIds(const Bundle& bundle) {
  for (int id : bundle.templateIds()) registerIds(*bundle.templateNode(id));
  for (int id : bundle.menuIds()) registerIds(*bundle.menuNode(id));
}

WxBackend& theBackend() {
  static WxBackend b;
  return b;
}

// Both conversions go through UTF-8, so they depend neither on the locale nor on the width of wx's
// characters.
wxString toWx(std::u16string_view text) { return wxString::FromUTF8(host::toUtf8(text)); }
std::u16string fromWx(const wxString& text) {
  return host::toUtf16(std::string(text.utf8_str()));
}

// Reduces a wx key event to the layer's key. The Enter of the number pad becomes plain kEnter, so
// wxKeyCodeOf cannot give it back as a separate key.
KeyPress keyOf(const wxKeyEvent& e) {
  KeyPress k;
  k.shift = e.ShiftDown();
  k.ctrl = e.ControlDown();
  k.alt = e.AltDown();
  switch (e.GetKeyCode()) {
    case WXK_TAB: k.key = Key::kTab; break;
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER: k.key = Key::kEnter; break;
    case WXK_ESCAPE: k.key = Key::kEscape; break;
    case WXK_SPACE: k.key = Key::kSpace; break;
    case WXK_LEFT: k.key = Key::kLeft; break;
    case WXK_RIGHT: k.key = Key::kRight; break;
    case WXK_UP: k.key = Key::kUp; break;
    case WXK_DOWN: k.key = Key::kDown; break;
    case WXK_HOME: k.key = Key::kHome; break;
    case WXK_END: k.key = Key::kEnd; break;
    case WXK_PAGEUP: k.key = Key::kPageUp; break;
    case WXK_PAGEDOWN: k.key = Key::kPageDown; break;
    case WXK_DELETE: k.key = Key::kDelete; break;
    case WXK_BACK: k.key = Key::kBack; break;
    case WXK_F1: k.key = Key::kF1; break;
    case WXK_F5: k.key = Key::kF5; break;
    default:
      // Keys without a character, and control characters below 32, keep the key KeyPress starts
      // with; the modifiers are set all the same.
      if (e.GetUnicodeKey() != WXK_NONE && e.GetUnicodeKey() >= 32) {
        k.key = Key::kChar;
        k.ch = static_cast<char16_t>(e.GetUnicodeKey());
      }
      break;
  }
  return k;
}

// The reverse of keyOf, used to build key events in pressKeyOn. A kChar key uses its character as
// the code, and a key without a partner gives WXK_NONE.
int wxKeyCodeOf(const KeyPress& k) {
  switch (k.key) {
    case Key::kTab: return WXK_TAB;
    case Key::kEnter: return WXK_RETURN;
    case Key::kEscape: return WXK_ESCAPE;
    case Key::kSpace: return WXK_SPACE;
    case Key::kLeft: return WXK_LEFT;
    case Key::kRight: return WXK_RIGHT;
    case Key::kUp: return WXK_UP;
    case Key::kDown: return WXK_DOWN;
    case Key::kHome: return WXK_HOME;
    case Key::kEnd: return WXK_END;
    case Key::kPageUp: return WXK_PAGEUP;
    case Key::kPageDown: return WXK_PAGEDOWN;
    case Key::kDelete: return WXK_DELETE;
    case Key::kBack: return WXK_BACK;
    case Key::kF1: return WXK_F1;
    case Key::kF5: return WXK_F5;
    case Key::kChar: return k.ch;
    default: return WXK_NONE;
  }
}

wxBitmap toBitmap(const RgbaImage& img) {
  wxImage image(img.width, img.height);
  // A new wxImage has no alpha channel; it must be created before SetAlpha can be used below.
  image.InitAlpha();
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      const uint8_t* p = img.at(x, y);
      image.SetRGB(x, y, p[0], p[1], p[2]);
      image.SetAlpha(x, y, p[3]);
    }
  }
  return wxBitmap(image);
}

// Masking works on the decoded pixels, so it comes before the conversion. If the file cannot be
// read, *out keeps its old value.
bool loadBitmap(const std::string& path, wxBitmap* out, bool maskGreen) {
  RgbaImage img;
  if (!readPng(path, &img, nullptr)) return false;
  if (maskGreen) maskPureGreen(&img);
  *out = toBitmap(img);
  return out->IsOk();
}

WxBackend::WxBackend() = default;
WxBackend::~WxBackend() = default;

// Creates the record tying a layer window to its native window. peers_ owns the Peer, while the
// layer's window and byNative_ hold plain pointers to it, so whoever erases a Peer must clear
// both. A null win gives a peer without native window, events or a place in byNative_.
Peer* WxBackend::attach(Window& w, wxWindow* win, PeerKind kind, int id, Window* parent) {
  auto p = std::make_unique<Peer>();
  p->layer = &w;
  p->win = win;
  p->kind = kind;
  Peer* raw = p.get();
  peers_.push_back(std::move(p));
  if (win != nullptr) {
    byNative_[win] = raw;
    // Destroy events travel up from child windows, so the handler also sees those of children. The
    // comparison keeps a dying child from taking this window's peer with it.
    win->Bind(wxEVT_DESTROY, [this, win](wxWindowDestroyEvent& e) {
      if (e.GetEventObject() == win) nativeDestroyed(win);
      e.Skip();
    });
    // The peer is looked up when the event comes, not captured, because it may have been erased in
    // the meantime.
    win->Bind(wxEVT_SET_FOCUS, [this, win](wxFocusEvent& e) {
      if (Peer* q = peerOfNative(win)) lastFocus_ = q->layer;
      e.Skip();
    });
  }
  w.attachPeer(raw, id, parent);
  return raw;
}

// Walks up to the nearest window that has a peer, so a native child the layer does not know counts
// as part of its container. The walk ends at the top-level window: an unknown dialog does not
// resolve to the frame that owns it.
Window* WxBackend::layerOf(wxWindow* win) const {
  for (wxWindow* w = win; w != nullptr; w = w->GetParent()) {
    auto it = byNative_.find(w);
    if (it != byNative_.end()) return it->second->layer;
    if (w->IsTopLevel()) break;
  }
  return nullptr;
}

Peer* WxBackend::peerOfNative(wxWindow* win) const {
  auto it = byNative_.find(win);
  return it == byNative_.end() ? nullptr : it->second;
}

// Must run for each window that goes away; focus() returns lastFocus_ unchecked.
void WxBackend::forgetFocus(Window* w) {
  if (lastFocus_ == w) lastFocus_ = nullptr;
}

// Handles the case where wx goes first. destroy() removes its windows from byNative_ before it
// destroys them, so the events it causes find no peer here and end at the null test.
void WxBackend::nativeDestroyed(wxWindow* win) {
  Peer* p = peerOfNative(win);
  if (p == nullptr) return;
  // wx destroys a window of ours by itself (at the end of the program): the
  // layer's window and those below it lose their peers.
  Window* w = p->layer;
  // First pass: timers stop and the native lookups vanish for the whole subtree, while all its
  // peers still exist.
  std::vector<Window*> stack{w};
  while (!stack.empty()) {
    Window* x = stack.back();
    stack.pop_back();
    for (Window* c : x->children()) stack.push_back(c);
    if (Peer* q = peer(*x)) {
      q->timers.clear();
      if (q->win != nullptr) byNative_.erase(q->win);
    }
    forgetFocus(x);
  }
  // Lists parents before children, and the loop below goes backwards. With w holding a and b, and
  // a holding c, the list is w, a, b, c and the windows are detached as c, b, a, w.
  std::vector<Window*> order{w};
  for (size_t i = 0; i < order.size(); ++i)
    for (Window* c : order[i]->children()) order.push_back(c);
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    // Fetched before detachPeer, after which the window no longer leads to its peer. The Peer is
    // freed last, when the layer has let go of it.
    Peer* q = peer(**it);
    (*it)->detachPeer();
    auto found = std::find_if(peers_.begin(), peers_.end(),
                              [q](const std::unique_ptr<Peer>& x) { return x.get() == q; });
    if (found != peers_.end()) peers_.erase(found);
  }
}

// Starts wx, runs the application and returns its exit code, or 255 if there is no display. When
// handleStart returns false the main loop is skipped, but handleExit still runs and supplies the
// code.
int WxBackend::run(Application& application, int argc, char** argv) {
  if (!startWx(argc, argv)) {
    std::fputs("The window system could not be started (no display).\n", stderr);
    return 255;
  }
  // Picks up a descriptor that watchSignalPipe stored before wx was running.
  if (signalFd_ >= 0 && g_signalSource == nullptr)
    g_signalSource = wxEventLoopBase::AddSourceForFD(signalFd_, &g_signals, wxEVENT_SOURCE_INPUT);
  if (application.handleStart()) wxTheApp->OnRun();
  int code = application.handleExit();
  stopWx();
  return code;
}

void WxBackend::quit() {
  if (g_wxUp && wxTheApp != nullptr) wxTheApp->ExitMainLoop();
}

bool WxBackend::ready() { return g_wxUp; }

// Says whether dispatchOne would find work. Outside any running loop a spare loop is made once and
// kept to ask the window system. HasPendingEvents adds what waits in wx's own queue, such as
// CallAfter calls.
bool WxBackend::pending() {
  if (!g_wxUp) return false;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop == nullptr) {
    if (!idleLoop_) idleLoop_ = std::make_unique<wxGUIEventLoop>();
    loop = idleLoop_.get();
  }
  return loop->Pending() || wxTheApp->HasPendingEvents();
}

// Handles at most one event of the window system and then wx's queued calls. Each Dispatch stands
// behind a Pending test, since it would otherwise block until an event came.
void WxBackend::dispatchOne() {
  if (!g_wxUp) return;
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  if (loop == nullptr) {
    if (!idleLoop_) idleLoop_ = std::make_unique<wxGUIEventLoop>();
    // Makes the spare loop the active one for this block, so that code run by the event finds a
    // loop; the former state returns at the end of the block.
    wxEventLoopActivator activate(idleLoop_.get());
    if (idleLoop_->Pending()) idleLoop_->Dispatch();
  } else if (loop->Pending()) {
    loop->Dispatch();
  }
  wxTheApp->ProcessPendingEvents();
}

// Queues a call, which also wakes a loop waiting for events. The application is looked up again
// when the call runs, as it may be gone by then.
void WxBackend::wake() {
  if (!g_wxUp || wxTheApp == nullptr) return;
  wxTheApp->CallAfter([] {
    if (app() != nullptr) app()->dispatchQueued();
  });
}

// wx counts nested busy cursors, while busy_ holds the depth at one. The calls on, on, off thus
// begin once, set the hourglass again and end once.
void WxBackend::setBusyCursor(bool on) {
  if (!g_wxUp) return;
  if (on && !busy_) wxBeginBusyCursor();
  else if (on) wxSetCursor(*wxHOURGLASS_CURSOR);
  else if (busy_) wxEndBusyCursor();
  busy_ = on;
}

// May be called before wx is up: the descriptor is then only remembered, and run adds the source.
void WxBackend::watchSignalPipe(int fd) {
  signalFd_ = fd;
  if (g_wxUp && g_signalSource == nullptr && fd >= 0)
    g_signalSource = wxEventLoopBase::AddSourceForFD(fd, &g_signals, wxEVENT_SOURCE_INPUT);
}

Size WxBackend::screenSize() {
  if (!g_wxUp) return {};
  wxSize s = wxGetDisplaySize();
  return {s.x, s.y};
}

Bundle* WxBackend::bundle() const { return app() != nullptr ? app()->resources() : nullptr; }

// Makes the current bundle's resources the loaded ones. The bundle is known by its path, so
// repeated calls cost one comparison. On a change the old files are unloaded first, then the ids
// are registered, then the new files are loaded.
bool WxBackend::useBundle() {
  Bundle* b = bundle();
  if (b == nullptr) return false;
  if (loadedBundle_ == b->path()) return true;
  for (const std::string& f : loadedFiles_) wxXmlResource::Get()->Unload(wxString::FromUTF8(f));
  loadedFiles_.clear();
  registerXrcIds(*b);
  for (const std::string& f : b->xrcFiles()) {
    // Only files that really loaded are remembered, so the next change unloads exactly these.
    if (wxXmlResource::Get()->Load(wxString::FromUTF8(f))) loadedFiles_.push_back(f);
  }
  loadedBundle_ = b->path();
  return true;
}

// Handles the case where the layer goes first. The order matters: end a modal run, clear timers
// and lookups, free the peers, then destroy the native window. A window without a peer is left
// alone.
void WxBackend::destroy(Window& window) {
  Peer* p = peer(window);
  if (p == nullptr) return;
  // Copied out, like the kind further down, because p is freed before the native window is dealt
  // with.
  wxWindow* win = p->win;
  std::vector<Window*> order{&window};
  for (size_t i = 0; i < order.size(); ++i)
    for (Window* c : order[i]->children()) order.push_back(c);
  // A modal run of the window ends with it.
  if (p->modal && !p->ended) {
    // The run ends with -1 either way: through EndModal for a dialog shown by runModal, through
    // the loop for a run of runModalLoop.
    if (auto* dlg = dynamic_cast<wxDialog*>(win); dlg != nullptr && dlg->IsModal())
      dlg->EndModal(-1);
    if (p->loop != nullptr) p->loop->ScheduleExit(-1);
  }
  for (Window* w : order) {
    forgetFocus(w);
    if (Peer* q = peer(*w)) {
      q->timers.clear();
      // With the lookup gone, the destroy event that follows finds no peer and nativeDestroyed
      // does nothing.
      if (q->win != nullptr) byNative_.erase(q->win);
    }
  }
  // Toolbars and status bars are owned by their frames; the frame goes.
  PeerKind kind = p->kind;
  // A bar's frame lays out the others in its room.
  Window* barFrame = kind == kBarWindow ? window.parent() : nullptr;
  bool ownWindow = kind != kToolBarWindow && kind != kStatusBarWindow;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    Peer* q = peer(**it);
    auto found = std::find_if(peers_.begin(), peers_.end(),
                              [q](const std::unique_ptr<Peer>& x) { return x.get() == q; });
    if (found != peers_.end()) peers_.erase(found);
  }
  // The layer detaches the windows next.
  if (win != nullptr && ownWindow) {
    // wx may put off deleting a top-level window; hiding takes it off the screen at once.
    if (kind != kChildFrame) win->Hide();
    if (kind == kPanelWindow && dynamic_cast<wxBookCtrlBase*>(win->GetParent()) != nullptr) {
      // A page taken out of a running sheet, maybe by a handler of one of
      // its own controls: its native window goes once that handler is over.
      wxWeakRef<wxWindow> later(win);
      // The weak reference turns null if the window dies first, for instance together with its
      // sheet.
      wxTheApp->CallAfter([later] {
        if (later) later->Destroy();
      });
    } else {
      win->Destroy();
    }
  }
  // Once the layer has let go of the bar (it is still the frame's child
  // here).
  if (barFrame != nullptr) {
    // The handle is kept instead of the pointer because the frame may itself be gone when the call
    // runs.
    const uint64_t frameHandle = barFrame->handle();
    wxTheApp->CallAfter([this, frameHandle] {
      if (Window* f = windowFromHandle(frameHandle)) layoutFrame(*f);
    });
  }
}

// Sets the text according to the native type. ChangeValue sends no text event, so a change by the
// program does not look like typing. The combo box is tested before the choice because in some
// ports it derives from wxChoice. In a choice, the text selects the matching entry.
void WxBackend::setText(Window& w, std::u16string_view text) {
  Peer* p = peer(w);
  wxWindow* win = p->win;
  wxString t = toWx(text);
  if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(win)) tlw->SetTitle(t);
  else if (auto* child = dynamic_cast<wxMDIChildFrame*>(win)) child->SetTitle(t);
  else if (auto* edit = dynamic_cast<wxTextCtrl*>(win)) edit->ChangeValue(t);
  else if (auto* combo = dynamic_cast<wxComboBox*>(win)) combo->ChangeValue(t);
  else if (auto* choice = dynamic_cast<wxChoice*>(win)) choice->SetStringSelection(t);
  else if (win != nullptr) win->SetLabel(t);
}

// Reads back through the same chain of types as setText, so the two have to be changed together. A
// peer without a native window has an empty text.
std::u16string WxBackend::text(const Window& w) {
  wxWindow* win = peer(w)->win;
  if (win == nullptr) return std::u16string();
  if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(win)) return fromWx(tlw->GetTitle());
  if (auto* child = dynamic_cast<wxMDIChildFrame*>(win)) return fromWx(child->GetTitle());
  if (auto* edit = dynamic_cast<wxTextCtrl*>(win)) return fromWx(edit->GetValue());
  if (auto* combo = dynamic_cast<wxComboBox*>(win)) return fromWx(combo->GetValue());
  if (auto* choice = dynamic_cast<wxChoice*>(win)) return fromWx(choice->GetStringSelection());
  return fromWx(win->GetLabel());
}

void WxBackend::enable(Window& w, bool on) {
  if (wxWindow* win = peer(w)->win) win->Enable(on);
}

bool WxBackend::isEnabled(const Window& w) {
  wxWindow* win = peer(w)->win;
  // Asks for the window's own flag, so a control in a disabled parent still counts as enabled.
  // click() uses IsEnabled, which takes the parents into account.
  return win != nullptr && win->IsThisEnabled();
}

// Carries out a show command and records the resulting state, which showState returns for frames
// and dialogs.
void WxBackend::show(Window& w, int cmd) {
  Peer* p = peer(w);
  wxWindow* win = p->win;
  if (win == nullptr) return;
  auto* tlw = dynamic_cast<wxTopLevelWindow*>(win);
  switch (cmd) {
    case kSwHide:
      // Remembers the state to come back to. A maximized window that is hidden and then shown by
      // the default command is recorded as maximized again. The test keeps a second hide from
      // replacing that state with kHidden.
      if (p->state != ShowState::kHidden) p->lastShown = p->state;
      p->state = ShowState::kHidden;
      win->Hide();
      break;
    case kSwShowMinimized:
    case kSwMinimize:
      p->state = ShowState::kMinimized;
      win->Show();
      if (tlw != nullptr) tlw->Iconize(true);
      break;
    case kSwShowMaximized:
      p->state = ShowState::kMaximized;
      win->Show();
      if (tlw != nullptr) tlw->Maximize(true);
      break;
    case kSwShowNormal:
    case kSwRestore:
      if (tlw != nullptr && p->state == ShowState::kMinimized) tlw->Iconize(false);
      if (tlw != nullptr && p->state == ShowState::kMaximized) tlw->Maximize(false);
      p->state = ShowState::kNormal;
      win->Show();
      break;
    default:
      // A plain show restores the remembered state; a window already visible keeps the one it has.
      if (p->state == ShowState::kHidden) p->state = p->lastShown;
      win->Show();
      break;
  }
  // A bar shown or hidden: its frame lays the bars out again.
  if (p->kind == kBarWindow && w.parent() != nullptr && peer(*w.parent()) != nullptr) layoutFrame(*w.parent());
}

ShowState WxBackend::showState(const Window& w) {
  Peer* p = peer(w);
  // The controls' visibility is wx's; the frames' states are kept here
  // (a display without a window manager never reports them).
  if (p->kind == kControlWindow || p->kind == kPanelWindow || p->kind == kViewWindow ||
      p->kind == kBarWindow || p->kind == kSplitterWindow || p->kind == kToolBarWindow ||
      p->kind == kStatusBarWindow)
    return p->win != nullptr && p->win->IsShown() ? ShowState::kNormal : ShowState::kHidden;
  return p->state;
}

Rect WxBackend::rect(const Window& w) {
  Peer* p = peer(w);
  wxWindow* win = p->win;
  if (win == nullptr) return {};
  wxRect r = win->GetRect();
  // A control inside a panel the template nests for its layout: in the
  // client coordinates of the layer's parent.
  if (!win->IsTopLevel() && w.parent() != nullptr && peer(*w.parent()) != nullptr) {
    wxWindow* parentWin = peer(*w.parent())->win;
    if (parentWin != nullptr && win->GetParent() != parentWin) {
      // Goes through screen coordinates, so any depth of nested panels works. A control at (5,7)
      // in a borderless panel at (100,40) is reported at (105,47).
      wxPoint at = parentWin->ScreenToClient(win->GetParent()->ClientToScreen(r.GetPosition()));
      r.SetPosition(at);
    }
  }
  return {r.x, r.y, r.width, r.height};
}

// The origin is (0,0) by definition; only the size comes from wx.
Rect WxBackend::clientRect(const Window& w) {
  wxWindow* win = peer(w)->win;
  if (win == nullptr) return {};
  wxSize s = win->GetClientSize();
  return {0, 0, s.x, s.y};
}

void WxBackend::setPos(Window& w, int x, int y, int width, int height, uint32_t flags) {
  Peer* p = peer(w);
  wxWindow* win = p->win;
  if (win == nullptr) return;
  // A child frame is a page of the main frame's client area: it has no
  // place of its own to move to.
  if (p->kind == kChildFrame) {
    if ((flags & kPosShowWindow) != 0 && p->state == ShowState::kHidden) show(w, kSwShow);
    return;
  }
  // Starts from the present rectangle and replaces only what the flags allow. With kPosNoSize,
  // moving a 200 by 100 window to (10,20) sets {10,20,200,100}.
  wxRect r = win->GetRect();
  if ((flags & kPosNoMove) == 0) r.SetPosition({x, y});
  if ((flags & kPosNoSize) == 0) r.SetSize({width, height});
  win->SetSize(r);
  if ((flags & kPosShowWindow) != 0 && p->state == ShowState::kHidden) show(w, kSwShow);
}

void WxBackend::bringToTop(Window& w) {
  if (wxWindow* win = peer(w)->win) win->Raise();
}

void WxBackend::setFocus(Window& w) {
  // Recorded before wx is asked, so that focus() is right even if no focus event arrives.
  lastFocus_ = &w;
  if (wxWindow* win = peer(w)->win) win->SetFocus();
}

Window* WxBackend::focus() {
  // The focus as the layer, the driver and the focus events last set it: a
  // display without a window manager does not always give a window the
  // keyboard.
  if (lastFocus_ != nullptr) return lastFocus_;
  // With nothing recorded, wx's focused window is mapped to the layer window around it.
  if (wxWindow* f = wxWindow::FindFocus()) return layerOf(f);
  return nullptr;
}

void WxBackend::invalidate(Window& w) {
  if (wxWindow* win = peer(w)->win) win->Refresh();
}

Font WxBackend::font(const Window& w) {
  Peer* p = peer(w);
  return p != nullptr ? p->font : Font{};
}

void WxBackend::setFont(Window& w, const Font& font) {
  wxWindow* win = peer(w)->win;
  if (win == nullptr) return;
  // The request is kept as given, so font() returns just that and not what wx made of it.
  peer(w)->font = font;
  wxFontInfo info(wxSize(font.width, font.height));
  // Weights of 600 and up become bold: 400 stays normal, 700 is bold.
  if (font.weight >= 600) info.Bold();
  if (!font.face.empty()) info.FaceName(toWx(font.face));
  if (font.charset == 128) info.Encoding(wxFONTENCODING_SHIFT_JIS);
  win->SetFont(wxFont(info));
}

void WxBackend::setColors(Window& w, uint32_t text, uint32_t background) {
  wxWindow* win = peer(w)->win;
  if (win == nullptr) return;
  // Colours are packed as 0xRRGGBB: 0xFF8000 gives red 255, green 128, blue 0.
  win->SetForegroundColour(wxColour((text >> 16) & 0xFF, (text >> 8) & 0xFF, text & 0xFF));
  if (background != kColorTransparent)
    win->SetBackgroundColour(
        wxColour((background >> 16) & 0xFF, (background >> 8) & 0xFF, background & 0xFF));
  win->Refresh();
}

// Reports left clicks on a native window to the layer. The event is skipped before anything else,
// so the native control still handles its click on every way out.
void WxBackend::bindMouse(wxWindow* win) {
  win->Bind(wxEVT_LEFT_DOWN, [this, win](wxMouseEvent& e) {
    e.Skip();
    Window* w = layerOf(win);
    // A control's click goes to the window it sits in.
    while (w != nullptr && dynamic_cast<Control*>(w) != nullptr) w = w->parent();
    if (w == nullptr || peer(*w) == nullptr) return;
    // The position is relative to the clicked window; it goes through the screen into the
    // coordinates of the window that receives the call.
    wxPoint at = peer(*w)->win->ScreenToClient(win->ClientToScreen(e.GetPosition()));
    w->handleMouseDown({at.x, at.y});
  });
}

// Hands a made-up event straight to the window's handlers, such as the one from bindMouse, and
// returns when they are done. The pointer does not move; simulateMouseClick is the one that uses
// it.
void WxBackend::clickAt(Window& window, Point at) {
  Peer* p = peer(window);
  if (p == nullptr || p->win == nullptr) return;
  wxMouseEvent e(wxEVT_LEFT_DOWN);
  e.SetPosition(wxPoint(at.x, at.y));
  e.SetEventObject(p->win);
  p->win->ProcessWindowEvent(e);
}

namespace {

// Holds the window's handle and not a pointer, so a tick that comes after the window is gone finds
// nothing and does nothing.
class LayerTimer : public wxTimer {
 public:
  LayerTimer(uint64_t handle, int id) : handle_(handle), id_(id) {}
  void Notify() override {
    if (Window* w = windowFromHandle(handle_)) w->handleTimer(id_);
  }

 private:
  uint64_t handle_;
  int id_;
};

}  // namespace

void WxBackend::setTimer(Window& w, int timerId, unsigned ms) {
  Peer* p = peer(w);
  auto timer = std::make_unique<LayerTimer>(w.handle(), timerId);
  // An interval of 0 is raised to one millisecond.
  timer->Start(static_cast<int>(ms == 0 ? 1 : ms));
  // The peer owns its timers, and destroying a wxTimer stops it. Clearing the map in destroy and
  // nativeDestroyed is therefore enough to end them.
  p->timers[timerId] = std::move(timer);
}

void WxBackend::killTimer(Window& w, int timerId) {
  Peer* p = peer(w);
  auto it = p->timers.find(timerId);
  if (it == p->timers.end()) return;
  it->second->Stop();
  // The timer may be the one whose Notify is running: deleted later.
  wxTimer* t = it->second.release();
  p->timers.erase(it);
  wxTheApp->CallAfter([t] { delete t; });
}

// Collects the controls Tab can reach, depth first in child order. Children that are not controls
// are entered: A, a panel with B and C, then D gives A, B, C, D. Radio buttons are listed even
// when wx says they do not accept the focus.
std::vector<Window*> WxBackend::tabOrder(const Window& container) {
  std::vector<Window*> out;
  for (Window* c : container.children()) {
    auto* control = dynamic_cast<Control*>(c);
    if (control == nullptr) {
      std::vector<Window*> inner = tabOrder(*c);
      out.insert(out.end(), inner.begin(), inner.end());
      continue;
    }
    wxWindow* win = peer(*c)->win;
    if (win != nullptr && win->AcceptsFocus()) out.push_back(c);
    else if (win != nullptr && (dynamic_cast<wxRadioButton*>(win) != nullptr)) out.push_back(c);
  }
  return out;
}

// The part shared by both kinds of modal run. run blocks until the window is ended and returns the
// code; end is how a script or the automated mode closes it. Either is queued before run starts
// and carried out by the loop inside it.
int WxBackend::runModalOf(Window& w, Peer* p, const std::function<int()>& run,
                          const std::function<void(int)>& end) {
  p->modal = true;
  p->ended = false;
  // The end was asked for before the run began: its code is returned at once and the window does
  // not open.
  if (p->earlyEnd) {
    int code = *p->earlyEnd;
    p->earlyEnd.reset();
    p->modal = false;
    return code;
  }
  // Code run meanwhile can destroy the window, so later steps find it again by its handle.
  uint64_t handle = w.handle();
  if (!modalScripts_.empty()) {
    // Taken off the list before the run, so a modal window opened inside this one gets the next
    // script.
    std::function<void(Window&)> script = modalScripts_.front();
    modalScripts_.erase(modalScripts_.begin());
    wxTheApp->CallAfter([this, script, handle, end] {
      Window* target = windowFromHandle(handle);
      if (target == nullptr) return;
      script(*target);
      Window* still = windowFromHandle(handle);
      // The script may have ended or destroyed the window. If it did neither, the run is counted
      // as unscripted and ended with -1, so that it does not hang.
      if (still != nullptr && peer(*still) != nullptr && !peer(*still)->ended) {
        ++unscripted_;
        end(-1);
      }
    });
  } else if (automated_) {
    // Without a script an automated run would wait for a user who is not there, so it is counted
    // and ended with -1.
    ++unscripted_;
    wxTheApp->CallAfter([handle, end] {
      if (windowFromHandle(handle) != nullptr) end(-1);
    });
  }
  int code = run();
  // p may be dangling here. The handle is tested first, and only then is the peer fetched anew.
  if (windowFromHandle(handle) != nullptr && peer(w) != nullptr) peer(w)->modal = false;
  return code;
}

int WxBackend::runModal(Dialog& dialog) {
  Peer* p = peer(dialog);
  auto* dlg = static_cast<wxDialog*>(p->win);
  // ShowModal makes the dialog visible without going through show(), so the state is set here.
  p->state = ShowState::kNormal;
  return runModalOf(dialog, p, [dlg] { return dlg->ShowModal(); },
                    [this, &dialog](int code) { endModal(dialog, code); });
}

void WxBackend::endModal(Dialog& dialog, int code) {
  Peer* p = peer(dialog);
  auto* dlg = static_cast<wxDialog*>(p->win);
  if (!p->modal || !dlg->IsModal()) {
    // No run to end yet; runModalOf finds the code when the run is started.
    p->earlyEnd = code;
    return;
  }
  p->ended = true;
  p->endCode = code;
  dlg->EndModal(code);
}

// A modal run for windows that have no ShowModal: a nested loop, with the program's other
// top-level windows disabled until it returns.
int WxBackend::runModalLoop(Window& w) {
  Peer* p = peer(w);
  wxGUIEventLoop loop;
  // The loop is a local variable. This pointer lets endModalLoop and destroy stop it, and is
  // cleared after the run.
  p->loop = &loop;
  wxWindowDisabler disabler(p->win);
  int code = runModalOf(w, p, [&loop] { return loop.Run(); },
                        [this, &w](int c) { endModalLoop(w, c); });
  if (windowFromHandle(w.handle()) != nullptr) peer(w)->loop = nullptr;
  return code;
}

void WxBackend::endModalLoop(Window& w, int code) {
  Peer* p = peer(w);
  if (p->loop == nullptr || !p->modal) {
    p->earlyEnd = code;
    return;
  }
  p->ended = true;
  p->endCode = code;
  // ScheduleExit may be called while a further loop is running inside this one; wx allows Exit
  // only on the innermost.
  p->loop->ScheduleExit(code);
}

// Shows a box and records it with its answer. A scripted answer comes first, then the harmless one
// in automated mode, then the user's. Without wx nothing is shown, but the box is recorded all the
// same.
int WxBackend::messageBox(std::u16string_view text, std::u16string_view caption, BoxKind kind) {
  BoxRecord record{std::u16string(text), std::u16string(caption), kind, 0};
  if (!g_wxUp) {
    record.answer = harmless(kind);
    boxes_.push_back(record);
    return record.answer;
  }
  QelBox box(toWx(text), toWx(caption), kind);
  if (!boxScripts_.empty()) {
    int answer = boxScripts_.front();
    boxScripts_.erase(boxScripts_.begin());
    // Queued on the box before ShowModal and carried out by its loop. The box lives until
    // ShowModal has returned, so the reference holds.
    box.CallAfter([&box, answer] { box.EndModal(answer); });
  } else if (automated_) {
    ++unscripted_;
    int answer = harmless(kind);
    box.CallAfter([&box, answer] { box.EndModal(answer); });
  }
  record.answer = box.ShowModal();
  boxes_.push_back(record);
  return record.answer;
}

// Returns true and sets *path when a file was chosen. A script without a value plays a cancel, and
// an automated run without a script counts as one; in both cases *path stays as it was.
bool WxBackend::fileDialog(const FileDialogRequest& request, std::u16string* path) {
  if (!fileScripts_.empty()) {
    std::optional<std::u16string> answer = fileScripts_.front();
    fileScripts_.erase(fileScripts_.begin());
    if (!answer) return false;
    *path = *answer;
    return true;
  }
  if (automated_ || !g_wxUp) {
    ++unscripted_;
    return false;
  }
  long style = request.open ? wxFD_OPEN | (request.mustExist ? wxFD_FILE_MUST_EXIST : 0)
                            : wxFD_SAVE | (request.overwritePrompt ? wxFD_OVERWRITE_PROMPT : 0);
  wxFileDialog dlg(nullptr, toWx(request.title), toWx(request.initialDir), wxEmptyString,
                   wxFileSelectorDefaultWildcardStr, style);
  if (dlg.ShowModal() != wxID_OK) return false;
  *path = fromWx(dlg.GetPath());
  return true;
}

bool WxBackend::folderDialog(std::u16string_view title, std::u16string* path) {
  // Folder dialogs take their answers from the same list as file dialogs. The empty request does
  // no harm, because under this condition fileDialog returns before reading it.
  if (!fileScripts_.empty() || automated_ || !g_wxUp) return fileDialog(FileDialogRequest{}, path);
  wxDirDialog dlg(nullptr, toWx(title), wxEmptyString, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
  if (dlg.ShowModal() != wxID_OK) return false;
  *path = fromWx(dlg.GetPath());
  return true;
}

// Returns the layer's id of the chosen command, or 0 for none. The menu and the submenu are
// checked before a script is used, so a call for a missing menu does not use one up.
int WxBackend::trackPopupMenu(int menuId, int subIndex, Point at, Window& owner) {
  if (!useBundle() || bundle()->menuNode(menuId) == nullptr) return 0;
  std::unique_ptr<wxMenuBar> bar(wxXmlResource::Get()->LoadMenuBar(nullptr, wxString::Format("%d", menuId)));
  if (!bar || subIndex < 0 || subIndex >= static_cast<int>(bar->GetMenuCount())) return 0;
  if (!popupScripts_.empty()) {
    int command = popupScripts_.front();
    popupScripts_.erase(popupScripts_.begin());
    return command;
  }
  if (automated_) {
    ++unscripted_;
    return 0;
  }
  // Remove hands the submenu to the caller; without the unique_ptr nobody would delete it.
  wxMenu* menu = bar->Remove(static_cast<size_t>(subIndex));
  std::unique_ptr<wxMenu> owned(menu);
  wxWindow* win = peer(owner)->win;
  // The point is given in screen coordinates, while wx expects it relative to the window.
  int id = win->GetPopupMenuSelectionFromUser(*menu, win->ScreenToClient(wxPoint(at.x, at.y)));
  return id == wxID_NONE ? 0 : layerIdOf(id);
}

// Driver.

uint64_t WxBackend::userFocus(Window* to) {
  // Changes only the record, not the native focus. Returns the handle of the edit being left, or 0
  // if it was no edit; the caller passes it to tellLeft after its action.
  Window* from = lastFocus_;
  lastFocus_ = to;
  if (from == nullptr || from == to || !from->exists()) return 0;
  auto* edit = dynamic_cast<Control*>(from);
  return edit != nullptr && edit->kind() == ControlKind::kEdit ? edit->handle() : 0;
}

// Sends the parent of the left edit its focus-loss notification. It works by handle because the
// action in between may have destroyed the edit; 0 means no edit was left.
void WxBackend::tellLeft(uint64_t edit) {
  Window* w = edit != 0 ? windowFromHandle(edit) : nullptr;
  if (w != nullptr && w->parent() != nullptr) w->parent()->handleCommand(w->id(), kEnKillFocus);
}

void WxBackend::click(Window& container, int controlId) {
  auto* c = dynamic_cast<Control*>(container.item(controlId));
  if (c == nullptr || peer(*c) == nullptr) return;
  wxWindow* win = peer(*c)->win;
  // A disabled or hidden control cannot be clicked by a user, so neither the focus nor the control
  // changes.
  if (win == nullptr || !win->IsEnabled() || !win->IsShown()) return;
  const uint64_t left = userFocus(c);
  clickNative(win);
  tellLeft(left);
}

// Setting a value by program sends no event in wx, so the new state is set first and the event a
// real click would cause is sent after it. Anything but a check box or radio button is treated as
// a button.
void WxBackend::clickNative(wxWindow* win) {
  if (auto* box = dynamic_cast<wxCheckBox*>(win)) {
    box->SetValue(!box->GetValue());
    wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
    e.SetEventObject(box);
    e.SetInt(box->GetValue() ? 1 : 0);
    box->ProcessWindowEvent(e);
  } else if (auto* radio = dynamic_cast<wxRadioButton*>(win)) {
    radio->SetValue(true);
    wxCommandEvent e(wxEVT_RADIOBUTTON, radio->GetId());
    e.SetEventObject(radio);
    e.SetInt(1);
    radio->ProcessWindowEvent(e);
  } else {
    wxCommandEvent e(wxEVT_BUTTON, win->GetId());
    e.SetEventObject(win);
    win->ProcessWindowEvent(e);
  }
}

// Replaces the whole text at once, as a user would have left it. Unlike setText it uses SetValue,
// which reports the change in an edit.
void WxBackend::typeText(Window& container, int controlId, std::u16string_view text) {
  Window* c = container.item(controlId);
  if (c == nullptr || peer(*c) == nullptr) return;
  Peer* p = peer(*c);
  if (!p->win->IsEnabled()) return;
  const uint64_t left = userFocus(c);
  std::u16string typed(text);
  // Cuts the text to the control's limit: with a limit of 3, "abcd" becomes "abc". A limit of 0
  // means none.
  if (p->limit > 0 && static_cast<int>(typed.size()) > p->limit) typed.resize(p->limit);
  if (auto* edit = dynamic_cast<wxTextCtrl*>(p->win)) edit->SetValue(toWx(typed));
  else if (auto* combo = dynamic_cast<wxComboBox*>(p->win)) combo->SetValue(toWx(typed));
  tellLeft(left);
}

// Types at the end of an edit with simulated keystrokes through the window system, whereas
// typeText sets the value. Only printable ASCII is accepted. True means the text has arrived.
bool WxBackend::typeKeys(Window& container, int controlId, std::u16string_view text) {
  Window* c = container.item(controlId);
  if (c == nullptr || peer(*c) == nullptr) return false;
  auto* edit = dynamic_cast<wxTextCtrl*>(peer(*c)->win);
  if (edit == nullptr || !edit->IsEnabled()) return false;
  for (char16_t ch : text)
    if (ch < 0x20 || ch > 0x7E) return false;
  // The window system's focus on the edit's window, then on the edit.
  if (wxWindow* top = wxGetTopLevelParent(edit)) top->Raise();
  edit->SetFocus();
  edit->SetInsertionPointEnd();
  // Lets the raise and the focus change take effect before the first key is sent.
  runPending();
  wxUIActionSimulator sim;
  sim.Text(std::string(text.begin(), text.end()).c_str());
  // The keys arrive through the X server: wait for them, a while at most.
  const std::u16string want(text);
  for (int round = 0; round < 200; ++round) {
    const std::u16string now = fromWx(edit->GetValue());
    // Compares only the end, because the edit may have held text before: "abc" with "de" typed
    // gives "abcde". With 200 rounds of 10 ms the wait is about two seconds.
    if (now.size() >= want.size() && now.compare(now.size() - want.size(), want.size(), want) == 0) return true;
    passTime(10);
  }
  return false;
}

void WxBackend::choose(Window& container, int controlId, int index) {
  Window* c = container.item(controlId);
  if (c == nullptr || peer(*c) == nullptr) return;
  wxWindow* win = peer(*c)->win;
  if (!win->IsEnabled()) return;
  auto* items = dynamic_cast<wxItemContainer*>(win);
  if (items == nullptr) return;
  const uint64_t left = userFocus(c);
  // SetSelection sends no event either, so the matching one follows below. The combo box is again
  // tested before it could pass for a choice.
  items->SetSelection(index);
  wxEventType type = dynamic_cast<wxListBox*>(win) ? wxEVT_LISTBOX
                     : dynamic_cast<wxComboBox*>(win) ? wxEVT_COMBOBOX
                                                      : wxEVT_CHOICE;
  wxCommandEvent e(type, win->GetId());
  e.SetEventObject(win);
  e.SetInt(index);
  win->ProcessWindowEvent(e);
  tellLeft(left);
}

// Moves the focus record to the target first, as keys go to the focused window, and reports the
// edit left behind after the key has been handled.
void WxBackend::pressKey(Window& target, const KeyPress& key) {
  Peer* p = peer(target);
  if (p == nullptr || p->win == nullptr) return;
  const uint64_t left = userFocus(&target);
  pressKeyOn(target, p, key);
  tellLeft(left);
}

void WxBackend::pressKeyOn(Window& target, Peer* p, const KeyPress& key) {
  wxKeyEvent e(wxEVT_CHAR_HOOK);
  e.m_keyCode = wxKeyCodeOf(key);
  e.m_uniChar = key.key == Key::kChar ? static_cast<wxChar>(key.ch) : static_cast<wxChar>(WXK_NONE);
  e.m_shiftDown = key.shift;
  e.m_controlDown = key.ctrl;
  e.m_altDown = key.alt;
  e.SetEventObject(p->win);
  uint64_t handle = target.handle();
  // Reset first, because the event may be handled without reaching dispatchKey, and an older
  // result would then be read.
  g_lastKeySwallowed = false;
  p->win->ProcessWindowEvent(e);
  if (g_lastKeySwallowed || windowFromHandle(handle) == nullptr) return;
  // What the window system does with a key no window took.
  if (key.key == Key::kTab) {
    // An unused Tab moves the focus within the top-level window, backwards with Shift. pressKey
    // has made the target the focused window, so the edit left here can be the target itself.
    if (Window* next = target.topLevel()->nextTabItem(&target, key.shift)) {
      const uint64_t left = userFocus(next);
      setFocus(*next);
      tellLeft(left);
    }
  } else if (key.key == Key::kSpace) {
    // An unused space acts as a click on buttons, check boxes and radio buttons; click() then
    // applies its own checks.
    auto* c = dynamic_cast<Control*>(&target);
    if (c != nullptr && c->parent() != nullptr &&
        (c->kind() == ControlKind::kButton || c->kind() == ControlKind::kCheckBox ||
         c->kind() == ControlKind::kRadio))
      click(*c->parent(), c->id());
  }
}

// Offers a key to the layer window that holds the native one. If there is none, the key counts as
// not taken.
bool WxBackend::dispatchKey(wxWindow* target, const KeyPress& key) {
  Window* w = layerOf(target);
  bool swallowed = w != nullptr && w->handleKey(key);
  g_lastKeySwallowed = swallowed;
  return swallowed;
}

void WxBackend::closeBox(Window& window) {
  Peer* p = peer(window);
  // Close sends a close event that handlers may answer or refuse; unlike destroy(), it does not
  // remove the window by force.
  if (p != nullptr && p->win != nullptr) p->win->Close();
}

// Picks a command as if from the menu bar, without showing a popup. Nothing happens if the frame
// has no menu bar or the bar lacks the command.
void WxBackend::chooseMenu(FrameWindow& frame, int command) {
  Peer* p = peer(frame);
  auto* f = dynamic_cast<wxFrame*>(p->win);
  wxMenuBar* bar = f != nullptr ? f->GetMenuBar() : nullptr;
  if (bar == nullptr) return;
  wxMenu* owner = nullptr;
  wxMenuItem* item = bar->FindItem(wxIdOf(command), &owner);
  if (item == nullptr) return;
  // The popup holding the item opens first: its update handlers run.
  wxMenuEvent open(wxEVT_MENU_OPEN, 0, owner);
  open.SetEventObject(f);
  f->ProcessWindowEvent(open);
  // Tested only now, because the handlers of the open event may have just changed it.
  if (!item->IsEnabled()) return;
  wxCommandEvent e(wxEVT_MENU, wxIdOf(command));
  e.SetEventObject(f);
  f->ProcessWindowEvent(e);
}

void WxBackend::pressTool(FrameWindow& frame, int command) {
  // Brings the tools up to date first, so that the enabled test below sees the current state.
  frame.updateToolBar();
  ToolBar* bar = frame.toolBar();
  if (bar == nullptr || !toolEnabled(*bar, command)) return;
  auto* tb = dynamic_cast<wxToolBar*>(peer(*bar)->win);
  wxCommandEvent e(wxEVT_TOOL, wxIdOf(command));
  e.SetEventObject(tb);
  tb->ProcessWindowEvent(e);
}

// Sends only the open event, which lets the popup's update handlers run. The position counts from
// 0, and one outside the bar is ignored.
void WxBackend::openMenu(FrameWindow& frame, int position) {
  auto* f = dynamic_cast<wxFrame*>(peer(frame)->win);
  wxMenuBar* bar = f != nullptr ? f->GetMenuBar() : nullptr;
  if (bar == nullptr || position < 0 || position >= static_cast<int>(bar->GetMenuCount())) return;
  wxMenuEvent open(wxEVT_MENU_OPEN, 0, bar->GetMenu(static_cast<size_t>(position)));
  open.SetEventObject(f);
  f->ProcessWindowEvent(open);
}

// Empties the queues and then gives the application a single idle pass, without repeating it if
// more is wanted.
void WxBackend::idle() {
  runPending();
  if (app() != nullptr) app()->handleIdle();
}

// Alternates between wx events and the layer's queued messages until a round finds neither, since
// each can produce the other. The cap on rounds ends the call even if handlers keep posting.
// Garbage is collected once after the loop.
void WxBackend::runPending() {
  if (!g_wxUp) return;
  for (int round = 0; round < 100000; ++round) {
    bool did = false;
    if (pending()) {
      dispatchOne();
      did = true;
    }
    if (app() != nullptr && messagesQueued()) {
      app()->dispatchQueued();
      did = true;
    }
    if (!did) break;
  }
  if (app() != nullptr) app()->collectGarbage();
}

// Lets real time pass while events and messages are served, so that timers come due. The short
// sleep spares the processor when nothing waits. The closing runPending can make the call last
// longer than ms.
void WxBackend::passTime(unsigned ms) {
  if (!g_wxUp) return;
  wxStopWatch watch;
  while (watch.Time() < static_cast<long>(ms)) {
    if (pending()) dispatchOne();
    else wxMilliSleep(1);
    if (app() != nullptr && messagesQueued()) app()->dispatchQueued();
  }
  runPending();
}

// Scripts are used in the order given, one for each modal run that opens.
void WxBackend::scriptModal(std::function<void(Window&)> script) {
  modalScripts_.push_back(std::move(script));
}
void WxBackend::scriptBox(int answer) { boxScripts_.push_back(answer); }
void WxBackend::scriptFileDialog(std::optional<std::u16string> path) {
  fileScripts_.push_back(std::move(path));
}
void WxBackend::scriptPopup(int command) { popupScripts_.push_back(command); }
// Answers prepared but not asked for; above 0 at the end means that an expected dialog did not
// come up.
int WxBackend::unusedScripts() const {
  return static_cast<int>(modalScripts_.size() + boxScripts_.size() + fileScripts_.size() +
                          popupScripts_.size());
}

}  // namespace wxui

Backend& wxBackend() { return wxui::theBackend(); }

// Starts wx without run, so there is no main loop; events are served by runPending and passTime.
// Automated mode is set even if wx was already up.
bool startWxForTests(int argc, char** argv) {
  if (!wxui::startWx(argc, argv)) return false;
  wxui::theBackend().setAutomated(true);
  return true;
}

void stopWxForTests() { wxui::stopWx(); }

void setWxAutomated(bool on) { wxui::theBackend().setAutomated(on); }

int wxAssertionCount() { return wxui::g_assertions.load(); }

// Clicks with the real pointer at a point in the window's client area. Returns whether a press
// reached the window or one of its direct children.
bool simulateMouseClick(Window& w, Point at) {
  wxui::Peer* p = wxui::theBackend().peer(w);
  if (p == nullptr || p->win == nullptr || !p->win->IsShownOnScreen()) return false;
  if (wxWindow* top = wxGetTopLevelParent(p->win)) top->Raise();
  wxui::theBackend().runPending();
  const wxPoint screen = p->win->ClientToScreen(wxPoint(at.x, at.y));
  // Shared because the handlers stay bound after the return; a reference to a local variable would
  // dangle at the next click.
  auto clicked = std::make_shared<bool>(false);
  auto seen = [clicked](wxMouseEvent& e) {
    *clicked = true;
    e.Skip();
  };
  // The list takes its clicks in its own window below the header.
  p->win->Bind(wxEVT_LEFT_DOWN, seen);
  for (wxWindow* c : p->win->GetChildren()) c->Bind(wxEVT_LEFT_DOWN, seen);
  wxUIActionSimulator sim;
  sim.MouseMove(screen);
  // Gives the pointer's move time to arrive before the button is pressed.
  wxui::theBackend().passTime(30);
  sim.MouseClick();
  // The click arrives through the X server: wait for it, a while at most.
  for (int round = 0; round < 200 && !*clicked; ++round) wxui::theBackend().passTime(10);
  // Leaves time for what the click set off, such as the release and queued messages.
  wxui::theBackend().passTime(30);
  return *clicked;
}

}  // namespace host::ui
