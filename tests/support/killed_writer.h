// Kills a forked writer at random points, again and again: the writer runs
// saveOne in a loop in a child process and the child is killed after a
// random short while, kills times over.  The result is how many saves the
// children reported as done (saveOne returned true); -1 when a child ended
// on its own (a failed save) or could not be started.

#ifndef TAVRINO_TESTS_SUPPORT_KILLED_WRITER_H_
#define TAVRINO_TESTS_SUPPORT_KILLED_WRITER_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

namespace tavrino::testing {

inline int killWriterRepeatedly(int kills, unsigned seed, const std::function<bool(int)>& saveOne) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay(200, 3000);
  int acknowledged = 0;
  for (int kill = 0; kill < kills; ++kill) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
      ::close(pipeFds[0]);
      for (int i = 0;; ++i) {
        if (!saveOne(i)) _exit(2);
        const char ack = 'A';
        if (::write(pipeFds[1], &ack, 1) != 1) _exit(3);
      }
    }
    ::close(pipeFds[1]);
    ::usleep(static_cast<useconds_t>(delay(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSIGNALED(status)) return -1;
    char acks[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], acks, sizeof acks)) > 0) acknowledged += static_cast<int>(got);
    ::close(pipeFds[0]);
  }
  return acknowledged;
}

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_KILLED_WRITER_H_
