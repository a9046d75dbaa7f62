// DQelApplication: the program's one application object. Its start loads
// the language bundle, registers the document templates, makes the main
// frame and the application controller, runs the GUI's client
// initialisation behind the splash, opens the settings file "qel.ini" of
// the directory the program was started in, shows the main window and
// sends the application controller its first informs. appExit is the one
// way the GUI ends the process from anywhere.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/string/qschar.h"
#include "host/ui/application.h"
#include "host/ui/doc_view.h"

class TextProfile;
class DcgBaseController;
class DMainFrame;
class DAboutDialog;

namespace host::ui {
class Bundle;
}

class DQelApplication : public host::ui::Application {
 public:
  // Arms the crash handler.
  DQelApplication();
  // Removes it; the settings file is closed without being written.
  ~DQelApplication() override;

  bool initInstance() override;
  int exitInstance() override;
  // SIGTERM and SIGHUP: the program ends (appExit 0).
  void onEndSession() override;

  // Writes the settings file, ends the session, the core and the windows,
  // flushes the logs and ends the process with code (_exit).
  [[noreturn]] void appExit(int code);

  // Loads the language bundle (the LANGUAGE option of the options file,
  // optionsFile or the default one when empty): 1, or 0 after telling the
  // user that neither it nor the English bundle is installed.
  int loadLanguageDll(const qsChar* optionsFile);
  // The bundle of a language below dir: the code's, else the English one
  // ("enu" also stands in for a code that is not three letters a-z). Null
  // when neither is there; *used names the one opened.
  static std::unique_ptr<host::ui::Bundle> openLanguageBundle(const std::string& dir,
                                                              const std::string& code,
                                                              std::string* used);

  // Nonzero when the command of the operation bit is greyed: by the
  // settings file's mask of the session's server, with LOCALBACKUPSET (all
  // but restore and getting started), and the image backup where the node
  // check refuses it.
  int isOperationDisabled(int bit);
  // The view of a kind on the hub's document (its frame activated), else a
  // new frame of the template; an operation window's frame is maximised.
  host::ui::View* openView(host::ui::DocTemplate* t,
                           const std::function<bool(host::ui::View&)>& isKind);

  const std::string& languageCode() const { return language_; }
  TextProfile* settings() const { return settings_; }
  DcgBaseController* controller() const { return controller_; }
  // An inform to the application controller: its answer (131 without one).
  int inform(uint32_t id, intptr_t data);
  DMainFrame* mainFrame() const { return mainFrame_; }
  host::ui::DocTemplate* docTemplate(int index) const;
  int exitCode() const { return exitCode_; }
  const host::ui::Font& boldFont() const { return boldFont_; }
  // The settings file's path ("" when the current directory is unknown).
  const std::u16string& settingsPath() const { return settingsPath_; }

  // What makes the application controller at start (none set: the
  // application controller of the GUI); tests put their own in its place.
  using ControllerFactory = std::function<DcgBaseController*(DQelApplication& app)>;
  static void setControllerFactory(ControllerFactory factory);

  // Where the program watches the splash (its screenshots): called when
  // its status line is set.
  using SplashObserver = std::function<void(DAboutDialog& splash)>;
  static void setSplashObserver(SplashObserver observer);
  static void observeSplash(DAboutDialog& splash);

 private:
  void switchRepository();
  void openSettings();
  void closeSettings(bool write);
  void registerCommands();

  TextProfile* settings_ = nullptr;
  std::u16string settingsPath_;
  DcgBaseController* controller_ = nullptr;
  DMainFrame* mainFrame_ = nullptr;
  std::vector<host::ui::DocTemplate*> templates_;
  host::ui::Font boldFont_;
  std::string language_;
  std::u16string savedHelpFile_;
  int exitCode_ = 0;
  std::vector<char*> argvCopies_;
};

// The operation gate of isOperationDisabled on its own: 1 when the command
// of the operation bit is greyed. settings null: never. serverAddress
// (null before the session leaves its uninitialised state): the settings
// key <address>.OPERATIONS holds a mask of greyed bits (a key of 128
// characters or more is no key). localBackupSet: every bit but restore (2)
// and getting started (16). The image backup (2048) asks imageRefused.
int guiOperationDisabled(TextProfile* settings, const qsChar* serverAddress, bool localBackupSet,
                         int bit, const std::function<bool()>& imageRefused);

// The application's appExit (without one, the process just ends).
[[noreturn]] void appExit(int code);
// Whether the language is Japanese ("jpn" without regard to case).
bool guiLanguageIsJapanese();
