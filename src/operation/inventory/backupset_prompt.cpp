// The backup-set volume answers.
#include "operation/inventory/backupset_prompt.h"

#include <atomic>
#include <string_view>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "operation/inventory/hl_query.h"
#include "session/verbs/cu_object_set_verbs.h"

namespace {
std::atomic<hlVolumePromptFn> gPrompt{nullptr};
}  // namespace

void hlRegisterVolumePrompt(hlVolumePromptFn prompt) { gPrompt.store(prompt); }

uint8_t hlVolumeClassOf(const qsChar* volumeName) {
  if (volumeName == nullptr) return HL_VOLUME_FILE;
  const std::u16string_view n(volumeName);
  for (const std::u16string_view prefix : {std::u16string_view(u"/dev/st"), std::u16string_view(u"/dev/nst")}) {
    if (n.size() <= prefix.size() || n.substr(0, prefix.size()) != prefix) continue;
    bool digits = true;
    for (char16_t c : n.substr(prefix.size())) digits = digits && c >= u'0' && c <= u'9';
    if (digits) return HL_VOLUME_TAPE;
  }
  return HL_VOLUME_FILE;
}

int hlAnswerVolumeQuestion(Sess* sess, int question, const qsChar* volumeName,
                           uint8_t volumeType, DccBStatusOutput* output) {
  hlVolumeRequest request{};
  request.volumeName = volumeName;
  request.volumeOrder = question == RC_OBJSET_VOLUME_FIRST  ? 1
                        : question == RC_OBJSET_VOLUME_LAST ? 3
                                                            : 2;
  request.localMedia = volumeType == 2 ? 1 : 0;
  request.deviceClass = hlVolumeClassOf(volumeName);
  MediaRecSpec spec;
  hlSetMediaRecSpec(&spec);
  uint8_t bytes[kMediaRecSpecBytes];
  hlMediaRecSpecBytes(&spec, bytes);
  if (question != RC_OBJSET_VOLUME_FIRST) {
    if (output == nullptr) {
      TRACE(TR_RESTORE, "Error: statusOutput is NULL.\n");
      return RC_SYSTEM_ERROR;
    }
    hlVolumePromptFn prompt = gPrompt.load();
    const int answer = prompt != nullptr ? prompt(output, &request) : RC_NOT_BUILT;
    if (answer != RC_OK && answer != RC_GO_ON) {
      // The server waits for the answer: without a volume it stops reading.
      const int sent = cuSendGetVolumeInfoResp(sess, request.deviceClass, u"", bytes, kMediaRecSpecBytes);
      if (sent != RC_OK) TRACE(TR_RESTORE, "hlAnswerVolumeQuestion: the refusal was not sent, rc=%d\n", sent);
      return answer;
    }
  }
  const uint8_t deviceClass = request.deviceClass == HL_VOLUME_TAPE ? HL_VOLUME_TAPE : HL_VOLUME_FILE;
  return cuSendGetVolumeInfoResp(sess, deviceClass, request.volumeName, bytes, kMediaRecSpecBytes);
}
