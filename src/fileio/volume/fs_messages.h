// Repository messages the file layer issues by number (texts in
// resources/messages/qscenu.msg).
#pragma once

#include "common/nls/msg_numbers.h"

