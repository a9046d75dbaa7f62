/*
 * Walks the gathered metadata writer by writer and fills the caller's list with either writer
 * names or the files the writers own. vssQuerySystemWriterList examines one writer, applies the
 * skip rule, handles it according to kind and releases its metadata before the next. For files it
 * calls swWriterFiles, which takes the exclude files first and then sends each component's three
 * file groups through swAddFileGroup. A failed VSS call or component file ends the walk, whereas a
 * bad exclude file or a name that cannot be stored does not.
 */
#include "vss/writers/vss_system_writers.h"

#include <string>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "vss/requestor/vss_names.h"
#include "vss/requestor/vss_report.h"
#include "vss/writers/vss_file_requests.h"
#include "vss/writers/vss_system_files.h"
#include "vss/writers/vss_writer_rules.h"

namespace {

constexpr char kSwFn[] = "VssQuerySystemWriters";

// Reports the failure and returns the one code used for any failed VSS call, so callers can write
// "return swFailed(...)". callText is a format and must contain exactly one %s, which receives the
// name of hr.
int swFailed(const char* callText, host::HRESULT hr) {
  char name[kVssNameBufferChars];
  VSS_REPORT(kSwFn, RC_VSS_WRITER_METADATA, callText, vssHresultName(hr, name, sizeof name));
  return RC_VSS_WRITER_METADATA;
}

// One file group of a component: GetFile, GetDatabaseFile or
// GetDatabaseLogFile by index; VSS_E_OBJECT_NOT_FOUND ends it.
template <class Get>
int swAddFileGroup(uint32_t count, Get get, const char* callText, const std::u16string& writer,
                   qsLinkedList* list) {
  // count is only an upper bound: with count 5 and VSS_E_OBJECT_NOT_FOUND at index 3, three files
  // are added and the group still succeeds.
  for (uint32_t i = 0; i < count; ++i) {
    host::IVssWMFiledesc* fd = nullptr;
    const host::HRESULT hr = get(i, &fd);
    if (hr == host::kVSS_E_OBJECT_NOT_FOUND) {
      if (fd != nullptr) fd->release();
      return 0;
    }
    if (host::hrFailed(hr) || fd == nullptr) {
      if (fd != nullptr) fd->release();
      return swFailed(callText, hr);
    }
    vssFileEntry e;
    // The entry is added only if the conversion returned 0. Either failure ends the group, unlike
    // in the exclude loop of swWriterFiles.
    if (copyFileVss2Qln(fd, &e) != 0 || AddFileToLinkedList(&e, list, writer.c_str()) != 0)
      return RC_VSS_WRITER_METADATA;
  }
  return 0;
}

int swWriterFiles(host::IVssExamineWriterMetadata* md, const std::u16string& name, int usage,
                  uint32_t excludes, uint32_t components, qsLinkedList* list) {
  for (uint32_t k = 0; k < excludes; ++k) {
    host::IVssWMFiledesc* fd = nullptr;
    const host::HRESULT hr = md->GetExcludeFile(k, &fd);
    if (host::hrFailed(hr) || fd == nullptr) {
      if (fd != nullptr) fd->release();
      TRACE(TR_VSS, "%s(): exclude file %u of writer %s not read, hr=%#8.8x\n", kSwFn, k,
            vssU8(name).c_str(), static_cast<unsigned>(hr));
      // Losing one exclude file does not cost the writer's remaining files, so the loop goes on to
      // the next index.
      continue;
    }
    vssFileEntry e;
    int rc = copyFileVss2Qln(fd, &e);
    if (rc == 0) rc = AddFileToLinkedList(&e, list, name.c_str());
    if (rc != 0)
      TRACE(TR_VSS, "%s(): exclude file %u of writer %s not added, rc=%d\n", kSwFn, k,
            vssU8(name).c_str(), rc);
  }
  for (uint32_t c = 0; c < components; ++c) {
    host::IVssWMComponent* comp = nullptr;
    host::HRESULT hr = md->GetComponent(c, &comp);
    if (host::hrFailed(hr) || comp == nullptr) return swFailed("GetComponent() returns hr=%s", hr);
    host::VssComponentInfo* info = nullptr;
    hr = comp->GetComponentInfo(&info);
    if (host::hrFailed(hr) || info == nullptr) {
      comp->release();
      return swFailed("GetComponentInfo() returns hr=%s", hr);
    }
    int rc = 0;
    // The skip rule is asked again, now with the component's info: a writer that passed as a whole
    // can still have single components left out.
    if (bSkipVssWriter(1, name.c_str(), usage, info, nullptr, 0)) {
      TRACE(TR_VSS, "%s: during QUERY_FOR_EXCL ignoring %s component '%s'\n", kSwFn,
            vssU8(name).c_str(), vssU8(info->componentName).c_str());
    } else {
      // The three groups run in order, each only if the one before returned 0. The lambdas give
      // the three different getters the one signature swAddFileGroup expects.
      rc = swAddFileGroup(info->fileCount,
                          [&](uint32_t i, host::IVssWMFiledesc** f) { return comp->GetFile(i, f); },
                          "GetFile() returns hr=%s", name, list);
      if (rc == 0)
        rc = swAddFileGroup(info->databases,
                            [&](uint32_t i, host::IVssWMFiledesc** f) { return comp->GetDatabaseFile(i, f); },
                            "GetDatabaseFile() returns hr=%s", name, list);
      if (rc == 0)
        rc = swAddFileGroup(info->logFiles,
                            [&](uint32_t i, host::IVssWMFiledesc** f) { return comp->GetDatabaseLogFile(i, f); },
                            "GetDatabaseLogFile() returns hr=%s", name, list);
    }
    // The info is freed through its component, so this must come before the release. The result
    // waits in rc until both are done, which keeps a failed group from leaking them.
    comp->FreeComponentInfo(info);
    comp->release();
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace

int vssQuerySystemWriterList(host::IVssBackupComponents* bc, int kind, qsLinkedList* list,
                             bool* systemWriter) {
  if (systemWriter != nullptr) *systemWriter = false;
  if (bc == nullptr || list == nullptr) return RC_INVALID_PARM;
  TRACE(TR_VSS, "%s: Entry --- querying %s.\n", kSwFn,
        kind == 1   ? "bootable system state writers."
        : kind == 2 ? "system services writers."
                    : "for files to exclude from backup.");
  uint32_t writers = 0;
  host::HRESULT hr = bc->GetWriterMetadataCount(&writers);
  if (host::hrFailed(hr)) return swFailed("GetWriterMetadataCount() returns hr=%s", hr);
  // Remembers a name that could not be stored without ending the loop; rc inside the loop is for
  // failures that do end it.
  int result = 0;
  for (uint32_t i = 0; i < writers; ++i) {
    host::IVssExamineWriterMetadata* md = nullptr;
    std::u16string name;
    host::VssUsageType usage = host::kVssUtUndefined;
    bool identityFailed = false;
    // On failure, identityFailed tells which of the two calls inside went wrong, and hr carries
    // its result for the report.
    if (!vssExamineWriter(bc, i, &md, &name, &usage, &hr, &identityFailed))
      return swFailed(identityFailed ? "GetIdentity() returns hr=%s" : "GetWriterMetadata() returns hr=%s", hr);
    int rc = 0;
    uint32_t includes = 0, excludes = 0, components = 0;
    // Tested before GetFileCounts, so a writer that is skipped cannot make the query fail through
    // its counts. The null info asks about the writer as a whole.
    if (bSkipVssWriter(1, name.c_str(), usage, nullptr, nullptr, 0)) {
      TRACE(TR_VSS, "%s: during QUERY_FOR_EXCL skip writer %s\n", kSwFn, vssU8(name).c_str());
    } else if (host::hrFailed(hr = md->GetFileCounts(&includes, &excludes, &components))) {
      rc = swFailed("GetFileCounts() returns hr=%s", hr);
    } else if (kind == 1 || kind == 2) {
      // Comparing directly works because kinds 1 and 2 have the same numbers as the VSS usage
      // types for bootable system state and system service.
      if (usage != kind) {
        // Another kind of writer.
      } else if (components == 0) {
        TRACE(TR_VSS, "skipping this writer as it has no components\n");
      } else if (vssTestWriterFilterRejects(usage, name.c_str())) {
        TRACE(TR_VSS, "%s(): Skipping bootable system state writer '%s'\n", kSwFn, vssU8(name).c_str());
      } else {
        qsChar* cell = StrDup(vssSystemWriterListName(kind, name).c_str());
        // The list owns the text once addLast returns a node; until then it belongs to this
        // function and is freed here on failure.
        if (cell == nullptr || list->addLast(list, cell) == nullptr) {
          if (cell != nullptr) MEM_FREE(cell);
          VSS_REPORT(kSwFn, RC_NO_MEMORY, "VssQuerySystemWriters(): no memory to allocate for the writer list.\n");
          result = RC_NO_MEMORY;
        }
      }
    } else {
      rc = swWriterFiles(md, name, usage, excludes, components, list);
      // Set only after all of this writer's files went in, and not cleared by later writers.
      if (rc == 0 && StriCmp(name.c_str(), u"system writer") == 0 && systemWriter != nullptr)
        *systemWriter = true;
    }
    // Released before rc is looked at, so the early return below leaks nothing.
    md->release();
    if (rc != 0) return rc;
  }
  return result;
}
