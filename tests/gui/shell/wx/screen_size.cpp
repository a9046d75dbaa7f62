// The display's size, asked of the X server (kept apart: the X headers'
// macros clash with the test framework's names).
#include <X11/Xlib.h>

bool displaySize(int* width, int* height) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return false;
  *width = DisplayWidth(dpy, DefaultScreen(dpy));
  *height = DisplayHeight(dpy, DefaultScreen(dpy));
  XCloseDisplay(dpy);
  return true;
}
