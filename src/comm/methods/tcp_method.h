// The TCP/IP communication method: method 1 (IPv4, names resolved by the
// IPv4 host look-up) and method 6 (family-independent resolution, IPv6 and
// IPv4). It connects to the server named by the object's private area
// (comm_settings.h), buffers small writes, sends large ones directly,
// receives in pieces, and closes or aborts.
//
// Writes of up to kTcpDirectSendThreshold bytes are gathered in a send
// buffer of TCPBUFFSIZE bytes that goes out when it is full, on a flush,
// before every receive and on close; larger writes first send what is
// buffered and then go out directly. Nothing buffered is ever dropped: a
// flush with data sends the buffered bytes first.
//
// A receive waits for the peer's bytes, and a send for the peer to take
// them, at most commPeerSilenceSeconds() (comm_settings.h) in all, measured
// on host::clock() in slices of the poll delay: a peer silent for longer
// ends the call with RC_TCP_FAILED, the error kWsaEtimedout and message 1005
// (receive) or 1006 (send). Over TLS each wait of the channel has the same
// bound.
//
// Threads: one thread reads and writes a connection (the session's lock);
// writes and flushes also take the connection's own recursive lock.
// psTcpForceClose may be called from any thread: it marks the connection
// aborted, wakes a receive or send blocked in its readiness wait and shuts
// the sockets down; the owner's call then ends with RC_TCP_ABORTED and the
// owner's close releases the sockets.
//
// Return codes beside 0: RC_TCP_FAILED (-50), RC_TCP_NAME_NOT_RESOLVED
// (-53), RC_TCP_ABORTED (-58), 102 out of memory, 206 the socket layer's
// clean-up failed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "comm/core/comm_obj.h"
#include "common/string/qschar.h"
#include "common/util/rc.h"

// Constants of the method.
constexpr int kTcpConnectAttempts = 5;
constexpr uint64_t kTcpConnectWaitMs = 30000;       // per attempt, and of name-lookup retries
constexpr uint64_t kTcpConnectRetryPauseMs = 1000;  // between two connect attempts
constexpr uint64_t kTcpLookupRetryPauseMs = 1000;   // between two temporary look-up failures
constexpr int64_t kTcpPollDelayMs = 500;            // every readiness wait (POLLDELAYTIME)
// Keepalive of every connection: a peer whose host is gone or whose network
// is cut answers no probe, and the connection ends about two minutes after
// the last traffic instead of when the system's defaults (two hours) say.
constexpr int kTcpKeepAliveIdleSeconds = 60;
constexpr int kTcpKeepAliveIntervalSeconds = 10;
constexpr int kTcpKeepAliveProbes = 6;
constexpr int kTcpAbortSendTimeoutMs = 30000;       // SO_SNDTIMEO after an abort
constexpr uint32_t kTcpDirectSendThreshold = 16384;
constexpr uint32_t kTcpMaxRecvPiece = 1049600;      // MAXTCPRECVSIZE replaces it
// The receive buffer of plain sockets: reads shorter than it are served from it.
constexpr size_t kTcpRecvBufferBytes = 65536;
constexpr int32_t kTcpDefaultBuffSize = 32768;      // when TCPBUFFSIZE is not set
constexpr size_t kTcpValueChars = 65;               // commGetValue texts, terminator included

// Inbound connections.
constexpr int kTcpListenBacklog = 16;
constexpr int32_t kTcpHuntPort = 1501;      // the default client port: a failing bind hunts on
constexpr int32_t kTcpHighestPort = 32767;  // the last port tried
constexpr int32_t kTcpV6FirstPort = 1000;   // method 6 with client port 0
constexpr int32_t kTcpAcceptDurationMin = 60;  // ACCEPTDURATIONTIME replaces it

// Value kinds of commGetValue (the low byte of the kind).
enum : int {
  TCP_CLIENT_IPADDRESS_STRING = 1,
  TCP_PORT_STRING = 2,
  TCP_PEER_ADDRESS_STRING = 3,  // COMM_ADDR_STRING
  TCP_HOST_TO_IPADDRESS_STRING = 4,
  TCP_IPADDRESS_STRING_FROM_SOCKET = 5,
  TCP_CIPHER_STRING = 6,        // COMM_TLS_CIPHER
};

// The method definitions that commLoad binds for methods 1 and 6.
const commMethodDef* tcpMethodDef(uint16_t method);

// Method operations (the method table's entries).
int TcpInit(uint16_t method);
int TcpTerm(uint16_t method);
int TcpOpen(CommObj* obj);
int v6TcpOpen(CommObj* obj);
// Reads exactly length bytes: 0, RC_TCP_FAILED (peer closed or failed),
// RC_TCP_ABORTED, or a flush code.
int TcpRead(CommObj* obj, uint8_t* buffer, uint32_t length);
// Bytes received (at least 1) into *count and 0; the peer closed: *count 0
// and RC_TCP_FAILED; a failure: *count -1 and RC_TCP_ABORTED, a flush code
// or RC_TCP_FAILED.
int TcpReadAvailable(CommObj* obj, uint8_t* buffer, uint32_t length, int32_t* count);
int TcpWrite(CommObj* obj, const uint8_t* data, uint32_t length);
// Sends what is buffered: 0, RC_TCP_FAILED or RC_TCP_ABORTED.
int TcpFlush(CommObj* obj);
// Sends what is buffered, then data.
int TcpFlushData(CommObj* obj, const uint8_t* data, uint32_t length);
int TcpClose(CommObj* obj);
int TcpAbort(CommObj* obj);
// Inbound side. Listening binds the client address (TCPCLIENTADDRESS) when
// one is set, else every address, at the client port; a port in use (and
// for the default port 1501 any failure) moves on to the next port, up to
// kTcpHighestPort. Method 6 listens on IPv6 addresses only. 0, or
// RC_TCP_FAILED (no socket, no port, listen failed, the client address
// does not resolve), or RC_TCP_NAME_NOT_RESOLVED (method 6 look-up).
int TcpInitInbound(CommObj* obj, int applyOptions);
int v6TcpInitInbound(CommObj* obj, int applyOptions);
// Waits for a connection on the listening object and makes newObj its end
// (socket options applied when asked): 0; RC_FINISHED after
// TcpTerminateInbound; RC_TCP_ACCEPT_TIMER when waitSeconds (above 0)
// passed; 206 when the accept duration ran out or the network is down;
// 101 on a permanent accept error; 102.
int TcpAcceptInbound(CommObj* listening, CommObj* newObj, int nonBlocking, int waitSeconds,
                     int applyOptions);
int v6TcpAcceptInbound(CommObj* listening, CommObj* newObj, int nonBlocking, int waitSeconds,
                       int applyOptions);
// A listening object: ends a waiting accept at once (and every later one);
// any thread. The socket is released by TcpClose. Another object: TcpClose.
int TcpTerminateInbound(CommObj* obj);

// Texts of the connection (kinds above) into a wide buffer of at least
// kTcpValueChars characters, which may carry a host name in: 1 when a text
// was produced, else 0.
int TcpGetValue(CommObj* obj, int kind, void* buffer);
int v6TcpGetValue(CommObj* obj, int kind, void* buffer);
// The last socket error recorded on the object (a Windows Sockets number).
int TcpGetLastError(CommObj* obj);

// Socket-layer operations used outside the method.
// Stops the connection from any thread (see the header comment). 0.
int psTcpForceClose(CommObj* obj);
// The address of the host named in text (when it holds one) or the local
// address of the connection (when empty), into text: 0, or -1 when none.
int psTcpGetAddressString(CommObj* obj, qsChar* text);
// Window sizes in KB: the maximum is 2048, the result the minimum when the
// request is below it, else the smaller of request and maximum. 0.
int psTcpClampWindowSize(int32_t requested, int32_t minimum, int32_t maximum, int32_t* result);
// 1 when the object's socket is ready for direction 1 (send) or 2
// (receive) within the time, else 0.
int psIsSocketReady(CommObj* obj, int direction, int32_t seconds, int32_t microseconds,
                    int waitForever);
