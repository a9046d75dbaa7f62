// The hardware snapshot object against the image-file plug-in
// (tests/support/plugins/fake_hdw_plugin.cpp): its LUNs are files in the
// test's directory and its copies are file copies.
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/trace/trace_file.h"
#include "common/util/client_util.h"
#include "common/util/rc.h"
#include "diskmap/hdw_object.h"
#include "host/utf.h"
#include "platform/pi_registry.h"
#include "snapshot/snap_vol_list.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"

namespace {

// Binary mode keeps the bytes as they are on disk. A path that cannot be opened reads as an empty
// string, so a lost target file shows up as a content mismatch rather than an exception.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces whatever the file held. The stream closes on return, so the bytes are written out
// before the next action opens the file.
void writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// pos32 is a position in the 32-bit layout; hdwField turns it into the offset within this build's
// object. T must have exactly the field's width, or the access takes in the neighbouring field.
template <typename T>
T field(const HdwObject* hdw, uint16_t pos32) {
  return hdwGet<T>(hdw->bytes, hdwField(pos32));
}
template <typename T>
void setField(HdwObject* hdw, uint16_t pos32, T v) {
  hdwPut<T>(hdw->bytes, hdwField(pos32), v);
}

// Runs each test on a fresh object made through the fake plug-in. Control goes from the object
// into the plug-in, while the test steers and observes the plug-in from the other side through
// functions looked up with dlsym.
class HdwObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qsSetClientUtil(&util_);
    PiLoadPlugins();
    ASSERT_NE(PiGetRegistry(), nullptr);
    // The plug-in directory lists only pi_fakehdw, so the first registry entry is taken as the
    // fake without searching by name.
    void* m = PiGetRegistry()->entries->module;
    next_ = reinterpret_cast<void (*)(int, int)>(dlsym(m, "fakeHdwNext"));
    openSeen_ = reinterpret_cast<const char* (*)()>(dlsym(m, "fakeHdwOpenSeen"));
    auto reset = reinterpret_cast<void (*)()>(dlsym(m, "fakeHdwReset"));
    ASSERT_TRUE(next_ && openSeen_ && reset);
    reset();
    // Starts at a value other than 0, so the check below proves that new_HdwObject stored its
    // result.
    int rc = -1;
    // The last argument is the option that comes back in the handle: 3 gives 703 here, and 0 gives
    // 700 in the facade test.
    hdw_ = new_HdwObject(&rc, "trace.out", &util_, 3);
    ASSERT_NE(hdw_, nullptr);
    EXPECT_EQ(rc, 0);
  }
  // The order matters: the object goes while its plug-in is still loaded, and the client util is
  // withdrawn last. This also runs when SetUp stopped early, in which case hdw_ is still null,
  // which delete_HdwObject accepts.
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
    // Same length as the source but other content, so a copy that did nothing cannot pass for a
    // finished one.
    writeAll(tgt, std::string(data.size(), 'x'));
    names_.push_back(host::toUtf16(src));
    names_.push_back(host::toUtf16(tgt));
    // The zeroed node has a null next, so it is a complete one-element list until the caller links
    // another. Its names are borrowed from names_ and must not be freed through the node.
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
  // Members are constructed before SetUp runs, so the plug-in directory is in place when
  // PiLoadPlugins looks for it.
  qeltest::PluginDir plugins_{{"pi_fakehdw"}};
  qeltest::TempDir dir_;
  HdwObject* hdw_ = nullptr;
  void (*next_)(int, int) = nullptr;
  const char* (*openSeen_)() = nullptr;
  std::vector<std::u16string> names_;
};

// Walks through the ways of having no hardware plug-in. The facade tells them apart: RC_NOT_BUILT
// while no services are registered, RC_PLUGIN_UNAVAILABLE once they are but no suitable plug-in is
// loaded.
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
    // rc still holds RC_PLUGIN_UNAVAILABLE from the first call; without this reset the next check
    // would pass on the stale value.
    rc = 0;
    EXPECT_EQ(new_HdwObject(&rc, "", &util, 0), nullptr);
    EXPECT_EQ(rc, RC_PLUGIN_UNAVAILABLE);
    EXPECT_EQ(util.newHdwObject(&obj, 0), RC_PLUGIN_UNAVAILABLE);
    EXPECT_EQ(obj, nullptr);
    cuRegisterHdwServices(nullptr);
    PiTerminateAll();
  }
  // Deleting a null object must be harmless; the fixture's TearDown relies on it.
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
  // This is what the plug-in itself received, as opposed to what the object holds. The text has no
  // password entry, and util=set shows that the client util went along.
  EXPECT_EQ(std::string(openSeen_()),
            "handle=703;storage=4;user=admin;primary=cs1.example;timeout=120;util=set");
  // Only the password changes between the two opens, so the different outcome is due to it alone,
  // and the other settings must have survived the refused open.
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
  // The product alone repeats every 256 bytes; the shifted term varies it, so neighbouring
  // 512-byte blocks differ. Byte 0 is 0, while byte 512 is 0 ^ 4 = 4. Data copied from a
  // neighbouring block would therefore be noticed.
  for (int i = 0; i < 64 * 1024; ++i) data.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
  // The two pairs differ in size, so each copy has to follow its own file's length.
  qlnSnapVolumeList_t second = pair("lun2", data.substr(0, 4096));
  qlnSnapVolumeList_t first = pair("lun1", data);
  first.next = &second;

  setField<void*>(hdw_, HDW_OBJ_VOLUME_LIST, &first);
  setField<uint16_t>(hdw_, HDW_OBJ_STATUS_MODE, 3);
  ASSERT_EQ(act(HDW_ACTION_LIST_STATUS), 0);
  // The result is an array of node pointers ended by a null. The entries are the caller's own
  // nodes, not copies, hence the comparison by address.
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
  // Fetched again because the action may have produced another array. Now the terminator comes
  // first: no pair is listed once both are copied.
  listed = static_cast<qlnSnapVolumeList_t**>(hdwPointer(hdw_, HDW_OBJ_STATUS_LIST));
  EXPECT_EQ(listed[0], nullptr);
  setField<void*>(hdw_, HDW_OBJ_PAIR_NODE, &second);
  EXPECT_EQ(act(HDW_ACTION_CHECK_PAIR), 0);
  EXPECT_EQ(field<int32_t>(hdw_, HDW_OBJ_PAIR_USABLE), 1);

  // Three 512-byte blocks of the source change after the copy.
  std::string changed = data;
  // The offsets fall in blocks 0, 2 and 78 (40000 / 512 = 78, remainder 64). XOR with a nonzero
  // value is certain to change the byte, so exactly three blocks differ from the target, which
  // keeps the old data.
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
    // Reading at the right width matters because results can be adjacent: action 5 puts 3 at
    // position 90 and 4 at 92, and a four-byte read at 90 would mix the two.
    int32_t got = c.width == 2 ? field<uint16_t>(hdw_, c.at) : field<int32_t>(hdw_, c.at);
    EXPECT_EQ(got, c.want) << "action " << c.type << " position " << c.at;
  }
  // Position 138 is a single byte, written directly. It selects which fields action 16 moves; for
  // kind 4 the number goes in at 260 and comes back at 264.
  hdw_->bytes[hdwField(138)] = 4;  // action 16, kind 4
  setField<int32_t>(hdw_, 260, 41);
  EXPECT_EQ(act(16), 0);
  EXPECT_EQ(field<int32_t>(hdw_, 264), 42);

  // Reply codes 6116, 6117 and 6132 still copy the results; others do not,
  // nor does a failing call whose reply says 0.
  struct Outcome {
    // own is what the plug-in's call returns, reply the code inside its reply block. With 5 and
    // 6132 the action reports 6132, so the reply code wins; with 7 and 0 it reports 0 yet copies
    // nothing.
    int own, reply;
    int32_t rc;
    bool copied;
  } outcomes[] = {{0, 6117, 6117, true}, {5, 6132, 6132, true}, {0, 6116, 6116, true},
                  {0, 6101, 6101, false}, {7, 0, 0, false}};
  for (const Outcome& o : outcomes) {
    // The marker replaces the 55 an earlier round may have left, so a 55 afterwards can only come
    // from this round's copy.
    setField<int32_t>(hdw_, 114, -1);
    next_(o.own, o.reply);
    EXPECT_EQ(act(12), o.rc) << o.own << "/" << o.reply;
    EXPECT_EQ(field<int32_t>(hdw_, 114), o.copied ? 55 : -1) << o.own << "/" << o.reply;
  }
}

TEST_F(HdwObjectTest, PluginsReachTheObjectsThroughTheFacade) {
  // Without this registration the facade's slots answer RC_NOT_BUILT, as the test without a
  // plug-in shows.
  cuRegisterHdwServices(hdwServices());
  void* obj = nullptr;
  ASSERT_EQ(util_.newHdwObject(&obj, 0), 0);
  ASSERT_NE(obj, nullptr);
  auto* hdw = static_cast<HdwObject*>(obj);
  EXPECT_EQ(hdwHandle(hdw), 700);
  // The facade takes the action type as an argument, where act() sets it in the object first.
  EXPECT_EQ(util_.hdwPerformAction(obj, 12, nullptr), 0);
  EXPECT_EQ(field<int32_t>(hdw, 114), 55);
  EXPECT_EQ(util_.hdwOpen(obj, nullptr), 6101);  // no password set
  EXPECT_EQ(util_.hdwClose(obj), 0);
  // Must come before TearDown withdraws the services, since the delete goes through them too.
  util_.deleteHdwObject(obj);
}

// The whole action map, worked from the layouts of the object and the
// perform-action blocks (32-bit positions): each parameter from its object
// position to its request position, each result from its reply position
// back to the object. Width 0 is a pointer.
struct MapField {
  uint16_t from, to;
  int width;
};
struct MapRow {
  int type;
  int kind;  // action 16's kind, else -1
  std::vector<MapField> params, results;
};

std::vector<MapRow> actionMapRows() {
  const std::vector<MapField> volumes = {{48, 18, 0}, {52, 22, 2}, {193, 65, 2}};
  std::vector<MapField> kind01 = {{138, 52, 1}, {193, 65, 2}, {134, 67, 4}};
  // From 139 on, the parameters are one run shifted by 68: 139 goes to 71, 167 to 99, 171 to 103
  // and 189 to 121. The three fields listed before the loop do not follow that shift.
  for (uint16_t i = 0; i < 8; ++i) kind01.push_back({uint16_t(139 + 4 * i), uint16_t(71 + 4 * i), 4});
  kind01.push_back({171, 103, 2});
  for (uint16_t i = 0; i < 5; ++i) kind01.push_back({uint16_t(173 + 4 * i), uint16_t(105 + 4 * i), 4});
  const std::vector<MapField> kind01Out = {{8302, 215, 1}, {8303, 216, 4}, {8307, 220, 4},
                                           {8311, 224, 4}, {8327, 228, 4}, {8331, 232, 4},
                                           {8315, 236, 4}, {8319, 240, 4}};
  std::vector<MapField> kind3Out = {{8280, 193, 2}};
  for (uint16_t i = 0; i < 5; ++i) kind3Out.push_back({uint16_t(8282 + 4 * i), uint16_t(195 + 4 * i), 4});
  // Actions 14 and 15 mirror each other: 14 reads object position 74 and stores its result at 78,
  // while 15 reads 78 and stores at 74. Action 16 needs a row per kind because the kind changes
  // its fields.
  return {
      {0, -1, {{44, 14, 4}}, {}},
      {1, -1, volumes, {{8202, 82, 0}}},
      {2, -1, volumes, {}},
      {3, -1, volumes, {}},
      {4, -1, volumes, {{8206, 86, 4}}},
      {5, -1, {}, {{8210, 90, 2}, {8212, 92, 2}}},
      {6, -1, {{54, 24, 4}, {58, 28, 4}}, {{8214, 94, 4}}},
      {7, -1, {{62, 32, 0}}, {{8214, 94, 4}, {8218, 98, 4}, {8222, 102, 4}}},
      {8, -1, {{48, 18, 0}, {62, 32, 0}}, {{8214, 94, 4}}},
      {9, -1, {{66, 36, 4}}, {{8226, 106, 4}, {8230, 110, 4}}},
      {10, -1, {{48, 18, 0}}, {}},
      {11, -1, {{70, 40, 4}}, {}},
      {12, -1, {}, {{8234, 114, 4}}},
      {13, -1, {{48, 18, 0}}, {{8238, 118, 4}}},
      {14, -1, {{74, 44, 4}}, {{8276, 78, 4}}},
      {15, -1, {{78, 48, 4}}, {{8272, 74, 4}}},
      {16, 0, kind01, kind01Out},
      {16, 1, kind01, kind01Out},
      {16, 3, {{138, 52, 1}, {122, 53, 4}, {126, 57, 4}, {130, 61, 4}}, kind3Out},
      {16, 4, {{138, 52, 1}, {193, 65, 2}, {260, 125, 4}}, {{8323, 264, 4}}},
  };
}

// For each row, known bytes are set in the object and planted in the plug-in's reply, the action
// runs, and both the captured request and the object are compared byte by byte. The expected map
// is written out by hand, so an error in the code's own map cannot hide.
TEST_F(HdwObjectTest, EveryActionMovesItsFieldsByTheActionMap) {
  void* m = PiGetRegistry()->entries->module;
  auto echo = reinterpret_cast<void (*)(int)>(dlsym(m, "fakeHdwEcho"));
  auto plant = reinterpret_cast<void (*)(size_t, const void*, size_t)>(dlsym(m, "fakeHdwPlant"));
  auto lastRequest = reinterpret_cast<size_t (*)(void*, size_t)>(dlsym(m, "fakeHdwLastRequest"));
  ASSERT_TRUE(echo && plant && lastRequest);
  auto width = [](const MapField& f) { return f.width == 0 ? sizeof(void*) : size_t(f.width); };
  // Request and reply have pointers at different places, so each needs its own pointer table to
  // turn a 32-bit position into a real offset.
  auto reqPos = [](uint16_t p) { return hdwPos(p, kHdwActionRequestPointers); };
  auto replyPos = [](uint16_t p) { return hdwPos(p, kHdwActionReplyPointers); };
  for (const MapRow& row : actionMapRows()) {
    SCOPED_TRACE("action " + std::to_string(row.type) + " kind " + std::to_string(row.kind));
    echo(1);
    // The action area zeroed, each parameter a value of its own.
    std::memset(hdw_->bytes + hdwField(44), 0, hdwField(248) - hdwField(44));
    std::vector<std::vector<unsigned char>> sent;
    for (size_t i = 0; i < row.params.size(); ++i) {
      const MapField& f = row.params[i];
      std::vector<unsigned char> v(width(f));
      // Steps of 16 leave room for an eight-byte pointer without overlap between parameters. In
      // the 17-parameter rows, index 16 wraps round to 0x80 again, but index 0 there is the kind
      // byte, overwritten below, so the values stay distinct.
      for (size_t j = 0; j < v.size(); ++j) v[j] = static_cast<unsigned char>(0x80 + 16 * i + j);
      // The kind byte has to be genuine, since it decides which fields are moved.
      if (f.from == 138) v[0] = static_cast<unsigned char>(row.kind);
      std::memcpy(hdw_->bytes + hdwField(f.from), v.data(), v.size());
      sent.push_back(v);
    }
    std::vector<std::vector<unsigned char>> planted;
    for (size_t i = 0; i < row.results.size(); ++i) {
      const MapField& f = row.results[i];
      std::vector<unsigned char> v(width(f));
      // Starts at 0x11, so no planted byte is zero and a result that was never copied cannot match
      // the cleared area. The second result, for example, begins 21 22 23 24.
      for (size_t j = 0; j < v.size(); ++j) v[j] = static_cast<unsigned char>(0x11 + 16 * i + j);
      plant(replyPos(f.from), v.data(), v.size());
      planted.push_back(v);
    }
    ASSERT_EQ(act(row.type), 0);
    std::vector<unsigned char> req(kHdwActionRequestSize);
    ASSERT_EQ(lastRequest(req.data(), req.size()), kHdwActionRequestSize);
    // These header fields lie ahead of position 18, the first pointer in the map, so their offsets
    // need no translation.
    EXPECT_EQ(hdwGet<uint16_t>(req.data(), 0), 1);
    EXPECT_EQ(hdwGet<int32_t>(req.data(), 2), hdwHandle(hdw_));
    EXPECT_EQ(hdwGet<int32_t>(req.data(), 10), row.type);
    for (size_t i = 0; i < row.params.size(); ++i) {
      const MapField& f = row.params[i];
      EXPECT_EQ(std::vector<unsigned char>(req.begin() + reqPos(f.to), req.begin() + reqPos(f.to) + width(f)),
                sent[i])
          << "parameter " << f.from << " -> " << f.to;
    }
    for (size_t i = 0; i < row.results.size(); ++i) {
      const MapField& f = row.results[i];
      const unsigned char* at = hdw_->bytes + hdwField(f.to);
      EXPECT_EQ(std::vector<unsigned char>(at, at + width(f)), planted[i])
          << "result " << f.from << " -> " << f.to;
    }
  }
  echo(0);
}

TEST_F(HdwObjectTest, OpenTracesTheSettingsButNeverThePassword) {
  ASSERT_EQ(trInit(0, 0, nullptr), 0);
  qeltest::TraceFile trace(dir_);
  trace.open("HDW");
  ASSERT_EQ(hdwSetText(hdw_, HDW_OBJ_USER, u"admin"), 0);
  ASSERT_EQ(hdwSetText(hdw_, HDW_OBJ_PASSWORD, u"s3cret"), 0);
  ASSERT_EQ(hdwSetText(hdw_, HDW_OBJ_PRIMARY, u"cs1.example"), 0);
  setField<uint16_t>(hdw_, HDW_OBJ_STORAGE_TYPE, 9);
  EXPECT_EQ(hdwOpen(hdw_), 0);
  // Taken while the trace is still open; the global trace state is then undone before any text is
  // checked, so it does not carry over into later tests.
  std::string traced = trace.text();
  trClose(0);
  trSetFlagString("-HDW", 1);
  trTerm();
  EXPECT_NE(traced.find("Copy Services User Name              :  admin"), std::string::npos) << traced;
  // Four asterisks stand for a six-character password, so the trace does not give away its length
  // either.
  EXPECT_NE(traced.find("Copy Services User Password          :  ****"), std::string::npos);
  EXPECT_NE(traced.find("Storage Subsystem Type               :  UNKNOWN"), std::string::npos);
  EXPECT_EQ(traced.find("s3cret"), std::string::npos);
  // The type traced as UNKNOWN still reaches the plug-in as the number 9.
  EXPECT_NE(std::string(openSeen_()).find("storage=9"), std::string::npos);
}

}  // namespace
