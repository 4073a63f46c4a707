// Runs a body in a forked child whose address space may grow only a little
// beyond what it has at the fork: a reader that allocates what a file (or a
// field in it) claims, gigabytes of a sparse file, fails there with
// std::bad_alloc, which ends the child.
//
// Builds with AddressSanitizer or ThreadSanitizer reserve address space of
// their own: there the body runs without the limit (it still has to work).

#ifndef TAVRINO_TESTS_SUPPORT_BOUNDED_MEMORY_H_
#define TAVRINO_TESTS_SUPPORT_BOUNDED_MEMORY_H_

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <functional>

#include "tests/support/child_process.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRINO_ADDRESS_SPACE_RESERVED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define TAVRINO_ADDRESS_SPACE_RESERVED 1
#endif
#endif

namespace tavrino::testing {

// The child's exit status: body's result, 122 when it threw (an allocation
// beyond the limit throws std::bad_alloc), -1 when it did not exit normally.
inline int runWithBoundedMemory(std::size_t growth, const std::function<int()>& body) {
  return waitFor(runInChild([&] {
#ifndef TAVRINO_ADDRESS_SPACE_RESERVED
    unsigned long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%lu", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const auto now = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    if (now == 0) return 120;
    const rlimit limit{now + growth, now + growth};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 121;
#else
    (void)growth;
#endif
    // Whatever the body throws ends the child here, not in the parent's
    // test run that the child would otherwise carry on.
    try {
      return body();
    } catch (...) {
      return 122;
    }
  }));
}

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_BOUNDED_MEMORY_H_
