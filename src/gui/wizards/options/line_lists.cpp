/*
 * Builds, copies and frees the two kinds of singly linked line list, multibyte and wide. A list
 * copy goes through one template, which picks a text conversion by the pair of element types, puts
 * the text into tracked memory and appends a node at the tail. Node and text are separate
 * allocations, so an element is handed on only once both exist, and freeing a list takes the text
 * before its node. The single-element makers return null on a failed allocation, where the list
 * copy skips the element.
 */
#include "gui/wizards/options/line_lists.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "common/util/mem.h"
#include "host/utf.h"

namespace {

// n counts characters, not bytes. One more is allocated for the closing zero, so an empty text
// still gets its own allocation and differs from the null of a blanked line.
template <typename Ch>
Ch* copyText(const Ch* text, size_t n) {
  Ch* copy = static_cast<Ch*>(MEM_ALLOC((n + 1) * sizeof(Ch)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n * sizeof(Ch));
  copy[n] = 0;
  return copy;
}

size_t wideLength(const qsChar* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// UTF-8 text cut to at most max bytes, never inside a character.
std::string cutUtf8(std::string s, size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte dropped; while it is a continuation byte, the cut moves back to the
  // lead byte. With max 4 and a three-byte character at bytes 2 to 4, n goes 4, 3, 2 and two bytes
  // remain.
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

// UTF-16 text cut to at most max units, never between a surrogate pair.
std::u16string cutUtf16(std::u16string s, size_t max) {
  if (s.size() <= max) return s;
  size_t n = max;
  // If the first unit dropped is a low surrogate, its high half would end the text alone, so that
  // goes too.
  if (n > 0 && s[n] >= 0xDC00 && s[n] <= 0xDFFF) --n;
  s.resize(n);
  return s;
}

// The text of a source element as the result kind wants it.
std::string textFor(const char* s, const char*) { return s; }
std::string textFor(const qsChar* s, const char*) {
  return cutUtf8(host::toUtf8(std::u16string_view(s, wideLength(s))), kWizListCopyChars);
}
std::u16string textFor(const qsChar* s, const qsChar*) {
  return std::u16string(s, wideLength(s));
}
std::u16string textFor(const char* s, const qsChar*) {
  return cutUtf16(host::toUtf16(cutUtf8(s, kWizListCopyChars)), kWizListCopyChars);
}

template <typename To>
To* newNode() {
  // Zeroed memory gives the node its null links, its unset terminator and a `looked` of 0.
  To* node = static_cast<To*>(MEM_CALLOC(1, sizeof(To)));
  return node;
}

template <typename To, typename From>
To* duplicate(const From* source) {
  using Ch = std::remove_pointer_t<decltype(To::string)>;
  To* head = nullptr;
  To* tail = nullptr;
  for (const From* e = source; e != nullptr; e = e->next) {
    if (e->string == nullptr) continue;
    // The null pointer is only a tag: its type selects the textFor overload for the target's
    // characters.
    auto text = textFor(e->string, static_cast<const Ch*>(nullptr));
    Ch* copy = copyText(text.data(), text.size());
    if (copy == nullptr) continue;
    To* node = newNode<To>();
    if (node == nullptr) {
      MEM_FREE(copy);
      continue;
    }
    node->string = copy;
    if (tail == nullptr)
      head = node;
    else
      tail->next = node;
    tail = node;
  }
  return head;
}

template <typename Node>
void deleteList(Node* first) {
  while (first != nullptr) {
    // The link must be read before its node is freed.
    Node* next = first->next;
    if (first->string != nullptr) MEM_FREE(first->string);
    MEM_FREE(first);
    first = next;
  }
}

}  // namespace

template <>
osListElement_t* listElementListDuplicate<osListElement_t>(const osListElement_t* source) {
  return duplicate<osListElement_t>(source);
}
template <>
osListElement_t* listElementListDuplicate<osListElement_t>(const listElement_t* source) {
  return duplicate<osListElement_t>(source);
}
template <>
listElement_t* listElementListDuplicate<listElement_t>(const listElement_t* source) {
  return duplicate<listElement_t>(source);
}
template <>
listElement_t* listElementListDuplicate<listElement_t>(const osListElement_t* source) {
  return duplicate<listElement_t>(source);
}
listElement_t* listElementListDuplicate(const listElement_t* source) {
  return duplicate<listElement_t>(source);
}

void listElementListDelete(osListElement_t* first) { deleteList(first); }
void listElementListDelete(listElement_t* first) { deleteList(first); }

osListElement_t* newLineElement(const char* text, char terminator) {
  if (text == nullptr) text = "";
  osListElement_t* node = newNode<osListElement_t>();
  if (node == nullptr) return nullptr;
  node->string = copyText(text, std::strlen(text));
  if (node->string == nullptr) {
    MEM_FREE(node);
    return nullptr;
  }
  node->terminator = terminator;
  return node;
}

listElement_t* newWideElement(const qsChar* text) {
  if (text == nullptr) text = u"";
  listElement_t* node = newNode<listElement_t>();
  if (node == nullptr) return nullptr;
  node->string = copyText(text, wideLength(text));
  if (node->string == nullptr) {
    MEM_FREE(node);
    return nullptr;
  }
  return node;
}
