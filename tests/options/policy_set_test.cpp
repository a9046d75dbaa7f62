// The active policy set: the reply read from hand-made bytes, the look-ups,
// the dump, the refusals of malformed replies, and the query's resolution
// of ARCHMC, BACKMC, DIRMC and the classes of include statements.
#include "options/policy_set.h"

#include <gtest/gtest.h>

#include "common/util/mem.h"
#include "ps_fixture.h"
#include "options/opt_value.h"
#include "options/pb_bind.h"
#include "policy_set_fixture.h"

using ietest::Mb;
using pstest::Class;
using pstest::Header;
using pstest::Items;

namespace {

// Drives the policy set object by two routes. Load hands bytes straight to the parser, and the
// result shows up as the second set; Query goes through the scripted session services and fills
// the active set, resolving the class options on the way.
class PolicySetTest : public pstest::PolicySetTestBase {
 protected:
  // Here 21 is the same character set number that the scripted CharSet returns. With append 0 the
  // set starts afresh; with 1 the classes join those already loaded.
  int Load(const std::vector<uint8_t>& bytes, int append = 0) {
    return ps->psqSetObjectFromVerbPsDataBuf(ps, 21, bytes.data(),
                                             static_cast<uint32_t>(bytes.size()), append);
  }
  // The script holds this one reply, after which NextReply returns endRc. SendQuery rewinds the
  // script, so a test can call this repeatedly. The null node asks for the active set.
  int Query(const std::vector<uint8_t>& reply) {
    script.replies = {reply};
    return psQueryPolicySet(ps, nullptr, nullptr);
  }
  // A marker that points at no object; being non-null is what makes the look-ups use the second
  // set.
  static const void* Second() { return reinterpret_cast<const void*>(1); }

};

TEST_F(PolicySetTest, ReplyBytesLoadIntoTheSecondSet) {
  ASSERT_EQ(Load(pstest::ReplyBytes()), 0);
  psPolicySetData* d = ps->policySetData(ps, Second());
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(ps->policySetData(ps, nullptr), nullptr);  // the active set stays empty
  EXPECT_EQ(Mb(d->domainName), "STANDARD");
  EXPECT_EQ(Mb(d->policySetName), "COLD");
  EXPECT_EQ(Mb(d->defaultClassName), "STANDARD");
  EXPECT_EQ(d->defaultClassNumber, 1u);
  EXPECT_EQ(d->graceClassNumber, 3u);
  EXPECT_EQ(d->graceBackupRetention, 30);
  EXPECT_EQ(d->graceArchiveRetention, 365);
  // Seven raw bytes with the year high byte first: 0x07EA is 7 * 256 + 234 = 2026.
  const uint8_t activation[7] = {0x07, 0xEA, 12, 17, 8, 30, 5};
  EXPECT_EQ(std::memcmp(d->activation, activation, 7), 0);
  // The default record built from STANDARD is not counted, only the two class items of the reply.
  EXPECT_EQ(d->classCount, 2);
  // The longest name is not one from the reply: "<Grace Period>" has 14 characters, against 8 for
  // STANDARD.
  EXPECT_EQ(d->longestName, PS_GRACE_NAME_LENGTH);
  EXPECT_EQ(d->hasBackupCG, 1);
  // MCX has no archive copy group, so one class that has one is enough to set the flag.
  EXPECT_EQ(d->hasArchiveCG, 1);

  // Newest first: STANDARD, then MCX.
  psMgmtClass* std = d->classes;
  ASSERT_NE(std, nullptr);
  EXPECT_EQ(Mb(std->name), "STANDARD");
  ASSERT_NE(std->next, nullptr);
  EXPECT_EQ(Mb(std->next->name), "MCX");
  EXPECT_EQ(std->next->spaceMgmtTechnique, PS_SPACEMGMT_NONE);
  EXPECT_EQ(Mb(std->next->description), "X");
  EXPECT_EQ(std->next->archiveCG, nullptr);

  const psBackupCG* b = std->backupCG;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Mb(b->name), "STANDARD");
  EXPECT_EQ(b->number, 11u);
  EXPECT_EQ(b->versionsExist, 2);
  EXPECT_EQ(b->versionsDeleted, 1);
  EXPECT_EQ(b->retainExtra, 30);
  EXPECT_EQ(b->retainOnly, 60);
  EXPECT_EQ(b->serialization, PS_SERIAL_SHARED_STATIC);
  EXPECT_EQ(b->mode, PS_MODE_MODIFIED);
  EXPECT_EQ(Mb(b->destination), "BACKUPPOOL");
  const psArchiveCG* a = std->archiveCG;
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->number, 12u);
  EXPECT_EQ(a->retainVersions, 365);
  EXPECT_EQ(a->serialization, PS_SERIAL_SHARED_DYNAMIC);
  // 4140 sets only its own byte, 4150 only its u16.
  EXPECT_EQ(a->byte4140, 7);
  EXPECT_EQ(a->value4150, 9);
  // The reply carries no 4120 item, so the flag keeps its zero.
  EXPECT_EQ(a->flag4120, 0);

  // The default record is a copy of STANDARD under the name DEFAULT.
  ASSERT_NE(d->defaultClass, nullptr);
  EXPECT_NE(d->defaultClass, std);
  EXPECT_EQ(Mb(d->defaultClass->name), "DEFAULT");
  // The copy shares the copy group with STANDARD instead of duplicating it, so code that frees
  // classes must release the group only once. The null next below shows that the record stands
  // outside the class list.
  EXPECT_EQ(d->defaultClass->backupCG, b);
  EXPECT_EQ(d->defaultClass->next, nullptr);
}

TEST_F(PolicySetTest, LookUpsByNameAndNumber) {
  ASSERT_EQ(Load(pstest::ReplyBytes()), 0);
  psPolicySetData* d = ps->policySetData(ps, Second());
  // By name: null, empty and exactly "DEFAULT" give the default record;
  // names compare exactly.
  EXPECT_EQ(ps->findByName(ps, nullptr, Second()), d->defaultClass);
  EXPECT_EQ(ps->findByName(ps, u"", Second()), d->defaultClass);
  EXPECT_EQ(ps->findByName(ps, u"DEFAULT", Second()), d->defaultClass);
  EXPECT_EQ(ps->findByName(ps, u"MCX", Second()), d->classes->next);
  // Only the look-up itself is exact: the lower-case ARCHMC value in ClassOptionsResolve still
  // finds its class.
  EXPECT_EQ(ps->findByName(ps, u"mcx", Second()), nullptr);
  EXPECT_EQ(ps->findByName(ps, u"NOPE", Second()), nullptr);
  // Without a second argument the active set is asked, and it has none.
  EXPECT_EQ(ps->findByName(ps, u"MCX", nullptr), nullptr);
  // By number: default, grace period, a class, anything else unknown.
  EXPECT_EQ(ps->findByNumber(ps, 1, Second()), d->defaultClass);
  // No class item in the reply has number 3; the number comes from item 2060, and the grace record
  // is supplied by the set itself.
  EXPECT_EQ(ps->findByNumber(ps, 3, Second()), d->graceClass);
  EXPECT_EQ(ps->findByNumber(ps, 2, Second()), d->classes->next);
  // Unlike findByName, which gives null for a name it doesn't know, the look-up by number gives a
  // placeholder record, so callers can print its name without a null check.
  psMgmtClass* unknown = ps->findByNumber(ps, 77, Second());
  ASSERT_NE(unknown, nullptr);
  EXPECT_EQ(Mb(unknown->name), "<Unknown>");
  EXPECT_EQ(unknown->number, 0u);
  EXPECT_EQ(Mb(ps->nameByNumber(ps, 3, Second())), "<Grace Period>");
  EXPECT_EQ(Mb(ps->nameByNumber(ps, 2, Second())), "MCX");
  EXPECT_EQ(Mb(ps->nameByNumber(ps, 1, Second())), "DEFAULT");

  size_t n = 0;
  // The list runs STANDARD, MCX, so the order below comes from sorting. The count of 2 shows that
  // the default and grace records are left out.
  qsChar** names = ps->sortedNames(ps, Second(), &n);
  ASSERT_NE(names, nullptr);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(Mb(names[0]), "MCX");
  EXPECT_EQ(Mb(names[1]), "STANDARD");
  // The array belongs to the caller, who releases it with MEM_FREE.
  MEM_FREE(names);
}

TEST_F(PolicySetTest, DumpWritesTheSetAsItsLinesSay) {
  ASSERT_EQ(Load(pstest::ReplyBytes()), 0);
  const std::string dump = psFormatDump(ps->policySetData(ps, Second()));
  // Each line is searched for on its own, so this loop does not check order. The technique "None"
  // comes from MCX, whose item 3040 is 3; STANDARD has no such item and gives "Not supported - old
  // server". "Absolute" is what a copy group without item 4100 shows.
  for (const char* line : {
           "DumpPS ---------  Active Policy Set Dump  ----------\n",
           "Policy Domain Name       : STANDARD\n",
           "Policy Set Name          : COLD\n",
           "Activation Date/Time     : 2026/12/17 08:30:05\n",
           "Default Mgmt Class Num   : 1\n",
           "Grace Period Archive Ret : 365\n",
           "Number of Mgmt Classes   : 2\n",
           "Longest Mgmt Class Name  : 14\n",
           "Has Backup Copy Group    : True\n",
           "################## MANAGEMENT CLASS ################\n",
           "Space Mgmt Technique     : None\n",
           "Space Mgmt Technique     : Not supported - old server\n",
           "Migration Destination    : <NULL>\n",
           "    ---- BACKUP Copy Group ----\n",
           "    Copy Serialization   : Shared Static\n",
           "    Copy Mode            : Modified\n",
           "    ---- ARCHIVE Copy Group ----\n",
           "    Copy Serialization   : Shared Dynamic\n",
           "    Copy Mode            : Absolute\n",
       })
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  // STANDARD (the newest) is dumped before MCX.
  EXPECT_LT(dump.find("Mgmt Class Name          : STANDARD"),
            dump.find("Mgmt Class Name          : MCX"));
}

TEST_F(PolicySetTest, MalformedRepliesAreRefused) {
  const std::vector<uint8_t> good = pstest::ReplyBytes();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int rc;
  };
  // The class item still claims 135 bytes while 132 are left, so its own length runs past the
  // buffer.
  std::vector<uint8_t> cut(good.begin(), good.end() - 3);  // inside the last class
  std::vector<uint8_t> shortHeader = {0x00, 0x0C, 0x07};
  // A length counts its own four-byte header, so 4 is the smallest possible value; taking 4 from 3
  // would wrap an unsigned data size.
  std::vector<uint8_t> lengthBelowHeader = {0x00, 0x03, 0x07, 0xDA};
  // Claims 0x20 = 32 bytes where only 5 are present.
  std::vector<uint8_t> pastTheEnd = {0x00, 0x20, 0x07, 0xDA, 'A'};
  // A class item whose inner name claims more than the class holds.
  std::vector<uint8_t> innerPastParent = {0x00, 0x09, 0x0B, 0xB8, 0x00, 0x30, 0x0B, 0xC2, 'A',
                                          0x00, 0x08, 0x07, 0xE4, 'C', 'O', 'L', 'D'};
  // Unknown items are refused at the top level, yet skipped inside a class, as the last check
  // shows. Fixed-size items must have exactly their size: a number item of two bytes instead of
  // four or a date of six instead of seven is malformed. A repeated copy group is well formed but
  // ambiguous, so each kind has its own return code.
  std::vector<Case> cases = {
      {"cut inside a class", cut, RC_MALFORMED_REPLY},
      {"three bytes of a header", shortHeader, RC_MALFORMED_REPLY},
      {"length below the header", lengthBelowHeader, RC_MALFORMED_REPLY},
      {"length past the end", pastTheEnd, RC_MALFORMED_REPLY},
      {"inner length past its parent", innerPastParent, RC_MALFORMED_REPLY},
      {"unknown top-level item", Items().text(2010, "D").u16(2222, 1).b, RC_MALFORMED_REPLY},
      {"u32 item of two bytes", Items().u16(2050, 1).b, RC_MALFORMED_REPLY},
      {"date of six bytes", Items().raw(2030, {7, 0xEA, 1, 1, 0, 0}).b, RC_MALFORMED_REPLY},
      {"two backup copy groups",
       Header().sub(3000, Class("STANDARD", 1, 5).sub(4000, Items().u32(4020, 9))).b,
       RC_PS_TWO_BACKUP_CG},
      {"two archive copy groups",
       Header().sub(3000, Class("STANDARD", 1, 5, 3).sub(4001, Items().u32(4020, 9))).b,
       RC_PS_TWO_ARCHIVE_CG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The same object takes every bad reply in turn and must still load a good one afterwards.
    EXPECT_EQ(Load(c.bytes), c.rc);
  }
  // An unknown item inside a class is skipped.
  EXPECT_EQ(Load(Header().sub(3000, Class("STANDARD", 1, 5).u16(3999, 1)).b), 0);
}

TEST_F(PolicySetTest, AppendAddsToTheLoadedSet) {
  ASSERT_EQ(Load(Header().sub(3000, Class("STANDARD", 1, 5)).b), 0);
  // The appended run has no header items; the domain, default class and other header values come
  // from the first load.
  ASSERT_EQ(Load(Items().sub(3000, Class("A_VERY_LONG_CLASS_NAME", 4, 5)).b, 1), 0);
  psPolicySetData* d = ps->policySetData(ps, Second());
  EXPECT_EQ(d->classCount, 2);
  EXPECT_EQ(d->longestName, 22);
  // Without append the set starts afresh.
  ASSERT_EQ(Load(Header().sub(3000, Class("STANDARD", 1, 5)).b), 0);
  // The set is asked for again instead of using d, because a load without append may have replaced
  // it.
  EXPECT_EQ(ps->policySetData(ps, Second())->classCount, 1);
}

TEST_F(PolicySetTest, QueryWithoutTheDefaultClassGives183AndNoSet) {
  // The default number 1 does match STANDARD, but the name GONE matches nothing, so the default
  // class is resolved by name. The set that was read is then dropped, not left half usable.
  EXPECT_EQ(Query(Header("GONE").sub(3000, Class("STANDARD", 1, 5)).b), RC_PS_NO_DEFAULT_CLASS);
  EXPECT_EQ(ps->policySetData(ps, nullptr), nullptr);
}

TEST_F(PolicySetTest, QueryPassesOnTheReceiversFailures) {
  // The header reply is read first; the code that follows it, in place of RC_FINISHED, becomes the
  // query's result.
  script.endRc = 188;
  EXPECT_EQ(Query(Header().b), 188);
  script.sendRc = 79;
  EXPECT_EQ(Query(Header().b), 79);
  // sendRc is still 79, so the 0 below can only mean that a disabled object sends nothing; the
  // count stays at the two earlier queries.
  ps->disable(ps);
  EXPECT_EQ(Query(Header().b), 0);
  EXPECT_EQ(script.queries, 2);
}

TEST_F(PolicySetTest, AnotherNodesSetIsTheSecondAndGoesWithTheOwnQuery) {
  const std::vector<uint8_t> reply = Header().sub(3000, Class("STANDARD", 1, 5)).b;
  // Set directly because Query always passes a null node. One script serves both queries, since
  // SendQuery rewinds it.
  script.replies = {reply};
  ASSERT_EQ(psQueryPolicySet(ps, nullptr, u"OTHER"), 0);
  EXPECT_EQ(script.queriedNode, u"OTHER");
  EXPECT_NE(ps->policySetData(ps, Second()), nullptr);
  EXPECT_EQ(ps->policySetData(ps, nullptr), nullptr);
  // The own node's name queries the active set and drops the second.
  ASSERT_EQ(psQueryPolicySet(ps, nullptr, u"NODE1"), 0);
  EXPECT_EQ(script.queriedNode, u"");
  EXPECT_NE(ps->policySetData(ps, nullptr), nullptr);
  // With the second set gone, asking for it falls back to the active one.
  EXPECT_EQ(ps->policySetData(ps, Second()), ps->policySetData(ps, nullptr));
}

TEST_F(PolicySetTest, ClassOptionsResolve) {
  // LONG has the longest retention for both backup (300) and archive (100), while STANDARD, the
  // default, has 30 and 10. NOBACKUP can archive only.
  const std::vector<uint8_t> reply = Header()
                                         .sub(3000, Class("STANDARD", 1, 30, 10))
                                         .sub(3000, Class("LONG", 2, 300, 100))
                                         .sub(3000, Class("NOBACKUP", 3, 0, 5, 0, false))
                                         .b;
  struct Case {
    const char* what;
    std::string archmc, backmc, dirmc;
    bool nas, proxy, archiveExpiration;
    int rc;
    const char* dirClass;      // DIRMC slot after the query ("" none)
    const char* archDirClass;  // archive directory class
  };
  // A class that is found but unusable stays in its slot, as with DIRMC NOBACKUP, while an unknown
  // one leaves it empty. NAS and proxy sessions tolerate an unknown DIRMC and return 0. BACKMC
  // overrides DIRMC: STANDARD wins over LONG.
  const Case cases[] = {
      {"nothing set: longest only-version and archive retention", "", "", "", false, false, false,
       0, "LONG", "LONG"},
      {"archive expiration: default class when it archives", "", "", "", false, false, true, 0,
       "LONG", "DEFAULT"},
      {"ARCHMC names the archive directory class", "nobackup", "", "", false, false, false, 0,
       "LONG", "NOBACKUP"},
      {"ARCHMC unknown", "NONE", "", "", false, false, false, RC_PS_NO_SUCH_CLASS, "LONG", ""},
      {"DIRMC given", "", "", "STANDARD", false, false, false, 0, "STANDARD", "LONG"},
      {"DIRMC DEFAULT", "", "", "DEFAULT", false, false, false, 0, "DEFAULT", "LONG"},
      {"DIRMC unknown", "", "", "NONE", false, false, false, RC_PS_DIRMC_INVALID, "", "LONG"},
      {"DIRMC unknown on NAS", "", "", "NONE", true, false, false, 0, "", "DEFAULT"},
      {"DIRMC unknown for a proxy", "", "", "NONE", false, true, false, 0, "", "LONG"},
      {"DIRMC without backup copy group", "", "", "NOBACKUP", false, false, false,
       RC_PS_DIRMC_NO_BACKUP_CG, "NOBACKUP", "LONG"},
      {"BACKMC also serves directories", "", "STANDARD", "LONG", false, false, false, 0,
       "STANDARD", "LONG"},
      {"BACKMC unknown", "", "NONE", "", false, false, false, RC_PS_NO_SUCH_CLASS, "", "LONG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty value only releases the old string, so no option carries over from the previous
    // row.
    auto setText = [](qsChar** at, const std::string& v) {
      optFreeAllocString(at);
      int rc = 0;
      if (!v.empty()) *at = optDupWide(v.c_str(), &rc);
    };
    setText(&opt->v.archmc, c.archmc);
    setText(&opt->v.backmc, c.backmc);
    setText(&opt->v.dirmc, c.dirmc);
    ps->bind(ps, opt);
    script.platform = c.nas ? u"QLNNAS" : u"WinNT";
    script.proxy = c.proxy ? 1 : 0;
    script.archiveExpiration = c.archiveExpiration;
    EXPECT_EQ(Query(reply), c.rc);
    psClassOption* dir = ps->getClassOption(ps, PS_MC_DIRMC);
    psClassOption* archDir = ps->getClassOption(ps, PS_MC_ARCHDIR);
    // An empty slot is compared as "", which lets the failing rows share this check.
    EXPECT_EQ(dir->mc != nullptr ? Mb(dir->mc->name) : "", c.dirClass);
    EXPECT_EQ(archDir->mc != nullptr ? Mb(archDir->mc->name) : "", c.archDirClass);
  }
}

TEST_F(PolicySetTest, IncludeStatementsAreBoundAndMissingClassesReported) {
  ASSERT_EQ(Stmt("INCLUDE c:\\a\\* LONG", OPT_SRC_FILE, 7), 0);
  ASSERT_EQ(Stmt("INCLUDE c:\\b\\* DEFAULT", OPT_SRC_FILE, 8), 0);
  ASSERT_EQ(Stmt("INCLUDE c:\\c\\* NOPE", OPT_SRC_FILE, 9), 0);
  ASSERT_EQ(Stmt("INCLUDE c:\\d\\*"), 0);
  ASSERT_EQ(ServerStmt("INCLUDE c:\\e\\* MISSING"), 0);
  ASSERT_EQ(Stmt("INCLUDE.SIZE c:\\f\\* GONE SIZE=10M", OPT_SRC_FILE, 12), 0);
  ps->bind(ps, opt);
  ASSERT_EQ(Query(Header().sub(3000, Class("STANDARD", 1, 30)).sub(3000, Class("LONG", 2, 300)).b),
            0);
  psMgmtClass* def = psDefaultClass(ps);
  // Finds a statement by a piece of its raw text. INCLUDE.SIZE statements are kept in a list of
  // their own, so both are searched.
  auto classOf = [&](const char* fragment) -> psMgmtClass* {
    for (InclExclEntry* e = set->fileInExList; e != nullptr; e = e->next)
      if (Mb(e->rawText).find(fragment) != std::string::npos) return e->boundClass;
    for (InclExclEntry* e = set->sizeList; e != nullptr; e = e->next)
      if (Mb(e->rawText).find(fragment) != std::string::npos) return e->boundClass;
    return nullptr;
  };
  EXPECT_EQ(Mb(classOf("\\a\\")->name), "LONG");
  EXPECT_EQ(classOf("\\b\\"), def);
  EXPECT_EQ(classOf("\\c\\"), def);
  // A statement without a class gets the default record just like one with a missing class, but
  // only the latter is reported.
  EXPECT_EQ(classOf("\\d\\"), def);
  EXPECT_EQ(classOf("\\e\\"), def);
  EXPECT_EQ(classOf("\\f\\"), def);
  // 9989 for statements with a line, 9990 for the server's.
  EXPECT_TRUE(Issued("'NOPE' on the INCLUDE statement in"));
  EXPECT_TRUE(Issued("at line 9"));
  EXPECT_TRUE(Issued("'GONE' on the INCLUDE statement in"));
  EXPECT_TRUE(Issued("The management class 'MISSING' on the INCLUDE statement does not exist"));
  EXPECT_FALSE(Issued("'LONG'"));
}

}  // namespace
