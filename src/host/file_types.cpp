/*
 * Answers file-type queries from GLib's content-type functions, converting between the caller's
 * UTF-16 and GLib's UTF-8. Callers go through fileTypes(), which picks the replacement provider if
 * one is set and the GLib one otherwise. The two lookups clear their output first and fill it only
 * on success, so a failed lookup leaves an empty string.
 */
#include "host/file_types.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>

#include "host/utf.h"
#include "host/win_error.h"

namespace host {

namespace {

struct GFreer {
  void operator()(gchar* p) const { g_free(p); }
};
using GText = std::unique_ptr<gchar, GFreer>;

class GlibFileTypes : public FileTypes {
 public:
  uint32_t openRoot() override {
    GList* types = g_content_types_get_registered();
    const bool any = types != nullptr;
    // The caller owns both the list and its strings; an empty list is null, which g_list_free_full
    // accepts.
    g_list_free_full(types, g_free);
    return any ? 0u : uint32_t{kErrFileNotFound};
  }

  uint32_t extensionClass(std::u16string_view extension, std::u16string* className) override {
    className->clear();
    const std::string ext = toUtf8(extension);
    // A lone "." has no extension, and a slash would change which part of the made-up name below
    // counts as the file name.
    if (ext.size() < 2 || ext.front() != '.' || ext.find('/') != std::string::npos)
      return kErrFileNotFound;
    gboolean uncertain = TRUE;
    // With no data passed, the guess rests on the name alone: ".txt" is looked up as "file.txt".
    GText type(g_content_type_guess(("file" + ext).c_str(), nullptr, 0, &uncertain));
    if (type == nullptr || uncertain) return kErrFileNotFound;
    GText mime(g_content_type_get_mime_type(type.get()));
    if (mime == nullptr || std::string(mime.get()) == "application/octet-stream")
      return kErrFileNotFound;
    *className = toUtf16(mime.get());
    return 0;
  }

  uint32_t classDescription(std::u16string_view className, std::u16string* description) override {
    description->clear();
    const std::string mime = toUtf8(className);
    if (mime.empty()) return kErrFileNotFound;
    GText type(g_content_type_from_mime_type(mime.c_str()));
    if (type == nullptr || g_content_type_is_unknown(type.get())) return kErrFileNotFound;
    GText text(g_content_type_get_description(type.get()));
    if (text == nullptr || *text.get() == '\0') return kErrFileNotFound;
    *description = toUtf16(text.get());
    return 0;
  }
};

std::atomic<FileTypes*> gReplacement{nullptr};

}  // namespace

// The pointer is read afresh on each call, so a replacement must outlive the references handed out
// here.
FileTypes& fileTypes() {
  static GlibFileTypes real;
  FileTypes* r = gReplacement.load();
  return r != nullptr ? *r : real;
}

void setFileTypes(FileTypes* replacement) { gReplacement = replacement; }

}  // namespace host
