// A scripted remote client agent on loopback TCP, with the client acceptor
// in front of it: the acceptor port answers diRequestConnection with the
// agent's port as text and closes; the agent port takes any number of
// sessions at once, each on a thread of its own, and for each one plays the
// agent's side of identify, sign-on and the challenge and answer under the
// node password (DES-56), then answers what the client sends after that.
//
// Its verbs are laid out here, field by field, from the client-to-client
// layouts (session/c2c/c2c_verb_format.h), not with the client's packers.
//
// After the credentials are proven, every verb the client sends is recorded
// with its session; Data verbs are gathered as the file the client puts.
// What the agent answers is the script's: a handler called for each verb
// (the default answers diPing with diPing and diEndTxn with diEndTxn vote 0,
// reason 0). Every read gives up after a few seconds so that a client that
// never sends fails the test instead of hanging it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qeltest {

class C2CAgentPeer {
 public:
  struct Options {
    std::string nodePassword = "SECRET";   // the node's password
    std::string adminPassword = "ADMINPW"; // an administrator's (user-id field)
    std::u16string platform;               // the agent's platform name
    std::u16string serverName = u"SRV1";
    int authentication = 1;                // 0: the agent runs without it
    uint16_t identifyResult = 0;
    uint16_t signOnResult = 0;
    bool wrongEcho = false;                // answer with a challenge it did not get
  };

  // One session of the agent, as seen so far.
  struct Session {
    int index = 0;                         // 1 for the first accepted
    std::u16string nodeName;               // from diIdentify
    std::u16string signOnId;               // from diSignOn
    bool authenticated = false;
    bool asAdministrator = false;          // proven in the user-id field
    bool tokenAnswered = false;            // the client answered the agent's challenge
    std::vector<std::string> verbs;        // after authentication, in order
    int pings = 0;
    std::u16string remoteFile;             // of icPerformAction
    std::string fileData;                  // the Data verbs' bytes
    std::vector<size_t> dataSizes;         // bytes of each Data verb
    bool disconnected = false;             // diDisconnect came
    bool closed = false;                   // the connection ended
  };

  // What to send back for a verb (whole verbs, in order; none: nothing).
  using Handler = std::function<std::vector<std::string>(const Session&, const std::string& verb)>;

  explicit C2CAgentPeer(Options options);
  ~C2CAgentPeer();
  C2CAgentPeer(const C2CAgentPeer&) = delete;
  C2CAgentPeer& operator=(const C2CAgentPeer&) = delete;

  uint16_t acceptorPort() const { return cadPort_; }
  uint16_t agentPort() const { return agentPort_; }
  void setHandler(Handler handler);

  // A copy of the sessions so far.
  std::vector<Session> sessions();
  // Waits up to ms (real time) until pred holds of the sessions.
  bool waitFor(const std::function<bool(const std::vector<Session>&)>& pred, int ms = 5000);

  // Verb codes (extended header) the handlers look at.
  static uint32_t codeOf(const std::string& verb);
  // The agent's verbs: diEndTxn, diPing, diBackupResp (fs, hl, ll, result).
  static std::string endTxn(uint8_t vote, uint16_t reason);
  static std::string ping();
  static std::string backupResp(const std::u16string& fs, const std::u16string& hl,
                                const std::u16string& ll, uint16_t resultCode);
  // A verb of the code with its fixed part only (version 1, the rest zero):
  // an answer the client does not expect.
  static std::string plain(uint32_t code, uint32_t fixed);
  // The default answers.
  static std::vector<std::string> defaultAnswer(const Session&, const std::string& verb);

 private:
  void acceptorLoop();
  void agentLoop();
  void serve(int fd, int index);
  bool authenticate(int fd, Session* s);
  Session* record(int index);

  Options options_;
  int cadFd_ = -1, agentFd_ = -1;
  uint16_t cadPort_ = 0, agentPort_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread cadThread_, agentThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Session> sessions_;
  std::vector<std::thread> workers_;
  std::vector<int> conns_;
  Handler handler_;
};

}  // namespace qeltest
