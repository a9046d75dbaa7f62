// The session operations the communications layer below needs (the key
// ring and the stored-password store, comm/crypt_sess_services.h), served
// by this session record. Client initialisation registers them once;
// tests do it themselves.
#pragma once

// Registers the session's table with the communications layer (idempotent).
void sessRegisterCommServices();
