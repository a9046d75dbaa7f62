/*
 * Lower-cases a copy of a path and makes a file spec from its UNC name.
 */
#include "client/unc_file_spec.h"

#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/fs_names.h"

fileSpec* psNewUncFileSpec(const qsChar* path) {
  if (path == nullptr || path[0] == 0) return nullptr;
  std::u16string lower(path);
  // Works in place, hence the copy: the caller's path stays unchanged.
  StrLwr(lower.data());
  std::vector<qsChar> unc(PS_UNC_NAME_CHARS, 0);
  if (psGetUncName(unc.data(), lower.c_str()) != 0) return nullptr;
  return fmNewFileSpec(unc.data(), u"", u"");
}
