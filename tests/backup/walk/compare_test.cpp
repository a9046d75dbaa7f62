// What the comparison puts on the transaction list for each pairing of a
// local object with the server's record: one table per comparison, each
// row the objects' attributes, the copy group, the request and the items
// (type and name) or nothing that must come of it.
#include "backup/walk/compare.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "backup/control/backup_spec.h"
#include "backup/txn/txn_list.h"
#include "backup/walk/request_ctx.h"
#include "comm/crypt/crypt_keyring.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/dir_tree.h"
#include "operation/inventory/hl_query.h"
#include "options/policy_set.h"

namespace {

// Cuts each 16-bit unit to its low byte, so it is faithful only for ASCII names, which are all
// these tables use. A null pointer gives an empty string, the same as an empty name.
std::string narrow(const qsChar* s) {
  std::string out;
  for (; s != nullptr && *s != 0; ++s) out.push_back(static_cast<char>(*s));
  return out;
}

// What serverOf() alters in its copy of the client's attributes. Rows for a new object carry
// kEqual as a filler, since their server record is built but never passed on.
enum Diff { kEqual, kChanged, kAttrsOnly };
enum Mode : uint8_t { kModified = 1, kAbsolute = 2 };

// Collects what the comparison reports. record() is static so that it fits a plain function
// pointer, and it finds its object again through the user pointer that SetUp hands to
// baCreateRequestCtx. Returning RC_GO_ON lets the comparison carry on, and a report without an
// item is noted with rc 0.
struct Callbacks {
  std::vector<std::string> seen;  // "code:rc"
  static int record(int code, void* data, void* user) {
    auto* c = static_cast<Callbacks*>(user);
    const auto* item = static_cast<const TBTxn*>(data);
    c->seen.push_back(std::to_string(code) + ":" + std::to_string(item != nullptr ? item->rc : 0));
    return RC_GO_ON;
  }
};

// Holds one request context and three management classes for a test. A row normally calls
// request(), object() and, where the server knows the object, serverOf(), then runs the comparison
// and reads the outcome with items(). Because items() also empties the list, the rows of a table
// can share the one context without seeing each other's items.
class CompareTest : public qeltest::BackupTest {
 protected:
  void SetUp() override {
    BackupTest::SetUp();
    keyInitGlobalKeyRing();
    ctx = baCreateRequestCtx(sess, Callbacks::record, &callbacks, nullptr, nullptr);
    ASSERT_NE(ctx, nullptr);
    // Both limits lie far above the five items that the largest case produces, since items() has
    // to find everything still on the list.
    tlSetLimits(ctx->list, 1u << 30, 1000);
    // A fixed server date keeps the day counts independent of the clock. serverOf() counts back
    // from the same value, so the two must stay in step.
    qsDateSetZero(&today);
    qsDateSetYear(&today, 2026);
    today.mon = 6;
    today.day = 30;
    sessSetDate(sess, sessAttrId::serverDateTime, &today);
    for (int i = 0; i < 3; ++i) {
      cgs[i] = std::make_unique<psBackupCG>();
      acgs[i] = std::make_unique<psArchiveCG>();
      mcs[i] = std::make_unique<psMgmtClass>();
      // Class numbers start at 1 because object() takes 0 as unbound; class n therefore sits at
      // index n - 1.
      mcs[i]->number = static_cast<uint32_t>(i + 1);
      mcs[i]->backupCG = cgs[i].get();
      mcs[i]->archiveCG = acgs[i].get();
      // The field is a non-const pointer but refers to a literal here, so nothing may write
      // through it or free it.
      cgs[i]->destination = const_cast<qsChar*>(u"DISK");
      acgs[i]->destination = const_cast<qsChar*>(u"DISK");
    }
  }
  // Undoes SetUp in reverse: the context goes while the callbacks and requests it was used with
  // still exist, and the key ring is closed before the base fixture.
  void TearDown() override {
    baFreeRequestCtx(ctx);
    // Only the members are released here; the specs themselves are elements of the vector and go
    // with it.
    for (backupSpec& r : requests) baFreeBackupSpecMembers(&r);
    keyTermGlobalKeyRing();
    BackupTest::TearDown();
  }

  // A request on C:\dir of the type, the whole content of the directory.
  backupSpec* request(int32_t type) {
    // Growing the vector can move its elements, so a pointer from an earlier call is invalid after
    // this one. Each row therefore asks for its own request and drops it before the next.
    requests.push_back(baInitBackupSpec(fmNewFileSpec(u"C:", u"\\dir", u""), type));
    backupSpec* r = &requests.back();
    r->isEntireFilespace = 1;
    r->filesInTreeState = 1;
    // Set again on every call because one list serves all rows, and the CompareSel table switches
    // between selective and archive requests.
    tlSetKind(ctx->list, type == BA_REQ_ARCHIVE ? TL_KIND_ARCHIVE
                         : type == BA_REQ_INCREMENTAL || type == BA_REQ_INCR_BY_DATE ? TL_KIND_INCREMENTAL
                                                                                     : TL_KIND_SELECTIVE);
    return r;
  }

  // An object of class number mc (0: unbound) whose backup copy group has
  // the frequency and mode.
  Attrib object(uint16_t type, int mc, uint16_t frequency = 0, uint8_t mode = kModified) {
    Attrib a{};
    fioInitAttrib(nullptr, &a);
    a.type = type;
    a.fileSize = 100;
    a.dep.ftLastWriteTime = 130000000000000000ull;
    // For class 0 the frequency and mode arguments are ignored, and the class fields stay as
    // fioInitAttrib left them.
    if (mc > 0) {
      // Written to the shared copy group, not to the object: the latest call for a class decides
      // the frequency and mode for every object bound to it. In a rebinding row with client class
      // 2, class 1 keeps what an earlier row gave it.
      mcs[mc - 1]->backupCG->frequency = frequency;
      mcs[mc - 1]->backupCG->mode = mode;
      a.mcEntry = mcs[mc - 1].get();
      a.mcNum = static_cast<uint32_t>(mc);
      a.cgNum = static_cast<uint32_t>(mc);
      // A plain assignment, so a test must add the migrated bit after this call, not before.
      a.attrFlags = 1;
    }
    return a;
  }
  // The server's record of the client object, backed up days ago.
  Attrib serverOf(const Attrib& client, Diff d, int days, int mc) {
    // Starting from a copy leaves only the differences the row asks for. It also copies a stub
    // flag or problem bits already set on the client, which the caller must then remove. mc must
    // be 1 to 3, as it indexes the classes without a check for 0.
    Attrib s = client;
    s.mcNum = static_cast<uint32_t>(mc);
    s.mcEntry = mcs[mc - 1].get();
    if (d == kChanged) s.fileSize = client.fileSize + 1;
    // Flipping the bit, not setting it, makes the record differ whatever the client's attributes
    // are.
    if (d == kAttrsOnly) s.dep.dwFileAttributes ^= FILE_ATTR_READONLY;
    // Today is day 181 of 2026: 1 January plus 180 - days.
    qsDate january = today;
    january.mon = 1;
    january.day = 1;
    // With days = 5 this adds 175 days to 1 January and gives 25 June, five days before the
    // session's 30 June; days = 0 gives today itself.
    qsDateAddDays(&january, 180 - days, &s.backupDate);
    return s;
  }

  // The list's items as "type:hl+ll", and the list emptied.
  std::string items() {
    std::string out;
    txnList* l = ctx->list;
    for (int32_t i = 0; l->items != nullptr && i < l->txnListCount; ++i) {
      auto* item = static_cast<TBTxn*>(l->items->getData(l->items, l->items->getAt(l->items, i)));
      if (!out.empty()) out += " ";
      out += std::to_string(item->type) + ":" + narrow(item->objName->hl) + narrow(item->objName->ll);
      // Only items with a description get the bracketed part, so an archive row reads "6:\dir\o[my
      // set]" and a selective one "1:\dir\o".
      if (item->archDescription != nullptr) out += "[" + narrow(item->archDescription) + "]";
    }
    // Comes last because the names above are read from the list's own items; out already holds
    // copies of them.
    tlAbort(l);
    return out;
  }

  baRequestCtx* ctx = nullptr;
  // The context keeps this address as its user pointer, so the member has to outlive the context.
  Callbacks callbacks;
  qsDate today{};
  // The management classes point into these copy groups, and the attributes made by object() point
  // to the classes, so all of them live as long as the fixture.
  std::unique_ptr<psBackupCG> cgs[3];
  std::unique_ptr<psArchiveCG> acgs[3];
  std::unique_ptr<psMgmtClass> mcs[3];
  std::vector<backupSpec> requests;
};

// Runs CompareIncr once per row and checks the side, the items and the number of reports. In the
// wanted text, 1 and 2 send a file and a directory, 5 expires, 8 rebinds and 9 updates attributes
// alone. Side 1 means that the names match, 2 that only the client has the object, and 0 that the
// server's entry stands alone.
TEST_F(CompareTest, CompareIncrDecidesBackupUpdateRebindExpireOrNothing) {
  constexpr uint16_t F = ATTRIB_TYPE_FILE, D = ATTRIB_TYPE_DIR;
  struct Case {
    const char* what;
    uint16_t type;
    const char16_t* client;  // null: the object is gone
    const char16_t* server;  // null: the object is new
    Diff diff;
    // A changed object is due once days reaches the frequency: 3 days against 3 is sent, 2 against
    // 3 is held back. Absolute mode drops the need for a change but not the wait, as 1 against 3
    // shows.
    int days, frequency;
    Mode mode;
    int clientMc, serverMc;
    int cs;
    uint16_t problem;  // problem bits of the type word
    bool stub;         // a migrated stub
    int side;
    std::string want;
  } cases[] = {
      {"equal, days past the frequency, modified mode", F, u"\\f", u"\\f", kEqual, 5, 1, kModified, 1, 1, 0, 0, false, 1, ""},
      {"equal, absolute mode", F, u"\\f", u"\\f", kEqual, 5, 1, kAbsolute, 1, 1, 0, 0, false, 1, "1:\\dir\\f"},
      {"equal, absolute mode, inside the frequency", F, u"\\f", u"\\f", kEqual, 1, 3, kAbsolute, 1, 1, 0, 0, false, 1, ""},
      {"changed", F, u"\\f", u"\\f", kChanged, 5, 1, kModified, 1, 1, 0, 0, false, 1, "1:\\dir\\f"},
      {"changed on the frequency's day", F, u"\\f", u"\\f", kChanged, 3, 3, kModified, 1, 1, 0, 0, false, 1, "1:\\dir\\f"},
      {"changed inside the frequency", F, u"\\f", u"\\f", kChanged, 2, 3, kModified, 1, 1, 0, 0, false, 1, ""},
      {"attributes only", F, u"\\f", u"\\f", kAttrsOnly, 5, 1, kModified, 1, 1, 0, 0, false, 1, "9:\\dir\\f"},
      {"attributes only inside the frequency", F, u"\\f", u"\\f", kAttrsOnly, 0, 1, kModified, 1, 1, 0, 0, false, 1, ""},
      {"equal, another class: a rebinding", F, u"\\f", u"\\f", kEqual, 5, 1, kModified, 2, 1, 0, 0, false, 1, "8:\\dir\\f"},
      {"changed, another class: the data carries it", F, u"\\f", u"\\f", kChanged, 5, 1, kModified, 2, 1, 0, 0, false, 1, "1:\\dir\\f"},
      {"a directory changed", D, u"\\d", u"\\d", kChanged, 5, 1, kModified, 1, 1, 0, 0, false, 1, "2:\\dir\\d"},
      {"a new file", F, u"\\f", nullptr, kEqual, 0, 1, kModified, 1, 1, 0, 0, false, 2, "1:\\dir\\f"},
      {"a new directory", D, u"\\d", nullptr, kEqual, 0, 1, kModified, 1, 1, 0, 0, false, 2, "2:\\dir\\d"},
      {"a file gone", F, nullptr, u"\\f", kEqual, 5, 1, kModified, 1, 1, 0, 0, false, 0, "5:\\dir\\f"},
      {"a case-only rename, case-insensitive", F, u"\\File", u"\\FILE", kEqual, 5, 1, kModified, 1, 1, 0, 0, false, 1, "1:\\dir\\File"},
      {"a case-only rename, case-sensitive: the server's name is gone", F, u"\\File", u"\\FILE", kEqual, 5, 1, kModified, 1, 1, 1, 0, false, 0, "5:\\dir\\FILE"},
      {"a changed migrated stub under SKIPMIGRATED", F, u"\\f", u"\\f", kChanged, 5, 1, kModified, 1, 1, 0, 0, true, 1, ""},
      {"a new migrated stub under SKIPMIGRATED", F, u"\\f", nullptr, kEqual, 5, 1, kModified, 1, 1, 0, 0, true, 2, ""},
      {"a new object whose name is too long", F, u"\\f", nullptr, kEqual, 5, 1, kModified, 1, 1, 0, BA_PROBLEM_TOO_LONG, false, 2, ""},
      {"a name too long is no reason for a known object", F, u"\\f", u"\\f", kChanged, 5, 1, kModified, 1, 1, 0, BA_PROBLEM_TOO_LONG, false, 1, "1:\\dir\\f"},
      {"an unreadable known object", F, u"\\f", u"\\f", kChanged, 5, 1, kModified, 1, 1, 0, BA_PROBLEM_UNREADABLE, false, 1, ""},
  };
  // Holds for the whole table, but matters only to the rows that set the stub flag.
  opt->v.skipmigrated = 1;
  for (const Case& c : cases) {
    backupSpec* r = request(BA_REQ_INCREMENTAL);
    Attrib client = object(c.type, c.clientMc, static_cast<uint16_t>(c.frequency), c.mode);
    if (c.stub) client.attrFlags |= FIO_MIGRSTATE_MIGRATED;
    client.type |= c.problem;
    Attrib server = serverOf(client, c.diff, c.days, c.serverMc);
    // The server record was copied from the client after the problem bits and the stub flag were
    // added. Taking both out again leaves them on the local side only, as the rows mean them.
    server.type = c.type;
    server.attrFlags &= ~uint32_t{FIO_MIGRSTATE_MIGRATED};
    callbacks.seen.clear();
    trace.clear();
    // No row expects -1, so a side that the comparison leaves unset fails the check.
    int side = -1;
    const int rc = CompareIncr(c.client != nullptr ? &client : nullptr, c.server, ctx, r, c.client,
                               c.server != nullptr ? &server : nullptr, c.cs, BA_LIST_FILES, &side, 0, 0);
    EXPECT_EQ(rc, RC_OK) << c.what;
    EXPECT_EQ(side, c.side) << c.what;
    EXPECT_EQ(items(), c.want) << c.what;
    // Every problem is reported once, except a name too long on an object the server already
    // knows, which is backed up as usual. An unreadable known object is still reported and sends
    // nothing.
    const bool problem = c.problem != 0 && !(c.server != nullptr && c.problem == BA_PROBLEM_TOO_LONG);
    EXPECT_EQ(callbacks.seen.size(), problem ? 1u : 0u) << c.what;
  }
}

TEST_F(CompareTest, TheFrequencySkipIsTraced) {
  ASSERT_EQ(0, trSetFlagString("INCR", 1));
  backupSpec* r = request(BA_REQ_INCREMENTAL);
  // The object is changed and bound to a class, so the frequency of 7 against 2 days is the only
  // thing that holds it back.
  Attrib client = object(ATTRIB_TYPE_FILE, 1, 7);
  Attrib server = serverOf(client, kChanged, 2, 1);
  int side = -1;
  ASSERT_EQ(CompareIncr(&client, u"\\f", ctx, r, u"\\f", &server, 0, BA_LIST_FILES, &side, 0, 0), RC_OK);
  EXPECT_EQ(items(), "");
  EXPECT_EQ(trace.count("skip \\f due to frequency 7 > days since last incremental 2"), 1u) << trace.text();
}

// An object gone under a gone directory: everything the tree holds beneath
// the directory is expired, deepest first, then the directory itself.
TEST_F(CompareTest, AGoneDirectoryExpiresItsSubtreeFirst) {
  backupSpec* r = request(BA_REQ_INCREMENTAL);
  Attrib dir = object(ATTRIB_TYPE_DIR, 1, 0);
  Attrib file = object(ATTRIB_TYPE_FILE, 1, 0);
  // CompareIncr gets no tree argument; it reaches the entries below the gone directory through the
  // context.
  ctx->dirTree = dtCreate(1, u"C:", 0);
  ASSERT_NE(baTree(ctx), nullptr);
  ASSERT_EQ(dtAddDir(baTree(ctx), u"\\dir\\gone", &dir, nullptr, 0, 0), RC_OK);
  ASSERT_EQ(dtAddDir(baTree(ctx), u"\\dir\\gone\\sub", &dir, nullptr, 0, 0), RC_OK);
  ASSERT_EQ(dtAddFile(baTree(ctx), u"\\dir\\gone", u"\\f1", &file, 0, 0), RC_OK);
  ASSERT_EQ(dtAddFile(baTree(ctx), u"\\dir\\gone\\sub", u"\\f2", &file, 0, 0), RC_OK);
  // A directory of the tree without an object of its own is not expired.
  ASSERT_EQ(dtAddFile(baTree(ctx), u"\\dir\\gone\\bare", u"\\f3", &file, 0, 0), RC_OK);
  int side = -1;
  ASSERT_EQ(CompareIncr(nullptr, u"\\gone", ctx, r, nullptr, &dir, 0, BA_LIST_DIRS, &side, 0, 0), RC_OK);
  EXPECT_EQ(side, BA_SIDE_SERVER);
  // Within a directory its files come first, then its subdirectories, then the directory itself.
  // bare was only brought in by adding f3, never by dtAddDir, so its file is expired but it has no
  // item of its own.
  EXPECT_EQ(items(),
            "5:\\dir\\gone\\f1 5:\\dir\\gone\\bare\\f3 5:\\dir\\gone\\sub\\f2 5:\\dir\\gone\\sub 5:\\dir\\gone");
  dtDestroy(baTree(ctx));
  // Cleared because TearDown still frees the context, which must not meet a pointer to the
  // destroyed tree.
  ctx->dirTree = nullptr;
}

// ComparePartIncr gets no server record, only the date of the last incremental, and decides by the
// last write time. Absolute mode sends the object whatever that time is.
TEST_F(CompareTest, ComparePartIncrSendsWhatWasWrittenSinceTheLastIncremental) {
  struct Case {
    const char* what;
    int writtenDaysAgo;  // against a last incremental 10 days ago
    Mode mode;
    // Either the migrated flag or a problem bit. They belong to different words of the attributes,
    // so the loop picks the target by value.
    uint32_t extra;
    std::string want;
    size_t reports;
  } cases[] = {
      {"written since", 3, kModified, 0, "1:\\dir\\f", 0},
      {"written before", 20, kModified, 0, "", 0},
      {"written before, absolute mode", 20, kAbsolute, 0, "1:\\dir\\f", 0},
      {"a migrated stub is never sent", 3, kModified, FIO_MIGRSTATE_MIGRATED, "", 0},
      {"an invalid name is reported", 3, kModified, BA_PROBLEM_INVALID, "", 1},
  };
  // A FILETIME counts units of 100 nanoseconds, so a day is 86,400 seconds times 10,000,000.
  const uint64_t day = 864000000000ull;
  const uint64_t now = 134300000000000000ull;  // a FILETIME in 2026
  qsDate last{};
  qsDateFromFileTime(now - 10 * day, &last);
  for (const Case& c : cases) {
    backupSpec* r = request(BA_REQ_INCR_BY_DATE);
    Attrib client = object(ATTRIB_TYPE_FILE, 1, 0, c.mode);
    // Three days ago is later than the last incremental at now - 10 * day, so the file is sent;
    // twenty days ago is earlier, so it is not.
    client.dep.ftLastWriteTime = now - static_cast<uint64_t>(c.writtenDaysAgo) * day;
    if (c.extra == FIO_MIGRSTATE_MIGRATED) client.attrFlags |= c.extra;
    else client.type |= static_cast<uint16_t>(c.extra);
    callbacks.seen.clear();
    int side = -1;
    EXPECT_EQ(ComparePartIncr(&last, &side, ctx, r, u"\\f", &client, 0), RC_OK) << c.what;
    // Holds even for rows that send nothing, as there is no server entry to stand on the other
    // side.
    EXPECT_EQ(side, BA_SIDE_CLIENT) << c.what;
    EXPECT_EQ(items(), c.want) << c.what;
    EXPECT_EQ(callbacks.seen.size(), c.reports) << c.what;
  }
}

TEST_F(CompareTest, CompareSelSendsEveryMatchingObjectAsTheRequestAsks) {
  constexpr uint16_t F = ATTRIB_TYPE_FILE, D = ATTRIB_TYPE_DIR;
  // Swaps only the class bits of the type word and keeps the rest of a file's type.
  constexpr uint16_t OTHER16 = (ATTRIB_TYPE_FILE & ~BA_CLASS_MASK) | BA_CLASS_16;
  struct Case {
    const char* what;
    int32_t requestType;
    uint16_t type;
    // Changes the item type of an archived file from 6 to 25 and of a class 16 object from 31 to
    // 32; a directory is 29 either way.
    bool description;
    const char16_t* pattern;  // null: the whole directory
    int rc;
    std::string want;
    // Compared as a whole, so code, rc and number of reports must all fit: "66:119" is callback
    // code 66 for an item with rc 119.
    std::vector<std::string> reports;
  } cases[] = {
      {"selective file", BA_REQ_SELECTIVE, F, false, nullptr, RC_OK, "1:\\dir\\o", {}},
      {"selective directory", BA_REQ_SELECTIVE, D, false, nullptr, RC_OK, "2:\\dir\\o", {}},
      {"selective object of class 16", BA_REQ_SELECTIVE, OTHER16, false, nullptr, RC_OK, "4:\\dir\\o", {}},
      {"archive file", BA_REQ_ARCHIVE, F, false, nullptr, RC_OK, "6:\\dir\\o[my set]", {}},
      {"archive file with the description flag", BA_REQ_ARCHIVE, F, true, nullptr, RC_OK, "25:\\dir\\o[my set]", {}},
      {"archive directory", BA_REQ_ARCHIVE, D, false, nullptr, RC_OK, "29:\\dir\\o[my set]", {}},
      {"archive directory with the description flag", BA_REQ_ARCHIVE, D, true, nullptr, RC_OK, "29:\\dir\\o[my set]", {}},
      {"archive object of class 16", BA_REQ_ARCHIVE, OTHER16, false, nullptr, RC_OK, "31:\\dir\\o[my set]", {}},
      {"archive object of class 16 with the description flag", BA_REQ_ARCHIVE, OTHER16, true, nullptr, RC_OK, "32:\\dir\\o[my set]", {}},
      {"a name the pattern does not match", BA_REQ_SELECTIVE, F, false, u"*.txt", RC_OK, "", {}},
      {"a name the pattern matches", BA_REQ_SELECTIVE, F, false, u"O*", RC_OK, "1:\\dir\\o", {}},
      // Reported, and the merge goes on: one object never ends the walk.
      {"an unmatched name too long", BA_REQ_SELECTIVE, F | BA_PROBLEM_TOO_LONG, false, u"*.txt", RC_OK, "", {"66:119"}},
      {"a matched name too long", BA_REQ_SELECTIVE, F | BA_PROBLEM_TOO_LONG, false, nullptr, RC_OK, "", {"66:119"}},
      {"an object of class 48", BA_REQ_SELECTIVE, (F & ~BA_CLASS_MASK) | BA_CLASS_48, false, nullptr, RC_OK, "", {"66:118"}},
  };
  for (const Case& c : cases) {
    backupSpec* r = request(c.requestType);
    r->useArchDescription = c.description ? 1 : 0;
    // A copy of its own for each request, because TearDown passes the request to
    // baFreeBackupSpecMembers.
    r->archDescription = StrDup(u"my set");
    // Called in every row, with null too, so that a pattern does not carry over from the row
    // before. The name \o matches O*, so case is ignored and the leading separator is not part of
    // the match.
    ASSERT_EQ(baSetFilePattern(ctx, c.pattern), RC_OK);
    r->isEntireFilespace = c.pattern == nullptr ? 1 : 0;
    Attrib client = object(c.type, 1);
    callbacks.seen.clear();
    int side = -1;
    EXPECT_EQ(CompareSel(&side, ctx, &client, r, u"\\o", 0), c.rc) << c.what;
    EXPECT_EQ(items(), c.want) << c.what;
    EXPECT_EQ(callbacks.seen, c.reports) << c.what;
  }
}

// The server's record of a group member comes from the group's preloaded
// server list: the entry of its name in the group (id 7) the comparison
// names.
enum Listed { kAbsent, kOtherGroup, kListed };

// CompareFile gives its answer through changed alone. The frequency holds back changed content, 1
// day against 3, but not a change of attributes or class under the same figures. A client without
// a copy group counts as unchanged even when its content differs.
TEST_F(CompareTest, CompareFileTellsWhetherAGroupMemberChanged) {
  struct Case {
    const char* what;
    Listed listed;
    Diff diff;
    int days, frequency;
    Mode mode;
    int clientMc, serverMc;
    int rc, changed;
  } cases[] = {
      {"not in the server's list", kAbsent, kEqual, 5, 1, kModified, 1, 1, RC_OK, 1},
      {"listed in another group only", kOtherGroup, kEqual, 5, 1, kModified, 1, 1, RC_OK, 1},
      {"unchanged", kListed, kEqual, 5, 1, kModified, 1, 1, RC_OK, 0},
      {"changed", kListed, kChanged, 5, 1, kModified, 1, 1, RC_OK, 1},
      {"changed inside the frequency", kListed, kChanged, 1, 3, kModified, 1, 1, RC_OK, 0},
      {"absolute mode", kListed, kEqual, 5, 1, kAbsolute, 1, 1, RC_OK, 1},
      {"attributes only", kListed, kAttrsOnly, 1, 3, kModified, 1, 1, RC_OK, 1},
      {"another class", kListed, kEqual, 1, 3, kModified, 2, 1, RC_OK, 1},
      {"no backup copy group", kListed, kChanged, 5, 1, kModified, 0, 1, RC_OK, 0},
  };
  fileSpec* spec = fmNewFileSpec(u"C:", u"\\dir", u"\\member");
  for (const Case& c : cases) {
    Attrib client = object(ATTRIB_TYPE_FILE, c.clientMc, static_cast<uint16_t>(c.frequency), c.mode);
    hlServerList list;
    // Another member of the group: never taken for this one.
    hlServerListEntry other;
    other.hl = u"\\dir";
    other.ll = u"\\other";
    // Carries the client's own attributes, so taking it by mistake would show no difference and
    // fail the rows that expect 1 for a member not listed.
    other.attrib = client;
    other.groups = {GroupEntry{0, 7}};
    list.emplace(hlServerListKey(u"\\dir", u"\\other"), other);
    if (c.listed != kAbsent) {
      hlServerListEntry e;
      e.hl = u"\\dir";
      e.ll = u"\\member";
      e.attrib = serverOf(client, c.diff, c.days, c.serverMc);
      // The second figure is the group id: 7 is the group that CompareFile is asked about, and 8
      // makes the right name belong to another group, which must count as not listed.
      e.groups = {GroupEntry{0, c.listed == kListed ? 7u : 8u}};
      list.emplace(hlServerListKey(u"\\dir", u"\\member"), e);
    }
    int changed = -1;
    EXPECT_EQ(CompareFile(&changed, &list, ctx, spec, 0, 7, &client), c.rc) << c.what;
    EXPECT_EQ(changed, c.changed) << c.what;
    // The session's lock is free again.
    EXPECT_EQ(sessLock(sess, HAVELOCK), 0) << c.what;
  }
  fmDeleteFileSpec(spec);
}

}  // namespace
