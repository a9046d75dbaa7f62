// The VSS layer against the storage-server stand-in over TCP: a signed-on
// session with the server's policy set and the system state's VSS file
// space registered, local snapshot management off, and a maker of group
// objects of that file space as the system-state backup makes them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "backup/txn/group_leader.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/sess_fs_tables.h"
#include "options/opt_block.h"
#include "options/policy_set.h"
#include "session/core/sess_release_hook.h"
#include "session/verbs/cu_fs_verbs.h"
#include "session/verbs/cu_insert_services.h"
#include "session/verbs/cu_policy_names.h"
#include "session/verbs/cu_psqry.h"
#include "host/volumes.h"
#include "standin_server/standin_fixture.h"
#include "support/temp_dir.h"
#include "vss/records/exclude_cache.h"
#include "vss/backup/local_backups.h"
#include "vss/records/vss_request.h"

namespace qeltest {

inline constexpr char16_t kVssStateFs[] = u"NODE1\\SystemState\\NULL\\System State\\SystemState";

inline qsDate vssDate(int year, int mon, int day, int hour, int min, int sec) {
  qsDate d{};
  d.year[0] = static_cast<uint8_t>(year >> 8);
  d.year[1] = static_cast<uint8_t>(year);
  d.mon = static_cast<uint8_t>(mon);
  d.day = static_cast<uint8_t>(day);
  d.hour = static_cast<uint8_t>(hour);
  d.min = static_cast<uint8_t>(min);
  d.sec = static_cast<uint8_t>(sec);
  return d;
}

class VssStandInTest : public StandInTest {
 protected:
  void SetUp() override { SetUpWith(""); }
  void SetUpWith(const std::string& config) {
    StandInTest::SetUp();
    // The requestors these tests make keep their files on a drive of the
    // test's own, never on the machine's.
    volumes_.clear();
    volumes_.setDrive(u'C', drive_.path());
    host::setVolumes(&volumes_);
    keyInitGlobalKeyRing();
    saved_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    psqSetSessionServices(sessPolicySetServices());
    cuRegisterInsertServices(cuPolicySetNameServices());
    sessSetReleaseHook(ctDropSessionTables);
    vssSetSkipLocalPolicy(true);
    configure("node NODE1 secret\nfunction 6 yes\nfunction 15 yes\nfunction 18 yes\nfunction 23 yes\nfunction 29 yes\n" + config);
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
    ASSERT_EQ(0, cuFSAdd(sess, kVssStateFs, u"VSS", nullptr, 0, u'\\', 0, 0, 0));
    ASSERT_EQ(0, cuFSQry(sess, nullptr, kVssStateFs, 0));
    cuFSQryEntry fs{}, more{};
    ASSERT_EQ(0, cuGetFSQryResp(sess, &fs));
    ASSERT_EQ(RC_FINISHED, cuGetFSQryResp(sess, &more));
    fsId = fs.fsID;
    ASSERT_NE(fsId, 0u);
  }
  void TearDown() override {
    vssDeleteExcludeCache();
    host::setVolumes(nullptr);
    vssSetSkipLocalPolicy(false);
    cuResetInsertServices();
    psqSetSessionServices(nullptr);
    optSetGlobalOptions(saved_);
    keyTermGlobalKeyRing();
    StandInTest::TearDown();
    sessSetReleaseHook(nullptr);
  }

  // The record of a VSS group object: a plain object's with the group block
  // of date, destination and flags, and the size.
  static Attrib groupRecord(const qsDate& when, uint8_t destination, uint16_t flags, uint64_t size) {
    Attrib a{};
    a.os = 22;
    a.client = 1;
    a.type = 4;
    a.fileSize = size;
    EXPECT_EQ(0, vssGroupBlockToAttrib(when, destination, flags, &a));
    return a;
  }
  // A VSS object of the file space with that record; a member of parent
  // when one is given.
  uint64_t leader(const std::u16string& hl, const std::u16string& ll, uint64_t parent, const qsDate& when,
                  uint16_t flags, uint64_t size = 0, uint8_t objType = 20) {
    fileSpec* s = fmNewFileSpec(kVssStateFs, hl.c_str(), ll.c_str());
    fmSetFsID(s, fsId);
    fmSetGroupFlag(s, 1);
    const Attrib a = groupRecord(when, VSS_DEST_SERVER, flags, size);
    uint64_t id = 0;
    EXPECT_EQ(0, baCreateGroupLeader(sess, s, &a, static_cast<uint32_t>(parent >> 32), static_cast<uint32_t>(parent),
                                     &id, objType));
    fmDeleteFileSpec(s);
    return id;
  }

  optStruct* saved_ = nullptr;
  uint32_t fsId = 0;
  TempDir drive_;
  host::VolumeTable volumes_;
};

}  // namespace qeltest
