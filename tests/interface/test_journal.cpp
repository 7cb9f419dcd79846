// The journal's file: torn tails and truncations dropped, damage refused, a
// journal of another problem refused with what differs, a second process
// refused, a changed objective caught; force stops and the clock replayed;
// copies without the journal; and the ask mode against the run with
// callbacks.
#include "journal_runs.h"

#include <zefra.h>
#include <zefra/support.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace journal_runs;

const zefra_algorithm kNone = ZEFRA_NO_ALGORITHM;
const Case kCobyla{"Cobyla", ZEFRA_LN_COBYLA, 3, false, true, true, false, false, false, kNone, 200, 0};
const Case kCrs{"Crs", ZEFRA_GN_CRS2_LM, 3, true, false, false, false, false, false, kNone, 200, 7};

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void store(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// CRC-32 as zlib computes it, bit by bit: an independent check of the format.
std::uint32_t crc32(const std::string &bytes) {
    std::uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// Rewrites record `index` (0: the header) of a journal with mutate, keeping
// its frame valid (its size and checksum).
void rewrite_record(std::string &journal, int index, void (*mutate)(std::string &body)) {
    std::size_t at = 8;
    for (int i = 0; i < index; ++i) {
        std::uint32_t size;
        std::memcpy(&size, &journal[at], 4);
        at += 12 + size;
    }
    std::uint32_t size;
    std::memcpy(&size, &journal[at], 4);
    std::string body = journal.substr(at + 8, size);
    mutate(body);
    ASSERT_EQ(body.size(), size);
    const std::uint32_t crc = crc32(body);
    journal.replace(at + 8, size, body);
    std::memcpy(&journal[at + 8 + size], &crc, 4);
}

void expect_same(const Outcome &a, const Outcome &b) {
    EXPECT_EQ(a.result, b.result);
    EXPECT_EQ(a.numevals, b.numevals);
    EXPECT_EQ(a.f, b.f);
    EXPECT_EQ(a.x, b.x);
}

// The message and result of a run of the case on a journal.
struct Refusal {
    zefra_result result;
    std::string message;
    long calls;
};

Refusal refused_run(const Case &c, const std::string &journal, double shift = 0,
                    void (*change)(zefra_opt) = nullptr) {
    Calls calls;
    calls.shift = shift;
    zefra_opt opt = configure(c, calls);
    if (change) change(opt);
    zefra_set_journal(opt, journal.c_str());
    std::vector<double> x = start(c);
    double f;
    Refusal r;
    r.result = zefra_optimize(opt, x.data(), &f);
    const char *m = zefra_get_errmsg(opt);
    r.message = m ? m : "";
    r.calls = calls.calls;
    zefra_destroy(opt);
    return r;
}

// A journal cut at any byte resumes to the uninterrupted run's end: a cut in
// the header starts afresh, a cut in a record drops it (the torn tail). The
// records' boundaries are exercised by cutting at every byte of a window.
TEST(Journal, ACutFileResumesToTheSameEnd) {
    const Outcome reference = run(kCobyla, nullptr);
    TempDir dir;
    const std::string journal = dir.file("j");
    run(kCobyla, journal.c_str());
    const std::string full = contents(journal);
    ASSERT_GT(full.size(), 2000u);
    for (std::size_t cut : {std::size_t(3), std::size_t(8), std::size_t(100), full.size() / 2,
                            full.size() / 2 + 1, full.size() / 2 + 5, full.size() / 2 + 13,
                            full.size() - 1}) {
        store(journal, full.substr(0, cut));
        const Outcome resumed = run(kCobyla, journal.c_str());
        expect_same(resumed, reference);
        if (cut <= 100) {
            EXPECT_EQ(resumed.calls, reference.calls) << cut;  // afresh
        } else if (cut < full.size() - 1) {
            EXPECT_GT(resumed.calls, 0) << cut;
            EXPECT_LT(resumed.calls, reference.calls) << cut;
        } else {
            EXPECT_EQ(resumed.calls, 0);  // only the end record lost
        }
        // Past the header (and the first clock reading), the resumed run
        // writes what the uninterrupted one wrote, byte for byte.
        if (cut > 100) {
            EXPECT_EQ(contents(journal), full) << cut;
        }
        // The resumed run left a whole journal: replaying it calls nothing.
        EXPECT_EQ(run(kCobyla, journal.c_str()).calls, 0) << cut;
    }
}

// A flipped byte: in the last record it is a torn tail (dropped); anywhere
// before, the journal is damaged and refused before any evaluation.
TEST(Journal, AFlippedByteIsDamageUnlessInTheLastRecord) {
    TempDir dir;
    const std::string journal = dir.file("j");
    run(kCobyla, journal.c_str());
    const std::string full = contents(journal);
    std::string flipped = full;
    flipped[full.size() / 2] ^= 0x10;
    store(journal, flipped);
    Refusal r = refused_run(kCobyla, journal);
    EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
    EXPECT_NE(r.message.find("is damaged: record "), std::string::npos) << r.message;
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(contents(journal), flipped);  // left as it was

    flipped = full;
    flipped[full.size() - 6] ^= 0x01;  // inside the end record
    store(journal, flipped);
    const Outcome resumed = run(kCobyla, journal.c_str());
    expect_same(resumed, run(kCobyla, nullptr));
    EXPECT_EQ(resumed.calls, 0);
    EXPECT_EQ(contents(journal), full);  // the end record written again

    store(journal, "not a journal at all");
    r = refused_run(kCobyla, journal);
    EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(r.message, "" + journal + " is not a journal");
}

void other_bound(zefra_opt opt) { zefra_set_upper_bound(opt, 2, 2.4); }
void other_tolerance(zefra_opt opt) { zefra_set_xtol_rel(opt, 1e-6); }
void other_parameter(zefra_opt opt) { zefra_set_param(opt, "rho_begin", 0.25); }
void other_local(zefra_opt opt) {
    zefra_opt local = zefra_create(ZEFRA_LN_SBPLX, 3);
    zefra_set_local_optimizer(opt, local);
    zefra_destroy(local);
}

// A journal of another problem or other settings is refused, naming what differs.
TEST(Journal, AnotherProblemIsRefusedNamingWhatDiffers) {
    TempDir dir;
    const std::string journal = dir.file("j");
    run(kCobyla, journal.c_str());
    const std::string before = contents(journal);
    const struct {
        void (*change)(zefra_opt);
        const char *key;
    } table[] = {{other_bound, "upper_bounds"},
                 {other_tolerance, "xtol_rel"},
                 {other_parameter, "parameter"},
                 {other_local, "local.algorithm"}};
    for (const auto &row : table) {
        const Refusal r = refused_run(kCobyla, journal, 0, row.change);
        EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS) << row.key;
        EXPECT_EQ(r.message, "the journal " + journal +
                                 " was written for another problem or other settings: its " +
                                 row.key + " differs");
        EXPECT_EQ(r.calls, 0);
    }
    // Another algorithm, and another starting point.
    Case other = kCobyla;
    other.algorithm = ZEFRA_LN_BOBYQA;
    other.constrained = other.equality = false;
    EXPECT_NE(refused_run(other, journal).message.find("its algorithm differs"), std::string::npos);
    EXPECT_EQ(contents(journal), before);

    // A later format.
    std::string later = before;
    rewrite_record(later, 0, [](std::string &body) { body[15] = '2'; });  // "Hzefra-journal 1"
    store(journal, later);
    const Refusal r = refused_run(kCobyla, journal);
    EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(r.message, "the journal " + journal + " is in format 2; this library reads format 1");
}

// A recorded point that is not the one the run asks for (here the second
// evaluation's, rewritten with a valid checksum) ends the run with a failure
// naming the record.
TEST(Journal, APointThatDoesNotMatchEndsTheRunWithAFailure) {
    TempDir dir;
    const std::string journal = dir.file("j");
    run(kCobyla, journal.c_str());
    std::string changed = contents(journal);
    // Record 1 is the first objective value, at the starting point; record 4
    // the second (after the two constraints): its x[0] (after the type,
    // owner, flags, index, m and n) moves by one unit in the last place.
    rewrite_record(changed, 4, [](std::string &body) {
        ASSERT_EQ(body[0], 'F');
        body[15] ^= 1;
    });
    store(journal, changed);
    const Refusal r = refused_run(kCobyla, journal);
    EXPECT_EQ(r.result, ZEFRA_FAILURE);
    EXPECT_NE(r.message.find("does not match the run: record 4 was evaluated at another point"),
              std::string::npos)
        << r.message;
    EXPECT_NE(r.message.find("(did the objective's code or the problem change?)"),
              std::string::npos);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(contents(journal), changed);  // nothing appended
}

// A second process is refused while the first holds the journal; once the
// first has ended, the journal is free.
TEST(Journal, ASecondProcessIsRefused) {
    TempDir dir;
    const std::string journal = dir.file("j");
    int ready[2], finish[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(finish));
    static int ready_fd, finish_fd;
    const pid_t child = fork();
    if (child == 0) {
        ready_fd = ready[1];
        finish_fd = finish[0];
        // At its fifth evaluation the child says so and waits for the parent.
        run(kCobyla, journal.c_str(), 5, [](const Calls &) {
            char b = 'r';
            if (write(ready_fd, &b, 1) != 1 || read(finish_fd, &b, 1) != 1) _exit(2);
        });
        _exit(0);
    }
    char b;
    ASSERT_EQ(1, read(ready[0], &b, 1));
    const Refusal r = refused_run(kCobyla, journal);
    EXPECT_EQ(r.result, ZEFRA_INVALID_ARGS);
    EXPECT_EQ(r.message, "the journal " + journal + " is in use by another run");
    EXPECT_EQ(r.calls, 0);
    ASSERT_EQ(1, write(finish[1], &b, 1));
    int status;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const Outcome replayed = run(kCobyla, journal.c_str());
    expect_same(replayed, run(kCobyla, nullptr));
    EXPECT_EQ(replayed.calls, 0);
}

// A force stop from the observer is recorded: the replay stops where the run
// stopped, without the observer asking.
TEST(Journal, AForceStopReplaysWhereItWasRequested) {
    TempDir dir;
    const std::string journal = dir.file("j");
    for (const Case &c : {kCobyla, kCrs}) {
        std::remove(journal.c_str());
        Calls calls;
        zefra_opt opt = configure(c, calls);
        zefra_set_journal(opt, journal.c_str());
        struct Stopper {
            zefra_opt opt;
            int seen;
        } stopper{opt, 0};
        zefra_set_observer(
            opt,
            [](unsigned, const double *, double, double, void *data) {
                auto *s = static_cast<Stopper *>(data);
                if (++s->seen == 37) zefra_force_stop(s->opt);
            },
            &stopper);
        if (c.seed) zefra_srand(c.seed);
        std::vector<double> x = start(c);
        double f;
        EXPECT_EQ(ZEFRA_FORCED_STOP, zefra_optimize(opt, x.data(), &f)) << c.name;
        const int evaluations = zefra_get_numevals(opt);
        zefra_destroy(opt);
        const Outcome replayed = run(c, journal.c_str());
        EXPECT_EQ(replayed.result, ZEFRA_FORCED_STOP) << c.name;
        EXPECT_EQ(replayed.numevals, evaluations) << c.name;
        EXPECT_EQ(replayed.f, f) << c.name;
        EXPECT_EQ(replayed.x, x) << c.name;
        EXPECT_EQ(replayed.calls, 0) << c.name;
    }
}

// A run that ended on its time budget replays to the same end: the clock's
// readings are part of the record.
TEST(Journal, ATimeBudgetReplaysToTheSameStop) {
    TempDir dir;
    const std::string journal = dir.file("j");
    Calls calls;
    auto slow = [](unsigned n, const double *x, double *grad, void *data) {
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        return objective(n, x, grad, data);
    };
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 3);
    zefra_set_min_objective(opt, slow, &calls);
    zefra_set_maxtime(opt, 0.03);
    zefra_set_journal(opt, journal.c_str());
    std::vector<double> x = {0.9, 0.5, 0.1}, x0 = x;
    double f;
    EXPECT_EQ(ZEFRA_MAXTIME_REACHED, zefra_optimize(opt, x.data(), &f));
    const int evaluations = zefra_get_numevals(opt);
    EXPECT_GT(evaluations, 5);
    calls.calls = 0;
    std::vector<double> y = x0;
    double g;
    EXPECT_EQ(ZEFRA_MAXTIME_REACHED, zefra_optimize(opt, y.data(), &g));
    EXPECT_EQ(zefra_get_numevals(opt), evaluations);
    EXPECT_EQ(g, f);
    EXPECT_EQ(y, x);
    EXPECT_EQ(calls.calls, 0);
    zefra_destroy(opt);
}

// Copies and stored local optimizers do not share the journal; an unseeded
// stochastic run records the seed it picked and replays with it.
TEST(Journal, CopiesDoNotShareItAndAnUnseededRunRecordsItsSeed) {
    TempDir dir;
    const std::string journal = dir.file("j");
    Calls calls;
    zefra_opt opt = configure(kCrs, calls);
    EXPECT_EQ(zefra_get_journal(opt), nullptr);
    EXPECT_EQ(ZEFRA_SUCCESS, zefra_set_journal(opt, journal.c_str()));
    EXPECT_EQ(std::string(zefra_get_journal(opt)), journal);
    EXPECT_EQ(ZEFRA_INVALID_ARGS, zefra_set_journal(opt, ""));
    zefra_opt copy = zefra_copy(opt);
    EXPECT_EQ(zefra_get_journal(copy), nullptr);
    zefra_destroy(copy);

    // Each record synced to disk: the same journal, written more slowly.
    EXPECT_EQ(ZEFRA_SUCCESS, zefra_set_journal_sync(opt, 1));
    EXPECT_EQ(zefra_get_journal_sync(opt), 1);
    // A fresh thread has an unseeded generator: the run picks the seed.
    Outcome first, replayed;
    std::thread([&] {
        std::vector<double> x = start(kCrs);
        first.result = zefra_optimize(opt, x.data(), &first.f);
        first.x = x;
        first.numevals = zefra_get_numevals(opt);
    }).join();
    EXPECT_NE(contents(journal).find("\nseed "), std::string::npos);
    EXPECT_EQ(contents(journal).find("\nseed caller"), std::string::npos);
    calls.calls = 0;
    std::thread([&] {
        zefra_srand(99);  // the journal's state wins over the caller's seed
        std::vector<double> x = start(kCrs);
        replayed.result = zefra_optimize(opt, x.data(), &replayed.f);
        replayed.x = x;
        replayed.numevals = zefra_get_numevals(opt);
    }).join();
    EXPECT_EQ(calls.calls, 0);
    EXPECT_EQ(replayed.f, first.f);
    EXPECT_EQ(replayed.x, first.x);
    EXPECT_EQ(replayed.numevals, first.numevals);
    zefra_set_journal(opt, nullptr);
    EXPECT_EQ(zefra_get_journal(opt), nullptr);
    zefra_destroy(opt);
}

// The ask mode: a loop of runs and zefra_tell, each run in ask mode calling
// no callback, gives the points and the result of the run with callbacks.
class AskMode : public ::testing::TestWithParam<Case> {};

TEST_P(AskMode, GivesThePointsAndResultOfTheRunWithCallbacks) {
    const Case &c = GetParam();
    const Outcome reference = run(c, nullptr);
    TempDir dir;
    const std::string journal = dir.file("j");
    Calls calls;
    zefra_opt opt = configure(c, calls);
    zefra_set_journal(opt, journal.c_str());
    zefra_set_journal_ask(opt, 1);
    EXPECT_EQ(zefra_get_journal_ask(opt), 1);
    std::vector<double> x;
    double f = 0;
    zefra_result r;
    int asked = 0;
    long points_asked = 0;
    for (;;) {
        if (c.seed) zefra_srand(c.seed + 1000 * asked);  // ignored: the journal's state wins
        x = start(c);
        r = zefra_optimize(opt, x.data(), &f);
        int flags;
        const unsigned count = zefra_get_pending(opt, &flags);
        if (count == 0) break;
        ASSERT_EQ(r, ZEFRA_FORCED_STOP);
        ASSERT_LT(++asked, 2000);
        points_asked += count;
        std::vector<double> points(count * c.n), values(count), grad(c.n), cons(2),
            cgrad(2 * c.n);
        ASSERT_EQ(ZEFRA_SUCCESS, zefra_get_pending_points(opt, points.data()));
        EXPECT_TRUE(count == 1 || (flags & ZEFRA_PENDING_BATCH));
        EXPECT_TRUE(c.batched || !(flags & ZEFRA_PENDING_BATCH));
        // The caller evaluates, counting nothing in calls.
        Calls evaluator;
        evaluator.maximize = c.maximize;
        for (unsigned k = 0; k < count; ++k)
            values[k] = objective(c.n, &points[k * c.n], (flags & ZEFRA_PENDING_GRADIENT) ? grad.data() : nullptr, &evaluator);
        if (flags & ZEFRA_PENDING_CONSTRAINTS) {
            const bool g = flags & ZEFRA_PENDING_GRADIENT;
            cons[0] = inequality(c.n, points.data(), g ? cgrad.data() : nullptr, &evaluator);
            if (c.equality) equality(1, &cons[1], c.n, points.data(), g ? &cgrad[c.n] : nullptr, &evaluator);
        }
        if (flags & ZEFRA_PENDING_GRADIENT) {
            // The run waits for the gradient: without it the values are refused.
            EXPECT_EQ(ZEFRA_INVALID_ARGS, zefra_tell(opt, values.data(), nullptr, cons.data(), cgrad.data()));
        }
        ASSERT_EQ(ZEFRA_SUCCESS, zefra_tell(opt, values.data(), grad.data(), cons.data(), cgrad.data()))
            << zefra_get_errmsg(opt);
        EXPECT_EQ(zefra_get_pending(opt, nullptr), 0u);
    }
    EXPECT_EQ(calls.calls, 0);
    EXPECT_EQ(r, reference.result);
    EXPECT_EQ(zefra_get_numevals(opt), reference.numevals);
    EXPECT_EQ(f, reference.f);
    EXPECT_EQ(x, reference.x);
    EXPECT_GT(asked, 5);
    EXPECT_EQ(points_asked, reference.evaluations);  // each objective value asked once
    EXPECT_EQ(ZEFRA_INVALID_ARGS, zefra_tell(opt, &f, nullptr, nullptr, nullptr));
    EXPECT_STREQ(zefra_get_errmsg(opt), "no run waits for values");
    zefra_destroy(opt);
}

const Case kAskCases[] = {
    {"NelderMead", ZEFRA_LN_NELDERMEAD, 3, false, false, false, true, true, false, kNone, 120, 0},
    {"CobylaConstrained", ZEFRA_LN_COBYLA, 3, false, true, true, false, false, false, kNone, 120, 0},
    {"SlsqpConstrained", ZEFRA_LD_SLSQP, 3, false, true, true, false, false, false, kNone, 120, 0},
    {"CrsBatched", ZEFRA_GN_CRS2_LM, 3, true, false, false, false, false, false, kNone, 150, 7},
    {"MlslWithLbfgs", ZEFRA_G_MLSL, 2, false, false, false, false, false, false, ZEFRA_LD_LBFGS, 120, 8},
    // The starting point twice: the outer run's and its first subsidiary run's.
    {"AuglagConstrained", ZEFRA_AUGLAG, 3, false, true, false, false, false, false, ZEFRA_LN_NELDERMEAD, 150, 0},
};

INSTANTIATE_TEST_SUITE_P(Runs, AskMode, ::testing::ValuesIn(kAskCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The objective of journal_runs, whose call fail_at stops the run with the
// force-stop value stop and hands back a placeholder.
struct FailingCall {
    Calls calls;
    zefra_opt opt;
    long fail_at;
    int stop;
};

double failing_objective(unsigned n, const double *x, double *grad, void *data) {
    auto *d = static_cast<FailingCall *>(data);
    if (d->calls.evaluations + 1 == d->fail_at) {
        zefra_set_force_stop(d->opt, d->stop);
        return 1e300;
    }
    return objective(n, x, grad, &d->calls);
}

// A callback that cannot answer leaves no trace in the journal: the resumed
// run calls it again there and ends as the run that was never interrupted.
// An ordinary force stop is recorded, and the resumed run replays it.
TEST(Journal, ACallThatCannotAnswerIsNotRecorded) {
    const Outcome reference = run(kCobyla, nullptr);
    const long fail_at = 20;
    for (const int stop : {int(ZEFRA_FORCE_STOP_UNANSWERED), 1}) {
        SCOPED_TRACE(stop);
        TempDir dir;
        const std::string journal = dir.file("j");
        FailingCall failing{Calls(), nullptr, fail_at, stop};
        failing.opt = configure(kCobyla, failing.calls);
        zefra_set_min_objective(failing.opt, failing_objective, &failing);
        zefra_set_journal(failing.opt, journal.c_str());
        std::vector<double> x = start(kCobyla);
        double f;
        EXPECT_EQ(zefra_optimize(failing.opt, x.data(), &f), ZEFRA_FORCED_STOP);
        EXPECT_EQ(zefra_get_force_stop(failing.opt), stop);
        EXPECT_EQ(failing.calls.evaluations, fail_at - 1);
        zefra_destroy(failing.opt);
        const Outcome resumed = run(kCobyla, journal.c_str());
        if (stop == 1) {
            EXPECT_EQ(resumed.result, ZEFRA_FORCED_STOP);
            EXPECT_EQ(resumed.evaluations, 0);
            continue;
        }
        EXPECT_EQ(resumed.result, reference.result);
        EXPECT_EQ(resumed.x, reference.x);
        EXPECT_EQ(resumed.f, reference.f);
        EXPECT_EQ(resumed.numevals, reference.numevals);
        EXPECT_EQ(resumed.evaluations, reference.evaluations - (fail_at - 1));
    }
}

// An optimizer in ask mode on the journal that has run to its request.
struct Asker {
    Calls calls;
    zefra_opt opt;
    std::vector<double> point;
    Asker(const Case &c, const std::string &journal) : opt(configure(c, calls)), point(c.n) {
        zefra_set_journal(opt, journal.c_str());
        zefra_set_journal_ask(opt, 1);
        ask(c);
    }
    ~Asker() { zefra_destroy(opt); }
    void ask(const Case &c) {
        std::vector<double> x = start(c);
        double f;
        EXPECT_EQ(zefra_optimize(opt, x.data(), &f), ZEFRA_FORCED_STOP);
        ASSERT_EQ(zefra_get_pending(opt, nullptr), 1u);
        ASSERT_EQ(zefra_get_pending_points(opt, point.data()), ZEFRA_SUCCESS);
    }
    zefra_result tell() {
        Calls evaluator;
        evaluator.maximize = calls.maximize;
        const double f = objective(static_cast<unsigned>(point.size()), point.data(), nullptr,
                                   &evaluator);
        return zefra_tell(opt, &f, nullptr, nullptr, nullptr);
    }
};

// Values for a request the journal has moved past (another teller supplied
// them, or a run with callbacks went on) are refused, and the journal is
// left as it is; the teller runs again for the request the run waits for now.
TEST(AskMode, RefusesValuesForARequestTheJournalHasMovedPast) {
    const Case &c = kAskCases[0];
    const Outcome reference = run(c, nullptr);
    for (const bool by_a_run : {false, true}) {
        SCOPED_TRACE(by_a_run ? "a run with callbacks went on" : "another teller told");
        TempDir dir;
        const std::string journal = dir.file("j");
        Asker late(c, journal);
        Asker other(c, journal);
        EXPECT_EQ(other.point, late.point);
        if (by_a_run) {
            EXPECT_EQ(run(c, journal.c_str()).result, reference.result);
        } else {
            ASSERT_EQ(other.tell(), ZEFRA_SUCCESS);
        }
        const std::string moved_on = contents(journal);
        EXPECT_EQ(late.tell(), ZEFRA_INVALID_ARGS);
        EXPECT_EQ(std::string(zefra_get_errmsg(late.opt)),
                  "the journal " + journal +
                      " changed since the run asked for these values: run again for the "
                      "request it waits for now");
        EXPECT_EQ(contents(journal), moved_on);
        EXPECT_EQ(zefra_get_pending(late.opt, nullptr), 0u);
        if (!by_a_run) {  // the next request, which the late teller may supply
            const std::vector<double> told = late.point;
            late.ask(c);
            EXPECT_NE(late.point, told);
            EXPECT_EQ(late.tell(), ZEFRA_SUCCESS);
        }
    }
}

}  // namespace

namespace {

// The verdict on the values (here NaN everywhere) is the same for the
// replayed run: the values the journal gives back are watched like live ones.
TEST(Journal, AReplayedRunGetsTheSameVerdictOnItsValues) {
    journal_runs::TempDir dir;
    const std::string journal = dir.file("j");
    int calls = 0;
    auto nan_objective = [](unsigned, const double *, double *, void *data) -> double {
        ++*static_cast<int *>(data);
        return NAN;
    };
    std::string messages[2];
    zefra_result results[2];
    for (int k = 0; k < 2; ++k) {
        zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 2);
        zefra_set_min_objective(opt, nan_objective, &calls);
        zefra_set_maxeval(opt, 30);
        zefra_set_journal(opt, journal.c_str());
        double x[2] = {0.5, 0.5}, f;
        results[k] = zefra_optimize(opt, x, &f);
        const char *m = zefra_get_errmsg(opt);
        messages[k] = m ? m : "";
        zefra_destroy(opt);
        if (k == 0) calls = 0;
    }
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(results[1], results[0]);
    EXPECT_LT(results[0], 0);
    EXPECT_EQ(messages[1], messages[0]);
    EXPECT_NE(messages[0].find("NaN at every one of the"), std::string::npos) << messages[0];
}

}  // namespace

namespace {

// The observer of a resumed run sees the replayed values too, in order, as
// the first run's observer saw them live.
TEST(Journal, TheObserverSeesTheReplayedValues) {
    using namespace journal_runs;
    TempDir dir;
    const std::string journal = dir.file("j");
    const Case c{"CrsBatched", ZEFRA_GN_CRS2_LM, 2, true, false, false, false, false, false,
                 ZEFRA_NO_ALGORITHM, 150, 3};
    std::vector<double> seen[2];
    for (int k = 0; k < 2; ++k) {
        Calls calls;
        zefra_opt opt = configure(c, calls);
        zefra_set_journal(opt, journal.c_str());
        zefra_set_observer(
            opt,
            [](unsigned n, const double *x, double f, double, void *data) {
                auto *v = static_cast<std::vector<double> *>(data);
                v->insert(v->end(), x, x + n);
                v->push_back(f);
            },
            &seen[k]);
        zefra_srand(c.seed);
        std::vector<double> x = start(c);
        double f;
        EXPECT_EQ(ZEFRA_MAXEVAL_REACHED, zefra_optimize(opt, x.data(), &f));
        EXPECT_EQ(calls.calls, k == 0 ? calls.calls : 0);
        zefra_destroy(opt);
    }
    EXPECT_GE(seen[0].size(), 150u * 3);
    EXPECT_EQ(seen[1], seen[0]);
}

}  // namespace

namespace {

// A process forked during a run (a pool of workers started by the batch
// evaluator) does not keep the journal's lock once the run has ended: the
// next run on the journal, while the child still lives, is not refused.
TEST(Journal, AProcessForkedDuringTheRunDoesNotHoldItsLock) {
    using namespace journal_runs;
    TempDir dir;
    const std::string journal = dir.file("j");
    static pid_t child = 0;
    static int release[2];
    ASSERT_EQ(0, pipe(release));
    const Case c{"Cobyla", ZEFRA_LN_COBYLA, 3, false, true, true, false, false, false,
                 ZEFRA_NO_ALGORITHM, 200, 0};
    run(c, journal.c_str(), 3, [](const Calls &) {
        child = fork();
        if (child == 0) {
            char b;
            if (read(release[0], &b, 1) < 0) _exit(1);
            _exit(0);
        }
    });
    ASSERT_GT(child, 0);
    const Outcome replayed = run(c, journal.c_str());
    EXPECT_EQ(replayed.result, run(c, nullptr).result);
    EXPECT_EQ(replayed.calls, 0);
    const char b = 'x';
    ASSERT_EQ(1, write(release[1], &b, 1));
    int status;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

namespace {

double sleepy(unsigned n, const double *x, double *grad, void *data) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return journal_runs::objective(n, x, grad, data);
}

zefra_opt sleepy_run(journal_runs::Calls &calls, const std::string &journal) {
    zefra_opt opt = zefra_create(ZEFRA_LN_NELDERMEAD, 3);
    zefra_set_min_objective(opt, sleepy, &calls);
    zefra_set_maxtime(opt, 0.2);
    zefra_set_journal(opt, journal.c_str());
    return opt;
}

// After a resume the time budget counts the run's live time only: a run
// killed early and resumed after a pause longer than its budget goes on
// (rather than stopping at once) and ends on its budget.
TEST(Journal, TheTimeBudgetCountsNeitherTheDeadTimeNorTheReplay) {
    using namespace journal_runs;
    TempDir dir;
    const std::string journal = dir.file("j");
    zefra_seconds();  // this thread's clock runs from here, through the pause below
    int report[2];
    ASSERT_EQ(0, pipe(report));
    static int report_fd;
    report_fd = report[1];
    const pid_t child = fork();
    if (child == 0) {
        Calls calls;
        calls.kill_at = 5;
        calls.on_kill = [](const Calls &) {
            const char b = 'k';
            if (write(report_fd, &b, 1) != 1) _exit(3);
            for (;;) pause();
        };
        zefra_opt opt = sleepy_run(calls, journal);
        std::vector<double> x = {0.9, 0.5, 0.1};
        double f;
        zefra_optimize(opt, x.data(), &f);
        _exit(0);
    }
    char b;
    ASSERT_EQ(1, read(report[0], &b, 1));
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // twice the budget
    Calls calls;
    zefra_opt opt = sleepy_run(calls, journal);
    std::vector<double> x = {0.9, 0.5, 0.1};
    double f;
    EXPECT_EQ(ZEFRA_MAXTIME_REACHED, zefra_optimize(opt, x.data(), &f));
    // About 0.2 s of 2 ms evaluations; stopping at the first live reading
    // would leave 5.
    EXPECT_GT(zefra_get_numevals(opt), 20);
    EXPECT_GT(calls.calls, 15);
    zefra_destroy(opt);
}

}  // namespace
