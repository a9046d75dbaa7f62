// The include-exclude object of a backup walk's directory read: the
// exclude-directory statements of the options in force, and each entry
// bound to its include-exclude state and management class of the session's
// policy set as the read meets it (directories to the directory class,
// files by their statements), so that the comparison finds the bound copy
// group in the entry's attribute record; and what the statements say of
// sending the entry (encryption, compression, subfile), matched once with
// the name the read built and carried in the record to the senders.
//
// One per directory read; it keeps nothing between entries.
#pragma once

#include <cstdint>

#include "fileio/object_source.h"

struct PolicySetObj;

class baWalkBinder : public fioIeObject {
 public:
  // policySet may be null: nothing is bound to a class.
  explicit baWalkBinder(PolicySetObj* policySet);

  ieListSet* statements() override;
  void bindDir(const qsChar* path, Attrib* attrib, int32_t operationKind,
               int32_t systemObjectType) override;
  void bindFile(const qsChar* path, Attrib* attrib, int32_t operationKind,
                int32_t systemObjectType) override;
  void bindFileOfDir(const qsChar* path, int caseFlag, Attrib* attrib, int32_t operationKind,
                     int32_t systemObjectType) override;
  // The sending's answers, matched here once for the entry (nothing when
  // name is null: the item's set-up matches them).
  void decideSend(const qsChar* name, int caseFlag, Attrib* attrib) override;
  int level() override { return 0; }

 private:
  PolicySetObj* policySet_;
};
