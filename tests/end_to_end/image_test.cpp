// Image backup and restore end to end: the backup controller driven with an
// image request as the front end queues it, the image object and the
// in-tree image plug-in (src/plugins/image) signing on its own session to
// the stand-in over TCP, and the restore engine's image restore bringing
// the image back - to a file, and (as root) onto a loop device - byte for
// byte; image backups deleted by version and by date.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "backup/control/backup_controller.h"
#include "backup/control/backup_spec.h"
#include "backup/control/server_path_check.h"
#include "client/client_modules.h"
#include "end_to_end/backup_end_to_end.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/nls/dates.h"
#include "common/trace/trace.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "common/util/client_util.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec.h"
#include "host/registry.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "operation/progress/restore_callbacks.h"
#include "options/opt_block.h"
#include "options/policy_set.h"
#include "platform/clm_checks.h"
#include "platform/pi_registry.h"
#include "restore/control/rest_obj.h"
#include "restore/control/restore_processing.h"
#include "restore/kinds/image_restore.h"
#include "restore/list/restore_spec.h"
#include "snapshot/image_object.h"
#include "snapshot/snap_backup_feature.h"
#include "session/signon/sess_login.h"
#include "standin_server/standin_fixture.h"
#include "support/faulty_file_system.h"
#include "support/loop_device.h"
#include "support/plugin_dir.h"
#include "support/pseudo_random.h"
#include "support/temp_dir.h"
#include "support/thread_manager_env.h"

namespace {

// The restore status messages of the last restore: each message type in
// turn (progress messages once), and the progress messages' bytes.
struct Heard {
  std::vector<int> codes;
  uint64_t progressBytes = 0;
  int failure = 0;
};
Heard gHeard;

int answerGoOn(int code, RestStatusInfo*, void*, int result, uint32_t low, uint32_t high, double, int) {
  if (code == RCB_WAKEUP) gHeard.progressBytes += uint64_t{high} << 32 | low;
  if (code == RCB_FAILED) gHeard.failure = result;
  if (gHeard.codes.empty() || gHeard.codes.back() != code || code != RCB_WAKEUP) gHeard.codes.push_back(code);
  return 140;
}

class ImageEndToEnd : public qeltest::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    threads_ = std::make_unique<qeltest::ThreadManagerEnv>();
    ASSERT_TRUE(threads_->ok());
    keyInitGlobalKeyRing();
    savedOptions_ = optGetGlobalOptions();
    optSetGlobalOptions(opt);
    qsRegisterServiceTables();
    host::setVolumes(&volumes_);
    qsSetClientUtil(&util_);
    if (const char* t = std::getenv("QEL_E2E_TRACE")) {
      trSetFlagString("SERVICE IMAGE", 0);
      trSetFileName(t);
      trOpen(t, 0);
      trEnableOutput();
    }
    plugins_ = std::make_unique<qeltest::PluginDir>(std::vector<std::string>{});
    plugins_->addBuilt(QEL_IMAGE_PLUGIN);
    PiLoadPlugins();
    configure("node NODE1 secret\nbackdelete yes\nfunction 10 yes\nfunction 15 yes\n"
              "class std deleted-versions 1 archive 365\n");
    startServer();
    ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  }
  void TearDown() override {
    PiTerminateAll();
    plugins_.reset();
    qsSetClientUtil(nullptr);
    host::setVolumes(nullptr);
    threads_.reset();
    optSetGlobalOptions(savedOptions_);
    keyTermGlobalKeyRing();
    if (sess != nullptr) sessRelease(&sess);
    server.reset();
    StandInTest::TearDown();
  }

  // The image request of the volume (a file or a block device) through a
  // controller of its own: the operation's code.
  // An incremental by image date (type 10) asks for the whole volume as
  // the front end queues it.
  int backup(const std::string& volume, int32_t type = BA_REQ_IMAGE) {
    volumes_.setDrive(u'Q', volume);
    volatile int32_t done = 0;
    DccBackupController c;
    if (c.bacInit(threads_->manager(), &done, sess, sess, 1, 0, 0, 1) != RC_OK) return -1;
    totals_ = qeltest::Totals{};
    c.bacAttachOutput(&totals_, 0, 0, 0);
    const bool whole = type != BA_REQ_IMAGE;
    backupSpec s = baInitBackupSpec(fmNewFileSpec(u"Q:", u"", whole ? u"\\*" : u""), type);
    if (whole) {
      s.isEntireFilespace = 1;
      s.isSubdirsIncluded = 1;
      s.isWildcarded = 1;
      s.walkFlag = 1;
      s.objectType = BA_OBJ_FILESPACE;
      s.useJournal = 0;
    }
    // The image's file space is a name of the volume table, not a mounted
    // file system the client would describe.
    s.fileSpecP->bNoResolve = 1;
    int rc = c.bacRequestHandler(sess, &s);
    baFreeBackupSpecMembers(&s);
    c.bacFlag(BAC_FLAG_SET_ALL_REQUESTS_IN);
    const int waited = c.bacWaitTillComplete(1);
    return rc != RC_OK ? rc : waited;
  }
  // The newest image of the volume's file space restored to dest (a file
  // when toFile, else the device that is there): the driver's code.
  int restore(const std::string& volume, const std::string& dest, bool toFile) {
    volumes_.setDrive(u'Q', volume);
    fileSpec* src = fmNewFileSpec(u"Q:", u"", u"");
    fileSpec* to = fmNewFileSpec(host::toUtf16(dest).c_str(), u"", u"");
    RestoreSpec* spec = new_RestoreSpec(-1);
    EXPECT_EQ(0, rsInitSpec(spec, sess, src, to, 3, 1));
    spec->opWords[1] = toFile ? 1 : 0;
    RestObj* obj = rsNewRestObj(sess, RP_TYPE_RESTORE, answerGoOn, nullptr);
    gHeard = Heard{};
    const int rc = rpDoImageRestore(obj, spec);
    rsFreeRestObj(obj);
    rsFreeSpecExtras(spec);
    fmDeleteFileSpec(src);
    fmDeleteFileSpec(to);
    return rc;
  }
  // The images the server holds for the volume's file space, every version,
  // as the image plug-in lists them: object id and insertion date.
  std::vector<std::pair<uint64_t, qsDate>> held(const std::string& volume) {
    volumes_.setDrive(u'Q', volume);
    std::vector<std::pair<uint64_t, qsDate>> out;
    int rc = 0;
    ImageObject* img = new_ImageObject(sess, &rc, u"Q:", 0);
    EXPECT_NE(img, nullptr) << rc;
    if (img == nullptr) return out;
    fileSpec* fs = fmNewFileSpec(u"Q:", u"", u"");
    img->fileSpec = img->destFileSpec = fs;
    img->objState = 255;
    EXPECT_EQ(0, imgOpen(img));
    EXPECT_EQ(0, imgBeginQuery(img));
    piImgQueryResp r;
    while (imgGetNextResp(img, &r) == PI_IMG_MORE) {
      piImgIdent ident{};
      std::memcpy(&ident, r.ident, sizeof ident);
      qsDate d{};
      std::memcpy(&d, r.insDate, sizeof d);
      out.emplace_back(ident.objId, d);
    }
    imgEndQuery(img);
    imgClose(img);
    img->fileSpec = img->destFileSpec = nullptr;
    delete_ImageObject(img);
    fmDeleteFileSpec(fs);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
  }
  // The image backup delete of the volume's images as the restore engine
  // runs it: the list built, then deleted. versions: 0 active, 1 inactive,
  // 2 all; toDate, when given, the newest insertion date deleted.
  int deleteImages(const std::string& volume, uint32_t versions, const qsDate* toDate) {
    volumes_.setDrive(u'Q', volume);
    fileSpec* src = fmNewFileSpec(u"Q:", u"", u"");
    RestoreSpec* spec = new_RestoreSpec(-1);
    EXPECT_EQ(0, rsInitSpec(spec, sess, src, nullptr, RS_FUNC_IMAGE_DELETE, 1));
    spec->delVersions = versions;
    if (toDate != nullptr) {
      spec->toDateSet = 1;
      spec->toDate = *toDate;
    }
    RestObj* obj = rsNewRestObj(sess, RP_TYPE_RESTORE, answerGoOn, nullptr);
    int rc = rpImageDeleteList(obj, spec);
    listed_ = rpRestListCount(obj);
    if (rc == 0) rc = rpBackupDelete(obj, spec);
    rsFreeRestObj(obj);
    rsFreeSpecExtras(spec);
    fmDeleteFileSpec(src);
    return rc;
  }
  int listed_ = 0;  // the last delete list's images

  // The image objects the server committed, as "fs hl ll".
  std::vector<std::string> images() {
    std::vector<std::string> out;
    for (const qelserver::ConnectionChanges& c : server->committedChanges())
      for (const qelserver::CommittedChange& ch : c.changes)
        if (ch.verb.rfind("FS", 0) != 0) out.push_back(host::toUtf8(ch.hl) + " " + host::toUtf8(ch.ll));
    server->clearCommittedChanges();
    return out;
  }
  // The file-space updates the server committed (not cleared).
  int fsUpdates() {
    int n = 0;
    for (const qelserver::ConnectionChanges& c : server->committedChanges())
      for (const qelserver::CommittedChange& ch : c.changes) n += ch.verb == "FSUpd" ? 1 : 0;
    return n;
  }
  // The image date the server holds for Q:, or an empty date.
  qsDate imageDate() {
    std::vector<qelserver::FileSpaceRecord> all;
    EXPECT_EQ(server->inventory().listFileSpaces("NODE1", &all), 0);
    qsDate d{};
    for (const auto& f : all) {
      if (f.name.find(u"Q:") == std::u16string::npos) continue;
      std::memcpy(&d, f.incrImage, sizeof f.incrImage);
    }
    return d;
  }

  qeltest::Totals totals_;  // the last backup's counts
  std::unique_ptr<qeltest::ThreadManagerEnv> threads_;
  std::unique_ptr<qeltest::PluginDir> plugins_;
  ClientUtil util_;
  host::VolumeTable volumes_;
  optStruct* savedOptions_ = nullptr;
  qeltest::TempDir data_;
};

TEST_F(ImageEndToEnd, AnImageFileBackedUpAndRestoredToAFileIsTheSameByteForByte) {
  // Not a multiple of the read size, so the last read is short.
  const std::string bytes = qeltest::pseudoRandomBytes(24 * 1024 * 1024 + 12345, 67);
  data_.write("disk.img", bytes);
  const std::string volume = data_.file("disk.img");
  ASSERT_EQ(0, backup(volume));
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(totals_.done, 1);
  EXPECT_EQ(images(), (std::vector<std::string>{"\\IMGHL\\ IMGLL"}));
  ASSERT_EQ(0, restore(volume, data_.file("restored.img"), true));
  EXPECT_TRUE(data_.read("restored.img") == bytes);
  // Told to the restore's status callback: the progress, then the image.
  EXPECT_EQ(gHeard.codes, (std::vector<int>{RCB_WAKEUP, RCB_RESTORED}));
  EXPECT_EQ(gHeard.progressBytes, bytes.size());
  // A destination that cannot be written fails, and the callback hears why.
  const int refused = restore(volume, data_.file("no-such-dir/restored.img"), true);
  EXPECT_NE(refused, 0);
  EXPECT_EQ(gHeard.codes, (std::vector<int>{RCB_FAILED}));
  EXPECT_EQ(gHeard.failure, refused);
  // A second backup makes the newest version, and that one comes back.
  const std::string changed = qeltest::pseudoRandomBytes(3 * 1024 * 1024, 68);
  data_.write("disk.img", changed);
  ASSERT_EQ(0, backup(volume));
  ASSERT_EQ(0, restore(volume, data_.file("restored.img"), true));
  EXPECT_TRUE(data_.read("restored.img") == changed);
}

TEST_F(ImageEndToEnd, ImageBackupsAreDeletedByVersionAndByDate) {
  const std::string volume = data_.file("disk.img");
  data_.write("disk.img", qeltest::pseudoRandomBytes(64 * 1024, 70));
  ASSERT_EQ(0, backup(volume));
  // Insertion dates are in seconds: the second version is a second newer.
  ::usleep(1100 * 1000);
  const std::string second = qeltest::pseudoRandomBytes(80 * 1024, 71);
  data_.write("disk.img", second);
  ASSERT_EQ(0, backup(volume));
  const auto two = held(volume);
  ASSERT_EQ(two.size(), 2u);
  ASSERT_LT(std::memcmp(&two[0].second, &two[1].second, sizeof(qsDate)), 0);

  // All versions up to the first one's date: only the first goes.
  ASSERT_EQ(0, deleteImages(volume, 2, &two[0].second));
  EXPECT_EQ(listed_, 1);
  auto left = held(volume);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].first, two[1].first);
  ASSERT_EQ(0, restore(volume, data_.file("restored.img"), true));
  EXPECT_TRUE(data_.read("restored.img") == second);

  // A third backup makes the second inactive; deleting inactive versions
  // leaves the active one alone.
  const std::string third = qeltest::pseudoRandomBytes(32 * 1024, 72);
  data_.write("disk.img", third);
  ASSERT_EQ(0, backup(volume));
  ASSERT_EQ(held(volume).size(), 2u);
  ASSERT_EQ(0, deleteImages(volume, 1, nullptr));
  EXPECT_EQ(listed_, 1);
  left = held(volume);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_GT(left[0].first, two[1].first);
  ASSERT_EQ(0, restore(volume, data_.file("restored.img"), true));
  EXPECT_TRUE(data_.read("restored.img") == third);
  // Nothing left to match: an empty list, nothing deleted.
  ASSERT_EQ(0, deleteImages(volume, 1, nullptr));
  EXPECT_EQ(listed_, 0);
  EXPECT_EQ(held(volume).size(), 1u);
}

TEST_F(ImageEndToEnd, APathWithoutObjectsOnAVolumeWithAnImageIsFoundByTheImageQuery) {
  const std::string volume = data_.file("disk.img");
  data_.write("disk.img", qeltest::pseudoRandomBytes(64 * 1024, 74));
  ASSERT_EQ(0, backup(volume));
  images();
  std::vector<qelserver::FileSpaceRecord> all;
  ASSERT_EQ(server->inventory().listFileSpaces("NODE1", &all), 0);
  ASSERT_EQ(all.size(), 1u);
  // The path the front end asks about, on the volume's file space.
  auto check = [&](int kind, const char16_t* hl, const char16_t* ll) {
    fileSpec* spec = fmNewFileSpec(u"Q:", hl, ll);
    spec->fsID = all[0].id;
    const int rc = baCheckServerPath(sess, kind, &spec, nullptr, u"Q:\\nothing");
    fmDeleteFileSpec(spec);
    return rc;
  };
  EXPECT_EQ(check(BA_CHECK_BACKUP, u"\\nothing", u""), BA_PATH_FOUND);
  // A file of that name, or archive copies, the image does not answer for.
  EXPECT_EQ(check(BA_CHECK_BACKUP, u"\\nothing", u"\\f"), BA_PATH_NOTHING_FOUND);
  EXPECT_EQ(check(BA_CHECK_ARCHIVE, u"\\nothing", u""), BA_PATH_NOTHING_FOUND);
  // Once the images are deleted, nothing is found.
  ASSERT_EQ(0, deleteImages(volume, 2, nullptr));
  ASSERT_TRUE(held(volume).empty());
  EXPECT_EQ(check(BA_CHECK_BACKUP, u"\\nothing", u""), BA_PATH_NOTHING_FOUND);
}

// The client's question whether the snapshot provider asked for image work
// serves it, over a real session: the machine's registered providers
// answer, once the snapshot plug-in sits beside the image plug-in.
TEST_F(ImageEndToEnd, TheImageProviderCheckAsksTheProvidersTheMachineRegistered) {
  // The options' provider numbers (the plug-in driver numbers them otherwise).
  const int ownDriver = kSnapOptProviderOwnDriver, vss = 2, unknown = 7;
  const char16_t snapshotKey[] = u"SOFTWARE\\Ozi\\QELM\\CurrentVersion\\Snapshot";
  const char16_t vssService[] = u"SYSTEM\\CurrentControlSet\\Services\\VSS";
  qeltest::TempDir regDir;
  host::FileRegistry reg(regDir.path() + "/registry");
  host::setRegistry(&reg);
  const host::RegHive lm = host::RegHive::LocalMachine;
  EXPECT_EQ(clmCheckSnapImageAvailable(sess, ownDriver), RC_PLUGIN_UNAVAILABLE);
  PiTerminateAll();
  plugins_->add("pi_snapa");
  PiLoadPlugins();
  // A server without image work (capability 23) is refused whatever serves.
  EXPECT_EQ(clmCheckSnapImageAvailable(sess, ownDriver), RC_CLM_SERVER_LACKS);
  sessRelease(&sess);
  configure("node NODE1 secret\nfunction 23 yes\nclass std deleted-versions 1 archive 365\n");
  startServer();
  ASSERT_EQ(0, signOn(u"NODE1", "secret"));
  struct Row {
    const char* what;
    const char16_t* lvsaProvider;  // null: no value
    const char16_t* image;         // the legacy "Image" value; null: none
    bool keyExists, vssInstalled;
    int requested, want;
  } rows[] = {
      {"no providers registered", nullptr, nullptr, false, false, ownDriver, RC_NO_MATCHING_PLUGIN},
      {"the own driver named for images", nullptr, u"lvsa", true, false, ownDriver, 0},
      {"the own driver named as the provider", u"LVSA", nullptr, true, false, ownDriver, 0},
      {"another provider named", u"Other", u"LVSA", true, false, ownDriver, RC_NO_MATCHING_PLUGIN},
      {"VSS without its service", nullptr, nullptr, false, false, vss, RC_SNAP_SERVICE_MISSING},
      {"VSS with its service", nullptr, nullptr, false, true, vss, 0},
      {"an unknown provider", nullptr, nullptr, true, false, unknown, RC_SNAP_HELPER_FAILED},
  };
  for (const Row& r : rows) {
    reg.deleteKey(lm, snapshotKey);
    reg.deleteKey(lm, vssService);
    if (r.keyExists) {
      ASSERT_EQ(0u, reg.createKey(lm, snapshotKey));
      // Open-file support's value never answers for images.
      ASSERT_EQ(0u, host::regSetString(lm, snapshotKey, u"OFS", u"LVSA"));
    }
    if (r.lvsaProvider != nullptr) {
      ASSERT_EQ(0u, host::regSetString(lm, snapshotKey, u"LVSAProvider", r.lvsaProvider));
    }
    if (r.image != nullptr) {
      ASSERT_EQ(0u, host::regSetString(lm, snapshotKey, u"Image", r.image));
    }
    if (r.vssInstalled) {
      ASSERT_EQ(0u, reg.createKey(lm, vssService));
    }
    EXPECT_EQ(clmCheckSnapImageAvailable(sess, r.requested), r.want) << r.what;
  }
  host::setRegistry(nullptr);
}

TEST_F(ImageEndToEnd, AnImageOfAFileSpaceTheServerLacksOrOfNoFileIsRefused) {
  EXPECT_EQ(restore(data_.file("never.img"), data_.file("out.img"), true), RC_NOT_FOUND);
  EXPECT_EQ(backup(data_.file("missing.img")), 0);
  EXPECT_EQ(totals_.failed, 1);
  EXPECT_EQ(totals_.done, 0);
  EXPECT_TRUE(images().empty());
}

TEST_F(ImageEndToEnd, AnIncrementalByImageDateIsAnImageFirstAndThenWhatWasWrittenSinceIt) {
  const std::string image = data_.file("disk.img");
  data_.write("disk.img", qeltest::pseudoRandomBytes(64 * 1024, 73));
  // Neither date yet: the whole volume as an image, whose end records the
  // image date.
  const qsDate none = imageDate();
  EXPECT_EQ(qsDateYear(&none), 0);
  ASSERT_EQ(0, backup(image, BA_REQ_INCR_BY_IMAGE_DATE));
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(images(), (std::vector<std::string>{"\\IMGHL\\ IMGLL"}));
  const qsDate first = imageDate();
  ASSERT_NE(qsDateYear(&first), 0);

  // The volume's files now (the volume table names a directory): with an
  // image date, only what was written after it goes, and no image.
  ASSERT_EQ(0, psQueryPolicySet(sess->policySet, sess, nullptr));
  qeltest::TempDir vol;
  vol.write("old.txt", "before the image");
  vol.write("new.txt", "after the image");
  const time_t now = ::time(nullptr);
  struct timeval before[2] = {{now - 86400, 0}, {now - 86400, 0}};
  struct timeval after[2] = {{now + 3600, 0}, {now + 3600, 0}};
  ASSERT_EQ(::utimes(vol.file("old.txt").c_str(), before), 0);
  ASSERT_EQ(::utimes(vol.file("new.txt").c_str(), after), 0);
  ASSERT_EQ(::utimes(vol.path().c_str(), before), 0);  // the directory is older
  ASSERT_EQ(0, backup(vol.path(), BA_REQ_INCR_BY_IMAGE_DATE));
  EXPECT_EQ(totals_.failed, 0);
  // (The image's file space folds names: the server holds them upper-cased.)
  EXPECT_EQ(images(), (std::vector<std::string>{"\\ NEW.TXT"}));
  // The image date moved on with it.
  const qsDate second = imageDate();
  EXPECT_GE(std::memcmp(&second, &first, sizeof first), 0);

  // A file that cannot be read is reported failed, and the image date
  // stays: the next incremental by image date sends it again.
  vol.write("later.txt", "unreadable for now");
  ASSERT_EQ(::utimes(vol.file("later.txt").c_str(), after), 0);
  ASSERT_EQ(::utimes(vol.path().c_str(), before), 0);
  {
    qeltest::FaultyFileSystem faulty;
    faulty.failFrom(qeltest::FsOp::kOpen, 1, host::kErrIoDevice, "later.txt");
    ASSERT_EQ(0, backup(vol.path(), BA_REQ_INCR_BY_IMAGE_DATE));
  }
  EXPECT_EQ(totals_.failed, 1);
  EXPECT_EQ(fsUpdates(), 0);
  images();
  ASSERT_EQ(0, backup(vol.path(), BA_REQ_INCR_BY_IMAGE_DATE));
  EXPECT_EQ(totals_.failed, 0);
  EXPECT_EQ(fsUpdates(), 1);
  const std::vector<std::string> again = images();
  EXPECT_NE(std::find(again.begin(), again.end(), "\\ LATER.TXT"), again.end())
      << ::testing::PrintToString(again);

  // After a full incremental the file space has a last-incremental date:
  // refused, nothing sent.
  ASSERT_EQ(0, backup(vol.path(), BA_REQ_INCREMENTAL));
  images();
  vol.write("newer.txt", "x");
  ASSERT_EQ(::utimes(vol.file("newer.txt").c_str(), after), 0);
  EXPECT_EQ(RC_INCR_DATE_SET, backup(vol.path(), BA_REQ_INCR_BY_IMAGE_DATE));
  EXPECT_TRUE(images().empty());
}

TEST_F(ImageEndToEnd, ALoopDeviceBackedUpAndRestoredOntoItselfAsRoot) {
  qeltest::LoopSandbox loops;
  if (!loops.unavailable().empty()) GTEST_SKIP() << loops.unavailable();
  const std::string bytes = qeltest::pseudoRandomBytes(8 * 1024 * 1024, 69);
  data_.write("backing.img", bytes);
  const std::string device = loops.attach(data_.file("backing.img"));
  ASSERT_FALSE(device.empty());
  ASSERT_EQ(0, backup(device));
  // Wipe the device, then bring its image back onto it.
  {
    const int fd = ::open(device.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string zeros(bytes.size(), '\0');
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 0), static_cast<ssize_t>(zeros.size()));
    ::fsync(fd);
    ::close(fd);
  }
  ASSERT_EQ(0, restore(device, device, false));
  std::string back(bytes.size(), '\0');
  const int fd = ::open(device.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pread(fd, back.data(), back.size(), 0), static_cast<ssize_t>(back.size()));
  ::close(fd);
  EXPECT_TRUE(back == bytes);
}

}  // namespace
