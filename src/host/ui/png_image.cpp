/*
 * Converts between PNG bytes and 8-bit RGBA pixels through libpng's simplified API. Reading takes
 * the whole file into memory, parses the header, checks the dimensions and only then allocates and
 * decodes the pixels. Writing encodes into memory first and then replaces the file's contents in
 * one call. A decoded image or size reaches the caller only on success.
 */
#include "host/ui/png_image.h"

#include <png.h>

#include <cstring>

#include "host/file_system.h"

namespace host::ui {

bool decodePng(const uint8_t* data, size_t size, RgbaImage* out, std::string* error) {
  png_image image;
  // libpng expects a zeroed struct with its version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, size) == 0) {
    if (error != nullptr) *error = image.message;
    png_image_free(&image);
    return false;
  }
  // Only the header has been read so far, so a 5000 x 10 image is refused before anything is
  // allocated for it.
  if (image.width == 0 || image.height == 0 || image.width > kMaxImageSide ||
      image.height > kMaxImageSide) {
    if (error != nullptr) *error = "the image is empty or too large";
    png_image_free(&image);
    return false;
  }
  // libpng converts palette, grey or 16-bit sources to this format, so the buffer has four bytes a
  // pixel.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage result;
  result.width = static_cast<int>(image.width);
  result.height = static_cast<int>(image.height);
  result.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, result.pixels.data(), 0, nullptr) == 0) {
    if (error != nullptr) *error = image.message;
    png_image_free(&image);
    return false;
  }
  *out = std::move(result);
  return true;
}

bool readPng(const std::string& path, RgbaImage* out, std::string* error) {
  std::string bytes;
  if (host::readFile(path, &bytes) != 0) {
    if (error != nullptr) *error = "cannot read " + path;
    return false;
  }
  return decodePng(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out, error);
}

bool pngSize(const std::string& path, int* width, int* height) {
  std::string bytes;
  if (host::readFile(path, &bytes) != 0) return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  bool ok = png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0;
  if (ok) {
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
  }
  png_image_free(&image);
  return ok;
}

bool writePng(const std::string& path, const RgbaImage& img) {
  // libpng is not told the buffer's length, so a size that does not match the dimensions must stop
  // here.
  if (img.width <= 0 || img.height <= 0 ||
      img.pixels.size() != static_cast<size_t>(img.width) * img.height * 4)
    return false;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(img.width);
  image.height = static_cast<png_uint_32>(img.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer the call only works out the size that the second call needs.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, img.pixels.data(), 0, nullptr) == 0)
    return false;
  std::string bytes(size, '\0');
  if (png_image_write_to_memory(&image, bytes.data(), &size, 0, img.pixels.data(), 0, nullptr) ==
      0)
    return false;
  bytes.resize(size);
  return host::replaceFileContents(path, bytes) == 0;
}

void maskPureGreen(RgbaImage* image) {
  for (size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
    uint8_t* p = &image->pixels[i];
    if (p[0] == 0 && p[1] == 255 && p[2] == 0) p[3] = 0;
  }
}

}  // namespace host::ui
