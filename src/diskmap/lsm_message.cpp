// The repository's message function.
#include "diskmap/lsm_message.h"

#include <cstdarg>
#include <cstdio>

#include "common/nls/nl_message.h"
#include "common/trace/trace.h"

namespace {

bool tracedOnly(int msgNum) {
  return msgNum == LSM_MSG_NO_DIRECTORY || msgNum == LSM_MSG_NO_FREE_MATCH ||
         msgNum == LSM_MSG_CREATING || msgNum == LSM_MSG_STATE_UNREADABLE;
}

// Falls back to a fixed warning when nlvMessage leaves text null, so the caller gets some text for
// a number without a message. That warning with the longest int fits the 128 bytes.
std::string formatted(int msgNum, va_list ap) {
  char* text = nullptr;
  nlvMessage(static_cast<unsigned>(msgNum), &text, ap, nullptr);
  std::string out;
  if (text != nullptr) {
    out = text;
    // The characters are already copied into out, so the message layer's buffer can be released
    // here.
    nlFree(text);
  } else {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer,
                  "Warning: Message number %d is missing in the nls message repository.\n", msgNum);
    out = buffer;
  }
  return out;
}

}  // namespace

void lsmIssueMessage(int severity, int rc, const char* function, int msgNum, ...) {
  (void)severity;
  va_list ap;
  va_start(ap, msgNum);
  // formatted uses up ap, so the text is built once and serves both outputs below.
  std::string text = formatted(msgNum, ap);
  va_end(ap);
  if (tracedOnly(msgNum)) {
    TRACE(TR_LSM, "%s", text.c_str());
  } else {
    // The text goes in as an argument, not as the format, since a percent sign in an insert such
    // as a directory name would be taken as a conversion.
    TRLOG(TR_SNAPSHOT, "%s", text.c_str());
  }
  TRACE(TR_SNAPSHOT, "%s (rc=%d %s)\n", text.c_str(), rc, function != nullptr ? function : "");
}

std::string lsmNoMemoryText(const char* file, int line) {
  char* text = nullptr;
  nlMessage(&text, LSM_MSG_NO_MEMORY, file, line);
  std::string out = text != nullptr ? text : "out of memory";
  nlFree(text);
  return out;
}
