/*
 * Checks, grants and revokes a user right by handing the call to the host's rights store; hasRight
 * and setRight both put the account through lookupName first, so they address the same entry.
 */
#include "gui/admin/account_rights.h"

#include <algorithm>
#include <vector>

#include "host/account_rights.h"

std::u16string AccountRights::lookupName(std::u16string_view account) {
  const size_t cut = account.find(u'\\');
  if (cut == std::u16string_view::npos || cut == 0) return std::u16string(account);
  if (account.substr(0, cut) == u".") return std::u16string(account.substr(cut + 1));
  return std::u16string(account);
}

uint32_t AccountRights::hasRight(std::u16string_view account, std::u16string_view right, int* has) {
  *has = 0;
  std::vector<std::u16string> rights;
  if (uint32_t rc = host::accountRights(lookupName(account), &rights)) return rc;
  *has = std::find(rights.begin(), rights.end(), right) != rights.end() ? 1 : 0;
  return 0;
}

uint32_t AccountRights::setRight(std::u16string_view account, std::u16string_view right, int grant) {
  const std::u16string name = lookupName(account);
  return grant ? host::addAccountRight(name, right) : host::removeAccountRight(name, right);
}
