// The drivers as a user runs them against the qelserver program: the
// options file named by --optfile, the password and the answers to the
// replace question typed on standard input, the paths as Linux paths.
// QEL_BACKUPRUN_BIN, QEL_RESTORERUN_BIN and QEL_SERVER_BIN name the
// programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "support/pseudo_random.h"
#include "support/server_program.h"
#include "support/shell_command.h"
#include "support/temp_dir.h"

namespace qeltest {

inline std::string blob(size_t n, unsigned seed) { return pseudoRandomBytes(n, static_cast<uint32_t>(seed)); }

class DriverRun : public ::testing::Test {
 protected:
  void SetUp() override { start(""); }
  // faults: further lines of the stand-in's configuration; classWords:
  // further words of its default class. The stand-in keeps the state it
  // had (a server started again).
  void start(const std::string& faults, const std::string& classWords = "") {
    server_.reset();
    // The tree's parent directories (the temporary directory) change
    // while others work: such objects are tried again.
    root_.write("server/qelserver.conf", "node DEMO demo-password aes\nclass standard default serialization shrstatic" +
                                             classWords + "\n" + faults);
    std::filesystem::create_directories(root_.file("cwd"));
    server_ = std::make_unique<ServerProgram>(root_.file("server"));
    ASSERT_NE(server_->port(), 0);
    root_.write("client/qel.opt", "TCPSERVERADDRESS 127.0.0.1\nTCPPORT " + std::to_string(server_->port()) +
                                      "\nNODENAME DEMO\n" + options_);
  }
  std::string command(const char* bin, const std::string& args, const std::string& typed) {
    return "cd '" + root_.file("cwd") + "' && printf '" + typed + "' | " + env_ + "QEL_DIR='" +
           root_.file("client") + "' QEL_LOG='" + root_.file("logs") + "' " + through_ + "'" + bin + "' --optfile '" +
           root_.file("client/qel.opt") + "' " + args;
  }
  ShellRun backup() { return runShell(command(QEL_BACKUPRUN_BIN, q(root_.file("tree")), "demo-password\\n") + " 2>&1"); }
  ShellRun backup(const std::string& args, const std::string& typed = "demo-password\\n") {
    return runShell(command(QEL_BACKUPRUN_BIN, args, typed) + " 2>&1");
  }
  ShellRun restore(const std::string& args, const std::string& typed = "demo-password\\n") {
    return runShell(command(QEL_RESTORERUN_BIN, args, typed) + " 2>&1");
  }
  // How many times text stands in s.
  static size_t count(const std::string& s, const std::string& text) {
    size_t n = 0;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) ++n;
    return n;
  }
  static std::string q(const std::string& s) { return "'" + s + "'"; }
  std::string read(const std::string& rel) {
    std::ifstream in(root_.file(rel), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Everything the logs directory holds (the error log).
  std::string logs() {
    std::string all;
    if (!std::filesystem::exists(root_.file("logs"))) return all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_.file("logs")))
      if (e.is_regular_file()) all += read(std::filesystem::relative(e.path(), root_.path()).string());
    return all;
  }

  TempDir root_;
  std::unique_ptr<ServerProgram> server_;
  std::string env_;      // further environment of the drivers ("NAME='value' ...")
  std::string options_;  // further lines of the options file, written by start()
  std::string through_;  // a command the drivers are started through ("setpriv ... -- ")
};

}  // namespace qeltest
