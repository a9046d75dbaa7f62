// The policy-set query (slot 1 of the object): the reply read into the
// active or the second set, then, for the session's own node, the class
// options and the include statements resolved against it.
#include <cstring>

#include "common/nls/nl_message.h"
#include "common/string/mb_convert.h"
#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "options/ie_list.h"
#include "options/ie_statement.h"
#include "options/policy_set.h"
#include "options/policy_set_internal.h"

namespace {

psqSessionServices gOwned{};
const psqSessionServices* gServices = nullptr;

std::string mb(const qsChar* w) { return psMbText(w); }

bool given(const qsChar* const* text) { return text != nullptr && *text != nullptr && (*text)[0] != 0; }

// Upper-cases the option's text in place and resolves it.
psMgmtClass* resolveOption(PolicySetObj* ps, psClassOption* option) {
  StrUpr(*option->text);
  option->mc = ps->findByName(ps, *option->text, nullptr);
  return option->mc;
}

// Whether a copy group serves this session by its NAS flag.
bool qualifies(int32_t flagNas, bool nasSession) { return flagNas ? nasSession : !nasSession; }

// The archive directory class when ARCHMC does not give it.
psMgmtClass* chooseArchiveDirClass(psPolicySetData* d, bool nasSession, bool archiveExpiration) {
  psMgmtClass* best = nullptr;
  psMgmtClass* def = d->defaultClass;
  if (!archiveExpiration) {
    if (def != nullptr && def->archiveCG != nullptr) best = def;
    for (psMgmtClass* mc = d->classes; mc != nullptr; mc = mc->next) {
      if (mc->archiveCG == nullptr || !qualifies(mc->archiveCG->flagNas, nasSession)) continue;
      if (best == nullptr || mc->archiveCG->retainVersions > best->archiveCG->retainVersions) best = mc;
    }
    return best;
  }
  if (def != nullptr && def->archiveCG != nullptr) return def;
  for (psMgmtClass* mc = d->classes; mc != nullptr; mc = mc->next) {
    if (mc->archiveCG == nullptr || !qualifies(mc->archiveCG->flagNas, nasSession)) continue;
    if (best == nullptr || mc->archiveCG->retainVersions < best->archiveCG->retainVersions) best = mc;
  }
  return best;
}

psMgmtClass* chooseDirClass(psPolicySetData* d, bool nasSession) {
  psMgmtClass* best = nullptr;
  for (psMgmtClass* mc = d->classes; mc != nullptr; mc = mc->next) {
    if (mc->backupCG == nullptr || !qualifies(mc->backupCG->flagNas, nasSession)) continue;
    if (best == nullptr || mc->backupCG->retainOnly > best->backupCG->retainOnly) best = mc;
  }
  return best;
}

void traceDirClass(const psMgmtClass* mc, const char* noneText) {
  if (mc != nullptr) TRACE(TR_POLICY, "psqSendQuery: Using '%s' as the directory MC\n", mb(mc->name).c_str());
  else TRACE(TR_POLICY, "%s\n", noneText);
}

// Binds one include entry to the class its name resolves to; a name that
// does not resolve is reported (unless quiet) and bound to the default.
void bindEntry(PolicySetObj* ps, ieListSet* set, InclExclEntry* e, bool quiet) {
  e->boundClass = ps->findByName(ps, e->mcName, nullptr);
  if (e->boundClass != nullptr) return;
  if (!quiet) {
    const std::string name = mb(e->mcName);
    if (e->sourceLine != 0) {
      const char* source = mxGetIESourceName(set, e->sourceIndex);
      nlprintf(MSG_IE_MC_UNKNOWN_LINE, name.c_str(), source, static_cast<int>(e->sourceLine));
      TRACE(TR_POLICY,
            "psqSendQuery: Management class %s specified on the INCLUDE statement in %s file at line %d does not exist.\n",
            name.c_str(), source, static_cast<int>(e->sourceLine));
    } else {
      nlprintf(MSG_IE_MC_UNKNOWN, name.c_str());
      TRACE(TR_POLICY,
            "psqSendQuery: Management class %s specified on the INCLUDE statement in client option set does not exist.\n",
            name.c_str());
    }
  }
  e->boundClass = psDefaultClass(ps);
}

// Step 8: the class options and the include statements of the own node.
int resolveOwnNode(PolicySetObj* ps, Sess* sess) {
  psPrivate* p = ps->priv;
  psPolicySetData* d = p->active;
  const bool nasSession = gServices->platform != nullptr &&
                          StrCmp(gServices->platform(sess), PS_NAS_PLATFORM) == 0;
  int result = 0;
  int dirResult = 0;

  psClassOption* arch = p->archMc;
  if (arch != nullptr) arch->mc = nullptr;
  if (arch != nullptr && given(arch->text) && resolveOption(ps, arch) == nullptr) result = RC_PS_NO_SUCH_CLASS;

  psClassOption* archDir = p->archDirMc;
  if (archDir != nullptr && !given(archDir->text)) {
    if (arch != nullptr && given(arch->text)) {
      archDir->mc = arch->mc;
    } else {
      const bool expiration = gServices->hasFunction != nullptr &&
                              gServices->hasFunction(sess, PS_FUNC_ARCHIVE_EXPIRATION);
      archDir->mc = chooseArchiveDirClass(d, nasSession, expiration);
    }
    traceDirClass(archDir->mc,
                  "psqSendQuery: No management classes could be found with an archive copy group, dirMC.mcP == NULL.");
  }

  // DIRMC. An invalid DIRMC that is ignored (NAS, proxy) or refused still
  // lets the include statements below be bound, so that no object is left
  // without a class.
  p->dirMc = &p->dirMcPair;
  psClassOption* dir = p->dirMc;
  dir->mc = nullptr;
  if (given(dir->text)) {
    if (resolveOption(ps, dir) == nullptr) {
      TRACE(TR_POLICY, "The management class '%s' is invalid\n", mb(*dir->text).c_str());
      if (nasSession) {
        TRACE(TR_POLICY, "Ignore DIRMC option for NAS backup\n");
      } else if (gServices->proxyActive == nullptr || gServices->proxyActive(sess) != 1) {
        dirResult = RC_PS_DIRMC_INVALID;
      } else {
        TRACE(TR_POLICY, "Ignore DIRMC option for Proxy node\n");
      }
    } else if (dir->mc->backupCG == nullptr) {
      TRACE(TR_POLICY,
            "Management Class '%s' used for directory objects does not have a backup copy group\n",
            mb(dir->mc->name).c_str());
      dirResult = RC_PS_DIRMC_NO_BACKUP_CG;
    }
  } else {
    dir->mc = chooseDirClass(d, nasSession);
    traceDirClass(dir->mc,
                  "psqSendQuery: No management classes could be found with a backup copy group, dirMC.mcP == NULL.");
  }

  psClassOption* back = p->backMc;
  if (back != nullptr) {
    back->mc = nullptr;
    if (given(back->text)) {
      if (resolveOption(ps, back) == nullptr) result = RC_PS_NO_SUCH_CLASS;
      p->dirMc = back;
    }
  }

  if (p->fileInExList != nullptr)
    for (InclExclEntry* e = *p->fileInExList; e != nullptr; e = e->next)
      if (e->modeIE == IE_INCLUDE) bindEntry(ps, p->ieSet, e, e->funcIE == FUNC_IE_NAS);
  if (p->sizeList != nullptr)
    for (InclExclEntry* e = *p->sizeList; e != nullptr; e = e->next) bindEntry(ps, p->ieSet, e, false);
  return dirResult != 0 ? dirResult : result;
}

}  // namespace

void psqSetSessionServices(const psqSessionServices* services) {
  if (services == nullptr) {
    gOwned = psqSessionServices{};
    gServices = nullptr;
    return;
  }
  svcMerge(&gOwned, *services);
  gServices = &gOwned;
}

const psqSessionServices& psqSessionServicesInForce() { return gOwned; }

void (*psqEbcdicService())(uint8_t*, size_t) {
  return gServices != nullptr ? gServices->ebcdicToAscii : nullptr;
}

int psQueryPolicySet(PolicySetObj* ps, Sess* sess, const qsChar* nodeName) {
  if (ps == nullptr) return RC_INVALID_PARM;
  psPrivate* p = ps->priv;
  if (!p->enabled) return RC_OK;
  if (gServices == nullptr || gServices->sendQuery == nullptr || gServices->nextReply == nullptr ||
      gServices->nodeName == nullptr)
    return RC_NOT_BUILT;

  const qsChar* own = gServices->nodeName(sess);
  const bool named = nodeName != nullptr && nodeName[0] != 0;
  const bool toSecond = named && (own == nullptr || StrCmp(nodeName, own) != 0);
  if (named && !toSecond) psqFreeSet(&p->second);
  psPolicySetData** target = toSecond ? &p->second : &p->active;

  psqFreeSet(target);
  *target = psqNewSet();
  if (*target == nullptr) return RC_NO_MEMORY;

  int rc = gServices->sendQuery(sess, toSecond ? nodeName : nullptr);
  if (rc != RC_OK) return rc;
  const int charSet = gServices->charSet != nullptr ? gServices->charSet(sess) : 0;
  const uint8_t* items = nullptr;
  uint32_t length = 0;
  while ((rc = gServices->nextReply(sess, &items, &length)) == RC_OK) {
    rc = psqParseItems(*target, charSet, gServices->ebcdicToAscii, items, length, "psqSendQuery");
    if (rc != RC_OK) return rc;
  }
  if (rc != RC_FINISHED) return rc;

  rc = psqFinishSet(*target);
  if (rc != RC_OK) return rc;
  if ((*target)->defaultClass == nullptr) {
    psqFreeSet(target);
    return RC_PS_NO_DEFAULT_CLASS;
  }
  TRACE(TR_POLICY, "psqSendQuery: Active policy set for node: '%s'\n",
        mb(toSecond ? nodeName : own).c_str());
  DumpPS(*target);
  if (toSecond) return RC_OK;
  return resolveOwnNode(ps, sess);
}
