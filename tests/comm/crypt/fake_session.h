// A stand-in session for the key ring and stored-password tests: attributes
// in maps, the sign-on password, a password-file record and a prompt.
#pragma once

#include <map>
#include <string>

#include "comm/crypt/crypt_sess_services.h"
#include "common/util/stored_password.h"
#include "options/opt_struct.h"

namespace qeltest {

struct FakeSession {
  std::map<uint8_t, std::u16string> text;
  std::map<uint8_t, uint8_t> u8;
  std::map<uint8_t, uint32_t> u32;
  bool storedPasswordsFunction = false;
  char signOnPassword[65] = {};
  pswdObject pfi{};
  optStruct* opt = nullptr;
  int closed = 0;
  int clientType = 2;
  int prompts = 0;
  int promptRc = 0;
  std::string promptAnswer = "typed-pw";

  FakeSession(const std::u16string& node, const std::u16string& server);
  ~FakeSession();
  Sess* sess() { return reinterpret_cast<Sess*>(this); }
};

}  // namespace qeltest
