// The file-type root over the shared MIME database: a known extension has
// a MIME type as its class and GLib's description; a name GLib is not sure
// of has no class.
#include "host/file_types.h"

#include <gtest/gtest.h>

#include "host/utf.h"
#include "host/win_error.h"

namespace {

TEST(FileTypes, KnownExtensionsHaveTheirMimeTypeAndADescription) {
  host::FileTypes& types = host::fileTypes();
  ASSERT_EQ(types.openRoot(), 0u);
  struct Row {
    std::u16string extension;
    std::u16string className;
  } rows[] = {{u".mp3", u"audio/mpeg"}, {u".png", u"image/png"}, {u".zip", u"application/zip"}};
  for (const Row& r : rows) {
    std::u16string cls, description;
    ASSERT_EQ(types.extensionClass(r.extension, &cls), 0u);
    EXPECT_EQ(cls, r.className);
    EXPECT_EQ(types.classDescription(cls, &description), 0u);
    EXPECT_FALSE(description.empty());
    EXPECT_NE(description, cls);
  }
}

TEST(FileTypes, AnUncertainGuessOrAMalformedNameHasNoClass) {
  host::FileTypes& types = host::fileTypes();
  for (const char16_t* ext : {u".qelnosuchtype", u".", u"mp3", u"./x", u""}) {
    std::u16string cls = u"stale";
    EXPECT_EQ(types.extensionClass(ext, &cls), host::kErrFileNotFound) << host::toUtf8(ext);
    EXPECT_TRUE(cls.empty());
  }
  std::u16string description;
  EXPECT_EQ(types.classDescription(u"", &description), host::kErrFileNotFound);
}

}  // namespace
