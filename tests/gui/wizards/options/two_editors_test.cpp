// The service wizards' options-file editor and the preferences editor's
// line editor make one change to the same file by their own rules: the
// wizards replace the last line of the option, keep the others and write
// "NAME value" in place with the line's indentation and comment; the
// preferences editor puts "NAME<TAB>value" where the first line stood and
// removes the others. Neither is the other.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/prefs/data/gui_opt_values.h"
#include "gui/prefs/data/option_file.h"
#include "gui/prefs/data/option_line_editor.h"
#include "gui/wizards/options/option_file.h"
#include "wiz_fixture.h"

namespace {

using wiztest::WizFixture;

TEST_F(WizFixture, OneChangeByBothEditors) {
  const std::string before = "tcpp 1400\n   tcpport 1500   * old port\nNODENAME n\n";

  dir.write("qel.opt", before);
  optionUserFileClass wizard(opt, userName().c_str());
  ASSERT_EQ(wizard.getFile("r+"), 1);
  ASSERT_EQ(wizard.setOptionString("TCPPORT 1600"), 1);
  ASSERT_EQ(wizard.setFile(), 1);
  EXPECT_EQ(user(), "tcpp 1400\n   TCPPORT 1600    * old port\nNODENAME n\n");

  dir.write("qel.opt", before);
  DOptionFile prefs(DString(dir.file("qel.opt").c_str()));
  ASSERT_EQ(prefs.read(), 1);
  DOptionLineEditor editor(opt, &prefs, nullptr);
  DOptRange<long> port(OPT_ID_TCPPORT, 1, 32767, opt);
  port = 1600;
  editor.writeOption(port);
  ASSERT_EQ(prefs.write(), 1);
  EXPECT_EQ(user(), "TCPPORT\t1600\nNODENAME n\n");
}

}  // namespace
