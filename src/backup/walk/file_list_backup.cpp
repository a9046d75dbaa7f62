/*
 * Backs up the objects that a text file names, one to a line. The two entry points check their
 * arguments and start a FileListRun, which reads the list into memory and takes each line through
 * oneLine, lineObject and then incrementalObject or selectiveObject. An object gets a request of
 * its own, built from the list's request, while neighbouring lines on one file space share the
 * context's transaction list. listOpen_ records whether that list still has to be ended, so the
 * code that aborts it also clears the flag. Lines that cannot be used are reported and passed
 * over; graver failures stop the run.
 */
#include "backup/walk/file_list_backup.h"

#include <cstdio>
#include <string>
#include <vector>

#include "backup/control/backup_services.h"
#include "backup/control/backup_spec.h"
#include "backup/control/request_prep.h"
#include "backup/txn/txn_list.h"
#include "backup/txn/txn_list_inserts.h"
#include "backup/walk/compare.h"
#include "backup/walk/fs_stats.h"
#include "backup/walk/incr_walk.h"
#include "backup/walk/inventory_load.h"
#include "backup/walk/request_ctx.h"
#include "backup/walk/request_rc.h"
#include "backup/walk/selective_backup.h"
#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "common/util/text_stream.h"
#include "fileio/names/file_spec.h"
#include "fileio/names/operand_parse.h"
#include "fileio/object_source.h"
#include "fileio/volume/fs_state.h"
#include "host/utf.h"
#include "operation/inventory/dir_tree.h"
#include "operation/progress/tasklet_status.h"
#include "session/core/func_map.h"

namespace {

// The engine word that carries the file-list mark.
constexpr int kMarkWord = 1;

// The list's lines as UTF-16 text, without their line ends.
bool readLines(const qsChar* name, std::vector<std::u16string>* lines) {
  // Binary mode keeps the bytes as they are: in UTF-16 text, 0x0A or 0x0D can be one half of a
  // character.
  std::FILE* f = pkFopen(name, "rb");
  if (f == nullptr) return false;
  std::string bytes;
  char buffer[16384];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  // fread gives a short count both at the end of the file and on an error; without this test a
  // half-read list would pass as complete.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) return false;
  std::u16string text;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF))) {
    const bool little = byte(0) == 0xFF;
    // Starts behind the two mark bytes and takes whole pairs, so an odd last byte is dropped.
    // After the mark FF FE the bytes 41 00 give 0x0041, 'A'; after FE FF the same character is
    // stored as 00 41.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text.push_back(static_cast<qsChar>(little ? byte(i) | byte(i + 1) << 8 : byte(i) << 8 | byte(i + 1)));
  } else {
    const size_t skip = bytes.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF ? 3 : 0;
    text = host::toUtf16(std::string_view(bytes).substr(skip));
  }
  size_t start = 0;
  // A last line without a line end is kept, and a final line end adds no empty line: "a\r\nb" and
  // "a\r\nb\r\n" both give "a" and "b".
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == u'\r') line.pop_back();
    lines->push_back(std::move(line));
    start = end + 1;
  }
  return true;
}

bool blank(qsChar c) { return c == u' ' || c == u'\t'; }

// The line's first token (quotes honoured); false for an empty line or a
// comment.
bool firstToken(const std::u16string& line, std::u16string* token) {
  size_t i = 0;
  while (i < line.size() && blank(line[i])) ++i;
  if (i == line.size() || line[i] == u'*') return false;
  if (line[i] == u'"' || line[i] == u'\'') {
    const qsChar quote = line[i++];
    // Without a closing quote the token runs to the end of the line, blanks included. Text behind
    // a closing quote is ignored.
    const size_t end = line.find(quote, i);
    *token = line.substr(i, end == std::u16string::npos ? std::u16string::npos : end - i);
  } else {
    size_t end = i;
    while (end < line.size() && !blank(line[end])) ++end;
    *token = line.substr(i, end - i);
  }
  // Empty quotes give an empty name, so such a line is passed over like a comment and not counted
  // in read_.
  return !token->empty();
}

bool hasWildcard(const std::u16string& name) { return name.find_first_of(u"*?") != std::u16string::npos; }

// A line reported against a file spec that holds it, and counted.
int reportLine(baRequestCtx* ctx, const std::u16string& line, int rc) {
  fileSpec* spec = fmNewFileSpec(u"", u"", line.c_str());
  if (spec == nullptr) return RC_NO_MEMORY;
  const int answer = baReportObject(ctx, BCB_FAILED, spec, nullptr, rc);
  baCountFailure(ctx);
  fmDeleteFileSpec(spec);
  // run stops at any code but RC_OK, so the answer to carry on has to be turned into RC_OK; other
  // answers go up unchanged.
  return answer == RC_GO_ON ? RC_OK : answer;
}

// For lines that did parse: the object's own spec is reported, where reportLine has to build a
// temporary one from the text.
int reportObject(baRequestCtx* ctx, fileSpec* spec, int rc) {
  const int answer = baReportObject(ctx, BCB_FAILED, spec, nullptr, rc);
  baCountFailure(ctx);
  return answer == RC_GO_ON ? RC_OK : answer;
}

// The request of one line's object: the list request's settings, the
// object alone (no wildcard, no subdirectories).
backupSpec lineRequest(const backupSpec* list, fileSpec* object) {
  backupSpec r = baInitBackupSpec(object, list->requestType);
  r.useJournal = 0;
  r.useDiskCache = 0;
  r.filesInTreeState = 2;
  r.objectType = BA_OBJ_FILE;
  r.dirsOnly = list->dirsOnly;
  r.filesOnly = list->filesOnly;
  r.tlMode = list->tlMode;
  r.v2Archive = list->v2Archive;
  r.useArchDescription = list->useArchDescription;
  r.lastIncrDate = list->lastIncrDate;
  // The line's request needs its own copy: oneLine releases each request's members, while the
  // list's request must keep its description for the lines that follow.
  if (list->archDescription != nullptr) r.archDescription = StrDup(list->archDescription);
  r.controllerP = list->controllerP;
  return r;
}

// One object serves one run: the counters, listOpen_ and fs_ start fresh in the constructor and
// run does not reset them.
class FileListRun {
 public:
  FileListRun(baRequestCtx* ctx, backupSpec* request, const qsDate* date, bool incremental)
      : ctx_(ctx), request_(request), date_(date), incremental_(incremental) {}

  int run() {
    const qsChar* name = fmGetFullName(request_->fileSpecP);
    TRACEW(TR_INCR, incremental_ ? u"=========> Entering baFileListIncremental(), filelistName = %s\n"
                                 : u"=========> Entering baFileListSelective(), filelistName = %s\n",
           name != nullptr ? name : u"");
    request_->requestEndMark = 1;
    // An archive description holds for every line: refused before the
    // list is read.
    if (!incremental_ && request_->requestType == BA_REQ_ARCHIVE) {
      if (const int rc = baCheckArchDescription(ctx_, request_); rc != RC_OK) return rc;
    }
    std::vector<std::u16string> lines;
    if (name == nullptr || !readLines(name, &lines)) {
      TRACEW(TR_INCR, u"baFileList(): the file list %s cannot be opened\n", name != nullptr ? name : u"");
      tlSetFuncSpecRC(ctx_->list, RC_FILE_NOT_FOUND);
      return RC_FILE_NOT_FOUND;
    }
    int rc = RC_OK;
    // Any code but RC_OK leaves the loop, so a step that merely passes over a line has to return
    // RC_OK.
    for (const std::u16string& line : lines) {
      std::u16string token;
      if (!firstToken(line, &token)) continue;
      ++read_;
      rc = oneLine(line, token);
      if (rc != RC_OK) break;
    }
    // The last list is ended here, because lineObject ends one only when another file space
    // follows. At least one line must not have been skipped: with 3 read and 2 skipped the list is
    // ended, with 3 skipped it is not.
    if (rc == RC_OK && listOpen_ && read_ > 0 && skipped_ < read_) rc = tlEnd(ctx_->list);
    if (rc == kEnded) rc = result_;
    return rc;
  }

 private:
  // oneLine's answer when the run ends with result_.
  static constexpr int kEnded = -1000;

  // Stops the loop with any result, even RC_OK, which a step could not return directly without the
  // loop going on. run swaps kEnded for result_ afterwards.
  int end(int result) {
    result_ = result;
    return kEnded;
  }

  int skip(const std::u16string& line, int rc) {
    ++skipped_;
    return reportLine(ctx_, line, rc);
  }

  // The length is tested before the name is parsed: 8447 characters go on, 8448 are skipped.
  int oneLine(const std::u16string& line, const std::u16string& token) {
    // 3.
    if (token.size() > static_cast<size_t>(BA_FILELIST_MAX_NAME)) return skip(line, RC_FULL_NAME_TOO_LONG);
    int prc = RC_OK;
    fileSpec* object = parseBackOperand(token.c_str(), &prc, 0);
    if (object == nullptr) {
      // Lack of memory is not the line's fault and ends the run. Other parse failures cost this
      // line alone; the two length codes are reported as they are, the rest as RC_FILE_NOT_FOUND.
      if (prc == RC_NO_MEMORY) return RC_NO_MEMORY;
      return skip(line, prc == RC_NAME_TOO_LONG || prc == RC_FULL_NAME_TOO_LONG ? prc : RC_FILE_NOT_FOUND);
    }
    // 4.
    baSetFileListMark(object, BA_FILELIST_FROM_LIST);
    backupSpec r = lineRequest(request_, object);
    const int rc = lineObject(&r, token);
    // The cleanup stands here for every way out of lineObject, which can therefore return early
    // without releasing anything.
    if (r.fsStatsP != nullptr) fsStatsDelete(r.fsStatsP);
    baFreeBackupSpecMembers(&r);
    return rc;
  }

  int lineObject(backupSpec* r, const std::u16string& token) {
    fileSpec* object = r->fileSpecP;
    // 5.
    const bool literal = TF_WILDCARDSARELITERALS.set != 0;
    // A line stands for one object, so a wildcard anywhere in its name refuses it. The file space
    // is tested before the access check is tried.
    if (!literal && (hasWildcard(token) || object->fs == nullptr || object->fs[0] == 0 ||
                     baCheckAccess(object) != RC_OK)) {
      ++skipped_;
      return reportObject(ctx_, object, RC_FILE_NOT_FOUND);
    }
    // 6.
    int rc = baPrepareRequest(ctx_->sess, r, tlGetTxnQueue(ctx_->list), ctx_->callback, ctx_->callbackData);
    // Such a line does not count in skipped_. It also returns ahead of step 7, so it leaves the
    // open transaction list as it was, even when it names another file space.
    if (rc == RC_GO_ON) return RC_OK;  // reported there
    if (rc != RC_OK) return rc;
    // 7.
    if (!listOpen_ || StrCmp(fs_.c_str(), object->fs) != 0) {
      // Only neighbouring lines share a list: lines on file spaces A, A, B, A make three lists,
      // the first ended at B and the second at the last A.
      if (listOpen_ && (rc = tlEnd(ctx_->list)) != RC_OK) return rc;
      fs_ = object->fs;
      if (incremental_) {
        tlSetKind(ctx_->list, TL_KIND_INCREMENTAL);
        rc = tlReset(ctx_->list, 0);
      } else {
        rc = tlBegin(ctx_->list, request_->enumKind, request_->sysObjFileSpecP, request_->sysObjAttribP,
                     request_->enumGroupId, nullptr, request_->enumCount);
      }
      if (rc != RC_OK) return rc;
      listOpen_ = true;
    }
    // The object is read through the snapshot of its file space, when the
    // list's request took one; a failure is logged there and the line goes
    // on from the live file.
    if (request_->snapshotKind != 0) {
      if (void* snapshot = tlGetSnapshotList(ctx_->list); snapshot != nullptr) {
        if (const int mrc = baSvc().snapshotMapFile(ctx_, r, snapshot); mrc != RC_OK)
          TRACEW(TR_SNAPSHOT, u"baFileList(): '%s' is read from the live file system, rc %d\n", object->fs, mrc);
      }
    }
    // 8.
    return incremental_ ? incrementalObject(r) : selectiveObject(r, token);
  }

  int incrementalObject(backupSpec* r) {
    fileSpec* object = r->fileSpecP;
    r->requestEndMark = 1;
    // The tree lives for one object. It is reached through the context during the steps below,
    // then destroyed and the pointer cleared whatever rc is, so that the next line finds no stale
    // tree.
    dirTree* tree = dtCreate(object->fsID, object->fs, fmGetbIsCaseSensitive(object) == 1 ? 1 : 0);
    if (tree == nullptr) return RC_NO_MEMORY;
    ctx_->dirTree = tree;
    tlSetV2Archive(ctx_->list, r->v2Archive);
    int rc = baSetFilePattern(ctx_, u"*");
    if (rc == RC_OK) {
      // Mode 1 holds for this solve alone; the request's tlMode is put back even when the solve
      // fails. The pattern stays "*" until the solve is done and is then set from the request.
      tlSetSparseTree(ctx_->list, 1);
      rc = tlSolveSparseTree(ctx_->list, r, TL_SOLVE_BACKUP, nullptr, object);
      tlSetSparseTree(ctx_->list, r->tlMode);
    }
    if (rc == RC_OK) rc = baSetRequestPattern(ctx_, r);
    if (rc == RC_OK) rc = baLoadInventory(ctx_, BA_LOAD_DIRS, r);
    // Each file space's objects by date since its own last incremental.
    if (rc == RC_OK) rc = PrivIncrFileSpace(ctx_, r, date_ != nullptr ? &r->lastIncrDate : nullptr);
    dtDestroy(tree);
    ctx_->dirTree = nullptr;
    baSetFilePattern(ctx_, nullptr);
    // Every code but RC_OK aborts the list and ends the run here; the cases differ in the result
    // given back. Clearing listOpen_ goes with each abort, as it marks a list that still needs
    // tlEnd.
    switch (rc) {
      case RC_OK:
        return RC_OK;
      case RC_BAD_HANDLE: {
        const int answer = reportObject(ctx_, object, rc);
        tlAbort(ctx_->list);
        listOpen_ = false;
        return end(answer == RC_ABORT_BY_CLIENT ? answer : RC_OK);
      }
      case RC_EXCLUDED:
        tlAbort(ctx_->list);
        listOpen_ = false;
        // RC_GO_ON is the result for the caller of the run here, not a sign to take the next line.
        return end(RC_GO_ON);
      case RC_NETWORK_PATH_LOST: case RC_DISK_CORRUPT:
        tlAbort(ctx_->list);
        listOpen_ = false;
        return end(RC_OK);
      default:
        tlAbort(ctx_->list);
        listOpen_ = false;
        return end(rc);
    }
  }

  int selectiveObject(backupSpec* r, const std::u16string& token) {
    fileSpec* object = r->fileSpecP;
    // The tests of step 5 are made again, now that the preparation and the snapshot mapping have
    // worked on the request.
    if (TF_WILDCARDSARELITERALS.set == 0 && (hasWildcard(token) || baCheckAccess(object) != RC_OK)) {
      ++skipped_;
      return reportObject(ctx_, object, RC_FILE_NOT_FOUND);
    }
    if (const int rc = baCheckArchDescription(ctx_, r); rc != RC_OK) return end(rc);
    const bool archive = r->requestType == BA_REQ_ARCHIVE;
    int rc = baSetRequestPattern(ctx_, r);
    if (rc != RC_OK) return rc;
    tlSetKind(ctx_->list, archive ? TL_KIND_ARCHIVE : TL_KIND_SELECTIVE);
    tlSetSparseTree(ctx_->list, archive ? 1 : r->tlMode);
    if (object->nameMode == 2 || object->nameMode == 4) {
      // The name type is saved before fmSetNameMode is called on the object.
      object->origNameType = object->nameType;
      fmSetNameMode(object, archive ? 1 : 3);
    }
    // The request has to ask for V2 and the session has to have the function; otherwise the list
    // is set to 0 and an archive is solved like a backup, below.
    const bool v2 = r->v2Archive == 1 && ctx_->sess != nullptr &&
                    sessTestFuncMap(ctx_->sess, BA_FUNC_V2ARCHIVE) == 1;
    tlSetV2Archive(ctx_->list, v2 ? 1 : 0);
    const qsChar* descr = archive && r->archDescription != nullptr && r->archDescription[0] != 0
                              ? r->archDescription
                              : nullptr;
    // A V2 archive goes without the solve; rc is still RC_OK from the pattern step, so PrivSelBack
    // runs directly.
    if (!(archive && v2))
      rc = tlSolveSparseTree(ctx_->list, r, archive ? TL_SOLVE_ARCHIVE : TL_SOLVE_BACKUP, descr, object);
    if (rc == RC_OK) {
      r->requestEndMark = 1;
      rc = PrivSelBack(ctx_, r);
    }
    baSetFilePattern(ctx_, nullptr);
    switch (rc) {
      case RC_OK:
        return RC_OK;
      case RC_ABORT_BY_CLIENT: case RC_DISK_CORRUPT:
        tlAbort(ctx_->list);
        listOpen_ = false;
        return end(RC_OK);
      case RC_BAD_HANDLE:
        reportObject(ctx_, object, rc);
        tlAbort(ctx_->list);
        listOpen_ = false;
        return end(RC_OK);
      default:
        // The remaining codes cost only this line: the list stays open and the run goes on, unless
        // the answer to the report stops it.
        ++skipped_;
        return reportObject(ctx_, object, RC_FILE_NOT_FOUND);
    }
  }

  baRequestCtx* ctx_;
  backupSpec* request_;
  // Only tested for null, to choose the incremental by date; the date itself is taken from the
  // lastIncrDate that lineRequest copies.
  const qsDate* date_;
  bool incremental_;
  bool listOpen_ = false;
  // A copy, because it is compared with the file space of a later line, whose spec is a different
  // one.
  std::u16string fs_;
  // read_ counts the lines that gave a token, skipped_ those of them that were refused.
  int read_ = 0, skipped_ = 0;
  int result_ = RC_OK;
};

}  // namespace

void baSetFileListMark(fileSpec* spec, int32_t mark) {
  if (spec != nullptr) spec->workWords4[kMarkWord] = mark;
}

// A null spec gives 0, which is neither of the two marks.
int32_t baFileListMark(const fileSpec* spec) { return spec != nullptr ? spec->workWords4[kMarkWord] : 0; }

bool baIsFileListRequest(const backupSpec* request) {
  // A spec marked BA_FILELIST_FROM_LIST does not count, so an object taken from a list is not
  // itself read as a list.
  return request != nullptr && baFileListMark(request->fileSpecP) == BA_FILELIST_NAMES_LIST;
}

int baCheckAccess(fileSpec* spec) { return fioCheckFileAccess(spec, 0); }

// The names are added behind what the vector already holds, and a list that cannot be read leaves
// it unchanged.
bool baReadFileListNames(const qsChar* listName, std::vector<std::u16string>* names) {
  std::vector<std::u16string> lines;
  if (listName == nullptr || names == nullptr || !readLines(listName, &lines)) return false;
  for (const std::u16string& line : lines) {
    std::u16string token;
    if (firstToken(line, &token)) names->push_back(std::move(token));
  }
  return true;
}

int baFileListIncremental(baRequestCtx* ctx, backupSpec* request, const qsDate* lastIncrDate) {
  // run and its steps use these pointers without testing them, so null has to be refused here.
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  return FileListRun(ctx, request, lastIncrDate, true).run();
}

int baFileListSelective(baRequestCtx* ctx, backupSpec* request) {
  if (ctx == nullptr || request == nullptr || request->fileSpecP == nullptr) return RC_INVALID_PARM;
  return FileListRun(ctx, request, nullptr, false).run();
}
