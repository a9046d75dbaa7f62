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
  // A picture of the run kept for review under the build directory's
  // screenshots/qelgui, by another name; its width and height.
  std::pair<int, int> keep(const std::string& shot, const std::string& as) {
    const std::string keepDir = buildDir() + "/screenshots/qelgui";
    std::filesystem::create_directories(keepDir);
    const std::string png = root_.file("shots") + "/" + shot;
    std::error_code ec;
    std::filesystem::copy_file(png, keepDir + "/" + as, std::filesystem::copy_options::overwrite_existing, ec);
    return pngSize(png);
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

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

TEST_F(QelGuiWx, WithoutAStoredPasswordTheLoginAsksAgainUntilTheServerTakesItThenTheHubShows) {
  qeltest::ServerProgram server(root_.file("server"));
  ASSERT_NE(0, server.port());
  options(server.port());
  // The password typed key by key, a wrong one first; then the connection
  // information from the menu.
  const qeltest::ShellRun r =
      run("QEL_UI_DIALOGS='1011=wrong-password;1011=demo-password;1761?,1765?,2040?' QEL_UI_COMMANDS=32830",
          QEL_GUI_BIN, "");
  EXPECT_EQ(0, r.exitStatus) << r.out;
  const std::string l = log();
  EXPECT_EQ(2u, count(r.out, "typed 110 1011 ok\n")) << r.out;
  EXPECT_EQ(2u, count(l, "dialog.modal 110\n")) << l;
  EXPECT_EQ(2u, count(l, "dialog.end 110 1\n")) << l;
  EXPECT_LT(l.rfind("dialog.end 110"), l.find("title 0 Backup/Archive Client")) << l;
  EXPECT_EQ(std::string::npos, l.find("box ")) << l;
  // The hub: its four buttons, none greyed.
  for (const char* b : {"1015", "1026", "1021", "1034"})
    EXPECT_NE(std::string::npos, r.out.find(std::string("hub button ") + b + " enabled")) << r.out;
  // The connection information: the node and the server's levels; no
  // storage agent.
  EXPECT_NE(std::string::npos, r.out.find("text 3058 1761 DEMO\n")) << r.out;
  const size_t level = r.out.find("text 3058 1765 ");
  ASSERT_NE(std::string::npos, level) << r.out;
  const std::string levels = r.out.substr(level + 15, r.out.find('\n', level) - level - 15);
  EXPECT_EQ(3u, count(levels, ".")) << levels;
  EXPECT_NE(std::string::npos, levels.find_first_of("123456789")) << levels;
  EXPECT_NE(std::string::npos, r.out.find("text 3058 2040 \n")) << r.out;
  // The pictures: the login with its masked password, the hub, the
  // connection information.
  const auto [lw, lh] = keep("dialog-2-110.png", "login.png");
  EXPECT_GT(lw, 250);
  EXPECT_GT(lh, 120);
  EXPECT_EQ(773, keep("frame.png", "hub.png").first);
  EXPECT_GT(keep("dialog-3-3058.png", "connection-information.png").second, 300);
}

TEST_F(QelGuiWx, AnExpiredPasswordIsChangedAndTheNextStartSignsOnWithTheNewOne) {
  root_.write("server/qelserver.conf", "node DEMO demo-password aes\nclass standard default serialization shrstatic\n"
                                      "fault expire-password DEMO\n");
  qeltest::ServerProgram server(root_.file("server"));
  ASSERT_NE(0, server.port());
  options(server.port());
  const qeltest::ShellRun first = run(
      "QEL_UI_DIALOGS='1011=demo-password;title?,1376?,1378=demo-password,1379=fresh-pass,1383=fresh-pass'",
      QEL_GUI_BIN, "");
  EXPECT_EQ(0, first.exitStatus) << first.out;
  std::string l = log();
  // The change of the expired password (its own title), told as done.
  EXPECT_NE(std::string::npos, first.out.find("title 201 Your Password Has Expired\n")) << first.out;
  EXPECT_NE(std::string::npos, first.out.find("text 201 1376 DEMO\n")) << first.out;
  EXPECT_EQ(3u, count(first.out, "typed 201 ")) << first.out;
  EXPECT_EQ(0u, count(first.out, " failed\n")) << first.out;
  EXPECT_LT(l.find("dialog.modal 110"), l.find("dialog.modal 201")) << l;
  EXPECT_NE(std::string::npos, l.find("dialog.end 201 1\n")) << l;
  EXPECT_NE(std::string::npos, l.find("ZUB5143I The password was changed.")) << l;
  EXPECT_NE(std::string::npos, l.find("title 0 Backup/Archive Client")) << l;
  keep("dialog-2-201.png", "change-password.png");
  // The next start: the new password signs on, nothing more is asked.
  const qeltest::ShellRun second = run("QEL_UI_DIALOGS='1011=fresh-pass'", QEL_GUI_BIN, "");
  EXPECT_EQ(0, second.exitStatus) << second.out;
  l = log();
  EXPECT_EQ(1u, count(l, "dialog.modal 110\n")) << l;
  EXPECT_EQ(std::string::npos, l.find("dialog.modal 201")) << l;
  EXPECT_NE(std::string::npos, l.find("title 0 Backup/Archive Client")) << l;
}

TEST_F(QelGuiWx, TheHubGreysWhatTheSettingsFileDisablesAndKeepsThePicturesSize) {
  qeltest::ServerProgram server(root_.file("server"));
  ASSERT_NE(0, server.port());
  options(server.port());
  // The settings file of the current directory greys the archive (bit 4)
  // for this server.
  root_.write("cwd/qel.ini", "127.0.0.1.OPERATIONS=4\n");
  // The menu's Backup and Archive reach the hub; the backup window opens;
  // the greyed archive does nothing.
  const qeltest::ShellRun r = run("QEL_UI_COMMANDS=32784,32787");
  EXPECT_EQ(0, r.exitStatus) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("hub button 1021 disabled")) << r.out;
  for (const char* b : {"1015", "1026", "1034"})
    EXPECT_NE(std::string::npos, r.out.find(std::string("hub button ") + b + " enabled")) << r.out;
  EXPECT_NE(std::string::npos, r.out.find("operations disabled 0x00804")) << r.out;
  const std::string l = log();
  EXPECT_EQ(0u, count(l, "box ")) << l;
  EXPECT_EQ(1u, count(l, "openview.new 152\n")) << l;
  // A main window larger than the picture: the hub stays the picture's
  // size in its larger frame.
  const size_t at = r.out.find("hub view ");
  ASSERT_NE(std::string::npos, at) << r.out;
  int vw = 0, vh = 0, fw = 0, fh = 0;
  ASSERT_EQ(4, std::sscanf(r.out.c_str() + at, "hub view %dx%d in %dx%d", &vw, &vh, &fw, &fh)) << r.out;
  EXPECT_EQ(760, vw);
  EXPECT_EQ(390, vh);
  EXPECT_GT(fw, vw);
  EXPECT_GT(fh, vh);
  keep("hub-larger.png", "hub-larger.png");
  keep("frame.png", "hub-archive-greyed.png");
}

TEST_F(QelGuiWx, TheTraceToConsoleGoesToTheTraceWindow) {
  qeltest::ServerProgram server(root_.file("server"));
  ASSERT_NE(0, server.port());
  root_.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " + std::to_string(server.port()) +
                                    "\nNODENAME DEMO\nTRACEFILE CONSOLE\nTRACEFLAGS SESSION\n");
  const qeltest::ShellRun r = run("");
  EXPECT_EQ(0, r.exitStatus) << r.out;
  const std::string l = log();
  // Made once, at the trace's open, before the main window.
  EXPECT_EQ(1u, count(l, "dialog.modeless 3059\n")) << l;
  EXPECT_LT(l.find("dialog.modeless 3059"), l.find("title 0 Backup/Archive Client")) << l;
  EXPECT_NE(std::string::npos, r.out.find("screenshot " + root_.file("shots") + "/trace.png")) << r.out;
  EXPECT_GT(keep("trace.png", "trace.png").first, 300);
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
