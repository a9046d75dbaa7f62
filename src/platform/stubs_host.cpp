// Services of other subsystems that the platform layer calls before they
// are built. Each answers "not available" until its own module replaces it.

// The directory services on a domain controller (system state): no
// read-only domain controller, the directory service not confirmed online.
int isDomainControllerReadOnly() { return 0; }
int isNtdsOnline() { return 0; }
