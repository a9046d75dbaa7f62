// The writer-component list: the flat list the GUI's tree shows under the
// system state and the writers, one vssWriterComponent_t per entry, each
// with the request string that backs it up.
//
// The requestor's query of the writers builds the entries with the
// functions below (one writer entry per user-data writer, one component
// entry per component, placed under the system state for the system
// writers), adds the System State and Bootable entries, and finishes the
// list: sorted, with request strings and the nesting levels of user-data
// components.
//
// Thread-safety: none; a list belongs to its caller.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/linked_list.h"
#include "host/vss/vss_api.h"

// Entry types.
enum : uint8_t {
  VSS_WC_SYSTEM_STATE = 1,  // the system-state entries and the system writers' components
  VSS_WC_USER_DATA = 3,     // a user-data writer or one of its components
  VSS_WC_DRIVE = 9,         // a logical drive (test flag VSSLOCALVOLUMES)
};

struct vssWriterComponent_t {
  uint8_t type = 0;              // VSS_WC_*; the writer's usage type while built
  std::u16string writerName;     // after test-prefix removal; "SystemState", "Bootable", a drive root
  std::u16string componentName;  // "*" for writer and drive entries
  std::u16string caption;        // "VSS Writer", "System State", "logical drive", ...
  std::u16string logicalPath;    // empty: absent (writer entries)
  std::u16string fullPath;       // logical path "\" component; empty: absent
  std::u16string objectName;     // the writer's system-object name; empty: absent
  int32_t isWriter = 0;          // 1: the entry of a whole user-data writer
  int32_t selectable = 0;
  int32_t writerNode = 0;        // 1: stands for its writer at the system-state level
  std::u16string requestString;  // "%d|%s|%s|%s", filled when the list is finished
  uint8_t level = 0;             // display level in the tree
  int32_t selected = 0;          // set by psSelectVssComponent
  uint8_t group = 0;             // writer group number; 0 for the system-state entries
};

// A new zeroed entry (null without memory) and the element free function
// of a list of them (null ignored).
vssWriterComponent_t* vssNewWriterComponent();
void vssFreeWriterComponent(void* entry);

// The writer name without the test prefix: when VSSFILTERWRITER is set with
// a value other than 0 and 4 and the name begins with "QLN" (by character
// code), the rest of the name; otherwise the name.
std::u16string changeQLNTestWriterName(const std::u16string& writerName);

// The entry of a whole user-data writer (type 3, component "*", caption
// "VSS Writer", level 0) of the group. Null without memory.
vssWriterComponent_t* vssNewWriterEntry(const std::u16string& writerName, uint8_t group);

// The entry of one component of a writer of the usage type (3 user data,
// 1 bootable system state, 2 system service; "Cluster Database" counts as
// a system service): names, caption, logical path and selectable flag from
// the component information, level 1, the group, the writer's object name
// (clmGetWriterObjName), placed under the system state for the system
// writers (firstOfWriter: the writer's first component listed there), and
// its full path. 0; 102 without memory or when a system writer's component
// cannot be placed (a usage type other than 1 and 2); *out is then null.
int vssNewComponentEntry(int usage, const std::u16string& writerName,
                         const host::VssComponentInfo& info, uint8_t group, bool firstOfWriter,
                         vssWriterComponent_t** out);

// The caption of the synthetic Bootable component and entry: the text of
// message 13066, "Bootable" when it cannot be read.
std::u16string vssBootableCaption();

// Appends the System State entry and the Bootable entry (its caption the
// text of message 13066, "Bootable" when it cannot be read). 0 or 102.
int vssAppendSystemStateEntries(qsLinkedList* list);

// Appends the entry of a logical drive ("C:\") of the group. 0 or 102.
int vssAppendDriveEntry(qsLinkedList* list, char16_t letter, uint8_t group);

// Finishes the list: sorted by type, within type 1 by full path, within
// the others by group and full path; each entry's request string; the
// levels of user-data components nested in another of their writer (one
// below the nearest earlier component whose full path holds theirs).
// 0, 102, or 109 for no list.
int vssFinishWriterComponentList(qsLinkedList* list);

// "%d|%s|%s|%s" of type, writer name, component name and logical path
// ("NULL" when empty).
std::u16string vssWriterComponentRequestString(const vssWriterComponent_t& entry);

// Marks the first entry whose writer name equals name ignoring case as
// selected. 0, or 4349 when the list is empty or no entry matches.
int psSelectVssComponent(qsLinkedList* list, const qsChar* name);
