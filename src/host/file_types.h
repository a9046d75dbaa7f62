// The registry's file-type root (HKEY_CLASSES_ROOT) for reading: the class
// of a file name extension and the description of a class, over the
// shared MIME database through GLib. An extension's class is the MIME
// type GLib guesses for a file of that extension; a guess GLib is not sure
// of, or the generic "application/octet-stream", is no class. A class's
// description is GLib's for that type.
//
// Read-only; thread-safe. Tests may set a provider of their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

class FileTypes {
 public:
  virtual ~FileTypes() = default;
  // 0 when the root can be read; 2 when the MIME database is missing.
  virtual uint32_t openRoot() = 0;
  // The class of ".ext" (the leading point included): 0, or 2 for none.
  virtual uint32_t extensionClass(std::u16string_view extension, std::u16string* className) = 0;
  // The class's description: 0, or 2 for an unknown class.
  virtual uint32_t classDescription(std::u16string_view className, std::u16string* description) = 0;
};

// The provider the process uses (GLib's unless replaced); null returns to
// it. The caller keeps ownership of one it sets.
FileTypes& fileTypes();
void setFileTypes(FileTypes* replacement);

}  // namespace host
