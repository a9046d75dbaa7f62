// What the normalised insert verbs need of modules that are not this
// library's: the names of the session's active policy set (domain, default
// management class, a class's name and its copy groups) and the HSM
// client's decision whether the server may skip the subfile recognition
// check of an object.
//
// The names come from the session's active policy set
// (cu_policy_names.h, cuPolicySetNameServices) and the HSM decision from
// the file layer above this one (fmInsertServices); the client's start-up
// registers both (src/client/client_modules.cpp), tests may register
// their own. Until then (and
// for every entry left null) the names answer RC_NOT_BUILT, so a
// normalised insert is refused before anything is sent, and the
// recognition check answers 0 (the server checks as usual).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/string/qschar.h"
#include "common/util/service_table.h"

struct Sess;
class VerbBuilder;

// Capacity of each name, terminator included.
constexpr size_t CU_POLICY_NAME_CHARS = 65;

struct cuMgmtClassNames {
  qsChar mgmtClass[CU_POLICY_NAME_CHARS];   // the class's own name
  qsChar copyGroup[CU_POLICY_NAME_CHARS];   // its backup or archive copy group
};

struct cuInsertServices {
  // The domain name of the session's active policy set. 0 or a code.
  int (*domainName)(Sess* sess, qsChar* out, size_t chars) = nullptr;
  // The name of the policy set's default management class. 0 or a code.
  int (*defaultClassName)(Sess* sess, qsChar* out, size_t chars) = nullptr;
  // The class of the number (the default class when no class has it) with
  // the name of its backup (archive 0) or archive (archive 1) copy group.
  // 0 or a code.
  int (*classNames)(Sess* sess, uint32_t mgmtClass, int archive, cuMgmtClassNames* out) = nullptr;
  // 1 when the server may bypass the recognition check for an object of
  // the type (psVarnikBypassRecogCheck), else 0.
  int (*bypassRecogCheck)(int objType) = nullptr;

  template <class F>
  static void forEachMember(F&& f) {
    f("domainName", &cuInsertServices::domainName);
    f("defaultClassName", &cuInsertServices::defaultClassName);
    f("classNames", &cuInsertServices::classNames);
    f("bypassRecogCheck", &cuInsertServices::bypassRecogCheck);
  }
};

// The names a normalised insert sends: the domain and the class of the
// number with its backup (archive 0) or archive copy group.
struct cuPolicyNames {
  qsChar domain[CU_POLICY_NAME_CHARS] = {};
  cuMgmtClassNames cls = {};
};
// 0 or the services' code (traced).
int cuGetPolicyNames(Sess* sess, uint32_t mgmtClass, int archive, cuPolicyNames* out);

// Writes the names every normalised insert (BackInsNorm, BackInsNormEnhanced,
// ArchInsNorm) carries at the same offsets, in their data order: 5 nodeName,
// 9 platform, 13 domainName, 17 fsName (kind 0), 21 objType, 22 hl
// (kind 1), 26 ll (kind 2), 30 copyGroupName, 34 mgmtClassName (kind 9);
// the names in the form utf8 chooses, unencoded. 0 or the conversion's
// code.
int cuPutNormalisedNames(VerbBuilder* b, Sess* sess, const cuPolicyNames& names,
                         const std::u16string& fsName, uint8_t objType, const std::u16string& hl,
                         const std::u16string& ll, int utf8);

// Takes the table's non-null entries (copied); the others stay as they
// are, so the policy set and the file layer register theirs apart. Meant
// for start-up.
void cuRegisterInsertServices(const cuInsertServices& services);
// Back to the not-built answers (tests).
void cuResetInsertServices();
// The table in force; every entry is callable.
const cuInsertServices& cuInsert();
// The not-built answers (stubs.cpp).
const cuInsertServices& cuNotBuiltInsertServices();
