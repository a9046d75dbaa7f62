// The backup's side of the shared subfile object (consumer.h): its options
// from the process's option block and, for the start-up clean-up, the
// node's file spaces as the server lists them.
#include <cstring>
#include <vector>

#include "backup/control/consumer.h"
#include "cache/subfile/subfile_cache.h"
#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "session/core/sess.h"
#include "session/verbs/cu_fs_verbs.h"

namespace {

constexpr uint32_t kBytesPerMb = 1048576;

dcOptions subfileOptions(const optStruct* o) {
  dcOptions d;
  if (o == nullptr) return d;
  d.subfileBackup = o->v.subfilebackup;
  const uint32_t mb = o->v.subfilecachesize / kBytesPerMb;
  d.cacheSizeMb = mb < 1 ? 1 : mb;
  d.cachePath.assign(o->v.subfilecachepath,
                     std::char_traits<qsChar>::length(o->v.subfilecachepath));
  return d;
}

std::u16string textOf(const qsChar* s) { return s != nullptr ? std::u16string(s) : std::u16string(); }

// Every file space of the session's node: true only when the server's
// whole list was read (a failure part-way leaves the cache untouched).
bool serverFileSpaces(Sess* sess, std::vector<uint32_t>* known) {
  if (sess == nullptr) return false;
  if (sessLock(sess, GETLOCK) != 0) return false;
  int rc = cuFSQry(sess, nullptr, u"*", 0);
  while (rc == RC_OK) {
    cuFSQryEntry e{};
    rc = cuGetFSQryResp(sess, &e);
    if (rc == RC_OK) known->push_back(e.fsID);
  }
  sessLock(sess, FREELOCK);
  if (rc != RC_FINISHED) {
    TRACE(TR_DELTA, "dc_NewDcObj: the server's file spaces could not be read (rc = %d)\n", rc);
    return false;
  }
  return true;
}

}  // namespace

dcObj_t* dc_NewDcObj(Sess* sess, int32_t flags, int* rc) {
  int dummy = 0;
  if (rc == nullptr) rc = &dummy;
  dcOptions options = subfileOptions(optGetGlobalOptions());
  if (sess != nullptr) {
    options.serverName = textOf(sessGetString(sess, sessAttrId::serverName));
    options.nodeName = textOf(sessGetString(sess, sessAttrId::node));
  }
  uint32_t r = 0;
  dcObj_t* obj = dc_NewDcObj(
      options, [sess](std::vector<uint32_t>* known) { return serverFileSpaces(sess, known); },
      flags, &r);
  *rc = static_cast<int>(r);
  return obj;
}
