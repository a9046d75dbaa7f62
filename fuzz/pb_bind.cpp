// Management-class binding over a policy set and include-exclude lists that
// come from the server: the policy set's reply (an item run as PSQryResp
// carries it) made the active set through the query, server option-set
// statements read into the lists, then names bound for every operation kind
// the rules tell apart, as files and as directories, with the reporting
// forms of the deciding statement.
//
// Input: a length (u16 big-endian) and that many bytes of the item run;
// then the statements, one a line, up to a zero byte; then the names, one a
// line, each led by a byte whose bits choose the attribute flags (bits 0 to
// 2: none, symbolic link, virtual file system, both), the file-system type
// (bit 3: type 7) and the system-object type (bits 4 and 5).
//
// The binding must give a state it defines, a class of the active set or
// none, and statement texts that fit the buffer they were given.
// Links: qel_options
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/string/mb_convert.h"
#include "common/trace/test_flags.h"
#include "common/trace/trace_file.h"
#include "common/trace/trace_flags.h"
#include "common/util/mem_pool.h"
#include "common/util/rc.h"
#include "fuzz_support.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_set.h"
#include "options/opt_struct.h"
#include "options/pb_bind.h"
#include "options/policy_set.h"

namespace {

struct Reply {
  const uint8_t* items = nullptr;
  uint32_t length = 0;
  bool sent = false;
};
Reply& current() {
  static Reply r;
  return r;
}

int sendQuery(Sess*, const qsChar*) {
  current().sent = false;
  return 0;
}
int nextReply(Sess*, const uint8_t** items, uint32_t* length) {
  Reply& r = current();
  if (r.sent) return RC_FINISHED;
  r.sent = true;
  *items = r.items;
  *length = r.length;
  return 0;
}
int charSet(Sess*) { return 21; }
const qsChar* nodeName(Sess*) { return u"NODE1"; }
const qsChar* platform(Sess*) { return u"WinNT"; }
int proxyActive(Sess*) { return 0; }
bool hasFunction(Sess*, int) { return false; }
void ebcdicToAscii(uint8_t*, size_t) {}
const psqSessionServices kServices = {sendQuery, nextReply,   charSet,      nodeName,
                                      platform,  proxyActive, hasFunction, ebcdicToAscii};

constexpr int kKinds[] = {PB_OP_BACKUP,  PB_OP_BACKUP_BACKMC, PB_OP_ARCHIVE, PB_OP_SPACEMGMT,
                          PB_OP_IMAGE,   PB_OP_NAS,           PB_OP_GROUP_FIRST, PB_OP_32};
constexpr uint16_t kFlags[] = {0, PB_ATTR_SYMLINK, PB_ATTR_VIRTUAL_FS,
                               PB_ATTR_SYMLINK | PB_ATTR_VIRTUAL_FS};
constexpr uint32_t kSystemTypes[] = {PB_SYSOBJ_NONE, PB_SYSOBJ_PLAIN_32, PB_SYSSTATE_2048,
                                     PB_SYSSTATE_4000000};

// The class is none or one of the active set's.
void checkClass(PolicySetObj* ps, const psMgmtClass* mc) {
  if (mc == nullptr || mc == psDefaultClass(ps)) return;
  const psPolicySetData* d = ps->policySetData(ps, nullptr);
  for (const psMgmtClass* c = d != nullptr ? d->classes : nullptr; c != nullptr; c = c->next) {
    if (c == mc) return;
  }
  qelfuzz::Fail("bound to a class outside the active set");
}

// A reporting form writes a terminated text into its buffer and no further.
void checkText(const qsChar* text, size_t chars, size_t cap) {
  size_t n = 0;
  while (n < chars && text[n] != 0) ++n;
  if (n == chars) qelfuzz::Fail("a statement text without its terminator");
  for (size_t i = chars; i < cap; ++i) {
    if (text[i] != u'#') qelfuzz::Fail("a statement text past its buffer");
  }
}

void bindName(PolicySetObj* ps, uint8_t how, const qsChar* name) {
  const uint16_t flags = kFlags[how & 3];
  const uint8_t fsType = (how & 8) ? PB_FS_TYPE_7 : 1;
  const uint32_t sysType = kSystemTypes[(how >> 4) & 3];
  for (int kind : kKinds) {
    uint32_t source = 99;
    psMgmtClass* mc = nullptr;
    const uint32_t state = IncludeObj(&source, fsType, kind, ps, sysType, name, &mc, flags, 0);
    if (state != PB_EXCLUDED && state != PB_INCLUDED && state != PB_IMPLICIT_INCLUDE &&
        state != PB_IMPLICIT_EXCLUDE) {
      qelfuzz::Fail("IncludeObj gave an undefined state");
    }
    checkClass(ps, mc);

    pbBindEntry file{};
    file.fsType = fsType;
    file.attr.size = static_cast<uint64_t>(how) << 20;
    file.attr.attrFlags = flags;
    pbFileBind(ps, name, &file, kind, sysType, how >> 7);
    const uint32_t fileState = pbState(file.state);
    if (fileState > PB_IMPLICIT_EXCLUDE || fileState == PB_DIR_NOT_EXCLUDED) {
      qelfuzz::Fail("a file bound to an undefined state");
    }
    checkClass(ps, file.attr.mc);
    pbIsObjExcluded(&file, kind);

    pbBindEntry dir{};
    dir.fsType = fsType;
    dir.attr.attrFlags = flags;
    pbBindDirObject(ps, name, &dir, kind, sysType);
    checkClass(ps, dir.attr.mc);
    pbCheckDirExclude(ps, name, fsType, sysType, &source);

    // Small buffers, so that long statements are cut.
    qsChar text[40];
    for (size_t chars : {size_t{1}, size_t{12}, size_t{32}}) {
      std::fill(std::begin(text), std::end(text), u'#');
      text[0] = 0;
      pbGetIEFilePattern(ps, name, kind, fsType, flags, text, chars, &source);
      checkText(text, chars, 40);
      std::fill(std::begin(text), std::end(text), u'#');
      text[0] = 0;
      pbGetIEDirPattern(ps, name, kind, fsType, flags, text, chars, &source);
      checkText(text, chars, 40);
    }
  }
}

// The next line of *rest (without its end), *rest after it.
std::string_view nextLine(std::string_view* rest) {
  const size_t nl = rest->find('\n');
  const std::string_view line = rest->substr(0, nl);
  *rest = nl == std::string_view::npos ? std::string_view() : rest->substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static bool init = [] {
    mpInit();
    return true;
  }();
  (void)init;
  size_t runLength = (data[0] << 8) | data[1];
  if (runLength > size - 2) runLength = size - 2;
  current() = Reply{data + 2, static_cast<uint32_t>(runLength), false};
  std::string_view statements, names;
  qelfuzz::Split(data + 2 + runLength, size - 2 - runLength, '\0', &statements, &names);

  TF_SKIPSYSTEMEXCLUDE.set = 1;
  pbResetMatchLatches();
  psqSetSessionServices(&kServices);
  auto block = std::make_unique<optStruct>();
  optStruct* opt = optInitClient(block.get(), ctCLBackup);
  if (opt == nullptr) qelfuzz::Fail("no option block");
  ieListSet* set = mxGetIEListSet(opt);
  if (set != nullptr) mxSetIESourceTag(set, IE_SRC_SERVER);
  while (!statements.empty()) {
    const std::string line(nextLine(&statements));
    optProcessOptionString(opt, line.c_str(), 1, OPT_SRC_SERVER);
  }
  if (set != nullptr) mxSetIESourceTag(set, IE_SRC_OPTFILE);

  PolicySetObj* ps = new_PolicySetObj(opt);
  if (ps != nullptr) {
    ps->bind(ps, opt);
    psQueryPolicySet(ps, nullptr, nullptr);
    for (int i = 0; i < 16 && !names.empty(); ++i) {
      const std::string_view line = nextLine(&names);
      if (line.empty()) continue;
      const std::string text(line.substr(1));
      std::vector<qsChar> name(text.size() + 1);
      if (qstr::MbToWide(name.data(), text.c_str(), name.size()) < 0) continue;
      bindName(ps, static_cast<uint8_t>(line[0]), name.data());
    }
    delete_PolicySetObj(ps);
  }
  optDeleteOptions(opt);
  psqSetSessionServices(nullptr);
  // A statement may have turned tracing on.
  trTerm();
  trClearFlags();
  trClearTestFlags();
  return 0;
}
