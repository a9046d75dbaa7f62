// The volume-mapping control file: writer and line-by-line reader.
#include "common/nls/msg_numbers.h"
#include "diskmap/ctl_file.h"

#include <cstdio>
#include <string>

#include "common/string/str_alloc.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/trace/trace_print.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "common/util/text_stream.h"
#include "diskmap/ctl_file_format.h"

namespace {


void logFailure(const char* fn, const char* text, int rc) {
  trNlLogPrintf(__FILE__, __LINE__, TR_DISKMAP, MSG_FUNCTION_FAILED, fn, text, rc, __FILE__,
                __LINE__);
}

void freeLun(void* lun) {
  if (lun != nullptr) StrFree(static_cast<qsChar*>(lun));
}

// The terminator never counts as a delimiter, because the scan of delims stops before its closing
// 0; nextToken tests for the end of the text itself.
bool isDelim(qsChar c, const char16_t* delims) {
  for (const char16_t* d = delims; *d != 0; ++d)
    if (c == *d) return true;
  return false;
}

// The next token of *pos (delimiters skipped first), terminated in place;
// null when the text holds no more.
qsChar* nextToken(qsChar** pos, const char16_t* delims) {
  // Works like strtok, but the position belongs to the caller and the delimiters may change
  // between calls: the reader takes the keyword with one set and the values with another.
  qsChar* p = *pos;
  while (*p != 0 && isDelim(*p, delims)) ++p;
  if (*p == 0) {
    *pos = p;
    return nullptr;
  }
  qsChar* start = p;
  while (*p != 0 && !isDelim(*p, delims)) ++p;
  // Steps past the delimiter just overwritten. At the end of the text the position stays on the
  // terminator, so the next call returns null instead of running beyond the line.
  if (*p != 0) *p++ = 0;
  *pos = p;
  return start;
}

enum class Keyword { none, begin, volPair, lunPair, end };

// The whole token must match, colon included. A keyword joined to its value for want of a blank
// gives Keyword::none, and the reader skips that line.
Keyword keywordOf(const qsChar* token) {
  if (StriCmp(token, ctlFormat::kBegin) == 0) return Keyword::begin;
  if (StriCmp(token, ctlFormat::kVolPair) == 0) return Keyword::volPair;
  if (StriCmp(token, ctlFormat::kLunPair) == 0) return Keyword::lunPair;
  if (StriCmp(token, ctlFormat::kEnd) == 0) return Keyword::end;
  return Keyword::none;
}

// Only LUN pairs are split at blanks. Volume names keep theirs, so "Disk 1;Disk 2" yields "Disk 1"
// and "Disk 2".
const char16_t* delimsOf(Keyword k) {
  switch (k) {
    case Keyword::volPair: return ctlFormat::kVolPairDelims;
    case Keyword::lunPair: return ctlFormat::kLunPairDelims;
    default: return ctlFormat::kBeginEndDelims;
  }
}

bool putText(const char* text, FILE* f) { return pkFputs(text, f) >= 0; }
// A null text counts as written and adds nothing to the file.
bool putWide(const qsChar* text, FILE* f) { return text == nullptr || pkFputws(text, f) >= 0; }

// Both sides need at least one LUN, or the keyword would stand on its line without a value, which
// the reader refuses with RC_INVALID_FORMAT.
bool hasLuns(const volMapNode_t* n) {
  return n->srcLuns != nullptr && n->tgtLuns != nullptr && n->srcLuns->count(n->srcLuns) > 0 &&
         n->tgtLuns->count(n->tgtLuns) > 0;
}

bool writeNode(const volMapNode_t* n, FILE* f) {
  bool ok = putText(ctlFormat::kBegin, f) && putText(" ", f) && putWide(n->srcVolume, f) &&
            putText("\n", f) && putText(ctlFormat::kVolPair, f) && putText(" ", f) &&
            putWide(n->srcVolume, f) && putText(";", f) && putWide(n->tgtVolume, f) &&
            putText("\n", f);
  if (ok && hasLuns(n)) {
    ok = putText(ctlFormat::kLunPair, f) && putText(" ", f);
    qsListNode* s = n->srcLuns->getNext(n->srcLuns, nullptr);
    qsListNode* t = n->tgtLuns->getNext(n->tgtLuns, nullptr);
    // Walks both lists in step and stops at the shorter one: three source and two target LUNs give
    // two pairs.
    for (; ok && s != nullptr && t != nullptr;
         s = n->srcLuns->getNext(n->srcLuns, s), t = n->tgtLuns->getNext(n->tgtLuns, t)) {
      ok = putWide(static_cast<const qsChar*>(s->data), f) && putText(";", f) &&
           putWide(static_cast<const qsChar*>(t->data), f) && putText(" ", f);
    }
  }
  // The first line end closes the LUN line, or forms the empty third line when no LUNs were
  // written.
  return ok && putText("\n", f) && putText(ctlFormat::kEnd, f) && putText(" ", f) &&
         putWide(n->srcVolume, f) && putText("\n", f);
}

}  // namespace

CtlFile::~CtlFile() = default;

WinMDCtlFile::WinMDCtlFile() = default;

WinMDCtlFile::~WinMDCtlFile() { qsListDestroy(volMapList_); }

const qsChar* WinMDCtlFile::ctlGetFileName() { return fileName_; }

void WinMDCtlFile::ctlSetFileName(const qsChar* fileName) { fileName_ = fileName; }

void WinMDCtlFile::setVolMapList(qsLinkedList* list) {
  // Handing in the list already held must not destroy it, since it stays in use.
  if (list != volMapList_) qsListDestroy(volMapList_);
  volMapList_ = list;
}

int WinMDCtlFile::ctlWriteConfigToFile(const qsChar* fileName) {
  fileName_ = fileName;
  if (volMapList_ != nullptr) {
    // All nodes are checked before the open, because append mode creates a missing file, and a bad
    // third node would otherwise be noticed only after two blocks had been appended.
    for (qsListNode* n = volMapList_->getNext(volMapList_, nullptr); n != nullptr;
         n = volMapList_->getNext(volMapList_, n)) {
      const auto* v = static_cast<const volMapNode_t*>(n->data);
      if (v == nullptr || v->srcVolume == nullptr || v->srcVolume[0] == 0 ||
          v->tgtVolume == nullptr || v->tgtVolume[0] == 0)
        return RC_INVALID_PARM;
    }
  }
  FILE* f = pkFopen(fileName, "a+");
  if (f == nullptr) return RC_FILE_NOT_FOUND;
  bool ok = putText(ctlFormat::kHeader, f) && putText("\n", f);
  if (volMapList_ != nullptr) {
    for (qsListNode* n = volMapList_->getNext(volMapList_, nullptr); ok && n != nullptr;
         n = volMapList_->getNext(volMapList_, n))
      ok = writeNode(static_cast<const volMapNode_t*>(n->data), f);
  }
  // Buffered output can still fail when the close flushes it, so its result counts too. The close
  // also runs after a failed write, to release the stream.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    logFailure("WinMDCtlFile::ctlWriteConfigToFile", "Cannot write the volume map file",
               RC_WRITE_FAILED);
    return RC_WRITE_FAILED;
  }
  return RC_OK;
}

int WinMDCtlFile::ctlReadConfigFromFile(const qsChar* fileName) {
  static const char* const kFn = "WinMDCtlFile::ctlReadConfigFromFile";
  fileName_ = fileName;
  FILE* f = pkFopen(fileName, "r");
  if (f == nullptr) return RC_FILE_NOT_FOUND;
  // Past this point the old list is gone whatever the outcome. The new list gets the node's free
  // routine, so destroying it releases the nodes read so far.
  qsListDestroy(volMapList_);
  volMapList_ = qsListCreate(ctlFreeVolMapNode, 0);

  int rc = RC_OK;
  const char* failText = nullptr;
  if (volMapList_ == nullptr) {
    rc = RC_NO_MEMORY;
    failText = "No memory to allocate volume map list";
  }
  // The node of the open block, null between blocks; the list owns it. Its srcVolume stays null
  // until a volume pair has been read, which is how the checks below recognise a block without
  // one.
  volMapNode_t* current = nullptr;
  qsChar line[ctlFormat::kCtlLineChars];
  while (rc == RC_OK && pkFgetws(line, ctlFormat::kCtlLineChars, f) != nullptr) {
    qsChar* pos = line;
    const qsChar* first = nextToken(&pos, ctlFormat::kKeywordDelims);
    if (first == nullptr) continue;
    Keyword k = keywordOf(first);
    if (k == Keyword::none) continue;
    const char16_t* delims = delimsOf(k);
    // On a begin or end line the value only has to be present; it is not stored. The node's names
    // come from the volume pair line.
    qsChar* value = nextToken(&pos, delims);
    if (value == nullptr) {
      rc = RC_INVALID_FORMAT;
      failText = "Invalid format for volume map file: No values found";
      break;
    }
    // A begin also closes a block that is still open, so a missing end line is accepted as long as
    // the volume pair was read.
    if ((k == Keyword::begin || k == Keyword::end) && current != nullptr &&
        current->srcVolume == nullptr) {
      rc = RC_INVALID_FORMAT;
      failText = "Invalid format for volume map file: volume block without its volume pair";
      break;
    }
    if (k == Keyword::begin) {
      current = ctlNewVolMapNode();
      if (current != nullptr) {
        current->srcLuns = qsListCreate(freeLun, 0);
        current->tgtLuns = qsListCreate(freeLun, 0);
      }
      // Once addLast succeeds the list owns the node. Only a node that did not get in is freed
      // here; one that lacks a LUN list is already in and goes with the list after the loop.
      if (current == nullptr || volMapList_->addLast(volMapList_, current) == nullptr) {
        ctlFreeVolMapNode(current);
        rc = RC_NO_MEMORY;
        failText = "No memory to allocate volume map node";
      } else if (current->srcLuns == nullptr || current->tgtLuns == nullptr) {
        rc = RC_NO_MEMORY;
        failText = "No memory to allocate LUN map list";
      }
      continue;
    }
    if (k == Keyword::end) {
      current = nullptr;
      continue;
    }
    if (current == nullptr) {
      rc = RC_INVALID_FORMAT;
      failText = "Invalid format for volume map file: pair outside a volume block";
      break;
    }
    // Pair the values of this line alone; an odd count is refused.
    while (value != nullptr) {
      qsChar* target = nextToken(&pos, delims);
      if (target == nullptr) {
        rc = RC_INVALID_FORMAT;
        failText = "Invalid format for volume map file: unpaired value";
        // Leaves the pairing loop only; the outer loop then ends on its rc test.
        break;
      }
      if (k == Keyword::volPair) {
        // The tokens lie in line, which the next read overwrites, so they are copied. Both copies
        // exist before the old names are freed, and with several pairs in one block the last one
        // stays.
        qsChar* s = StrDup(value);
        qsChar* t = StrDup(target);
        if (s == nullptr || t == nullptr) {
          if (s != nullptr) StrFree(s);
          if (t != nullptr) StrFree(t);
          rc = RC_NO_MEMORY;
          failText = "No memory to allocate volume map list";
          break;
        }
        if (current->srcVolume != nullptr) StrFree(current->srcVolume);
        if (current->tgtVolume != nullptr) StrFree(current->tgtVolume);
        current->srcVolume = s;
        current->tgtVolume = t;
      } else {
        // Each pair goes to the front: "A1;B1 A2;B2" leaves A2, A1 in the source list and B2, B1
        // in the target list, so equal positions still belong together.
        qsChar* s = StrDup(value);
        qsChar* t = StrDup(target);
        bool ok = s != nullptr && t != nullptr;
        if (ok && current->srcLuns->addFirst(current->srcLuns, s) == nullptr) {
          ok = false;
        } else if (ok) {
          // The list owns the string now; clearing the pointer keeps the cleanup below from
          // freeing it a second time.
          s = nullptr;
          if (current->tgtLuns->addFirst(current->tgtLuns, t) == nullptr) {
            // Keep the positions paired: drop the source LUN just added.
            current->srcLuns->remove(current->srcLuns, current->srcLuns->head);
            ok = false;
          } else {
            t = nullptr;
          }
        }
        if (!ok) {
          if (s != nullptr) StrFree(s);
          if (t != nullptr) StrFree(t);
          rc = RC_NO_MEMORY;
          failText = "No memory to allocate LUN map list";
          break;
        }
      }
      value = nextToken(&pos, delims);
    }
  }
  // The end of the file closes an open block under the same condition as a begin line.
  if (rc == RC_OK && current != nullptr && current->srcVolume == nullptr) {
    rc = RC_INVALID_FORMAT;
    failText = "Invalid format for volume map file: volume block without its volume pair";
  }
  std::fclose(f);
  if (rc != RC_OK) {
    logFailure(kFn, failText, rc);
    qsListDestroy(volMapList_);
    // Cleared so that the destructor or the next read does not destroy the same list again.
    volMapList_ = nullptr;
  }
  return rc;
}

int ctlMatchVolMapNode(const void* node, const void* key) {
  const auto* n = static_cast<const volMapNode_t*>(node);
  const auto* k = static_cast<const volMapKey_t*>(key);
  // A missing name never matches, not even another missing name.
  if (n->srcVolume == nullptr || n->tgtVolume == nullptr || k->srcVolume == nullptr ||
      k->tgtVolume == nullptr)
    return 2;
  return StrCmp(n->srcVolume, k->srcVolume) == 0 && StrCmp(n->tgtVolume, k->tgtVolume) == 0 ? 0
                                                                                             : 2;
}

void ctlFreeVolMapNode(void* node) {
  auto* n = static_cast<volMapNode_t*>(node);
  if (n == nullptr) return;
  if (n->srcVolume != nullptr) StrFree(n->srcVolume);
  if (n->tgtVolume != nullptr) StrFree(n->tgtVolume);
  qsListDestroy(n->srcLuns);
  qsListDestroy(n->tgtLuns);
  MEM_FREE(n);
}

// Zeroed memory makes the names and lists null, which the reader's srcVolume test and the null
// checks in ctlFreeVolMapNode rely on for a partly filled node.
volMapNode_t* ctlNewVolMapNode() {
  return static_cast<volMapNode_t*>(MEM_CALLOC(1, sizeof(volMapNode_t)));
}
