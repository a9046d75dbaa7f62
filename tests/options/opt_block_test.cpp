// The option block: construction, defaults, client types, sources and
// deletion.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/util/mem.h"
#include "common/util/rc.h"
#include "opt_fixture.h"
#include "options/opt_set.h"

namespace {

using opttest::OptBlock;

TEST_F(OptBlock, ConstructionDefaults) {
  EXPECT_EQ(opt->platform, 0x10000004u);
  EXPECT_EQ(opt->highestId, 999);
  EXPECT_EQ(opt->currentSource, 1u);
  EXPECT_EQ(opt->recordSource, 128);
  EXPECT_EQ(opt->clientClass, 0x1u);
  EXPECT_EQ(text(OPT_ID_SERVERNAME), "QELSERV");
  EXPECT_EQ(text(OPT_ID_JOURNALPIPE), "\\\\.\\pipe\\jnlSessionMgr");
  EXPECT_EQ(text(OPT_ID_SHMQUEUENAME), "\\QUEUES\\QELM\\QELSERV");
  EXPECT_EQ(text(OPT_ID_NODENAME), "");
  std::string language = text(OPT_ID_LANGUAGE);  // the repository's name
  // Only the start and the ending are checked, as the middle may vary. A name under four
  // characters would make the next substr throw, because its start position wraps around.
  EXPECT_EQ(language.substr(0, 3), "qsc");
  EXPECT_EQ(language.substr(language.size() - 4), ".txt");
  EXPECT_EQ(text(OPT_ID_ARCHMC), "<null>");
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1500);
  EXPECT_EQ(value<int32_t>(OPT_ID_LANFREECOMMMETHOD), 2);  // table says 1
  EXPECT_EQ(value<uint32_t>(OPT_ID_SNAPSHOTFSIDLEWAIT), 2000u);
  EXPECT_EQ(opt->idleWaitSecond, 50u);
  EXPECT_EQ(opt->idleWaitUnit, 4u);
  EXPECT_EQ(opt->idleWaitSecondUnit, 5u);
  EXPECT_EQ(opt->idleWaitSecondGiven, 1);
  // 25 x 1,048,576 bytes. The subfile cache below is 10 x 1,048,576.
  EXPECT_EQ(value<uint32_t>(OPT_ID_TXNBYTELIMIT), 26214400u);
  EXPECT_EQ(value<uint32_t>(OPT_ID_SUBFILECACHESIZE), 10485760u);
  EXPECT_EQ(value<int32_t>(OPT_ID_QUIET), 4);
  EXPECT_EQ(value<int32_t>(OPT_ID_SUBDIR), 2);
  EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSALWAYS), 1);
  EXPECT_EQ(value<int32_t>(OPT_ID_AUTOFSRENAME), 2);
  EXPECT_EQ(value<uint16_t>(OPT_ID_ERRORLOGRETENTION), 10000);
  EXPECT_EQ(value<uint16_t>(OPT_ID_REVOKEREMOTEACCESS), 65535);
  EXPECT_EQ(value<uint16_t>(OPT_ID_MANAGEDSERVICES), 2);
  EXPECT_EQ(value<int16_t>(OPT_ID_QUERYSCHEDPERIOD), 12);
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPWINDOWSIZE), 64512);
  EXPECT_EQ(opt->errorLogRetMode, 'D');
  EXPECT_EQ(opt->imageGapUnit, 1);
  EXPECT_EQ(opt->txnLimitExtra, 0x200000u);
  EXPECT_EQ(opt->fileLayerA, -1);
  EXPECT_FALSE(optIsAuditLogging(opt));
  EXPECT_EQ(optGetInterfaceLevel(opt), 403);
}

// One client type with the class bit and return code expected for it. A refused type expects class
// 0.
struct TypeCase {
  int type;
  uint32_t cls;
  int rc;
};

TEST_F(OptBlock, ClientTypesAndClasses) {
  const TypeCase cases[] = {
      {ctCLBackup, 0x1, RC_OK},       {ctCLAdmin, 0x2, RC_OK},
      {ctGUIBackup, 0x4, RC_OK},      {ctODBCDriver, 0x8, RC_OK},
      {ctCLAPI, 0x40, RC_OK},         {ctCLSpaceMGT, 0x20, RC_OK},
      {ctDICAD, 0x80, RC_OK},         {ctDIWebClien, 0x100, RC_OK},
      {ctDIJavaGUI, 0x200, RC_OK},    {ctJBBDaemon, 0, RC_INVALID_PARM},
      {ctUtlAppl, 0, RC_INVALID_PARM}, {ctCLUtlAppl, 0, RC_INVALID_PARM},
      {ctGUIUtlAppl, 0, RC_INVALID_PARM}, {13, 0, RC_INVALID_PARM},
      {-1, 0, RC_INVALID_PARM},
  };
  // One block goes through all the cases in order, so a refused type must also clear the class of
  // the one before: ctDIJavaGUI leaves 0x200, and ctJBBDaemon then has to bring it to 0.
  for (const TypeCase& c : cases) {
    EXPECT_EQ(optSetClientType(opt, c.type), c.rc) << c.type;
    // -99 is none of the types in the table, so a getter that wrote nothing would be noticed.
    int type = -99;
    EXPECT_EQ(optGetClientType(opt, &type), RC_OK);
    EXPECT_EQ(type, c.type);  // stored even when refused
    EXPECT_EQ(opt->clientClass, c.cls) << c.type;
  }
}

// A refused client type leaves class 0: options limited to some client
// types are then ignored, options for every type still apply.
TEST_F(OptBlock, RefusedClientTypeIgnoresClassLimitedOptions) {
  init(ctJBBDaemon);
  EXPECT_EQ(opt->clientClass, 0u);
  // The call returns RC_OK although the value is not stored, so the return code alone does not
  // tell whether an option took effect.
  EXPECT_EQ(optSetOptionByName(opt, "YES", "COMPRESSION", 1, 1, 1), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_COMPRESSION), 0);
  EXPECT_EQ(optSetOptionByName(opt, "1234", "TCPPORT", 1, 1, 1), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1234);
}

TEST_F(OptBlock, ClientTypeDefaults) {
  // These two defaults depend on the client type given at initialisation, so the block is set up
  // afresh for each type instead of changing the type afterwards.
  init(ctCLSpaceMGT);
  EXPECT_EQ(value<int32_t>(OPT_ID_PASSWORDACCESS), 1);
  EXPECT_EQ(value<int32_t>(OPT_ID_ENCRYPTKEY), 1);
  init(ctCLAPI);
  EXPECT_EQ(value<int32_t>(OPT_ID_PASSWORDACCESS), 0);
  EXPECT_EQ(value<int32_t>(OPT_ID_ENCRYPTKEY), 3);
}

TEST_F(OptBlock, CurrentSource) {
  // Each accepted value has at least one of the low six bits (0x3F) set. 0x41 passes because of
  // its bit 0x01, while 0x40 alone is refused below. 0x41 must stay last, since the next loop
  // expects to find it still in force.
  for (uint32_t ok : {1u, 2u, 4u, 8u, 0x20u, 0x3Fu, 255u, 0x41u}) {
    EXPECT_EQ(optSetCurrentSource(opt, ok), RC_OK) << ok;
    uint32_t got = 0;
    optGetCurrentSource(opt, &got);
    EXPECT_EQ(got, ok);
  }
  // None of these has a bit within 0x3F. A refused value must leave the current source as it was.
  for (uint32_t bad : {0u, 0x40u, 0x80u, 0x100u}) {
    EXPECT_EQ(optSetCurrentSource(opt, bad), RC_INVALID_PARM) << bad;
    uint32_t got = 0;
    optGetCurrentSource(opt, &got);
    EXPECT_EQ(got, 0x41u);
  }
}

TEST_F(OptBlock, SourceRecordAccessors) {
  // The odd start value shows that the 0 checked below was written by the call.
  uint8_t b = 0xEE;
  EXPECT_EQ(optGetSource(opt, OPT_ID_TCPPORT, &b), 1);
  EXPECT_EQ(b, 0);
  // 999 equals opt->highestId and is still refused, as is a negative id.
  EXPECT_EQ(optGetSource(opt, 999, &b), 0);
  EXPECT_EQ(optGetSource(opt, -1, &b), 0);
  // Starts at 7 to show that the flag is cleared to 0 even when the id is refused.
  int flag = 7;
  EXPECT_EQ(optIsServerForced(opt, 999, &flag), RC_OPT_INVALID);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(optIsServerForced(opt, OPT_ID_COMPRESSION, &flag), RC_OK);
  EXPECT_EQ(flag, 0);
  // Writes the record directly, with the file bit set next to the forced bit. The result must be
  // plain 1, not the mask.
  opt->sourceRecord[OPT_ID_COMPRESSION] = OPT_SRC_FILE | OPT_SRC_SERVER_FORCED;
  EXPECT_EQ(optIsServerForced(opt, OPT_ID_COMPRESSION, &flag), RC_OK);
  EXPECT_EQ(flag, 1);
}

// Resetting keeps what the prescan set (logs, trace, language, server name)
// and gives every other option its default again, with a fresh source record.
TEST_F(OptBlock, SetDefaultsKeepsPrescanOptions) {
  // A new block has current source 1, while the calls below pass source 8, so all sources are
  // allowed first.
  optSetCurrentSource(opt, OPT_CUR_ALL_SOURCES);
  ASSERT_EQ(optSetOptionByName(opt, "ALPHA", "SERVERNAME", 0, 1, 8), RC_OK);
  ASSERT_EQ(optSetOptionByName(opt, "7", "TRACESEGSIZE", 0, 1, 8), RC_OK);
  ASSERT_EQ(optSetOptionByName(opt, "2000", "TCPPORT", 0, 1, 8), RC_OK);
  ASSERT_EQ(optSetOptionByName(opt, "mc1", "ARCHMC", 0, 1, 8), RC_OK);
  // Set straight in the field, without an option call, so the reset has to keep the log name by
  // itself and not because a source was recorded for it.
  opt->v.errorlogname[0] = u'e';
  opt->v.errorlogname[1] = 0;
  ASSERT_EQ(optSetDefaults(opt), RC_OK);
  EXPECT_EQ(text(OPT_ID_SERVERNAME), "ALPHA");
  EXPECT_EQ(value<uint32_t>(OPT_ID_TRACESEGSIZE), 7u);
  EXPECT_EQ(text(OPT_ID_ERRORLOGNAME), "e");
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1500);
  EXPECT_EQ(text(OPT_ID_ARCHMC), "<null>");
  EXPECT_EQ(source(OPT_ID_TCPPORT), 0);
  // The reset also undoes OPT_CUR_ALL_SOURCES from above, so a caller that needs other sources
  // must set them again afterwards.
  EXPECT_EQ(opt->currentSource, 1u);
  EXPECT_EQ(value<int32_t>(OPT_ID_USEUNICODEFILENAMES), 1);
}

TEST_F(OptBlock, AdminPortAndSnapshotManagerMode) {
  EXPECT_EQ(optUseAdminPort(opt), RC_OK);
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1500);  // TCPADMINPORT 0
  // Any non-zero admin port replaces TCPPORT here, while the 0 tried before left 1500 in place.
  opt->v.tcpadminport = 1580;
  optUseAdminPort(opt);
  EXPECT_EQ(value<int32_t>(OPT_ID_TCPPORT), 1580);

  EXPECT_EQ(optSnapshotManagerMode(opt), 0);
  optSetCurrentSource(opt, OPT_CUR_ALL_SOURCES);
  ASSERT_EQ(optSetOptionByName(opt, "zephrelmanager", "TCPSERVERADDRESS", 0,
                               1, 8),
            RC_OK);
  // The mode needs both the special server address and a suitable client type. With the address
  // unchanged, ctCLBackup gives 0, and ctCLAPI and ctDIWebClien give 1.
  EXPECT_EQ(optSnapshotManagerMode(opt), 0);  // ctCLBackup
  optSetClientType(opt, ctCLAPI);
  EXPECT_EQ(optSnapshotManagerMode(opt), 1);
  optSetClientType(opt, ctDIWebClien);
  EXPECT_EQ(optSnapshotManagerMode(opt), 1);
}

// Counts into integers owned by the test, because the object itself is gone by the time the counts
// are checked.
class CountingObject : public optAttachedObject {
 public:
  CountingObject(int* closed, int* deleted) : closed_(closed), deleted_(deleted) {}
  ~CountingObject() override { ++*deleted_; }
  void close() override { ++*closed_; }

 private:
  int* closed_;
  int* deleted_;
};

// Deleting the block wipes every secret option (not only PASSWORD and
// VMCPW), closes and deletes the attached object and frees what it owns.
TEST_F(OptBlock, DeleteWipesEverySecretAndFreesOwnedParts) {
  optSetCurrentSource(opt, OPT_CUR_ALL_SOURCES);
  ASSERT_EQ(optSetOptionByName(opt, "nodepw", "PASSWORD", 0, 1, 8), RC_OK);
  ASSERT_EQ(optSetOptionByName(opt, "vcenterpw", "VMCPW", 0, 1, 8), RC_OK);
  ASSERT_EQ(optSetOptionByName(opt, "catalogpw", "ICATPASSWORD", 0, 1, 8),
            RC_OK);
  ASSERT_EQ(optSetOptionByName(opt, "mc", "ARCHMC", 0, 1, 8), RC_OK);
  ASSERT_EQ(text(OPT_ID_ICATPASSWORD), "catalogpw");
  // Stale bytes behind the terminator are wiped as well.
  opt->v.password[40] = u'Z';
  int closed = 0, deleted = 0;
  // The block takes ownership: the test never deletes this object, and optDeleteOptions must do so
  // exactly once.
  opt->attached = new CountingObject(&closed, &deleted);

  optDeleteOptions(opt);
  for (int id : {OPT_ID_PASSWORD, OPT_ID_VMCPW, OPT_ID_ICATPASSWORD}) {
    const optDescriptor* d = nullptr;
    // The delete has dropped descrById, so the static table is searched instead. The loop has no
    // end check, so each id listed above must be in the table.
    for (d = optDescrTable; d->id != id; ++d) {
    }
    const unsigned char* p = static_cast<const unsigned char*>(
        optValueAddress(opt, d->place));
    size_t nonZero = 0;
    // size counts characters, so it is multiplied to cover each byte of the field, including those
    // behind the terminator.
    for (size_t i = 0; i < d->size * sizeof(qsChar); ++i) nonZero += p[i] != 0;
    EXPECT_EQ(nonZero, 0u) << id;
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(opt->attached, nullptr);
  EXPECT_EQ(opt->v.archmc, nullptr);
  EXPECT_EQ(opt->sourceRecord, nullptr);
  EXPECT_EQ(opt->nameIndex, nullptr);
  EXPECT_EQ(opt->descrById, nullptr);
  EXPECT_EQ(opt->initialised, 0);
  optDeleteOptions(opt);  // a second delete finds nothing to free
}

// Goes through the whole field and does not stop at the terminator, so leftovers of an older,
// longer value are counted too.
size_t nonZeroChars(const qsChar* field, size_t chars) {
  size_t n = 0;
  for (size_t i = 0; i < chars; ++i) n += field[i] != 0;
  return n;
}

// A shorter secret, or a reset, leaves nothing of the old one in the field.
TEST_F(OptBlock, SecretsLeaveNoTailBehind) {
  const size_t chars = sizeof opt->v.password / sizeof(qsChar);
  optSetCurrentSource(opt, OPT_CUR_ALL_SOURCES);
  ASSERT_EQ(optSetOptionByName(opt, "longerpassword", "PASSWORD", 0, 1, 8),
            RC_OK);
  ASSERT_EQ(optSetOptionByName(opt, "pw", "PASSWORD", 0, 1, 8), RC_OK);
  EXPECT_EQ(text(OPT_ID_PASSWORD), "PW");
  // Writing just "PW" and a terminator over the 14 characters of "longerpassword" would leave 11
  // old ones at indexes 3 to 13, and the count would be 13 instead of 2.
  EXPECT_EQ(nonZeroChars(opt->v.password, chars), 2u);
  ASSERT_EQ(optSetDefaults(opt), RC_OK);
  EXPECT_EQ(nonZeroChars(opt->v.password, chars), 0u);
}

// Out of memory while building the indexes leaves the block not
// initialised, with nothing allocated.
int gAllocsLeft = 0;
// Shares one budget with failingCalloc. With a budget of 2 the first two requests succeed,
// whichever function they use, and later ones get nullptr. The counter going below zero keeps them
// failing.
void* failingAlloc(size_t n) {
  return gAllocsLeft-- > 0 ? std::malloc(n) : nullptr;
}
void* failingCalloc(size_t c, size_t n) {
  return gAllocsLeft-- > 0 ? std::calloc(c, n) : nullptr;
}
void* plainRealloc(void* p, size_t n) { return std::realloc(p, n); }
void plainFree(void* p) { std::free(p); }

TEST(OptBlockMemory, OutOfMemoryLeavesTheBlockNotInitialised) {
  // Requests within the budget return real memory, so the free function has to work for the
  // cleanup of a half-built block.
  const MemRawAllocator failing = {failingAlloc, failingCalloc, plainRealloc,
                                   plainFree};
  // Each budget from 0 to 3 must fail, so the test relies on initialisation needing at least four
  // allocations. Raise the limit only if it needs more.
  for (int budget = 0; budget < 4; ++budget) {
    auto block = std::make_unique<optStruct>();
    gAllocsLeft = budget;
    memSetRawAllocator(&failing);
    optStruct* opt = optInitClient(block.get(), ctCLBackup);
    // The normal allocator comes back before the checks, so that neither they nor the delete run
    // on the exhausted budget.
    memSetRawAllocator(nullptr);
    // The block is returned even on failure, so callers must look at initialised and not at the
    // pointer.
    EXPECT_EQ(opt, block.get());
    EXPECT_EQ(opt->initialised, 0) << budget;
    EXPECT_EQ(opt->nameIndex, nullptr);
    EXPECT_EQ(opt->descrById, nullptr);
    // Deleting a block that was never fully built must work as well.
    optDeleteOptions(opt);
  }
}

TEST_F(OptBlock, ActiveOptionsFallBackToTheGlobalBlock) {
  optStruct* saved = optGetGlobalOptions();
  // Nothing sets a private block for this thread here, so the result follows the global pointer,
  // even when that is null.
  optSetGlobalOptions(opt);
  EXPECT_EQ(optGetActiveOptions(), opt);
  optSetGlobalOptions(nullptr);
  EXPECT_EQ(optGetActiveOptions(), nullptr);
  optSetGlobalOptions(saved);
}

TEST_F(OptBlock, SetBeforeFilesMarkers) {
  optSetClusterNodeFixed(opt);
  optSetNodeNameFixed(opt);
  optSetServerNameFixed(opt);
  optSetErrorLogNameSet(opt);
  optSetSchedLogNameSet(opt);
  optSetAuditLogNameSet(opt);
  optSetLanguageSet(opt);
  // Each setter is expected to store 1 in its own field. If two of them wrote to the same field,
  // the sum would be 6.
  EXPECT_EQ(opt->clusterNodeFixed + opt->nodeNameFixed + opt->serverNameFixed +
                opt->errorLogNameSet + opt->schedLogNameSet +
                opt->auditLogNameSet + opt->languageSet,
            7);
}

}  // namespace
