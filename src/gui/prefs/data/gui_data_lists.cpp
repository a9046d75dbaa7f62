/*
 * Fills the model's lists from two outside sources: file spaces, read one at a time from an
 * enumerator, and management class names, read from the session's policy set. Both functions
 * rebuild their list from scratch and return 1, or 0 when the source yields nothing to read from.
 * They differ on failure: the file-space list is emptied before the enumerator is made, the class
 * list only once the names have arrived.
 */
#include "gui/prefs/data/gui_data_lists.h"

#include <cstddef>

#include "common/util/mem.h"
#include "fileio/names/file_spec.h"
#include "fileio/volume/fs_enum.h"
#include "fileio/volume/fs_stat.h"
#include "options/policy_set.h"
#include "session/core/sess.h"

int guiBuildFileSpaceList(DOptList* list, uint16_t kinds) {
  list->items().clear();
  FileSpaceEnum* e = fsNewFileSpaceEnum(kinds);
  if (e == nullptr) return 0;
  fileSpec* spec = fmNewFileSpec(u"", u"", u"");
  if (spec == nullptr) {
    fsDeleteFileSpaceEnum(e);
    return 0;
  }
  fsStatInfo info{};
  while (fsGetNextFileSpace(e, &info, spec) == 0) {
    const bool network = info.fsRemote != 0;
    const bool removable = info.fsRemovable != 0;
    // An entry that is both remote and removable passes with either bit; a local one must be
    // neither.
    const bool keep = ((kinds & GUI_FS_NETWORK) != 0 && network) ||
                      ((kinds & GUI_FS_REMOVABLE) != 0 && removable) ||
                      ((kinds & GUI_FS_LOCAL) != 0 && !network && !removable);
    if (!keep) continue;
    if (info.driveLetter != 0) {
      const qsChar drive[3] = {info.driveLetter, u':', 0};
      // Drive C without a name gives "C:"; named DATA it gives "DATA (C:)".
      if (info.fsName[0] == 0) {
        list->items().append(DString(drive));
      } else {
        DString entry(info.fsName);
        entry.append(u" (");
        entry.append(drive);
        entry.append(u")");
        list->items().append(entry);
      }
    } else {
      const DString type(info.fsTypeName);
      list->items().append(type.compareTo(DString(u"VSS")) == 0 ? DString(u"SYSTEMSTATE")
                                                                 : DString(info.fsName));
    }
    info = fsStatInfo{};
  }
  fmDeleteFileSpec(spec);
  fsDeleteFileSpaceEnum(e);
  return 1;
}

int guiBuildManagementClassList(Sess* session, DOptList* list, DString* defaultClass) {
  if (session == nullptr || session->policySet == nullptr) return 0;
  PolicySetObj* ps = session->policySet;
  const psPolicySetData* data = ps->policySetData(ps, nullptr);
  // The default class is set or cleared here, so it may change even when the names then fail to
  // arrive and 0 is returned.
  if (data != nullptr && data->defaultClassName != nullptr)
    *defaultClass = data->defaultClassName;
  else
    defaultClass->clear();
  size_t count = 0;
  qsChar** names = ps->sortedNames(ps, nullptr, &count);
  if (names == nullptr) return 0;
  list->items().clear();
  for (size_t i = 0; i < count; ++i) list->items().append(DString(names[i]));
  MEM_FREE(names);
  return 1;
}
