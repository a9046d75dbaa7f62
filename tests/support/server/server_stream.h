// The stand-in's streams of stored objects back to a client, for one
// connection: retrieves (ObjRtrv, ObjRtrvEnhanced) inside a transaction
// of their own, no-query restores (NoQueryRestore, NoQueryRestoreEnh) with
// their restartable record, the list of those records (RestoreQry), and
// the keys of objects (deciphered at insert, sealed under the machine
// secret, enciphered again for the session that restores them).
//
// A retrieve: every id must name a version (repository 11), an archive
// copy (10) or either (1, 12) of the session's node, else the EndTxn
// answers abort with reason 104 and no data goes out. Then per id, in the
// order given: BeginObjData (BeginObjDataEnhanced with the key when the
// object has one), its bytes exactly as inserted in Data verbs (unless an
// object fault of the configuration damages them), EndObjData;
// the server's EndTxn commits.
//
// A no-query restore selects the node's versions of the file space whose
// path (hl then ll) matches the qualifier (its wildcards those of the
// wire, kept within the directory named when the options block's third
// byte says no subdirectories, 2), of the type asked (5: files and directories, 255 any), the active
// ones or those active at the point in time, files of at least the
// minimum size; they go in restore order (the order they were stored in),
// each as its header, its data and EndObjData, an EndTxn (answered with
// EndTxnResp) after every maxTxnByteLimit bytes, and EndNoQueryRestore at
// the end. From its first object to its end the restore is recorded in the
// inventory; restart 1 streams it again from the object in flight, restart
// 2 ends it; an unknown restart gets EndNoQueryRestore with reason 2.
//
// The scripted faults of the configuration apply to both streams. Every
// function returns 0 or the code that ends the connection (-1 for the
// drop fault, RC_UNEXPECTED_VERB for a refused verb).
#pragma once

#include <cstdint>
#include <string>

#include "server_cu.h"
#include "vserver/vs_cu.h"

class DccVirtualServerSession;

namespace qelserver {

class StorageServer;
struct VersionRecord;
struct FileSpaceRecord;
struct TxnInsert;

class StreamServer {
 public:
  StreamServer(StorageServer& server, DccVirtualServerSession* s) : server_(server), s_(s) {}

  // The verb in hand, checked and handed back by each.
  int retrieve(uint8_t* v);
  int noQueryRestore(uint8_t* v);
  int restoreQuery(uint8_t* v);
  // ObjectNoQueryRestore, the node's active versions standing for its
  // backup set: every request of the restore read (until the last), what
  // they select streamed as the set's entries (ObjectInsNorm, data,
  // EndObjData) and ended with EndObjectNoQueryRestore (reason 2 when
  // nothing matched).
  int objectSetRestore(uint8_t* v);

  // An insert's key field as it came (enciphered for this session when the
  // session enciphers keys), sealed into t->sealedKey: 0, or the abort
  // reason (the field opens to no key of the prefix's form).
  uint8_t sealInsertKey(const std::string& field, TxnInsert* t);

  // The connection ends: a stream that was running stays recorded with its
  // object in flight.
  void connectionEnds();

 private:
  struct Object;
  struct Request;
  int stream(Object& o, bool nqr, bool* skipped, Request& req);
  // One stored version as it goes out.
  Object outgoing(const VersionRecord& r, const FileSpaceRecord& space) const;
  int sendData(const Object& o, uint8_t* reason, Request& req);
  int answer(uint32_t want, uint8_t* resp);
  int endTxn(uint8_t reason);
  bool keyField(const std::string& sealed, std::string* field, Request& req);
  std::string node() const;

  StorageServer& server_;
  DccVirtualServerSession* s_;
  DccVirtualServerCU cu_;
  StandInCU scu_;
  int streamed_ = 0;          // objects of this connection gone out whole
  int ordinal_ = 0;           // objects of the current stream so far
  uint32_t running_ = 0;      // the no-query restore's record, while it streams
  uint64_t inFlight_ = 0;
};

}  // namespace qelserver
