// A test whose drive Q: stands for a private directory, with fileSpec
// records on it that the fixture deletes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/mem_pool.h"
#include "fileio/names/file_spec.h"
#include "host/volumes.h"
#include "support/temp_dir.h"

namespace qeltest {

class DriveQTest : public testing::Test {
 protected:
  void SetUp() override {
    mpInit();
    table_.clear();
    table_.setDrive(u'Q', dir_.path());
    host::setVolumes(&table_);
  }
  void TearDown() override {
    for (fileSpec* s : specs_) fmDeleteFileSpec(s);
    specs_.clear();
    host::setVolumes(nullptr);
  }
  // Q:<hl><ll>; ll carries its leading backslash.
  fileSpec* Spec(const std::u16string& hl, const std::u16string& ll) {
    fileSpec* s = fmNewFileSpec(u"Q:", hl.c_str(), ll.c_str());
    specs_.push_back(s);
    return s;
  }
  // The Linux path of a name below the drive's root.
  std::string Path(const std::string& rel) const { return dir_.path() + "/" + rel; }

  TempDir dir_;
  host::VolumeTable table_;
  std::vector<fileSpec*> specs_;
};

}  // namespace qeltest
