// Runs one include-exclude preview into a file, for the preview's tests
// over a fake scan and over the file layer's real one.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "options/ie_preview.h"

namespace prevtest {

// The two header lines of a preview made at 2026-12-17 08:30:05 UTC.
inline constexpr const char* kHeader =
    "Include-exclude preview of 12/17/2026 08:30:05\n"
    "Name\tSize\tType\tState\tPattern\tSource\tManagement class\n";

// Previews r into the file fileName (a client name). The walk's rc goes
// into *walkRc, or must be 0 without one; the console copy, when r asks
// for it, into *console.
inline void RunPreview(const std::u16string& fileName, const prevRequest& r,
                       std::string* console = nullptr, int* walkRc = nullptr) {
  std::unique_ptr<prevFile> file;
  ASSERT_EQ(prevOpenFile(fileName.c_str(), &file), 0);
  char* echo = nullptr;
  size_t echoSize = 0;
  FILE* stream = open_memstream(&echo, &echoSize);
  file->console = r.consoleEcho ? stream : nullptr;
  int rc = prevWalkDir(nullptr, &r, file.get());
  if (walkRc != nullptr) *walkRc = rc;
  else EXPECT_EQ(rc, 0);
  EXPECT_EQ(prevCloseFile(&file), 0);
  fclose(stream);
  if (console != nullptr) *console = std::string(echo, echoSize);
  free(echo);
}

}  // namespace prevtest
