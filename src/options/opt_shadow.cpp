// Shadow options of proxy sessions.
#include "options/opt_shadow.h"

#include <cstring>
#include <new>

#include "common/nls/natfmt.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "options/opt_block.h"
#include "options/opt_struct.h"
#include "options/opt_value.h"

namespace {

// Copies a list node by node into *to (which must be empty). The node that
// `marker` points at, when it lies in the list, has its copy in *markerOut.
int copyList(const optListNode* from, optListNode** to, const optListNode* marker,
             optListNode** markerOut) {
  *to = nullptr;
  // Cleared first, so a marker that is null or not in the list ends up as null in the copy.
  if (markerOut != nullptr) *markerOut = nullptr;
  optListNode** tail = to;
  for (const optListNode* n = from; n != nullptr; n = n->next) {
    auto* copy = static_cast<optListNode*>(MEM_ALLOC(sizeof(optListNode)));
    if (copy == nullptr) return RC_NO_MEMORY;
    size_t chars = 0;
    while (n->text != nullptr && n->text[chars] != 0) ++chars;
    copy->next = nullptr;
    copy->text = static_cast<qsChar*>(MEM_ALLOC((chars + 1) * sizeof(qsChar)));
    // This node is not linked yet and must be freed here. Nodes linked earlier stay in *to as a
    // properly ended list, which the owner of the block frees.
    if (copy->text == nullptr) {
      MEM_FREE(copy);
      return RC_NO_MEMORY;
    }
    if (chars != 0) std::memcpy(copy->text, n->text, chars * sizeof(qsChar));
    // A node with null text is copied as one with empty text, so copied nodes always have a text
    // buffer.
    copy->text[chars] = 0;
    *tail = copy;
    tail = &copy->next;
    // Compared by address, not by text, so equal entries cannot be confused.
    if (n == marker && markerOut != nullptr) *markerOut = copy;
  }
  return RC_OK;
}

// Every value the block owns through a pointer (allocated strings and
// lists, each value place once, whatever number of names shares it).
template <typename Fn>
void forEachOwnedValue(optStruct* o, Fn fn) {
  // Remembers up to 64 distinct places. The descriptor table has to stay within that for shared
  // places to be recognised; otherwise a second visit in copyOwned would overwrite the first copy.
  uint32_t seen[64];
  size_t nSeen = 0;
  for (const optDescriptor* d = o->descrTable; d != nullptr && d->id != OPT_ID_END; ++d) {
    if (d->place == OPT_NO_PLACE) continue;
    if (d->type != OPT_TYPE_ALLOC_STR && d->type != OPT_TYPE_LIST) continue;
    // The include-exclude context (kept at a list place) is shared.
    if (d->place == OPT_PLACE(inclexcl)) continue;
    bool dup = false;
    for (size_t i = 0; i < nSeen; ++i) dup = dup || seen[i] == d->place;
    if (dup) continue;
    if (nSeen < sizeof seen / sizeof seen[0]) seen[nSeen++] = d->place;
    fn(d->type, optValueAddress(o, d->place));
  }
}

qsChar* dupText(const qsChar* t, int* rc) {
  if (t == nullptr) return nullptr;
  size_t chars = 0;
  while (t[chars] != 0) ++chars;
  auto* copy = static_cast<qsChar*>(MEM_ALLOC((chars + 1) * sizeof(qsChar)));
  if (copy == nullptr) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  std::memcpy(copy, t, (chars + 1) * sizeof(qsChar));
  return copy;
}

// The owned values of `to` (a byte copy of `from`) become copies of those
// of `from`: the DOMAIN list keeps its insertion marker.
int copyOwned(const optStruct* from, optStruct* to) {
  int rc = RC_OK;
  const optListNode* fromMarker = from->domainMarker;
  // After the byte copy this still points into the list of the source block. It is set again when
  // the DOMAIN list is copied below.
  to->domainMarker = nullptr;
  forEachOwnedValue(to, [&](uint32_t type, void* at) {
    // The walk runs over the new block; the same offset in the source block finds the value to
    // copy.
    const auto offset = static_cast<uint8_t*>(at) - reinterpret_cast<uint8_t*>(to);
    const void* src = reinterpret_cast<const uint8_t*>(from) + offset;
    if (type == OPT_TYPE_ALLOC_STR) {
      auto* slot = static_cast<qsChar**>(at);
      *slot = nullptr;
      // After a failure the remaining slots are still set to null but no longer filled. The new
      // block thus keeps no owned pointer of the source, and freeing it cannot release the
      // source's values.
      if (rc == RC_OK) *slot = dupText(*static_cast<qsChar* const*>(src), &rc);
    } else {
      auto* slot = static_cast<optListNode**>(at);
      *slot = nullptr;
      const bool isDomain = slot == &to->v.domain;
      if (rc == RC_OK) {
        rc = copyList(*static_cast<optListNode* const*>(src), slot, isDomain ? fromMarker : nullptr,
                      isDomain ? &to->domainMarker : nullptr);
      }
    }
  });
  to->domainExclusions = nullptr;
  if (rc == RC_OK) rc = copyList(from->domainExclusions, &to->domainExclusions, nullptr, nullptr);
  return rc;
}

// Releases the values but not the block itself. The include-exclude context is left out by
// forEachOwnedValue, since the blocks share it.
void freeOwned(optStruct* o) {
  forEachOwnedValue(o, [](uint32_t type, void* at) {
    if (type == OPT_TYPE_ALLOC_STR) {
      optFreeAllocString(static_cast<qsChar**>(at));
    } else {
      optListFree(static_cast<optListNode**>(at));
    }
  });
  optListFree(&o->domainExclusions);
  o->domainMarker = nullptr;
}

}  // namespace

int ouCloneOptions(optStruct* source, optStruct** shadow) {
  TRACE(TR_CONFIG, "==========> Enter ouCloneOptions()\n");
  if (source == nullptr || shadow == nullptr) return RC_INVALID_PARM;
  optStruct* copy = optAllocBlock();
  *shadow = copy;
  if (copy == nullptr) return RC_NO_MEMORY;
  // Must precede copyOwned, which finds the values through the descriptor table pointer copied
  // here.
  std::memcpy(static_cast<void*>(copy), source, sizeof(optStruct));
  // On failure *shadow still holds the partly filled block, and the caller has to pass it to
  // ouDeleteShadowOpts.
  const int rc = copyOwned(source, copy);
  TRACE(TR_CONFIG, "==========> Exit ouCloneOptions()\n");
  return rc;
}

int ouResetOptions(optStruct* block, optStruct* shadow) {
  TRACE(TR_CONFIG, "==========> Enter ouResetOptions()\n");
  if (block == nullptr || shadow == nullptr) return RC_OK;
  // These formats are kept outside the block, so copying the block back would not restore them.
  nlsSetDateFormat(shadow->v.dateformat);
  nlsSetTimeFormat(shadow->v.timeformat);
  nlsSetNumberFormat(shadow->v.numberformat);
  // Must come before the byte copy, which overwrites the only pointers to these values. The two
  // blocks must be different ones, or the values to restore would be freed here.
  freeOwned(block);
  std::memcpy(static_cast<void*>(block), shadow, sizeof(optStruct));
  // The block gets copies of its own, so the shadow stays usable and still has to be deleted by
  // its owner.
  const int rc = copyOwned(shadow, block);
  TRACE(TR_CONFIG, "==========> Exit ouResetOptions()\n");
  return rc;
}

void ouDeleteShadowOpts(optStruct** shadow) {
  TRACE(TR_CONFIG, "==========> Enter ouDeleteShadowOpts()\n");
  if (shadow != nullptr && *shadow != nullptr) {
    // The values go first because they are found through the block. The pointer is cleared
    // afterwards, so a second call does nothing.
    freeOwned(*shadow);
    optFreeBlock(*shadow);
    *shadow = nullptr;
  }
  TRACE(TR_CONFIG, "==========> Exit ouDeleteShadowOpts()\n");
}
