// The options-file model: a file read into a list of lines, edited line by
// line (option_line_editor.h) and written back whole, so that every line
// the editor does not touch goes out as it came in. The text format is
// option_file_format.h's.
//
// DOptionFile is the user options file; DSystemFile the system options
// file with its server stanzas. Every write replaces the file at once
// (host::AtomicReplace, the file's mode kept): a crash or a full disk
// leaves the old content. A file's name is the client's name for it
// (mapped through the volume table); a symbolic link is followed, so the
// file it names is replaced and the link stays.
//
// A model is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/string/dstring.h"
#include "gui/prefs/data/dlinked_list.h"

// The end a line had in its file.
enum class LineEnd : uint8_t { kNone, kLf, kCrLf, kCr };
const char* lineEndText(LineEnd end);

// One line of an options file.
struct DLine {
  int isComment = 1;   // 1 for a comment or a blank line
  int isBuilt = 0;     // 1 when built from name and value, 0 when read
  std::string text;    // the line as read, without its end ("" when built)
  std::string name;    // the first word, ASCII letters upper-cased ("" for a comment)
  std::string value;   // the rest, white space cut at both ends, case kept
  LineEnd end = LineEnd::kNone;  // the end it had when read

  // A comment line.
  DLine() = default;
  // A built option line.
  DLine(std::string optionName, std::string optionValue);

  // The line for text (without its end) as read from a file.
  static DLine parse(std::string_view text, LineEnd end = LineEnd::kNone);
  // What to write, without the end: a read line's text as read; a built
  // line's name, a TAB and the value, after three blanks when indent is 1.
  std::string print(int indent) const;
  // The names are equal and the values too, or one of them is "-any-".
  bool matches(const DLine& pattern) const;
};
inline bool dlistMatches(const DLine& line, const DLine& pattern) { return line.matches(pattern); }

using DLineList = DLinkedList<DLine>;

class DOptionFile {
 public:
  explicit DOptionFile(const DString& fileName);
  virtual ~DOptionFile() = default;
  DOptionFile(const DOptionFile&) = delete;
  DOptionFile& operator=(const DOptionFile&) = delete;

  // Makes the file empty (creating it when missing). 1, or 0 when it could
  // not be written.
  virtual int create();
  // Reads the file into the model; 0 (the model unchanged) when it cannot
  // be read or is UTF-16 text.
  virtual int read();
  // Writes the model into the file, replacing it at once; a model equal to
  // what the file held is not written. 1, or 0 when nothing was read yet,
  // canWrite refuses the file or the replacement failed (the file then
  // keeps its old content).
  virtual int write();

  // 1 when the file can be opened for reading.
  int exists() const;
  // 1 when write could replace the file: an existing file opens for
  // writing and is not UTF-16 text, and its directory takes new files; a
  // missing one's directory takes new files. Changes nothing on the disk.
  int canWrite() const;

  const DString& fileName() const { return fileName_; }
  // The lines of the file (the current stanza's for a system file); null
  // until the first read.
  DLineList* lines() { return lines_; }
  // The end of the built lines: the end of the file's first line that has
  // one, else a line feed.
  LineEnd builtLineEnd() const;

  // The bytes the file held when last read or written (the writer puts
  // them back when the client refuses what it wrote).
  const std::string& lastBytes() const { return lastBytes_; }
  // Replaces the file by bytes at once. 1 or 0.
  int writeBytes(const std::string& bytes);
  // What write would put into the file.
  virtual std::string render() const;

 protected:
  // The Linux path of the file (a link's target); "" when the name maps
  // nowhere.
  std::string linuxPath() const;
  // The file's bytes: 0, or the host's error; UTF-16 text reads as 5.
  uint32_t readBytes(std::string* bytes) const;
  // Appends the lines of bytes to list.
  static void splitLines(const std::string& bytes, DLineList* list);
  // Set by read and by a successful write.
  void setLastBytes(std::string bytes) { lastBytes_ = std::move(bytes); }

  DString fileName_;
  DLineList* lines_ = nullptr;
  LineEnd firstEnd_ = LineEnd::kNone;
  bool haveRead_ = false;

 private:
  std::unique_ptr<DLineList> own_;  // the user file's lines
  std::string lastBytes_;
};

// One server stanza of the system options file: the lines after its
// SERVERNAME line. Copies share the lines.
struct DStanza {
  std::shared_ptr<DLineList> lines;
  std::string name;   // the SERVERNAME value as written
  DLine header;       // the SERVERNAME line itself
};
inline bool dlistMatches(const DStanza& a, const DStanza& b) { return a.name == b.name; }

class DSystemFile : public DOptionFile {
 public:
  explicit DSystemFile(const DString& fileName);

  // Writes the setup wizard's temporary stanza (option_file_format.h).
  int create() override;
  // Reads the stanzas: the first holds what stands before the first line
  // whose name is SERVERNAME (the full word in any case; an abbreviation
  // opens none), each such line opens the next. The last stanza read is
  // current.
  int read() override;
  std::string render() const override;

  // Makes the stanza of serverName current (compared upper-cased; "" the
  // first one). 1, or 0 when there is none (the current stays).
  int selectStanza(const std::string& serverName);
  // Removes every stanza named SETUPWIZARDDEFAULTSERVERNAME; when the
  // current one goes, none is current (lines() is null) until the next
  // selectStanza.
  void removeTemporaryServer();
  // Appends a stanza (header, lines) and makes it current.
  void addStanza(const DStanza& stanza);

  DLinkedList<DStanza>& stanzas() { return stanzas_; }

 private:
  DLinkedList<DStanza> stanzas_;
};
