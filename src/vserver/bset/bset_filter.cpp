/*
 * Keeps a list of include and exclude patterns and decides by it whether an object is wanted.
 * AddFilterItem compiles a pattern and puts it at the head of the list; WantObject walks from the
 * head and lets the first match decide, so the pattern added last is asked first. Both set up the
 * match characters for the same kind, MX_KIND_LOCAL_WINDOWS, so that patterns and names are read
 * alike.
 */
#include "vserver/bset/bset_filter.h"

#include <cstring>
#include <vector>

#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/utf.h"
#include "options/filespec_syntax.h"
#include "options/mx_pattern.h"

namespace {

// The copies of a pattern the compiler may rewrite, and its output.
constexpr size_t kPatternCopyBytes = 16386;
constexpr size_t kCompiledBytes = 2048;
constexpr int kMatchExact = 1;

size_t filterLength(const qsChar* t) {
  size_t n = 0;
  while (t[n] != 0) ++n;
  return n;
}

bool namesSystemState(const qsChar* pattern) {
  return std::u16string_view(pattern).find(u"SystemState") != std::u16string_view::npos;
}

std::string filterText(const qsChar* t) { return host::toUtf8(std::u16string(t)); }

const BsetFilterItem* itemOf(const vsBlock* b) { return static_cast<const BsetFilterItem*>(b->data); }

}  // namespace

std::u16string bsetFullName(const std::u16string& fs, const std::u16string& hl,
                            const std::u16string& ll) {
  std::u16string name = fs;
  // "C:" already ends in a colon and "\\srv\share" is a UNC name, so neither gets one. An empty
  // name, or a UNC one ending in "*", does.
  const bool unc = fs.size() >= 2 && fs[0] == u'\\' && fs[1] == u'\\' && fs.back() != u'*';
  if (!unc && (fs.empty() || fs.back() != u':')) name.push_back(u':');
  return name + hl + ll;
}

int AddFilterItem(vsBlock** head, const qsChar* pattern, int mode) {
  if (head == nullptr || pattern == nullptr) return RC_INVALID_PARM;
  const size_t chars = filterLength(pattern);
  // The terminator counts: 16386 bytes hold 8193 characters of two bytes, so a pattern may have
  // 8192 at most.
  if ((chars + 1) * sizeof(qsChar) > kPatternCopyBytes) {
    TRACE(TR_CONFIG, "Pattern compilation failed, mxCompile rc= %d\n", RC_BUFFER_TOO_SMALL);
    return RC_IE_COMPILE_BUFFER;
  }
  std::vector<qsChar> work(pattern, pattern + chars + 1);
  std::vector<uint16_t> compiled(kCompiledBytes / sizeof(uint16_t), 0);
  mxMatchChars mc{};
  mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &mc);
  size_t compiledLength = 0;
  const int mode2 = namesSystemState(pattern) ? MX_MODE_LATE_DRIVE : MX_MODE_DEFAULT;
  int rc = mxCompile(work.data(), compiled.data(), kCompiledBytes, &compiledLength, mc, mode2);
  if (rc != 0) {
    TRACE(TR_CONFIG, "Pattern compilation failed, mxCompile rc= %d\n", rc);
    // Translates the compiler's codes into the filter's own; the two directory-wildcard errors
    // pass through unchanged for the caller to tell apart.
    switch (rc) {
      case RC_BUFFER_TOO_SMALL: return RC_IE_COMPILE_BUFFER;
      case RC_MX_SYNTAX_END: return RC_IE_COMPILE_SYNTAX;
      case RC_MX_DIRS_NOT_FOLLOWED:
      case RC_MX_DIRS_NOT_PRECEDED: return rc;
      default:
        TRLOG(TR_CONFIG, "Unknown error from mxCompile, rc = %d\n", rc);
        return RC_IE_COMPILE_BUFFER;
    }
  }
  if (compiledLength > kCompiledBytes) return RC_IE_COMPILE_BUFFER;
  // A duplicate needs the same mode and exactly the same text, case included. It answers 0 without
  // moving the older item, so its place in the order stays. The same text under the other mode
  // becomes a new item.
  for (const vsBlock* b = *head; b != nullptr; b = b->next) {
    const BsetFilterItem* it = itemOf(b);
    if (it->mode == mode && std::u16string_view(it->rawForm) == std::u16string_view(pattern))
      return 0;
  }
  // One allocation: the item, the pattern's text, the compiled words.
  const size_t textBytes = (chars + 1) * sizeof(qsChar);
  const size_t size = sizeof(BsetFilterItem) + textBytes + compiledLength + sizeof(uint16_t);
  auto* block = static_cast<vsBlock*>(MEM_ALLOC(sizeof(vsBlock)));
  auto* raw = static_cast<uint8_t*>(MEM_ALLOC(size));
  // One of the two allocations may have succeeded, so each is released on its own.
  if (block == nullptr || raw == nullptr) {
    if (block != nullptr) MEM_FREE(block);
    if (raw != nullptr) MEM_FREE(raw);
    return RC_NO_MEMORY;
  }
  // rawForm and compiled point into this same allocation, so they live and end with the item and
  // must not be freed by themselves. Only the vsBlock is separate.
  auto* item = reinterpret_cast<BsetFilterItem*>(raw);
  item->mode = mode;
  item->source = 0;
  item->rawForm = reinterpret_cast<qsChar*>(raw + sizeof(BsetFilterItem));
  std::memcpy(item->rawForm, pattern, textBytes);
  // The words after the text, kept on a 2-byte boundary (the text's is).
  item->compiled = reinterpret_cast<uint16_t*>(raw + sizeof(BsetFilterItem) + textBytes);
  std::memcpy(item->compiled, compiled.data(), compiledLength);
  item->compiledLength = compiledLength;
  block->data = item;
  // Linked in only once the item is complete, so every earlier return leaves the list unchanged.
  block->next = *head;
  *head = block;
  if (TR_VERBINFO)
    for (const vsBlock* b = *head; b != nullptr; b = b->next)
      TRACE(TR_VERBINFO, "AddFilterItem: modeInclExcl = %d, source = %d, rawForm = %s\n", itemOf(b)->mode,
            itemOf(b)->source, filterText(itemOf(b)->rawForm).c_str());
  return 0;
}

int WantObject(const vsBlock* head, const qsChar* name) {
  if (name == nullptr) return 0;
  mxMatchChars mc{};
  mxSetMatchChars(MX_KIND_LOCAL_WINDOWS, &mc);
  const size_t chars = filterLength(name);
  std::vector<qsChar> given(name, name + chars + 1);
  std::vector<qsChar> local(chars + 1024, 0);
  const int rc = psCheckFileSpecSyntax(given.data(), local.data(), local.size(), mc);
  // The rewritten name is used only for a nonzero answer that is neither of these two codes and
  // lies below the buffer size. A negative answer becomes a huge size_t and so fails the last
  // test; the name is then matched as given.
  const bool rewritten = rc != 0 && rc != RC_MX_DIRS_NOT_PRECEDED && rc != RC_MX_BAD_DRIVE &&
                         static_cast<size_t>(rc) < local.size();
  const qsChar* matched = rewritten ? local.data() : given.data();
  const std::string traced = TR_VERBINFO ? filterText(name) : std::string();
  if (head == nullptr) {
    TRACE(TR_VERBINFO, "WantObject(): no filter list for %s\n", traced.c_str());
    TRACE(TR_VERBINFO, "WantObject(): false for %s\n", traced.c_str());
    return 0;
  }
  for (const vsBlock* b = head; b != nullptr; b = b->next) {
    const BsetFilterItem* it = itemOf(b);
    // The search stops at the first match: with an include added first and an exclude second, a
    // name matching both is not wanted.
    if (mxMatch(it->compiled, matched, mc, kMatchExact) == 1) {
      const bool include = it->mode == BSET_FILTER_INCLUDE;
      TRACE(TR_VERBINFO, "WantObject(): %s for %s\n", include ? "true" : "false", traced.c_str());
      return include ? 1 : 0;
    }
    TRACE(TR_VERBINFO, "WantObject(): no match for %s with pattern\n", traced.c_str());
  }
  // A name that no pattern matches is not wanted, so a list of excludes alone selects nothing.
  TRACE(TR_VERBINFO, "WantObject(): false for %s\n", traced.c_str());
  return 0;
}
