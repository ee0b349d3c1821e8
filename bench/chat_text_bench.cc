// What the chat makes of one post's text: the log line's escaping and the page's HTML escaping
// of a 64 KB post (the largest body the chat accepts), of plain letters and of quotes (which
// escaping makes longer). Each must cost time linear in the text: a buffer grown a byte at a
// time made a 64 KB post cost seconds.
//
//   chat_text_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>

#include "services/chat/chat_wire.h"

namespace {

std::string Text(benchmark::State& state) {
    return std::string(static_cast<size_t>(state.range(0)), state.range(1) != 0 ? '"' : 'a');
}

void BM_LogText(benchmark::State& state) {
    const std::string text = Text(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(chat::LogText(text.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_HtmlEscaped(benchmark::State& state) {
    const std::string text = Text(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(chat::HtmlEscaped(text.c_str()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// {length, 0: letters, 1: quotes}
BENCHMARK(BM_LogText)->ArgsProduct({{1024, 65531}, {0, 1}});
BENCHMARK(BM_HtmlEscaped)->ArgsProduct({{1024, 65531}, {0, 1}});

}  // namespace

BENCHMARK_MAIN();
