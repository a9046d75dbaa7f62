// The client's session services as the image plug-in uses them
// (piImgSessionApi, platform/pi_image_format.h): a session of its own
// signed on with the identity of the open block, the image stored as one
// object of its file space (fs, delimiter + "IMGHL", delimiter + "IMGLL")
// in a transaction of its own, the file space's images queried, and one
// image retrieved.
//
// The identity's password is copied into the session and nowhere else;
// nothing of it is traced. A session belongs to one thread at a time.
#pragma once

#include "platform/pi_image_format.h"

// The table; it lives for the process.
const piImgSessionApi* imgSessionApi();
