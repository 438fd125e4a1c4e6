// Runs a piece of a test in a child process: for what must not touch the
// test process itself (a resource limit, a mount namespace).
#ifndef CORVEX_TESTS_CHILD_RUN_H
#define CORVEX_TESTS_CHILD_RUN_H

#include <functional>
#include <ostream>
#include <string>

namespace cvxtest {

struct ChildRun {
    int status = -1;  // exit status; -1 when the child did not exit
    std::string err;  // what it wrote to its standard error
};

std::ostream &operator<<(std::ostream &os, const ChildRun &run);

// The exit status by which a child says that what it needs cannot be had
// here; its standard error says why.
constexpr int kChildCannotRun = 77;

// Runs `body` in a child made by fork, its standard error a pipe to this
// process; the child exits with what `body` returns (126 when it throws),
// without running this process's exit handlers. The wait is bounded: a
// child still running after patience() (deadline.h) is killed, and the run
// says so.
ChildRun run_in_child(const std::function<int()> &body);

} // namespace cvxtest

#endif
