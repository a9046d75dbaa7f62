// A stand-in for the network library the file layer's start-up looks for:
// it exports some of the entry points the start-up resolves and leaves
// the others out, so a test sees a group loaded with entry points missing.
extern "C" {
int NetShareEnum() { return 0; }
int NetShareGetInfo() { return 0; }
int NetApiBufferFree() { return 0; }
int NetUseEnum() { return 0; }
}
