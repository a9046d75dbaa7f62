// The backup-set volume answers.
#include "operation/inventory/backupset_prompt.h"

#include <atomic>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "operation/inventory/hl_query.h"
#include "session/verbs/cu_object_set_verbs.h"

namespace {
std::atomic<hlVolumePromptFn> gPrompt{nullptr};
}  // namespace

void hlRegisterVolumePrompt(hlVolumePromptFn prompt) { gPrompt.store(prompt); }

int hlAnswerVolumeQuestion(Sess* sess, int question, const qsChar* volumeName,
                           uint8_t volumeType, DccBStatusOutput* output) {
  hlVolumeRequest request{};
  request.volumeName = volumeName;
  request.volumeOrder = question == RC_OBJSET_VOLUME_FIRST  ? 1
                        : question == RC_OBJSET_VOLUME_LAST ? 3
                                                            : 2;
  request.localMedia = volumeType == 2 ? 1 : 0;
  if (question != RC_OBJSET_VOLUME_FIRST) {
    if (output == nullptr) {
      TRACE(TR_RESTORE, "Error: statusOutput is NULL.\n");
      return RC_SYSTEM_ERROR;
    }
    hlVolumePromptFn prompt = gPrompt.load();
    const int answer = prompt != nullptr ? prompt(output, &request) : RC_NOT_BUILT;
    if (answer != RC_OK && answer != RC_GO_ON) return answer;
  }
  MediaRecSpec spec;
  hlSetMediaRecSpec(&spec);
  uint8_t bytes[kMediaRecSpecBytes];
  hlMediaRecSpecBytes(&spec, bytes);
  return cuSendGetVolumeInfoResp(sess, request.localMedia == 1 ? 2 : 1, volumeName, bytes,
                                 kMediaRecSpecBytes);
}
