// TextProfile: a key=value settings file over a TextLineList, with typed
// getters and setters; TextFile: a named file the setup wizards load, copy
// and save.
//
// A key names the line that begins with it followed by optional blanks and
// "=" (so the key AB never takes the line ABC=1). Keys compare with case.
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/dstring.h"
#include "common/string/qschar.h"
#include "common/util/line_file.h"

// A key with its value stays under this many characters.
constexpr size_t PROFILE_LINE_MAX = 490;

class TextProfile {
 public:
  // An in-memory profile without a file.
  TextProfile();
  // Reads the file; exists() tells whether it had a line.
  explicit TextProfile(const qsChar* fileName);
  ~TextProfile();
  TextProfile(const TextProfile&) = delete;
  TextProfile& operator=(const TextProfile&) = delete;

  // The value text of the key's line (behind "=") and its index, or null
  // with index -1.
  const qsChar* find(const qsChar* key, int32_t* index);
  // 1 with the value (decimal / floating-point conversion), 0 when absent.
  int getInt(const qsChar* key, int32_t* value);
  int getDouble(const qsChar* key, double* value);
  // Copies the value text into buffer (bufferChars characters, cut to
  // fit); 1, or 0 when absent.
  int getString(const qsChar* key, qsChar* buffer, size_t bufferChars);

  // Set key=value: appends or replaces the key's line (modified set), or
  // leaves a line with the same value alone. 1; 0 for a null key, or for
  // setString when key and text reach 490 characters.
  int setInt(const qsChar* key, int32_t value);
  int setDouble(const qsChar* key, double value);
  int setString(const qsChar* key, const qsChar* text);
  // Removes the key's line (modified set when found). 1; 0 for a null key.
  int remove(const qsChar* key);

  // Writes the list to the file when modified and named; 0, or -1 when the
  // write failed (the profile then stays modified).
  int flush();
  // Frees the list and the name.
  void close();

  bool exists() const { return exists_; }
  bool modified() const { return modified_; }

 private:
  int setLine(const qsChar* key, const std::u16string& value);

  TextLineList* lines_ = nullptr;
  bool exists_ = false;
  bool modified_ = false;
  qsChar* fileName_ = nullptr;
};

class TextFile {
 public:
  TextFile();
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Takes the name and reads its lines when it differs from the current
  // one (no list when the file cannot be read); clears the copy flag.
  void open(const qsChar* name);
  // Copies the current file to newName: 1, or 0 after an error box
  // (message 5055 when a name is empty or the file cannot be read, 5107 for
  // the same name in other case or a target that cannot be created).
  int copyTo(const qsChar* newName);
  // With a list: writes it when the copy flag is set (1), else clears the
  // flag (0). Without a list: 1, and the file is left as it is.
  int save();

  TextLineList* lines() { return lines_; }
  bool copied() const { return copied_; }

 private:
  bool copied_ = false;
  TextLineList* lines_ = nullptr;
  DString name_;
};
