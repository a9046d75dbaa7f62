// PNG images as 8-bit RGBA pixels (libpng): reading the bundle's bitmaps,
// writing screenshots. Any PNG libpng reads is converted; the size is
// bounded (kMaxImageSide) so a damaged file cannot ask for gigabytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::ui {

constexpr int kMaxImageSide = 4096;

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // rows top down, 4 bytes a pixel (R, G, B, A)

  uint8_t* at(int x, int y) { return &pixels[(static_cast<size_t>(y) * width + x) * 4]; }
  const uint8_t* at(int x, int y) const {
    return &pixels[(static_cast<size_t>(y) * width + x) * 4];
  }
};

// Reads a PNG from memory; false (with the reason) when it is not one,
// is damaged or too large.
bool decodePng(const uint8_t* data, size_t size, RgbaImage* out, std::string* error);
bool readPng(const std::string& path, RgbaImage* out, std::string* error);
// Only the size, from the header.
bool pngSize(const std::string& path, int* width, int* height);
bool writePng(const std::string& path, const RgbaImage& image);

// Makes every pure green pixel (0, 255, 0) transparent.
void maskPureGreen(RgbaImage* image);

}  // namespace host::ui
