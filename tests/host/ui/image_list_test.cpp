/*
 * Checks image lists cut from the test bundle's bitmap strips, and the PNG reader and writer below
 * them. A strip is split into images of the list's size, pixels of one exact green count as
 * transparent, and overlay indexes are mapped to images of the list. Strips, indexes and PNG data
 * that do not fit are refused by return value.
 */
#include "host/ui/image_list.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/ui/bundle.h"
#include "host/ui/png_image.h"
#include "layer_cases.h"
#include "support/temp_dir.h"

namespace {

using host::ui::Bundle;
using host::ui::ImageList;
using host::ui::RgbaImage;

std::unique_ptr<Bundle> testBundle() {
  std::string error;
  return Bundle::open(uitest::testBundleDir(), "tst", &error);
}

TEST(ImageList, PureGreenAloneIsTransparent) {
  auto b = testBundle();
  ASSERT_TRUE(b);
  ImageList list(8, 8);
  // The strip is 24 pixels wide, so a list of 8 x 8 images gets 24 / 8 = 3 of them.
  ASSERT_EQ(3, list.addStrip(*b, 700));
  EXPECT_EQ(3, list.count());
  // Image 0 has a pure green corner, image 1 a corner of (0, 254, 0).
  EXPECT_TRUE(list.isTransparent(0, 0, 0));
  EXPECT_TRUE(list.isTransparent(0, 1, 1));
  EXPECT_FALSE(list.isTransparent(0, 2, 2));
  EXPECT_FALSE(list.isTransparent(1, 0, 0));
  // Valid images are 0 to 2 and valid columns 0 to 7, so 3 and 8 are the first values past the
  // end.
  EXPECT_FALSE(list.isTransparent(3, 0, 0)) << "no such image";
  EXPECT_FALSE(list.isTransparent(0, 8, 0)) << "outside the image";
}

TEST(ImageList, StripsThatDoNotFitAreRefused) {
  auto b = testBundle();
  ImageList list(8, 8);
  EXPECT_EQ(-1, list.addStrip(*b, 701)) << "6 pixels high";
  EXPECT_EQ(-1, list.addStrip(*b, 799)) << "missing";
  ImageList wide(16, 8);
  EXPECT_EQ(-1, wide.addStrip(*b, 700)) << "24 is no multiple of 16";
  EXPECT_EQ(0, list.count());
}

TEST(ImageList, OverlaysMapIndexesToImages) {
  auto b = testBundle();
  ImageList list(8, 8);
  list.addStrip(*b, 700);
  EXPECT_EQ(-1, list.overlayImage(3));
  // The image comes first and the overlay index second. The refusals below at 0 and 16 bound the
  // index on both sides.
  EXPECT_TRUE(list.setOverlayImage(2, 3));
  EXPECT_EQ(2, list.overlayImage(3));
  EXPECT_FALSE(list.setOverlayImage(2, 0));
  EXPECT_FALSE(list.setOverlayImage(2, 16));
  EXPECT_FALSE(list.setOverlayImage(3, 1)) << "image out of range";
}

TEST(PngImage, WritesAndReadsBackAndRefusesDamage) {
  qeltest::TempDir dir;
  RgbaImage img;
  img.width = 3;
  img.height = 2;
  // Red runs 0, 40, 80 up to 200, so swapped pixels or rows would show in the comparison.
  for (int i = 0; i < 6; ++i) img.pixels.insert(img.pixels.end(), {uint8_t(i * 40), 7, 9, 255});
  std::string path = dir.path() + "/a.png";
  ASSERT_TRUE(host::ui::writePng(path, img));
  RgbaImage back;
  std::string error;
  ASSERT_TRUE(host::ui::readPng(path, &back, &error)) << error;
  EXPECT_EQ(img.pixels, back.pixels);
  int w = 0, h = 0;
  EXPECT_TRUE(host::ui::pngSize(path, &w, &h));
  EXPECT_EQ(3, w);
  EXPECT_EQ(2, h);
  const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(host::ui::decodePng(junk, sizeof junk, &back, &error));
  RgbaImage bad;
  // A 2 x 2 image needs 16 bytes of RGBA, but pixels is still empty.
  bad.width = 2;
  bad.height = 2;
  EXPECT_FALSE(host::ui::writePng(path, bad)) << "no pixels";
}

}  // namespace
