/*
 * Settles how an object is sent and keeps the answers in its attribute record. fioSendRules
 * matches through fioDecideSendRules only while the record's decided mark is 0, and otherwise
 * returns what is stored. The mark is set even without a name or statements, so that outcome is
 * not matched again either.
 */
#include "fileio/attrib/send_rules.h"

#include "common/trace/trace.h"
#include "fileio/names/file_spec.h"
#include "fileio/ops/ps_file_helpers.h"
#include "options/ie_list.h"
#include "options/opt_block.h"

void fioDecideSendRules(const qsChar* name, int caseFlag, Attrib* attrib) {
  if (attrib == nullptr) return;
  optStruct* opt = optGetActiveOptions();
  ieListSet* set = opt != nullptr ? mxGetIEListSet(opt) : nullptr;
  mxSendAnswers answers;
  if (set != nullptr && name != nullptr)
    answers = mxMatchSendKinds(set, set->fileInExList, name, caseFlag);
  attrib->sendRules.decided = 1;
  attrib->sendRules.encrypt = answers.encrypt;
  attrib->sendRules.compress = answers.compress;
  attrib->sendRules.subfile = answers.subfile;
}

// The result refers into attrib, which must not be null and must outlive the reference. A null
// spec is matched without a name.
const AttribSendRules& fioSendRules(fileSpec* spec, Attrib* attrib) {
  if (attrib->sendRules.decided == 0) {
    const qsChar* name = spec != nullptr ? psGetFileSpecName(spec) : nullptr;
    fioDecideSendRules(name, spec != nullptr ? fmGetbIsCaseSensitive(spec) : 0, attrib);
  }
  return attrib->sendRules;
}
