// The restore from a local snapshot by copying files: each file a
// request's object sets name is read from the mounted snapshot and written
// to its destination through the object writer (rc_write.h), so that a
// file it replaces keeps its contents until the new ones are whole and
// nothing of a failed copy remains. A destination that would leave the
// request's destination directory (a ".." or "." component) is refused.
//
// FileBackupCopy overlaps reading and writing: a reader and a writer
// thread (started through the process's thread manager) hand four buffers
// of 256 KB to each other strictly in turn, each buffer guarded by a
// "free" and a "filled" event (condition variables), so a buffer is
// touched by one thread at a time and the reader can be up to four
// buffers ahead. Each thread reads the other's result before touching a
// buffer, so a failure on one side ends the other at its next buffer.
//
// The two threads are started with a restore object's first copy and kept
// for its later ones (each start costs the thread manager's pause after
// it, 50 ms, far more than the copy of most files); they end with the
// object (rsFreeRestObj). A waiting thread looks at its event for a short
// while before it sleeps on it, the buffers lie on whole pages, and the
// reads keep the file's data at page-aligned offsets once it has begun:
// a file in the page cache is copied at the speed of the writes.
#pragma once

#include <cstdint>

struct RestObj;
struct RestoreSpec;
struct fioHandle;
struct rcState;

inline constexpr int kFileCopyBuffers = 4;
inline constexpr uint32_t kFileCopyBufferBytes = 0x40000;

struct fbcContext;
// The reader's side: the source's stream open for reading.
struct fbcReaderArg {
  fioHandle* source;
  fbcContext* ctx;
};
// The writer's side: the destination begun through the object writer
// (its sink in dest->fileHandle) and the restore object for the progress
// messages (type 10, with the bytes and the seconds since the wait began).
struct fbcWriterArg {
  rcState* dest;
  RestObj* obj;
  fbcContext* ctx;
};

// Copies the whole stream from the reader's source to the writer's
// destination (finishing it is the caller's), with the threads of
// writer->obj (started now when it has none; a copy without a restore
// object starts and ends threads of its own). 0; 102; a thread start's
// code; the reader's error, else the writer's. reader->ctx and
// writer->ctx are set here. One copy at a time per restore object.
int FileBackupCopy(fbcReaderArg* reader, fbcWriterArg* writer);
// Ends the copy threads of the restore object, if it has any (waiting for
// them to leave their loops). rsFreeRestObj calls it.
void rpEndFileCopyThreads(RestObj* obj);

// Copies the files of the request's object sets (restFileLists) from the
// snapshot volumes of its snapVolList: each file reported as restored
// (message type 3) or failed (type 4; an answer of 140 goes on with the
// next file). The object sets are freed at the end. 0; 102; 109 when the
// request has no object sets or no volume list; 101 when stopped at a
// message; the first error of a file otherwise.
int rpDoFileCopy(RestObj* obj, RestoreSpec* spec);
