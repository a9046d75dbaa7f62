// The repository's text files: a plain text file that can be opened,
// closed and copied (CAsciiFile), and the topic file (CLsmFile), read into
// memory whole and written back whole behind a ".sav" copy of its previous
// content. Every file call goes through host::fileSystem().
//
// A write never changes the file in place: the new content goes to a
// temporary file in the same directory, which is synced and renamed over
// the file, so after a crash the file holds its old or its new content,
// whole. Before, the old content gets the name "<name>.sav" (see
// KeepPrevious).
//
// No locking: the repository lock is held around every use.
#pragma once

#include <cstdio>
#include <list>
#include <string>
#include <string_view>

#include "diskmap/lsm_record.h"

class CAsciiFile {
 public:
  // name: the Linux path of the file.
  explicit CAsciiFile(std::string name);
  virtual ~CAsciiFile();
  CAsciiFile(const CAsciiFile&) = delete;
  CAsciiFile& operator=(const CAsciiFile&) = delete;

  // Opens for reading; false when a stream is open, there is no name, or
  // the file cannot be opened.
  bool OpenRead();
  // Opens with the fopen mode; false when a stream is open, without a name
  // or when it cannot be opened.
  bool OpenWrite(const char* mode);
  bool Close();
  // Replaces destination whole with this file's content. False when this
  // file cannot be read (quietly) or destination cannot be written
  // (message 2054).
  bool Copy(const std::string& destination);
  const std::string& name() const { return name_; }
  FILE* stream() { return stream_; }

 private:
  std::string name_;
  FILE* stream_ = nullptr;
};

class CLsmFile : public CAsciiFile {
 public:
  explicit CLsmFile(std::string name) : CAsciiFile(std::move(name)) {}

  // Reads the whole file into the topic list. False, both lists unchanged,
  // when the file cannot be read. Lines outside topics, comments and empty
  // lines are dropped; a ">>>" inside a topic is an ordinary record; a
  // topic not closed by the end is lost.
  bool ReadData();
  // ReadData over bytes already read. True.
  bool ParseData(std::string_view bytes);
  // Writes the topic list: the previous content first to "<name>.sav" when
  // the file exists, then the new content in its place (see above). mode is
  // carried for the callers' form ("w"). False, the file as it was, when
  // the copy or the write fails (messages 2054, 2073).
  bool WriteData(const char* mode);
  // The file as it is, kept as "<name>.sav": a second name for its content
  // (on disk since its own write) put in place by a rename, so that the
  // copy is always whole and costs no sync; a copy where no link can be
  // made. False (message 2054) when it cannot be kept.
  bool KeepPrevious();
  // The bytes WriteData writes for the topic list.
  std::string Serialise();

  void ClearRecordList() { records_.clear(); }
  void ClearTopicList() { topics_.clear(); }
  // The first topic named name without regard to case, or null.
  CLsmTopic* FindTopic(const LsmText* name);
  // Appends a copy; the caller keeps its topic.
  void AddTopic(const CLsmTopic& topic) { topics_.push_back(topic); }
  // Adds the line as a record before the topic's closing record; the
  // inserted record, or null when the topic is empty.
  CIdsRecord* InsertRecord(CLsmTopic* topic, const LsmText& line);
  // The last record of the named topic (markers passed over) whose value
  // valueNumber equals value exactly; null when none.
  CIdsRecord* SearchRecord(const LsmText* topicName, int valueNumber, const LsmText& value);

  std::list<CLsmTopic>& topics() { return topics_; }

 private:
  std::list<CIdsRecord> records_;
  std::list<CLsmTopic> topics_;
};
