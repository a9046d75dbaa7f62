// qelgui as a user starts it, under Xvfb against the qelserver program: the
// splash, the main frame centred on the screen with its title, menus and
// toolbar, the about box and the preferences editor opened from the menu,
// the close box; the sign-on that cannot reach the server, options in
// error and a missing language bundle. The program's pictures are kept in
// screenshots/qelgui of the build directory.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/ui/backend.h"
#include "host/ui/wx/wx_backend.h"
#include "support/server_program.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

bool displaySize(int* width, int* height);

namespace {

std::string buildDir() {
  const char* b = std::getenv("QEL_BUILD_DIR");
  return b != nullptr ? std::string(b) : std::filesystem::current_path().string();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A PNG's width and height from its header (0, 0 when it is none).
std::pair<int, int> pngSize(const std::string& path) {
  const std::string b = readFile(path);
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&](size_t at) {
    return (static_cast<uint8_t>(b[at]) << 24) | (static_cast<uint8_t>(b[at + 1]) << 16) |
           (static_cast<uint8_t>(b[at + 2]) << 8) | static_cast<uint8_t>(b[at + 3]);
  };
  return {static_cast<int>(be(16)), static_cast<int>(be(20))};
}

class QelGuiWx : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.file("cwd"));
    std::filesystem::create_directories(root_.file("logs"));
    std::filesystem::create_directories(root_.file("shots"));
    root_.write("server/qelserver.conf",
                "node DEMO demo-password aes\nclass standard default serialization shrstatic\n");
  }
  void options(int port) {
    root_.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " + std::to_string(port) +
                                      "\nNODENAME DEMO\n");
  }
  // qelgui run unattended (bounded in time), its output and its window log.
  qeltest::ShellRun run(const std::string& env, const std::string& program = QEL_GUI_BIN,
                        const std::string& args = "-password=demo-password") {
    std::filesystem::remove(root_.file("ui.log"));
    const std::string cmd = "cd '" + root_.file("cwd") + "' && QEL_DIR='" + root_.file("client") +
                            "' QEL_LOG='" + root_.file("logs") + "' QEL_UI_SHOTS='" +
                            root_.file("shots") + "' QEL_UI_LOG='" + root_.file("ui.log") + "' " +
                            env + " timeout 120 '" + program + "' -optfile='" +
                            root_.file("client/qel.opt") + "' " + args + " 2>/dev/null";
    return qeltest::runShell(cmd);
  }
  std::string log() const { return root_.read("ui.log"); }

  qeltest::TempDir root_;
};

TEST_F(QelGuiWx, StartsSignsOnShowsItsWindowsAndEndsByTheCloseBox) {
  qeltest::ServerProgram server(root_.file("server"));
  ASSERT_NE(0, server.port());
  options(server.port());
  const qeltest::ShellRun r = run("");
  EXPECT_EQ(0, r.exitStatus) << r.out;
  const std::string l = log();
  // The frame: 773 by 541, centred on the screen.
  int sw = 0, sh = 0;
  ASSERT_TRUE(displaySize(&sw, &sh));
  char frame[96];
  std::snprintf(frame, sizeof frame, "frame.create 108 %d,%d 773x541 ", (sw - 773) / 2, (sh - 541) / 2);
  EXPECT_NE(std::string::npos, l.find(frame)) << frame << "\n" << l;
  EXPECT_NE(std::string::npos, l.find("toolbar 108 7\n")) << l;
  EXPECT_NE(std::string::npos, l.find("title 0 Backup/Archive Client\n")) << l;
  // The splash came and went before the frame's title; the sign-on asked
  // nothing.
  EXPECT_LT(l.find("dialog.modeless 100"), l.find("title 0")) << l;
  EXPECT_EQ(std::string::npos, l.find("box ")) << l;
  // Help, About; Edit, Preferences (Cancel); the close box.
  EXPECT_NE(std::string::npos, l.find("dialog.modal 100")) << l;
  EXPECT_NE(std::string::npos, l.find("sheet.modal ")) << l;
  EXPECT_NE(std::string::npos, l.find("sheet.end 2\n")) << l;
  EXPECT_NE(std::string::npos, l.find("close 0\n")) << l;
  // Of the gated operations only the image backup is greyed: the node
  // check refuses it on this client.
  EXPECT_NE(std::string::npos, r.out.find("operations disabled 0x00800")) << r.out;
  // The pictures, kept for review.
  const std::string keep = buildDir() + "/screenshots/qelgui";
  std::filesystem::create_directories(keep);
  for (const char* name : {"splash", "frame", "about", "preferences"}) {
    const std::string png = root_.file("shots") + "/" + name + ".png";
    EXPECT_NE(std::string::npos, r.out.find("screenshot " + png)) << r.out;
    const auto [w, h] = pngSize(png);
    EXPECT_GT(w, 200) << name;
    EXPECT_GT(h, 200) << name;
    if (std::string(name) == "frame") {
      EXPECT_EQ(773, w);
    }
    std::filesystem::copy_file(png, keep + "/" + name + ".png",
                               std::filesystem::copy_options::overwrite_existing);
  }
}

TEST_F(QelGuiWx, TerminationSignalsEndTheProgramAsTheCloseBoxDoes) {
  qeltest::ServerProgram server(root_.file("server"));
  ASSERT_NE(0, server.port());
  options(server.port());
  for (const char* signal : {"TERM", "HUP"}) {
    SCOPED_TRACE(signal);
    std::filesystem::remove(root_.file("ui.log"));
    // Started as a user starts it (no pictures, nothing answered for it),
    // signalled once its main window is up.
    const std::string cmd = "cd '" + root_.file("cwd") + "' && QEL_DIR='" + root_.file("client") +
                            "' QEL_LOG='" + root_.file("logs") + "' QEL_UI_LOG='" +
                            root_.file("ui.log") + "' timeout --foreground -k 5 60 '" QEL_GUI_BIN "' -optfile='" +
                            root_.file("client/qel.opt") +
                            "' -password=demo-password 2>/dev/null & pid=$!; "
                            "for i in $(seq 1 1200); do grep -q '^title 0' '" +
                            root_.file("ui.log") + "' 2>/dev/null && break; sleep 0.1; done; "
                            "echo \"arguments $(tr '\\0' ' ' < /proc/$(pgrep -P $pid)/cmdline)\"; "
                            "kill -" + signal + " $pid; wait $pid; echo \"status $?\"";
    const qeltest::ShellRun r = qeltest::runShell(cmd);
    EXPECT_NE(std::string::npos, r.out.find("status 0")) << r.out;
    // The password is gone from the process's arguments, its keyword stays.
    EXPECT_NE(std::string::npos, r.out.find(" -password= ")) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("demo-password")) << r.out;
    EXPECT_NE(std::string::npos, log().find("title 0")) << log();
  }
}

TEST_F(QelGuiWx, AServerThatCannotBeReachedAsksWhetherToGoOnWithLocalBackupSets) {
  int port = 0;
  {
    qeltest::ServerProgram gone(root_.file("server"));
    port = gone.port();
  }
  ASSERT_NE(0, port);
  options(port);
  struct Case {
    const char* answer;
    int exitStatus;
    const char* disabled;  // the gate's mask once the frame is up
  } cases[] = {
      {"7", 255, nullptr},        // No: the end, -1
      {"6", 0, "0x7ffed"},        // Yes: only restore and getting started stay
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    const qeltest::ShellRun r = run(std::string("QEL_UI_BOXES=") + c.answer);
    EXPECT_EQ(c.exitStatus, r.exitStatus) << r.out;
    const std::string l = log();
    EXPECT_NE(std::string::npos, l.find(std::string("box 3 ") + c.answer + " ZUB5141W")) << l;
    if (c.disabled != nullptr) {
      EXPECT_NE(std::string::npos, r.out.find(std::string("operations disabled ") + c.disabled)) << r.out;
    } else {
      EXPECT_EQ(std::string::npos, l.find("title 0")) << "no main window shown\n" << l;
    }
  }
}

TEST_F(QelGuiWx, OptionsInErrorOpenThePreferencesEditorAndEnd) {
  root_.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT many\nNODENAME DEMO\n");
  const qeltest::ShellRun r = run("");
  EXPECT_EQ(0, r.exitStatus) << r.out;
  const std::string l = log();
  // The error as the core found it, then the editor on the same file,
  // which offers to correct it (No), then the end without the loop.
  const size_t dialog = l.find("dialog.modal 4604");
  const size_t editor = l.find("ZUB9778W The options file '" + root_.file("client/qel.opt") + "'");
  EXPECT_NE(std::string::npos, dialog) << l;
  EXPECT_NE(std::string::npos, editor) << l;
  EXPECT_LT(dialog, editor) << l;
  EXPECT_EQ(std::string::npos, l.find("ZUB5080E")) << "the editor opened the file\n" << l;
  EXPECT_EQ(std::string::npos, r.out.find("frame.png")) << r.out;
}

TEST_F(QelGuiWx, WithoutALanguageBundleTheUserIsToldAndTheProgramEnds) {
  // The program beside no bundle: a link of it in a directory of its own
  // (the bundle is looked for beside the program, never in the current
  // directory, which holds one here).
  const std::string alone = buildDir() + "/qelgui-alone-" + std::to_string(getpid());
  std::filesystem::create_directories(alone);
  std::filesystem::create_hard_link(QEL_GUI_BIN, alone + "/qelgui");
  std::filesystem::create_directory_symlink(buildDir() + "/bin/qsc30enu", root_.file("cwd/qsc30enu"));
  options(1500);
  const qeltest::ShellRun r = run("", alone + "/qelgui");
  std::filesystem::remove_all(alone);
  EXPECT_EQ(0, r.exitStatus) << r.out;
  const std::string l = log();
  EXPECT_NE(std::string::npos,
            l.find("box 0 1 Failed loading language DLL (qsc30enu).\nPlease make sure the DLL is "
                   "installed correctly."))
      << l;
  EXPECT_EQ(std::string::npos, l.find("frame.create")) << l;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  if (!host::ui::startWxForTests(argc, argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  host::ui::setBackend(&host::ui::wxBackend());
  int rc = RUN_ALL_TESTS();
  host::ui::setBackend(nullptr);
  host::ui::stopWxForTests();
  return rc;
}
