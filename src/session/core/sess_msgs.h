// Numbers of the repository messages the session layer issues.
#pragma once

enum : int {
  MSG_SESS_CRC_VERB_MISMATCH = 1867,   // announced verb name, received verb name
  MSG_SESS_CRC_VERSION = 1871,         // CRC version (d), new CRC mode (d)
  MSG_SESS_DOWNLEVEL_SERVER = 1978,
  MSG_SESS_DOWNLEVEL_AGENT = 1979,
  MSG_SESS_DOWNLEVEL_BOTH = 1980,
  MSG_SESS_DOWNLEVEL_LEVELS = 1981,    // server v.r.l.s, agent v.r.l.s (8 x d)
  MSG_SESS_OPEN_FAILED = 9020,         // rc (d)
  MSG_SESS_INIT_START = 20001,
  MSG_SESS_INIT_DONE = 20006,
  MSG_SESS_OPEN_REFUSED = 20007,       // state name
  MSG_SESS_OPEN_START = 20009,
  MSG_SESS_OPEN_CONNECTED = 20012,
  MSG_SESS_OPEN_DONE = 20022,
  MSG_SESS_RECV_REFUSED = 20023,       // state name
  MSG_SESS_RECV_HEADER_FAILED = 20024, // rc (d)
  MSG_SESS_RECV_BODY_FAILED = 20025,   // rc (d)
  MSG_SESS_SEND_REFUSED = 20027,       // state name
  MSG_SESS_SEND_FAILED = 20028,        // rc (d)
  MSG_SESS_FLUSH_REFUSED = 20030,      // state name
  MSG_SESS_FLUSH_FAILED = 20031,       // rc (d)
  MSG_SESS_FLUSH_DONE = 20032,
  MSG_SESS_CLOSE_REFUSED = 20033,      // state name
  MSG_SESS_CLOSE_SIGNOFF = 20034,
  MSG_SESS_CLOSE_FAILED = 20035,       // rc (d)
  MSG_SESS_CLOSE_DONE = 20036,
  MSG_SESS_TERM_REFUSED = 20037,       // state name
  MSG_SESS_TERM_START = 20038,
  MSG_SESS_TERM_DONE = 20040,
  MSG_SESS_STATE_CHANGE = 20051,       // operation, old state, new state
  MSG_SESS_INIT_REFUSED = 20052,       // state name
  MSG_SESS_RECV_WAIT_HV = 20761,
  MSG_SESS_RECV_WAIT = 20762,
  MSG_SESS_RECV_HEADER_LOST = 20763,
  MSG_SESS_RECV_BODY_LOST = 20764,
  MSG_SESS_RECEIVED = 20765,           // length (u), code (x), name
  MSG_SESS_SENDING = 20768,            // length (u), code (x), name
  MSG_SESS_SENT_HV = 20770,            // length (u), code (x), name
  MSG_SESS_SENT = 20771,
  MSG_SESS_SEND_LOST_HV = 20772,
  MSG_SESS_SEND_LOST = 20773,
};
