// Restore tests' backups against the stand-in: one object of a local drive
// sent as the backup sends it - its attribute block and its backup stream
// behind the one-byte stream header, in a transaction of its own - under
// its own names or under names the test gives the server; and what the
// tests find on their drive after a restore.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/attrib/attrib_block.h"
#include "fileio/names/file_spec.h"
#include "fileio/stream/fio_stream.h"
#include "host/file_system.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_txn.h"

namespace qeltest {

// What a test finds on its drive after a restore: a file's contents ("" if
// it cannot be read), whether a path is there (a dangling link counts) and
// a directory's names in order, without "." and "..".
inline std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline bool isThere(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::unique_ptr<host::DirReader> d;
  if (host::fileSystem().openDir(dir, &d) != 0) return out;
  for (std::string n; d->next(&n) == 0;)
    if (n != "." && n != "..") out.push_back(n);
  std::sort(out.begin(), out.end());
  return out;
}

// fs<hl><ll> of the local drive to the file space fsID; serverHl/serverLl
// (when not empty) name it on the server. sendVerb sends one whole verb of
// the test's bytes and answers the send's code. objType 0: a file's or a
// directory's, as the object is.
inline void backupAsTheBackupDoes(Sess* sess, uint32_t fsID, const std::u16string& fs, const std::u16string& hl,
                                  const std::u16string& ll, const std::u16string& serverHl,
                                  const std::u16string& serverLl,
                                  const std::function<int(const std::string&)>& sendVerb,
                                  uint8_t objType = 0) {
  fileSpec* spec = fmNewFileSpec(fs.c_str(), hl.c_str(), ll.c_str());
  Attrib a{};
  ASSERT_EQ(fioGetAttrib(spec, &a), 0);
  std::string stream(1, '\0');
  fioHandle* h = nullptr;
  ASSERT_EQ(fioOpen(spec, &a, FIO_OPEN_BACKUP, 0, &h), 0);
  std::vector<uint8_t> buf(32768);
  for (uint32_t got = 0;; got = 0) {
    const int rc = fioRead(h, buf.data(), static_cast<uint32_t>(buf.size()), &got, nullptr);
    if (rc == RC_FINISHED) break;
    ASSERT_EQ(rc, 0);
    stream.append(reinterpret_cast<char*>(buf.data()), got);
  }
  ASSERT_EQ(fioClose(h), 0);
  fmDeleteFileSpec(spec);
  uint8_t block[4096];
  size_t blockLen = 0;
  ASSERT_EQ(attribBlockEncode(&a, block, sizeof block, &blockLen), 0);
  const std::u16string sHl = serverHl.empty() ? hl : serverHl, sLl = serverLl.empty() ? ll : serverLl;
  cuNameSpec view;
  view.fsID = fsID;
  view.fs = fs.c_str();
  view.hl = sHl.c_str();
  view.ll = sLl.c_str();
  const bool dir = (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
  ASSERT_EQ(0, cuBeginTxn(sess));
  ASSERT_EQ(0, cuBackInsBasic(sess, &view, objType != 0 ? objType : dir ? 2 : 1, 1, 1, u"", block, static_cast<uint16_t>(blockLen),
                              a.fileSize, 1));
  for (size_t at = 0; at < stream.size(); at += 30000) {
    const std::string piece = stream.substr(at, 30000);
    std::string v(4, '\0');
    v[0] = static_cast<char>((piece.size() + 4) >> 8);
    v[1] = static_cast<char>((piece.size() + 4) & 0xFF);
    v[2] = 0x07;
    v[3] = static_cast<char>(0xA5);
    ASSERT_EQ(0, sendVerb(v + piece));
  }
  uint8_t vote = TXN_VOTE_COMMIT, reason = 0;
  ASSERT_EQ(0, cuEndTxn(sess, &vote, &reason));
  ASSERT_EQ(TXN_VOTE_COMMIT, vote) << int{reason};
}

}  // namespace qeltest
