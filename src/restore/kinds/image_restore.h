// The image restore of the restore engine (operation 3): the request's
// image restored through the image object (snapshot/image_object.h) to
// its destination, a block device or (restoreToFile) a file.
//
// From the request: the source file spec names the image's file space;
// the destination file spec (or the source) where it goes; pickInactive
// chooses among all versions (else the active one); pitSet and pitDate the
// point in time (else the highest date); confirm the prompts; opWords[0]
// the image option value (1 and 2 only open the image); opWords[1] set
// restores to a file; extObj1, when set, the image's description
// (piImgQueryResp) instead of the newest image found.
//
// The restore object's status callback hears the image's progress
// (message type 10, the bytes since the last one, kind 1), the image
// restored (3, its size) or failed (4, the code), named by the
// destination's file space.
#pragma once

struct RestObj;
struct RestoreSpec;

// 0; 266 for a missing destination (and for 124); 4004; RC_NOT_FOUND when
// the file space holds no image; the image layer's code. A plug-in asking
// for a retry (143) is answered with one repeat when ENABLELANFREE is on.
int rpDoImageRestore(RestObj* obj, RestoreSpec* spec);

// The delete list of an image backup delete (operation 15, before the
// backup delete sends it): the image extObj1 describes, else the images of
// the request's file space the image plug-in lists - active ones
// (delVersions 0), inactive ones (1) or all (2) - whose insertion date is
// not after pitDate and lies from fromDate to toDate (each when set). 0
// (also when none matched); the image layer's code; 102.
int rpBuildImageDelList(RestObj* obj, RestoreSpec* spec);
