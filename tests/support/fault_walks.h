// Walks over every call of an operation: killed before each call in turn (in
// a forked child, as kill -9 would end it), or each call failed in turn, in
// the ways a disk fails.

#ifndef TAVRINO_TESTS_SUPPORT_FAULT_WALKS_H_
#define TAVRINO_TESTS_SUPPORT_FAULT_WALKS_H_

#include <cctype>
#include <functional>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/fault_host.h"

namespace tavrino::testing {

// How a call fails in a failure walk.
struct FailureKind {
  const char* name;
  FaultKind kind;
  bool persistent;
};

inline constexpr FailureKind kFailureKinds[] = {
    {"EIO from then on", FaultKind::kIoError, true},
    {"no space once", FaultKind::kNoSpace, false},
    {"short write once", FaultKind::kShortWrite, false},
};

// The fault that kills the process before the nth call of any kind.
inline Fault killBeforeCall(int nth) {
  return Fault{.op = FaultOp::kAny, .pathPart = "", .nth = nth, .kind = FaultKind::kKill};
}

// The fault of a failure walk at the nth call of any kind.
inline Fault failAtCall(const FailureKind& kind, int nth) {
  return Fault{.op = FaultOp::kAny, .pathPart = "", .nth = nth, .persistent = kind.persistent,
               .kind = kind.kind};
}

// Runs child(nth) in a child process for nth = 1, 2, ... until one
// completes (exits 0) instead of being killed; after each, after(completed)
// looks at what it left.  A child that ends otherwise, or a failed
// expectation (stop() true), ends the walk.  The number of children
// killed, or -1 when one ended some other way.
inline int walkKills(const std::function<int(int nth)>& child,
                     const std::function<void(int nth, bool completed)>& after,
                     const std::function<bool()>& stop) {
  for (int nth = 1;; ++nth) {
    const int status = waitFor(runInChild([&] { return child(nth); }));
    if (status != 0 && status != kKilledExitCode) return -1;
    after(nth, status == 0);
    if (status == 0) return nth - 1;
    if (stop()) return nth;
  }
}

// What one run of a failure walk saw: whether the fault was reached, and
// whether the operation reported a failure.
struct FailureStep {
  bool reached = false;
  bool failed = false;
};

// Runs step(nth) for nth = 1, 2, ... until the fault is no longer reached
// (the operation makes fewer calls) or stop() is true.  The number of runs
// in which the operation reported a failure.
inline int walkFailures(const std::function<FailureStep(int nth)>& step,
                        const std::function<bool()>& stop) {
  int failed = 0;
  for (int nth = 1;; ++nth) {
    const FailureStep seen = step(nth);
    if (seen.failed) ++failed;
    if (!seen.reached || stop()) return failed;
  }
}

// A test parameter's name made of letters, digits and underscores.
inline std::string testNameFrom(std::string text) {
  for (char& c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return text;
}

}  // namespace tavrino::testing

#endif  // TAVRINO_TESTS_SUPPORT_FAULT_WALKS_H_
