// The wx backend's pictures of windows and the check of their layouts.
#include <wx/dcmemory.h>
#include <wx/spinctrl.h>
#include <wx/tokenzr.h>

#include <cstdio>

#include "host/ui/controls.h"
#include "host/ui/wx/wx_backend.h"
#include "host/ui/wx/wx_peer.h"
#include "host/ui/wx/x11_screen.h"

namespace host::ui {
namespace wxui {
namespace {

// Pictures shown windows as the screen has them and finds faults in their layout. capture reads
// the window's rectangle back from the screen and, for a top-level window with the caption flag,
// draws a title strip above it before the PNG is written. checkLayout gathers the controls below a
// window, keeps those on screen with their screen rectangles, tests each for its place and its
// size, and then tests each pair for overlap. Both reach the native windows through the backend's
// peers and let pending events run before they measure or read.
constexpr int kCaptionHeight = 26;

const char* kindName(ControlKind k) {
  switch (k) {
    case ControlKind::kButton: return "button";
    case ControlKind::kCheckBox: return "check box";
    case ControlKind::kRadio: return "radio button";
    case ControlKind::kEdit: return "edit";
    case ControlKind::kStatic: return "static text";
    case ControlKind::kPicture: return "picture";
    case ControlKind::kGroup: return "group box";
    case ControlKind::kCombo: return "combo box";
    case ControlKind::kListBox: return "list box";
    case ControlKind::kTree: return "tree";
    case ControlKind::kList: return "list";
    case ControlKind::kProgress: return "progress bar";
    case ControlKind::kSpin: return "spin";
    default: return "control";
  }
}

// Depth first, a control ahead of its own children; a window that is no control is left out but
// still searched.
void collect(Window& w, std::vector<Control*>* out) {
  for (Window* c : w.children()) {
    if (auto* control = dynamic_cast<Control*>(c)) out->push_back(control);
    collect(*c, out);
  }
}

// The height a text needs wrapped at width (words kept whole).
int wrappedHeight(wxDC& dc, const wxString& text, int width, int* widest) {
  int lineHeight = dc.GetCharHeight();
  int lines = 0;
  *widest = 0;
  // Empty tokens are kept, so a blank line between two paragraphs still counts as a line of
  // height.
  wxStringTokenizer paragraphs(text, "\n", wxTOKEN_RET_EMPTY_ALL);
  while (paragraphs.HasMoreTokens()) {
    wxString para = paragraphs.GetNextToken();
    wxString line;
    ++lines;
    wxStringTokenizer words(para, " ");
    while (words.HasMoreTokens()) {
      wxString word = words.GetNextToken();
      wxString candidate = line.empty() ? word : line + " " + word;
      int cw = 0, ch = 0;
      dc.GetTextExtent(candidate, &cw, &ch);
      // With width 100, if "Keep the" measures 60 and "Keep the file" 105, the first closes as a
      // line and "file" starts the next. A single word wider than width is not broken: it stays on
      // its line and shows up in widest, which the caller compares with the control's width.
      if (cw > width && !line.empty()) {
        ++lines;
        int lw = 0;
        dc.GetTextExtent(line, &lw, &ch);
        *widest = std::max(*widest, lw);
        line = word;
      } else {
        line = candidate;
      }
    }
    int lw = 0, lh = 0;
    dc.GetTextExtent(line, &lw, &lh);
    *widest = std::max(*widest, lw);
  }
  return lines * lineHeight;
}

// What the screen shows in r (black where r leaves the screen).
bool readScreen(const wxRect& r, wxImage* out) {
  std::vector<uint8_t> rgb;
  // A failed read leaves out untouched; otherwise rgb has to hold three bytes a pixel, row by row,
  // as wxImage stores them.
  if (!readScreenRgb(r.x, r.y, r.width, r.height, &rgb)) return false;
  *out = wxImage(r.width, r.height, true);
  std::copy(rgb.begin(), rgb.end(), out->GetData());
  return true;
}

std::string describe(const Control& c) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "control %d (%s)", c.id(), kindName(c.kind()));
  return buf;
}

}  // namespace

bool WxBackend::capture(Window& w, const std::string& pngPath) {
  Peer* p = peer(w);
  if (p == nullptr || p->win == nullptr || !p->win->IsShownOnScreen()) return false;
  wxWindow* win = p->win;
  // The pixels come from the screen, so the window must lie on top and be painted before the read;
  // the five rounds of 20 ms give events and drawing a tenth of a second.
  win->Raise();
  win->Refresh();
  win->Update();
  for (int i = 0; i < 5; ++i) {
    runPending();
    wxMilliSleep(20);
  }
  wxRect r = win->GetScreenRect();
  wxImage image;
  if (!readScreen(r, &image)) return false;
  wxBitmap shot(image);
  auto* tlw = dynamic_cast<wxTopLevelWindow*>(win);
  if (tlw == nullptr || !tlw->HasFlag(wxCAPTION)) return shot.ConvertToImage().SaveFile(wxString::FromUTF8(pngPath), wxBITMAP_TYPE_PNG);
  // No window manager draws a caption here: the picture has one drawn in,
  // with the window's title, as the user's desktop shows it.
  wxBitmap framed(r.width, r.height + kCaptionHeight);
  {
    // The DC lives in a block of its own: its bitmap must be released before it is converted. A
    // 400x300 window gives a 400x326 picture, the shot starting at y 26.
    wxMemoryDC dc(framed);
    dc.SetBackground(wxBrush(wxColour(0x3b, 0x3f, 0x46)));
    dc.Clear();
    dc.SetTextForeground(*wxWHITE);
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    font.SetWeight(wxFONTWEIGHT_BOLD);
    dc.SetFont(font);
    int tw = 0, th = 0;
    dc.GetTextExtent(tlw->GetTitle(), &tw, &th);
    dc.DrawText(tlw->GetTitle(), (r.width - tw) / 2, (kCaptionHeight - th) / 2);
    dc.SetPen(wxPen(*wxWHITE, 2));
    int x = r.width - 18, y = kCaptionHeight / 2;
    dc.DrawLine(x - 5, y - 5, x + 5, y + 5);
    dc.DrawLine(x - 5, y + 5, x + 5, y - 5);
    dc.DrawBitmap(shot, 0, kCaptionHeight);
  }
  return framed.ConvertToImage().SaveFile(wxString::FromUTF8(pngPath), wxBITMAP_TYPE_PNG);
}

}  // namespace wxui

std::vector<std::string> checkLayout(Window& w) {
  using namespace wxui;
  WxBackend& b = theBackend();
  std::vector<std::string> out;
  std::vector<Control*> controls;
  collect(w, &controls);
  b.runPending();
  std::vector<std::pair<Control*, wxRect>> shown;
  for (Control* c : controls) {
    Peer* p = b.peer(*c);
    if (p == nullptr || p->win == nullptr || !p->win->IsShownOnScreen()) continue;
    wxWindow* cw = p->win;
    wxRect sr = cw->GetScreenRect();
    shown.push_back({c, sr});
    // Inside the window it belongs to.
    if (Window* owner = c->parent(); owner != nullptr && b.peer(*owner) != nullptr) {
      wxWindow* ow = b.peer(*owner)->win;
      // Both rectangles are in screen coordinates, so controls at any depth compare alike; the
      // client area leaves out borders and caption.
      wxRect client(ow->ClientToScreen(wxPoint(0, 0)), ow->GetClientSize());
      if (!client.Contains(sr)) {
        char buf[160];
        std::snprintf(buf, sizeof buf, " reaches outside its window (%d,%d %dx%d in %d,%d %dx%d)",
                      sr.x, sr.y, sr.width, sr.height, client.x, client.y, client.width,
                      client.height);
        out.push_back(describe(*c) + buf);
      }
    }
    // Big enough for what it shows.
    wxSize need(0, 0);
    if (c->kind() == ControlKind::kStatic) {
      wxClientDC dc(cw);
      dc.SetFont(cw->GetFont());
      wxString text = wxControl::RemoveMnemonics(cw->GetLabel());
      int line = dc.GetCharHeight();
      // A text control at least two lines tall, or with a line break in its text, is taken to
      // wrap: at a line height of 16, one 32 high is measured wrapped at its width, one 20 high as
      // a single line.
      if (sr.height >= 2 * line || text.Contains("\n")) {
        int widest = 0;
        need.y = wrappedHeight(dc, text, sr.width, &widest);
        need.x = widest;
      } else {
        dc.GetTextExtent(text, &need.x, &need.y);
      }
    } else if (c->kind() == ControlKind::kButton || c->kind() == ControlKind::kCheckBox ||
               c->kind() == ControlKind::kRadio) {
      need = cw->GetBestSize();
    } else if (c->kind() == ControlKind::kEdit || c->kind() == ControlKind::kCombo ||
               c->kind() == ControlKind::kSpin) {
      // Only the height counts for these kinds: need.x stays 0, so a long text in them is not
      // reported.
      need.y = cw->GetBestSize().y;
    } else if (c->kind() == ControlKind::kPicture) {
      if (auto* pic = dynamic_cast<wxStaticBitmap*>(cw)) need = pic->GetBitmap().GetSize();
    }
    if (need.x > sr.width || need.y > sr.height) {
      char buf[120];
      std::snprintf(buf, sizeof buf, " is clipped: it needs %dx%d and has %dx%d", need.x, need.y,
                    sr.width, sr.height);
      out.push_back(describe(*c) + buf);
    }
  }
  // No two overlap, but for a group box or a picture holding a control.
  for (size_t i = 0; i < shown.size(); ++i) {
    for (size_t j = i + 1; j < shown.size(); ++j) {
      auto [a, ra] = shown[i];
      auto [c, rc] = shown[j];
      if (!ra.Intersects(rc)) continue;
      // The holder must contain the other rectangle whole; a button half across the edge of a
      // group box is still reported.
      auto holds = [](Control* outer, const wxRect& ro, const wxRect& ri) {
        return (outer->kind() == ControlKind::kGroup || outer->kind() == ControlKind::kPicture) &&
               ro.Contains(ri);
      };
      if (holds(a, ra, rc) || holds(c, rc, ra)) continue;
      out.push_back(describe(*a) + " and " + describe(*c) + " overlap");
    }
  }
  return out;
}

}  // namespace host::ui
