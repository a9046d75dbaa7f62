// The TLS socket of the TCP/IP method: SSLsock is the interface, Nivex its
// implementation over the system's TLS library (host/tls.h).
//
// The method wraps a connected socket with new_SSLsock, asks getError at
// once (a non-zero code means the connection is not usable: it deletes the
// object and fails its open with that code), then sends and receives all
// verb bytes through the object.
//
// The process-wide set-up (the trust store "qelcert.pem" in the client
// directory, the protocol floor, the suites) runs once under the module lock;
// a failed set-up is repeated by the next connection, so a trust store put in
// place later is found without restarting. Every connection checks that the
// server's certificate chains to the trust store and names the server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/string/qschar.h"
#include "common/util/rc.h"

// The message number of a TLS code, 0 for another code.
int sslMessageNumber(int code);

class SSLsock {
 public:
  virtual ~SSLsock();
  virtual int getError();
  // The last error's text while getError is not 0, else null.
  virtual const char* getErrorText();
  virtual int send(const void* buffer, int32_t length, int32_t* sent);
  virtual int recv(void* buffer, int32_t length, int32_t* received);
  // "<protocol> <suite>" into out (size bytes); 1 when written, else 0.
  virtual int getCipherSpec(char* out, size_t size);
};

// Wraps a connected socket; serverName is the name or address the method
// connected to, which the certificate must carry. Null only without memory;
// otherwise ask getError.
SSLsock* new_SSLsock(int fd, const qsChar* serverName);
void delete_SSLsock(SSLsock* sock);
// Termination of the TCP/IP method: ends the process-wide set-up.
void sslGlobalCleanUp();
