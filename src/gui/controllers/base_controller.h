// The base of every GUI controller. A controller receives informs through
// cgListenToInforms: the inform identifier (its low 16 bits count) and a
// data word (the sender, a window or the application object, or 0), and
// answers a client return code (0 done, 101 cancelled by the user, others
// as the receiver says). An identifier a controller does not know changes
// nothing and answers 0, unless the controller forwards it to its owner.
//
// GUI thread only.
#pragma once

#include <cstdint>

class DcgBaseController {
 public:
  DcgBaseController() = default;
  virtual ~DcgBaseController() = default;
  DcgBaseController(const DcgBaseController&) = delete;
  DcgBaseController& operator=(const DcgBaseController&) = delete;

  // The base answers 0 and does nothing.
  virtual int cgListenToInforms(uint32_t inform, intptr_t data);
};
