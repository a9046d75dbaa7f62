/*
 * Implements four of the optional volume and name functions over the host layer and publishes them
 * in fioW2k. They refuse a null input or output buffer, get their text from the host, pass a host
 * error on unchanged and leave the size check to copyOut. fioFillW2kFunctions has to run before a
 * caller can find them, as the table starts out null.
 */
#include "fileio/volume/w2k_functions.h"

#include <cstring>
#include <string>
#include <vector>

#include "host/system_facts.h"
#include "host/volume_paths.h"
#include "host/win_error.h"

fioW2kFunctions fioW2k;

namespace {

size_t length(const qsChar* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Copies text and its terminator into out (chars characters): 0, or 234
// (more data) when it does not fit.
uint32_t copyOut(const std::u16string& text, qsChar* out, uint32_t chars) {
  // The terminator counts: a 3-character text needs chars to be 4. On 234 nothing is written to
  // out.
  if (text.size() + 1 > chars) return host::kErrMoreData;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(qsChar));
  return host::kErrSuccess;
}

uint32_t volumePathName(const qsChar* file, qsChar* volumePath, uint32_t chars) {
  if (file == nullptr || volumePath == nullptr) return host::kErrInvalidParameter;
  std::u16string path;
  if (uint32_t rc = host::volumePathOf(std::u16string_view(file, length(file)), &path)) return rc;
  return copyOut(path, volumePath, chars);
}

uint32_t volumeNameForMountPoint(const qsChar* mountPoint, qsChar* volumeName, uint32_t chars) {
  if (mountPoint == nullptr || volumeName == nullptr) return host::kErrInvalidParameter;
  std::u16string name;
  if (uint32_t rc = host::volumeNameOf(std::u16string_view(mountPoint, length(mountPoint)), &name)) {
    return rc;
  }
  return copyOut(name, volumeName, chars);
}

// The path names as a list of terminated names ended by an empty one.
uint32_t volumePathNamesForVolumeName(const qsChar* volumeName, qsChar* names, uint32_t chars,
                                      uint32_t* needed) {
  if (volumeName == nullptr || names == nullptr) return host::kErrInvalidParameter;
  std::vector<std::u16string> paths;
  if (uint32_t rc =
          host::volumePathNames(std::u16string_view(volumeName, length(volumeName)), &paths)) {
    return rc;
  }
  std::u16string list;
  for (const auto& p : paths) list += p + u'\0';
  if (needed) *needed = static_cast<uint32_t>(list.size() + 1);
  return copyOut(list, names, chars);
}

uint32_t computerNameEx(int /*format*/, qsChar* name, uint32_t* chars) {
  if (name == nullptr || chars == nullptr) return host::kErrInvalidParameter;
  std::u16string n = host::computerName();
  // The count includes the terminator on failure but not on success: for HOST, room 4 gives 234
  // with 5, and room 5 gives 0 with 4.
  if (uint32_t rc = copyOut(n, name, *chars)) {
    *chars = static_cast<uint32_t>(n.size() + 1);
    return rc;
  }
  *chars = static_cast<uint32_t>(n.size());
  return host::kErrSuccess;
}

}  // namespace

void fioFillW2kFunctions() {
  fioW2k.GetVolumePathName = volumePathName;
  fioW2k.GetVolumeNameForVolumeMountPoint = volumeNameForMountPoint;
  fioW2k.GetVolumePathNamesForVolumeName = volumePathNamesForVolumeName;
  fioW2k.GetComputerNameEx = computerNameEx;
}
