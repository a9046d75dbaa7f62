// A child program bound to the life of the process that starts it.
//
// The child runs in a session of its own, with its standard input, output
// and error on /dev/null, no other descriptor of the parent, default signal
// handling and the parent's environment. It gets SIGKILL from the kernel
// the moment its parent ends for any reason (a kill included), so it never
// outlives the parent.
//
// The kernel's parent-death signal can only be armed by the child itself,
// between its creation and the start of the program, which posix_spawn
// offers no hook for. So the child is first a copy of the calling program
// started through /proc/self/exe in a launcher role: it arms the signal,
// makes sure the parent did not end before it was armed, and then executes
// the program by its absolute path (no search of PATH, no shell). A program
// that starts bound children therefore calls runBoundChildLauncher first
// thing in main.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// Starts the program at the absolute path `path` with the argument vector
// argv (argv[0] included: the name the program sees as its own) and stores
// its process id in *pid. Answers 0 once the program runs; 123 (invalid
// name) for a path that is not absolute, 87 for an empty argv, or the Win32
// number of the failed start (2 for a missing program). Sets the
// process's SIGCHLD handling back to the default when it was ignored, so the
// child's id stays reserved (as a zombie) until the caller reaps it or ends.
// Thread-safe, but the kernel binds the child to the starting thread: it is
// killed when that thread ends, so start bound children from a thread that
// lives as long as they should.
uint32_t startBoundChild(const std::string& path, const std::vector<std::string>& argv, int* pid);

// Kills a child started by startBoundChild with SIGKILL, together with the
// processes it started in its own process group; does not wait for it.
// Answers 0, or 2 when nothing of it was left to kill.
uint32_t killBoundChild(int pid);

// argv[0] of a launcher, whose argv is
//   kBoundChildLauncherName, <parent pid>, <program path>, <program's argv...>
// and whose descriptor 3 carries an errno back to the parent when the
// program cannot be executed (end of file there means it runs).
inline constexpr char kBoundChildLauncherName[] = "qel-bound-child-launcher";

// The launcher role. Returns false at once when argv is not that of a
// launcher started by startBoundChild. Otherwise it does not return: it
// executes the program, or ends the process with _exit when the parent is
// already gone (status 0) or the program cannot be executed (status 127,
// after telling the parent why).
bool runBoundChildLauncher(int argc, char** argv);

}  // namespace host
