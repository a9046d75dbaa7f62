// A stand-in for the directory-database backup library: start-up only
// loads it and keeps the handle.
extern "C" {
int DsBackupPrepare() { return 0; }
}
