// The option text of an image open ("piImgOpen"): "-IGNOREFAIL=YES ",
// the process's arguments the image plug-in understands, " -TAPEPROMPT=NO",
// then the session's " -ASNODE=" or " -FROMNODE=" and " -FROMOWNER=".
//
// Every value is quoted, its quotes and backslashes escaped
// (pi_image_format.h's grammar, which the plug-in reads back with
// piImgParseOptions), so a value cannot add an argument of its own. Only
// the arguments of kImgOpenArguments pass: an argument that is not
// "-name=value", names another option (a password among them) or whose
// name holds anything but letters, digits and '_' is left out.
#pragma once

#include <string>
#include <vector>

#include "common/string/qschar.h"

// The argument names passed on (compared without regard to case).
extern const char* const kImgOpenArguments[];

struct imgOpenNames {
  const qsChar* asNode = nullptr;     // set: as-node mode (fromNode and fromOwner unused)
  const qsChar* fromNode = nullptr;   // empty or null: none
  const qsChar* fromOwner = nullptr;
};

// The option text into *text. 0, or RC_INVALID_PARM when it would not fit
// the open block's 1,024 characters (nothing is cut).
int imgBuildOpenOptions(const std::vector<std::string>& args, const imgOpenNames& names,
                        std::u16string* text);
