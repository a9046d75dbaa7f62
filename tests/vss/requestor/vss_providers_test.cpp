// Providers and volumes, snapshot deletion, the text of VSS ids and the
// remote files of a requestor, on the shadow-copy stand-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "requestor_fixture.h"
#include "vss/names/vss_queries.h"
#include "vss/requestor/vss_writer_records.h"

namespace {

using qeltest::FakeVss;
using host::vssdoc::Provider;

// The software provider that comes with the system.
const host::Guid kSystemProvider = {0xb5946137, 0x7b9f, 0x4925, {0xaf, 0x80, 0x51, 0xab, 0xd6, 0x0b, 0x20, 0xd5}};

class VssProvidersTest : public qeltest::RequestorTest {
 protected:
  // The base goes first because it starts the file layer and the trace. The current global options
  // are remembered before the test's own block takes their place.
  void SetUp() override {
    RequestorTest::SetUp();
    saved_ = optGetGlobalOptions();
    block_ = std::make_unique<optStruct>();
    opt_ = optInitClient(block_.get(), ctCLBackup);
    optSetGlobalOptions(opt_);
  }
  // The global pointer is put back before the options are deleted; the other way round it would
  // point at deleted options in between.
  void TearDown() override {
    optSetGlobalOptions(saved_);
    optDeleteOptions(opt_);
    RequestorTest::TearDown();
  }
  // Makes a new requestor even if one exists, so nothing an earlier one had cached, such as its
  // provider list, carries over.
  void initialised() {
    req_ = std::make_unique<VssRequestor>();
    ASSERT_EQ(0, req().InitializeVss(VSS_REQ_BACKUP, 1));
  }
  static Provider provider(const std::u16string& name, uint32_t n, host::VssProviderType type,
                           std::vector<std::u16string> volumes) {
    Provider p = FakeVss::provider(name, n);
    p.type = type;
    p.volumes = std::move(volumes);
    return p;
  }
  // Counts whole names that match exactly, from the last clearCalls on.
  size_t count(const std::string& call) {
    size_t n = 0;
    for (const std::string& c : calls()) n += c == call ? 1 : 0;
    return n;
  }

  // Not owned here: this is whatever was global before the test, kept to be put back.
  optStruct* saved_ = nullptr;
  std::unique_ptr<optStruct> block_;
  optStruct* opt_ = nullptr;
};

TEST_F(VssProvidersTest, AVolumeIsSupportedByAnInstalledProvider) {
  struct Case {
    const char* what;
    std::vector<Provider> providers;
    int systemProviderOnly;
    const char16_t* volume;
    // A null name scripts no failure; otherwise the nth call of that name, counted from 1, returns
    // hr.
    const char* failCall;
    int nth;
    host::HRESULT hr;
    int rc;
  };
  const Provider soft = provider(u"Soft", 1, host::kVssProvSoftware, {});
  const Provider hardC = provider(u"Hard", 2, host::kVssProvHardware, {u"C:\\"});
  const Provider hardD = provider(u"HardD", 3, host::kVssProvHardware, {u"d:\\"});
  // The helper takes no id, so the well-known one of the system's provider is set afterwards.
  Provider system = provider(u"System", 4, host::kVssProvSystem, {});
  system.id = kSystemProvider;
  // The first hardC rows differ in the option alone: the provider serves C: either way, but with
  // systemProviderOnly set it no longer counts. In the row with an unregistered provider both
  // hardC and soft serve C:, so whichever is asked first and fails, the other still gives 0. With
  // E_FAIL instead, the check ends in an error rather than in "no provider".
  const Case cases[] = {
      {"a provider of every volume", {soft}, 0, u"C:", nullptr, 0, 0, 0},
      {"a hardware provider of the volume", {hardC}, 0, u"C:", nullptr, 0, 0, 0},
      {"only the system provider counts, and there is none", {hardC}, 1, u"C:", nullptr, 0, 0,
       RC_VSS_NO_PROVIDER},
      {"only the system provider counts, and it is there", {hardC, system}, 1, u"C:", nullptr, 0, 0, 0},
      {"a provider of another volume only", {hardD}, 0, u"C:", nullptr, 0, 0, RC_VSS_NO_PROVIDER},
      {"the volume's name without regard to case", {hardD}, 0, u"D:", nullptr, 0, 0, 0},
      {"no provider at all", {}, 0, u"C:", nullptr, 0, 0, RC_VSS_NO_PROVIDER},
      {"a provider that is not registered is passed over", {hardC, soft}, 0, u"C:", "IsVolumeSupported", 1,
       host::kVSS_E_PROVIDER_NOT_REGISTERED, 0},
      {"a provider that fails to answer", {soft}, 0, u"C:", "IsVolumeSupported", 1, host::kE_FAIL,
       RC_VSS_OTHER_BACKUP},
      {"a name that is no volume", {soft}, 0, u"relative", nullptr, 0, 0, RC_VSS_OTHER_BACKUP},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(vss_.root() + "/providers");
    std::filesystem::create_directories(vss_.root() + "/providers");
    for (const Provider& p : c.providers) vss_.addProvider(p);
    opt_->v.vssusesystemprovider = c.systemProviderOnly;
    initialised();
    // Scripts are cleared and set after InitializeVss, so a scripted failure can't be used up by
    // the initialisation.
    svc().clearScripts();
    if (c.failCall != nullptr) svc().failCall(c.failCall, c.nth, c.hr);
    EXPECT_EQ(c.rc, req().isVolumeSupported(c.volume)) << c.what;
  }
  svc().clearScripts();
}

// One provider and two volumes give two IsVolumeSupported calls but a single Query. The refusal
// for C: must not discard the list, since D: is answered from it.
TEST_F(VssProvidersTest, TheProvidersAreQueriedOncePerRequestor) {
  vss_.addProvider(provider(u"HardD", 3, host::kVssProvHardware, {u"D:\\"}));
  initialised();
  svc().clearCalls();
  EXPECT_EQ(RC_VSS_NO_PROVIDER, req().isVolumeSupported(u"C:"));
  EXPECT_EQ(0, req().isVolumeSupported(u"D:"));
  EXPECT_EQ(1u, count("Query"));
  EXPECT_EQ(2u, count("IsVolumeSupported"));
  ASSERT_NE(nullptr, req().providerList);
  EXPECT_EQ(1, req().providerList->count(req().providerList));
}

// Counterpart of the test above: the list is kept after a query that worked, not after one that
// failed.
TEST_F(VssProvidersTest, AFailedProviderQueryIsAskedAgain) {
  vss_.addProvider(provider(u"Soft", 1, host::kVssProvSoftware, {}));
  initialised();
  svc().failCall("Query", 1, host::kE_FAIL);
  EXPECT_EQ(RC_VSS_OTHER_BACKUP, req().isVolumeSupported(u"C:"));
  // The second check finds the provider rather than an empty list.
  EXPECT_EQ(0, req().isVolumeSupported(u"C:"));
  svc().clearScripts();
}

// Two snapshots share set 0x6001 and a third stands alone in 0x6002, so deleting by set and
// deleting by snapshot give different counts.
TEST_F(VssProvidersTest, SnapshotsAndSetsAreDeleted) {
  const host::Guid set = FakeVss::id(0x6001);
  for (uint32_t n : {1u, 2u}) {
    host::vssdoc::Snapshot s;
    s.id = FakeVss::id(0x7000 + n);
    s.setId = set;
    s.providerId = FakeVss::id(0x3001);
    s.volume = n == 1 ? u"C:\\" : u"D:\\";
    // The device's last character is computed from n, giving ShadowCopy1 and ShadowCopy2; this
    // works for a single digit.
    s.device = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" + std::u16string(1, u'0' + n);
    s.machine = u"localhost";
    vss_.addSnapshot(s);
  }
  host::vssdoc::Snapshot alone;
  alone.id = FakeVss::id(0x7003);
  alone.setId = FakeVss::id(0x6002);
  alone.volume = u"C:\\";
  vss_.addSnapshot(alone);
  initialised();

  qsLinkedList* snaps = qsListCreate(vssFreeSnapInformation, 0);
  EXPECT_EQ(0, req().querySnapshots(snaps));
  EXPECT_EQ(3, snaps->count(snaps));
  qsListDestroy(snaps);
  EXPECT_EQ(RC_INVALID_PARM, req().querySnapshots(nullptr));

  const std::u16string setText = host::vssdoc::guidText(set);
  // The start values -1 and "x" are ones the call would not produce, so a result left unwritten
  // shows up.
  int32_t deleted = -1;
  qsChar notDeleted[kVssGuidTextChars] = {u'x', 0};
  EXPECT_EQ(0, req().deleteSnapshot(setText.c_str(), 1, &deleted, notDeleted));
  EXPECT_EQ(2, deleted);
  const std::u16string aloneText = host::vssdoc::guidText(alone.id);
  // With 0 as second argument the id names a snapshot, with 1 a set. The count is that of this
  // call, 1, and is not added to the 2 before.
  EXPECT_EQ(0, req().deleteSnapshot(aloneText.c_str(), 0, &deleted, notDeleted));
  EXPECT_EQ(1, deleted);

  // The set is gone: 131, reported with the result's name.
  const size_t mark = traced().size();
  EXPECT_EQ(RC_SYSTEM_ERROR, req().deleteSnapshot(setText.c_str(), 1, &deleted, notDeleted));
  EXPECT_EQ(0, deleted);
  EXPECT_EQ(u"{00000000-0000-0000-0000-000000000000}", std::u16string(notDeleted));
  // The search starts where the trace ended before the failing call, so an earlier report can't
  // satisfy it. A mark beyond the text falls back to 0.
  const std::string t = traced();
  EXPECT_NE(std::string::npos, t.find("VSS_E_OBJECT_NOT_FOUND", mark <= t.size() ? mark : 0));

  // Each row spoils one argument and leaves the others valid, so the refusal can be put down to
  // that one.
  const struct {
    const char16_t* id;
    bool counts, buffer;
  } refused[] = {{nullptr, true, true}, {setText.c_str(), false, true}, {setText.c_str(), true, false},
                 {u"{not-a-guid}", true, true}};
  for (const auto& r : refused) {
    EXPECT_EQ(RC_INVALID_PARM, req().deleteSnapshot(r.id, 1, r.counts ? &deleted : nullptr,
                                                    r.buffer ? notDeleted : nullptr));
  }
}

TEST_F(VssProvidersTest, GuidTexts) {
  const host::Guid g = {0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  qsChar text[kVssGuidTextChars];
  ASSERT_EQ(0, req().vssGuidToText(text, g));
  // The first two of the eight trailing bytes form the fourth group, 0123, and the other six the
  // last one.
  EXPECT_EQ(u"{12345678-9abc-def0-0123-456789abcdef}", std::u16string(text));
  EXPECT_EQ(RC_INVALID_PARM, req().vssGuidToText(nullptr, g));

  struct Case {
    const char16_t* text;
    bool ok;
  };
  // Braces are optional and the digits may be in either case. The refused row with
  // 01-23456789abcdef still has 32 digits, 8+4+4+2+14, so counting digits is not enough: the
  // dashes must be in place too.
  const Case cases[] = {
      {u"{12345678-9abc-def0-0123-456789abcdef}", true},
      {u"{12345678-9ABC-DEF0-0123-456789ABCDEF}", true},
      {u"12345678-9abc-def0-0123-456789abcdef", true},
      {u"12345678-9abc-def0", false},
      {u"{12345678-9abc-def0-0123}", false},
      {u"{12345678-9abc-def0-0123-456789abcdef-00}", false},
      {u"{12345678-9abc-def0-0123-456789abcdeg}", false},
      {u"{12345678-9abc-def0-0123-456789abcdef0}", false},
      {u"{123456789-9abc-def0-0123-456789abcdef}", false},
      {u"{12345678-9abc-def0-01-23456789abcdef}", false},
      {u"{12345678-9abc-d\u00e9f0-0123-456789abcdef}", false},
      {u"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    host::Guid out;
    const int rc = req().vssTextToGuid(&out, c.text);
    // A null text gets a substitute for the message, because it can't be converted to UTF-8.
    EXPECT_EQ(c.ok ? 0 : RC_INVALID_PARM, rc) << (c.text ? host::toUtf8(c.text) : "(null)");
    if (c.ok) {
      EXPECT_EQ(g, out) << host::toUtf8(c.text);
    }
  }
  EXPECT_EQ(RC_INVALID_PARM, req().vssTextToGuid(nullptr, u"{12345678-9abc-def0-0123-456789abcdef}"));
}

// A file counts as the same by its name without regard to case, whatever its local directory. The
// second add, A.XML from C:\other, therefore returns 0 but changes nothing, and the first spelling
// and directory stay.
TEST_F(VssProvidersTest, ARemoteFileIsAddedOnce) {
  qsLinkedList* mine = qsListCreate(vssFreeRemoteFilePairFn, 0);
  EXPECT_EQ(RC_INVALID_PARM, req().vaddRemoteFile(u"C:\\stage", u"a.xml", mine)) << "no remote directory";
  req().remoteDir = u"\\\\far\\c$\\stage";
  EXPECT_EQ(RC_INVALID_PARM, req().vaddRemoteFile(nullptr, u"a.xml", mine));
  EXPECT_EQ(RC_INVALID_PARM, req().vaddRemoteFile(u"C:\\stage", nullptr, mine));
  EXPECT_EQ(RC_INVALID_PARM, req().vaddRemoteFile(u"C:\\stage", u"a.xml", nullptr));
  ASSERT_EQ(0, req().vaddRemoteFile(u"C:\\stage", u"a.xml", mine));
  ASSERT_EQ(0, req().vaddRemoteFile(u"C:\\other", u"A.XML", mine));
  ASSERT_EQ(0, req().vaddRemoteFile(u"C:\\stage", u"b.xml", mine));
  struct Want {
    const char16_t* local;
    const char16_t* remote;
  };
  const Want want[] = {{u"C:\\stage\\a.xml", u"\\\\far\\c$\\stage\\a.xml"},
                       {u"C:\\stage\\b.xml", u"\\\\far\\c$\\stage\\b.xml"}};
  // The caller's list and the requestor's own must hold the same two pairs in the order they were
  // added.
  for (qsLinkedList* l : {mine, req().remoteFilePairs}) {
    ASSERT_EQ(2, l->count(l));
    for (int i = 0; i < 2; ++i) {
      const auto* p = static_cast<const vssRemoteFilePair*>(l->getData(l, l->getAt(l, i)));
      EXPECT_EQ(want[i].local, p->localPath);
      EXPECT_EQ(want[i].remote, p->remotePath);
    }
  }
  EXPECT_EQ(2, req().remoteFileNames->count(req().remoteFileNames));
  qsListDestroy(mine);
}

}  // namespace
