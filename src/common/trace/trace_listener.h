// The trace-control listener: a thread that lets a controlling program of
// the same user turn tracing on, change it, turn it off or report it in a
// running client. It serves the pipe "\\.\pipe\QlnTraceTargetIn_<pid>"; a
// controller connects, signs on (ClientTraceSignOn) and offers its own
// pipe "...Out_<pid>", to which the listener connects to send the sign-on
// response; then the controller sends one command (ENABLE, DISABLE or
// QUERY) and receives one response on its pipe. Verbs are in
// trace_listener_format.h.
//
// Safety: the pipes are Unix-domain sockets in the host root's private
// pipe directory, and a peer running as another user is refused
// (host/named_pipe.h). A verb whose length is below the header or above
// the 1 MB response size closes the connection before anything of it is
// read. A trace file named from outside is confined to the client's log
// directory (the error log's; no directory part other than it, no "." or
// "..") and is never opened through a symbolic link. The 1 MB response
// block is zero-filled.
//
// One listener per process; it changes the trace through the trace
// module's operations, which take the trace mutex.
#pragma once

#include <cstdint>
#include <string>

#include "common/trace/trace_listener_verbs.h"

struct thrdMgr;

inline constexpr const char* TL_DEFAULT_BASE_NAME = "\\\\.\\pipe\\QlnTraceTarget";

// The pipe name: the base (null: the default), "In_" or "Out_", the
// process id text. 0; -1 without an out pointer or process id.
int CreatePipeName(std::string* out, int outbound, const char* pidText, const char* baseName);

// Starts the listener thread through the thread manager (named
// "psListenForTraceNotification") and waits until its inbound pipe exists.
// 1 when it runs, 0 otherwise (also when the thread ended before making
// its pipe).
int psListenForTraceNotification(thrdMgr* manager);
// The thread procedure (base name or null, process id); its rc.
int listenForTraceNotification(const char* baseName, uint32_t pid);
// Stops this process's listener and waits for it to end: the shutdown
// verb on its own pipe, and any pause or connection it waits on cut short.
// 1 when stopped; 0 when none ran or it could not be reached (the process
// return code then raised from message 1235, or the message issued when
// not reportThroughLog).
int shutdownTraceListenThread(const char* baseName, int reportThroughLog);
// True while the listener thread runs.
bool tlListenerRunning();

// Where an outside TRACEFILE may go: a Linux directory (tests and client
// start-up); "" takes the error log's directory.
void tlSetLogDirectory(const std::string& dir);
// Maps flag names to the four ENABLE options (the options layer's name
// table, registered by client start-up); null: exact names.
void tlSetNameLookup(tlNameLookup lookup);
// The pause after a failed cycle (60 s) and the linger after a served
// command (2 s), for tests.
void tlSetDelaysForTest(uint32_t pauseMs, uint32_t lingerMs);

// The command handlers, on a received verb of size bytes; the response
// text grows by their messages, the severity is raised. Their rc.
int processSignOn(const uint8_t* verb, size_t size, uint8_t* severity);
int processEnableCmd(const uint8_t* verb, size_t size, std::string* text, uint8_t* severity);
int processDisableCmd(const uint8_t* verb, size_t size, std::string* text, uint8_t* severity);
int processQueryCmd(const uint8_t* verb, size_t size, std::string* text, uint8_t* severity);
// Appends item to text: 0; 151 when text, item and a terminator would pass
// 65,535 bytes (text unchanged).
int AppendText(std::string* text, const std::string& item);
