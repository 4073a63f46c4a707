// Child processes for tests of programs sharing files: a body run in a
// forked child, whose result is its exit status.

#ifndef TAVRINO_TESTS_SUPPORT_CHILD_PROCESS_H_
#define TAVRINO_TESTS_SUPPORT_CHILD_PROCESS_H_

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tavrino::testing {

// Forks; the child runs body and exits with its result (0 to 255) without
// running the parent's tests or destructors.
inline pid_t runInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// The child's exit status, or -1 when it did not exit normally.
inline int waitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_CHILD_PROCESS_H_
