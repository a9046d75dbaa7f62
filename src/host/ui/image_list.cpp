/*
 * Cuts a bitmap strip into equal pieces side by side and keeps each as its own image, numbered on
 * from those already held. A strip given by bitmap id is read from its PNG file and then takes the
 * same path as one given in memory.
 */
#include "host/ui/image_list.h"

#include "host/ui/bundle.h"

namespace host::ui {

ImageList::ImageList(int width, int height) : width_(width), height_(height) {
  for (int& o : overlays_) o = -1;
}

int ImageList::addStrip(const Bundle& bundle, int bitmapId) {
  RgbaImage strip;
  std::string path = bundle.hasToolBar(bitmapId) ? bundle.toolBarPath(bitmapId)
                                                 : bundle.bitmapPath(bitmapId);
  if (path.empty() || !readPng(path, &strip, nullptr)) return -1;
  return addStrip(strip);
}

int ImageList::addStrip(const RgbaImage& strip) {
  // The whole strip is checked before anything is cut, so a refused one leaves the list unchanged.
  // At width 16 a strip 64 wide gives 4 images, and one 60 wide is refused.
  if (width_ <= 0 || height_ <= 0 || strip.height != height_ || strip.width < width_ ||
      strip.width % width_ != 0)
    return -1;
  int n = strip.width / width_;
  for (int i = 0; i < n; ++i) {
    RgbaImage piece;
    piece.width = width_;
    piece.height = height_;
    piece.pixels.resize(static_cast<size_t>(width_) * height_ * 4);
    for (int y = 0; y < height_; ++y) {
      const uint8_t* src = strip.at(i * width_, y);
      std::copy(src, src + static_cast<size_t>(width_) * 4, piece.at(0, y));
    }
    maskPureGreen(&piece);
    images_.push_back(std::move(piece));
  }
  ++version_;
  return n;
}

bool ImageList::isTransparent(int index, int x, int y) const {
  if (index < 0 || index >= count() || x < 0 || y < 0 || x >= width_ || y >= height_)
    return false;
  return image(index).at(x, y)[3] == 0;
}

bool ImageList::setOverlayImage(int image, int overlay) {
  // Overlay 0 is refused, so its slot keeps the constructor's -1.
  if (overlay < 1 || overlay > 15 || image < 0 || image >= count()) return false;
  overlays_[overlay] = image;
  ++version_;
  return true;
}

int ImageList::overlayImage(int overlay) const {
  return overlay >= 1 && overlay <= 15 ? overlays_[overlay] : -1;
}

}  // namespace host::ui
