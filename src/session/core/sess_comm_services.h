// The session operations the communications layer below needs (the key
// ring and the stored-password store, comm/crypt/crypt_sess_services.h), served
// by this session record. Client start-up registers them
// (src/client/client_modules.cpp); tests do it themselves.
#pragma once

struct commSessServices;
const commSessServices* sessCommServices();
