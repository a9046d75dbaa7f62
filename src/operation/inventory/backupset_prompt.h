// The backup-set volume questions of the server (GetVolumeInfo) while it
// reads backup-set media for an object-set query or load, and the answer
// the client sends (GetVolumeInfoResp).
//
// The prompt itself belongs to the status output of the backup engine
// (its backup-set message): the layer that wires the client registers it
// (client_modules); unregistered, a prompt answers RC_NOT_BUILT and the
// query ends with it.
#pragma once

#include <cstdint>

#include "common/string/qschar.h"

struct Sess;
class DccBStatusOutput;

// What one volume question asks of the user: the volume (name), its order
// (1 first, 2 next, 3 last), and whether the media is local; the prompt may
// change localMedia.
struct hlVolumeRequest {
  const qsChar* volumeName;
  uint8_t volumeOrder;
  uint8_t localMedia;
};

// The status output's backup-set prompt: 0 or 140 to go on, another code
// to stop.
using hlVolumePromptFn = int (*)(DccBStatusOutput* output, hlVolumeRequest* request);
void hlRegisterVolumePrompt(hlVolumePromptFn prompt);

// Answers the reader's code 4200, 4201 or 4202: builds the request (order
// 1, 3, 2; local when volumeType is 2), runs the prompt for 4201 and 4202
// (RC_SYSTEM_ERROR without a status output), and sends GetVolumeInfoResp
// with volume type 2 for local media else 1, the volume name and the media
// record layout. 0 or the code that ends the query.
int hlAnswerVolumeQuestion(Sess* sess, int question, const qsChar* volumeName,
                           uint8_t volumeType, DccBStatusOutput* output);
