// The local snapshot repository as the tests of local snapshot backups
// look into it: what each local version recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "diskmap/lpm_manager.h"
#include "diskmap/lpm_props.h"
#include "diskmap/lsm_manager.h"
#include "host/utf.h"
#include "snapshot/local_snapshot.h"

namespace qeltest {

// The snapshot ids (LM_SNAPSHOTVOL_ID) of each local version the local
// snapshot repository holds, every file space's, for the session's server
// and node. A repository that cannot be opened or locked fails the test.
inline std::vector<std::string> registeredLocalSnapshots(Sess* sess) {
  std::vector<std::string> out;
  std::unique_ptr<CLocalPolicyManager> lpm(CreateLocalPolicyManager(sess));
  EXPECT_NE(lpm, nullptr);
  if (lpm == nullptr) return out;
  CLsmLunManager* m = lpm->repository();
  EXPECT_EQ(0, m->lsmLockLocalRepository(600));
  LsmContainerCopies all;
  EXPECT_EQ(0, m->lsmInquireDataContainers(nullptr, &all));
  for (const auto& dc : all) {
    const LsmText* id = nullptr;
    dc->getProperty(LM_SNAPSHOTVOL_ID, &id);
    out.push_back(id != nullptr ? host::toUtf8(*id) : "");
  }
  m->lsmUnlockLocalRepository();
  return out;
}

}  // namespace qeltest
