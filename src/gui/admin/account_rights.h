// AccountRights: whether an account holds a user right ("log on as a
// service", "SeServiceLogonRight", for the setup wizards' service login
// page), and granting or revoking one, over the host's rights store
// (host/account_rights.h: the system's users and groups, their rights kept
// by the client). Made on the caller's stack; shows nothing.
//
// An account is "domain\user" or "user"; the domain "." is this machine, so
// ".\user" is looked up as "user"; any other name is looked up as given (a
// name of another domain is no account here: 1332). Every result is a
// Win32 error code, 0 for success.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class AccountRights {
 public:
  // *has 1 when the account holds the right (compared with case), else 0;
  // an account without any right answers 0 with *has 0.
  uint32_t hasRight(std::u16string_view account, std::u16string_view right, int* has);
  // Grants the right (grant non-zero; 0 also when it is held already) or
  // revokes it.
  uint32_t setRight(std::u16string_view account, std::u16string_view right, int grant);

  // The name looked up for an account text.
  static std::u16string lookupName(std::u16string_view account);
};

// The setup wizards know the class by this name.
using DAccountRights = AccountRights;
