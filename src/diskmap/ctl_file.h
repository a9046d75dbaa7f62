// The volume-mapping control file's reader and writer (the layout is in
// ctl_file_format.h): a list of volMapNode_t, one per source/target volume
// pair, with the LUN serials of both volumes.
//
// No lock: an object belongs to one thread at a time.
#pragma once

#include "common/string/qschar.h"
#include "common/util/linked_list.h"

// One volume pair. Every string and both lists are owned (tracked
// allocator). The LUN lists hold qsChar* serials, at corresponding
// positions; they are null when one of the volumes had no disk chain.
struct volMapNode_t {
  qsChar* srcVolume;
  qsLinkedList* srcLuns;
  qsChar* tgtVolume;
  qsLinkedList* tgtLuns;
};

// Key of ctlMatchVolMapNode.
struct volMapKey_t {
  const qsChar* srcVolume;
  const qsChar* tgtVolume;
};

class CtlFile {
 public:
  virtual ~CtlFile();
};

class WinMDCtlFile : public CtlFile {
 public:
  WinMDCtlFile();
  // Destroys the volume map list.
  ~WinMDCtlFile() override;

  // Reads fileName into a new list (the old one is destroyed first). The
  // reader pairs the values of each pair line on that line alone. A LUN
  // line's pairs are put at the head of the lists, so both hold the LUNs in
  // the reverse order of the file.
  // 0; RC_FILE_NOT_FOUND (104) when the file cannot be opened (the old list
  // stays); RC_NO_MEMORY; RC_INVALID_FORMAT (115) for a keyword without a
  // value, a pair line with an odd number of values, a pair line outside
  // a VOLUME_INFO_BEGIN/END block, or a block that ends (or the file ends)
  // without its volume pair. After 102 or 115 the object holds no
  // list. Message 5250 goes to the error log and the trace for each failure
  // but the open.
  virtual int ctlReadConfigFromFile(const qsChar* fileName);
  // Appends the header and every node of the list (head to tail) to
  // fileName, which is created when missing. 0; RC_INVALID_PARM, nothing
  // written, when a node lacks its source or target name;
  // RC_FILE_NOT_FOUND (104) when it cannot be opened; RC_WRITE_FAILED when
  // a line or the close fails.
  virtual int ctlWriteConfigToFile(const qsChar* fileName);
  // The name last passed to a read, a write or ctlSetFileName (borrowed).
  virtual const qsChar* ctlGetFileName();
  virtual void ctlSetFileName(const qsChar* fileName);

  // The list: null, the reader's result, or one handed in for the writer
  // (the object owns it then; its free callback must be ctlFreeVolMapNode).
  qsLinkedList* volMapList() const { return volMapList_; }
  void setVolMapList(qsLinkedList* list);

 private:
  const qsChar* fileName_ = nullptr;
  qsLinkedList* volMapList_ = nullptr;
};

// List find callback: 0 when node's source and target names equal the
// key's (case-sensitive), else 2.
int ctlMatchVolMapNode(const void* node, const void* key);
// Frees the names, destroys the LUN lists and frees the node; the map
// list's free callback. Null does nothing.
void ctlFreeVolMapNode(void* node);
// A new zeroed node from the tracked allocator; null when memory runs out.
volMapNode_t* ctlNewVolMapNode();
