// The cost of refusing Basic credentials: a wrong password for a user the map knows (its stored
// hash is verified) against a user nobody knows (the dummy hash is verified instead). Both use
// libcrypt's default cost, as stored passwords do; the medians of the repetitions should be the
// same, so that the time of a refusal does not tell which user names exist.
//
//   build/bench/password_check_bench   (prints mean, median and deviation of 9 repetitions)
#include <benchmark/benchmark.h>

#include "config/string_map.h"

namespace {

// A user map held in memory only (no registry key, so no reload is ever due).
CRegStringMap& Users() {
    static CRegStringMap users;
    static const bool bFilled = config::SetUserPassword(users, "alice", "the-right-password");
    static_cast<void>(bFilled);
    return users;
}

void BM_WrongPasswordOfKnownUser(benchmark::State& state) {
    CRegStringMap& users = Users();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            users.CheckClientCredentials("alice", "a-wrong-password", nullptr));
    }
}

void BM_UnknownUser(benchmark::State& state) {
    CRegStringMap& users = Users();
    users.CheckClientCredentials("nobody", "warm-up", nullptr);  // the dummy hash is made once
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            users.CheckClientCredentials("mallory", "a-wrong-password", nullptr));
    }
}

BENCHMARK(BM_WrongPasswordOfKnownUser)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UnknownUser)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
