// BsetSessionManager: the backup-set mode of the embedded virtual server
// ("VS_ObjectSetMode"). It plays the server for a client that queries or
// restores a backup set kept on local files or tapes: it signs the client
// on (this mode exchanges no password: every node name is accepted), lets
// it open and close transactions, and hands the backup-set queries and the
// no-query restore to their handlers, which read the set through the
// connection's media session (media/pvr_session.h).
//
// One manager serves every connection of the process at once: it holds
// only its stateless codec; what belongs to a connection lives in the
// locals of vsSessionManager and in the session's attributes (the media
// session as the session's owned object, attribute 17).
#pragma once

#include "vserver/vs_cu.h"
#include "vserver/vs_modes.h"

class DccPvrSession;
class DccVirtualServerSession;

class BsetSessionManager : public vsModeManager {
 public:
  BsetSessionManager() = default;
  ~BsetSessionManager() override = default;

  // The conversation of one connection: 0 after SignOff; 113 for a verb
  // its state does not take outside a transaction; a handler's result
  // other than 0 and 3002; the receive's error; 102 without a buffer
  // object. The media session, when one was opened, is dismounted and
  // deleted before it returns.
  int vsSessionManager(DccVirtualServerSession* s);
  int runSession(DccVirtualServerSession* s) override { return vsSessionManager(s); }

  // SignOn, then SignOnEnhanced, answered with SignOnEResp, SignOnResp and
  // AuthResult (AuthResultEx when the node and the user id are equal).
  int vsBsetSignOn(DccVirtualServerSession* s);
  // The connection's media session, made when needed, with volume 1
  // mounted (or rewound): every request reads the set from its start.
  int vsOpenMedia(DccVirtualServerSession* s, DccPvrSession** media);
  // The reason an end of transaction or of a no-query restore carries for
  // a result.
  static int vsMapRcToReason(int rc);

  // The request handlers (bset_handlers.cpp), each with its request verb
  // in the session's buffer object. Each opens the media session, finds
  // the object set of the request's node and answers from the set's
  // stream; a failure to read the set is told to the client as the reason
  // of the EndTxn (and of the EndObjectNoQueryRestore) that ends the
  // answer, and the conversation goes on (0). Other results (a request
  // that does not parse, a failed exchange with the client) end it.
  //
  // The object set's description (ObjectDescQryResp).
  int DoObjectDescQuery(DccVirtualServerSession* s);
  // The set's header itself (ObjectSetInsNorm).
  int DoObjectSetQuery(DccVirtualServerSession* s);
  // Every member but the file spaces, as its ObjectInsNorm and as an
  // ObjectSetTOC answer for each entry of the table of contents.
  int DoObjectSetContentsQuery(DccVirtualServerSession* s);
  // One FSQryRespEnhanced for each file space of the set the request's
  // file-space name matches; EndTxn reason 2 when none does.
  int DoObjectSetFsQuery(DccVirtualServerSession* s);
  // The members the requests select, each with its data verbs as the set
  // holds them, after the set's header; then EndTxn, the client's answer,
  // and EndObjectNoQueryRestore with the same reason (2 when nothing was
  // selected). Requests flagged as not the last are gathered first: one
  // stream answers them all.
  int DoObjectNoQueryRestore(DccVirtualServerSession* s);

 private:
  DccVirtualServerCU codec_;
};

// The factory the client registers (client_modules.cpp): a new manager, or
// null with *rc 102.
vsModeManager* vsNewBackupSetManager(int* rc);
