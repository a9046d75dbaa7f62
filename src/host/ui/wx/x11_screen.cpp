/*
 * Copies a rectangle of the root window into packed RGB bytes, opening and closing a display
 * connection within each call and unpacking pixels by the channel masks the image itself reports.
 */
#include "host/ui/wx/x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace host::ui::wxui {
namespace {

// The shift that brings a colour mask's lowest bit to bit 0.
int shiftOf(unsigned long mask) {
  int n = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++n;
  }
  return n;
}

// Stretches a channel to 0..255 by integer division, so 16 out of a 5-bit maximum of 31 gives 131.
// An empty mask gives max 0, which must not be divided by.
uint8_t scale(unsigned long v, unsigned long max) {
  return static_cast<uint8_t>(max == 0 ? 0 : v * 255 / max);
}

}  // namespace

bool readScreenRgb(int x, int y, int width, int height, std::vector<uint8_t>* rgb) {
  if (width <= 0 || height <= 0) return false;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  rgb->assign(static_cast<size_t>(width) * height * 3, 0);
  const int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  // XGetImage raises an X error for a rectangle that leaves the screen, so only the overlap is
  // requested.
  const int x1 = std::min(x + width, sw), y1 = std::min(y + height, sh);
  bool ok = true;
  if (x1 > x0 && y1 > y0) {
    XImage* im = XGetImage(d, DefaultRootWindow(d), x0, y0, static_cast<unsigned>(x1 - x0),
                           static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
    if (im == nullptr) {
      ok = false;
    } else {
      const int rs = shiftOf(im->red_mask), gs = shiftOf(im->green_mask), bs = shiftOf(im->blue_mask);
      const unsigned long rm = im->red_mask >> rs, gm = im->green_mask >> gs, bm = im->blue_mask >> bs;
      for (int row = 0; row < y1 - y0; ++row)
        for (int col = 0; col < x1 - x0; ++col) {
          unsigned long p = XGetPixel(im, col, row);
          // Offsets count from the requested corner: with x = -10, image column 0 lands in output
          // column 10.
          uint8_t* out = &(*rgb)[(static_cast<size_t>(y0 - y + row) * width + (x0 - x + col)) * 3];
          out[0] = scale((p >> rs) & rm, rm);
          out[1] = scale((p >> gs) & gm, gm);
          out[2] = scale((p >> bs) & bm, bm);
        }
      XDestroyImage(im);
    }
  }
  XCloseDisplay(d);
  return ok;
}

}  // namespace host::ui::wxui
