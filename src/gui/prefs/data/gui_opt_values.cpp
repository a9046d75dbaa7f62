/*
 * Implements the option value holders. Each takes a snapshot of its option's source and edit state
 * from an option block when it is made, then keeps its value independently of that block. A null
 * block falls back to the active one, and if there is none, descriptors come from the static
 * table. Assigning a value leaves the state byte alone.
 */
#include "gui/prefs/data/gui_opt_values.h"

#include "common/string/mb_convert.h"
#include "options/ie_list.h"
#include "options/opt_block.h"
#include "options/opt_names.h"
#include "options/opt_struct.h"
#include "options/opt_tables.h"

namespace {

// The descriptor of id in block, or in the static table without a block.
const optDescriptor* descriptorOf(const optStruct* block, int id) {
  if (block != nullptr) return optGetDescriptor(block, id);
  for (const optDescriptor* d = optDescrTable; d->id != OPT_ID_END; ++d)
    if (d->id == id) return d;
  return nullptr;
}

const optStruct* blockOrActive(const optStruct* block) {
  return block != nullptr ? block : optGetActiveOptions();
}

uint8_t sourceOf(const optStruct* block, int id) {
  uint8_t source = 0;
  if (block != nullptr && optGetSource(block, id, &source) != 1) source = 0;
  return source;
}

}  // namespace

// For example, a source byte of 0x11 on an option the user file may set gives 0x01, then 0x21,
// then 0x31; if the server forces the option, clearing 0x60 leaves 0x11.
uint8_t guiGetOptionState(int id, const optStruct* block) {
  if (id == 0) return 0;
  block = blockOrActive(block);
  uint8_t state = sourceOf(block, id) & GUI_STATE_SOURCE_MASK;
  const optDescriptor* d = descriptorOf(block, id);
  // An option without a descriptor counts as a system file option.
  state |= (d != nullptr && (d->sources & OPT_CUR_USER_FILE) != 0) ? GUI_STATE_USER_FILE
                                                                   : GUI_STATE_SYSTEM_FILE;
  state |= GUI_STATE_BOUND;
  bool applies = true;
  // Without a block or a descriptor there is nothing to test, so the option is taken to apply.
  if (d != nullptr && block != nullptr && d->classMask != OPT_ALL_CLIENTS &&
      (d->classMask & block->clientClass) == 0)
    applies = false;
  int forced = 0;
  if (block != nullptr) optIsServerForced(block, id, &forced);
  if (!applies || forced == 1) state &= static_cast<uint8_t>(~GUI_STATE_EDITABLE);
  return state;
}

DOptBase::DOptBase(uint16_t id, const optStruct* block)
    : optionId_(id),
      state_(guiGetOptionState(id, block)),
      source_(id == 0 ? 0 : sourceOf(blockOrActive(block), id)) {}

DString DOptBool::valueText() const { return DString(value_ != 0 ? u"YES" : u"NO"); }

DOptString::DOptString(uint16_t id, int32_t maxLength, const optStruct* block)
    : DOptBase(id, block), maxLength_(maxLength) {
  if (maxLength_ > 0) text_.ensureCapacity(maxLength_ + 1);
}

DOptString& DOptString::operator=(const qsChar* text) {
  text_ = text != nullptr ? text : u"";
  return *this;
}

DOptString& DOptString::operator=(const DString& text) {
  text_ = text;
  return *this;
}

// A text such as My Files gains a quote at each end; a second call changes nothing, as the text
// then starts with a quote.
void DOptString::quoteIfBlank() {
  if (text_.startsWith(u"\"") || text_.endsWith(u"\"")) return;
  if (text_.indexOf(u" ") < 0) return;
  DString quoted(u"\"");
  quoted.append(text_);
  quoted.append(u"\"");
  text_ = quoted;
}

bool DOptString::operator!=(const DOptString& other) const {
  return text_.compareTo(other.text_) != 0;
}

int DOptList::isEqual(const DOptList& other) const {
  auto a = items_.begin();
  auto b = other.items_.begin();
  for (; a != items_.end() && b != other.items_.end(); ++a, ++b)
    if (a->compareTo(*b) != 0) return 0;
  // Both lists must end together: a, b against a matches once and then gives 0, while two empty
  // lists give 1.
  return (a == items_.end() && b == other.items_.end()) ? 1 : 0;
}

void DOptList::assignFromTextList(const optListNode* head) {
  items_.clear();
  // A null text becomes an empty entry, so the list keeps one entry per node.
  for (const optListNode* n = head; n != nullptr; n = n->next)
    items_.append(DString(n->text != nullptr ? n->text : u""));
}

void DOptList::assignFromNarrowList(const ieStmtText* head) {
  items_.clear();
  for (const ieStmtText* n = head; n != nullptr; n = n->next)
    items_.append(DString(n->text != nullptr ? n->text : ""));
}

void DOptList::assignFromStrings(const qsChar* const* strings) {
  items_.clear();
  // A null array leaves the list empty, as the old entries are already gone.
  if (strings == nullptr) return;
  for (; *strings != nullptr; ++strings) items_.append(DString(*strings));
}

DString DOptList::valueText() const {
  DString all(1024);
  for (const DString& s : items_.items()) all.append(s);
  return all;
}
