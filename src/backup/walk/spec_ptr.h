// A file spec that owns its pool, freed (fmDeleteFileSpec) when it goes.
#pragma once

#include <memory>

#include "fileio/names/file_spec.h"

struct baSpecDeleter {
  void operator()(fileSpec* spec) const {
    if (spec != nullptr) fmDeleteFileSpec(spec);
  }
};
using baSpecPtr = std::unique_ptr<fileSpec, baSpecDeleter>;
