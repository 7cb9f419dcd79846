// Hashes every point an algorithm evaluates, for every algorithm id over the
// comparison test set and the scaling problem, so that a change meant only to
// be faster can show that it evaluates exactly the same points in the same
// order and ends with the same result.
//
// One line per run: id, problem, n, result code, evaluation count, final
// value (hexadecimal) and a 64-bit FNV-1a hash over the bytes of every
// evaluated point and value, in order, then the final point and value.
//
//   point_hashes [--ids 11,13,...] [--jobs N]
//
// Runs are seeded (zefra_srand(1) on the thread that runs them) and carry no
// time budget, so the output does not depend on the machine or its load.
#include <zefra.h>

extern "C" {
#include "../problems/problems.h"
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLocalBudget = 1500;
constexpr int kGlobalBudget = 1500;
constexpr int kScalingBudget = 300;
constexpr double kXtolRel = 1e-8;

struct Fnv1a {
    std::uint64_t h = 14695981039346656037ULL;
    void add(const void *p, std::size_t bytes) {
        const auto *b = static_cast<const unsigned char *>(p);
        for (std::size_t i = 0; i < bytes; ++i) {
            h ^= b[i];
            h *= 1099511628211ULL;
        }
    }
};

struct Run {
    int id;
    int problem;
    int n;  // 0: the problem's own dimension
    std::string line;
};

struct Watch {
    zp_inst *inst;
    Fnv1a hash;
};

double objective(unsigned n, const double *x, double *grad, void *data) {
    auto *w = static_cast<Watch *>(data);
    const double f = zp_f(w->inst, x, grad);
    w->hash.add(x, n * sizeof(double));
    w->hash.add(&f, sizeof f);
    return f;
}

struct ConstraintRef {
    zp_inst *inst;
    int index;
};

double constraint(unsigned, const double *x, double *grad, void *data) {
    auto *c = static_cast<ConstraintRef *>(data);
    return zp_c(c->inst, c->index, x, grad);
}

bool is_global(int id) {
    switch (id) {
    case ZEFRA_GN_DIRECT: case ZEFRA_GN_DIRECT_L: case ZEFRA_GN_DIRECT_L_RAND:
    case ZEFRA_GN_DIRECT_NOSCAL: case ZEFRA_GN_DIRECT_L_NOSCAL: case ZEFRA_GN_DIRECT_L_RAND_NOSCAL:
    case ZEFRA_GN_ORIG_DIRECT: case ZEFRA_GN_ORIG_DIRECT_L: case ZEFRA_GD_STOGO: case ZEFRA_GD_STOGO_RAND:
    case ZEFRA_GN_CRS2_LM: case ZEFRA_GN_MLSL: case ZEFRA_GD_MLSL: case ZEFRA_GN_MLSL_LDS:
    case ZEFRA_GD_MLSL_LDS: case ZEFRA_GN_ISRES: case ZEFRA_G_MLSL: case ZEFRA_G_MLSL_LDS:
    case ZEFRA_GN_ESCH: case ZEFRA_GN_AGS:
        return true;
    default:
        return false;
    }
}

bool takes_inequalities(int id) {
    switch (id) {
    case ZEFRA_GN_ORIG_DIRECT: case ZEFRA_GN_ORIG_DIRECT_L: case ZEFRA_LD_MMA: case ZEFRA_LN_COBYLA:
    case ZEFRA_LN_AUGLAG: case ZEFRA_LD_AUGLAG: case ZEFRA_LN_AUGLAG_EQ: case ZEFRA_LD_AUGLAG_EQ:
    case ZEFRA_AUGLAG: case ZEFRA_AUGLAG_EQ: case ZEFRA_LD_SLSQP: case ZEFRA_LD_CCSAQ:
    case ZEFRA_GN_ISRES: case ZEFRA_GN_AGS:
        return true;
    default:
        return false;
    }
}

bool takes_equalities(int id) {
    switch (id) {
    case ZEFRA_LN_COBYLA: case ZEFRA_LN_AUGLAG: case ZEFRA_LD_AUGLAG: case ZEFRA_LN_AUGLAG_EQ:
    case ZEFRA_LD_AUGLAG_EQ: case ZEFRA_AUGLAG: case ZEFRA_AUGLAG_EQ: case ZEFRA_LD_SLSQP:
    case ZEFRA_GN_ISRES:
        return true;
    default:
        return false;
    }
}

// The local optimizer of the composite ids that need one from the caller.
zefra_algorithm local_algorithm(int id) {
    switch (id) {
    case ZEFRA_AUGLAG: return ZEFRA_LN_BOBYQA;
    case ZEFRA_AUGLAG_EQ: return ZEFRA_LN_COBYLA;
    case ZEFRA_G_MLSL: return ZEFRA_LD_LBFGS;
    case ZEFRA_G_MLSL_LDS: return ZEFRA_LN_NELDERMEAD;
    default: return ZEFRA_NO_ALGORITHM;
    }
}

// Which problems each id runs: the global set for the global ids, the
// unconstrained and bound-constrained sets and the scaling problem for the
// local ones, the constrained set for the ids that take its constraints.
std::vector<Run> plan(const std::set<int> &ids) {
    std::vector<Run> runs;
    for (int id = 0; id < ZEFRA_NUM_ALGORITHMS; ++id) {
        if (id == ZEFRA_LD_LBFGS_VERLUND || (!ids.empty() && !ids.count(id))) continue;
        for (int p = 0; p < zp_count(); ++p) {
            const std::string family = zp_family(p);
            if (is_global(id)) {
                if (family == "global") runs.push_back({id, p, 0, ""});
                continue;
            }
            if (family == "mgh" || family == "box") runs.push_back({id, p, 0, ""});
            if (family == "hs" && (zp_mi(p) == 0 || takes_inequalities(id)) &&
                (zp_me(p) == 0 || takes_equalities(id)) && (zp_mi(p) + zp_me(p) > 0))
                runs.push_back({id, p, 0, ""});
            if (family == "scal")
                for (int n : {10, 100}) runs.push_back({id, p, n, ""});
        }
    }
    return runs;
}

std::string execute(const Run &run) {
    zp_inst *inst = zp_open(run.problem, run.n);
    const int n = zp_dim(inst);
    const std::string family = zp_family(run.problem);
    std::vector<double> x(n), lb(n), ub(n);
    zp_start(inst, x.data());
    zp_lower(inst, lb.data());
    zp_upper(inst, ub.data());

    zefra_srand(1);
    Watch watch{inst, {}};
    zefra_opt opt = zefra_create(static_cast<zefra_algorithm>(run.id), static_cast<unsigned>(n));
    zefra_set_min_objective(opt, objective, &watch);
    zefra_set_lower_bounds(opt, lb.data());
    zefra_set_upper_bounds(opt, ub.data());
    zefra_set_xtol_rel(opt, kXtolRel);
    const bool scaling = family == "scal";
    zefra_set_maxeval(opt, scaling ? kScalingBudget : is_global(run.id) ? kGlobalBudget : kLocalBudget);

    std::vector<ConstraintRef> refs;
    refs.reserve(zp_mi(run.problem) + zp_me(run.problem));
    if (family == "hs") {
        for (int i = 0; i < zp_mi(run.problem) + zp_me(run.problem); ++i) refs.push_back({inst, i});
        for (int i = 0; i < zp_mi(run.problem); ++i)
            zefra_add_inequality_constraint(opt, constraint, &refs[i], 1e-8);
        for (int i = zp_mi(run.problem); i < zp_mi(run.problem) + zp_me(run.problem); ++i)
            zefra_add_equality_constraint(opt, constraint, &refs[i], 1e-8);
    }
    const zefra_algorithm local = local_algorithm(run.id);
    if (local != ZEFRA_NO_ALGORITHM) {
        zefra_opt sub = zefra_create(local, static_cast<unsigned>(n));
        zefra_set_xtol_rel(sub, 1e-6);
        zefra_set_maxeval(sub, 200);
        zefra_set_local_optimizer(opt, sub);
        zefra_destroy(sub);
    }

    double f = 0;
    const zefra_result r = zefra_optimize(opt, x.data(), &f);
    watch.hash.add(x.data(), x.size() * sizeof(double));
    watch.hash.add(&f, sizeof f);
    const int evaluations = zefra_get_numevals(opt);
    zefra_destroy(opt);
    zp_close(inst);

    char line[256];
    std::snprintf(line, sizeof line, "%-26s %-22s %4d %3d %6d %-24a %016llx",
                  zefra_algorithm_to_string(static_cast<zefra_algorithm>(run.id)), zp_name(run.problem), n,
                  static_cast<int>(r), evaluations, f, static_cast<unsigned long long>(watch.hash.h));
    return line;
}

}  // namespace

int main(int argc, char **argv) {
    std::set<int> ids;
    unsigned jobs = std::thread::hardware_concurrency();
    for (int a = 1; a < argc; ++a) {
        if (!std::strcmp(argv[a], "--ids") && a + 1 < argc) {
            std::stringstream list(argv[++a]);
            for (std::string item; std::getline(list, item, ',');) {
                const zefra_algorithm named = zefra_algorithm_from_string(item.c_str());
                ids.insert(named != ZEFRA_NO_ALGORITHM ? static_cast<int>(named) : std::atoi(item.c_str()));
            }
        } else if (!std::strcmp(argv[a], "--jobs") && a + 1 < argc) {
            jobs = static_cast<unsigned>(std::max(1, std::atoi(argv[++a])));
        } else {
            std::fprintf(stderr, "usage: point_hashes [--ids ID,NAME,...] [--jobs N]\n");
            return 2;
        }
    }
    std::vector<Run> runs = plan(ids);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::max(1u, jobs); ++t)
        pool.emplace_back([&] {
            for (std::size_t k; (k = next++) < runs.size();) runs[k].line = execute(runs[k]);
        });
    for (auto &t : pool) t.join();
    for (const Run &run : runs) std::printf("%s\n", run.line.c_str());
    return 0;
}
