// The GUI's wait cursor: one DCursor for the process, behind the
// DcgWaitCursorImpl interface the controllers use, and the scope guard
// DWaitCursor.
//
// GUI thread only.
#pragma once

class DcgWaitCursorImpl {
 public:
  virtual ~DcgWaitCursorImpl() = default;
  // 0 off, anything else on.
  virtual void setWaitCursor(int state) = 0;
  // Nothing here.
  virtual void restoreWaitCursor() {}
  virtual int getWaitCursorState() const = 0;
};

class DCursor : public DcgWaitCursorImpl {
 public:
  // The same state again shows the wait cursor anew; a new state begins
  // (nonzero) or ends (0) it on the application.
  void setWaitCursor(int state) override;
  int getWaitCursorState() const override { return state_; }

 private:
  int state_ = 0;
};

// The process's wait cursor, made on first use (and kept among the GUI
// pointers).
DCursor* getWaitCursor();

// Sets the wait cursor on for its scope; the state before comes back at
// its end.
class DWaitCursor {
 public:
  DWaitCursor();
  virtual ~DWaitCursor();
  DWaitCursor(const DWaitCursor&) = delete;
  DWaitCursor& operator=(const DWaitCursor&) = delete;
  void set(int state);
  // Shows the wait cursor again when it is on.
  void restore();

 private:
  int saved_;
};
