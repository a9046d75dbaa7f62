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
  uint8_t deviceClass;  // of the volume named: 1 a file, 2 a tape; the prompt may change it
};

// The device classes of a backup-set volume, as GetVolumeInfoResp tells
// them (its byte 13).
enum : uint8_t { HL_VOLUME_FILE = 1, HL_VOLUME_TAPE = 2 };

// The class of the volume a name names: a tape for the st driver's devices
// ("/dev/st<n>", "/dev/nst<n>"), a file for any other name.
uint8_t hlVolumeClassOf(const qsChar* volumeName);

// The status output's backup-set prompt: 0 or 140 to go on, another code
// to stop.
using hlVolumePromptFn = int (*)(DccBStatusOutput* output, hlVolumeRequest* request);
void hlRegisterVolumePrompt(hlVolumePromptFn prompt);

// The prompt through the status output's backup-set message (message 57,
// ccMsgQueryBackupSetGetVolume): the volume named and its kind (tape or
// file) go in, the ones the output chose come back into the request (the
// name kept per thread until its next prompt). The output's code when it
// stops (101 when it chose no volume); 0 or 140 to go on. What the client
// registers.
int hlStatusOutputVolumePrompt(DccBStatusOutput* output, hlVolumeRequest* request);

// Answers the reader's code 4200, 4201 or 4202: builds the request (order
// 1, 3, 2; local when volumeType is 2; the device class of the volume's
// name), runs the prompt for 4201 and 4202 (RC_SYSTEM_ERROR without a
// status output), and sends GetVolumeInfoResp with the request's device
// class, the volume name and the media record layout. A prompt that stops
// is answered with no volume name, which ends the server's reading with
// the user's stop; its code is returned. 0 or the code that ends the
// query.
int hlAnswerVolumeQuestion(Sess* sess, int question, const qsChar* volumeName,
                           uint8_t volumeType, DccBStatusOutput* output);
