// The wxWidgets backend of the window layer (GTK). This header names no wx
// type, so that code outside src/host/ui/wx uses the backend without wx
// headers (only src/host/ui/wx includes them).
//
// Templates and menus are the bundle's XRC files, loaded into wx's XRC
// resources when a bundle is first used; frames are wx MDI frames, dialogs
// and panels subclasses of wxDialog and wxPanel with event tables of their
// own; trees and lists are wx's (generic) controls; message boxes and
// property sheets are dialogs of this backend.
#pragma once

#include <string>
#include <vector>

#include "host/ui/ui_types.h"

namespace host::ui {

class Backend;
class Window;

// The process's wx backend (made on first use).
Backend& wxBackend();

// For tests: wx started without a main loop (windows can be made and
// driven; modal runs and the driver's passTime run nested loops), and with
// nothing left to the user: a modal run or box without a script ends at
// once (-1, or the box's harmless button). False when no display opens.
bool startWxForTests(int argc, char** argv);
void stopWxForTests();
// A program's run with nobody at the display (its own screenshots): as for
// the tests, a modal run or box without a script ends at once.
void setWxAutomated(bool on);
// The wxWidgets assertions that failed since the start (each is also
// written to standard error).
int wxAssertionCount();

// What is wrong with a shown window's layout: a control reaching outside
// its parent's client area, one smaller than its text or contents need,
// two controls that overlap (a group box or a picture holds the controls
// drawn on it). One line per fault, naming the controls by id.
std::vector<std::string> checkLayout(Window& w);

// For tests: the left button clicked at a point of a shown window's client
// area through the window system's input (the pointer moved there and
// clicked); true once the window (or its own inner window) took the click.
bool simulateMouseClick(Window& w, Point at);

}  // namespace host::ui
