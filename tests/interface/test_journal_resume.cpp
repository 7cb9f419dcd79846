// Kill and resume: a child process runs with a journal and is killed with
// SIGKILL by its parent during a chosen evaluation; the parent resumes the
// run from the journal. The resumed run ends with the x, f, result and
// evaluation count of the uninterrupted run, and the callbacks are called at
// most once more than in that run (the call in flight).
#include "journal_runs.h"

#include <zefra.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace journal_runs;

int report_fd = -1;

// In the child, at the chosen evaluation: tell the parent the calls made so
// far (the one in flight included), and wait to be killed.
void report_and_wait(const Calls &calls) {
    const long made = calls.calls;
    if (write(report_fd, &made, sizeof made) != sizeof made) _exit(3);
    for (;;) pause();
}

// Runs the case in a child that the parent kills with SIGKILL during
// evaluation kill_at; returns the child's callback invocations at the kill,
// or -1 when the child ended by itself.
long run_killed_child(const Case &c, const std::string &journal, long kill_at) {
    int report[2];
    if (pipe(report) != 0) return -2;
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        report_fd = report[1];
        run(c, journal.c_str(), kill_at, report_and_wait);
        _exit(0);
    }
    close(report[1]);
    long made = -1;
    if (read(report[0], &made, sizeof made) == sizeof made) kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    close(report[0]);
    return made;
}

class KillAndResume : public ::testing::TestWithParam<Case> {};

TEST_P(KillAndResume, ResumedRunEndsAsTheUninterruptedOne) {
    const Case &c = GetParam();
    const Outcome reference = run(c, nullptr);
    ASSERT_GT(reference.evaluations, 8) << "the run is too short to be killed inside";
    TempDir dir;
    // Kill points spread over the run: the first evaluation (nothing
    // recorded yet), a third of the way and near the end.
    const long kill_points[] = {1, 1 + reference.evaluations / 3,
                                reference.evaluations - 2};
    int index = 0;
    for (long kill_at : kill_points) {
        const std::string journal = dir.file(("run" + std::to_string(index++)).c_str());
        const long child_calls = run_killed_child(c, journal, kill_at);
        ASSERT_GT(child_calls, 0) << "kill at " << kill_at;
        const Outcome resumed = run(c, journal.c_str());
        EXPECT_EQ(resumed.result, reference.result) << "kill at " << kill_at;
        EXPECT_EQ(resumed.numevals, reference.numevals) << "kill at " << kill_at;
        EXPECT_EQ(resumed.f, reference.f) << "kill at " << kill_at;
        EXPECT_EQ(0, std::memcmp(resumed.x.data(), reference.x.data(), sizeof(double) * c.n))
            << "kill at " << kill_at;
        // The child's calls (the last one lost) and the resume's: the
        // uninterrupted run's and the lost one again.
        EXPECT_EQ(resumed.calls + child_calls, reference.calls + 1) << "kill at " << kill_at;
        // A second resume replays the finished run: no call at all.
        const Outcome again = run(c, journal.c_str());
        EXPECT_EQ(again.calls, 0) << "kill at " << kill_at;
        EXPECT_EQ(again.f, reference.f);
        EXPECT_EQ(again.numevals, reference.numevals);
    }
}

const ::zefra_algorithm kNone = ZEFRA_NO_ALGORITHM;

// name, id, n, batched, constrained, equality, maximize, fixed, preconditioned, local, maxeval, seed
const Case kCases[] = {
    {"NelderMeadFixedMaximized", ZEFRA_LN_NELDERMEAD, 3, false, false, false, true, true, false, kNone, 300, 0},
    {"NelderMeadBatched", ZEFRA_LN_NELDERMEAD, 3, true, false, false, false, false, false, kNone, 300, 0},
    {"Bobyqa", ZEFRA_LN_BOBYQA, 4, false, false, false, false, false, false, kNone, 300, 0},
    {"Praxis", ZEFRA_LN_PRAXIS, 3, false, false, false, false, false, false, kNone, 300, 5},
    {"CobylaConstrained", ZEFRA_LN_COBYLA, 3, false, true, true, false, false, false, kNone, 300, 0},
    {"Lbfgs", ZEFRA_LD_LBFGS, 4, false, false, false, false, false, false, kNone, 300, 0},
    {"SlsqpConstrained", ZEFRA_LD_SLSQP, 3, false, true, true, false, false, false, kNone, 300, 0},
    {"MmaConstrained", ZEFRA_LD_MMA, 3, false, true, false, false, false, false, kNone, 300, 0},
    {"CcsaqPreconditioned", ZEFRA_LD_CCSAQ, 3, false, true, false, false, false, true, kNone, 300, 0},
    {"DirectL", ZEFRA_GN_DIRECT_L, 2, false, false, false, false, false, false, kNone, 300, 0},
    {"OriginalDirectBatched", ZEFRA_GN_ORIG_DIRECT, 2, true, true, false, false, false, false, kNone, 300, 0},
    {"CrsSeededBatched", ZEFRA_GN_CRS2_LM, 3, true, false, false, false, false, false, kNone, 300, 11},
    {"IsresSeededConstrained", ZEFRA_GN_ISRES, 3, false, true, true, false, false, false, kNone, 300, 12},
    {"EschSeededBatchedFixed", ZEFRA_GN_ESCH, 3, true, false, false, true, true, false, kNone, 300, 13},
    {"StogoRandomSeeded", ZEFRA_GD_STOGO_RAND, 2, false, false, false, false, false, false, kNone, 300, 14},
    {"AgsConstrained", ZEFRA_GN_AGS, 2, false, true, false, false, false, false, kNone, 300, 0},
    {"AuglagWithBobyqa", ZEFRA_AUGLAG, 3, false, true, true, false, false, false, ZEFRA_LN_BOBYQA, 400, 0},
    {"LdAuglagDefaultLocal", ZEFRA_LD_AUGLAG, 3, false, true, false, false, false, false, kNone, 400, 0},
    {"MlslLdsBatchedWithNelderMead", ZEFRA_G_MLSL_LDS, 2, true, false, false, false, false, false, ZEFRA_LN_NELDERMEAD, 400, 15},
    {"MlslSeededWithLbfgs", ZEFRA_G_MLSL, 2, false, false, false, false, false, false, ZEFRA_LD_LBFGS, 400, 16},
};

INSTANTIATE_TEST_SUITE_P(Ids, KillAndResume, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
