// A fake of the local journal service: it owns a session-manager pipe,
// signs clients on to a session pipe of its own and answers every request
// on the response pipe the request names, as the service does. Its codec
// is its own (little-endian fields written out here), not the client's.
//
// Script (set before the client asks; guarded, so a test may change it
// while the service runs):
//   fsState          the journal state of every FileSpaceID (0 valid)
//   entries          the answers of the next QueryObj, in order; a
//                    QueryObjResp each (or raw verbs through rawAnswers)
//   silentQuery      connect to the query's pipe and write nothing
//   signonResult     the result of every sign-on (0 accepted)
//   pingCode         the code of the ping reply (9; 10 is a wrong reply)
//   lockResult, incCount, incDirs   LockJournal and QueryIncNeeded answers
//   beforeAnswer     runs with the response pipe's name before the
//                    service connects to it (a squatter gets in first)
// Every verb the client sent is recorded byte for byte.
//
// Threads: one accepts on the session-manager pipe, one on the session
// pipe, one per connection; stop() (or the destructor) ends them all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/named_pipe.h"

namespace qeltest {

class FakeJournalService {
 public:
  struct Entry {
    uint32_t action = 0;
    uint32_t entryType = 0;  // 0 none, 1 file, 2 directory
    int64_t insertTime = 0;
    int64_t objTime = 0;
    uint32_t hits = 0;
    std::u16string name;
  };
  struct Received {
    uint8_t code = 0;
    std::vector<uint8_t> bytes;
  };

  FakeJournalService();
  ~FakeJournalService();
  FakeJournalService(const FakeJournalService&) = delete;
  FakeJournalService& operator=(const FakeJournalService&) = delete;

  // Creates the pipes ("<mgrName>" and "<mgrName>_session") and starts.
  bool start(const std::u16string& mgrName);
  void stop();
  // Closes every open session connection (the client finds its pipe
  // severed on its next write) and waits until they are gone.
  void severSessions();
  // Waits (up to 10 s) until n session connections are open.
  bool waitSessions(size_t n);

  // Verbs of the answers, built here.
  static std::vector<uint8_t> queryObjResp(const Entry& e);
  static std::vector<uint8_t> header(uint32_t length, uint8_t code);

  // The script.
  std::mutex lock;
  uint32_t fsState = 0;
  std::vector<Entry> entries;
  std::vector<std::vector<uint8_t>> rawAnswers;  // sent instead of entries when not empty
  bool silentQuery = false;
  uint32_t signonResult = 0;
  uint8_t pingCode = 9;
  uint16_t lockResult = 0;
  uint32_t incCount = 0;
  std::vector<std::u16string> incDirs;
  std::function<void(const std::string& pipe)> beforeAnswer;

  // What the client sent (any connection), in order.
  std::vector<Received> received();
  std::vector<Received> receivedOf(uint8_t code);
  // Waits until a verb of the code has come (up to 10 s).
  bool waitFor(uint8_t code, size_t count = 1);
  std::string sessionPipe() const { return sessionName_; }
  int signons() const { return signons_.load(); }

 private:
  void acceptLoop(host::PipeServer* server);
  void serve(std::shared_ptr<host::PipeConnection> conn, bool session);
  void handle(const std::vector<uint8_t>& verb);
  void answer(const std::string& pipe, const std::vector<std::vector<uint8_t>>& verbs);
  void closeResponse(const std::string& pipe);

  std::string mgrName_;
  std::string sessionName_;
  host::PipeServer mgr_;
  host::PipeServer session_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> signons_{0};
  std::mutex threadsLock_;
  std::vector<std::thread> threads_;
  std::vector<std::shared_ptr<host::PipeConnection>> conns_;  // session connections open now
  std::condition_variable connsCv_;
  std::map<std::string, std::shared_ptr<host::PipeConnection>> responses_;
  std::vector<Received> received_;
  std::condition_variable receivedCv_;
};

}  // namespace qeltest
