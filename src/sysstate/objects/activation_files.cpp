/*
 * Recognises the files of the activation store by searching a lower-cased copy of the path for
 * fixed names.
 */
#include "sysstate/objects/activation_files.h"

#include <string>

#include "common/trace/test_flags.h"

namespace {

// The store's files, lower-cased.
const char16_t* const kActivationFiles[] = {
    u"7b296fb0-376b-497e-b012-9c450e1b7327-2p-0.c7483456-a289-439d-8115-601632d005a0",
    u"7b296fb0-376b-497e-b012-9c450e1b7327-2p-1.c7483456-a289-439d-8115-601632d005a0",
    u"7b296fb0-376b-497e-b012-9c450e1b7327-5p-0.c7483456-a289-439d-8115-601632d005a0",
    u"7b296fb0-376b-497e-b012-9c450e1b7327-5p-1.c7483456-a289-439d-8115-601632d005a0",
};
// The most of a path looked at.
constexpr size_t kPathChars = 1024;

}  // namespace

int psIsWpaFile(const qsChar* path) {
  if (path == nullptr || TF_DISABLESKIPWPAFILES.set) return 0;
  std::u16string lower;
  // Only A to Z are folded, which suffices for these names; a name added to the table must be
  // lower-case to match.
  for (size_t i = 0; i < kPathChars && path[i] != 0; ++i) {
    char16_t c = path[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    lower.push_back(c);
  }
  // A name counts wherever it occurs in the path, even inside a longer one.
  for (const char16_t* name : kActivationFiles)
    if (lower.find(name) != std::u16string::npos) return 1;
  return 0;
}
