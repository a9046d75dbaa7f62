// The sizes of the policy-set answer the snapshot-manager mode sends: its
// items are those of options/policy_set_format.h (the client's reader).
//
// A PSQryResp carries at most kPsBlockItems bytes of items; classes that
// do not fit the first answer follow in further PSQryResp verbs (blocks
// of kPsContinuationBlock bytes), each class whole in one verb.
#pragma once

#include <cstddef>

constexpr size_t kPsBlockItems = 32728;
constexpr size_t kPsContinuationBlock = 32736;
// The most bytes of one management-class item (3000 with its copy
// groups) the administrative commands let a definition make.
constexpr size_t kPsClassItemMax = 589;
