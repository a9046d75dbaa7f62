/*
 * Walks the writers' metadata in index order and turns what passes the skip rules into list
 * entries. vssListWriterComponents examines one writer at a time, decides its place and group
 * number, and hands its components to listWriterComponents, which shares the same list. The fixed
 * entries and any drives are appended after the walk, and the finishing step runs last because it
 * sorts and nests over the complete list. A failing call ends the walk at once, after the COM
 * objects held at that point are released.
 */
#include "vss/writers/vss_writer_list.h"

#include <string>

#include "common/trace/test_flags.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "host/volume_info.h"
#include "vss/requestor/vss_names.h"
#include "vss/requestor/vss_report.h"
#include "vss/writers/vss_writer_components.h"
#include "vss/writers/vss_writer_rules.h"

namespace {

constexpr char kWlFn[] = "queryWriters";

// callText must hold exactly one %s, which receives the result's name. The code is returned as
// well as reported, so a caller can report and leave in one statement.
int wlFailed(const char* callText, host::HRESULT hr) {
  char name[kVssNameBufferChars];
  VSS_REPORT(kWlFn, RC_VSS_WRITER_METADATA, callText, vssHresultName(hr, name, sizeof name));
  return RC_VSS_WRITER_METADATA;
}

// The components of one writer. 0, 4344 or 102.
int listWriterComponents(host::IVssExamineWriterMetadata* md, const std::u16string& writerName,
                         const std::u16string& shownName, int usage, uint32_t components,
                         uint8_t group, int excludeTested, qsLinkedList* list) {
  // Stays true until an entry has been built, so skipped components do not use up the mark of the
  // writer's first listed component.
  bool first = true;
  for (uint32_t c = 0; c < components; ++c) {
    host::IVssWMComponent* comp = nullptr;
    host::HRESULT hr = md->GetComponent(c, &comp);
    if (host::hrFailed(hr) || comp == nullptr) return wlFailed("GetComponent() returned %s", hr);
    host::VssComponentInfo* info = nullptr;
    hr = comp->GetComponentInfo(&info);
    if (host::hrFailed(hr) || info == nullptr) {
      comp->release();
      return wlFailed("GetComponentInfo() returned %s", hr);
    }
    int rc = 0;
    // The rules get the writer's own name and its reported usage, while the entry below gets the
    // shown name and the adjusted usage. Passing the shown name here could make a rule miss its
    // writer.
    if (bSkipVssWriter(2, writerName.c_str(), usage, info, nullptr, excludeTested)) {
      TRACE(TR_VSS, "%s: during GATHER_WRITER_DATA skip writer %s component '%s'\n", kWlFn,
            vssU8(writerName).c_str(), vssU8(info->componentName).c_str());
    } else {
      vssWriterComponent_t* e = nullptr;
      rc = vssNewComponentEntry(usage, shownName, *info, group, first, &e);
      if (rc == 0) {
        first = false;
        TRACE(TR_VSS, "%s(): type %d writer '%s' component '%s' path '%s' level %d group %d\n", kWlFn,
              e->type, vssU8(e->writerName).c_str(), vssU8(e->componentName).c_str(),
              vssU8(e->logicalPath).c_str(), e->level, e->group);
        // The entry belongs to this function until addLast succeeds, so a refused entry has to be
        // freed here.
        if (list->addLast(list, e) == nullptr) {
          vssFreeWriterComponent(e);
          rc = RC_NO_MEMORY;
        }
      }
    }
    // The entry keeps its texts in strings of its own, so the information can go now. Both
    // releases come before rc is tested, so that a failure does not leave them behind.
    comp->FreeComponentInfo(info);
    comp->release();
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int vssListWriterComponents(host::IVssBackupComponents* bc, qsLinkedList* list, int excludeTested) {
  if (bc == nullptr || list == nullptr) return RC_INVALID_PARM;
  uint32_t writers = 0;
  host::HRESULT hr = bc->GetWriterMetadataCount(&writers);
  if (host::hrFailed(hr)) return wlFailed("GatherWriterMetadataCount() returned %s", hr);
  uint8_t counter = 0;
  for (uint32_t i = 0; i < writers; ++i) {
    host::IVssExamineWriterMetadata* md = nullptr;
    std::u16string name;
    host::VssUsageType usage = host::kVssUtUndefined;
    bool identityFailed = false;
    // A false return leaves md null, so there is nothing to release on this path. identityFailed
    // selects the message for the call that failed.
    if (!vssExamineWriter(bc, i, &md, &name, &usage, &hr, &identityFailed))
      return wlFailed(identityFailed ? "GetIdentity() returned %s" : "GetWriterMetadata() returned %s", hr);
    int rc = 0;
    if (bSkipVssWriter(2, name.c_str(), usage, nullptr, nullptr, excludeTested)) {
      TRACE(TR_VSS, "%s: during GATHER_WRITER_DATA skip writer %s\n", kWlFn, vssU8(name).c_str());
    } else {
      uint32_t includes = 0, excludes = 0, components = 0;
      hr = md->GetFileCounts(&includes, &excludes, &components);
      if (host::hrFailed(hr)) {
        rc = wlFailed("GetFileCounts() returned %s", hr);
      } else if (components == 0) {
        TRACE(TR_VSS, "skipping this writer %s as it has no components\n", vssU8(name).c_str());
      } else {
        const int used = name == u"MSDEWriter" ? static_cast<int>(host::kVssUtUserData) : usage;
        const std::u16string shown = changeQLNTestWriterName(name);
        if (used != host::kVssUtUserData && used != host::kVssUtBootableSystemState &&
            used != host::kVssUtSystemService && name != u"Cluster Database") {
          // Neither user data nor system state: no place in the tree, and
          // no reason to refuse the other writers' list for it.
          TRACE(TR_VSS, "%s(): writer %s of usage type %d has no place in the list, left out\n",
                kWlFn, vssU8(name).c_str(), used);
          // The continue bypasses the release at the end of the loop body, so the metadata object
          // is released here.
          md->release();
          continue;
        }
        if (used == host::kVssUtUserData) {
          // A user-data writer takes two numbers: with counter at 0, its entry gets group 1 and
          // its components group 2. A system writer coming next takes only 3. Writers left out
          // above take none.
          vssWriterComponent_t* w = vssNewWriterEntry(shown, static_cast<uint8_t>(counter + 1));
          ++counter;
          if (w == nullptr || list->addLast(list, w) == nullptr) {
            vssFreeWriterComponent(w);
            rc = RC_NO_MEMORY;
          }
        }
        ++counter;
        if (rc == 0)
          rc = listWriterComponents(md, name, shown, used, components, counter, excludeTested, list);
      }
    }
    md->release();
    if (rc != 0) return rc;
  }
  if (int rc = vssAppendSystemStateEntries(list)) return rc;
  if (TF_VSSLOCALVOLUMES.set) {
    for (char16_t d = u'C'; d <= u'Z'; ++d) {
      const char16_t root[] = {d, u':', u'\\', 0};
      if (host::driveTypeOf(root) != host::kDriveFixed) continue;
      // The numbering goes on from the writers: if the last one used group 5, the first fixed
      // drive gets 6.
      if (int rc = vssAppendDriveEntry(list, d, static_cast<uint8_t>(++counter))) return rc;
    }
  }
  return vssFinishWriterComponentList(list);
}
