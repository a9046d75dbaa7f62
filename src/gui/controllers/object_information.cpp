/*
 * Fills every text for one tree node in a single pass of the constructor. The record gives the
 * label and the kind; the kind picks the type text and decides which later blocks run: file-space
 * data, path, then size, dates and class from the attribute record. The include-exclude part comes
 * last and relies on the function type taken from the tree at the start. A block whose input is
 * absent leaves its members at their defaults.
 */
#include "gui/controllers/object_information.h"

#include <vector>

#include "common/nls/dates.h"
#include "common/nls/nl_message.h"
#include "common/string/strutils.h"
#include "common/util/num_text.h"
#include "fileio/attrib/attrib.h"
#include "fileio/names/fs_name_parts.h"
#include "gui/shell/gui_messages.h"
#include "gui/shell/gui_msg_numbers.h"
#include "host/utf.h"
#include "operation/inventory/corr_client_table.h"
#include "options/ie_statement.h"
#include "options/opt_block.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"

namespace {

// The type texts by node type; 0 keeps "-".
unsigned objInfoTypeMessage(int kind) {
  // Kinds may share a text (9 and 23 both give 15071, 16 and 22 give 15074), so a message number
  // cannot be turned back into a kind.
  switch (kind) {
    case 2: return 15370;
    case 3: return 15372;
    case 4: return 15672;
    case 5: return 15375;
    case 6: return 15374;
    case 7: return 15376;
    case 8: return 15359;
    case 9: return 15071;
    case 10: return 15073;
    case 11: return 15079;
    case 12: return 15075;
    case 13: return 15076;
    case 14: return 15077;
    case 15: return 15078;
    case 16: return 15074;
    case 17: return 15072;
    case 18: return 15080;
    case 19: return 15083;
    case 20: return 15084;
    case 21: return 15085;
    case 22: return 15074;
    case 23: return 15071;
    case 28: return 15093;
    case 29: return 24950;
    case 30: return 24951;
    case 31: return 15097;
    case 33: return 15099;
    case 34: return 15072;
    case 35: return 15073;
    case 36: return 13016;
    case 37: return 15648;
    case 39: case 40: case 49: return 13031;
    case 41: case 42: return 13043;
    default: return 0;
  }
}

// Types whose attribute record and server record the texts read.
bool objInfoTakesRecords(int kind) { return kind == 2 || kind == 3 || kind == 22 || kind == 23; }

// The text is copied, so the result does not depend on how long the message's own storage lasts.
std::u16string objInfoMessage(unsigned msg) {
  const qsChar* t = guiGetMessage(msg);
  return t != nullptr && t[0] != 0 ? std::u16string(t) : std::u16string(u"-");
}

// The formatted text is an allocated buffer: it is copied first and then released with nlFreeW,
// also when it is empty and "-" is answered.
template <class... Args>
std::u16string objInfoFormat(unsigned msg, Args... args) {
  qsChar* text = nullptr;
  nlMessageW(&text, msg, args...);
  std::u16string out = text != nullptr && text[0] != 0 ? std::u16string(text) : std::u16string(u"-");
  if (text != nullptr) nlFreeW(text);
  return out;
}

std::string objInfoDate(const Attrib* attrib, int which) {
  qsDate d{};
  if (fioGetAttribDate(attrib, &d, which, 0) != 0) return "-";
  char date[kQsDateStringMax] = {0};
  qsDateToString(&d, date);
  return date[0] != 0 ? std::string(date) : std::string("-");
}

// The lookup is a function pointer inside the policy set, so it is tested as well as the set
// before the call.
std::u16string objInfoClassName(PolicySetObj* ps, uint32_t number) {
  if (ps == nullptr || ps->nameByNumber == nullptr) return u"-";
  const qsChar* n = ps->nameByNumber(ps, number, nullptr);
  return n != nullptr && n[0] != 0 ? std::u16string(n) : std::u16string(u"-");
}

bool objInfoBackupLike(int funcType) { return funcType == 0 || funcType == CG_FUNC_BACKUP; }

}  // namespace

// A record passed in wins over the node's own. With neither, only funcType is set and the name
// stays empty.
DcgObjectInformation::DcgObjectInformation(DcgNodeRecord* record, DcgTreeLink* node,
                                           DcgFileSystemTree* tree, uint32_t* sourceOut) {
  if (tree != nullptr) funcType = tree->cgGetFuncType();
  if (record == nullptr && tree != nullptr) record = tree->cgGetNodeData(node);
  if (record == nullptr) return;
  name = record->label != nullptr ? record->label : u"";
  const int kind = record->kind;
  if (const unsigned msg = objInfoTypeMessage(kind)) typeText = objInfoMessage(msg);

  // The entry's file system type replaces the type text set just above. Without an entry the text
  // of the kind stays.
  if (kind == CG_NODE_FILESPACE && tree != nullptr) {
    auto* r = DcgFileSystemTree::fsRecord(node);
    auto* e = r != nullptr ? static_cast<clientCorrEntry*>(r->fsInfo) : nullptr;
    if (e != nullptr) {
      typeText = objInfoFormat(MSG_GUI_INFO_FS_TYPE, e->fsType != nullptr ? e->fsType : u"");
      qsChar capacity[64] = {0};
      numFormatNlsU64W(e->capacityLow, e->capacityHigh, capacity, 24);
      // Leading blanks of the formatted number are skipped, so none reach the message.
      const qsChar* c = capacity;
      while (*c == u' ') ++c;
      sizeText = objInfoFormat(MSG_GUI_INFO_FS_SIZE, c, static_cast<int>(e->percentUsed));
    }
  }

  // For other kinds attrib stays null, which switches off the size, date, class and statement
  // blocks below.
  const Attrib* attrib = objInfoTakesRecords(kind) ? record->attrib : nullptr;
  // Kind 2 asks for the full path, 3 and 22 for the node path; 23 has attributes but gets no path.
  // A nonzero answer keeps "-".
  if (tree != nullptr && (kind == 2 || kind == 3 || kind == 22)) {
    std::vector<qsChar> full(CG_FS_NAME_CHARS + CG_DIR_PATH_CHARS + 2, 0);
    if (kind == 2 ? tree->cgGetFullPath(node, full.data()) == 0
                  : tree->cgGetNodePath(node, 0, full.data()) == 0)
      path = full.data();
  }
  if (attrib != nullptr) {
    if (kind == 3 || kind == 22 || kind == 23) {
      qsChar size[64] = {0};
      // The 64-bit size goes in as low and high halves: 5368709120 bytes are passed as low
      // 1073741824 and high 1.
      numFormatNlsU64W(static_cast<uint32_t>(attrib->fileSize), static_cast<uint32_t>(attrib->fileSize >> 32),
                       size, 12);
      const qsChar* s = size;
      while (*s == u' ') ++s;
      sizeText = s;
    }
    // Of the kinds with attributes, this leaves 2 and 3. The fourth date is not filled here.
    if (kind != 22 && kind != 23) {
      dates[0] = objInfoDate(attrib, ATTRIB_DATE_CREATION);
      dates[1] = objInfoDate(attrib, ATTRIB_DATE_WRITE);
      dates[2] = objInfoDate(attrib, ATTRIB_DATE_ACCESS);
    }
    PolicySetObj* ps = tree != nullptr ? tree->cgGetPolicySet() : nullptr;
    if (objInfoBackupLike(funcType) || funcType == CG_FUNC_ARCHIVE) {
      // In backup and archive the class number is read only when the state bits are not zero. With
      // zero bits an archive shows the policy set's default class, while a backup keeps "-".
      if ((attrib->attrFlags & PB_STATE_MASK) != 0) {
        mgmtClass = objInfoClassName(ps, attrib->mcNum);
      } else if (funcType == CG_FUNC_ARCHIVE && ps != nullptr && ps->policySetData != nullptr) {
        psPolicySetData* d = ps->policySetData(ps, nullptr);
        if (d != nullptr && d->defaultClassName != nullptr) mgmtClass = d->defaultClassName;
      }
    } else if (record->groupToken == 0) {
      // For the other function types the class is named only for a node outside a group; a nonzero
      // group token keeps "-".
      mgmtClass = objInfoClassName(ps, attrib->mcNum);
    }
  }
  // Directories get statement texts for backup only, files for archive too. The attribute record
  // must exist, because statementTexts reads it without a test.
  if (tree != nullptr && attrib != nullptr &&
      ((kind == 2 && objInfoBackupLike(funcType)) ||
       (kind == 3 && (objInfoBackupLike(funcType) || funcType == CG_FUNC_ARCHIVE))))
    statementTexts(tree, node, attrib, kind, sourceOut);
}

// Fills the texts in order: included, statement, source. Each early return keeps what is already
// set and leaves the later ones at "-".
void DcgObjectInformation::statementTexts(DcgFileSystemTree* tree, DcgTreeLink* node, const Attrib* attrib,
                                          int kind, uint32_t* sourceOut) {
  // The verdict needs only the attribute record, so it is known even when the path cannot be had
  // below. The cast drops const because the entry's field is a plain pointer.
  pbBindEntry e{};
  e.fsType = attrib->fs;
  e.state = attrib->attrFlags & PB_STATE_MASK;
  e.attr.mc = const_cast<psMgmtClass*>(attrib->mcEntry);
  includedText = pbIsObjExcluded(&e, funcType) != 0 ? u"Excluded" : u"Included";

  std::vector<qsChar> nodePath(CG_NODE_PATH_CHARS + 2, 0);
  if (tree->cgGetNodePath(node, 0, nodePath.data()) != 0) return;
  std::vector<qsChar> local(CG_NODE_PATH_CHARS + 2, 0);
  int sub = 0, same = 0;
  const qsChar* object = nodePath.data();
  // The patterns are matched against the local form of the name when there is one, else against
  // the node path. This size is in bytes, while the pattern calls below take a count of
  // characters.
  if (psGetNonUncName(nodePath.data(), local.data(), local.size() * sizeof(qsChar), &sub, &same) == 0 &&
      local[0] != 0)
    object = local.data();
  PolicySetObj* ps = tree->cgGetPolicySet();
  if (ps == nullptr) return;
  std::vector<qsChar> text(CG_DIR_PATH_CHARS + 32, 0);
  uint32_t source = 0;
  const int found = kind == 2 && funcType != CG_FUNC_ARCHIVE
                        ? pbGetIEDirPattern(ps, object, funcType, attrib->fs, attrib->type, text.data(),
                                            text.size(), &source)
                        : pbGetIEFilePattern(ps, object, funcType, attrib->fs, attrib->type, text.data(),
                                             text.size(), &source);
  // Without a governing statement sourceOut is not written, so the caller must give its variable a
  // value beforehand.
  if (found == 0 || text[0] == 0) return;
  statement = text.data();
  if (sourceOut != nullptr) *sourceOut = source;
  const char* where = mxGetSourceName(optGetGlobalOptions(), source);
  if (where != nullptr) statementSource = host::toUtf16(where);
}
