// Waiting for a child process of a test that forked writers.

#ifndef TAVRINO_TESTS_SUPPORT_CHILD_PROCESS_H_
#define TAVRINO_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>
#include <sys/wait.h>

namespace tavrino::testing {

// The child's exit status, or -1 when it did not exit normally.
inline int waitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_CHILD_PROCESS_H_
