// Server option sets: the option values and include-exclude statements a
// server keeps for a node and sends at sign-on, and the rules that decide,
// entry by entry, whether the server's value replaces the local one.
//
// The option-set data of an OptQryResp is a run of records (integers
// big-endian):
//   0  u16  record length, these five header bytes included (5 or more)
//   2  u16  option id (the client's permanent option ids)
//   4  u8   force flag: not 0 when the server enforces the value
//   5  ...  option text, record length - 5 bytes, no terminator, in the
//           server's character set
// The next record starts right after the text. Every length is checked
// against the bytes received before it is used: a record whose length is
// below 5 or runs past the data ends the walk with RC_MALFORMED_REPLY,
// and nothing after it is applied.
//
// Forced entries always win; ordinary ones only where the local value did
// not come from the options file, the program or the preferences editor.
// Options that name commands to run (the pre and post schedule and
// snapshot commands) are logged every time a server set gives them a value,
// with the server as their source.
//
// The session layer (above this library) asks for the set: it registers the
// query operations with optSetServerSetServices at start-up. Nothing here
// takes a lock; the set is applied on the thread that checks the session.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/nls/msg_numbers.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"
#include "common/util/service_table.h"

struct optStruct;
struct Sess;

// Header bytes of one record.
constexpr uint32_t OPT_SERVER_RECORD_HEADER = 5;

// What optSenQuery needs of the session.
struct optServerSetServices {
  // Opens the query (BeginTxn, OptQry). 0 or the send's code.
  int (*sendQuery)(Sess* sess);
  // The next piece of the reply: 140 with the option data inside the verb
  // received (valid until the next receive), 0 at the end, the server's
  // abort reason, 136 for another verb, or the receive's code.
  int (*nextReply)(Sess* sess, const uint8_t** data, uint32_t* length);
  // The session's option block.
  optStruct* (*options)(Sess* sess);
  // 1 when the server's texts are EBCDIC (they are converted in place).
  int (*textIsEbcdic)(Sess* sess);
  void (*ebcdicToAscii)(uint8_t* bytes, size_t length);
  // After the set: ENCRYPTKEY GENERATE needs the session's generated
  // encryption-key password; made here when the session has none.
  void (*ensureKeyPassword)(Sess* sess);

  template <class F>
  static void forEachMember(F&& f) {
    f("sendQuery", &optServerSetServices::sendQuery);
    f("nextReply", &optServerSetServices::nextReply);
    f("options", &optServerSetServices::options);
    f("textIsEbcdic", &optServerSetServices::textIsEbcdic);
    f("ebcdicToAscii", &optServerSetServices::ebcdicToAscii);
    f("ensureKeyPassword", &optServerSetServices::ensureKeyPassword);
  }
};
// Takes the table's non-null members (copied); the others stay as they
// are. Null unregisters every member (tests).
void optSetServerSetServices(const optServerSetServices* services);
// The members in force (null: not registered).
const optServerSetServices& optServerSetServicesInForce();

// Queries the server option set of the session's block and applies it.
// Answers the query's rc, the reply parser's first answer other than 140
// (0 at a normal end, the server's abort reason otherwise), or
// RC_MALFORMED_REPLY for a record that does not fit. RC_NOT_BUILT when
// no session layer has registered its operations.
int optSenQuery(Sess* sess);

// Walks one piece of option-set data and applies each record with
// ConvertInclExcl and optApplyServerOption; a single entry's rc does not
// stop the walk. ebcdicToAscii (may be null) converts each text in place
// first. 0, or RC_MALFORMED_REPLY at the first record that does not
// fit (nothing after it is applied).
int optApplyServerSetData(optStruct* opt, const uint8_t* data, uint32_t length,
                          void (*ebcdicToAscii)(uint8_t* bytes, size_t length));

// The option id to apply for an entry: ids other than INCLEXCL unchanged;
// for INCLEXCL the whole statement in text is rewritten in place to the text
// after its first token and the token's statement id is answered, or 0
// (skip) when the token names no statement a server may send.
int ConvertInclExcl(char* text, int id);

// Applies one entry to the block: 0, 400 (no such option, or the tables
// disagree), 417 (not accepted from a server), 418 (a local value stands),
// or the rc of the set. A set failure is logged with message 2038.
int optApplyServerOption(optStruct* opt, int id, const char* text, int force);

// Whether a server set may always apply the option, whatever the name
// table's flags and the local source say.
bool optServerAlwaysApplies(int id);
