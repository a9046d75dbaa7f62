// Screenshots of the display, read over an X connection of their own:
// reading through the toolkit's screen context stops the toolkit's drawing
// for good on an X server without a compositor (Xvfb). Kept apart from the
// layer's headers, whose names the X headers' macros would clash with.
#pragma once

#include <cstdint>
#include <vector>

namespace host::ui::wxui {

// The pixels of the rectangle (x, y, width, height) of the default
// screen, 3 bytes a pixel (R, G, B), rows top down; black where the
// rectangle leaves the screen. False without a display.
bool readScreenRgb(int x, int y, int width, int height, std::vector<uint8_t>* rgb);

}  // namespace host::ui::wxui
