/*
 * Runs the provider, snapshot and provider-version queries of the shadow-copy service against a
 * fake service, and checks the text forms of GUIDs and result codes they rely on. Tests load the
 * fake with providers or snapshots, let a query fill a list, and compare the entries, the return
 * code and at times the recorded service calls. The fixture owns the result lists and destroys
 * them before the base fixture is torn down. Failures are scripted by call name and occurrence; a
 * missing library is played by clearing the shared entry points.
 */
#include "vss/names/vss_queries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/volume/fs_state.h"
#include "host/volume_paths.h"
#include "host/dynlib.h"
#include "vss/requestor/requestor_fixture.h"

namespace {

using qeltest::FakeVss;
using qeltest::RequestorTest;

// Passing a null node to getNext yields the first entry, and a null result ends the walk. The
// texts are copied, so the vector outlives the list. It fits lists whose data is plain text, as
// the provider query fills them, and not the snapshot records.
std::vector<std::u16string> texts(qsLinkedList* l) {
  std::vector<std::u16string> out;
  for (qsListNode* n = l->getNext(l, nullptr); n != nullptr; n = l->getNext(l, n))
    out.emplace_back(static_cast<const qsChar*>(l->getData(l, n)));
  return out;
}

void freeText(void* p) { MEM_FREE(p); }

TEST(VssGuidText, LowerCaseHexInBraces) {
  EXPECT_EQ(vssGuidToText(FakeVss::id(0x3001)), u"{00003001-5151-4000-8000-000000000001}");
  host::Guid g;
  // Distinct digits in each position make a swapped byte, a capital letter or a lost leading zero
  // visible: 0x0A0B has to print as 0a0b. The first two tail bytes form the group fedc, and the
  // other six the last group.
  g.data1 = 0xABCDEF01;
  g.data2 = 0xBEEF;
  g.data3 = 0x0A0B;
  const uint8_t tail[8] = {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  for (int i = 0; i < 8; ++i) g.data4[i] = tail[i];
  EXPECT_EQ(vssGuidToText(g), u"{abcdef01-beef-0a0b-fedc-ba9876543210}");
  // Zero fields keep their full width of 8, 4, 4, 4 and 12 digits.
  EXPECT_EQ(vssGuidToText(host::Guid{}), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(VssQueryNames, ResultsOfTheQueries) {
  char b[128];
  EXPECT_STREQ(vssQueryHresultName(host::kVSS_E_NO_SNAPSHOTS_IMPORTED, b, sizeof b),
               "VSS_E_NO_SNAPSHOTS_IMPORTED");
  EXPECT_STREQ(vssQueryHresultName(host::kVSS_S_SOME_SNAPSHOTS_NOT_IMPORTED, b, sizeof b),
               "VSS_S_SOME_SNAPSHOTS_NOT_IMPORTED");
  EXPECT_STREQ(vssQueryHresultName(host::kVSS_E_UNSUPPORTED_CONTEXT, b, sizeof b),
               "VSS_E_UNSUPPORTED_CONTEXT");
  EXPECT_STREQ(vssQueryHresultName(host::kVSS_E_VOLUME_IN_USE, b, sizeof b), "VSS_E_VOLUME_IN_USE");
  EXPECT_STREQ(vssQueryHresultName(host::kVSS_E_BAD_STATE, b, sizeof b), "VSS_E_BAD_STATE");
  // A code without a name is given in signed decimal and in hex: 0x80049999 is 2147785113, and
  // less 4294967296 that is -2147182183.
  EXPECT_STREQ(vssQueryHresultName(host::hresultOf(0x80049999), b, sizeof b),
               "unknown error -2147182183(dec) 0x80049999");
}

class VssQueriesTest : public RequestorTest {
 protected:
  // The free function has to suit what the query stores: freeText for provider ids,
  // vssFreeSnapInformation for snapshot records. The fixture keeps the list, so a test that an
  // ASSERT ends early still has it destroyed.
  qsLinkedList* list(qsListFreeFn fn) {
    lists_.push_back(qsListCreate(fn, 0));
    return lists_.back();
  }
  void TearDown() override {
    for (qsLinkedList* l : lists_) qsListDestroy(l);
    RequestorTest::TearDown();
  }
  std::vector<qsLinkedList*> lists_;
};

TEST_F(VssQueriesTest, Providers) {
  vss_.addProvider(FakeVss::provider(u"A Software Provider", 1));
  auto hw = FakeVss::provider(u"B Hardware Provider", 2);
  hw.type = host::kVssProvHardware;
  hw.version = u"7.2";
  vss_.addProvider(hw);
  qsLinkedList* l = list(freeText);
  ASSERT_EQ(vssQueryProviders(l), 0);
  EXPECT_EQ(texts(l), (std::vector<std::u16string>{u"{00003001-5151-4000-8000-000000000001}",
                                                   u"{00003002-5151-4000-8000-000000000002}"}));
  // The query's own object: made, initialised for every context, released.
  std::string got;
  // Next asks for one element at a time, so two providers take three calls: the third one finds
  // the end.
  for (const host::VssCallRecord& r : svc().calls()) got += r.call + "(" + r.args + ") ";
  EXPECT_EQ(got,
            "CreateVssBackupComponents() InitializeForBackup((null)) SetContext(0xffffffff) "
            "Query({00000000-0000-0000-0000-000000000000},1,4) Next(1) Next(1) Next(1) ");
}

TEST_F(VssQueriesTest, ProviderVersionIgnoresCase) {
  auto hw = FakeVss::provider(u"Grid Provider", 0xA);
  // The stored id turns into lower-case text, {abcdef01-...-00000000000a}, while the caller passes
  // capitals, so a comparison by character code would miss it.
  hw.id.data1 = 0xABCDEF01;
  hw.type = host::kVssProvHardware;
  hw.version = u"3.1.4";
  vss_.addProvider(FakeVss::provider(u"Other", 1));
  vss_.addProvider(hw);
  // Starting at -1 shows that the call itself writes the answer, be it 1 or 0.
  int found = -1;
  qsChar version[32] = u"";
  ASSERT_EQ(vssGetProviderVersion(u"{ABCDEF01-5151-4000-8000-00000000000A}", &found, version, 32), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(std::u16string(version), u"3.1.4");
  found = -1;
  // An unknown provider is no error: the call returns 0, sets found to 0 and leaves the version
  // buffer as it was.
  qsChar none[32] = u"kept";
  ASSERT_EQ(vssGetProviderVersion(u"{00000000-5151-4000-8000-00000000000a}", &found, none, 32), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(std::u16string(none), u"kept");
}

TEST_F(VssQueriesTest, NoSnapshotsIsAnEmptyList) {
  qsLinkedList* l = list(vssFreeSnapInformation);
  // Having no snapshots counts as success, so a caller has to look at the count and not at the
  // return code.
  ASSERT_EQ(vssQuerySnapshot(l), 0);
  EXPECT_EQ(l->count(l), 0);
}

TEST_F(VssQueriesTest, SnapshotsWithTheirShareNames) {
  std::u16string cVolume;
  // The snapshot records its volume by volume name. The share name C$ can only come from tracing
  // that name back to the mount path C:\.
  ASSERT_EQ(host::volumeNameOf(u"C:\\", &cVolume), 0u);
  host::vssdoc::Snapshot s;
  s.id = FakeVss::id(0x6001);
  s.setId = FakeVss::id(0x7001);
  s.providerId = FakeVss::id(0x3001);
  s.volume = cVolume;
  s.device = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1";
  vss_.addSnapshot(s);
  host::vssdoc::Snapshot other = s;
  other.id = FakeVss::id(0x6002);
  other.volume = u"\\\\?\\Volume{00000000-0000-0000-0000-00000000dead}\\";
  other.device = u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy2";
  vss_.addSnapshot(other);
  qsLinkedList* l = list(vssFreeSnapInformation);
  ASSERT_EQ(vssQuerySnapshot(l), 0);
  ASSERT_EQ(l->count(l), 2);
  std::vector<snapInformation_t*> got;
  for (qsListNode* n = l->getNext(l, nullptr); n != nullptr; n = l->getNext(l, n))
    got.push_back(static_cast<snapInformation_t*>(l->getData(l, n)));
  // The check does not depend on the order of the two snapshots; the one with id 6001 is moved to
  // the front.
  if (std::u16string(got[0]->snapshotId) != u"{00006001-5151-4000-8000-000000000001}")
    std::swap(got[0], got[1]);
  EXPECT_EQ(std::u16string(got[0]->snapshotId), u"{00006001-5151-4000-8000-000000000001}");
  EXPECT_EQ(std::u16string(got[0]->snapshotSetId), u"{00007001-5151-4000-8000-000000000001}");
  EXPECT_EQ(std::u16string(got[0]->shareName), u"C$");
  EXPECT_EQ(std::u16string(got[0]->deviceName), s.device);
  // A volume without a mount path has no share name.
  EXPECT_EQ(std::u16string(got[1]->shareName), u"");
  EXPECT_EQ(std::u16string(got[1]->deviceName), other.device);
}

TEST_F(VssQueriesTest, FailedCallsReleaseTheQueryObject) {
  vss_.addProvider(FakeVss::provider(u"A", 1));
  const struct {
    const char* call;
    int nth;
  } cases[] = {{"InitializeForBackup", 1}, {"SetContext", 1}, {"Query", 1}, {"Next", 1}};
  // Each query is stopped at each of these four steps. Next fails on its first call, before a
  // provider has been read, so the list is empty in that case as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    svc().clearScripts();
    svc().failCall(c.call, c.nth, host::kE_UNEXPECTED);
    qsLinkedList* l = list(freeText);
    EXPECT_EQ(vssQueryProviders(l), RC_VSS_OTHER_BACKUP);
    EXPECT_EQ(l->count(l), 0);
    // The script is set anew before each query, so that all three meet the failure.
    svc().clearScripts();
    svc().failCall(c.call, c.nth, host::kE_UNEXPECTED);
    qsLinkedList* s = list(vssFreeSnapInformation);
    EXPECT_EQ(vssQuerySnapshot(s), RC_VSS_OTHER_BACKUP);
    svc().clearScripts();
    svc().failCall(c.call, c.nth, host::kE_UNEXPECTED);
    int found = -1;
    // A null version buffer of length 0 is accepted when just the presence matters. On failure
    // found still goes from -1 to 0.
    EXPECT_EQ(vssGetProviderVersion(u"{00003001-5151-4000-8000-000000000001}", &found, nullptr, 0),
              RC_VSS_OTHER_BACKUP);
    EXPECT_EQ(found, 0);
  }
  EXPECT_NE(traced().find("VSS[InitializeForBackup]: failure message E_UNEXPECTED, hr=0x8000ffff"),
            std::string::npos);
}

TEST_F(VssQueriesTest, WithoutTheLibraryEveryQueryAnswersTheLoadError) {
  vss_.addProvider(FakeVss::provider(u"A", 1));
  auto& ep = fioGetFsState()->entryPoints->vss;
  // The entry points are shared by the whole process, so they are copied here and put back at the
  // end. The checks in between are EXPECTs, which lets a failed one still reach the restoring
  // line.
  const auto saved = ep;
  ep.CreateVssBackupComponents = ep.CreateVssExamineWriterMetadata = ep.VssFreeSnapshotProperties =
      nullptr;
  qsLinkedList* p = list(freeText);
  qsLinkedList* s = list(vssFreeSnapInformation);
  int found = -1;
  // The answer is the system's load error as a plain int, not one of the RC_ codes.
  EXPECT_EQ(vssQueryProviders(p), static_cast<int>(host::kErrModNotFound));
  EXPECT_EQ(vssQuerySnapshot(s), static_cast<int>(host::kErrModNotFound));
  EXPECT_EQ(vssGetProviderVersion(u"{00003001-5151-4000-8000-000000000001}", &found, nullptr, 0),
            static_cast<int>(host::kErrModNotFound));
  EXPECT_EQ(found, 0);
  EXPECT_EQ(p->count(p), 0);
  EXPECT_EQ(s->count(s), 0);
  // A provider was added, yet the queries give up before they make a service call.
  EXPECT_TRUE(calls().empty());
  ep = saved;
}

}  // namespace
