// The tree's image nodes: an image the server holds (type 22, or 32 as the
// image of a container) and a local volume for an image operation (23),
// made from an image query's answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fileio/attrib/attrib.h"
#include "gui/controllers/fs_tree.h"
#include "session/verbs/cu_query_resp.h"

namespace {

// Checks how an image query's answer becomes a tree node that can stand without the answer.
// response builds one fixed answer, varying only in name, status and image flags, and each test
// hands it to a factory method of a fresh DcgFileSystemTree. The nodes are read directly and not
// added to the tree, so a test deletes what it made. The fixed size, 4294967303 bytes, would come
// back as 7 if a step kept only 32 bits.
DcgImageQueryResp response(const std::u16string& name, uint32_t status, uint32_t imageFlags) {
  DcgImageQueryResp r;
  r.name = name;
  r.size = (5ull << 32) + 7;  // above 4 GiB
  r.status = status;
  r.imageFlags = imageFlags;
  r.state = 2;
  r.backupDate = {2026, 12, 27, 22, 5, 9};
  r.expiryDate = {2027, 1, 31, 0, 0, 0};
  r.objType = 9;
  return r;
}

TEST(ImageNodes, AnImageTakesItsRecordsFromTheResponse) {
  DcgFileSystemTree tree(CG_FUNC_RESTORE);
  struct Case {
    int container32;
    uint32_t status, imageFlags;
    uint8_t kind;
    int32_t flagWord;
    uint32_t attrFlags;
  } cases[] = {
      {0, 0, 0, CG_NODE_IMAGE, 1, 3 | 0x200},
      {0, 5, 1, CG_NODE_IMAGE, 0, 3},
      {1, 0, 4, CG_NODE_IMAGE_CONTAINER, 1, 3},
  };
  // The rows separate the two inputs: status 0 gives infoWord 1 and status 5 gives 0, while bit
  // 0x200 appears only in the row whose status and image flags are both 0.
  for (const Case& c : cases) {
    DcgImageQueryResp resp = response(u"\\\\host\\d$", c.status, c.imageFlags);
    DcgFsNode* r = tree.cgNewImageNode(u"ignored", &resp, 0, 3, c.container32);
    ASSERT_NE(nullptr, r) << c.status;
    resp.name = u"changed";  // the node keeps its copy
    EXPECT_EQ(c.kind, r->kind);
    EXPECT_EQ(u"\\\\host\\d$", std::u16string(r->label));
    EXPECT_EQ(0, r->firstFlag) << "never expandable";
    EXPECT_EQ(3, r->selection);
    ASSERT_NE(nullptr, r->attrib);
    EXPECT_EQ((5ull << 32) + 7, r->attrib->fileSize);
    EXPECT_EQ(c.attrFlags, r->attrib->attrFlags) << c.status;
    EXPECT_EQ(c.flagWord, r->infoWord) << c.status;
    ASSERT_NE(nullptr, r->serverRecord);
    EXPECT_EQ(2, r->serverRecord->objState);
    // The dates in the wire form: the year big-endian, then month, day,
    // hour, minute, second.
    const uint8_t backup[7] = {0x07, 0xEA, 12, 27, 22, 5, 9};
    // 2027 is 0x07EB, so the high byte 0x07 comes first; the other fields take one byte each.
    const uint8_t expiry[7] = {0x07, 0xEB, 1, 31, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(backup, r->serverRecord->insDate, 7));
    EXPECT_EQ(0, std::memcmp(expiry, r->serverRecord->expDate, 7));
    EXPECT_EQ(9, r->serverRecord->objType);
    ASSERT_NE(nullptr, r->image);
    EXPECT_EQ(u"\\\\host\\d$", r->image->name);
    delete r;
  }
}

TEST(ImageNodes, AVolumeHasItsSizeOnlyAndABackslashIsNoName) {
  DcgFileSystemTree tree(CG_FUNC_BACKUP);
  DcgImageQueryResp resp = response(u"/dev/sdb1", 0, 0);
  DcgFsNode* v = tree.cgNewImageVolumeNode(u"x", &resp, 0, 1);
  ASSERT_NE(nullptr, v);
  EXPECT_EQ(CG_NODE_IMAGE_VOLUME, v->kind);
  EXPECT_EQ(u"/dev/sdb1", std::u16string(v->label));
  // The caller passed 1 as the selection, but the node still starts at 0.
  EXPECT_EQ(0, v->selection) << "a computed state starts unselected";
  EXPECT_EQ((5ull << 32) + 7, v->attrib->fileSize);
  EXPECT_EQ(0u, v->attrib->attrFlags);
  EXPECT_EQ(nullptr, v->serverRecord);
  EXPECT_EQ(nullptr, v->fsInfo) << "the local tree sets it";
  delete v;
  // The name argument is what refuses the node here: the response still carries /dev/sdb1, which
  // gave a good volume node above.
  EXPECT_EQ(nullptr, tree.cgNewImageNode(u"\\", &resp, 0, 0, 0));
  EXPECT_EQ(nullptr, tree.cgNewImageVolumeNode(u"\\", &resp, 0, 0));
  EXPECT_EQ(nullptr, tree.cgNewImageNode(u"x", nullptr, 0, 0, 0));
}

}  // namespace
