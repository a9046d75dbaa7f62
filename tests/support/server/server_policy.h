// The node's active policy set from the configuration's domain, policy set
// and classes, in the items of server_policy_format.h: the psData of each
// PSQryResp to send, in order (the first with the top-level items).
#pragma once

#include <string>
#include <vector>

#include "server_config.h"

namespace qelserver {

std::vector<std::string> policySetReplies(const Config& config);

}  // namespace qelserver
