// Inside the LZW compressor and expander only: their objects and tables
// come from the tracked allocator, the same way for both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/util/lzw.h"
#include "common/util/lzw_format.h"
#include "common/util/mem.h"

namespace lzw_detail {

// Tables and objects come from the tracked allocator.
inline void* allocZeroed(size_t count, size_t size) { return MEM_CALLOC(count, size); }

template <typename T>
inline void release(T*& p) {
  if (p != nullptr) MEM_FREE(p);
  p = nullptr;
}

// Which look-up loop the compressors use. Every choice gives the same
// stream; the others than kLoopMeasured are for tests.
enum CompressLoopChoice : int {
  kLoopMeasured = 0,         // the one measured cheaper on the data so far
  kLoopBranching = 1,
  kLoopBranchFree = 2,
  kLoopAlternating = 3,      // the other one at each table generation
  kLoopBranchingPlain = 4,   // the branching one in its portable form
  kLoopBranchFreePlain = 5,  // the branch-free one in its portable form
};
// Process-wide; takes effect at the next table generation (a clear or init).
void setCompressLoop(CompressLoopChoice choice);

// The compressor's two look-up loops.
enum CompressLoop : int { kBranching = 0, kBranchFree = 1 };

// Picks the compressor's look-up loop for each table generation (the input
// from one clear to the next) by what each loop cost on the generations it
// ran: the cheaper one, and now and then the other on trial, so that a
// change in the data is noticed. All zeros is a fresh compressor's: the
// branching loop, nothing measured yet.
struct LoopChooser {
  int loop;             // the loop of the generation under way
  uint32_t costOf[2];   // processor ticks per 256 bytes, 0 for not measured yet
  uint32_t sinceTrial;  // generations since the last trial
  uint32_t trialEvery;  // generations between trials, 8 to 64 (0 stands for 8)
  bool onTrial;         // whether the generation under way is a trial

  // The generation under way covered `bytes` in `ticks`: sets the loop of
  // the next one. Short generations are not measured.
  void endGeneration(uint64_t bytes, uint64_t ticks);
};

inline uint32_t clampBits(uint32_t maxBits) {
  if (maxBits < CM_LZW_MIN_BITS) return CM_LZW_MIN_BITS;
  if (maxBits > CM_LZW_MAX_BITS) return CM_LZW_MAX_BITS;
  return maxBits;
}

// A new object with its operations and zeroed state of type State.
template <typename State>
cmObject* newObject(int (*init)(cmObject*, uint32_t),
                    int (*process)(cmObject*, const uint8_t*, uint32_t, uint8_t*, uint32_t,
                                   uint32_t*, int*),
                    int (*end)(cmObject*)) {
  auto* obj = static_cast<cmObject*>(allocZeroed(1, sizeof(cmObject)));
  auto* state = static_cast<State*>(allocZeroed(1, sizeof(State)));
  if (obj == nullptr || state == nullptr) {
    release(obj);
    release(state);
    return nullptr;
  }
  obj->init = init;
  obj->process = process;
  obj->end = end;
  obj->priv = state;
  return obj;
}

inline void deleteObject(cmObject* obj, int (*end)(cmObject*)) {
  if (obj == nullptr) return;
  if (obj->priv != nullptr) {
    end(obj);
    release(obj->priv);
  }
  release(obj);
}

// Arguments a process call cannot work with.
inline bool badArgs(cmObject* obj, uint32_t* outUsed, int* status) {
  return obj == nullptr || obj->priv == nullptr || outUsed == nullptr || status == nullptr;
}

}  // namespace lzw_detail
