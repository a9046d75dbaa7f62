// Server-side groups against the stand-in over TCP: a group begun under
// its temporary leader, filled and closed (the leader renamed to its final
// name, rebound only when the stored leader's class differs, refused with
// 990 when the temporary leader is another group's); leftover temporary
// leaders of earlier runs deleted while those of running operations stay
// (one failing delete does not stop the others); a subgroup that exists is
// taken; the file space's group table: a known name sends nothing, a new
// one is begun and put into the parent group; gtFindGroup's keys.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "backup/standin_backup_fixture.h"
#include "backup/txn/group_leader.h"
#include "common/util/linked_list.h"
#include "common/util/rc.h"
#include "fileio/names/file_spec_names.h"
#include "host/utf.h"

extern char** environ;

namespace {

using qeltest::narrow;

// A group base, the leader type the recovery looks for.
constexpr uint8_t OBJ_TYPE_GROUP_BASE = 20;

uint32_t hi(uint64_t id) { return static_cast<uint32_t>(id >> 32); }
uint32_t lo(uint64_t id) { return static_cast<uint32_t>(id); }

class GroupLeaderTest : public qeltest::BackupStandInTest {
 protected:
  void SetUp() override {
    BackupStandInTest::SetUp();
    const std::u16string d = host::toUtf16(clientDir_.path());
    std::copy(d.begin(), d.end(), opt->optionsDir);
    opt->optionsDir[d.size()] = 0;
    grpStartOperation();
  }
  void TearDown() override {
    for (pid_t p : children_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    opt->optionsDir[0] = 0;
    BackupStandInTest::TearDown();
  }
  void startGroups(const std::string& extra = "") {
    start("class std versions 100 deleted-versions 100\nclass other\nfunction 15 yes\nfunction 18 yes\nfunction 23 yes\nbackdelete yes\n" + extra,
          BA_REQ_SELECTIVE);
    leader = spec(u"\\grp", u"\\set");
    attrib = read(spec(u"\\a\\b\\c", u"\\f"), PB_OP_BACKUP);
    ASSERT_NE(attrib.mcNum, 0u);
  }
  // A temporary leader of leader's name inserted as an interrupted run
  // left it (no record of it anywhere): its id.
  uint64_t leftover() {
    // Named as the client sends names of a file space that ignores case.
    fileSpec* temp = fmFileSpecDup(leader);
    const std::u16string hl = u"\\GRP" + std::u16string(GRP_TEMP_LEADER_SUFFIX);
    EXPECT_EQ(fmSetHl(temp, hl.c_str()), 0);
    EXPECT_EQ(fmSetLl(temp, u"\\SET"), 0);
    specs.push_back(temp);
    cuNameSpec view;
    fmGetNameSpec(temp, &view);
    uint8_t block[512];
    size_t length = 0;
    EXPECT_EQ(attribBlockEncode(&attrib, block, sizeof block, &length), 0);
    EXPECT_EQ(cuBeginTxn(sess), 0);
    EXPECT_EQ(cuGroupHandler(sess, GROUP_ACTION_BEGIN, GROUP_TYPE_PEER, 0, nullptr), 0);
    EXPECT_EQ(cuBackInsBasic(sess, &view, OBJ_TYPE_GROUP_BASE, attrib.mcNum, attrib.cgNum, u"", block,
                             static_cast<uint16_t>(length), 0, 0),
              0);
    uint8_t vote = TXN_VOTE_COMMIT;
    uint16_t reason = 0;
    uint64_t id = 0;
    EXPECT_EQ(cuEndTxnEnhanced(sess, &vote, &reason, nullptr, nullptr, &id), 0);
    EXPECT_EQ(vote, TXN_VOTE_COMMIT);
    return id;
  }
  // A process of this client that runs (a child that sleeps) or has
  // ended: its pid.
  pid_t process(bool live) {
    char sleepArg[] = "sleep", secs[] = "60";
    char* argv[] = {sleepArg, secs, nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ), 0);
    if (live) children_.push_back(pid);
    else {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    return pid;
  }
  void writeRecord(pid_t pid, const std::string& text) {
    ASSERT_EQ(host::replaceFileContents(grpLeaderRecordPath(static_cast<int>(pid)), text), 0u);
  }
  std::string idText(uint64_t id) { return std::to_string(hi(id)) + "-" + std::to_string(lo(id)); }
  // The stored version of the id (state 0 when the server has none).
  qelserver::VersionRecord version(uint64_t id) {
    qelserver::VersionRecord r;
    server->inventory().findVersion("NODE1", id, &r);
    return r;
  }
  std::vector<uint64_t> memberIds(uint64_t group) {
    qsLinkedList* list = qsListCreate(nullptr, 0);
    grpQueryArgs q{};
    q.sess = sess;
    q.fsID = fsID;
    q.groupIdLo = lo(group);
    q.groupIdHi = hi(group);
    q.result = list;
    EXPECT_EQ(baQueryGroupLeaders(&q), 0);
    std::vector<uint64_t> out;
    for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
      auto* e = static_cast<groupLeaderEntry*>(list->getData(list, n));
      out.push_back((uint64_t{e->memberIdHi} << 32) | e->memberIdLo);
      grpFreeLeaderEntry(e);
    }
    qsListDestroy(list);
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> committedVerbs() {
    std::vector<std::string> out;
    for (const auto& c : server->committedChanges())
      for (const auto& ch : c.changes) out.push_back(ch.verb);
    return out;
  }
  // Two stored directories to fill groups with: their ids.
  std::vector<uint64_t> storedMembers() {
    backUpDirectory(u"", u"\\a");
    backUpDirectory(u"\\a", u"\\b");
    std::vector<qelserver::VersionRecord> v;
    EXPECT_EQ(server->inventory().listVersions("NODE1", &v), 0);
    std::vector<uint64_t> out;
    for (const auto& r : v)
      if (r.objType == OBJ_TYPE_DIRECTORY) out.push_back(r.id);
    return out;
  }

  fileSpec* leader = nullptr;
  Attrib attrib{};
  qeltest::TempDir clientDir_;
  std::vector<pid_t> children_;
};

TEST_F(GroupLeaderTest, AGroupIsBegunFilledAndClosedUnderItsFinalName) {
  startGroups();
  const std::vector<uint64_t> stored = storedMembers();
  ASSERT_EQ(stored.size(), 2u);
  uint64_t group = 0;
  ASSERT_EQ(beginGroup(sess, leader, &attrib, 0, 0, &group, OBJ_TYPE_GROUP_BASE, nullptr), 0);
  ASSERT_NE(group, 0u);
  EXPECT_NE(narrow(version(group).hl.c_str()).find("QLN_TEMP_GROUP_LEADER"), std::string::npos);
  // The operation's leader is in its record while the group is open.
  std::string record;
  ASSERT_EQ(host::readFile(grpLeaderRecordPath(static_cast<int>(getpid())), &record), 0u);
  EXPECT_EQ(record.compare(0, idText(group).size() + 1, idText(group) + " "), 0) << record;

  qsLinkedList* members = qsListCreate(nullptr, 0);
  uint64_t ids[2] = {stored[0], stored[1]};
  for (uint64_t& id : ids) members->addLast(members, &id);
  EXPECT_EQ(baAssignMembersToGroup(sess, GROUP_TYPE_PEER, group, members), 0);
  qsListDestroy(members);
  EXPECT_EQ(baRemoveMemberFromGroup(sess, GROUP_TYPE_PEER, group, stored[1]), 0);
  EXPECT_EQ(memberIds(group), (std::vector<uint64_t>{stored[0]}));
  attrib.fileSize = 77;
  EXPECT_EQ(baUpdateGroupLeader(sess, leader, OBJ_TYPE_GROUP_BASE, &attrib), RC_NOT_FOUND)
      << "the leader is not under its final name yet";

  server->clearCommittedChanges();
  ASSERT_EQ(baCloseGroupLeader(sess, leader, OBJ_TYPE_GROUP_BASE, lo(group), hi(group), attrib.mcNum, attrib.cgNum), 0);
  const qelserver::VersionRecord closed = version(group);
  EXPECT_EQ(narrow(closed.hl.c_str()) + narrow(closed.ll.c_str()), "\\GRP\\SET");
  EXPECT_TRUE(closed.leader);
  EXPECT_EQ(memberIds(group), (std::vector<uint64_t>{stored[0]}));
  EXPECT_EQ(committedVerbs(), (std::vector<std::string>{"BackRename"})) << "no rebind for the same class";
  EXPECT_NE(host::fileSystem().access(grpLeaderRecordPath(static_cast<int>(getpid())), F_OK), 0u)
      << "no record once nothing is open";
  EXPECT_EQ(baUpdateGroupLeader(sess, leader, OBJ_TYPE_GROUP_BASE, &attrib), 0);

  // The next group of the same name, bound to another class: the stored
  // leader is rebound, then the new one takes the name.
  uint64_t next = 0;
  ASSERT_EQ(beginGroup(sess, leader, &attrib, 0, 0, &next, OBJ_TYPE_GROUP_BASE, nullptr), 0);
  server->clearCommittedChanges();
  ASSERT_EQ(baCloseGroupLeader(sess, leader, OBJ_TYPE_GROUP_BASE, lo(next), hi(next), attrib.mcNum + 1,
                               attrib.cgNum),
            0);
  EXPECT_EQ(committedVerbs(), (std::vector<std::string>{"BackRebind", "BackRename"}));
  EXPECT_EQ(version(next).state, 1);
  EXPECT_EQ(version(group).state, 2);
}

TEST_F(GroupLeaderTest, ClosingAnotherGroupsTemporaryLeaderRenamesNothing) {
  startGroups();
  uint64_t group = 0;
  ASSERT_EQ(beginGroup(sess, leader, &attrib, 0, 0, &group, OBJ_TYPE_GROUP_BASE, nullptr), 0);
  server->clearCommittedChanges();
  EXPECT_EQ(baCloseGroupLeader(sess, leader, OBJ_TYPE_GROUP_BASE, lo(group) + 1, hi(group), attrib.mcNum,
                               attrib.cgNum),
            RC_GROUP_ID_MISMATCH);
  EXPECT_TRUE(committedVerbs().empty());
  EXPECT_NE(narrow(version(group).hl.c_str()).find("QLN_TEMP_GROUP_LEADER"), std::string::npos);
  EXPECT_EQ(baCloseGroupLeader(sess, nullptr, OBJ_TYPE_GROUP_BASE, lo(group), hi(group), 1, 1), RC_INVALID_PARM);
}

// Earlier runs left leaders 1 and 2 (2 in the record of a process that
// has ended), a running operation owns 3, and one being opened by a live
// process holds its name; leader 1's delete is refused. Leader 2 goes,
// 1 and 3 stay, and the new group is open; a leader inserted after this
// operation's first group stays too.
TEST_F(GroupLeaderTest, RecoveryDeletesOnlyLeftoversOfEndedRuns) {
  startGroups("fault abort-delete 1 99\n");
  const uint64_t failing = leftover(), ended = leftover(), running = leftover();
  ASSERT_EQ(std::vector<uint64_t>({failing, ended, running}), std::vector<uint64_t>({1, 2, 3}));
  const pid_t gone = process(false), live = process(true);
  writeRecord(gone, idText(ended) + " Q:\\grp\\\\\\QLN_TEMP_GROUP_LEADER\\set\n");
  writeRecord(live, idText(running) + " Q:\\grp\\\\\\QLN_TEMP_GROUP_LEADER\\set\n");

  captureTrace("GROUPS");
  uint64_t group = 0;
  ASSERT_EQ(beginGroup(sess, leader, &attrib, 0, 0, &group, OBJ_TYPE_GROUP_BASE, nullptr), 0);
  EXPECT_EQ(version(ended).state, 0) << "deleted";
  EXPECT_NE(version(failing).state, 0) << "its delete was refused";
  EXPECT_NE(version(running).state, 0) << "a running operation's";
  EXPECT_NE(version(group).state, 0);
  EXPECT_NE(trace.text().find("GroupGroupRecoveryProcess ObjDel error 99"), std::string::npos) << trace.text();
  EXPECT_NE(host::fileSystem().access(grpLeaderRecordPath(static_cast<int>(gone)), F_OK), 0u)
      << "an ended process's record is removed";

  // Inserted after this operation's first group: not a leftover of it.
  const uint64_t later = leftover();
  uint64_t second = 0;
  ASSERT_EQ(beginGroup(sess, leader, &attrib, 0, 0, &second, OBJ_TYPE_GROUP_BASE, nullptr), 0);
  EXPECT_NE(version(later).state, 0);
  EXPECT_NE(version(running).state, 0);

  // A new operation: the earlier one's groups count as leftovers too, but
  // while a live process opens a leader of the name nothing goes; once it
  // has not, all but the refused one and this operation's own go.
  grpStartOperation();
  writeRecord(live, "open Q:\\grp\\\\\\QLN_TEMP_GROUP_LEADER\\set\n");
  uint64_t third = 0;
  ASSERT_EQ(beginGroup(sess, leader, &attrib, 0, 0, &third, OBJ_TYPE_GROUP_BASE, nullptr), 0);
  for (uint64_t id : {running, later, group, second}) EXPECT_NE(version(id).state, 0) << id;
  writeRecord(live, "");
  uint64_t fourth = 0;
  ASSERT_EQ(beginGroup(sess, leader, &attrib, 0, 0, &fourth, OBJ_TYPE_GROUP_BASE, nullptr), 0);
  for (uint64_t id : {running, later, group, second}) EXPECT_EQ(version(id).state, 0) << id;
  for (uint64_t id : {failing, third, fourth}) EXPECT_NE(version(id).state, 0) << id;
}

TEST_F(GroupLeaderTest, ASubgroupOfTheParentNamedLikeTheFileSpaceIsTaken) {
  startGroups();
  uint64_t parent = 0;
  ASSERT_EQ(beginGroup(sess, leader, &attrib, 0, 0, &parent, OBJ_TYPE_GROUP_BASE, nullptr), 0);
  fileSpec* sub = spec(u"\\sub", u"\\Q:");
  uint64_t first = 0, again = 0;
  ASSERT_EQ(baCreateGroupLeader(sess, sub, &attrib, hi(parent), lo(parent), &first, OBJ_TYPE_GROUP_BASE), 0);
  EXPECT_EQ(memberIds(parent), (std::vector<uint64_t>{first}));
  ASSERT_EQ(beginGroup(sess, sub, &attrib, lo(parent), hi(parent), &again, OBJ_TYPE_GROUP_BASE, nullptr), 0);
  EXPECT_EQ(again, first) << "the existing subgroup, nothing created";
}

TEST_F(GroupLeaderTest, TheGroupTableCreatesAGroupOnceAndFindsItByIdOrName) {
  startGroups();
  uint64_t parent = 0;
  ASSERT_EQ(beginGroup(sess, leader, &attrib, 0, 0, &parent, OBJ_TYPE_GROUP_BASE, nullptr), 0);
  groupTable* table = gtCreateTable();
  ASSERT_NE(table, nullptr);
  grpFsData fs{table, fsID, hi(parent), lo(parent), attrib.mcNum, attrib.cgNum};
  fileSpec* group = spec(u"", u"");
  ASSERT_EQ(grpSetGroupFileSpec(group, u"Q:", nullptr, u"abc"), 0);
  EXPECT_EQ(narrow(group->ll), "\\ABC");
  fileSpec* req = spec(u"\\a", u"\\b");
  Attrib a = read(spec(u"", u"\\a"), PB_OP_BACKUP);
  ASSERT_EQ(gtCheckAddGroup(sess, &fs, req, group, &a), 0);
  const uint64_t made = (uint64_t{req->groupIdHi} << 32) | req->groupIdLo;
  ASSERT_NE(made, 0u);
  EXPECT_EQ(memberIds(parent), (std::vector<uint64_t>{made}));

  // Known: nothing is sent (the server is gone and it still answers).
  stopServer();
  fileSpec* req2 = spec(u"\\a", u"\\c");
  fileSpec* again = spec(u"", u"");
  ASSERT_EQ(grpSetGroupFileSpec(again, u"Q:", nullptr, u"ABC"), 0);
  EXPECT_EQ(gtCheckAddGroup(sess, &fs, req2, again, &a), 0);
  EXPECT_EQ((uint64_t{req2->groupIdHi} << 32) | req2->groupIdLo, made);
  EXPECT_EQ(req2->fsID, fsID);

  struct Key {
    const char* what;
    uint64_t id;
    const char16_t* name;
    bool found;
  } keys[] = {
      {"the id", made, nullptr, true},
      {"another id, the right name", made + 7, u"abc", false},
      {"no id, the name in another case", 0, u"abc", true},
      {"no id, another name", 0, u"abd", false},
  };
  for (const Key& k : keys) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(gtFindGroup(table, lo(k.id), hi(k.id), k.name) != nullptr, k.found);
  }
  EXPECT_EQ(gtFindGroup(table, 0, 0, nullptr), nullptr);
  gtDestroyTable(table);
}

}  // namespace
