/*
 * Builds the entries that represent writers, their components, the System State nodes and drives,
 * and puts the finished list in order. vssNewWriterEntry and vssNewComponentEntry return an entry
 * the caller owns, while the vssAppend functions add theirs to the list directly.
 * vssFinishWriterComponentList has to run after the last entry is added, because it sorts the list
 * and derives nesting levels from the entries that come before each one. psSelectVssComponent then
 * marks an entry by writer name.
 */
#include "vss/writers/vss_writer_components.h"

#include <new>
#include <vector>

#include "common/nls/msg_numbers.h"
#include "common/nls/nl_message.h"
#include "common/string/str_funcs.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "platform/clm_checks.h"
#include "vss/requestor/vss_report.h"

namespace {

// Must stay an extension of kWcSystemStatePath: the comparison by path then puts the System State
// node ahead of the Bootable one.
constexpr char16_t kWcBootablePath[] = u"Top\\SystemState\\Bootable";
constexpr char16_t kWcSystemStatePath[] = u"Top\\SystemState";

std::u16string wcFullPath(const std::u16string& logicalPath, const std::u16string& name) {
  return logicalPath + u"\\" + name;
}

// The lookup returns a text this function must free, so it is copied first. A writer without an
// object name goes by its own name.
std::u16string wcObjectName(const std::u16string& writer) {
  qsChar* object = clmGetWriterObjName(writer.c_str());
  if (object == nullptr) return writer;
  std::u16string s(object);
  MEM_FREE(object);
  return s;
}

// Orders by type, then group, then full path. System state entries ignore the group, so they form
// one sequence by path. As a path sorts before any longer path that starts with it, "a\b" comes
// before "a\b\c", which the level search in vssFinishWriterComponentList relies on.
int compareWriterComponents(const void* a, const void* b, void*) {
  const auto* x = static_cast<const vssWriterComponent_t*>(a);
  const auto* y = static_cast<const vssWriterComponent_t*>(b);
  if (x->type != y->type) return x->type < y->type ? -1 : 1;
  if (x->type != VSS_WC_SYSTEM_STATE && x->group != y->group) return x->group < y->group ? -1 : 1;
  return x->fullPath.compare(y->fullPath) < 0 ? -1 : (x->fullPath == y->fullPath ? 0 : 1);
}

// Takes over the entry in every case: the list owns it, or it is freed here. A null entry means
// its allocation failed, which lets callers pass theirs on and check one result.
bool appendEntry(qsLinkedList* list, vssWriterComponent_t* e) {
  if (e == nullptr) return false;
  if (list->addLast(list, e) == nullptr) {
    vssFreeWriterComponent(e);
    return false;
  }
  return true;
}

}  // namespace

std::u16string vssBootableCaption() {
  std::u16string caption = u"Bootable";
  qsChar* text = nullptr;
  nlMessageW(&text, MSG_VSS_BOOTABLE_CAPTION);
  if (text != nullptr) {
    std::u16string t(text);
    nlFreeW(text);
    while (!t.empty() && (t.back() == u'\n' || t.back() == u'\r')) t.pop_back();
    // A message "Text\r\n" becomes "Text"; one that consists only of line ends leaves the built-in
    // caption in place.
    if (!t.empty()) caption = t;
  }
  return caption;
}

vssWriterComponent_t* vssNewWriterComponent() { return new (std::nothrow) vssWriterComponent_t(); }

void vssFreeWriterComponent(void* entry) { delete static_cast<vssWriterComponent_t*>(entry); }

std::u16string changeQLNTestWriterName(const std::u16string& writerName) {
  // rfind with position 0 matches only at the start of the name. With the flag at 1, "QLNabc"
  // becomes "abc"; with the flag unset, 0 or 4 it stays "QLNabc".
  if (TF_VSSFILTERWRITER.set && TF_VSSFILTERWRITER.value != 0 && TF_VSSFILTERWRITER.value != 4 &&
      writerName.rfind(u"QLN", 0) == 0) {
    std::u16string rest = writerName.substr(3);
    TRACE(TR_VSS, "%s(): Removed QLN prefix, writer name added as '%s'\n", "changeQLNTestWriterName",
          vssU8(rest).c_str());
    return rest;
  }
  return writerName;
}

// The full path is not filled in, so an empty path sorts the writer ahead of its components of the
// same type and group. That makes it the start of its group when levels are worked out. Returns
// null when memory runs out.
vssWriterComponent_t* vssNewWriterEntry(const std::u16string& writerName, uint8_t group) {
  vssWriterComponent_t* e = vssNewWriterComponent();
  if (e == nullptr) return nullptr;
  e->type = VSS_WC_USER_DATA;
  e->writerName = writerName;
  e->componentName = u"*";
  e->caption = u"VSS Writer";
  e->isWriter = 1;
  e->selectable = 0;
  e->level = 0;
  e->group = group;
  return e;
}

// *out is null unless 0 is returned; on success the caller owns the entry. firstOfWriter matters
// only for components outside user data, where the first one stands as the writer's node and later
// ones go below it.
int vssNewComponentEntry(int usage, const std::u16string& writerName,
                         const host::VssComponentInfo& info, uint8_t group, bool firstOfWriter,
                         vssWriterComponent_t** out) {
  if (out == nullptr) return RC_INVALID_PARM;
  *out = nullptr;
  vssWriterComponent_t* e = vssNewWriterComponent();
  if (e == nullptr) return RC_NO_MEMORY;
  e->type = static_cast<uint8_t>(usage);
  e->writerName = writerName;
  e->componentName = info.componentName != nullptr ? info.componentName : u"";
  e->caption = info.caption != nullptr ? info.caption : u"";
  e->logicalPath = info.logicalPath != nullptr ? info.logicalPath : u"";
  e->level = 1;
  e->group = group;
  e->selectable = info.selectable ? 1 : 0;
  e->objectName = wcObjectName(writerName);
  // User data keeps the logical path the writer gave. Everything else is moved into the System
  // State tree, where single components cannot be selected.
  if (usage != host::kVssUtUserData) {
    e->logicalPath.clear();
    // "Cluster Database" is placed with the system services whatever its usage; the name must
    // match exactly, including case.
    const int placed = writerName == u"Cluster Database" ? host::kVssUtSystemService : usage;
    e->writerNode = 1;
    e->selectable = 0;
    if (placed == host::kVssUtBootableSystemState) {
      e->logicalPath = kWcBootablePath;
      e->level = 2;
      // For writer W, the first component gets "Top\SystemState\Bootable" at level 2, and each
      // later one "Top\SystemState\Bootable\W" at level 3.
      if (!firstOfWriter) {
        e->logicalPath += u"\\" + writerName;
        e->level = 3;
        e->writerNode = 0;
      }
    } else if (placed == host::kVssUtSystemService) {
      e->logicalPath = kWcSystemStatePath;
      if (!firstOfWriter) {
        e->logicalPath += u"\\" + writerName;
        e->writerNode = 0;
      }
      // Replaces the usage value set above, so these entries sort together with the System State
      // nodes and regardless of group. Their level stays 1.
      e->type = VSS_WC_SYSTEM_STATE;
    } else {
      VSS_REPORT("queryWriters", RC_NO_MEMORY,
                 "no place for component '%s' of writer '%s' of usage type %d",
                 vssU8(e->componentName).c_str(), vssU8(writerName).c_str(), usage);
      vssFreeWriterComponent(e);
      return RC_NO_MEMORY;
    }
  }
  // Built last because the branches above may have replaced the logical path. An empty one gives a
  // path that starts with the backslash.
  e->fullPath = wcFullPath(e->logicalPath, e->componentName);
  *out = e;
  return 0;
}

int vssAppendSystemStateEntries(qsLinkedList* list) {
  if (list == nullptr) return RC_INVALID_PARM;
  vssWriterComponent_t* top = vssNewWriterComponent();
  if (top != nullptr) {
    top->type = VSS_WC_SYSTEM_STATE;
    top->writerName = top->componentName = u"SystemState";
    top->caption = u"System State";
    top->logicalPath = top->fullPath = kWcSystemStatePath;
    top->selectable = 1;
    top->writerNode = 1;
  }
  // If this succeeds and the second node fails, the first stays in the list although the result is
  // RC_NO_MEMORY.
  if (!appendEntry(list, top)) return RC_NO_MEMORY;
  vssWriterComponent_t* boot = vssNewWriterComponent();
  if (boot != nullptr) {
    boot->type = VSS_WC_SYSTEM_STATE;
    boot->writerName = boot->componentName = u"Bootable";
    boot->caption = vssBootableCaption();
    boot->logicalPath = boot->fullPath = kWcBootablePath;
    boot->objectName = u"BOOTABLE";
    boot->selectable = 1;
    boot->writerNode = 1;
    boot->level = 1;
  }
  return appendEntry(list, boot) ? 0 : RC_NO_MEMORY;
}

int vssAppendDriveEntry(qsLinkedList* list, char16_t letter, uint8_t group) {
  if (list == nullptr) return RC_INVALID_PARM;
  vssWriterComponent_t* e = vssNewWriterComponent();
  if (e != nullptr) {
    e->type = VSS_WC_DRIVE;
    e->writerName = std::u16string{letter, u':', u'\\'};
    e->componentName = u"*";
    e->caption = u"logical drive";
    // A literal word and not an empty path, so the request string of drive C ends in "|C:\|*|none"
    // and not in "|NULL".
    e->logicalPath = u"none";
    e->selectable = 1;
    e->group = group;
  }
  return appendEntry(list, e) ? 0 : RC_NO_MEMORY;
}

// Joins type, writer, component and logical path with "|". The type is written as decimal digits,
// and an empty path as "NULL": writer W with component "*" gives the type number followed by
// "|W|*|NULL".
std::u16string vssWriterComponentRequestString(const vssWriterComponent_t& e) {
  std::u16string s;
  for (char c : std::to_string(e.type)) s.push_back(static_cast<char16_t>(c));
  s += u"|" + e.writerName + u"|" + e.componentName + u"|" +
       (e.logicalPath.empty() ? std::u16string(u"NULL") : e.logicalPath);
  return s;
}

int vssFinishWriterComponentList(qsLinkedList* list) {
  static const char kFn[] = "queryWriters";
  if (list == nullptr) return RC_INVALID_PARM;
  // Has to come first: the loop below expects each writer entry ahead of its components and parent
  // paths ahead of nested ones.
  list->sort(list, compareWriterComponents, nullptr);
  // Gives access by index for the backward search; the entries themselves still belong to the
  // list.
  std::vector<vssWriterComponent_t*> entries;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n))
    entries.push_back(static_cast<vssWriterComponent_t*>(list->getData(list, n)));
  size_t groupStart = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    vssWriterComponent_t* e = entries[i];
    e->requestString = vssWriterComponentRequestString(*e);
    TRACE(TR_VSS, "%s(): QLN VSS Request String = '%s'\n", kFn, vssU8(e->requestString).c_str());
    if (e->type != VSS_WC_USER_DATA) continue;
    if (e->isWriter) {
      groupStart = i;
      continue;
    }
    // Searches backwards from the entry just before i and stops short of the writer entry. With
    // groupStart 2 and i 5 it looks at 4 and then 3.
    for (size_t j = i; j-- > groupStart + 1;) {
      const vssWriterComponent_t* p = entries[j];
      if (p->isWriter || p->type != VSS_WC_USER_DATA) continue;
      // The nearest earlier component whose path is contained in this one counts as the parent:
      // "a\b\c" after "a\b" at level 1 gets level 2. Without a match the level set at creation
      // remains.
      if (e->fullPath.find(p->fullPath) != std::u16string::npos) {
        e->level = static_cast<uint8_t>(p->level + 1);
        break;
      }
    }
  }
  return 0;
}

// Marks only the first entry in list order whose writer name matches, ignoring case, and leaves
// earlier selections set. A null list or name gives the same code as a name that is not found.
int psSelectVssComponent(qsLinkedList* list, const qsChar* name) {
  if (list == nullptr || name == nullptr) return RC_VSS_COMPONENT_NOT_FOUND;
  for (qsListNode* n = list->getNext(list, nullptr); n != nullptr; n = list->getNext(list, n)) {
    auto* e = static_cast<vssWriterComponent_t*>(list->getData(list, n));
    if (StriCmp(e->writerName.c_str(), name) == 0) {
      e->selected = 1;
      return 0;
    }
  }
  return RC_VSS_COMPONENT_NOT_FOUND;
}
