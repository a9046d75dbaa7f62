// The hardware snapshot object against the image-file plug-in
// (tests/support/plugins/fake_hdw_plugin.cpp): its LUNs are files in the
// test's directory and its copies are file copies.
#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "common/util/client_util.h"
#include "common/util/rc.h"
#include "diskmap/hdw_object.h"
#include "host/utf.h"
#include "platform/pi_registry.h"
#include "snapshot/snap_vol_list.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

template <typename T>
T field(const HdwObject* hdw, uint16_t pos32) {
  return hdwGet<T>(hdw->bytes, hdwField(pos32));
}
template <typename T>
void setField(HdwObject* hdw, uint16_t pos32, T v) {
  hdwPut<T>(hdw->bytes, hdwField(pos32), v);
}

class HdwObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qsSetClientUtil(&util_);
    PiLoadPlugins();
    ASSERT_NE(PiGetRegistry(), nullptr);
    void* m = PiGetRegistry()->entries->module;
    next_ = reinterpret_cast<void (*)(int, int)>(dlsym(m, "fakeHdwNext"));
    openSeen_ = reinterpret_cast<const char* (*)()>(dlsym(m, "fakeHdwOpenSeen"));
    auto reset = reinterpret_cast<void (*)()>(dlsym(m, "fakeHdwReset"));
    ASSERT_TRUE(next_ && openSeen_ && reset);
    reset();
    int rc = -1;
    hdw_ = new_HdwObject(&rc, "trace.out", &util_, 3);
    ASSERT_NE(hdw_, nullptr);
    EXPECT_EQ(rc, 0);
  }
  void TearDown() override {
    delete_HdwObject(hdw_);
    cuRegisterHdwServices(nullptr);
    PiTerminateAll();
    qsSetClientUtil(nullptr);
  }
  // A pair of image files: the source with data, the target different.
  qlnSnapVolumeList_t pair(const std::string& name, const std::string& data) {
    std::string src = dir_.path() + "/" + name + ".lun";
    std::string tgt = dir_.path() + "/" + name + ".copy";
    writeAll(src, data);
    writeAll(tgt, std::string(data.size(), 'x'));
    names_.push_back(host::toUtf16(src));
    names_.push_back(host::toUtf16(tgt));
    qlnSnapVolumeList_t node{};
    node.srcVolName = names_[names_.size() - 2].data();
    node.tgtVolName = names_.back().data();
    return node;
  }
  int act(int type) {
    hdwSetActionType(hdw_, type);
    return hdwPerformAction(hdw_);
  }

  ClientUtil util_;
  qeltest::PluginDir plugins_{{"pi_fakehdw"}};
  qeltest::TempDir dir_;
  HdwObject* hdw_ = nullptr;
  void (*next_)(int, int) = nullptr;
  const char* (*openSeen_)() = nullptr;
  std::vector<std::u16string> names_;
};

TEST(HdwObjectMissing, NoTypeThirteenPluginGives4004) {
  ClientUtil util;
  qsSetClientUtil(&util);
  int rc = 0;
  EXPECT_EQ(new_HdwObject(&rc, "", &util, 0), nullptr);  // no registry at all
  EXPECT_EQ(rc, RC_PLUGIN_UNAVAILABLE);
  void* obj = nullptr;
  EXPECT_EQ(util.newHdwObject(&obj, 0), RC_NOT_BUILT);  // slot 78 before registration
  {
    qeltest::PluginDir plugins({"pi_fakesnap"});  // a snapshot plug-in, no hardware one
    PiLoadPlugins();
    cuRegisterHdwServices(hdwServices());
    rc = 0;
    EXPECT_EQ(new_HdwObject(&rc, "", &util, 0), nullptr);
    EXPECT_EQ(rc, RC_PLUGIN_UNAVAILABLE);
    EXPECT_EQ(util.newHdwObject(&obj, 0), RC_PLUGIN_UNAVAILABLE);
    EXPECT_EQ(obj, nullptr);
    cuRegisterHdwServices(nullptr);
    PiTerminateAll();
  }
  delete_HdwObject(nullptr);
  qsSetClientUtil(nullptr);
}

TEST_F(HdwObjectTest, OpenSendsTheSettingsAndKeepsTheReply) {
  EXPECT_EQ(hdwHandle(hdw_), 703);  // the plug-in's handle from the option given
  ASSERT_EQ(hdwSetText(hdw_, HDW_OBJ_USER, u"admin"), 0);
  ASSERT_EQ(hdwSetText(hdw_, HDW_OBJ_PASSWORD, u"wrong"), 0);
  ASSERT_EQ(hdwSetText(hdw_, HDW_OBJ_PRIMARY, u"cs1.example"), 0);
  setField<uint16_t>(hdw_, HDW_OBJ_STORAGE_TYPE, 4);  // traced as UNKNOWN, still passed
  setField<int32_t>(hdw_, HDW_OBJ_TIMEOUT, 120);
  EXPECT_EQ(hdwOpen(hdw_), 6101);
  EXPECT_EQ(hdwRc(hdw_), 6101);
  EXPECT_EQ(host::toUtf8(hdwMessage(hdw_)), "copy services refused the user");
  EXPECT_EQ(std::string(openSeen_()),
            "handle=703;storage=4;user=admin;primary=cs1.example;timeout=120;util=set");
  ASSERT_EQ(hdwSetText(hdw_, HDW_OBJ_PASSWORD, u"s3cret"), 0);
  EXPECT_EQ(hdwOpen(hdw_), 0);
  EXPECT_EQ(host::toUtf8(hdwMessage(hdw_)), "opened cs1.example");
  EXPECT_EQ(field<uint16_t>(hdw_, HDW_OBJ_OPEN_INFO), 4);
  EXPECT_EQ(field<uint16_t>(hdw_, HDW_OBJ_OPEN_INFO + 2), 2);
  EXPECT_EQ(hdwClose(hdw_), 0);
  EXPECT_EQ(host::toUtf8(hdwMessage(hdw_)), "closed");
}

TEST_F(HdwObjectTest, CopyActionMakesTheTargetByteIdentical) {
  std::string data;
  for (int i = 0; i < 64 * 1024; ++i) data.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
  qlnSnapVolumeList_t second = pair("lun2", data.substr(0, 4096));
  qlnSnapVolumeList_t first = pair("lun1", data);
  first.next = &second;

  setField<void*>(hdw_, HDW_OBJ_VOLUME_LIST, &first);
  setField<uint16_t>(hdw_, HDW_OBJ_STATUS_MODE, 3);
  ASSERT_EQ(act(HDW_ACTION_LIST_STATUS), 0);
  auto** listed = static_cast<qlnSnapVolumeList_t**>(hdwPointer(hdw_, HDW_OBJ_STATUS_LIST));
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed[0], &first);
  EXPECT_EQ(listed[1], &second);
  EXPECT_EQ(listed[2], nullptr);
  EXPECT_EQ(act(HDW_ACTION_VOLUME_STATUS), 0);
  EXPECT_EQ(field<int32_t>(hdw_, HDW_OBJ_VOLUME_STATUS), 0);

  ASSERT_EQ(act(2), 0);  // the copy
  EXPECT_EQ(readAll(host::toUtf8(first.tgtVolName)), data);
  EXPECT_EQ(readAll(host::toUtf8(second.tgtVolName)), data.substr(0, 4096));
  EXPECT_EQ(act(HDW_ACTION_VOLUME_STATUS), 0);
  EXPECT_EQ(field<int32_t>(hdw_, HDW_OBJ_VOLUME_STATUS), 1);
  ASSERT_EQ(act(HDW_ACTION_LIST_STATUS), 0);
  listed = static_cast<qlnSnapVolumeList_t**>(hdwPointer(hdw_, HDW_OBJ_STATUS_LIST));
  EXPECT_EQ(listed[0], nullptr);
  setField<void*>(hdw_, HDW_OBJ_PAIR_NODE, &second);
  EXPECT_EQ(act(HDW_ACTION_CHECK_PAIR), 0);
  EXPECT_EQ(field<int32_t>(hdw_, HDW_OBJ_PAIR_USABLE), 1);

  // Three 512-byte blocks of the source change after the copy.
  std::string changed = data;
  for (size_t off : {0u, 1024u, 40000u}) changed[off] ^= 0x55;
  writeAll(host::toUtf8(first.srcVolName), changed);
  hdwSetPointer(hdw_, HDW_OBJ_VOLUME_NAME, first.srcVolName);
  EXPECT_EQ(hdwStatus(hdw_), 0);
  EXPECT_EQ(hdwObjectsChanged(hdw_), 3u);
}

TEST_F(HdwObjectTest, ResultsAreCopiedBackByTheActionMap) {
  struct Case {
    int type;
    uint16_t at;
    int width;
    int32_t want;
  } cases[] = {
      {5, 90, 2, 3},   {5, 92, 2, 4},   {7, 94, 4, 1},   {7, 98, 4, 2},  {7, 102, 4, 3},
      {9, 106, 4, 95}, {9, 110, 4, 91}, {12, 114, 4, 55}, {13, 118, 4, 66},
  };
  setField<int32_t>(hdw_, 66, 5);  // action 9's parameter
  for (const Case& c : cases) {
    EXPECT_EQ(act(c.type), 0) << c.type;
    int32_t got = c.width == 2 ? field<uint16_t>(hdw_, c.at) : field<int32_t>(hdw_, c.at);
    EXPECT_EQ(got, c.want) << "action " << c.type << " position " << c.at;
  }
  hdw_->bytes[hdwField(138)] = 4;  // action 16, kind 4
  setField<int32_t>(hdw_, 260, 41);
  EXPECT_EQ(act(16), 0);
  EXPECT_EQ(field<int32_t>(hdw_, 264), 42);

  // Reply codes 6116, 6117 and 6132 still copy the results; others do not,
  // nor does a failing call whose reply says 0.
  struct Outcome {
    int own, reply;
    int32_t rc;
    bool copied;
  } outcomes[] = {{0, 6117, 6117, true}, {5, 6132, 6132, true}, {0, 6116, 6116, true},
                  {0, 6101, 6101, false}, {7, 0, 0, false}};
  for (const Outcome& o : outcomes) {
    setField<int32_t>(hdw_, 114, -1);
    next_(o.own, o.reply);
    EXPECT_EQ(act(12), o.rc) << o.own << "/" << o.reply;
    EXPECT_EQ(field<int32_t>(hdw_, 114), o.copied ? 55 : -1) << o.own << "/" << o.reply;
  }
}

TEST_F(HdwObjectTest, PluginsReachTheObjectsThroughTheFacade) {
  cuRegisterHdwServices(hdwServices());
  void* obj = nullptr;
  ASSERT_EQ(util_.newHdwObject(&obj, 0), 0);
  ASSERT_NE(obj, nullptr);
  auto* hdw = static_cast<HdwObject*>(obj);
  EXPECT_EQ(hdwHandle(hdw), 700);
  EXPECT_EQ(util_.hdwPerformAction(obj, 12, nullptr), 0);
  EXPECT_EQ(field<int32_t>(hdw, 114), 55);
  EXPECT_EQ(util_.hdwOpen(obj, nullptr), 6101);  // no password set
  EXPECT_EQ(util_.hdwClose(obj), 0);
  util_.deleteHdwObject(obj);
}

}  // namespace
