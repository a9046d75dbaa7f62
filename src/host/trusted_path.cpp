/*
 * Checks a stat record's type, owner and write bits: mode 0755 passes, 0775 fails on the group
 * bit.
 */
#include "host/trusted_path.h"

#include <unistd.h>

namespace host {

bool trustedInstallEntry(const struct stat& st, bool wantDirectory) {
  if (wantDirectory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace host
