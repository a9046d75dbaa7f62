// GUI option values: one small typed holder per client option that a
// preference page shows. Each knows the option it stands for (its id), a
// state byte that says whether the user may edit it here and in which
// options file it belongs, its value (and for numbers the allowed range),
// and renders the value as the text that follows the option name in an
// options file.
//
// The state byte (guiGetOptionState):
//   0x01 0x02 0x04 0x08  where the current value came from: options file,
//                        server, forced by the server, application (the low
//                        four bits of the option's source byte)
//   0x10                 the holder is bound to a client option
//   0x20                 editable; belongs in the user options file
//   0x40                 editable; belongs in the server stanza of the
//                        system options file
// The source byte's higher bits (16 editor, 32 and 64 updated) would read
// as the flags above; the holder keeps the whole byte apart (source()).
//
// Values are plain data of the editor's thread; nothing here is locked.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/string/dstring.h"
#include "common/string/qschar.h"
#include "gui/prefs/data/dlinked_list.h"

struct optStruct;
struct optListNode;
struct ieStmtText;

// State bits of a GUI option value.
enum : uint8_t {
  GUI_STATE_SOURCE_MASK = 0x0F,
  GUI_STATE_BOUND = 0x10,
  GUI_STATE_USER_FILE = 0x20,
  GUI_STATE_SYSTEM_FILE = 0x40,
  GUI_STATE_EDITABLE = 0x60,
};

// The editor's own small indices of keyword options (never written as
// numbers: the writer turns them into keywords).
enum optGenRenameFs_e : int32_t { GUI_RENAME_NO = 0, GUI_RENAME_YES = 1, GUI_RENAME_PROMPT = 2 };
enum optRepFile_e : int32_t { GUI_REPLACE_PROMPT = 0, GUI_REPLACE_NO = 1, GUI_REPLACE_YES = 2 };
enum optSchedMode_e : int32_t { GUI_SCHED_POLLING = 0, GUI_SCHED_PROMPTED = 1 };
enum optSessInit_e : int32_t { GUI_SESSINIT_CLIENT = 0, GUI_SESSINIT_SERVERONLY = 1 };
enum optSnapshotProvider_e : int32_t { GUI_SNAP_NONE = 0, GUI_SNAP_LVSA = 1, GUI_SNAP_VSS = 2 };
enum optMemAlgthm_e : int32_t { GUI_MEM_NO = 0, GUI_MEM_YES = 1, GUI_MEM_DISKCACHE = 2 };
// The row index of the communication-method table (options/opt_comm.h).
enum optCommMethod_e : int32_t {
  GUI_COMM_TCPIP = 0,
  GUI_COMM_V6TCPIP = 1,
  GUI_COMM_NAMEDPIPES = 2,
  GUI_COMM_SHAREDMEM = 3,
  GUI_COMM_INPROCESS = 4,
  GUI_COMM_INVALID = 5,
};
enum optNlsDate_e : int32_t {};
enum optNlsTime_e : int32_t {};
enum optNlsNumber_e : int32_t {};

// The state byte of a holder bound to id, from block (null: the active
// option block): 0 for id 0; otherwise the low four bits of the option's
// source byte, 0x20 when the descriptor lets the user options file set it
// (else 0x40), and 0x10; 0x20 and 0x40 are cleared when the option does
// not apply to the block's client type or the server forces it.
uint8_t guiGetOptionState(int id, const optStruct* block = nullptr);

class DOptBase {
 public:
  explicit DOptBase(uint16_t id, const optStruct* block = nullptr);
  virtual ~DOptBase() = default;
  DOptBase(const DOptBase&) = default;
  DOptBase& operator=(const DOptBase&) = default;

  // The value as options-file text.
  virtual DString valueText() const = 0;

  uint16_t optionId() const { return optionId_; }
  uint8_t state() const { return state_; }
  // The option's whole source byte when the holder was made.
  uint8_t source() const { return source_; }
  bool isEditable() const { return (state_ & GUI_STATE_EDITABLE) != 0; }
  // The writer sends one option to the system options file this way.
  void setState(uint8_t state) { state_ = state; }

 private:
  uint16_t optionId_;
  uint8_t state_;
  uint8_t source_;
};

// A number or enumeration. valueText: decimal (unsigned for the unsigned
// types, signed otherwise); unsignedText: the value as a 32-bit number
// printed unsigned (a negative 16-bit value sign-extended first).
template <class T>
class DOpt : public DOptBase {
  static_assert(std::is_integral_v<T> || std::is_enum_v<T>);

 public:
  explicit DOpt(uint16_t id, const optStruct* block = nullptr) : DOptBase(id, block) {}

  T& value() { return value_; }
  const T& value() const { return value_; }
  DOpt& operator=(T v) {
    value_ = v;
    return *this;
  }
  // Compare the values only (never id, state or range).
  bool operator==(const DOpt& other) const { return value_ == other.value_; }
  bool operator!=(const DOpt& other) const { return !(*this == other); }

  DString valueText() const override {
    if constexpr (std::is_enum_v<T>) {
      return DString::valueOf(static_cast<long>(value_));
    } else if constexpr (std::is_unsigned_v<T>) {
      return DString::valueOf(static_cast<unsigned long>(value_));
    } else {
      return DString::valueOf(static_cast<long>(value_));
    }
  }
  virtual DString unsignedText() const {
    int64_t wide;
    if constexpr (std::is_enum_v<T>)
      wide = static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(value_));
    else
      wide = static_cast<int64_t>(value_);
    return DString::valueOf(static_cast<unsigned long>(static_cast<uint32_t>(wide)));
  }

 protected:
  T value_{};
};

// A number with the range the pages check input against. The range never
// clips the stored value.
template <class T>
class DOptRange : public DOpt<T> {
 public:
  DOptRange(uint16_t id, T minimum, T maximum, const optStruct* block = nullptr)
      : DOpt<T>(id, block), minimum_(minimum), maximum_(maximum) {}
  DOptRange& operator=(T v) {
    this->value_ = v;
    return *this;
  }
  T minimum() const { return minimum_; }
  T maximum() const { return maximum_; }

 private:
  T minimum_;
  T maximum_;
};

// A switch: 0 false, anything else true; valueText "YES" or "NO".
class DOptBool : public DOpt<int> {
 public:
  explicit DOptBool(uint16_t id, const optStruct* block = nullptr) : DOpt<int>(id, block) {}
  DOptBool& operator=(int v) {
    value_ = v;
    return *this;
  }
  DString valueText() const override;
};

// A text of at most maxLength characters (-1: no limit); the limit is the
// pages' to enforce, the holder keeps what it is given.
class DOptString : public DOptBase {
 public:
  DOptString(uint16_t id, int32_t maxLength, const optStruct* block = nullptr);

  DString& text() { return text_; }
  const DString& text() const { return text_; }
  int32_t maxLength() const { return maxLength_; }
  // Null stores the empty text.
  DOptString& operator=(const qsChar* text);
  DOptString& operator=(const DString& text);
  bool isEmpty() const { return text_.isEmpty(); }
  // Encloses the text in double quotes when it holds a blank and neither
  // starts nor ends with one.
  void quoteIfBlank();
  // Exact, case-sensitive comparison of the texts.
  bool operator!=(const DOptString& other) const;
  bool operator==(const DOptString& other) const { return !(*this != other); }

  DString valueText() const override { return text_; }

 private:
  int32_t maxLength_;
  DString text_;
};

// A list of texts; valueText concatenates them with nothing between.
class DOptList : public DOptBase {
 public:
  explicit DOptList(uint16_t id, const optStruct* block = nullptr) : DOptBase(id, block) {}

  DLinkedList<DString>& items() { return items_; }
  const DLinkedList<DString>& items() const { return items_; }
  // 1 when both hold the same texts (exact comparison) in the same order.
  int isEqual(const DOptList& other) const;

  // Each empties the list, then appends a copy of every source text in
  // source order.
  void assignFromTextList(const optListNode* head);   // the option lists
  void assignFromNarrowList(const ieStmtText* head);  // multibyte texts
  void assignFromStrings(const qsChar* const* strings);  // null-terminated

  DString valueText() const override;

 private:
  DLinkedList<DString> items_;
};

// Lists of texts compare exactly (DLinkedList::find).
inline bool dlistMatches(const DString& a, const DString& b) { return a.compareTo(b) == 0; }
