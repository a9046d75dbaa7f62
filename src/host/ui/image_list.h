// Image lists: images of one size, cut from the bitmap strips of the bundle
// (PNG files), where every pure green pixel (0, 255, 0) is transparent; and
// the overlay images a tree draws over an item's image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ui/png_image.h"
#include "host/ui/ui_types.h"

namespace host::ui {

class Bundle;

class ImageList {
 public:
  ImageList(int width, int height);

  // Adds the images of a strip: the bitmap cut into pieces of the list's
  // width (its height must be the list's). The number added, or -1 when
  // the bitmap is missing or does not fit.
  int addStrip(const Bundle& bundle, int bitmapId);
  int addStrip(const RgbaImage& strip);
  int count() const { return static_cast<int>(images_.size()); }
  Size imageSize() const { return {width_, height_}; }
  const RgbaImage& image(int index) const { return images_.at(static_cast<size_t>(index)); }
  bool isTransparent(int index, int x, int y) const;

  // Overlay index 1 to 15 draws image; false for an index or image out
  // of range.
  bool setOverlayImage(int image, int overlay);
  // The image an overlay index draws, or -1 for none.
  int overlayImage(int overlay) const;

  // Changes with every change of the list (backends rebuild their copies).
  uint64_t version() const { return version_; }

 private:
  int width_;
  int height_;
  std::vector<RgbaImage> images_;
  int overlays_[16];
  uint64_t version_ = 1;
};

}  // namespace host::ui
