/*
 * Answers the session service calls from the plain fields and maps of a FakeSession, which a test
 * sets and inspects directly. The constructor registers the table and makes itself the prompt's
 * owner, and the destructor clears both, so only one fake session may live at a time.
 */
#include "comm/crypt/fake_session.h"

#include <cstring>

#include "comm/crypt/pswd_store.h"

namespace qeltest {

namespace {

FakeSession* self(Sess* s) { return reinterpret_cast<FakeSession*>(s); }
FakeSession* gPromptOwner = nullptr;

int fakePrompt(pswdObject*) {
  FakeSession* f = gPromptOwner;
  ++f->prompts;
  // Copying at most 64 characters into the 65-byte zeroed field keeps its last byte as the
  // terminator.
  if (f->promptRc == 0) std::strncpy(f->signOnPassword, f->promptAnswer.c_str(), 64);
  return f->promptRc;
}

const commSessServices kFake = {
    [](Sess* s, uint8_t id) -> const qsChar* {
      // A text attribute that was not set answers null, while the number maps answer 0 through
      // operator[].
      auto it = self(s)->text.find(id);
      return it == self(s)->text.end() ? nullptr : it->second.c_str();
    },
    [](Sess* s, uint8_t id) -> uint8_t { return self(s)->u8[id]; },
    [](Sess* s, uint8_t id, uint8_t v) { self(s)->u8[id] = v; },
    [](Sess* s, uint8_t id) -> uint32_t { return self(s)->u32[id]; },
    [](Sess* s, uint8_t id, uint32_t v) { self(s)->u32[id] = v; },
    [](Sess* s, int f) -> int { return f == SESS_FUNC_STORED_PASSWORDS && self(s)->storedPasswordsFunction; },
    [](Sess* s) -> char* { return self(s)->signOnPassword; },
    [](Sess* s) -> pswdObject* { return &self(s)->pfi; },
    [](Sess*) -> int { return 0; },
    [](Sess* s) -> optStruct* { return self(s)->opt; },
    [](Sess* s) { ++self(s)->closed; },
    [](Sess* s) -> int { return self(s)->clientType; },
};

}  // namespace

FakeSession::FakeSession(const std::u16string& node, const std::u16string& server) {
  text[SESS_ATTR_PSWD_NODE_NAME] = node;
  text[SESS_ATTR_SERVER_NAME] = server;
  char key[17];
  psMakePswdKey(key, node.c_str());
  std::memcpy(pfi.nameHash, key, 16);
  pfi.prompt = fakePrompt;
  gPromptOwner = this;
  commSetSessServices(&kFake);
}

FakeSession::~FakeSession() {
  commSetSessServices(nullptr);
  gPromptOwner = nullptr;
}

}  // namespace qeltest
