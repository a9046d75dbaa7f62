// Inside the policy-set object: its private data and the helpers its two
// files share. Not for other modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "options/policy_set.h"

struct ieListSet;

struct psPrivate {
  int32_t refs;             // holders; the last delete frees
  int32_t enabled;
  ieListSet* ieSet;         // the bound block's lists (source names of messages)
  psPolicySetData* active;  // the session's node, or null
  psPolicySetData* second;  // another node's, or a loaded buffer; or null
  // Heads of the bound option block's lists (pointers to the heads, so
  // that statements added later are seen).
  InclExclEntry** fileInExList;
  DirExclEntry** dirExList;
  DirExclEntry** dirExList2;
  InclExclEntry** fs7FileList;
  DirExclEntry** fs7DirList;
  InclExclEntry** sizeList;
  // Class-option slots and the pairs they point at.
  psClassOption* archMc;
  psClassOption* dirMc;
  psClassOption* archDirMc;
  psClassOption* backMc;
  psClassOption archMcPair;
  psClassOption backMcPair;
  psClassOption dirMcPair;
  psClassOption archDirPair;
  int32_t audit;
  // The lists of file systems of type 7 stay empty in this client.
  InclExclEntry* emptyFileList;
  DirExclEntry* emptyDirList;
};

// A new empty set in its own pool (longest name 14), null when memory is
// short; freeing destroys the pool and clears the pointer.
psPolicySetData* psqNewSet();
void psqFreeSet(psPolicySetData** ps);
// Parses a run of top-level items into ps. 0, 136 (traced "<op>: Unknown
// item in PSQryResp verb" for an unknown code), 181, 182, 102, or
// RC_NOT_BUILT for EBCDIC text without a converter.
int psqParseItems(psPolicySetData* ps, int codePageKind, void (*ebcdic)(uint8_t*, size_t),
                  const uint8_t* items, uint32_t length, const char* op);
// The unknown and grace-period records. 0 or 102.
int psqFinishSet(psPolicySetData* ps);
// The registered EBCDIC converter, or null.
void (*psqEbcdicService())(uint8_t*, size_t);

// Multibyte form of wide text for traces and message inserts ("" for null,
// "<NULL>" with nullText).
std::string psMbText(const qsChar* w, const char* nullText = "");
