// Plain text files and topic files of the repository.
#include "diskmap/lsm_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "diskmap/lsm_file_format.h"
#include "diskmap/lsm_message.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/win_error.h"

namespace {

// Loads a repository text file whole, splits it into topics, which are the records between an
// opening and a closing record, and writes it back whole. ReadData passes the bytes to ParseData;
// searches and inserts then work on the topics in memory, and the disk is unchanged until
// WriteData. That call first keeps the existing file under the save suffix and then replaces it in
// one step, so a failed write leaves the old contents under the file's own name.
void issueFileOp(const char* function, uint32_t err) {
  int e = host::errnoFromWin32(err);
  lsmIssueMessage(3, RC_LSM_FILE_OP_FAILED, function, LSM_MSG_FILE_OP, e, std::strerror(e));
}

}  // namespace

CAsciiFile::CAsciiFile(std::string name) : name_(std::move(name)) {}

CAsciiFile::~CAsciiFile() { Close(); }

bool CAsciiFile::OpenRead() {
  // An open stream is never replaced, as its handle would be lost; Close has to come first.
  if (stream_ != nullptr || name_.empty()) return false;
  return host::openStream(name_, "r", &stream_) == 0;
}

bool CAsciiFile::OpenWrite(const char* mode) {
  if (stream_ != nullptr) {
    TRACE(TR_LSM, "\tFile pointer already created for file '%s'\n", name_.c_str());
    return false;
  }
  if (name_.empty()) {
    TRACE(TR_LSM, "File name required for open a file\n");
    return false;
  }
  return host::openStream(name_, mode, &stream_) == 0;
}

bool CAsciiFile::Close() {
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  return true;
}

bool CAsciiFile::Copy(const std::string& destination) {
  // Closing flushes what was written through the stream, so the read by name below sees it.
  Close();
  std::string bytes;
  if (host::readFile(name_, &bytes) != 0) return false;
  uint32_t rc = host::replaceFileContents(destination, bytes);
  if (rc != 0) {
    issueFileOp("CAsciiFile::Copy", rc);
    return false;
  }
  return true;
}

bool CLsmFile::ReadData() {
  std::string bytes;
  if (host::readFile(name(), &bytes) != 0) return false;
  try {
    return ParseData(bytes);
  } catch (const std::bad_alloc&) {
    // Running out of memory while parsing is thrown after the message, so a false answer from
    // ReadData means that the file could not be read.
    lsmIssueMessage(3, RC_NO_MEMORY, "CLsmFile::ReadData", LSM_MSG_NO_MEMORY, __FILE__, __LINE__);
    throw CLsmException(lsmNoMemoryText(__FILE__, __LINE__));
  }
}

bool CLsmFile::ParseData(std::string_view bytes) {
  topics_.clear();
  records_.clear();
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\n', pos);
    // A last line without a line end still counts: for "a\nb" the second pass ends at 3, the size,
    // and pos becomes 4, which stops the loop.
    if (end == std::string::npos) end = bytes.size();
    std::string_view line(bytes.data() + pos, end - pos);
    pos = end + 1;
    // Lines ending in CR LF and in LF alone read the same, and a line of only CR counts as empty.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    records_.push_back(CIdsRecord::FromLine(host::toUtf16(line)));
  }
  std::optional<CLsmTopic> open;
  for (CIdsRecord& r : records_) {
    const LsmText* key = r.GetKey();
    // Comment lines and records without a key are dropped even inside a topic, so the next write
    // does not bring them back.
    if (key == nullptr || key->empty() || (*key)[0] == u'#') {
      continue;
    }
    if (!open) {
      if (*key == lsmfmt::kTopicOpen) {
        const LsmText* name = r.GetValue(1);
        open.emplace(name != nullptr ? *name : LsmText(), nullptr);
      }
      continue;
    }
    // Only a closing record stores the topic: one still open at the end of the file is dropped,
    // and an opening record inside a topic is added like any other record.
    if (*key == lsmfmt::kTopicClose) {
      topics_.push_back(std::move(*open));
      open.reset();
    } else {
      open->AddRecord(std::move(r));  // the record list is only the staging area
    }
  }
  return true;
}

std::string CLsmFile::Serialise() {
  // The lines straight from the topics: staging copies in the record list
  // would change nothing that is written.
  records_.clear();
  std::string out;
  for (CLsmTopic& t : topics_) {
    for (CIdsRecord& r : t.records()) {
      out += host::toUtf8(r.GetText());
      out += lsmfmt::kLineEnd;
    }
  }
  return out;
}

// Gives the current file a second name and renames that over the previous save file. The file
// keeps its own name throughout, and no bytes are copied unless linking fails and Copy takes over.
bool CLsmFile::KeepPrevious() {
  host::FileSystem& fs = host::fileSystem();
  const std::string sav = name() + lsmfmt::kSaveSuffix;
  const std::string link = sav + lsmfmt::kSaveLinkSuffix;
  fs.remove(link);  // left by a write that stopped halfway
  if (fs.link(name(), link) != 0) return Copy(sav);
  uint32_t rc = fs.rename(link, sav, true);
  if (rc != 0) {
    fs.remove(link);
    issueFileOp("CLsmFile::WriteData", rc);
    return false;
  }
  return true;
}

bool CLsmFile::WriteData(const char* mode) {
  (void)mode;  // always a whole rewrite
  std::string bytes = Serialise();
  struct stat st {};
  if (host::fileSystem().stat(name(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Without a saved previous file the write stops here, before the current one is touched.
    if (!KeepPrevious()) return false;
  }
  host::AtomicReplace replace(name());
  if (replace.begin() != 0) {
    lsmIssueMessage(3, RC_LSM_WRITE_FAILED, "CLsmFile::WriteData", LSM_MSG_OPEN_WRITE,
                    host::toUtf16(name()).c_str());
    return false;
  }
  uint32_t rc = replace.file()->writeAll(bytes);
  // The commit runs only after all bytes are written; a failure of either step abandons the
  // replacement.
  if (rc == 0) rc = replace.commit();
  if (rc != 0) {
    replace.abandon();
    issueFileOp("CLsmFile::WriteData", rc);
    return false;
  }
  return true;
}

CLsmTopic* CLsmFile::FindTopic(const LsmText* name) {
  if (name == nullptr) return nullptr;
  for (CLsmTopic& t : topics_) {
    // Exactly, as the repository compares data container ids: "dc_1" and
    // "DC_1" are two containers, each with its own topic.
    if (t.GetName() != nullptr && *t.GetName() == *name) return &t;
  }
  return nullptr;
}

CIdsRecord* CLsmFile::InsertRecord(CLsmTopic* topic, const LsmText& line) {
  if (topic == nullptr || topic->AddRecord(CIdsRecord::FromLine(line)) == 0) return nullptr;
  // The new record is the last, at index count - 1, and the caller gets the topic's own record,
  // not a copy.
  return topic->GetRecordAt(topic->GetRecordCount() - 1);
}

CIdsRecord* CLsmFile::SearchRecord(const LsmText* topicName, int valueNumber, const LsmText& value) {
  CLsmTopic* topic = FindTopic(topicName);
  if (topic == nullptr) return nullptr;
  auto& recs = topic->records();
  // Searching from the end makes the latest of several records with the same value win.
  for (auto it = recs.rbegin(); it != recs.rend(); ++it) {
    const LsmText* v = it->GetValue(valueNumber);
    if (v == nullptr || *v != value) continue;
    const LsmText* key = it->GetKey();
    // The opening record carries the topic's name as value 1, so a search for that name there must
    // not answer the marker itself.
    if (key != nullptr && (*key == lsmfmt::kTopicOpen || *key == lsmfmt::kTopicClose)) continue;
    return &*it;
  }
  return nullptr;
}
