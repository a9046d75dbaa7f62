/*
 * Answers channel-block queries through a replaceable probe, by default the in-process channel.
 */
#include "vserver/vs_channel.h"

#include <atomic>

#include "vserver/vs_inprocess.h"

namespace {

std::atomic<vsChannelProbeFn> gProbe{nullptr};

}  // namespace

void vsSetChannelProbe(vsChannelProbeFn probe) { gProbe.store(probe); }

int vsGetChannelBlock(CommObj* comm, vsChannelBlock* block) {
  if (comm == nullptr || block == nullptr) return 0;
  *block = vsChannelBlock{};
  // Loaded once, so a concurrent store of null cannot slip between test and call.
  const vsChannelProbeFn probe = gProbe.load();
  return probe != nullptr ? probe(comm, block) : vsInprocChannelBlock(comm, block);
}
