// The directory tree of a file space from the server's inventory, and the
// process-wide tree the GUI walks entry by entry.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "fileio/attrib/attrib_query.h"
#include "fileio/names/file_spec.h"
#include "operation/inventory/dir_tree.h"
#include "operation/inventory/hl_query.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "platform/gui_hooks.h"
#include "session/core/sess.h"
#include "session/verbs/cu_archive_verbs.h"
#include "session/verbs/cu_backup_verbs.h"
#include "session/verbs/cu_name_spec.h"
#include "session/verbs/cu_txn.h"

namespace {

// The name type of a file space's root directory object.
constexpr int32_t kRootNameType = 7;
const qsChar kDelimiter = u'\\';
const std::u16string kMatchAll = u"*";

// The tree hlBuildDirTree keeps for hlGetNextDirEntry.
std::mutex gTreeMutex;
// Guarded by gTreeMutex. It is replaced by each build and dropped when a build or a walk ends with
// any code but RC_OK.
dirTree* gTree = nullptr;

// No node given means the client's own. Otherwise the name is compared with the nodename option,
// and without active options the answer is false.
bool isOwnNode(const qsChar* node) {
  if (node == nullptr || node[0] == 0) return true;
  optStruct* opt = optGetActiveOptions();
  return opt != nullptr && StriCmp(node, opt->v.nodename) == 0;
}

bool empty(const qsChar* s) { return s == nullptr || s[0] == 0; }

// One set of buffers serves a whole pass; the paths are copied out of it before the next answer is
// read.
struct Answer {
  std::vector<qsChar> hl = std::vector<qsChar>(CU_QRY_HL_CHARS);
  std::vector<qsChar> ll = std::vector<qsChar>(CU_QRY_LL_CHARS);
  Attrib attrib{};
  ServerAttrib info{};
  uint32_t fsID = 0;
};

// One query pass: the answers' paths into the tree (hl and ll with their
// attributes, or the hl alone without). 0, 2 when nothing was found, 102
// when the tree refused a path, or the query's code.
int pass(dirTree* tree, Sess* sess, bool archive, uint32_t fsID,
         const std::u16string& hl, const std::u16string& ll, uint8_t objType, uint8_t ordering,
         uint8_t objState, const qsChar* node, const qsChar* owner, const qsDate* date,
         uint8_t groupFlag, bool hlOnly) {
  cuNameSpec view;
  view.fsID = fsID;
  // The view holds plain pointers into hl and ll, so both strings must stay unchanged until the
  // query has been sent.
  view.hl = hl.c_str();
  view.ll = ll.c_str();
  view.dirDelim = kDelimiter;
  view.groupFlag = groupFlag;
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  if (archive) {
    qsDate lo, hi;
    qsDateSetZero(&lo);
    qsDateSetMax(&hi);
    rc = cuArchQry(sess, node, &view, objType, 0, 0, owner, ordering, &lo, &hi, &lo, &hi, u"*");
  } else {
    rc = cuBackQry(sess, node, &view, objType, 0, 0, owner, objState, ordering, date, 0);
  }
  if (rc != RC_OK) return rc;
  Answer a;
  for (;;) {
    // Freed before info is reset, as the reset would lose the pointer to the previous answer's
    // groups.
    if (a.info.groups != nullptr) MEM_FREE(a.info.groups);
    a.info = ServerAttrib{};
    a.attrib = Attrib{};
    rc = archive ? fioGetArchQryResp(sess, &a.fsID, a.hl.data(), a.ll.data(), &a.attrib, &a.info,
                                    nullptr, groupFlag, nullptr)
                 : fioGetBackQryResp(sess, &a.fsID, a.hl.data(), a.ll.data(), &a.attrib, nullptr,
                                    &a.info, groupFlag, nullptr, nullptr, 0, nullptr, nullptr,
                                    nullptr);
    if (rc != RC_OK) break;
    // With hl "\docs" and ll "\work" the path is "\docs\work"; with hlOnly it stays "\docs". In
    // that case the attributes are those of the object inside and not of the directory, so none
    // are passed.
    std::u16string path(a.hl.data());
    if (!hlOnly) path += a.ll.data();
    if (dtListAddDir(tree, path.c_str(), hlOnly ? nullptr : &a.attrib, hlOnly ? nullptr : &a.info, 0,
                  0) == -1) {
      rc = RC_NO_MEMORY;
      break;
    }
    psPumpGuiMessages(0);
  }
  // The answer last read may still hold groups when the loop is left by a break.
  if (a.info.groups != nullptr) MEM_FREE(a.info.groups);
  return rc == RC_FINISHED ? RC_OK : rc;
}

int fill(dirTree* tree, Sess* sess, int kind, uint32_t fsID,
         const qsChar* startPath, uint8_t objState, const qsChar* node, const qsChar* owner,
         const qsDate* date, uint8_t groupFlag) {
  const bool backup = kind == HL_KIND_BACKUP;
  const std::u16string start = empty(startPath) ? u"" : startPath;
  // Fast means that the directory objects are enough and the extra pass over the files is left
  // out. It takes a backup query, a session without an owner and the client's own node.
  const bool fast = backup && empty(sessGetString(sess, sessAttrId::owner)) && isOwnNode(node);
  const std::u16string dirLl = std::u16string(1, kDelimiter) + kMatchAll;
  // For start "\docs" this is "\docs\*", the levels below it; with no start it is "*", which
  // covers everything.
  const std::u16string below = start.empty() ? kMatchAll : start + kDelimiter + kMatchAll;
  if (TR_ON(TR_FS))
    trNlPrintf(__FILE__, __LINE__, MSG_DIRTREE_FILL, fsID, start.empty() ? kMatchAll.c_str() : start.c_str(),
               dirLl.c_str(), fast ? "Fast" : "Slow", backup ? "Backup" : "Archive");
  bool foundAny = false;
  if (backup) {
    // With start "\docs" two passes are needed: hl "\docs" finds the directories directly in it,
    // and hl "\docs\*" those further down. Without a start the single "*" does both.
    std::vector<std::u16string> hls{start.empty() ? kMatchAll : start};
    if (!start.empty()) hls.push_back(below);
    for (const std::u16string& hl : hls) {
      const int rc = pass(tree, sess, false, fsID, hl, dirLl, HL_OBJ_DIRECTORY, 1, objState,
                          node, owner, date, groupFlag, false);
      // Finding nothing in one pass is no error, since another may still find something. Any other
      // code ends the fill, with the paths added so far left in the tree.
      if (rc == RC_OK) foundAny = true;
      else if (rc != RC_NOT_FOUND) return rc;
    }
  }
  // The slow way adds directories known only from the paths of objects inside them, taking the hl
  // of files for backups and of directories for archives.
  if (!fast) {
    const int rc = backup ? pass(tree, sess, false, fsID, below, u"\\*", HL_OBJ_FILE, 2,
                                 objState, node, owner, date, groupFlag, true)
                          : pass(tree, sess, true, fsID, below, u"\\*", HL_OBJ_DIRECTORY, 1,
                                 objState, node, owner, date, groupFlag, true);
    if (rc == RC_OK) foundAny = true;
    else if (rc != RC_NOT_FOUND) return rc;
  }
  return foundAny ? RC_OK : RC_NOT_FOUND;
}

// The caller must hold gTreeMutex. It is not taken here, because both callers already hold it and
// std::mutex cannot be locked twice by one thread.
void freeTree() {
  if (gTree != nullptr) dtDestroy(gTree);
  gTree = nullptr;
}

}  // namespace

int hlFillDirTree(dirTree* tree, Sess* sess, int kind, uint32_t fsID, const qsChar* startPath,
                  uint8_t objState, const qsChar* node, const qsChar* owner, const qsDate* date,
                  uint8_t groupFlag) {
  if (tree == nullptr) return RC_INVALID_PARM;
  // Works on the caller's own tree, so neither gTree nor its mutex is involved. A failed fill does
  // not destroy the tree.
  return fill(tree, sess, kind, fsID, startPath, objState, node, owner, date, groupFlag);
}

int hlBuildDirTree(Sess* sess, int kind, uint32_t fsID, uint8_t objState, const qsChar* startPath,
                   const qsChar** path, const Attrib** attrib, int* depth, uint32_t* count,
                   const qsChar* node, const qsChar* owner, const qsDate* date, uint8_t groupFlag) {
  // Held for the whole build, server queries included, so a walk from another thread waits until
  // the tree is complete or gone.
  std::lock_guard<std::mutex> lock(gTreeMutex);
  const qsChar* start = startPath != nullptr ? startPath : u"";
  if (TR_ON(TR_FS)) trNlPrintf(__FILE__, __LINE__, MSG_DIRTREE_BUILD, fsID, start);
  freeTree();
  gTree = dtListCreate(fsID, start, -1);
  if (gTree == nullptr) return RC_NO_MEMORY;
  int rc = fill(gTree, sess, kind, fsID, start, objState, node, owner, date, groupFlag);
  // The root has attributes to fetch only when the tree starts at the top, given as an empty path
  // or a lone "\".
  if (rc == RC_OK && kind == HL_KIND_BACKUP && (start[0] == 0 || (start[0] == kDelimiter && start[1] == 0))) {
    // The file space's root directory object gives the root its attributes.
    fileSpec* root = fmNewFileSpec(u"", u"", u"\\*");
    if (root == nullptr) {
      rc = RC_NO_MEMORY;
    } else {
      fmSetFsID(root, fsID);
      fmSetNameType(root, kRootNameType);
      fmSetGroupFlag(root, groupFlag);
      Attrib rootAttrib{};
      ServerAttrib info{};
      // A root object that cannot be found, or has object id 0, is accepted and leaves the root
      // without attributes. Only a failure to store them fails the build.
      if (hlQryOneObject(sess, HL_KIND_BACKUP, root, objState, node, owner, 0, &rootAttrib, &info,
                         nullptr, nullptr, HL_MODE_PLAIN) == RC_OK &&
          info.objId != 0 && dtListSetRootAttrib(gTree, &rootAttrib) != RC_OK)
        rc = RC_NO_MEMORY;
      fmDeleteFileSpec(root);
    }
  }
  if (rc == RC_OK) {
    if (count != nullptr) *count = dtCountNodes(gTree);
    // The build also delivers the first entry, so the caller goes on with hlGetNextDirEntry for
    // the second.
    rc = dtListNextEntry(gTree, start, path, attrib, depth);
  }
  if (rc != RC_OK) freeTree();
  return rc;
}

int hlGetNextDirEntry(const qsChar* startPath, const qsChar** path, const Attrib** attrib,
                      int* depth) {
  std::lock_guard<std::mutex> lock(gTreeMutex);
  // No tree was built, or the last walk already ended and freed it; both look like the end of the
  // entries.
  if (gTree == nullptr) return RC_FINISHED;
  const int rc = dtListNextEntry(nullptr, startPath, path, attrib, depth);
  // The normal end frees the tree just as an error does, so a further call answers RC_FINISHED
  // until a new tree is built.
  if (rc != RC_OK) freeTree();
  return rc;
}
