// The GUI's command line: the length limit, the dash, the abbreviations,
// the options set from it and the password that neither the process's
// arguments nor a GENERAL trace keep.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/trace/trace.h"
#include "common/trace/trace_file.h"
#include "gui/shell/gui_args.h"
#include "platform/ps_thread.h"
#include "../prefs/sheet/sheet_fixture.h"

namespace {

// An argument vector of modifiable copies, the program's name first.
class Args {
 public:
  explicit Args(std::vector<std::string> args) : store_(std::move(args)) {
    store_.insert(store_.begin(), "qelgui");
    for (std::string& s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(store_.size()); }
  char** argv() { return ptrs_.data(); }
  // Argument i's bytes as they stand, its full original length.
  const std::string& raw(int i) const { return store_[i]; }

 private:
  std::vector<std::string> store_;
  std::vector<char*> ptrs_;
};

class GuiArgs : public sheettest::SheetTest {
 protected:
  int parse(Args& a, std::string* err) {
    testing::internal::CaptureStderr();
    int rc = qsGuiParseArgs(a.argc(), a.argv());
    *err = testing::internal::GetCapturedStderr();
    return rc;
  }
};

TEST_F(GuiArgs, RefusedArgumentsStopTheParse) {
  struct Case {
    std::string arg;
    const char* message;  // what standard error names
  };
  const std::string longValue = "-nodename=" + std::string(8447 - 10, 'N');
  ASSERT_EQ(8447u, longValue.size());
  const Case cases[] = {
      {longValue, "1246"},
      {"nodename=X", "0267"},             // no dash
      {"-nosuchoption=1", "0267"},        // the options refuse it
      {"-no", "0267"},                    // two letters abbreviate nothing
  };
  for (const Case& c : cases) {
    Args a({"-quiet", c.arg, "-nodename=LATER"});
    std::string err;
    EXPECT_EQ(-1, parse(a, &err)) << c.arg.substr(0, 40);
    EXPECT_NE(std::string::npos, err.find(c.message)) << c.arg.substr(0, 40) << ": " << err;
    EXPECT_NE(std::u16string(u"LATER"), std::u16string(live->v.nodename)) << "the parse went on";
  }
  // One byte shorter passes the length check.
  Args shorter({"-nodename=" + std::string(8446 - 10, 'N')});
  std::string err;
  parse(shorter, &err);
  EXPECT_EQ(std::string::npos, err.find("1246")) << err;
}

TEST_F(GuiArgs, OptionsAbbreviationsAndThePassword) {
  Args a({"-NODename=Alpha", "-pass=Secret-1", "-optf=/no/such/file", "-Quiet"});
  std::string err;
  ASSERT_EQ(0, parse(a, &err)) << err;
  EXPECT_EQ(std::u16string(u"ALPHA"), std::u16string(live->v.nodename));
  EXPECT_EQ(1, live->nodeNameFixed) << "the node name came from the command line";
  EXPECT_EQ(std::u16string(u"SECRET-1"), std::u16string(live->v.password))
      << "the password still reaches the options";
  // Its value is gone from the vector, the keyword stays.
  EXPECT_EQ(std::string("-pass=") + std::string(8, '\0'), a.raw(2));
  EXPECT_EQ("-optf=/no/such/file", a.raw(3)) << "OPTFILE is the core's";
}

TEST_F(GuiArgs, ThePasswordIsWipedFromTheProcessArgumentsAndNeverTraced) {
  psThreadInit(1);
  trTerm();
  trInit(0, psThreadSelf(), nullptr);
  const std::string trace = dir.file("general.trc");
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  ASSERT_EQ(0, trOpen(trace.c_str(), 0));
  Args a({"-password=Hidden-77", "-PAS=Hidden-88", "-nodename=Traced"});
  std::string err;
  EXPECT_EQ(0, parse(a, &err)) << err;
  trClose(0);
  trTerm();
  const std::string t = dir.read("general.trc");
  EXPECT_NE(std::string::npos, t.find("Argument 1 is")) << t;
  EXPECT_NE(std::string::npos, t.find("Traced")) << t;
  EXPECT_EQ(std::string::npos, t.find("Hidden")) << t;
  EXPECT_EQ(std::string::npos, a.raw(1).find("Hidden"));
  EXPECT_EQ(std::string::npos, a.raw(2).find("Hidden"));

  // The vector the process was started with: values wiped where they
  // stand, whatever the keyword's case or abbreviation; others untouched.
  Args original({"-PassWord=abc", "-pa=keep", "-nodename=n1", "password=xyz"});
  guiWipePasswordArguments(original.argc(), original.argv());
  EXPECT_EQ(std::string("-PassWord=") + std::string(3, '\0'), original.raw(1));
  EXPECT_EQ("-pa=keep", original.raw(2)) << "two letters are no abbreviation";
  EXPECT_EQ("-nodename=n1", original.raw(3));
  EXPECT_EQ("password=xyz", original.raw(4)) << "not an option";
}

TEST_F(GuiArgs, NoTraceSwitchesTracingOff) {
  psThreadInit(1);
  trTerm();
  trInit(0, psThreadSelf(), nullptr);
  ASSERT_EQ(0, trSetFlagString("GENERAL", 1));
  ASSERT_TRUE(TR_GENERAL);
  Args a({"-NOTR"});
  std::string err;
  EXPECT_EQ(0, parse(a, &err)) << err;
  EXPECT_FALSE(TR_GENERAL);
  trTerm();
}

}  // namespace
