// The client's environment variables, read once at start-up.
#pragma once

namespace qstr {
inline constexpr int kEnvNameBytes = 33;  // up to 32 characters
}

struct qsEnvVar {
  char varName[qstr::kEnvNameBytes];  // "" ends a table
  char** varValue;                    // slot: tracked copy or null
};

// The client's slots, in table order.
extern char* qsEnvQelLog;
extern char* qsEnvQelDir;
extern char* qsEnvQelConfig;
extern char* qsEnvLang;
extern char* qsEnvQeliLog;
extern char* qsEnvQeliDir;
extern char* qsEnvQeliConfig;
extern char* qsEnvQelodbcConfig;
extern char* qsEnvQelodbcDir;
extern char* qsEnvQelodbcLog;
extern char* qsEnvQelgDir;
extern char* qsEnvQelCdp;

// The client's table: QEL_LOG ... QEL_CDP, ended by an empty name.
extern qsEnvVar qsClientEnvVars[];

// Reads every variable of table (null: the client's table) into its slot: a
// value enclosed in one pair of equal quotes loses them; an unset variable
// leaves the slot null. A slot already set is freed first. Not thread-safe.
void qsReadEnvVars(qsEnvVar* table);
// Frees every slot of table (null: the client's) and sets it to null.
void qsFreeEnvVars(qsEnvVar* table);
