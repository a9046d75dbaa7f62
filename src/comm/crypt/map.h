// src/comm/crypt: encryption, keys and stored passwords.
//
// Data encryption behind one Crypto interface (DES-56, AES-128), the key
// ring of every key the process learned, the fixed values of the ciphers,
// and the stored passwords in the host registry with their sign-on use;
// the session operations all of these need come through one table.
//
// Prefixes of the file names:
//   crypt  data encryption: ciphers, key ring, constants, session services
//   pswd   stored passwords (node, encryption key, other servers)
//
// Files:
//   crypt_aes.h/cpp            QCRCrypt: AES-128 in CBC mode with PKCS #7 padding and an all-zero
//                              vector, through the system's crypto library
//   crypt_constants.h          Fixed values of the client's ciphers, stored passwords and TLS
//                              channel
//   crypt_crypto.h/cpp         The data-encryption interface
//   crypt_des.h/cpp            DESCrypt: DES-56 in the client's CBC mode (crypt_des_core.h) behind
//                              the Crypto interface
//   crypt_des_core.h/cpp       The DES block cipher (FIPS 46-3) and the client's CBC mode over it
//   crypt_keyring.h/cpp        The encryption key ring
//   crypt_sess_services.h/cpp  What the key ring and the stored-password store need of a session
//   pswd_signon.cpp            The stored-password functions of sign-on
//   pswd_store.h/cpp           The stored passwords
//
// This header declares nothing; it is the folder's map. Keep it current
// when a file is added, renamed or removed here.
