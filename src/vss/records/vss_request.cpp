/*
 * Makes, links and frees the records of a VSS backup, and answers the path, pattern and flag
 * questions asked about them. A list gets its element free function when it is created, so
 * destroying the list also disposes of its records. Accessors create a missing list on demand,
 * while the release and take functions null the field they empty, so a later free of the owner no
 * longer reaches that list. The group block functions pack date, destination and flags through the
 * snapshot block encoder.
 */
#include "vss/records/vss_request.h"

#include <algorithm>
#include <new>

#include "common/string/str_funcs.h"
#include "common/util/rc.h"
#include "diskmap/snap_version_info.h"
#include "fileio/attrib/attrib_wire.h"
#include "operation/objsets/obj_enum.h"

// The encoder's parameter is spelled as 24 bytes while vssGroupBlockToAttrib sizes its buffer by
// kBytes; the two must agree or the encoding would not fit the buffer.
static_assert(snapinfo::kBytes == 24, "the VSS group block is the snapshot version block");

namespace {

void freeObjEntryFn(void* entry) { objEnumFreeObjEntry(static_cast<objEnumObjEntry*>(entry)); }

}  // namespace

// The list held so far is destroyed before the new one is taken. Without the self test, reset()
// would destroy the very list that was to be kept.
vssFileList& vssFileList::operator=(vssFileList&& o) noexcept {
  if (this != &o) {
    reset();
    list_ = o.release();
  }
  return *this;
}

qsLinkedList* vssFileList::get() {
  if (list_ == nullptr) list_ = qsListCreate(freeObjEntryFn, 0);
  return list_;
}

qsLinkedList* vssFileList::release() {
  qsLinkedList* l = list_;
  list_ = nullptr;
  return l;
}

void vssFileList::reset() {
  qsListDestroy(list_);
  list_ = nullptr;
}

// A request is returned only with its component list in place; when that list can't be made, a
// plain delete is enough because nothing else is owned yet.
vssRequest* vssNewRequest() {
  auto* r = new (std::nothrow) vssRequest();
  if (r == nullptr) return nullptr;
  r->componentList = qsListCreate(vssFreeComponentFn, 0);
  if (r->componentList == nullptr) {
    delete r;
    return nullptr;
  }
  return r;
}

// Both lists are raw pointers that the struct's destructor would not free, so they are destroyed
// before the request itself.
int vssFreeRequest(vssRequest* request) {
  if (request == nullptr) return 0;
  qsListDestroy(request->componentList);
  qsListDestroy(request->volumeList);
  delete request;
  return 0;
}

void vssFreeRequestFn(void* request) { vssFreeRequest(static_cast<vssRequest*>(request)); }

vssComponent_t* vssNewComponent() { return new (std::nothrow) vssComponent_t(); }

int vssFreeComponent(vssComponent_t* component) {
  delete component;
  return 0;
}

void vssFreeComponentFn(void* component) { vssFreeComponent(static_cast<vssComponent_t*>(component)); }

// Takes the component over in every outcome: on a non-zero return it is already freed, so the
// caller must not touch or free it again.
int vssAddComponent(vssRequest* request, vssComponent_t* component) {
  if (request == nullptr || component == nullptr) {
    vssFreeComponent(component);
    return RC_INVALID_PARM;
  }
  if (request->componentList == nullptr) request->componentList = qsListCreate(vssFreeComponentFn, 0);
  if (request->componentList == nullptr || request->componentList->addLast(request->componentList, component) == nullptr) {
    vssFreeComponent(component);
    return RC_NO_MEMORY;
  }
  return 0;
}

// freeFn counts only in the call that creates the list; later calls get the existing list and
// their freeFn is ignored.
qsLinkedList* vssVolumeList(vssRequest* request, qsListFreeFn freeFn) {
  if (request == nullptr) return nullptr;
  if (request->volumeList == nullptr) request->volumeList = qsListCreate(freeFn, 0);
  return request->volumeList;
}

qsLinkedList* vssTakeVolumeList(vssRequest* request) {
  if (request == nullptr) return nullptr;
  qsLinkedList* l = request->volumeList;
  request->volumeList = nullptr;
  return l;
}

// The first spelling stays: after "C:\", adding "c:\" returns 0 and changes nothing. A null
// component also gives 0.
int vssAddComponentVolume(vssComponent_t* component, const std::u16string& volume) {
  if (component == nullptr) return 0;
  for (const std::u16string& v : component->volumeList)
    if (StriCmp(v.c_str(), volume.c_str()) == 0) return 0;
  component->volumeList.push_back(volume);
  return 1;
}

bool vssGroupPathWithin(std::u16string_view nodePath, std::u16string_view fullPath) {
  if (nodePath.empty() || fullPath.size() < nodePath.size() || fullPath.compare(0, nodePath.size(), nodePath) != 0)
    return false;
  // The size test above keeps the index in range. "Top\DB1" has 7 characters, so index 7 decides:
  // "Top\DB1\Log" has "\" there and matches. A node path that itself ends in "\" needs no further
  // separator.
  return fullPath.size() == nodePath.size() || nodePath.back() == u'\\' || fullPath[nodePath.size()] == u'\\';
}

vssGroupNode* vssFindGroupNode(qsLinkedList* nodes, std::u16string_view fullPath, uint8_t destination) {
  if (nodes == nullptr) return nullptr;
  for (qsListNode* n = nodes->getNext(nodes, nullptr); n != nullptr; n = nodes->getNext(nodes, n)) {
    auto* g = static_cast<vssGroupNode*>(n->data);
    if (g != nullptr && g->destination == destination && vssGroupPathWithin(g->path, fullPath)) return g;
  }
  return nullptr;
}

void vssFreeGroupNodeFn(void* node) { delete static_cast<vssGroupNode*>(node); }

int vssGroupNodeMatch(const void* node, const void* key) {
  const auto* g = static_cast<const vssGroupNode*>(node);
  const auto* k = static_cast<const vssGroupNode*>(key);
  if (g == nullptr || k == nullptr) return 1;
  // The conditional applies to the whole && expression: 0 means found, 1 not found. The roles are
  // not symmetric, as the node's path must be the shorter or equal one.
  return g->destination == k->destination && vssGroupPathWithin(g->path, k->path) ? 0 : 1;
}

// A missing entry, pattern or key is compared as empty text, so an entry without a pattern equals
// a null key. "a.txt" against key "b.txt" gives 2, the reverse 1.
int vssFileEntryCompare(const void* entry, const void* key) {
  const auto* e = static_cast<const objEnumObjEntry*>(entry);
  const auto* k = static_cast<const qsChar*>(key);
  const qsChar* spec = e != nullptr && e->filePattern != nullptr ? e->filePattern : u"";
  const int c = StriCmp(spec, k != nullptr ? k : u"");
  return c == 0 ? 0 : c < 0 ? 2 : 1;
}

uint16_t vssGroupCreatedFlags(bool selectable) {
  return static_cast<uint16_t>(VSS_GROUP_CREATED | (selectable ? VSS_GROUP_SELECTABLE : 0));
}

// Other bits survive: a selectable leader goes from 0x2001 to 0x2002.
uint16_t vssGroupUpdatedFlags(uint16_t flags) {
  return static_cast<uint16_t>((flags & ~VSS_GROUP_CREATED) | VSS_GROUP_UPDATED);
}

namespace {

snapVersionInfo groupInfo(const qsDate& date, uint8_t destination, uint16_t flags) {
  snapVersionInfo info;
  info.backupDate = date;
  info.provider = 0;
  info.destType = destination;
  info.status = flags;
  info.copyType = 0;
  return info;
}

}  // namespace

void vssGroupBlockEncode(const qsDate& date, uint8_t destination, uint16_t flags, uint8_t out[24]) {
  snapInfoEncode(groupInfo(date, destination, flags), out);
}

// Encodes to wire order first and converts from there, so the record and the wire form come from
// the same encoder. The conversion's return code is passed on.
int vssGroupBlockToAttrib(const qsDate& date, uint8_t destination, uint16_t flags, Attrib* record) {
  if (record == nullptr) return RC_INVALID_PARM;
  uint8_t block[snapinfo::kBytes];
  vssGroupBlockEncode(date, destination, flags, block);
  return lbNetToDepAttrib(&record->dep, block, ATTRIB_DEP_SHORT);
}
