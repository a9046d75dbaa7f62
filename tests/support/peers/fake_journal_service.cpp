/*
 * Plays a journal service over two pipes, one for the manager and one for sessions, and records
 * the verbs it receives. start() runs an accept loop for each pipe, and each connection gets a
 * thread in serve, which reads verbs by their length and passes them to handle. Answers do not go
 * back on that connection: answer() connects to the pipe named in the request and keeps the
 * connection in responses_ until a PipeClose or stop(). lock guards the records and connections,
 * threadsLock_ the thread list.
 */
#include "support/peers/fake_journal_service.h"

#include <algorithm>
#include <chrono>

#include "host/utf.h"

namespace qeltest {

namespace {

void le16(std::vector<uint8_t>* v, size_t at, uint32_t x) {
  (*v)[at] = static_cast<uint8_t>(x);
  (*v)[at + 1] = static_cast<uint8_t>(x >> 8);
}
// Least significant byte first: 521 is stored as 09 02 00 00.
void le32(std::vector<uint8_t>* v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) (*v)[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
void le64(std::vector<uint8_t>* v, size_t at, uint64_t x) {
  for (int i = 0; i < 8; ++i) (*v)[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
uint32_t get32(const std::vector<uint8_t>& v, size_t at) {
  uint32_t x = 0;
  for (int i = 3; i >= 0; --i) x = (x << 8) | v[at + i];
  return x;
}
// A NUL-terminated name of at most 256 characters at offset 5.
std::string pipeNameAt5(const std::vector<uint8_t>& v) {
  std::u16string name;
  for (size_t i = 0; i < 256 && 5 + 2 * i + 1 < v.size(); ++i) {
    const char16_t c = static_cast<char16_t>(v[5 + 2 * i] | (v[6 + 2 * i] << 8));
    if (c == 0) break;
    name.push_back(c);
  }
  return host::toUtf8(name);
}

bool readExactly(host::PipeConnection* c, uint8_t* into, size_t n, const std::atomic<bool>& stopping) {
  size_t done = 0;
  while (done < n) {
    size_t got = 0;
    const uint32_t rc = c->read(into + done, n - done, &got, 200);
    // The time-out only gives a chance to look at stopping. Bytes read so far are kept, so a verb
    // that arrives in pieces is still put together.
    if (rc == 258 /* wait time-out */) {
      if (stopping.load()) return false;
      continue;
    }
    if (rc != 0) return false;
    done += got;
  }
  return true;
}

}  // namespace

FakeJournalService::FakeJournalService() = default;

FakeJournalService::~FakeJournalService() { stop(); }

// The length counts the whole verb, these first 5 bytes included, so a bare header carries 5.
std::vector<uint8_t> FakeJournalService::header(uint32_t length, uint8_t code) {
  std::vector<uint8_t> v(length, 0);
  le32(&v, 0, length);
  v[4] = code;
  return v;
}

std::vector<uint8_t> FakeJournalService::queryObjResp(const Entry& e) {
  // 33 fixed bytes and two for each character, with no terminator: a name of 10 characters makes
  // 53.
  std::vector<uint8_t> v = header(static_cast<uint32_t>(33 + 2 * e.name.size()), 4);
  le32(&v, 5, e.action);
  le32(&v, 9, e.entryType);
  le64(&v, 13, static_cast<uint64_t>(e.insertTime));
  le64(&v, 21, static_cast<uint64_t>(e.objTime));
  le32(&v, 29, e.hits);
  for (size_t i = 0; i < e.name.size(); ++i) le16(&v, 33 + 2 * i, e.name[i]);
  return v;
}

bool FakeJournalService::start(const std::u16string& mgrName) {
  mgrName_ = host::toUtf8(mgrName);
  sessionName_ = mgrName_ + "_session";
  if (mgr_.create(mgrName_) != 0 || session_.create(sessionName_) != 0) return false;
  std::lock_guard<std::mutex> g(threadsLock_);
  threads_.emplace_back([this] { acceptLoop(&mgr_); });
  threads_.emplace_back([this] { acceptLoop(&session_); });
  return true;
}

void FakeJournalService::stop() {
  // The exchange lets one caller do the work, so the destructor can call stop() again after a test
  // did.
  if (stopping_.exchange(true)) return;
  mgr_.stop();
  session_.stop();
  {
    std::lock_guard<std::mutex> g(lock);
    for (auto& c : conns_) c->stop();
  }
  // An accept loop may still start a serve thread after the swap, so the list is taken again until
  // it comes up empty. The joins run without threadsLock_, which that loop needs in order to
  // finish.
  for (;;) {
    std::vector<std::thread> ts;
    {
      std::lock_guard<std::mutex> g(threadsLock_);
      ts.swap(threads_);
    }
    if (ts.empty()) break;
    for (auto& t : ts) t.join();
  }
  std::lock_guard<std::mutex> g(lock);
  responses_.clear();
  mgr_.close();
  session_.close();
}

void FakeJournalService::severSessions() {
  std::unique_lock<std::mutex> g(lock);
  for (auto& c : conns_) c->stop();
  // The connections are removed by their own serve threads, which need lock; the wait releases it
  // for them.
  connsCv_.wait_for(g, std::chrono::seconds(10), [&] { return conns_.empty(); });
}

bool FakeJournalService::waitSessions(size_t n) {
  std::unique_lock<std::mutex> g(lock);
  return connsCv_.wait_for(g, std::chrono::seconds(10), [&] { return conns_.size() >= n; });
}

void FakeJournalService::acceptLoop(host::PipeServer* server) {
  const bool isSession = server == &session_;
  while (!stopping_.load()) {
    auto conn = std::make_shared<host::PipeConnection>();
    if (server->accept(conn.get(), 200) != 0) continue;
    // Only session connections enter conns_, so waitSessions does not count manager connections
    // and severSessions does not cut them.
    if (isSession) {
      std::lock_guard<std::mutex> g(lock);
      conns_.push_back(conn);
      connsCv_.notify_all();
    }
    std::lock_guard<std::mutex> g(threadsLock_);
    threads_.emplace_back([this, conn, isSession] { serve(conn, isSession); });
  }
}

void FakeJournalService::serve(std::shared_ptr<host::PipeConnection> conn, bool session) {
  for (;;) {
    std::vector<uint8_t> verb(5);
    if (!readExactly(conn.get(), verb.data(), 5, stopping_)) break;
    const uint32_t length = get32(verb, 0);
    // A length below 5 would wrap in the subtraction below; one above 1 MiB also ends the
    // connection.
    if (length < 5 || length > (1u << 20)) break;
    verb.resize(length);
    if (length > 5 && !readExactly(conn.get(), verb.data() + 5, length - 5, stopping_)) break;
    {
      std::lock_guard<std::mutex> g(lock);
      // Recorded before it is handled, so waitFor can return while the answer is still on its way.
      received_.push_back({verb[4], verb});
    }
    receivedCv_.notify_all();
    handle(verb);
  }
  conn->close();
  if (session) {
    std::lock_guard<std::mutex> g(lock);
    conns_.erase(std::remove(conns_.begin(), conns_.end(), conn), conns_.end());
    connsCv_.notify_all();
  }
}

void FakeJournalService::handle(const std::vector<uint8_t>& v) {
  const uint8_t code = v[4];
  // 5 header bytes and a name field of 256 two-byte characters make 517. A shorter verb stays
  // recorded but gets no answer, apart from codes 5 and 16, which need none.
  if (v.size() < 517 && code != 5 && code != 16) return;
  std::unique_lock<std::mutex> g(lock);
  switch (code) {
    case 14: {  // Signon
      ++signons_;
      std::vector<uint8_t> r = header(521, 15);
      le32(&r, 5, signonResult);
      const std::u16string name = host::toUtf16(sessionName_);
      // The name field runs from 9 to 521, room for 256 characters; stopping at 255 leaves a zero
      // at the end.
      if (signonResult == 0)
        for (size_t i = 0; i < name.size() && i < 255; ++i) le16(&r, 9 + 2 * i, name[i]);
      // answer() takes lock itself, and a std::mutex cannot be locked twice by one thread, so each
      // case lets go of it first.
      g.unlock();
      answer(pipeNameAt5(v), {r});
      return;
    }
    case 9: {  // Ping
      const std::string pipe = pipeNameAt5(v);
      if (pipe.empty()) return;
      std::vector<uint8_t> r = header(5, pingCode);
      g.unlock();
      answer(pipe, {r});
      return;
    }
    case 8:  // PipeClose
      g.unlock();
      closeResponse(pipeNameAt5(v));
      return;
    case 1: {  // FileSpaceID
      std::vector<uint8_t> r = header(9, 2);
      le32(&r, 5, fsState);
      g.unlock();
      answer(pipeNameAt5(v), {r});
      return;
    }
    case 3: {  // QueryObj
      std::vector<std::vector<uint8_t>> out;
      // With silentQuery the client's pipe is still connected to, but nothing is written.
      // Otherwise rawAnswers, when set, replace the verbs built from entries.
      if (!silentQuery) {
        if (!rawAnswers.empty())
          out = rawAnswers;
        else
          for (const Entry& e : entries) out.push_back(queryObjResp(e));
      }
      g.unlock();
      answer(pipeNameAt5(v), out);
      return;
    }
    case 6: {  // QueryIncNeeded
      std::vector<std::vector<uint8_t>> out;
      if (get32(v, 526) == 1) {
        std::vector<uint8_t> r = header(9, 7);
        le32(&r, 5, incCount);
        out.push_back(r);
      } else {
        for (const auto& d : incDirs) {
          std::vector<uint8_t> r = header(static_cast<uint32_t>(9 + 2 * d.size()), 7);
          for (size_t i = 0; i < d.size(); ++i) le16(&r, 9 + 2 * i, d[i]);
          out.push_back(r);
        }
        out.push_back(header(10, 7));  // an empty name: the end
      }
      g.unlock();
      answer(pipeNameAt5(v), out);
      return;
    }
    case 11: {  // LockJournal
      std::vector<uint8_t> r = header(7, 13);
      le16(&r, 5, lockResult);
      g.unlock();
      answer(pipeNameAt5(v), {r});
      return;
    }
    default:  // Notify, CloseSession: nothing to answer
      return;
  }
}

void FakeJournalService::answer(const std::string& pipe, const std::vector<std::vector<uint8_t>>& verbs) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> g(lock);
    // Copied under the lock and called without it, so the hook may use methods that take lock.
    hook = beforeAnswer;
  }
  if (hook) hook(pipe);
  auto c = std::make_shared<host::PipeConnection>();
  if (c->connect(pipe) != 0) return;
  for (const auto& v : verbs)
    if (c->write(v.data(), v.size()) != 0) break;
  std::lock_guard<std::mutex> g(lock);
  // Holding the connection here keeps it open after the last write; a later answer to the same
  // pipe name replaces it.
  responses_[pipe] = c;
}

void FakeJournalService::closeResponse(const std::string& pipe) {
  std::lock_guard<std::mutex> g(lock);
  responses_.erase(pipe);
}

std::vector<FakeJournalService::Received> FakeJournalService::received() {
  std::lock_guard<std::mutex> g(lock);
  return received_;
}

std::vector<FakeJournalService::Received> FakeJournalService::receivedOf(uint8_t code) {
  std::vector<Received> out;
  for (auto& r : received())
    if (r.code == code) out.push_back(r);
  return out;
}

bool FakeJournalService::waitFor(uint8_t code, size_t count) {
  std::unique_lock<std::mutex> g(lock);
  // Counts from the first verb ever received, so one that came before this call counts too.
  return receivedCv_.wait_for(g, std::chrono::seconds(10), [&] {
    return static_cast<size_t>(std::count_if(received_.begin(), received_.end(),
                                             [&](const Received& r) { return r.code == code; })) >= count;
  });
}

}  // namespace qeltest
