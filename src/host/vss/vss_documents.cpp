/*
 * Turns VSS records into XML text and back through libxml2, and converts GUIDs to and from their
 * braced text. On the way in, parseRoot gives a document and its root node, Fields reads
 * attributes and remembers a malformed one, and the reader fills a local record that it moves to
 * the caller after the last check. On the way out, Writer_ builds a tree that finish turns into
 * text. Attribute names must agree between a reader and its writer, since Fields takes a missing
 * attribute as a default and reports nothing.
 */
#include "host/vss/vss_documents.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "host/utf.h"

namespace host::vssdoc {

namespace {

// Lets unique_ptr release the tree with xmlFreeDoc, which frees the nodes too; node pointers taken
// from a document are dead once its DocPtr goes.
struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The type test is needed because an element's children also include the text nodes that hold the
// indentation between tags. Names compare with case.
bool isElement(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, X(name)) == 0;
}

// The parsed document whose root element has the name; null otherwise.
DocPtr parseRoot(std::string_view xml, const char* root, xmlNode** rootOut) {
  // xmlReadMemory takes an int length, so a larger text is refused before the cast could cut it.
  if (xml.size() > INT_MAX) return nullptr;
  // NONET keeps the parser off the network, and the other two flags silence its messages, so a
  // malformed text shows just as a null document. The encoding given here overrides one the
  // document declares.
  DocPtr doc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "vss.xml", "UTF-8",
                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) return nullptr;
  xmlNode* r = xmlDocGetRootElement(doc.get());
  if (r == nullptr || !isElement(r, root)) return nullptr;
  *rootOut = r;
  // *rootOut points into the returned document, so the caller must hold the DocPtr for as long as
  // it reads nodes.
  return doc;
}

// Reads the attributes of one element; ok turns false at the first
// malformed field.
class Fields {
 public:
  explicit Fields(const xmlNode* node) : node_(node) {}
  bool ok() const { return ok_; }

  // xmlGetProp hands back an allocated copy that must go to xmlFree. A missing attribute and an
  // empty one both read as an empty string, so number and guid ask has first.
  std::u16string text(const char* name) {
    xmlChar* v = xmlGetProp(node_, X(name));
    if (v == nullptr) return {};
    std::u16string out = toUtf16(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return out;
  }
  bool has(const char* name) { return xmlHasProp(node_, X(name)) != nullptr; }
  // A missing attribute yields dflt and leaves ok_ alone, while one that is present but empty is
  // malformed. Base 0 makes strtoll heed the prefix: "26" and "0x1a" both give 26. The end pointer
  // must reach the terminator, so "12x" is malformed.
  int64_t number(const char* name, int64_t dflt = 0) {
    if (!has(name)) return dflt;
    const std::string t = toUtf8(text(name));
    if (t.empty()) {
      ok_ = false;
      return dflt;
    }
    // strtoll reports overflow through errno but does not clear it on success, so a value left by
    // an earlier call would look like a failure.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0') {
      // Results are written as unsigned 32-bit hexadecimal.
      errno = 0;
      const unsigned long long u = std::strtoull(t.c_str(), &end, 0);
      if (errno != 0 || *end != '\0' || u > UINT32_MAX) {
        ok_ = false;
        return dflt;
      }
      return static_cast<int64_t>(u);
    }
    return v;
  }
  // A nonzero number is true, so "2" counts as set. A missing attribute is false, and a word such
  // as "true" marks the element malformed.
  bool flag(const char* name) { return number(name) != 0; }
  // A missing attribute gives a default Guid without an error; text that is present but does not
  // parse, the empty text included, turns ok_ false.
  Guid guid(const char* name) {
    Guid g;
    if (has(name) && !parseGuid(text(name), &g)) ok_ = false;
    return g;
  }

 private:
  const xmlNode* node_;
  bool ok_ = true;
};

// *ok is lowered here but never raised, so a reader can pass one flag through many elements and
// look at it once.
FileDesc readFile(const xmlNode* n, bool* ok) {
  Fields f(n);
  FileDesc d;
  d.path = f.text("path");
  d.filespec = f.text("filespec");
  d.recursive = f.flag("recursive");
  d.alternatePath = f.text("alternatePath");
  if (!f.ok()) *ok = false;
  return d;
}

// Writing: a document with one root element.
class Writer_ {
 public:
  // xmlDocSetRootElement hands the node to the document, so doc_ frees the whole tree and root_
  // must not be freed on its own.
  explicit Writer_(const char* root) : doc_(xmlNewDoc(X("1.0"))) {
    root_ = xmlNewNode(nullptr, X(root));
    xmlDocSetRootElement(doc_.get(), root_);
  }
  xmlNode* root() { return root_; }
  static xmlNode* child(xmlNode* parent, const char* name) {
    return xmlNewChild(parent, nullptr, X(name), nullptr);
  }
  // xmlNewProp copies the value, so the temporary UTF-8 string may die at the end of the
  // statement. Markup characters are escaped when the tree is written out.
  static void text(xmlNode* n, const char* name, const std::u16string& v) {
    xmlNewProp(n, X(name), X(toUtf8(v).c_str()));
  }
  static void number(xmlNode* n, const char* name, int64_t v) {
    xmlNewProp(n, X(name), X(std::to_string(v).c_str()));
  }
  // Pads to eight digits, so 5 becomes 0x00000005; ten characters and the terminator fit the
  // sixteen of t.
  static void hex(xmlNode* n, const char* name, uint32_t v) {
    char t[16];
    std::snprintf(t, sizeof t, "0x%08x", v);
    xmlNewProp(n, X(name), X(t));
  }
  static void guid(xmlNode* n, const char* name, const Guid& g) { text(n, name, guidText(g)); }
  static void file(xmlNode* parent, const char* name, const FileDesc& d) {
    xmlNode* n = child(parent, name);
    text(n, "path", d.path);
    text(n, "filespec", d.filespec);
    number(n, "recursive", d.recursive ? 1 : 0);
    text(n, "alternatePath", d.alternatePath);
  }
  // The dump allocates mem through libxml2, so the text is copied and mem goes back to xmlFree.
  // The last argument asks for indentation, which the readers pass over as text nodes.
  std::string finish() {
    xmlChar* mem = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc_.get(), &mem, &size, "UTF-8", 1);
    std::string out(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
    xmlFree(mem);
    return out;
  }

 private:
  DocPtr doc_;
  xmlNode* root_;
};

int hexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// The length is checked before an index is used, so the fixed positions below cannot run past the
// end. *out is written after the last check and keeps its value on failure.
bool parseGuid(std::u16string_view t, Guid* out) {
  // {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}
  if (t.size() != 38 || t[0] != u'{' || t[37] != u'}') return false;
  uint8_t bytes[16];
  size_t b = 0;
  for (size_t i = 1; i < 37;) {
    // With the brace at 0 the dashes fall at 9, 14, 19 and 24, and the digits between them form
    // whole pairs. The last pair is 35 and 36, so t[i + 1] stays before the closing brace and b
    // ends at 16.
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (t[i] != u'-') return false;
      ++i;
      continue;
    }
    const int hi = hexDigit(t[i]), lo = hexDigit(t[i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The digits 'a' and '5' give 10 and 5, which join to 0xa5.
    bytes[b++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  Guid g;
  // The first three groups are numbers written high digit first, so they are built by shifting:
  // bytes 01 02 03 04 give 0x01020304 whatever the machine's byte order. data4 is a byte array and
  // keeps the order of the text.
  g.data1 = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
  g.data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  g.data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  std::memcpy(g.data4, bytes + 8, 8);
  *out = g;
  return true;
}

std::u16string guidText(const Guid& g) {
  char t[40];
  // The text has 38 characters, which with the terminator fits the 40 of t. The fourth group takes
  // two bytes of data4 and the fifth the other six, the split that parseGuid reads back.
  std::snprintf(t, sizeof t, "{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}", g.data1, g.data2,
                g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5],
                g.data4[6], g.data4[7]);
  return toUtf16(t);
}

bool readWriter(std::string_view xml, Writer* out) {
  xmlNode* root = nullptr;
  DocPtr doc = parseRoot(xml, "writer", &root);
  if (!doc) return false;
  Writer w;
  Fields f(root);
  w.name = f.text("name");
  w.instanceName = f.text("instanceName");
  w.instanceId = f.guid("instanceId");
  w.writerId = f.guid("writerId");
  w.usage = static_cast<VssUsageType>(f.number("usage"));
  // The second argument repeats the default in Writer, so a document without the attribute reads
  // like a fresh record.
  w.source = static_cast<VssSourceType>(f.number("source", kVssStOther));
  w.backupSchema = static_cast<uint32_t>(f.number("backupSchema"));
  w.state = static_cast<VssWriterState>(f.number("state", kVssWsStable));
  // 0x80070005 parses as 2147942405, too large for a signed 32-bit HRESULT; going through uint32_t
  // first keeps the bit pattern.
  w.failure = static_cast<HRESULT>(static_cast<uint32_t>(f.number("failure")));
  // A nameless writer is refused here, although Fields takes the missing name as empty without
  // complaint.
  bool ok = f.ok() && !w.name.empty();
  // Reading goes on after a bad field, and ok is looked at once at the end. Elements with other
  // names are passed over. Document order is kept within each list, and that order becomes the
  // index by which callers fetch the entries.
  for (xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (isElement(n, "include")) {
      w.includes.push_back(readFile(n, &ok));
    } else if (isElement(n, "exclude")) {
      w.excludes.push_back(readFile(n, &ok));
    } else if (isElement(n, "mapping")) {
      w.mappings.push_back(readFile(n, &ok));
    } else if (isElement(n, "component")) {
      Fields c(n);
      Component comp;
      comp.type = static_cast<VssComponentType>(c.number("type", kVssCtFileGroup));
      comp.logicalPath = c.text("logicalPath");
      comp.name = c.text("name");
      comp.caption = c.text("caption");
      comp.selectable = c.flag("selectable");
      comp.selectableForRestore = c.flag("selectableForRestore");
      comp.restoreMetadata = c.flag("restoreMetadata");
      comp.notifyOnBackupComplete = c.flag("notifyOnBackupComplete");
      comp.flags = static_cast<uint32_t>(c.number("flags"));
      if (!c.ok()) ok = false;
      for (xmlNode* m = n->children; m != nullptr; m = m->next) {
        if (isElement(m, "file")) comp.files.push_back(readFile(m, &ok));
        if (isElement(m, "database")) comp.databases.push_back(readFile(m, &ok));
        if (isElement(m, "log")) comp.logs.push_back(readFile(m, &ok));
      }
      w.components.push_back(std::move(comp));
    }
  }
  if (!ok) return false;
  *out = std::move(w);
  return true;
}

bool readProvider(std::string_view xml, Provider* out) {
  xmlNode* root = nullptr;
  DocPtr doc = parseRoot(xml, "provider", &root);
  if (!doc) return false;
  Fields f(root);
  Provider p;
  p.id = f.guid("id");
  p.name = f.text("name");
  p.type = static_cast<VssProviderType>(f.number("type", kVssProvSoftware));
  p.version = f.text("version");
  p.versionId = f.guid("versionId");
  p.classId = f.guid("classId");
  const std::u16string vols = f.text("volumes");
  size_t start = 0;
  // For "C:\|D:\" the bar is at 3, which gives the piece 0 to 3; the search from 4 finds none, so
  // bar becomes 7 and the second piece ends there. Empty pieces, as from a doubled bar, are
  // dropped.
  while (start < vols.size()) {
    size_t bar = vols.find(u'|', start);
    if (bar == std::u16string::npos) bar = vols.size();
    if (bar > start) p.volumes.push_back(vols.substr(start, bar - start));
    start = bar + 1;
  }
  if (!f.ok()) return false;
  *out = std::move(p);
  return true;
}

// No attribute is required: a bare snapshot element reads as a record of defaults.
bool readSnapshot(std::string_view xml, Snapshot* out) {
  xmlNode* root = nullptr;
  DocPtr doc = parseRoot(xml, "snapshot", &root);
  if (!doc) return false;
  Fields f(root);
  Snapshot s;
  s.id = f.guid("id");
  s.setId = f.guid("setId");
  s.providerId = f.guid("providerId");
  s.volume = f.text("volume");
  s.device = f.text("device");
  s.machine = f.text("machine");
  s.exposedName = f.text("exposedName");
  s.exposedPath = f.text("exposedPath");
  s.attributes = static_cast<int32_t>(f.number("attributes"));
  s.created = f.number("created");
  if (!f.ok()) return false;
  *out = std::move(s);
  return true;
}

bool readBackupComponents(std::string_view xml, BackupComponents* out) {
  xmlNode* root = nullptr;
  DocPtr doc = parseRoot(xml, "backupComponents", &root);
  if (!doc) return false;
  Fields f(root);
  BackupComponents b;
  b.backupType = static_cast<VssBackupType>(f.number("backupType"));
  b.selectComponents = f.flag("selectComponents");
  b.bootable = f.flag("bootable");
  b.partialFiles = f.flag("partialFiles");
  b.context = static_cast<int32_t>(f.number("context"));
  // ok starts with the root's result and gathers those of the nested elements, whose Fields
  // objects keep flags of their own.
  bool ok = f.ok();
  for (xmlNode* n = root->children; n != nullptr; n = n->next) {
    if (!isElement(n, "writerComponents")) continue;
    Fields wf(n);
    WriterComponents wc;
    wc.instanceId = wf.guid("instanceId");
    wc.writerId = wf.guid("writerId");
    if (!wf.ok()) ok = false;
    for (xmlNode* m = n->children; m != nullptr; m = m->next) {
      if (!isElement(m, "component")) continue;
      Fields cf(m);
      ChosenComponent c;
      c.type = static_cast<VssComponentType>(cf.number("type", kVssCtFileGroup));
      c.logicalPath = cf.text("logicalPath");
      c.name = cf.text("name");
      c.succeeded = cf.flag("succeeded");
      if (!cf.ok()) ok = false;
      wc.components.push_back(std::move(c));
    }
    b.writers.push_back(std::move(wc));
  }
  if (!ok) return false;
  *out = std::move(b);
  return true;
}

std::string writeWriter(const Writer& w) {
  Writer_ out("writer");
  xmlNode* r = out.root();
  Writer_::text(r, "name", w.name);
  Writer_::guid(r, "instanceId", w.instanceId);
  Writer_::guid(r, "writerId", w.writerId);
  Writer_::text(r, "instanceName", w.instanceName);
  Writer_::number(r, "usage", w.usage);
  Writer_::number(r, "source", w.source);
  Writer_::number(r, "backupSchema", w.backupSchema);
  Writer_::number(r, "state", w.state);
  // The cast lets a negative HRESULT come out as its usual eight-digit code, which readWriter
  // casts back.
  Writer_::hex(r, "failure", static_cast<uint32_t>(w.failure));
  for (const FileDesc& d : w.includes) Writer_::file(r, "include", d);
  for (const FileDesc& d : w.excludes) Writer_::file(r, "exclude", d);
  for (const FileDesc& d : w.mappings) Writer_::file(r, "mapping", d);
  for (const Component& c : w.components) {
    xmlNode* n = Writer_::child(r, "component");
    Writer_::number(n, "type", c.type);
    Writer_::text(n, "logicalPath", c.logicalPath);
    Writer_::text(n, "name", c.name);
    Writer_::text(n, "caption", c.caption);
    Writer_::number(n, "selectable", c.selectable);
    Writer_::number(n, "selectableForRestore", c.selectableForRestore);
    Writer_::number(n, "restoreMetadata", c.restoreMetadata);
    Writer_::number(n, "notifyOnBackupComplete", c.notifyOnBackupComplete);
    Writer_::number(n, "flags", c.flags);
    for (const FileDesc& d : c.files) Writer_::file(n, "file", d);
    for (const FileDesc& d : c.databases) Writer_::file(n, "database", d);
    for (const FileDesc& d : c.logs) Writer_::file(n, "log", d);
  }
  return out.finish();
}

std::string writeProvider(const Provider& p) {
  Writer_ out("provider");
  xmlNode* r = out.root();
  Writer_::guid(r, "id", p.id);
  Writer_::text(r, "name", p.name);
  Writer_::number(r, "type", p.type);
  Writer_::text(r, "version", p.version);
  Writer_::guid(r, "versionId", p.versionId);
  Writer_::guid(r, "classId", p.classId);
  std::u16string vols;
  // The bar goes before a name when something is already there. With no volumes the attribute is
  // left out, and readProvider turns that back into an empty list.
  for (const std::u16string& v : p.volumes) vols += (vols.empty() ? u"" : u"|") + v;
  if (!vols.empty()) Writer_::text(r, "volumes", vols);
  return out.finish();
}

std::string writeSnapshot(const Snapshot& s) {
  Writer_ out("snapshot");
  xmlNode* r = out.root();
  Writer_::guid(r, "id", s.id);
  Writer_::guid(r, "setId", s.setId);
  Writer_::guid(r, "providerId", s.providerId);
  Writer_::text(r, "volume", s.volume);
  Writer_::text(r, "device", s.device);
  Writer_::text(r, "machine", s.machine);
  Writer_::text(r, "exposedName", s.exposedName);
  Writer_::text(r, "exposedPath", s.exposedPath);
  Writer_::number(r, "attributes", s.attributes);
  Writer_::number(r, "created", s.created);
  return out.finish();
}

std::string writeBackupComponents(const BackupComponents& b) {
  Writer_ out("backupComponents");
  xmlNode* r = out.root();
  Writer_::number(r, "backupType", b.backupType);
  // Booleans convert to 0 or 1, the form Fields::flag reads back.
  Writer_::number(r, "selectComponents", b.selectComponents);
  Writer_::number(r, "bootable", b.bootable);
  Writer_::number(r, "partialFiles", b.partialFiles);
  Writer_::number(r, "context", b.context);
  for (const WriterComponents& wc : b.writers) {
    xmlNode* n = Writer_::child(r, "writerComponents");
    Writer_::guid(n, "instanceId", wc.instanceId);
    Writer_::guid(n, "writerId", wc.writerId);
    for (const ChosenComponent& c : wc.components) {
      xmlNode* m = Writer_::child(n, "component");
      Writer_::number(m, "type", c.type);
      Writer_::text(m, "logicalPath", c.logicalPath);
      Writer_::text(m, "name", c.name);
      Writer_::number(m, "succeeded", c.succeeded);
    }
  }
  return out.finish();
}

}  // namespace host::vssdoc
