// Settings files of sections and keys, read and written the way the
// original platform's profile-string functions do:
//
//   ; a comment
//   [section]
//   key=value
//
// The file is UTF-8 (a leading byte-order mark is skipped); its names and
// values are wide texts here. Section and key names compare without regard
// to case (full Unicode case folding). A line is trimmed of blanks before
// it is looked at; a section header runs from "[" to the last "]" of its
// line; a key line is the first "=" with the trimmed name before it and
// the trimmed value after it, and a value in one pair of matching quotes
// (" or ') reads without them. Lines before the first section, comments,
// blank lines and lines without "=" are no keys, and every write keeps
// them as they are. Where a section or a key appears twice, the first
// counts.
//
// A write reads the file, changes the one line (or adds the section and
// the key where they are missing, creating the file), and replaces the
// file whole through AtomicReplace: a reader or a crash sees the old or
// the new file, never a part. Writers of one file are serialised by an
// exclusive lock on ".<name>.lock" beside it, which holds between threads
// and between processes. A value written with blanks at either end, or in
// matching quotes, is written inside one more pair of quotes, so that it
// reads back as it was given.
//
// Every call answers 0 or a Win32 error number: 2 (kErrFileNotFound) for a
// missing file, 1168 (kErrNotFoundAttr) for a missing section or key, 87
// for a name or value that cannot be written (empty or blank-edged names,
// a key with "=" or beginning with "[" or ";", a line end or NUL in any),
// 13 (kErrInvalidData) for a file larger than kProfileMaxBytes, and the
// file system's errors. Safe for any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The largest settings file read or written.
constexpr size_t kProfileMaxBytes = 4u << 20;

struct ProfileEntry {
  std::u16string key;
  std::u16string value;
};

// The value of key in section. When the file, the section or the key is
// missing, *out is def and the answer 2 or 1168.
uint32_t profileGetString(const std::string& path, std::u16string_view section,
                          std::u16string_view key, std::u16string_view def, std::u16string* out);
// The keys of a section with their values, in the file's order (a repeated
// key once, with its first value). 2 or 1168 leave *out empty.
uint32_t profileGetSection(const std::string& path, std::u16string_view section,
                           std::vector<ProfileEntry>* out);
// Every line of a section as it stands (trimmed; key lines and lines
// without "=" alike, comments and blank lines left out), in the file's
// order. 2 or 1168 leave *out empty.
uint32_t profileGetSectionLines(const std::string& path, std::u16string_view section,
                                std::vector<std::u16string>* out);
// The names of the file's sections, in the file's order, each once.
uint32_t profileGetSectionNames(const std::string& path, std::vector<std::u16string>* out);

// Sets key in section to value; the file, the section and the key are
// made when missing; everything else stays.
uint32_t profileWriteString(const std::string& path, std::u16string_view section,
                            std::u16string_view key, std::u16string_view value);
// Removes the key's lines from the section (0 also when there was none;
// a missing file stays missing).
uint32_t profileDeleteKey(const std::string& path, std::u16string_view section,
                          std::u16string_view key);
// Removes the section with all its lines (0 also when there was none).
uint32_t profileDeleteSection(const std::string& path, std::u16string_view section);
// Replaces the section's lines with these keys (the section made when
// missing, at the end of the file).
uint32_t profileWriteSection(const std::string& path, std::u16string_view section,
                             const std::vector<ProfileEntry>& entries);

}  // namespace host
