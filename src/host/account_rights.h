// User rights of accounts (the local security policy's "log on as a
// service" and the like). Linux has no such policy, so the rights are kept
// in the registry store: HKEY_LOCAL_MACHINE "SECURITY\Policy\Accounts\<name>",
// the multi-string "Rights", one right a text, in the order granted. An
// account is a user or group the system knows (getpwnam_r, getgrnam_r).
//
// Every operation answers 0 or a Win32 error number: 1332 for a name that
// is no account. Thread-safe (the registry's own locking).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum : uint32_t { kErrNoneMapped = 1332 };

inline constexpr char16_t kAccountRightsKey[] = u"SECURITY\\Policy\\Accounts";

// 0 when the name is a user or group of this system.
uint32_t lookupAccount(std::u16string_view name);
// The account's rights; an account without any has none (0, empty).
uint32_t accountRights(std::u16string_view name, std::vector<std::u16string>* rights);
// Grants the right (0 also when the account holds it already), or takes
// it back (0 also when it did not hold it).
uint32_t addAccountRight(std::u16string_view name, std::u16string_view right);
uint32_t removeAccountRight(std::u16string_view name, std::u16string_view right);

}  // namespace host
