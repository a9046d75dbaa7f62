// The two ways LinuxFileSystem resolves paths beneath a root (openat2 where
// the kernel takes it, the walk of one name at a time), for suites that run
// every case through both:
//   INSTANTIATE_TEST_SUITE_P(Resolutions, MyTest, qeltest::kBeneathResolutions,
//                            qeltest::beneathResolutionName);
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/file_system.h"

namespace qeltest {

inline const auto kBeneathResolutions =
    ::testing::Values(host::BeneathResolution::kAuto, host::BeneathResolution::kWalk);

inline std::string beneathResolutionName(
    const ::testing::TestParamInfo<host::BeneathResolution>& info) {
  return info.param == host::BeneathResolution::kAuto ? "Openat2" : "Walk";
}

}  // namespace qeltest
