// A stand-in for the co-operating product's command shell: each argument on
// a line of its own as "arg <n> [<text>]" on standard output, then
// "stderr line" on standard error; the exit code is $QEL_FAKE_SHELL_EXIT
// (10, the shell's success, when it is unset).
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("arg %d [%s]\n", i, argv[i]);
  std::fflush(stdout);
  std::fprintf(stderr, "stderr line\n");
  const char* code = std::getenv("QEL_FAKE_SHELL_EXIT");
  return code != nullptr ? std::atoi(code) : 10;
}
