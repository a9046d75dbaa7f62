// The backup-set volume answers.
#include "operation/inventory/backupset_prompt.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>

#include "common/trace/trace.h"
#include "common/util/rc.h"
#include "operation/inventory/hl_query.h"
#include "operation/progress/status_output.h"
#include "operation/progress/tasklet_msg.h"
#include "session/verbs/cu_object_set_verbs.h"

namespace {
// Atomic, so registration and a question on another thread may overlap; null means that no prompt
// is registered.
std::atomic<hlVolumePromptFn> gPrompt{nullptr};
}  // namespace

void hlRegisterVolumePrompt(hlVolumePromptFn prompt) { gPrompt.store(prompt); }

namespace {

// The buffer of the status output's message that asks for a backup-set
// volume: the kind (1 a tape, else a file) in 4 bytes, the name from byte
// 4, two position words in its last 8 bytes.
constexpr int32_t kKindTape = 1, kKindFile = 0;
constexpr size_t kNameOffset = 4;
// Counts the terminator's place too, so a name holds at most kNameChars - 1 units.
constexpr size_t kNameChars = (DCC_BACKUPSET_BUFFER_BYTES - 8 - kNameOffset) / sizeof(qsChar);

}  // namespace

// Writes kind and name into the message buffer, lets the output overwrite them in place, then
// reads both back. On a stop code or an empty name the request stays as it was.
int hlStatusOutputVolumePrompt(DccBStatusOutput* output, hlVolumeRequest* request) {
  if (output == nullptr || request == nullptr) return RC_SYSTEM_ERROR;
  DccTaskletMsgBackupset msg(nullptr, TM_QUERY_BACKUPSET_GET_VOLUME);
  if (!msg.ok()) return RC_NO_MEMORY;
  const int32_t kind = request->deviceClass == HL_VOLUME_TAPE ? kKindTape : kKindFile;
  std::memcpy(msg.volumeBuffer, &kind, sizeof kind);
  const std::u16string_view given = request->volumeName != nullptr ? request->volumeName : u"";
  const size_t n = std::min(given.size(), kNameChars - 1);
  // Clearing the whole field terminates a short or cut name and leaves no stale characters behind
  // it.
  std::memset(msg.volumeBuffer + kNameOffset, 0, kNameChars * sizeof(qsChar));
  std::memcpy(msg.volumeBuffer + kNameOffset, given.data(), n * sizeof(qsChar));
  const int rc = output->ccMsgQueryBackupSetGetVolume(nullptr, &msg);
  if (rc != RC_OK && rc != RC_GO_ON) return rc;
  std::u16string chosen(kNameChars, 0);
  // One unit less than the string holds is copied, so its last stays zero and the length scan ends
  // even if the output filled the field.
  std::memcpy(chosen.data(), msg.volumeBuffer + kNameOffset, (kNameChars - 1) * sizeof(qsChar));
  chosen.resize(std::char_traits<char16_t>::length(chosen.c_str()));
  if (chosen.empty()) return RC_ABORT_BY_CLIENT;
  int32_t chosenKind = kKindFile;
  std::memcpy(&chosenKind, msg.volumeBuffer, sizeof chosenKind);
  // The request only borrows this text, so the pointer must outlive the call. Assigning here,
  // after the old name was copied to the buffer, lets a caller pass the previous answer back in.
  thread_local std::u16string kept;
  kept = chosen;
  request->volumeName = kept.c_str();
  request->deviceClass = chosenKind == kKindTape ? HL_VOLUME_TAPE : HL_VOLUME_FILE;
  return rc;
}

uint8_t hlVolumeClassOf(const qsChar* volumeName) {
  if (volumeName == nullptr) return HL_VOLUME_FILE;
  const std::u16string_view n(volumeName);
  for (const std::u16string_view prefix : {std::u16string_view(u"/dev/st"), std::u16string_view(u"/dev/nst")}) {
    // At least one character must follow the prefix, or a bare "/dev/st" would pass the digit test
    // below. "/dev/nst0" is a tape, "/dev/st0a" a file.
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
  // A code that is neither first nor last counts as next. Order and locality inform the prompt
  // only; neither is passed to the response.
  request.volumeOrder = question == RC_OBJSET_VOLUME_FIRST  ? 1
                        : question == RC_OBJSET_VOLUME_LAST ? 3
                                                            : 2;
  request.localMedia = volumeType == 2 ? 1 : 0;
  request.deviceClass = hlVolumeClassOf(volumeName);
  MediaRecSpec spec;
  hlSetMediaRecSpec(&spec);
  uint8_t bytes[kMediaRecSpecBytes];
  hlMediaRecSpecBytes(&spec, bytes);
  // The first volume is answered with the name as given, without a prompt, so output may be null
  // for it.
  if (question != RC_OBJSET_VOLUME_FIRST) {
    if (output == nullptr) {
      TRACE(TR_RESTORE, "Error: statusOutput is NULL.\n");
      return RC_SYSTEM_ERROR;
    }
    // Loaded once, so the pointer tested is the one called even if another is registered
    // meanwhile.
    hlVolumePromptFn prompt = gPrompt.load();
    const int answer = prompt != nullptr ? prompt(output, &request) : RC_NOT_BUILT;
    if (answer != RC_OK && answer != RC_GO_ON) {
      // The server waits for the answer: without a volume it stops reading.
      const int sent = cuSendGetVolumeInfoResp(sess, request.deviceClass, u"", bytes, kMediaRecSpecBytes);
      if (sent != RC_OK) TRACE(TR_RESTORE, "hlAnswerVolumeQuestion: the refusal was not sent, rc=%d\n", sent);
      return answer;
    }
  }
  // The prompt may have changed the class; anything but tape is sent as a file.
  const uint8_t deviceClass = request.deviceClass == HL_VOLUME_TAPE ? HL_VOLUME_TAPE : HL_VOLUME_FILE;
  return cuSendGetVolumeInfoResp(sess, deviceClass, request.volumeName, bytes, kMediaRecSpecBytes);
}
