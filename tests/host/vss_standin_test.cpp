#include "host/vss/vss_standin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/utf.h"
#include "host/vss/vss_documents.h"
#include "support/fake_vss.h"
#include "support/temp_dir.h"

namespace {

using namespace host;
using qeltest::FakeVss;

// Takes ownership of the string: it is copied and then freed, so the caller must not use it again.
// The length comes from sysStringLen, not from a terminator, and a null string gives an empty one.
std::u16string take(BSTR b) {
  std::u16string s = b == nullptr ? u"" : std::u16string(b, sysStringLen(b));
  sysFreeString(b);
  return s;
}

// Read in binary mode so that the bytes compare exactly with the document the interface returns.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for an operation as a requestor does: Wait, then QueryStatus;
// answers the first failure or the status.
HRESULT finish(IVssAsync* async) {
  // 0xFFFFFFFF waits without a time limit.
  HRESULT hr = async->Wait(0xFFFFFFFF);
  HRESULT status = 0;
  if (hrSucceeded(hr)) {
    hr = async->QueryStatus(&status, nullptr);
    // The operation's own result replaces that of the query, so success shows as
    // kVSS_S_ASYNC_FINISHED and not as kS_OK.
    if (hrSucceeded(hr)) hr = status;
  }
  // Released on failure too; the caller's pointer must not be used after finish.
  async->release();
  return hr;
}

TEST(VssDocuments, GuidTextIsLowerCaseOutAndEitherCaseIn) {
  // The eight bytes at the end are split two and six in the text: 67 89 forms the fourth group, AB
  // to 45 the fifth.
  const Guid g = {0x0123ABCD, 0xEF01, 0x2345, {0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45}};
  EXPECT_EQ(u"{0123abcd-ef01-2345-6789-abcdef012345}", vssdoc::guidText(g));
  Guid back;
  ASSERT_TRUE(vssdoc::parseGuid(u"{0123ABCD-EF01-2345-6789-ABCDEF012345}", &back));
  EXPECT_EQ(g, back);
  // In turn: no braces, one digit short, a plus sign in place of a dash, a digit that is not
  // hexadecimal, and no text.
  for (const char16_t* bad : {u"0123abcd-ef01-2345-6789-abcdef012345",
                              u"{0123abcd-ef01-2345-6789-abcdef01234}",
                              u"{0123abcd-ef01-2345-6789+abcdef012345}",
                              u"{0123abcd-ef01-2345-6789-abcdef01234g}", u""}) {
    EXPECT_FALSE(vssdoc::parseGuid(bad, &back)) << toUtf8(bad);
  }
}

TEST(VssDocuments, AWriterRoundTripsAndMalformedOnesAreRefused) {
  vssdoc::Writer w = FakeVss::writer(u"Registry Writer", 3, kVssUtSystemService);
  // The name holds a character outside ASCII, so the round trip also covers the encoding of the
  // document.
  w.instanceName = u"Instance \u00e9";
  w.state = kVssWsFailedAtFreeze;
  w.failure = kVSS_E_WRITERERROR_RETRYABLE;
  w.excludes.push_back({u"C:\\Windows\\Temp", u"*.tmp", false, u""});
  w.components[0].databases.push_back({u"D:\\db", u"x.edb", false, u"E:\\alt"});
  vssdoc::Writer back;
  ASSERT_TRUE(vssdoc::readWriter(vssdoc::writeWriter(w), &back));
  EXPECT_EQ(w.name, back.name);
  EXPECT_EQ(w.instanceName, back.instanceName);
  EXPECT_EQ(w.instanceId, back.instanceId);
  EXPECT_EQ(w.writerId, back.writerId);
  EXPECT_EQ(w.usage, back.usage);
  EXPECT_EQ(w.state, back.state);
  EXPECT_EQ(w.failure, back.failure);
  ASSERT_EQ(1u, back.excludes.size());
  EXPECT_EQ(u"*.tmp", back.excludes[0].filespec);
  ASSERT_EQ(1u, back.components.size());
  EXPECT_EQ(w.components[0].name, back.components[0].name);
  EXPECT_TRUE(back.components[0].files[0].recursive);
  EXPECT_EQ(u"E:\\alt", back.components[0].databases[0].alternatePath);

  // In turn: no text, text that is not XML, another root element, a malformed GUID, an unknown
  // usage, no writer name, an unknown component type, and a tag cut off.
  const char* bad[] = {
      "",
      "not xml",
      "<provider id=\"{00000000-0000-0000-0000-000000000000}\"/>",
      "<writer name=\"W\" instanceId=\"{123}\"/>",
      "<writer name=\"W\" usage=\"one\"/>",
      "<writer instanceId=\"{00000000-0000-0000-0000-000000000000}\"/>",
      "<writer name=\"W\"><component type=\"x\"/></writer>",
      "<writer name=\"W\"",
  };
  for (const char* text : bad) EXPECT_FALSE(vssdoc::readWriter(text, &back)) << text;
}

TEST(VssDocuments, BackupComponentsRoundTrip) {
  vssdoc::BackupComponents b;
  b.backupType = kVssBtIncremental;
  b.selectComponents = true;
  b.bootable = true;
  // The context is kept as a signed number, so kVssCtxAll with its 32 bits set has to come back as
  // -1.
  b.context = static_cast<int32_t>(kVssCtxAll);
  // The instance id comes first and the writer id second; the check on id(2) below would catch the
  // two being swapped.
  b.writers.push_back({FakeVss::id(1), FakeVss::id(2), {{kVssCtDatabase, u"lp", u"DB1", true}}});
  vssdoc::BackupComponents back;
  ASSERT_TRUE(vssdoc::readBackupComponents(vssdoc::writeBackupComponents(b), &back));
  EXPECT_EQ(kVssBtIncremental, back.backupType);
  EXPECT_TRUE(back.selectComponents && back.bootable && !back.partialFiles);
  EXPECT_EQ(-1, back.context);
  ASSERT_EQ(1u, back.writers.size());
  EXPECT_EQ(FakeVss::id(2), back.writers[0].writerId);
  ASSERT_EQ(1u, back.writers[0].components.size());
  EXPECT_EQ(u"DB1", back.writers[0].components[0].name);
  EXPECT_TRUE(back.writers[0].components[0].succeeded);
  // A well-formed document with another root element is refused as well.
  EXPECT_FALSE(vssdoc::readBackupComponents("<writer name=\"x\"/>", &back));
}

// Sets up a service with two writers and one software provider for each test. Member order
// matters: dir_ is built before vss_, which takes its path, and com_ before the tests create
// objects. Destruction runs in reverse, so the service goes before COM and the directory do.
class VssStandInTest : public ::testing::Test {
 protected:
  VssStandInTest() : vss_(dir_.path()) {
    writerA_ = vss_.addWriter(FakeVss::writer(u"System Writer", 1));
    vss_.addWriter(FakeVss::writer(u"Registry Writer", 2));
    vss_.addProvider(FakeVss::provider(u"Software Shadow Copy provider 1.0", 1));
  }
  // The caller owns the reference and has to release it. A failed creation is reported here
  // without ending the test.
  IVssBackupComponents* make() {
    IVssBackupComponents* bc = nullptr;
    EXPECT_EQ(kS_OK, vssCreateBackupComponents(&bc));
    return bc;
  }
  VssService& svc() { return vss_.service(); }

  qeltest::TempDir dir_;
  qeltest::ComThread com_;
  FakeVss vss_;
  std::string writerA_;
};

TEST_F(VssStandInTest, ABackupGathersWritersAndItsDocumentRestores) {
  // Both counts are compared again at the end, so an interface not released or a string not freed
  // in between fails the test.
  const int64_t live = comLiveObjects();
  const int64_t strings = comLiveStrings();
  EXPECT_TRUE(vssServicePresent());
  IVssBackupComponents* bc = make();
  ASSERT_EQ(kS_OK, bc->InitializeForBackup(nullptr));
  ASSERT_EQ(kS_OK, bc->SetBackupState(true, true, kVssBtFull, false));
  IVssAsync* async = nullptr;
  ASSERT_EQ(kS_OK, bc->GatherWriterMetadata(&async));
  ASSERT_EQ(kVSS_S_ASYNC_FINISHED, finish(async));
  uint32_t count = 0;
  ASSERT_EQ(kS_OK, bc->GetWriterMetadataCount(&count));
  ASSERT_EQ(2u, count);

  // Writers come in the order of their files' names.
  VSS_ID instance;
  IVssExamineWriterMetadata* md = nullptr;
  // Index 1 is the System Writer although the fixture added it first, because the order follows
  // the file names and not the adding.
  ASSERT_EQ(kS_OK, bc->GetWriterMetadata(1, &instance, &md));
  VSS_ID inst, wid;
  BSTR name = nullptr;
  VssUsageType usage;
  VssSourceType source;
  ASSERT_EQ(kS_OK, md->GetIdentity(&inst, &wid, &name, &usage, &source));
  EXPECT_EQ(u"System Writer", take(name));
  // The fake derives its ids from the writer's number: writer 1 has instance id 0x1001 and, as
  // used below, writer id 0x2001.
  EXPECT_EQ(FakeVss::id(0x1001), inst);
  EXPECT_EQ(inst, instance);
  // Its document is the file's text.
  BSTR xml = nullptr;
  ASSERT_EQ(kS_OK, md->SaveAsXML(&xml));
  EXPECT_EQ(toUtf16(slurp(writerA_)), take(xml));
  IVssWMComponent* comp = nullptr;
  ASSERT_EQ(kS_OK, md->GetComponent(0, &comp));
  VssComponentInfo* info = nullptr;
  ASSERT_EQ(kS_OK, comp->GetComponentInfo(&info));
  EXPECT_EQ(u"System Writer Files", std::u16string(info->componentName));
  EXPECT_EQ(1u, info->fileCount);
  IVssWMFiledesc* file = nullptr;
  ASSERT_EQ(kS_OK, comp->GetFile(0, &file));
  BSTR path = nullptr;
  ASSERT_EQ(kS_OK, file->GetPath(&path));
  EXPECT_EQ(u"C:\\Data\\System Writer", take(path));
  file->release();
  // The info has to be given back through the component that made it, so this comes before the
  // component's release.
  comp->FreeComponentInfo(info);
  comp->release();
  md->release();

  ASSERT_EQ(kS_OK, bc->AddComponent(FakeVss::id(0x1001), FakeVss::id(0x2001), kVssCtFileGroup,
                                    u"", u"System Writer Files"));
  // The same component cannot be added twice, and DB1 is not found because the gathered metadata
  // of this writer has no such component.
  EXPECT_EQ(kVSS_E_OBJECT_ALREADY_EXISTS,
            bc->AddComponent(FakeVss::id(0x1001), FakeVss::id(0x2001), kVssCtFileGroup, u"",
                             u"System Writer Files"));
  EXPECT_EQ(kVSS_E_OBJECT_NOT_FOUND, bc->AddComponent(FakeVss::id(0x1001), FakeVss::id(0x2001),
                                                      kVssCtFileGroup, u"", u"DB1"));
  // The null logical path finds the component that was added above.
  ASSERT_EQ(kS_OK, bc->SetBackupSucceeded(FakeVss::id(0x1001), FakeVss::id(0x2001),
                                          kVssCtFileGroup, nullptr, u"System Writer Files", true));
  BSTR doc = nullptr;
  ASSERT_EQ(kS_OK, bc->SaveAsXML(&doc));
  const std::u16string document = take(doc);
  // A result of 0 shows that no reference to the object remains. The document was copied out
  // before, so it outlives the object.
  EXPECT_EQ(0u, bc->release());

  // A restore from that document sees the component.
  IVssBackupComponents* rc = make();
  // A refused document leaves the object uninitialised, so the next call can still succeed; after
  // that success a further one is out of order.
  EXPECT_EQ(kVSS_E_INVALID_XML_DOCUMENT, rc->InitializeForRestore(u"<nothing/>"));
  ASSERT_EQ(kS_OK, rc->InitializeForRestore(document.c_str()));
  EXPECT_EQ(kVSS_E_BAD_STATE, rc->InitializeForRestore(document.c_str()));
  ASSERT_EQ(kS_OK, rc->GetWriterComponentsCount(&count));
  ASSERT_EQ(1u, count);
  IVssWriterComponentsExt* wc = nullptr;
  ASSERT_EQ(kS_OK, rc->GetWriterComponents(0, &wc));
  IVssComponent* c = nullptr;
  ASSERT_EQ(kS_OK, wc->GetComponent(0, &c));
  bool ok = false;
  // The success set during the backup has travelled through the saved document into this new
  // object.
  ASSERT_EQ(kS_OK, c->GetBackupSucceeded(&ok));
  EXPECT_TRUE(ok);
  c->release();
  wc->release();
  void* ex2 = nullptr;
  // queryInterface adds a reference, so restore and rc each need their own release.
  ASSERT_EQ(kS_OK, rc->queryInterface(kIID_IVssBackupComponentsEx2, &ex2));
  auto* restore = static_cast<IVssBackupComponentsEx2*>(ex2);
  EXPECT_EQ(kS_OK, restore->SetSelectedForRestoreEx(FakeVss::id(0x2001), kVssCtFileGroup, u"",
                                                    u"System Writer Files", true,
                                                    FakeVss::id(0x1001)));
  // DB1 was never added to the backup, so the restore cannot find it.
  EXPECT_EQ(kVSS_E_OBJECT_NOT_FOUND,
            restore->SetAuthoritativeRestore(FakeVss::id(0x2001), kVssCtFileGroup, u"", u"DB1",
                                             true));
  restore->release();
  rc->release();
  EXPECT_EQ(live, comLiveObjects());
  EXPECT_EQ(strings, comLiveStrings());

  const std::vector<std::string> head = {"CreateVssBackupComponents", "InitializeForBackup",
                                         "SetBackupState", "GatherWriterMetadata", "Wait",
                                         "QueryStatus", "GetWriterMetadataCount",
                                         "GetWriterMetadata", "GetIdentity"};
  const std::vector<std::string> names = svc().callNames();
  ASSERT_GE(names.size(), head.size());
  // Only the start of the record is compared; the calls after GetIdentity may change without
  // breaking this. Wait and QueryStatus are there because finish makes them.
  EXPECT_EQ(head, std::vector<std::string>(names.begin(), names.begin() + head.size()));
  // Record 0 is the creation and 1 the initialisation, so 2 is SetBackupState. Its arguments are
  // kept as text, with the backup type as the number 1.
  EXPECT_EQ("true,true,1,false", svc().calls()[2].args);
}

TEST_F(VssStandInTest, CallsOutOfOrderAnswerBadState) {
  IVssBackupComponents* bc = make();
  uint32_t count = 0;
  VSS_ID id;
  IVssExamineWriterMetadata* md = nullptr;
  BSTR xml = nullptr;
  // Before initialisation even the setters and the saving are refused.
  EXPECT_EQ(kVSS_E_BAD_STATE, bc->SetBackupState(true, true, kVssBtFull, false));
  EXPECT_EQ(kVSS_E_BAD_STATE, bc->SetContext(0));
  EXPECT_EQ(kVSS_E_BAD_STATE, bc->SaveAsXML(&xml));
  ASSERT_EQ(kS_OK, bc->InitializeForBackup(nullptr));
  EXPECT_EQ(kVSS_E_BAD_STATE, bc->InitializeForBackup(nullptr));
  // Initialised, but nothing gathered yet: counts, metadata and status are refused, and so is
  // adding a component, which needs the metadata.
  EXPECT_EQ(kVSS_E_BAD_STATE, bc->GetWriterMetadataCount(&count));
  EXPECT_EQ(kVSS_E_BAD_STATE, bc->GetWriterMetadata(0, &id, &md));
  EXPECT_EQ(kVSS_E_BAD_STATE, bc->GetWriterStatusCount(&count));
  EXPECT_EQ(kVSS_E_BAD_STATE, bc->AddComponent(FakeVss::id(0x1001), FakeVss::id(0x2001),
                                               kVssCtFileGroup, u"", u"System Writer Files"));
  // Selecting for restore is refused on an object that was initialised for backup.
  EXPECT_EQ(kVSS_E_BAD_STATE, bc->SetSelectedForRestore(FakeVss::id(0x2001), kVssCtFileGroup,
                                                        u"", u"System Writer Files", true));
  // Here the state is right and the value is wrong, so the answer names the argument and not the
  // state.
  EXPECT_EQ(kE_INVALIDARG, bc->SetBackupState(true, true, kVssBtUndefined, false));
  bc->release();
}

TEST_F(VssStandInTest, ScriptedResultsComeAtTheirCallAndChangeNothing) {
  // The number picks which call of that name fails, counted from 1; with 0 each of them fails, as
  // the two SetContext calls below show.
  svc().failCall("InitializeForBackup", 1, kVSS_E_UNEXPECTED_PROVIDER_ERROR);
  svc().failCall("SetContext", 0, kE_ACCESSDENIED);
  IVssBackupComponents* bc = make();
  EXPECT_EQ(kVSS_E_UNEXPECTED_PROVIDER_ERROR, bc->InitializeForBackup(nullptr));
  // The first call did nothing: the second initialises.
  EXPECT_EQ(kS_OK, bc->InitializeForBackup(nullptr));
  EXPECT_EQ(kE_ACCESSDENIED, bc->SetContext(0));
  EXPECT_EQ(kE_ACCESSDENIED, bc->SetContext(9));
  bc->release();
  const std::vector<VssCallRecord> calls = svc().calls();
  // One creation, two initialisations and two SetContext calls: failed calls are recorded too,
  // with the scripted result.
  ASSERT_EQ(5u, calls.size());
  EXPECT_EQ(kVSS_E_UNEXPECTED_PROVIDER_ERROR, calls[1].result);
  EXPECT_EQ(kS_OK, calls[2].result);
  EXPECT_EQ("0x9", calls[4].args);

  svc().clearScripts();
  // The object created earlier in this test does not count here: the creation in make is the first
  // and the one after it the second.
  svc().failCall("CreateVssBackupComponents", 2, kE_OUTOFMEMORY);
  IVssBackupComponents* first = make();
  // A pointer that is not null and not valid. It must not be used or released, since the call
  // makes no object.
  IVssBackupComponents* second = reinterpret_cast<IVssBackupComponents*>(1);
  EXPECT_EQ(kE_OUTOFMEMORY, vssCreateBackupComponents(&second));
  first->release();
}

TEST_F(VssStandInTest, AsynchronousFaultsShowWhereScriptedAndLeaveNoEffect) {
  struct Case {
    VssAsyncFault where;
    HRESULT wait, query, status;
  };
  const HRESULT bad = kVSS_E_WRITER_NOT_RESPONDING;
  // A fault at Wait also stays as the status that a later query reads. A fault at QueryStatus
  // makes the query itself fail, so the 0 in that row is not checked. A fault in the status lets
  // both calls succeed and shows only in the value.
  const Case cases[] = {
      {VssAsyncFault::kAtWait, bad, kS_OK, bad},
      {VssAsyncFault::kAtQueryStatus, kS_OK, bad, 0},
      {VssAsyncFault::kInStatus, kS_OK, kS_OK, bad},
  };
  for (const Case& c : cases) {
    // Clearing first lets the number 1 mean the first gathering of this round and not of the whole
    // test.
    svc().clearScripts();
    svc().failAsync("GatherWriterMetadata", 1, c.where, bad);
    IVssBackupComponents* bc = make();
    ASSERT_EQ(kS_OK, bc->InitializeForBackup(nullptr));
    IVssAsync* async = nullptr;
    ASSERT_EQ(kS_OK, bc->GatherWriterMetadata(&async));
    EXPECT_EQ(c.wait, async->Wait(0xFFFFFFFF));
    HRESULT status = 0;
    EXPECT_EQ(c.query, async->QueryStatus(&status, nullptr));
    if (c.query == kS_OK) {
      EXPECT_EQ(c.status, status);
    }
    async->release();
    uint32_t count = 0;
    // Wherever the fault showed, the gathering left no metadata behind, so reading the count is
    // still out of order.
    EXPECT_EQ(kVSS_E_BAD_STATE, bc->GetWriterMetadataCount(&count));
    // The second gathering is not scripted.
    ASSERT_EQ(kS_OK, bc->GatherWriterMetadata(&async));
    EXPECT_EQ(kVSS_S_ASYNC_FINISHED, finish(async));
    EXPECT_EQ(kS_OK, bc->GetWriterMetadataCount(&count));
    bc->release();
  }
}

TEST_F(VssStandInTest, AWriterReportsItsScriptedStateAtItsGathering) {
  // Only the second gathering is scripted. The third one checks that the writer is stable again
  // and that the failure did not stick.
  svc().setWriterState(u"Registry Writer", 2, kVssWsFailedAtPrepareSnapshot,
                       kVSS_E_WRITERERROR_TIMEOUT);
  IVssBackupComponents* bc = make();
  ASSERT_EQ(kS_OK, bc->InitializeForBackup(nullptr));
  for (int gathering = 1; gathering <= 3; ++gathering) {
    IVssAsync* async = nullptr;
    ASSERT_EQ(kS_OK, bc->GatherWriterStatus(&async));
    ASSERT_EQ(kVSS_S_ASYNC_FINISHED, finish(async));
    VSS_ID inst, wid;
    BSTR name = nullptr;
    VssWriterState state;
    // Starts at 1 so that a 0 written by the call differs from a variable left alone.
    HRESULT failure = 1;
    ASSERT_EQ(kS_OK, bc->GetWriterStatus(0, &inst, &wid, &name, &state, &failure));
    EXPECT_EQ(u"Registry Writer", take(name));
    EXPECT_EQ(gathering == 2 ? kVssWsFailedAtPrepareSnapshot : kVssWsStable, state) << gathering;
    EXPECT_EQ(gathering == 2 ? kVSS_E_WRITERERROR_TIMEOUT : 0, failure) << gathering;
    // Frees the status of this gathering before the next one starts.
    EXPECT_EQ(kS_OK, bc->FreeWriterStatus());
  }
  bc->release();
}

TEST_F(VssStandInTest, AThreadWithoutComIsRefused) {
  // A new thread has not initialised COM, and the fixture's com_ covers only the thread it was
  // made on.
  std::thread([this] {
    IVssBackupComponents* bc = reinterpret_cast<IVssBackupComponents*>(1);
    EXPECT_EQ(kCO_E_NOTINITIALIZED, vssCreateBackupComponents(&bc));
    IVssExamineWriterMetadata* md = nullptr;
    EXPECT_EQ(kCO_E_NOTINITIALIZED, vssCreateExamineWriterMetadata(u"<writer name=\"W\"/>", &md));
    // The refused call must not leave a pointer behind that looks like an object.
    EXPECT_EQ(nullptr, md);
  }).join();
  // An object made on a thread with COM refuses a thread without it.
  IVssBackupComponents* bc = make();
  std::thread([bc] { EXPECT_EQ(kCO_E_NOTINITIALIZED, bc->InitializeForBackup(nullptr)); }).join();
  // The refused call on the other thread did not change the state, so the object can still be
  // initialised here.
  EXPECT_EQ(kS_OK, bc->InitializeForBackup(nullptr));
  bc->release();
  // The refused creation is recorded as the first call, although it made no object.
  EXPECT_EQ(kCO_E_NOTINITIALIZED, svc().calls()[0].result);
}

TEST_F(VssStandInTest, MetadataFromAWritersDocument) {
  IVssExamineWriterMetadata* md = nullptr;
  // Well-formed, but a writer without a name is no valid writer document.
  EXPECT_EQ(kVSS_E_INVALID_XML_DOCUMENT, vssCreateExamineWriterMetadata(u"<writer/>", &md));
  const std::u16string xml = toUtf16(vssdoc::writeWriter(FakeVss::writer(u"NTDS", 7)));
  ASSERT_EQ(kS_OK, vssCreateExamineWriterMetadata(xml.c_str(), &md));
  void* ex = nullptr;
  // The extended interface is a second reference to the same metadata; it is released on its own,
  // and md stays usable for the counts after that.
  ASSERT_EQ(kS_OK, md->queryInterface(kIID_IVssExamineWriterMetadataEx, &ex));
  VSS_ID inst, wid;
  BSTR name = nullptr, instanceName = nullptr;
  VssUsageType usage;
  VssSourceType source;
  ASSERT_EQ(kS_OK, static_cast<IVssExamineWriterMetadataEx*>(ex)->GetIdentityEx(
                       &inst, &wid, &name, &instanceName, &usage, &source));
  EXPECT_EQ(u"NTDS", take(name));
  // With no instance name the string comes back null, so there is nothing to take or free.
  EXPECT_EQ(nullptr, instanceName);
  static_cast<IVssExamineWriterMetadataEx*>(ex)->release();
  // The starting values of 9 show that the call writes each count, zeros included.
  uint32_t includes = 9, excludes = 9, components = 9;
  ASSERT_EQ(kS_OK, md->GetFileCounts(&includes, &excludes, &components));
  EXPECT_EQ(0u, includes + excludes);
  EXPECT_EQ(1u, components);
  md->release();
}

TEST_F(VssStandInTest, PersistentSnapshotsAreKeptQueriedAndDeleted) {
  vssdoc::Provider limited = FakeVss::provider(u"Hardware provider", 2);
  limited.type = kVssProvHardware;
  // This provider takes only the one volume listed, so C: is a volume it does not support.
  limited.volumes = {u"\\\\?\\Volume{00000001-0000-0000-0000-000000000001}\\"};
  vss_.addProvider(limited);
  IVssBackupComponents* bc = make();
  ASSERT_EQ(kS_OK, bc->InitializeForBackup(nullptr));
  ASSERT_EQ(kS_OK, bc->SetBackupState(true, true, kVssBtFull, false));
  ASSERT_EQ(kS_OK, bc->SetContext(static_cast<int32_t>(kVssVolSnapPersistent | kVssVolSnapNoAutoRelease)));
  bool supported = true;
  ASSERT_EQ(kS_OK, bc->IsVolumeSupported(limited.id, u"C:\\", &supported));
  EXPECT_FALSE(supported);
  // An unknown provider is an error of its own, whereas an unsupported volume above is a
  // successful call that answers false.
  EXPECT_EQ(kVSS_E_PROVIDER_NOT_REGISTERED, bc->IsVolumeSupported(FakeVss::id(77), u"C:\\", &supported));
  VSS_ID set, snap;
  ASSERT_EQ(kS_OK, bc->StartSnapshotSet(&set));
  // The refusal leaves the set open, so the same volume can still be added next without asking for
  // the limited provider.
  EXPECT_EQ(kVSS_E_VOLUME_NOT_SUPPORTED_BY_PROVIDER, bc->AddToSnapshotSet(u"C:\\", limited.id, &snap));
  ASSERT_EQ(kS_OK, bc->AddToSnapshotSet(u"C:\\", Guid{}, &snap));
  IVssAsync* async = nullptr;
  ASSERT_EQ(kS_OK, bc->DoSnapshotSet(&async));
  ASSERT_EQ(kVSS_S_ASYNC_FINISHED, finish(async));

  IVssEnumObject* e = nullptr;
  ASSERT_EQ(kS_OK, bc->Query(Guid{}, kVssObjectNone, kVssObjectSnapshot, &e));
  VssObjectProp props[2];
  uint32_t fetched = 0;
  // Two were asked for and one exists, so kS_FALSE comes with a count of 1: a short batch, not a
  // failure.
  EXPECT_EQ(kS_FALSE, e->Next(2, props, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(snap, props[0].snap.snapshotId);
  EXPECT_EQ(set, props[0].snap.snapshotSetId);
  EXPECT_EQ(u"C:\\", std::u16string(props[0].snap.originalVolumeName));
  // The caller owns the strings inside the properties and has to free them; releasing the
  // enumerator does not do it.
  vssFreeSnapshotProperties(&props[0].snap);
  e->release();
  ASSERT_EQ(kS_OK, bc->Query(Guid{}, kVssObjectNone, kVssObjectProvider, &e));
  // The fixture's provider and the hardware one fill the array exactly, so this batch answers
  // kS_OK.
  EXPECT_EQ(kS_OK, e->Next(2, props, &fetched));
  EXPECT_EQ(2u, fetched);
  for (VssObjectProp& p : props) {
    sysFreeString(p.prov.providerName);
    sysFreeString(p.prov.providerVersion);
  }
  e->release();

  int32_t deleted = 0;
  VSS_ID left;
  // Deleting by the set's id removes the one snapshot in it, which is why its own id is no longer
  // found afterwards.
  ASSERT_EQ(kS_OK, bc->DeleteSnapshots(set, kVssObjectSnapshotSet, true, &deleted, &left));
  EXPECT_EQ(1, deleted);
  EXPECT_EQ(kVSS_E_OBJECT_NOT_FOUND, bc->DeleteSnapshots(snap, kVssObjectSnapshot, true, &deleted, &left));
  bc->release();
}

}  // namespace
