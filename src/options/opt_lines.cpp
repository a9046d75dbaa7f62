/*
 * Reads options files into singly linked lists of lines, lets callers walk, edit or sort them, and
 * turns a list back into the bytes of a file. The readers take the line end off each text and keep
 * it in the node, and the writers put it back, so an unedited line keeps its own ending. Node and
 * text are separate tracked allocations, made together by makeNode and released by freeList. Byte
 * and UTF-16 lists share the templates and differ in how they are read and written.
 */
#include "options/opt_lines.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/string/str_funcs.h"
#include "common/trace/trace.h"
#include "common/util/mem.h"
#include "common/util/rc.h"
#include "host/byte_order.h"
#include "host/file_system.h"
#include "host/utf.h"
#include "host/volumes.h"
#include "options/opt_fs_services.h"
#include "options/opt_text.h"

namespace {

constexpr qsChar kBom = 0xFEFF;
constexpr qsChar kSwappedBom = 0xFFFE;

// n counts characters, not bytes, and excludes the terminating zero that is added here, so text
// may be a slice of a longer buffer.
template <typename Ch>
Ch* dupText(const Ch* text, size_t n) {
  Ch* copy = static_cast<Ch*>(MEM_ALLOC((n + 1) * sizeof(Ch)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, n * sizeof(Ch));
  copy[n] = 0;
  return copy;
}

// Makes a node complete or not at all: when the text cannot be copied the node is released too, so
// list code never meets a half-built one.
template <typename Node, typename Ch>
Node* makeNode(const Ch* text, size_t n, Ch terminator) {
  Node* node = static_cast<Node*>(MEM_ALLOC(sizeof(Node)));
  if (node == nullptr) return nullptr;
  node->text = dupText(text, n);
  if (node->text == nullptr) {
    MEM_FREE(node);
    return nullptr;
  }
  node->next = nullptr;
  node->terminator = terminator;
  return node;
}

template <typename Node>
void append(Node** head, Node** tail, Node* node) {
  if (*tail == nullptr)
    *head = node;
  else
    (*tail)->next = node;
  *tail = node;
}

template <typename Node>
void freeList(Node* head) {
  while (head != nullptr) {
    // The link is read before the node is freed, because head->next is gone afterwards.
    Node* next = head->next;
    if (head->text != nullptr) MEM_FREE(head->text);
    MEM_FREE(head);
    head = next;
  }
}

// One UTF-16LE unit of the file; false at the end.
bool readUnit(FILE* f, qsChar* unit) {
  // The two bytes are fetched in separate statements because the low byte must be read first.
  // Bytes 41 00 give 0x0041. A lone last byte makes no unit and is dropped.
  int lo = std::fgetc(f);
  if (lo == EOF) return false;
  int hi = std::fgetc(f);
  if (hi == EOF) return false;
  *unit = static_cast<qsChar>(lo | (hi << 8));
  return true;
}

std::string bytesOf(const optLineNode* head) {
  std::string out;
  for (const optLineNode* n = head; n != nullptr; n = n->next) {
    // A node without text contributes nothing, not even its terminator.
    if (n->text == nullptr) continue;
    out += n->text;
    if (n->terminator != 0) out += n->terminator;
  }
  return out;
}

std::string bytesOf(const optLineNodeW* head) {
  std::string out;
  auto put = [&out](qsChar c) { appendU16LE(&out, c); };
  for (const optLineNodeW* n = head; n != nullptr; n = n->next) {
    if (n->text == nullptr) continue;
    for (const qsChar* p = n->text; *p != 0; ++p) put(*p);
    if (n->terminator != 0) put(n->terminator);
  }
  return out;
}

// A line as the trace may show it: the line of a secret option (commented
// out or not) keeps its name, its value becomes "********".
std::string traceable(const std::string& text) {
  // Leading blanks and asterisks are skipped so that a commented-out line is still recognised. For
  // "*name value", b is 1 and e is 5; if NAME is secret the result is "*name ********". The
  // upper-cased copy serves the look-up alone, and the output keeps the spelling of the line.
  size_t b = 0;
  while (b < text.size() && (optIsBlank(text[b]) || text[b] == '*')) ++b;
  size_t e = b;
  while (e < text.size() && !optIsBlank(text[e])) ++e;
  std::string name = text.substr(b, e - b);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (name.empty() || !optNameIsSecret(nullptr, name.c_str())) return text;
  return text.substr(0, e) + " ********";
}

int replaceFile(const qsChar* name, const std::string& bytes) {
  if (name == nullptr) return RC_INVALID_PARM;
  std::string path;
  // The client name must first be mapped to a host path; a mapping error is returned before any
  // file is touched.
  uint32_t rc = host::volumes().toLinux(name, &path);
  if (rc != 0) return static_cast<int>(rc);
  return static_cast<int>(host::replaceFileContents(path, bytes));
}

}  // namespace

int optReadLines(FILE* file, optLineNode** head, optLineNode** tail,
                 optLineNode** cursor) {
  // The old list is freed through *head, so *head must be null or a valid list on entry, never
  // uninitialised.
  optClearLines(head, tail, cursor, nullptr);
  if (file == nullptr) return 0;
  std::vector<char> buf(OPT_LINE_BYTES + 1);
  while (std::fgets(buf.data(), static_cast<int>(buf.size()), file) != nullptr) {
    size_t n = std::strlen(buf.data());
    char term = 0;
    // Only one character is removed, so a line ending in CR LF keeps its CR in the text. A line
    // longer than the buffer arrives in pieces; those cut in mid-line normally have terminator 0
    // and join up again when written.
    if (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) term = buf[--n];
    optLineNode* node = makeNode<optLineNode>(buf.data(), n, term);
    if (node == nullptr) {
      optClearLines(head, tail, cursor, nullptr);
      return 0;
    }
    append(head, tail, node);
  }
  *cursor = *head;
  return 1;
}

int optReadLinesW(FILE* file, optLineNodeW** head, optLineNodeW** tail,
                  optLineNodeW** cursor, int* count) {
  optClearLinesW(head, tail, cursor, count);
  if (file == nullptr) return 0;
  std::u16string line;
  int nodes = 0;
  bool more = true;
  while (more) {
    // As the multibyte reader: a line runs to its line feed (a carriage
    // return before it stays in the text), at most OPT_LINE_BYTES units
    // with the line feed; one ending line feed or carriage return is taken
    // off as the terminator.
    line.clear();
    qsChar unit = 0, term = 0;
    // The size test comes first, so a full line ends the loop without reading and more stays true
    // for the next piece. At the end of the file more turns false, yet the units gathered so far
    // still become a node.
    while (line.size() < OPT_LINE_BYTES && (more = readUnit(file, &unit))) {
      line += unit;
      if (unit == u'\n') break;
    }
    // Nothing was read: the previous line ended exactly at the end of the file, and no empty extra
    // node is added.
    if (line.empty()) break;
    if (line.back() == u'\n' || line.back() == u'\r') {
      term = line.back();
      line.pop_back();
    }
    size_t skip = 0;
    // The mark gets its own node so that the text after it can be compared from its first
    // character. FEFF, "a", LF gives two nodes: the mark with terminator 0, then "a" with LF.
    // Written back, they form the same units.
    if (!line.empty() && (line[0] == kBom || line[0] == kSwappedBom)) {
      optLineNodeW* mark = makeNode<optLineNodeW>(line.data(), 1, qsChar(0));
      if (mark == nullptr) {
        optClearLinesW(head, tail, cursor, count);
        return 0;
      }
      append(head, tail, mark);
      ++nodes;
      skip = 1;
    }
    optLineNodeW* node =
        makeNode<optLineNodeW>(line.data() + skip, line.size() - skip, term);
    if (node == nullptr) {
      optClearLinesW(head, tail, cursor, count);
      return 0;
    }
    append(head, tail, node);
    ++nodes;
  }
  *cursor = *head;
  if (count != nullptr) *count = nodes;
  return 1;
}

int setFile(FILE* file, const optLineNode* head) {
  if (file == nullptr) return 0;
  for (const optLineNode* n = head; n != nullptr; n = n->next) {
    if (n->text == nullptr) continue;
    std::fputs(n->text, file);
    if (n->terminator != 0) std::fputc(n->terminator, file);
    // The trace gets the masked form, while the file has received the real text.
    TRACE(TR_CONFIG, "setFile(): Wrote: '%s'\n", traceable(n->text).c_str());
  }
  std::fflush(file);
  std::fclose(file);
  return 1;
}

// Closes the file like setFile, so the caller must not use or close it after a result of 1.
int setFileW(FILE* file, const optLineNodeW* head) {
  if (file == nullptr) return 0;
  std::string bytes = bytesOf(head);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fflush(file);
  std::fclose(file);
  return 1;
}

int optWriteLinesToFile(const qsChar* name, const optLineNode* head) {
  return replaceFile(name, bytesOf(head));
}

int optWriteLinesToFileW(const qsChar* name, const optLineNodeW* head) {
  return replaceFile(name, bytesOf(head));
}

// The returned text still belongs to its node and is valid until that node is freed or commented
// out. head is only tested for an empty list; the position is held in the cursor alone.
const char* optNextLine(optLineNode** head, optLineNode** cursor) {
  if (head == nullptr || *head == nullptr || cursor == nullptr ||
      *cursor == nullptr)
    return nullptr;
  const char* text = (*cursor)->text;
  *cursor = (*cursor)->next;
  return text;
}

char* optCommentOutLine(optLineNode** node) {
  if (node == nullptr || *node == nullptr) return nullptr;
  const char* old = (*node)->text != nullptr ? (*node)->text : "";
  size_t n = std::strlen(old);
  // Room for the asterisk, n characters and the zero: "abc" needs 5 bytes. The new text is
  // allocated before the old one is freed, so a failure leaves the node usable.
  char* text = static_cast<char*>(MEM_ALLOC(n + 2));
  if (text == nullptr) return nullptr;
  text[0] = '*';
  std::memcpy(text + 1, old, n + 1);
  if ((*node)->text != nullptr) MEM_FREE((*node)->text);
  (*node)->text = text;
  return text;
}

// The node is not linked into a list; the caller does that and owns it until then. Null text makes
// an empty line.
optLineNode* newElement(const char* text) {
  if (text == nullptr) text = "";
  optLineNode* node = makeNode<optLineNode>(text, std::strlen(text), '\n');
  if (node != nullptr)
    TRACE(TR_CONFIG, "newElement(): Added: '%s'\n", traceable(text).c_str());
  return node;
}

optLineNodeW* newElementW(const qsChar* text) {
  if (text == nullptr) text = u"";
  size_t n = 0;
  while (text[n] != 0) ++n;
  optLineNodeW* node = makeNode<optLineNodeW>(text, n, qsChar(u'\n'));
  if (node != nullptr)
    TRACE(TR_CONFIG, "newElement(): Added: '%s'\n",
          traceable(host::toUtf8(text)).c_str());
  return node;
}

void optFreeLines(optLineNode* head) { freeList(head); }
void optFreeLinesW(optLineNodeW* head) { freeList(head); }

// Each argument may be null. Nodes are released through head, so a call without head merely resets
// the other outputs.
void optClearLines(optLineNode** head, optLineNode** tail, optLineNode** cursor,
                   int* count) {
  if (head != nullptr) {
    freeList(*head);
    *head = nullptr;
  }
  if (tail != nullptr) *tail = nullptr;
  if (cursor != nullptr) *cursor = nullptr;
  if (count != nullptr) *count = 0;
}

void optClearLinesW(optLineNodeW** head, optLineNodeW** tail,
                    optLineNodeW** cursor, int* count) {
  if (head != nullptr) {
    freeList(*head);
    *head = nullptr;
  }
  if (tail != nullptr) *tail = nullptr;
  if (cursor != nullptr) *cursor = nullptr;
  if (count != nullptr) *count = 0;
}

void optSortUnique(optLineNode** head) {
  if (head == nullptr || *head == nullptr || (*head)->next == nullptr) return;
  std::vector<optLineNode*> nodes;
  for (optLineNode* n = *head; n != nullptr; n = n->next) nodes.push_back(n);
  // The stable sort keeps equal texts in their list order, which decides the survivor below: the
  // one that came last in the list.
  std::stable_sort(nodes.begin(), nodes.end(), [](optLineNode* a, optLineNode* b) {
    return StriCmp(a->text ? a->text : "", b->text ? b->text : "") < 0;
  });
  std::vector<optLineNode*> kept;
  for (size_t i = 0; i < nodes.size(); ++i) {
    // An entry is compared with its successor, which has not been freed yet. "b", "A", "a" sorts
    // to "A", "a", "b"; "A" is dropped and "a", "b" remain. The last entry has no successor, so
    // kept is never empty.
    bool dup = i + 1 < nodes.size() &&
               StriCmp(nodes[i]->text ? nodes[i]->text : "",
                       nodes[i + 1]->text ? nodes[i + 1]->text : "") == 0;
    if (dup) {
      if (nodes[i]->text != nullptr) MEM_FREE(nodes[i]->text);
      MEM_FREE(nodes[i]);
    } else {
      kept.push_back(nodes[i]);
    }
  }
  // Links are rebuilt from scratch, since the old ones may lead to freed nodes. A tail or cursor
  // the caller held before the call must be set again.
  for (size_t i = 0; i < kept.size(); ++i)
    kept[i]->next = i + 1 < kept.size() ? kept[i + 1] : nullptr;
  *head = kept.front();
}

int optMakePathDir(const qsChar* path, int cutLastPart) {
  if (path == nullptr || path[0] == 0) return -1;
  std::u16string p = path;
  size_t at = p.rfind(u'\\');
  if (at == std::u16string::npos) return -1;
  // With cutLastPart, "C:\a\b.txt" becomes "C:\a". Without it "C:\a\" loses just its final
  // backslash, and "C:\a" is created as it stands.
  if (cutLastPart || at + 1 == p.size()) p.resize(at);
  return optFs().makePath(p.c_str()) == RC_OK ? 0 : -1;
}
