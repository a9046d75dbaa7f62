// The image layer: the open block's option text for hostile arguments, the
// passwords of the open block, and the image object driving the scripted
// image plug-in (tests/support/plugins/fake_image_plugin.cpp) for a node
// signed on to the stand-in over TCP: backup and restore answers (41, 143,
// 4130, failures), the callback kinds in both styles with their replies,
// and the queries.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/client_util.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/utf.h"
#include "platform/pi_image_format.h"
#include "platform/pi_registry.h"
#include "snapshot/image_object.h"
#include "options/opt_set.h"
#include "snapshot/image_open_options.h"
#include "standin_server/standin_fixture.h"
#include "support/plugin_dir.h"
#include "support/temp_dir.h"
#include "support/trace_file.h"

namespace {

using Args = std::vector<std::pair<std::u16string, std::u16string>>;

// A refused text fails the expectation and prints itself, but the caller still gets whatever pairs
// were read, so a test can report further mismatches.
Args parsed(const std::u16string& text) {
  Args out;
  EXPECT_TRUE(piImgParseOptions(text, &out)) << host::toUtf8(text);
  return out;
}

// What comes after -IGNOREFAIL=YES and before -TAPEPROMPT=NO, and the
// session names behind it.
Args passed(const std::vector<std::string>& args, imgOpenNames names = {}) {
  std::u16string text;
  EXPECT_EQ(RC_OK, imgBuildOpenOptions(args, names, &text));
  Args all = parsed(text);
  EXPECT_GE(all.size(), 2u);
  // EXPECT_GE records a short result without stopping, so this return keeps front() and the loop
  // below off an empty list.
  if (all.size() < 2) return {};
  EXPECT_EQ(all.front(), std::make_pair(std::u16string(u"IGNOREFAIL"), std::u16string(u"YES")));
  Args out;
  // Index 0 was checked above and is left out. TAPEPROMPT is dropped by name rather than by
  // position, so the session names that follow it stay: a text with IMAGEGAPSIZE and a from node
  // gives those two pairs, in that order.
  for (size_t i = 1; i < all.size(); ++i)
    if (all[i].first != u"TAPEPROMPT") out.push_back(all[i]);
  return out;
}

TEST(ImageOpenOptions, TheTextOfAPlainArgumentAndAFromNode) {
  std::u16string text;
  imgOpenNames names;
  names.fromNode = u"NODE2";
  ASSERT_EQ(RC_OK, imgBuildOpenOptions({"dsmc", "-IMAGEGAPSIZE=64"}, names, &text));
  // The literal comparison pins what the parsing helpers cannot see: the two spaces after YES, the
  // quotes around values and the place of the node behind TAPEPROMPT. The program name "dsmc"
  // leaves no trace in the text.
  EXPECT_EQ(host::toUtf8(text), "-IGNOREFAIL=YES  -IMAGEGAPSIZE=\"64\" -TAPEPROMPT=NO -FROMNODE=\"NODE2\"");
}

// Each argument goes through the builder and back through the parser. A value that broke out of
// its quotes would come back as an additional pair, so comparing the whole list catches it: the
// command holding -PASSWORD=x must return as one pair. An empty list means that the argument was
// dropped while the build still returned RC_OK.
TEST(ImageOpenOptions, HostileArgumentsPassOnlyAsTheirOwnValue) {
  struct Case {
    const char* arg;
    Args want;
  } cases[] = {
      {"-SNAPSHOTCACHELOCATION=C:\\snap cache\\", {{u"SNAPSHOTCACHELOCATION", u"C:\\snap cache\\"}}},
      {"-PRESNAPSHOTCMD=a\" -PASSWORD=x \"b", {{u"PRESNAPSHOTCMD", u"a\" -PASSWORD=x \"b"}}},
      {"-PRESNAPSHOTCMD=\\\"", {{u"PRESNAPSHOTCMD", u"\\\""}}},
      {"-imagetype=1", {{u"imagetype", u"1"}}},
      {"-IMAGEGAPSIZE=", {{u"IMAGEGAPSIZE", u""}}},
      {"-PASSWORD=secret", {}},
      {"-password=secret", {}},
      {"-ENCRYPTKEY=key", {}},
      {"-NODENAME=OTHER", {}},
      {"IMAGETYPE=1", {}},
      {"-IMAGETYPE", {}},
      {"-IMAGE TYPE=1", {}},
      {"-IMAGETYPE\"=1", {}},
      {"-=1", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(passed({"prog", c.arg}), c.want) << c.arg;
}

TEST(ImageOpenOptions, SessionNamesAreQuotedAndAsNodeReplacesFromNode) {
  imgOpenNames from;
  from.fromNode = u"N\"1 -PASSWORD=x";
  from.fromOwner = u"ann lee";
  EXPECT_EQ(passed({}, from), (Args{{u"FROMNODE", u"N\"1 -PASSWORD=x"}, {u"FROMOWNER", u"ann lee"}}));
  // The copy keeps both from names, so the single ASNODE pair below shows that a proxy node
  // suppresses the owner as well as the node.
  imgOpenNames as = from;
  as.asNode = u"PROXY";
  EXPECT_EQ(passed({}, as), (Args{{u"ASNODE", u"PROXY"}}));
}

TEST(ImageOpenOptions, ATextTooLongForTheBlockIsRefusedNotCut) {
  // The marker text shows that a refused build leaves the caller's string as it was. The long
  // argument stands first in its list, without a program name before it, so the first element is
  // read like the others.
  std::u16string text = u"unchanged";
  EXPECT_EQ(RC_INVALID_PARM, imgBuildOpenOptions({"-PRESNAPSHOTCMD=" + std::string(1100, 'x')}, {}, &text));
  EXPECT_EQ(text, u"unchanged");
}

TEST(ImageOpenOptions, TheGrammarRefusesBrokenTexts) {
  Args out;
  for (const char16_t* bad : {u"IGNOREFAIL=YES", u"-A=\"open", u"-A", u"-=x"})
    EXPECT_FALSE(piImgParseOptions(bad, &out)) << host::toUtf8(bad);
}

TEST(ImageIoSize, TheTestFlagsValueInKiBWithinOneMebibyte) {
  // The flag's value is in KiB and the result in bytes: 64 gives 64 * 1024 = 65536, and 1024 is
  // the highest value taken. Unset, zero, negative or larger values fall back to 262144. 4194304
  // KiB would be 2^32 bytes, which wraps to 0 in 32 bits, so the range has to be judged on the KiB
  // value.
  struct Case {
    bool set;
    int32_t kib;
    uint32_t want;
  } cases[] = {{false, 64, 262144}, {true, 64, 65536},   {true, 1024, 1048576}, {true, 1025, 262144},
               {true, 0, 262144},   {true, -4, 262144}, {true, 4194304, 262144}};
  for (const Case& c : cases) EXPECT_EQ(imgIoSize(c.set, c.kib), c.want) << c.kib;
}

// Control functions exported by the loaded plug-in, looked up by name in SetUp. The pointers are
// usable only while the module stays loaded. The tests count on calls() emptying the log it
// returns, so each read shows what happened since the previous one.
struct Fake {
  void (*reset)();
  void (*script)(const char*, const char*);
  const char* (*calls)();
  const char* (*lastOpen)();
  const char* (*initSeen)();
  void (*callbacks)(const char*, uint32_t);
  int (*aborts)();
  void (*addImage)(uint64_t, uint64_t, const char16_t*);
  const char* (*lastSend)();
};

// T is deduced from the field that receives the pointer, and the cast checks nothing, so a field's
// signature must match the exported function exactly. The function returns void because ASSERT_NE
// needs that.
template <typename T>
void bind(void* module, const char* name, T* fn) {
  *fn = reinterpret_cast<T>(dlsym(module, name));
  ASSERT_NE(*fn, nullptr) << name;
}

// The callbacks below ignore their user pointer and record here instead. These vectors outlive a
// single test, which is why SetUp empties them. gStatus and gStatusRc grow together, so equal
// indexes belong to the same call.
std::vector<int> gLegacy, gStatus;
std::vector<int> gStatusRc;
// The reply of statusSeen alone; legacySeen answers RC_GO_ON whatever is set here.
int gAnswer = RC_GO_ON;

int legacySeen(int msg, imgLegacyRecord*, void*) {
  gLegacy.push_back(msg);
  return RC_GO_ON;
}
int statusSeen(int code, imgStatusRecord*, int rc, void*) {
  gStatus.push_back(code);
  gStatusRc.push_back(rc);
  return gAnswer;
}

// SetUp brings up the server, the session and the plug-in but no image object; a test calls make()
// for that, and pickImage() after it when it restores. The fixture owns the object and both file
// specs, so a test must not delete them.
class ImageObjectTest : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    // Function 10 must be on for an image object to be made: with "no" the constructor gives
    // IMG_RC_SERVER_NO_IMAGE, as the refusal test at the end shows.
    configure("node NODE1 secret\nfunction 10 yes\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
    fsID_ = addFileSpace(u"/img", u'\\');
    ASSERT_NE(fsID_, 0u);
    qsSetClientUtil(&util_);
    // The directory has to be in place before PiLoadPlugins looks for modules, and it must outlive
    // them, so TearDown drops it after PiTerminateAll.
    plugins_ = std::make_unique<qeltest::PluginDir>(std::vector<std::string>{"pi_fakeimg"});
    PiLoadPlugins();
    ASSERT_NE(PiGetRegistry(), nullptr);
    ASSERT_NE(PiGetRegistry()->entries, nullptr);
    // The directory is set up with one plug-in, so the first registry entry is taken without a
    // search.
    void* m = PiGetRegistry()->entries->module;
    bind(m, "fakeImgReset", &fake_.reset);
    bind(m, "fakeImgScript", &fake_.script);
    bind(m, "fakeImgCalls", &fake_.calls);
    bind(m, "fakeImgLastOpen", &fake_.lastOpen);
    bind(m, "fakeImgInitSeen", &fake_.initSeen);
    bind(m, "fakeImgSetCallbacks", &fake_.callbacks);
    bind(m, "fakeImgAborts", &fake_.aborts);
    bind(m, "fakeImgAddImage", &fake_.addImage);
    bind(m, "fakeImgLastSend", &fake_.lastSend);
    fake_.reset();
    gLegacy.clear();
    gStatus.clear();
    gStatusRc.clear();
    gAnswer = RC_GO_ON;
    volume_ = dir.path() + "/volume.img";
    dir.write("volume.img", "image bytes");
  }
  void TearDown() override {
    // The object goes first because it points at both file specs, uses the plug-in and holds the
    // session. The specs, the plug-in, its directory and lastly the base fixture's session follow.
    if (obj_ != nullptr) delete_ImageObject(obj_);
    if (spec_ != nullptr) fmDeleteFileSpec(spec_);
    if (dest_ != nullptr) fmDeleteFileSpec(dest_);
    PiTerminateAll();
    plugins_.reset();
    qsSetClientUtil(nullptr);
    StandInTest::TearDown();
  }
  ImageObject* make() {
    // Starting at -1 makes a constructor that never writes its return code fail the check below.
    int rc = -1;
    obj_ = new_ImageObject(sess, &rc, u"/img", 0);
    EXPECT_EQ(rc, 0);
    if (obj_ == nullptr) return nullptr;
    spec_ = fmNewFileSpec(host::toUtf16(volume_).c_str(), u"", u"");
    obj_->fileSpec = spec_;
    imgSetStatusCallback(obj_, legacySeen);
    imgSetRestoreCallbacks(obj_, statusSeen, nullptr, &status_);
    (void)fake_.calls();
    return obj_;
  }
  // The restore's image: the file space /img, restored to a file.
  void pickImage() {
    fake_.addImage(77, 11, u"/img");
    // The query fills the object's queryResp, from which the restore takes the image and its file
    // space name. Without it imgRestorePick would have no image to work on.
    ASSERT_EQ(0, imgGetImageInfo(obj_));
    dest_ = fmNewFileSpec(host::toUtf16(dir.path() + "/restored.img").c_str(), u"", u"");
    obj_->destFileSpec = dest_;
    obj_->restoreToFile = 1;
  }

  ClientUtil util_;
  std::unique_ptr<qeltest::PluginDir> plugins_;
  Fake fake_{};
  uint32_t fsID_ = 0;
  std::string volume_;
  ImageObject* obj_ = nullptr;
  fileSpec* spec_ = nullptr;
  fileSpec* dest_ = nullptr;
  imgStatusRecord status_{};
};

TEST_F(ImageObjectTest, ThePlugInIsInitialisedWithItsBlockAndTheSessionServices) {
  ASSERT_NE(make(), nullptr);
  EXPECT_EQ(std::string(fake_.initSeen()), "1,6,1,5,api");
}

TEST_F(ImageObjectTest, TheOpenCarriesTheIdentityAndWipesThePasswordsAfterwards) {
  ASSERT_NE(make(), nullptr);
  qeltest::TraceFile trace(dir);
  trace.open("IMAGE");
  ASSERT_EQ(0, imgOpen(obj_));
  const std::string seen = fake_.lastOpen();
  EXPECT_EQ(seen.substr(0, seen.find('|')), "NODE1");
  // The sign-on used "secret" but the plug-in is handed the password in capitals, so the trace is
  // searched for both spellings further down.
  EXPECT_NE(seen.find("|SECRET|"), std::string::npos) << seen;
  EXPECT_NE(seen.find("|QLNIMG|-IGNOREFAIL=YES "), std::string::npos) << seen;
  // The node name is still in the block after the open, so the wipe is confined to the password
  // fields and does not clear the whole block.
  EXPECT_EQ(piWideField(PI_CFIELD(&obj_->openBlock, node), kPiImgNameChars), u"NODE1");
  const auto* b = reinterpret_cast<const uint8_t*>(&obj_->openBlock);
  for (size_t i = offsetof(piImgOpenBlock, password); i < offsetof(piImgOpenBlock, password) + 130; ++i)
    ASSERT_EQ(b[i], 0) << i;
  // The range runs up to objType, so everything from the sign-on password to that field has to be
  // zero, not just the characters that were in use.
  for (size_t i = offsetof(piImgOpenBlock, signOnPassword); i < offsetof(piImgOpenBlock, objType); ++i)
    ASSERT_EQ(b[i], 0) << i;
  const std::string traced = trace.text();
  EXPECT_EQ(traced.find("SECRET"), std::string::npos);
  EXPECT_EQ(traced.find("secret"), std::string::npos);
  trSetFlagString("-IMAGE", 1);
}

// A send that returns 0 closes with kinds 69 and 65. The answers 41 and 143 are returned to the
// caller without a failure report, and 41 also raises the other-consumer flag. Another code, here
// 4321, adds kind 66.
TEST_F(ImageObjectTest, TheBackupsAnswersAndWhatEachReports) {
  struct Case {
    const char* send;
    int want;
    std::vector<int> legacy;
    uint32_t flags;
  } cases[] = {
      {"0", 0, {68, 64, 69, 65}, 0},
      {"41", 41, {68, 64}, IMG_FLAG_OTHER_CONSUMER},
      {"143", 143, {68, 64}, 0},
      {"4321", 4321, {68, 64, 66}, 0},
  };
  ASSERT_NE(make(), nullptr);
  for (const Case& c : cases) {
    fake_.script("piImgSend", c.send);
    gLegacy.clear();
    // The object serves all the cases, so the flag raised by 41 has to be cleared before 143 is
    // judged.
    obj_->legacyRecord.flags = 0;
    EXPECT_EQ(imgSelective(obj_), c.want) << c.send;
    EXPECT_EQ(gLegacy, c.legacy) << c.send;
    EXPECT_EQ(obj_->legacyRecord.flags & IMG_FLAG_OTHER_CONSUMER, c.flags) << c.send;
  }
}

TEST_F(ImageObjectTest, EveryPathAfterTheOpenClosesTheImage) {
  ASSERT_NE(make(), nullptr);
  for (const char* send : {"0", "41", "143", "4321"}) {
    fake_.script("piImgSend", send);
    ASSERT_EQ(imgSelective(obj_) == 0, std::string(send) == "0");
    const std::string calls = fake_.calls();
    EXPECT_EQ(calls.substr(0, 5), "open(") << send;
    // Finding close( directly behind the send shows that nothing comes between them, whatever the
    // send answered. 262144 is the read size when the test flag is not set.
    EXPECT_NE(calls.find(";send(" + volume_ + ",262144);close("), std::string::npos) << calls;
  }
  // A failed open is reported and nothing is sent or closed.
  gLegacy.clear();
  fake_.script("piImgOpen", "77");
  EXPECT_EQ(imgSelective(obj_), 77);
  EXPECT_EQ(std::string(fake_.calls()), "open(NODE1)");
  EXPECT_EQ(gLegacy, (std::vector<int>{68, 64, 66}));
  // A volume that is not there: reported, closed, nothing sent.
  ::unlink(volume_.c_str());
  gLegacy.clear();
  // The open succeeds again here: the scripted 77 served the one call before. The missing volume
  // is therefore noticed after the open, and the image still has to be closed.
  EXPECT_EQ(imgSelective(obj_), RC_NOT_FOUND);
  EXPECT_EQ(std::string(fake_.calls()).substr(0, 19), "open(NODE1);close(5");
  EXPECT_EQ(gLegacy, (std::vector<int>{68, 64, 66}));
}

TEST_F(ImageObjectTest, TheReadSizeFollowsTheTestFlag) {
  ASSERT_NE(make(), nullptr);
  // The flag is global to the process, so it is cleared again before the expectation; otherwise
  // later backups would read with this size too. 64 KiB appears in the log as 65536.
  TF_IMGREADSIZE.set = 1;
  TF_IMGREADSIZE.value = 64;
  EXPECT_EQ(imgSelective(obj_), 0);
  TF_IMGREADSIZE.set = 0;
  EXPECT_NE(std::string(fake_.calls()).find(",65536)"), std::string::npos);
}

// The INCLUDE.IMAGE statement that names the image gives its send block
// its values (the gap size, the cache size; the image stays static); a value the user interface set stays the interface's,
// and without a statement the options' own go.
TEST_F(ImageObjectTest, TheIncludeImageStatementOfTheImageGivesItsValues) {
  ASSERT_NE(make(), nullptr);
  opt->v.imagegapsize = 16;
  ASSERT_EQ(0, imgSelective(obj_));
  EXPECT_EQ(std::string(fake_.lastSend()), "gap=16 provider=13 static=1 cache=0 pre=/0");
  ASSERT_EQ(0, optSetOptionByName(opt,
                                  (volume_ + " imagegapsize=64k dynamicimage=no snapshotcachesize=40").c_str(),
                                  "INCLUDE.IMAGE", 1, 1, OPT_SRC_FILE));
  // The same object runs again with no new setup, so the options are evaluated at each backup and
  // not once when the object is made. The statement's 64k arrives as gap=64.
  ASSERT_EQ(0, imgSelective(obj_));
  EXPECT_EQ(std::string(fake_.lastSend()), "gap=64 provider=13 static=1 cache=40 pre=/0");
  // The user interface set the gap size: the statement's does not apply.
  ASSERT_EQ(0, optSetOptionByName(opt, "48", "IMAGEGAPSIZE", 1, 1, OPT_SRC_APPL));
  ASSERT_EQ(0, imgSelective(obj_));
  EXPECT_EQ(std::string(fake_.lastSend()).substr(0, 7), "gap=48 ");
}

TEST_F(ImageObjectTest, LegacyCallbackKinds) {
  ASSERT_NE(make(), nullptr);
  // The second argument picks the callback style, 0 for legacy and 1 for the new one. The backup
  // itself adds 68 and 64 in front and 69 and 65 behind. Thirteen kinds go in and nine reports
  // come out between those, so some kinds change the record or nothing at all without a call.
  fake_.callbacks("8,9,9,5,5,0,10,11,12,13,14,1,15", 0);
  EXPECT_EQ(imgSelective(obj_), 0);
  EXPECT_EQ(gLegacy, (std::vector<int>{68, 64, 64, 70, 67, 67, 67, 83, 66, 87, 83, 69, 65}));
  EXPECT_EQ(obj_->legacyRecord.total, 8192u);
  EXPECT_EQ(obj_->legacyRecord.bytes, 4096u);  // kind 0 sets what kind 5 added to
  EXPECT_EQ(obj_->legacyRecord.counted, 7u);
  EXPECT_EQ(fake_.aborts(), 0);
}

TEST_F(ImageObjectTest, NewStyleCallbackKindsAndTheAbortReply) {
  ASSERT_NE(make(), nullptr);
  pickImage();
  fake_.callbacks("0,1,5,8,9,9,10,12,13,14,15", 1);
  EXPECT_EQ(imgRestorePick(obj_), 0);
  // The estimate and the file space, then the plug-in's kinds, then done
  // and final.
  EXPECT_EQ(gStatus, (std::vector<int>{1, 2, 10, 37, 2, 15, 10, 47, 88, 87, 3, 9}));
  EXPECT_EQ(status_.estimate, 8192u);
  EXPECT_EQ(status_.fsID, fsID_);
  EXPECT_EQ(fake_.aborts(), 0);
  // Without prompts, kind 1 is not passed on; kind 11 fails and aborts.
  gStatus.clear();
  obj_->noPrompt = 1;
  fake_.callbacks("1,11", 1);
  EXPECT_EQ(imgRestorePick(obj_), 0);
  EXPECT_EQ(gStatus, (std::vector<int>{1, 2, 4, 3, 9}));
  // The count is not restarted between restores: it is 1 after kind 11, and 2 once the callback
  // has refused to go on.
  EXPECT_EQ(fake_.aborts(), 1);
  // An answer other than go on aborts too.
  gAnswer = RC_ABORT_BY_CLIENT;
  fake_.callbacks("0", 1);
  (void)imgRestorePick(obj_);
  EXPECT_EQ(fake_.aborts(), 2);
}

// 4130 from the plug-in counts as a success, with the same statuses as 0. 143 is returned but ends
// without a failure status, so the last code the callback saw is still 0. 999 is both returned and
// handed to the callback with status 4.
TEST_F(ImageObjectTest, TheRestoresAnswers) {
  ASSERT_NE(make(), nullptr);
  pickImage();
  struct Case {
    const char* get;
    int want;
    std::vector<int> status;
    int lastRc;
  } cases[] = {
      {"0", 0, {1, 2, 3, 9}, 0},
      {"4130", 0, {1, 2, 3, 9}, 0},
      {"143", 143, {1, 2}, 0},
      {"999", 999, {1, 2, 4}, 999},
  };
  for (const Case& c : cases) {
    fake_.script("piImgGet", c.get);
    gStatus.clear();
    gStatusRc.clear();
    EXPECT_EQ(imgRestorePick(obj_), c.want) << c.get;
    EXPECT_EQ(gStatus, c.status) << c.get;
    EXPECT_EQ(gStatusRc.back(), c.lastRc) << c.get;
  }
  EXPECT_NE(std::string(fake_.calls()).find("get(" + dir.path() + "/restored.img,262144)"), std::string::npos);
}

TEST_F(ImageObjectTest, ARestoreNeedsTheImagesFileSpaceAndAVolumeThatIsThere) {
  ASSERT_NE(make(), nullptr);
  pickImage();
  obj_->restoreToFile = 0;
  EXPECT_EQ(imgRestorePick(obj_), IMG_RC_NO_DEST);
  obj_->restoreToFile = 1;
  // The name in the query response is overwritten with one that the server has no file space for,
  // so the source lookup fails. The log is read once after both refusals, and neither may have
  // reached the plug-in's get.
  piSetWideField(PI_FIELD(&obj_->queryResp, fsName), kPiImgVolumeChars, u"/elsewhere");
  EXPECT_EQ(imgRestorePick(obj_), IMG_RC_NO_SOURCE);
  EXPECT_EQ(std::string(fake_.calls()).find("get("), std::string::npos);
}

TEST_F(ImageObjectTest, QueriesKeepTheLastResponseAndListEachOne) {
  ASSERT_NE(make(), nullptr);
  fake_.addImage(5, 100, u"/img");
  fake_.addImage(6, 200, u"/img");
  ASSERT_EQ(0, imgGetImageInfo(obj_));
  const uint64_t size = obj_->queryResp.imageSize;
  EXPECT_EQ(size, 200u);
  // Two images take three response calls, because the third one learns that there are no more.
  // queryResp still holds the second image afterwards, hence the size of 200.
  EXPECT_EQ(std::string(fake_.calls()), "beginQuery(1);resp;resp;resp;endQuery");
  qsLinkedList* list = nullptr;
  ASSERT_EQ(0, imgQueryToList(obj_, &list));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count(list), 2);
  qsListDestroy(list);
  list = nullptr;
  // No response: the end's code; a failing response ends without the end.
  fake_.reset();
  fake_.script("piImgEndQuery", "7");
  // The list is handed back even though the query returns an error, so the caller has to destroy
  // it in this case too.
  EXPECT_EQ(7, imgQueryToList(obj_, &list));
  EXPECT_EQ(list->count(list), 0);
  qsListDestroy(list);
  (void)fake_.calls();
  fake_.script("piImgGetQueryResp", "55");
  EXPECT_EQ(55, imgGetImageInfo(obj_));
  EXPECT_EQ(std::string(fake_.calls()).find("endQuery"), std::string::npos);
  // A point in time asks for every version.
  obj_->pitDate.year[0] = 0x07;
  obj_->pitDate.year[1] = 0xE9;
  (void)imgGetImageInfo(obj_);
  EXPECT_EQ(std::string(fake_.calls()).substr(0, 16), "beginQuery(255);");
}

// Kept apart from ImageObjectTest because that SetUp insists on a server with images and a loaded
// plug-in, the two things that are withheld here in turn.
class ImageObjectRefusals : public qeltest::StandInTest {};

TEST_F(ImageObjectRefusals, AServerWithoutImagesAndAClientWithoutThePlugIn) {
  configure("node NODE1 secret\nfunction 10 no\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  ClientUtil util;
  qsSetClientUtil(&util);
  int rc = 0;
  EXPECT_EQ(new_ImageObject(sess, &rc, u"/img", 0), nullptr);
  EXPECT_EQ(rc, IMG_RC_SERVER_NO_IMAGE);
  // The first refusal came from the server, so it is started again with the function on and the
  // node signs on anew. That leaves the missing plug-in as the only cause of the second refusal.
  configure("node NODE1 secret\nfunction 10 yes\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  {
    qeltest::PluginDir none({});
    PiLoadPlugins();
    EXPECT_EQ(new_ImageObject(sess, &rc, u"/img", 0), nullptr);
    EXPECT_EQ(rc, RC_PLUGIN_UNAVAILABLE);
    PiTerminateAll();
  }
  qsSetClientUtil(nullptr);
}

}  // namespace
