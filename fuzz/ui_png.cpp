// The window layer's PNG reader (the bundle's bitmaps) over arbitrary
// bytes: an image is read whole, of the size its header gives within the
// bound, or refused.
// Links: qel_host_ui
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/ui/png_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::ui::RgbaImage image;
  std::string error;
  if (!host::ui::decodePng(data, size, &image, &error)) return 0;
  if (image.width <= 0 || image.height <= 0 || image.width > host::ui::kMaxImageSide ||
      image.height > host::ui::kMaxImageSide ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4)
    __builtin_trap();
  host::ui::maskPureGreen(&image);
  return 0;
}
