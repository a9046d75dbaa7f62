#include "options/opt_fs_services.h"

#include <gtest/gtest.h>

#include "common/util/rc.h"

namespace {

int gMade = 0;

TEST(OptFsServices, UnregisteredAnswersNotBuiltAndRegisteredEntriesAreCalled) {
  optResetFsServices();
  std::vector<std::string> list;
  EXPECT_EQ(RC_NOT_BUILT, optFs().buildSystemExcludeList(&list));
  EXPECT_EQ(RC_NOT_BUILT, optFs().makePath(u"C:\\x"));
  EXPECT_EQ(RC_NOT_BUILT, optFs().getClusterRc());
  EXPECT_FALSE(optFs().isClusterAvailable());
  EXPECT_EQ(u"", optFs().getClusterName());
  // The drive rewrite is no success either: the name is left as it was.
  qsChar out[16] = {u'k', 0};
  size_t length = 5;
  EXPECT_EQ(RC_NOT_BUILT, optFs().convertFileSpecDrive(u"\\\\m\\c$\\x", out, 16, u'\\', &length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(out[0], u'k');
  optFs().setClusterNode(1);  // kept nowhere, and no crash

  optFsServices mine;
  mine.makePath = [](const qsChar*) { return ++gMade, 0; };
  mine.getClusterName = [] { return std::u16string(u"CL1"); };
  optRegisterFsServices(mine);
  EXPECT_EQ(0, optFs().makePath(u"C:\\x"));
  EXPECT_EQ(1, gMade);
  EXPECT_EQ(u"CL1", optFs().getClusterName());
  // What the layer left out keeps the not-built answer.
  EXPECT_EQ(RC_NOT_BUILT, optFs().buildSystemExcludeList(&list));
  optResetFsServices();
  EXPECT_EQ(RC_NOT_BUILT, optFs().makePath(u"C:\\x"));
}

}  // namespace
