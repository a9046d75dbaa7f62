// Numbers of the repository messages the session layer issues.
#pragma once

#include "common/nls/msg_numbers.h"

