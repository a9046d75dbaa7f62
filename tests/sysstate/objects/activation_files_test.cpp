/*
 * Checks that psIsWpaFile recognises a path by the store's file name, whatever its case, and
 * answers 0 for near misses, empty or null paths and while the trace flag is set.
 */
#include "sysstate/objects/activation_files.h"

#include <gtest/gtest.h>

#include <string>

#include "common/trace/test_flags.h"

namespace {

const std::u16string kStore = u"7b296fb0-376b-497e-b012-9c450e1b7327-5p-1.c7483456-a289-439d-8115-601632d005a0";

TEST(ActivationFiles, TheStoresFilesInAnyCaseWithinTheFirst1024Characters) {
  std::u16string upper = kStore;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  // 3 + 1024 + 1 = 1028 characters come before the name, so it starts beyond the limit.
  const std::u16string deep = u"C:\\" + std::u16string(1024, u'd') + u"\\" + kStore;
  const struct {
    std::u16string path;
    int wpa;
  } cases[] = {
      {u"C:\\Windows\\System32\\" + kStore, 1},
      {u"C:\\WINDOWS\\SYSTEM32\\" + upper, 1},
      {u"C:\\Windows\\System32\\7b296fb0-376b-497e-b012-9c450e1b7327-5p-2.c7483456-a289-439d-8115-601632d005a0", 0},
      {u"C:\\Windows\\System32\\" + kStore.substr(0, kStore.size() - 1), 0},
      {deep, 0},  // past the characters looked at
      {u"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(psIsWpaFile(c.path.c_str()), c.wpa) << c.path.size();
  EXPECT_EQ(psIsWpaFile(nullptr), 0);
  TF_DISABLESKIPWPAFILES.set = 1;
  EXPECT_EQ(psIsWpaFile((u"C:\\Windows\\System32\\" + kStore).c_str()), 0);
  // The flag is global and would otherwise stay set for later tests.
  TF_DISABLESKIPWPAFILES.set = 0;
}

}  // namespace
