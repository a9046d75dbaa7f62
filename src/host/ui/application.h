// Application: the program's one application object. run() hands control
// to the window system, which calls initInstance; while that answered true
// the message loop runs until quit(); exitInstance's answer is the exit
// code. Between them the application keeps the main window, the document
// templates, the resource bundle in force, the wait cursor and the help.
//
// Commands that no window handles reach the application's command map
// (addCommand, as a window has it). SIGTERM and SIGHUP run onEndSession on
// the GUI thread (the signal handler only writes to a pipe).
//
// GUI thread only, but for the queue of posted messages (window.h).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/ui_types.h"
#include "host/ui/window.h"

namespace host::ui {

class Bundle;
class DocTemplate;
class FrameWindow;

// Help commands of winHelp.
enum : int {
  kHelpContext = 0x0001,
  kHelpQuit = 0x0002,
  kHelpIndex = 0x0003,
  kHelpFinder = 0x000B,
};

class Application {
 public:
  // Becomes the process's application; there is one at a time.
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Starts the window system of the backend in force, runs initInstance,
  // the loop while it answered true, and exitInstance; answers its code.
  int run(int argc, char** argv);
  // Ends the message loop; exitInstance follows.
  void quit();

  virtual bool initInstance();
  virtual int exitInstance();
  // Idle time (after the waiting events are handled): the main window's
  // bars take their command states. True asks for another call while no
  // event waits; false waits for the next event.
  virtual bool onIdle();
  // The end of the session: SIGTERM or SIGHUP. The default quits.
  virtual void onEndSession();

  // Whether an event or a posted message waits; handling one of them.
  bool pendingMessages();
  void pumpMessage();

  // The wait cursor: 1 begins a wait (nested waits count), -1 ends one, 0
  // shows the wait cursor again when a wait is on.
  void doWaitCursor(int code);
  int waitCursorCount() const { return waitCount_; }

  // Help: the help file's name ("qschenu.hlp"; its page is the bundle's
  // help/qschenu.html) and the help call. kHelpContext opens the page at
  // the topic, kHelpIndex and kHelpFinder at its start. file overrides
  // the help file. 0, or -1 when the page cannot be opened.
  void setHelpFile(std::u16string_view name) { helpFile_ = name; }
  const std::u16string& helpFile() const { return helpFile_; }
  int winHelp(uint32_t topic, int command, std::u16string_view file = {});

  FrameWindow* mainWindow() const { return mainWindow_; }
  void setMainWindow(FrameWindow* frame) { mainWindow_ = frame; }

  // The document templates, owned by the application in the order added.
  DocTemplate* addDocTemplate(std::unique_ptr<DocTemplate> t);
  const std::vector<std::unique_ptr<DocTemplate>>& docTemplates() const { return templates_; }
  void deleteDocTemplates();

  // The resource bundle windows are made from; null until one is set.
  Bundle* resources() const { return resources_.get(); }
  std::unique_ptr<Bundle> setResources(std::unique_ptr<Bundle> bundle);

  // A message box owned by the main window; the answer (kIdOk, kIdYes,
  // ...). Before the window system is up: on standard error, answered
  // with the harmless choice.
  int messageBox(std::u16string_view text, std::u16string_view caption, BoxKind kind);

  // The command map of the application, the last stop of every route.
  void addCommand(int id, std::function<void()> handler);
  void addUpdate(int id, std::function<void(CommandState&)> handler);
  bool routeCommand(int id);
  bool handles(int id) const { return commands_.count(id) != 0; }
  bool routeUpdate(CommandState& state);

  // True while run() is inside the window system.
  bool running() const { return running_; }
  int argc() const { return argc_; }
  char** argv() const { return argv_; }

  // The backend's side.
  bool handleStart();
  int handleExit();
  bool handleIdle();
  // Handles the posted and sent messages of the queue.
  void dispatchQueued();
  // A termination signal arrived (the pipe is readable).
  void handleSignals();
  // Deletes the windows destroyed with autoDelete (after their events).
  void collectGarbage();
  void deleteLater(Window* w);

 private:
  int argc_ = 0;
  char** argv_ = nullptr;
  bool running_ = false;
  int waitCount_ = 0;
  std::u16string helpFile_;
  FrameWindow* mainWindow_ = nullptr;
  std::vector<std::unique_ptr<DocTemplate>> templates_;
  std::unique_ptr<Bundle> resources_;
  std::map<int, std::function<void()>> commands_;
  std::map<int, std::function<void(CommandState&)>> updates_;
  std::vector<Window*> garbage_;
};

// The process's application, or null.
Application* app();

// The size of the primary screen (the backend's).
Size screenSize();

// Puts the application's handlers of SIGTERM and SIGHUP back in place
// where a library installed its own since run() began (the client core's
// start does): the signals run onEndSession again. Nothing before run().
void reclaimTerminationSignals();
// SIGTERM and SIGHUP ignored from now on: the program is ending, and
// another of them must not cut its end short (a library's end may have
// put their default actions back: call it again after).
void ignoreTerminationSignals();

}  // namespace host::ui
