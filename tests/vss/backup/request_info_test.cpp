/*
 * Checks how a request string of usage, writer, component and path becomes a list of components
 * with their files, excludes and volumes. The fixture sets a requestor on a fake VSS: a test puts
 * writers in place, calls backup() to initialize the requestor, then request(), which refills two
 * lists that the other helpers flatten into text lines for comparison. The requestor keeps the
 * gathered writer metadata between requests, so a test that changes the writers or the backup type
 * resets req_ first. Errors come from calls scripted to fail by name, and the call log shows
 * whether VSS was asked at all.
 */
#include "vss/backup/request_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/trace/test_flags.h"
#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "host/system_facts.h"
#include "host/volume_paths.h"
#include "operation/objsets/obj_enum.h"
#include "platform/clm_checks.h"
#include "platform/os_version.h"
#include "vss/records/vss_request.h"
#include "vss/requestor/requestor_fixture.h"
#include "vss/writers/vss_writer_metadata.h"
#include "support/vss_writer_fixture.h"

namespace {

using qeltest::FakeVss;
using qeltest::RequestorTest;

// The expected values are narrow literals while the records hold UTF-16, so text is converted here
// before it is compared or printed.
std::string riU8(const std::u16string& s) { return host::toUtf8(s); }
using Lines = std::vector<std::string>;

// "{0000nnnn-5151-4000-8000-00000000000n}" of FakeVss::id, by hand.
std::string riId(uint32_t n) {
  // The first group takes the whole of n and the last one its low byte: 0x1004 gives
  // {00001004-5151-4000-8000-000000000004}. That is 38 characters and a terminator, which fit in
  // 48.
  char b[48];
  std::snprintf(b, sizeof b, "{%08x-5151-4000-8000-0000000000%02x}", n, n & 0xFF);
  return b;
}

// Owns the two lists that getRequestInfo() fills. A pointer got from component() or components()
// belongs to the current list, so it must not be used after the next request().
class VssRequestInfoTest : public RequestorTest {
 protected:
  // The base class goes first because vss_ and req() are used right after it. The writers
  // directory is emptied so that a test sees just the writers it adds itself.
  void SetUp() override {
    RequestorTest::SetUp();
    std::filesystem::remove_all(vss_.root() + "/writers");
    std::filesystem::create_directories(vss_.root() + "/writers");
    trClearTestFlags();
    components_ = qsListCreate(vssFreeComponentFn, 0);
    volumes_ = qsListCreate(vssFreeSnapshotVolume, 0);
    c_unc_ = riU8(req().systemDriveUnc);
    computer_ = riU8(host::computerName());
  }
  // The version resets stand here and not at the end of the test that sets 6.0, since a failed
  // ASSERT there would leave that test early and skip them.
  void TearDown() override {
    qsListDestroy(components_);
    qsListDestroy(volumes_);
    host::resetWindowsVersion();
    psResetOsVersion();
    trClearTestFlags();
    RequestorTest::TearDown();
  }
  // The fixture writers are given the real volume name of C:, which lets one of them name a file
  // through the volume's GUID. A failed ASSERT in a helper ends the helper, not the test that
  // called it.
  void addFixture() {
    std::u16string cVolume;
    ASSERT_EQ(host::volumeNameOf(u"C:\\", &cVolume), 0u);
    qeltest::addFixtureWriters(vss_, cVolume);
    qeltest::addFixtureFiles(c_.path());
  }
  // The type is the numeric backup type; the tests here use 38 for a full backup and 39 for an
  // incremental one.
  void backup(int32_t type) {
    ASSERT_EQ(req().initializeForBackup(type, VSS_DEST_SERVER, u"NODE1", u"SERVER1", nullptr, nullptr, 0), 0);
  }
  // Both lists are made anew, so the result holds what this one request added and nothing from the
  // one before.
  int request(const std::u16string& text) {
    qsListDestroy(components_);
    qsListDestroy(volumes_);
    components_ = qsListCreate(vssFreeComponentFn, 0);
    volumes_ = qsListCreate(vssFreeSnapshotVolume, 0);
    return req().getRequestInfo(text.c_str(), components_, volumes_);
  }
  // getNext() with a null node gives the first node, and null after the last one. The list's order
  // is kept because the tests compare it too.
  std::vector<vssComponent_t*> components() {
    std::vector<vssComponent_t*> out;
    for (qsListNode* n = components_->getNext(components_, nullptr); n != nullptr;
         n = components_->getNext(components_, n))
      out.push_back(static_cast<vssComponent_t*>(components_->getData(components_, n)));
    return out;
  }
  // usage|writer|component|caption|logical path|writer's logical path|full
  // path|level|selectable for restore|writer component.
  Lines placement() {
    Lines out;
    for (const vssComponent_t* c : components()) {
      std::ostringstream s;
      // The casts make the numbers print as digits; a byte-sized field would go into the stream as
      // a character.
      s << int(c->usage) << "|" << riU8(c->writerName) << "|" << riU8(c->componentName) << "|" << riU8(c->caption)
        << "|" << riU8(c->logicalPath) << "|" << riU8(c->vssLogicalPath) << "|" << riU8(c->fullPath) << "|L"
        << int(c->ancestryLevel) << "|R" << c->selectableForRestore << "|W" << c->isWriterComponent;
      out.push_back(s.str());
    }
    return out;
  }
  // One line per entry: path, pattern, "|r" if recursive and "|x" with the extra text if there is
  // one, as in "...\Windows\Fonts|*|r". A null list and an empty one both give no lines, so a
  // comparison with Lines{} does not tell them apart.
  static Lines entries(qsLinkedList* l) {
    Lines out;
    if (l == nullptr) return out;
    for (qsListNode* n = l->getNext(l, nullptr); n != nullptr; n = l->getNext(l, n)) {
      const auto* e = static_cast<const objEnumObjEntry*>(l->getData(l, n));
      std::string s = riU8(e->pathName) + "|" + riU8(e->filePattern) + (e->recursive ? "|r" : "");
      if (e->extra[0] != 0) s += "|x " + riU8(e->extra);
      out.push_back(s);
    }
    return out;
  }
  // Exact match on the name, first hit in list order, null if there is none. Tests that go on to
  // use the result assert that it was found or rely on placement() having just shown it.
  vssComponent_t* component(const std::u16string& name) {
    for (vssComponent_t* c : components())
      if (c->componentName == name) return c;
    return nullptr;
  }
  Lines snapshotVolumes() {
    Lines out;
    for (qsListNode* n = volumes_->getNext(volumes_, nullptr); n != nullptr; n = volumes_->getNext(volumes_, n))
      out.push_back(riU8(static_cast<const vssSnapshotVolume*>(volumes_->getData(volumes_, n))->uncName));
    return out;
  }
  // Counts in the call log, which svc().clearCalls() empties; a test that wants to prove that
  // nothing was gathered clears it first.
  int gatherings() {
    const auto c = calls();
    return static_cast<int>(std::count(c.begin(), c.end(), "GatherWriterMetadata"));
  }

  // Replaced by each request() and freed in TearDown, so they are not null while a test runs.
  qsLinkedList* components_ = nullptr;
  qsLinkedList* volumes_ = nullptr;
  // UNC form of the system drive, the prefix of most expected paths, and the local computer name.
  std::string c_unc_, computer_;
};

// The text is cut at the first three bars and the rest is the path, so "3|W|C|a|b" has the path
// "a|b". Empty names are accepted, but a missing third bar is not, nor is a usage that is empty,
// not a number or as long as "1234".
TEST(VssRequestString, Fields) {
  const struct {
    const char16_t* text;
    bool ok;
    int usage;
    const char* writer;
    const char* component;
    const char* path;
  } cases[] = {
      {u"1|SystemState|SystemState|Top\\SystemState", true, 1, "SystemState", "SystemState", "Top\\SystemState"},
      {u"3|SqlServerWriter|*|NULL", true, 3, "SqlServerWriter", "*", "NULL"},
      {u"3|W|C|a|b", true, 3, "W", "C", "a|b"},
      {u"3|W||", true, 3, "W", "", ""},
      {u"3|W|C", false, 0, "", "", ""},
      {u"", false, 0, "", "", ""},
      {u"x|W|C|L", false, 0, "", "", ""},
      {u"|W|C|L", false, 0, "", "", ""},
      {u"1234|W|C|L", false, 0, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(riU8(c.text));
    vssRequestFields f;
    EXPECT_EQ(vssSplitRequestString(c.text, &f), c.ok);
    // For a refused string just the return value counts; the fields are left unchecked.
    if (!c.ok) continue;
    EXPECT_EQ(f.usage, c.usage);
    EXPECT_EQ(riU8(f.writerName), c.writer);
    EXPECT_EQ(riU8(f.componentName), c.component);
    EXPECT_EQ(riU8(f.logicalPath), c.path);
  }
  EXPECT_FALSE(vssSplitRequestString(nullptr, nullptr));
}

// Naming SystemState as both writer and component asks for the whole tree and not for one writer,
// which is why two nodes without a writer component (W0) head the result.
TEST_F(VssRequestInfoTest, TheSystemState) {
  addFixture();
  backup(38);
  ASSERT_EQ(request(u"1|SystemState|SystemState|Top\\SystemState"), 0);
  // In this tree the level is the number of names in the full path below Top. Top\SystemState is
  // L1, Bootable L2, and Top\SystemState\Bootable\System Writer\Win32 Services Files is L4,
  // although no component stands for the "System Writer" step.
  const std::string boot = "Top\\SystemState\\Bootable";
  // The sort goes by character code, so this name comes after "Test Files": 'c' is 0x63 and 'T' is
  // 0x54.
  const std::string sysvol = "c129e9f1-8ef2-41ff-b1c92726e232fe40";
  // The two nodes and every component of the bootable and system-service
  // writers (MSDE counts as user data, ASR and FRS's other component are
  // skipped), placed under the system state, sorted by full path.
  EXPECT_EQ(placement(), (Lines{
      "1|SystemState|SystemState|System State|Top||Top\\SystemState|L1|R1|W0",
      "1|Bootable|Bootable|Bootable|Top\\SystemState||" + boot + "|L2|R1|W0",
      "1|COM+ REGDB Writer|COM+ REGDB|COM+ REGDB|" + boot + "||" + boot + "\\COM+ REGDB|L3|R0|W1",
      "1|Registry Writer|Registry|Registry|" + boot + "||" + boot + "\\Registry|L3|R0|W1",
      "1|System Writer|System Files|System Files|" + boot + "||" + boot + "\\System Files|L3|R0|W1",
      "1|System Writer|Win32 Services Files|Services|" + boot + "\\System Writer||" + boot +
          "\\System Writer\\Win32 Services Files|L4|R0|W1",
      "1|QLNTest Writer|Test Files|Test|" + boot + "||" + boot + "\\Test Files|L3|R0|W1",
      "1|FRS Writer|" + sysvol + "|SYSVOL|" + boot + "|sysvol|" + boot + "\\" + sysvol + "|L3|R0|W1",
      "1|WMI Writer|WMI|Windows Managment Instrumentation|Top\\SystemState|WMI|Top\\SystemState\\WMI|L2|R1|W1",
  }));
  const vssComponent_t* sys = component(u"System Files");
  ASSERT_NE(sys, nullptr);
  const std::string c = c_unc_;
  // Two of the entries below lie in the real Windows directory of the machine, so their prefix is
  // computed: substr(2) drops the drive letter and colon, and the UNC name takes their place.
  const std::string win = riU8(req().systemDriveUnc) + riU8(host::windowsDirectory()).substr(2);
  EXPECT_EQ(entries(const_cast<vssComponent_t*>(sys)->fileList.get()), (Lines{
      c + "\\Windows\\System32|ntoskrnl.exe",
      c + "\\Windows\\System32|*.dll",
      c + "\\Windows\\System32|ntdll?.dll",
      c + "\\Windows\\Fonts|*|r",
      c + "\\Boot|bcd",  // through the volume's GUID
      win + "\\inf|*.inf",
      win + "\\system32\\drivers|*.sys",
  }));
  // The writer's exclude, in each of its components.
  const Lines pagefile = {c + "\\Windows\\System32|pagefile.sys|x " + c + "\\Windows\\System32\\pagefile.sys"};
  EXPECT_EQ(entries(const_cast<vssComponent_t*>(sys)->excludeList.get()), pagefile);
  EXPECT_EQ(entries(component(u"Win32 Services Files")->excludeList.get()), pagefile);
  // The exclude stays with its own writer; a component of another writer gets none.
  EXPECT_EQ(entries(component(u"Registry")->excludeList.get()), Lines{});
  EXPECT_EQ(sys->volumeList, (std::vector<std::u16string>{req().systemDriveUnc}));
  // Many components lie on this volume, yet the request's volume list names it once.
  EXPECT_EQ(snapshotVolumes(), Lines{c});
  // Instance id and writer id differ in the first group, 0x1001 against 0x2001, so a mix-up of the
  // two fields would show.
  EXPECT_EQ(riU8(sys->writerInstanceId), riId(0x1001));
  EXPECT_EQ(riU8(sys->writerId), riId(0x2001));
  EXPECT_EQ(riU8(sys->fileServerName), computer_);
}

// The path in the request is the writer's place under the system state, not its own logical path
// "WMI", which placement() prints in a separate column.
TEST_F(VssRequestInfoTest, OneSystemServiceWriterByName) {
  addFixture();
  backup(38);
  ASSERT_EQ(request(u"1|WMI Writer|WMI|Top\\SystemState"), 0);
  // The System State node, no Bootable one, and only the system-service
  // writers looked at.
  EXPECT_EQ(placement(), (Lines{
      "1|SystemState|SystemState|System State|Top||Top\\SystemState|L1|R1|W0",
      "1|WMI Writer|WMI|Windows Managment Instrumentation|Top\\SystemState|WMI|Top\\SystemState\\WMI|L2|R1|W1",
  }));
  vssComponent_t* wmi = component(u"WMI");
  ASSERT_NE(wmi, nullptr);
  EXPECT_EQ(entries(wmi->fileList.get()), (Lines{c_unc_ + "\\Windows\\System32\\wbem\\Repository|*|r"}));
  EXPECT_EQ(entries(wmi->excludeList.get()), Lines{});
  EXPECT_EQ(wmi->volumeList, (std::vector<std::u16string>{req().systemDriveUnc}));
  EXPECT_EQ(riU8(wmi->writerInstanceId), riId(0x1004));
}

TEST_F(VssRequestInfoTest, AnExchangeStorageGroupFullAndIncremental) {
  addFixture();
  const std::u16string sg = qeltest::kFixtureExchangeSg, db = qeltest::kFixtureExchangeDb;
  const std::u16string store = qeltest::kFixtureExchangeStore;
  // For user data (usage 3) the third field is the storage group's component name and the last one
  // the store as logical path. Databases are found because their logical path is the store, a
  // backslash and the group.
  const std::u16string text = u"3|Microsoft Exchange Writer|" + sg + u"|" + store;
  const std::string s = riU8(store), g = riU8(sg), d = riU8(db), c = c_unc_;
  const std::string ex = "Microsoft Exchange Writer";
  const struct {
    int32_t type;
    Lines placement;
    Lines sgFiles;
  } cases[] = {
      // Full: the storage group and its database one level below it (the
      // replica's path is not the store's).
      {38,
       {"3|" + ex + "|" + g + "|First Storage Group|" + s + "|" + s + "|" + s + "\\" + g + "|L1|R0|W1",
        "3|" + ex + "|" + d + "|Mailbox Database|" + s + "\\" + g + "|" + s + "\\" + g + "|" + s + "\\" + g + "\\" +
            d + "|L2|R0|W1"},
       {c + "\\Exch\\SG1|E00*.log", c + "\\Exch\\SG1|E00.chk"}},
      // Incremental: the databases are left out, and so is the checkpoint
      // file.
      {39,
       {"3|" + ex + "|" + g + "|First Storage Group|" + s + "|" + s + "|" + s + "\\" + g + "|L1|R0|W1"},
       {c + "\\Exch\\SG1|E00*.log"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.type);
    // A new requestor for each type, so that neither the type nor the metadata of the full pass is
    // carried into the incremental one.
    req_.reset();
    backup(k.type);
    ASSERT_EQ(request(text), 0);
    EXPECT_EQ(placement(), k.placement);
    vssComponent_t* group = component(sg);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(entries(group->fileList.get()), k.sgFiles);
    // The server is the Exchange one here, whereas system state components carry the local
    // computer name.
    EXPECT_EQ(riU8(group->fileServerName), "EXSRV1");
    EXPECT_EQ(snapshotVolumes(), Lines{c});
  }
  // Checked after the loop because the checkpoint file is dropped in the last, incremental pass;
  // the full pass keeps it.
  EXPECT_NE(traced().find("Skipping file 'C:\\Exch\\SG1\\E00.chk'"), std::string::npos);
}

TEST_F(VssRequestInfoTest, TheMetadataIsGatheredOncePerRequestor) {
  addFixture();
  backup(38);
  ASSERT_EQ(request(u"1|SystemState|SystemState|Top\\SystemState"), 0);
  ASSERT_EQ(request(u"3|SqlServerWriter|master|SQL1\\INST1"), 0);
  // The path has three names and the component is still L1: without a system state node above it,
  // the requested component itself is the first level. The empty field is the missing caption.
  EXPECT_EQ(placement(), (Lines{"3|SqlServerWriter|master||SQL1\\INST1|SQL1\\INST1|SQL1\\INST1\\master|L1|R0|W1"}));
  // Two requests for different writers and usages, one gathering: the second was answered from the
  // metadata the first had left.
  EXPECT_EQ(gatherings(), 1);
  // Without a request the metadata is freed; the next request gathers it.
  ASSERT_EQ(req().getRequestInfo(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(calls().back(), "FreeWriterMetadata");
  EXPECT_EQ(req().writerCount, 0u);
  ASSERT_EQ(request(u"3|MSDEWriter|msdb|SQL2"), 0);
  EXPECT_EQ(placement(), (Lines{"3|MSDEWriter|msdb||SQL2|SQL2|SQL2\\msdb|L1|R0|W1"}));
  EXPECT_EQ(gatherings(), 2);
}

// On 6.1 and later the System Writer's component takes the scheduled
// tasks only when no Task Scheduler Writer came before it.
TEST_F(VssRequestInfoTest, TheTaskSchedulerWriterBeforeAndAfterTheSystemWriter) {
  std::filesystem::create_directories(onC("Windows/System32/tasks"));
  std::filesystem::create_directories(onC("Windows/tasks"));
  // The job file shows the two ways of taking a directory: Windows\tasks comes in by file name, as
  // "tasks|backup.job", and System32\tasks as one recursive "*".
  ASSERT_EQ(host::replaceFileContents(onC("Windows/tasks/backup.job"), "job"), 0u);
  const std::string c = c_unc_;
  const Lines tasks = {c + "\\Windows\\System32\\tasks|*|r", c + "\\Windows\\tasks|backup.job"};
  const struct {
    // The names under which the two writers are stored decide the order in which they are met:
    // "a_tasks" comes before "b_system", and "b_tasks" after "a_system".
    const char* order[2];
    bool tasksAdded;
  } cases[] = {{{"a_tasks", "b_system"}, false}, {{"b_tasks", "a_system"}, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.tasksAdded ? "after" : "before");
    std::filesystem::remove_all(vss_.root() + "/writers");
    std::filesystem::create_directories(vss_.root() + "/writers");
    vss_.addWriter(FakeVss::writer(u"Task Scheduler Writer", 30, host::kVssUtUserData), k.order[0]);
    vss_.addWriter(FakeVss::writer(u"System Writer", 1), k.order[1]);
    // Without this the requestor could answer from the writers gathered in the pass before.
    req_.reset();
    backup(38);
    ASSERT_EQ(request(u"1|SystemState|SystemState|Top\\SystemState"), 0);
    vssComponent_t* sys = component(u"System Writer Files");
    ASSERT_NE(sys, nullptr);
    Lines files = entries(sys->fileList.get());
    // The writer's own file set comes first. It is taken off so that what remains is exactly what
    // was added for the tasks.
    EXPECT_EQ(files.front(), c + "\\Data\\System Writer|*|r");
    files.erase(files.begin());
    EXPECT_EQ(files, k.tasksAdded ? tasks : Lines{});
  }
  // Below 6.1 the writer is not looked for: the tasks come in either way
  // on 6.0.
  host::WindowsVersion v;
  v.major = 6;
  v.minor = 0;
  // The version is changed before the new requestor is made and initialized, so that the whole
  // request runs on 6.0. TearDown undoes both settings.
  host::setWindowsVersion(v);
  psResetOsVersion();
  std::filesystem::remove_all(vss_.root() + "/writers");
  std::filesystem::create_directories(vss_.root() + "/writers");
  vss_.addWriter(FakeVss::writer(u"Task Scheduler Writer", 30, host::kVssUtUserData), "a_tasks");
  vss_.addWriter(FakeVss::writer(u"System Writer", 1), "b_system");
  req_.reset();
  backup(38);
  ASSERT_EQ(request(u"1|SystemState|SystemState|Top\\SystemState"), 0);
  vssComponent_t* sys = component(u"System Writer Files");
  ASSERT_NE(sys, nullptr);
  // The writer's own entry and the two task entries. The same order of writers gave a single entry
  // above.
  EXPECT_EQ(entries(sys->fileList.get()).size(), 3u);
}

// A request of more than 127 components: the levels of the last ones are
// found as those of the first.
TEST_F(VssRequestInfoTest, LevelsPastThe127thComponent) {
  host::vssdoc::Writer ex = FakeVss::writer(u"Microsoft Exchange Writer", 6, host::kVssUtUserData);
  // The writer's default component would add to the count and shift the indexes checked below.
  ex.components.clear();
  const std::u16string store = qeltest::kFixtureExchangeStore, sg = qeltest::kFixtureExchangeSg;
  ex.components.push_back(qeltest::fixtureComponent(store, sg, u"SG", {{u"C:\\Exch", u"E00*.log", false, u""}}));
  // The names run from db1000 to db1139, all with four digits, so the order by text is also the
  // order by number.
  for (int i = 0; i < 140; ++i) {
    char16_t name[16];
    // The copy below brings six characters and no terminator; the zeros end the string.
    for (int k = 0; k < 16; ++k) name[k] = 0;
    const std::string n = "db" + std::to_string(1000 + i);
    std::copy(n.begin(), n.end(), name);
    ex.components.push_back(qeltest::fixtureComponent(store + u"\\" + sg, name, u"DB",
                                                      {{u"C:\\Exch", std::u16string(name) + u".edb", false, u""}}));
  }
  // One below the last database.
  ex.components.push_back(qeltest::fixtureComponent(store + u"\\" + sg + u"\\db1139", u"log", u"Log",
                                                    {{u"C:\\Exch", u"db1139.log", false, u""}}));
  vss_.addWriter(ex);
  backup(38);
  ASSERT_EQ(request(u"3|Microsoft Exchange Writer|" + sg + u"|" + store), 0);
  const auto all = components();
  // One storage group, 140 databases and one log: index 0, indexes 1 to 140 and index 141. The
  // parents looked up thus lie beyond 127, the highest value of a signed byte.
  ASSERT_EQ(all.size(), 142u);
  EXPECT_EQ(all[0]->componentName, sg);
  EXPECT_EQ(all[0]->ancestryLevel, 1);
  for (size_t i = 1; i <= 140; ++i) {
    SCOPED_TRACE(riU8(all[i]->componentName));
    EXPECT_EQ(all[i]->ancestryLevel, 2);
  }
  // The log's parent is the last database, at index 140, so L3 comes out right only if the level
  // of a component that far down the list is found.
  EXPECT_EQ(all[140]->componentName, u"db1139");
  EXPECT_EQ(all[141]->componentName, u"log");
  EXPECT_EQ(all[141]->ancestryLevel, 3);
}

TEST_F(VssRequestInfoTest, ImportModeReadsTheSavedDocumentAndNeedsTheEntryPoint) {
  addFixture();
  backup(38);
  // The writer's document saved as a backup saves it.
  ASSERT_EQ(request(u"1|WMI Writer|WMI|Top\\SystemState"), 0);
  // Registering comes after the request that gathered the writers and before the null request that
  // frees them. The writer id goes first here and the instance id second, the other way round from
  // addComponent().
  ASSERT_EQ(req().RegisterWriter(FakeVss::id(0x2004), FakeVss::id(0x1004), u"WMI Writer", 1), 0);
  ASSERT_EQ(req().getRequestInfo(nullptr, nullptr, nullptr), 0);
  // The exporting machine's volume names, as its export wrote them.
  std::u16string cVolume;
  ASSERT_EQ(host::volumeNameOf(u"C:\\", &cVolume), 0u);
  ASSERT_EQ(req().WriteToImportFile(u"c:", cVolume.c_str()), 0);
  req().importMode = 1;
  // A reference to the entry itself, so that setting it to null takes the function away from the
  // requestor.
  auto& entry = fioGetFsState()->entryPoints->vss.CreateVssExamineWriterMetadata;
  void* const saved = entry;
  entry = nullptr;
  EXPECT_EQ(request(u"1|WMI Writer|WMI|Top\\SystemState"), RC_INVALID_PARM);
  // Put back at once, since the import request below needs it. The check before it is an EXPECT,
  // so a failure there does not skip this line.
  entry = saved;
  // The trace spells the name with "MetaData", unlike the member "Metadata".
  EXPECT_NE(traced().find("VSS[CreateVssExamineWriterMetaData] returned"), std::string::npos);
  // With it, the writer comes from its document, not from a gathering.
  svc().clearCalls();
  req().writerCount = 0;
  ASSERT_EQ(request(u"1|WMI Writer|WMI|Top\\SystemState"), 0);
  EXPECT_EQ(placement(), (Lines{
      "1|SystemState|SystemState|System State|Top||Top\\SystemState|L1|R1|W0",
      "1|WMI Writer|WMI|Windows Managment Instrumentation|Top\\SystemState|WMI|Top\\SystemState\\WMI|L2|R1|W1",
  }));
  EXPECT_EQ(gatherings(), 0);
  EXPECT_EQ(req().writerCount, 0u);
  // A writer without a saved document.
  EXPECT_EQ(request(u"1|Registry Writer|Registry|Top\\SystemState\\Bootable"), RC_INVALID_PARM);
  EXPECT_NE(traced().find("Unable to load document from path"), std::string::npos);
}

TEST_F(VssRequestInfoTest, FailuresOfARequest) {
  addFixture();
  EXPECT_EQ(request(u"1|SystemState|SystemState|Top\\SystemState"), RC_INVALID_PARM);  // no object
  backup(38);
  // Two bars are one too few, so the text is refused before the lists are filled.
  EXPECT_EQ(request(u"1|SystemState|SystemState"), RC_INVALID_PARM);
  // These calls lead from the gathering down to a single file. Whichever of them fails, the caller
  // gets the same return code.
  const char* calls[] = {"GatherWriterMetadata", "GetWriterMetadataCount", "GetWriterMetadata", "GetIdentity",
                         "GetComponentInfo", "GetFile"};
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    // A count of zero makes the next request gather again, so that each pass starts from
    // GatherWriterMetadata and can reach the call scripted to fail. Clearing the scripts takes
    // away the failure of the pass before.
    req().writerCount = 0;
    svc().clearScripts();
    svc().failCall(call, 1, host::kE_UNEXPECTED);
    EXPECT_EQ(request(u"1|SystemState|SystemState|Top\\SystemState"), RC_VSS_WRITER_METADATA);
  }
  EXPECT_NE(traced().find("GatherWriterMetadata() for request '1|SystemState|SystemState|Top\\SystemState' returned"),
            std::string::npos);
}

TEST_F(VssRequestInfoTest, AddingAComponentRegistersItsWriter) {
  addFixture();
  backup(38);
  // The request comes first so that the writer's metadata is at hand when the component is added
  // and its writer registered.
  ASSERT_EQ(request(u"1|WMI Writer|WMI|Top\\SystemState"), 0);
  const std::string instance8 = riId(0x1004), writer8 = riId(0x2004);
  const std::u16string instance(instance8.begin(), instance8.end()), writer(writer8.begin(), writer8.end());
  // A null component name and an instance id that is not a GUID are both refused.
  EXPECT_EQ(req().addComponent(instance.c_str(), writer.c_str(), host::kVssCtFileGroup, u"WMI", nullptr, u"WMI Writer"),
            RC_INVALID_PARM);
  EXPECT_EQ(req().addComponent(u"not a guid", writer.c_str(), host::kVssCtFileGroup, u"WMI", u"WMI", u"WMI Writer"),
            RC_INVALID_PARM);
  ASSERT_EQ(req().addComponent(instance.c_str(), writer.c_str(), host::kVssCtFileGroup, u"WMI", u"WMI", u"WMI Writer"), 0);
  // One entry: the successful call registered the writer, and the two refused ones left nothing
  // behind.
  ASSERT_EQ(req().writerList->count(req().writerList), 1);
  const auto* w = static_cast<const vssRegisteredWriter_t*>(
      req().writerList->getData(req().writerList, req().writerList->getNext(req().writerList, nullptr)));
  EXPECT_FALSE(w->xmlFile.empty());
  // A failure of VSS itself comes back as -1, unlike RC_INVALID_PARM for bad arguments.
  svc().failCall("AddComponent", 0, host::kVSS_E_OBJECT_NOT_FOUND);
  EXPECT_EQ(req().addComponent(instance.c_str(), writer.c_str(), host::kVssCtFileGroup, u"WMI", u"Other", u"WMI Writer"),
            -1);
  // In import mode nothing is added.
  svc().clearCalls();
  req().importMode = 1;
  EXPECT_EQ(req().addComponent(instance.c_str(), writer.c_str(), host::kVssCtFileGroup, u"WMI", u"WMI", u"WMI Writer"), 0);
  // Success is returned without a single call to VSS; the log was cleared just before for this
  // check.
  EXPECT_TRUE(calls().empty());
}

}  // namespace
