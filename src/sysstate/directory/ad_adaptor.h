// ADAdaptor: the client's handle on one directory service instance, for the
// restore of single directory objects: the own domain's live directory, a
// named server's with a user and password, or a snapshot of the directory
// database mounted for the adaptor's life.
//
// Error convention: inside the adaptor a failure is a thrown int, a client
// return code; operations with an int result catch it and return it, the
// others throw it on. A null or empty required argument is 109, an
// allocation failure 102. Strings are wide (qsChar), owned ones come from
// the tracked allocator (StrDup / StrFree).
//
// An adaptor is created, used and destroyed on one thread.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/nls/dates.h"
#include "common/string/qschar.h"
#include "common/util/linked_list.h"
#include "host/ads/ads.h"

// The deleted-object tag in the first RDN of a tombstone's DN: backslash,
// digit zero, then "ADEL:".
inline constexpr const qsChar* kAdDeleteTag = u"\\0ADEL:";

// Three names of an ancestor list: the DN, the DN it takes when brought
// back (tombstones only, else null) and the display name; all owned.
struct adNames {
  qsChar* dn;
  qsChar* newDN;
  qsChar* displayName;
};
// A new record with copies (newDN may be null); throws 109 for a null DN,
// 102.
adNames* newAdNames(const qsChar* dn, const qsChar* newDN, const qsChar* displayName);
// Element-free callback of lists of adNames; frees the record.
void freeAdNamesCallback(void* data);
int freeAdNames(adNames* names);

// One attribute of a search row.
enum : uint8_t { AD_ATTR_TEXT = 0, AD_ATTR_BOOLEAN = 1, AD_ATTR_DATES = 2 };
struct ADAttrValue {
  uint8_t kind;
  qsChar* name;
  int32_t intValue;
  uint8_t count;
  void* data;  // kind 0: wide text; kind 2: count x 7-byte qsDate; kind 1: null
};
int freeAttrValue(ADAttrValue* entry);
void freeAttrValueCallback(void* data);
int attrValueSortCompare(const void* a, const void* b, void* user);

// One enumerated object (all in the output list's pool).
struct ADObjectEntry {
  qsChar* objectName;
  qsChar* distinguishedName;
  qsChar* displayName;
  qsDate* whenChanged;
  qsLinkedList* attrValues;
};

// A search context.
struct ADSearch {
  host::ads::DirObject* search;
  host::ads::SearchHandle handle;
};

// The value buffer of a search row: grows so that it holds chars
// characters and a terminator (2 x chars + 2 bytes): by 8,192 bytes, or by
// what is missing when that is still short. Throws 102.
qsChar* CheckBuffSize(qsChar* buffer, uint32_t chars, uint32_t* sizeBytes);

// Name helpers (no adaptor state).
// The first occurrence of ch that no backslash escapes, or null.
const qsChar* findUnescaped(const qsChar* s, qsChar ch);
// Splits at the first unescaped comma: *rdn (and *rest when asked) become
// owned copies; answers the comma's place in dn, or null for one RDN.
// Throws 109 for a null or empty DN or no rdn output, 102.
const qsChar* SplitDN(const qsChar* dn, qsChar** rdn, qsChar** rest);
// Whether dn lies strictly below ancestor (case-insensitive). Throws 109.
bool isDescendantDN(const qsChar* dn, const qsChar* ancestor);
// "(distinguishedName=" + the DN escaped for a filter value + ")": RFC 4515
// escapes for "\" "(" ")" "*" and NUL, owned. Throws 109, 102.
qsChar* DNSearchArg(const qsChar* dn);
// A filter value escaped by RFC 4515 (owned). Throws 102.
qsChar* escapeFilterValue(const qsChar* value);
// Removes a DN's escapes in place.
void unescapeName(qsChar* s);
// Parses "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (hex of either case)
// into the 16-byte GUID (fields in machine order). Throws 109 for null or
// empty text, 5824 for text that does not fit.
uint8_t* StringToGUID(uint8_t* guid, const qsChar* text);
// The GUID of an octet-string column value. Throws 109 without a value.
void GUIDFromOctetString(const host::ads::SearchColumn* column, uint8_t* guid);
// "{...}" upper-case text of a GUID (39 characters with the terminator).
void GUIDToString(const uint8_t* guid, qsChar* out);
// Whether a restore writes the attribute (false for the skip list).
bool isRestorableAttr(const qsChar* name);
// Orders ADObjectEntry records parents first, equal DNs newest first.
int tombstoneSortCompare(const void* a, const void* b, void* user);

// Result mapping: return only for success, else throw the mapped code.
void hrMapRC(host::HRESULT hr, const char* opName, const char* callName);
void ldapMapRC(int ldapRc, const char* opName, const char* callName);

// The draw of the snapshot mount's port probes: 0 and a 32-bit number, or
// nonzero for a failure. Null (the default) is the system's secure
// generator; tests fix the ports with their own.
using AdPortDraw = uint32_t (*)(uint32_t* out);
void adSetPortDraw(AdPortDraw draw);

class ADTreeNode;
struct RestStatusInfo;
// The restore engine's status callback (restore/control/rest_obj.h).
using ADNotifyFn = int (*)(int msgType, RestStatusInfo* info, void* tasklet, int result, uint32_t value1,
                           uint32_t value2, double elapsed, int value3);

class ADAdaptor {
 public:
  // Own domain / named server with credentials / mounted snapshot; *rc is
  // the construction's result.
  explicit ADAdaptor(int* rc);
  ADAdaptor(const char* server, const char* user, const char* password, int* rc);
  ADAdaptor(const qsChar* dbPath, int* rc);
  ~ADAdaptor();
  ADAdaptor(const ADAdaptor&) = delete;
  ADAdaptor& operator=(const ADAdaptor&) = delete;

  // Names, exclusions.
  bool isTombstoneDN(const qsChar* dn);
  qsChar* GetDisplayName(const qsChar* dn);
  qsChar* MakeADsPath(const qsChar* dn);
  bool isExcluded(const qsChar* dn);

  // Operations on one object.
  void* OpenObject(const qsChar* dn, const host::Guid& iid);
  int CheckConnection();
  void GetDeletedObjectsContainer();
  bool ObjectExists(const qsChar* dn);
  int CreateObject(const qsChar* parentDN, const qsChar* rdn, host::ads::AdsAttrInfo* attrs, uint32_t count);
  int ModifyObjectAttr(const qsChar* dn, host::ads::AdsAttrInfo* attrs, uint32_t count);
  int DeleteObject(const qsChar* dn);
  int ReanimateTombstone(const qsChar* deletedDN, const qsChar* newDN);

  // Searches.
  ADSearch* SearchInitTombstone(ADSearch* s, const qsChar* searchArg, bool allAttrs);
  ADSearch* SearchInitLive(ADSearch* s, const qsChar* filter, bool allAttrs);
  qsChar* SearchNext(host::ads::DirObject* search, host::ads::SearchHandle handle, int pool,
                     qsLinkedList** list);
  void SearchClose(ADSearch* s, host::ads::AdsAttrInfo* attrs, host::ads::SearchColumn* columns,
                   uint32_t columnCount);
  static int AddAttrValue(qsLinkedList* list, const qsChar* name, const void* value, int32_t intValue,
                          host::ads::AdsType type, uint32_t valueCount, int pool, bool atHead);

  // Group membership (source null in remove mode). Only bad arguments
  // throw (109); every other failure is traced and skipped.
  void RestoreUserMembership(const qsChar* dn, ADAdaptor* source, qsLinkedList* groups, bool remove);
  void RestoreGroupMembership(const qsChar* dn, ADAdaptor* source, bool remove);
  void RestoreUserMembershipUsingList(const qsChar* dn, qsLinkedList* groups, bool remove);

  // Enumeration. Output lists are pool-backed lists of ADObjectEntry (or,
  // from EnumerateTombstoneSubtree, of string pairs).
  int SearchAD(const qsChar* filter, bool allAttrs, qsLinkedList* out);
  // depth 0 the object, 1 its children, 2 the object and its subtree. The
  // first failure of a child's enumeration other than 5822 is the result;
  // what was listed stays listed.
  int EnumerateAD(const qsChar* searchArg, bool allAttrs, qsLinkedList* out, int depth);
  qsLinkedList* GetAncestorList(const qsChar* dn, qsChar** newDN, bool deletedOnly, bool excludeSelf);
  int EnumerateDeletedObjects(const qsChar* searchArg, bool allAttrs, qsLinkedList* out, ADTreeNode* tree);
  int EnumerateTombstoneSubtree(const qsChar* dn, qsLinkedList* out);

  // Restore of one object.
  uint32_t AttrInfoList(const qsChar* dn, host::ads::AdsAttrInfo** attrs, host::ads::SearchColumn** columns,
                        uint8_t* guid, ADSearch* search, qsLinkedList* memberOf);
  void StripObject(const qsChar* dn);
  int ReanimateTombstone(const uint8_t* guid, const qsChar* dn);
  int MakeTombstonePath(const qsChar* dn, ADNotifyFn notify, RestStatusInfo* info, void* tasklet);
  // 0; 5829 when restored but some attribute write failed (each logged
  // with message 5837, one event 88); else the code that ended it. An
  // object that exists is updated in place: the snapshot's values replace
  // its own, its values the snapshot lacks are removed, memberships change
  // by difference; a failed write leaves that attribute as it was.
  int RestoreObject(const qsChar* dn, ADAdaptor* source, ADNotifyFn notify, RestStatusInfo* info, void* tasklet);

  const qsChar* ldapPathText() const { return ldapPath; }
  const qsChar* domainDNText() const { return domainDN; }
  const qsChar* deletedObjectsDNText() const { return deletedObjectsDN; }
  uint16_t port() const { return ldapPort; }
  pid_t mountPid() const { return mountProcess; }
  bool mounted() const { return mountStarted; }

 private:
  void clearMembers();
  int updateInPlace(const qsChar* dn, ADAdaptor* source, host::ads::AdsAttrInfo* attrs, uint32_t count,
                    qsLinkedList* sourceGroups, ADNotifyFn notify, RestStatusInfo* info, void* tasklet);
  int writeChecked(const qsChar* dn, host::ads::AdsAttrInfo* attr, bool* warned, ADNotifyFn notify,
                   RestStatusInfo* info, void* tasklet);
  // Ends the mount when one was started (ad_mount.cpp).
  void stopMount();

  qsChar* serverName = nullptr;
  qsChar* ldapPath = nullptr;
  qsChar* userName = nullptr;
  qsChar* password = nullptr;
  qsChar* domainDN = nullptr;
  qsChar* deletedObjectsDN = nullptr;
  host::ads::DirObject* deletedObjectsContainer = nullptr;
  uint16_t ldapPort = 0;
  pid_t mountProcess = -1;
  int childStdinRead = -1;
  int childStdinWrite = -1;
  int childOutputRead = -1;
  int childOutputWrite = -1;
  bool mountStarted = false;
  uint32_t excludedCount = 0;
  qsChar** excludedDNs = nullptr;
};
