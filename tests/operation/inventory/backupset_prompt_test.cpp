// The backup-set volume prompt the client registers: the volume named and
// its kind go to the status output's backup-set message, and what the
// output chose comes back (a tape or a file, another name, or none: the
// user's stop); and the class of a volume by its name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/util/rc.h"
#include "operation/inventory/backupset_prompt.h"
#include "operation/progress/status_output.h"
#include "operation/progress/tasklet_msg.h"

namespace {

// A status output whose backup-set message sees the request and answers
// with the kind and name it was given.
class ChoosingOutput : public DccBStatusOutput {
 public:
  int ccMsgQueryBackupSetGetVolume(DccStatusBlock*, DccTaskletMsg* msg) override {
    auto* b = dynamic_cast<DccTaskletMsgBackupset*>(msg);
    if (b == nullptr) return RC_SYSTEM_ERROR;
    std::memcpy(&seenKind, b->volumeBuffer, 4);
    seenName = reinterpret_cast<const char16_t*>(b->volumeBuffer + 4);
    std::memcpy(b->volumeBuffer, &kind, 4);
    std::memset(b->volumeBuffer + 4, 0, (name.size() + 1) * 2);
    std::memcpy(b->volumeBuffer + 4, name.data(), name.size() * 2);
    return answer;
  }
  int32_t kind = 0, seenKind = -1;
  std::u16string name, seenName;
  int answer = RC_GO_ON;
};

TEST(BackupSetPrompt, TheStatusOutputChoosesTheVolume) {
  struct Case {
    const char* what;
    int32_t kind;
    const char16_t* name;
    int answer;
    int rc;
    uint8_t deviceClass;
  } cases[] = {
      {"another file", 0, u"/sets/vol2", RC_GO_ON, RC_GO_ON, HL_VOLUME_FILE},
      {"a tape", 1, u"/dev/nst1", RC_GO_ON, RC_GO_ON, HL_VOLUME_TAPE},
      {"no name", 0, u"", RC_GO_ON, RC_ABORT_BY_CLIENT, HL_VOLUME_TAPE},
      {"stopped", 0, u"/x", RC_ABORT_BY_CLIENT, RC_ABORT_BY_CLIENT, HL_VOLUME_TAPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ChoosingOutput out;
    out.kind = c.kind;
    out.name = c.name;
    out.answer = c.answer;
    hlVolumeRequest r{u"/dev/nst0", 2, 1, HL_VOLUME_TAPE};
    EXPECT_EQ(hlStatusOutputVolumePrompt(&out, &r), c.rc);
    // The output saw the volume named, a tape.
    EXPECT_EQ(out.seenKind, 1);
    EXPECT_EQ(out.seenName, u"/dev/nst0");
    EXPECT_EQ(r.deviceClass, c.deviceClass);
    if (c.rc == RC_GO_ON) {
      EXPECT_EQ(std::u16string(r.volumeName), c.name);
    }
  }
}

TEST(BackupSetPrompt, TheClassOfAVolumeByItsName) {
  const struct {
    const char16_t* name;
    uint8_t cls;
  } cases[] = {{u"/dev/nst0", HL_VOLUME_TAPE}, {u"/dev/st12", HL_VOLUME_TAPE}, {u"/dev/nst", HL_VOLUME_FILE},
               {u"/dev/nst0x", HL_VOLUME_FILE}, {u"/sets/dev/nst0", HL_VOLUME_FILE}, {u"C:\\set.vol", HL_VOLUME_FILE}};
  for (const auto& c : cases) EXPECT_EQ(hlVolumeClassOf(c.name), c.cls) << std::string(c.name, c.name + 3);
  EXPECT_EQ(hlVolumeClassOf(nullptr), HL_VOLUME_FILE);
}

}  // namespace
