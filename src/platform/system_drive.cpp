/*
 * Derives the system drive letter from the host's system directory, defaulting to 'C'.
 */
#include "platform/system_drive.h"

#include <string>

#include "host/system_facts.h"

qsChar psGetSystemDrive() {
  const std::u16string dir = host::systemDirectory();
  qsChar c = dir.empty() ? u'C' : dir[0];
  if (c >= u'a' && c <= u'z') c = static_cast<qsChar>(c - u'a' + u'A');
  return c;
}
