/*
 * Loads libraries and looks up entry points through the host layer; the two Dyna functions
 * translate a failure with TransWin32RC, while psGetProcAddress reduces it to 1.
 */
#include "platform/dyna_load.h"

#include <string_view>

#include "common/string/mb_convert.h"
#include "host/dynlib.h"
#include "platform/win32_rc.h"

int DynaLoadLibrary(const qsChar* name, void** module) {
  *module = nullptr;
  const uint32_t err = host::loadLibrary(
      name != nullptr ? std::u16string_view(name) : std::u16string_view(),
      module);
  if (err == 0) return 0;
  return TransWin32RC(err, u"DynaLoadLibrary() LoadLibrary", 0);
}

int DynaLoadFunction(void* module, const qsChar* name, void** address) {
  *address = nullptr;
  char mbName[kDynaEntryNameMax + 1];
  // This default stands for a null, unconvertible or overlong name. n may be 255 at most, so the
  // terminator fits in the 256-byte buffer.
  uint32_t err = host::kErrProcNotFound;
  if (name != nullptr) {
    const long n = qstr::WideToMb(mbName, name, sizeof mbName);
    if (n >= 0 && n <= kDynaEntryNameMax) {
      mbName[n] = '\0';
      err = host::libraryEntry(module, mbName, address);
    }
  }
  if (err == 0) return 0;
  return TransWin32RC(err, u"DynaLoadFunction() GetProcAddress", 0);
}

int psGetProcAddress(void* module, const char* name, void** address) {
  return host::libraryEntry(module, name, address) == 0 ? 0 : 1;
}
