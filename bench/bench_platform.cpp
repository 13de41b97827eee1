// Platform figures: resolving binding names to control codes (the worst case
// walks every special, system and fixed name twice), naming codes, and the
// event queue's push and take.
#include <benchmark/benchmark.h>

#include "platform/events.h"
#include "platform/keys.h"

static const char* bench_system_name(int scan) {
    return scan == 0x1C ? "Return" : scan == 0x01 ? "Escape" : nullptr;
}

static void BM_KeyCodeOfName(benchmark::State& state) {
    // Argument 0 runs the lookups with no system-name function and argument 1 with
    // bench_system_name; the function is set back to null afterwards so later benchmarks start
    // without it.
    kapl_keys_set_system_names(state.range(0) ? bench_system_name : nullptr);
    const char* names[] = {"Right Ctrl", "keypad enter", "Page_Down", "0x1d", "no such key"};
    for (auto _ : state)
        for (const char* n : names) benchmark::DoNotOptimize(kapl_key_code(n));
    // Five lookups per iteration, one for each entry of names.
    state.SetItemsProcessed(state.iterations() * 5);
    kapl_keys_set_system_names(nullptr);
}
BENCHMARK(BM_KeyCodeOfName)->Arg(0)->Arg(1);

static void BM_KeyNameOfCode(benchmark::State& state) {
    char buf[64];
    int code = KAPL_KEY_BASE;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kapl_key_name(code, buf, sizeof buf));
        // Steps through every code from KAPL_KEY_BASE to KAPL_KEY_BASE + KAPL_KEY_COUNT - 1 and
        // then wraps to the base, so each code in the range is named in turn.
        code = code + 1 < KAPL_KEY_BASE + KAPL_KEY_COUNT ? code + 1 : KAPL_KEY_BASE;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyNameOfCode);

static void BM_QueuePushTake(benchmark::State& state) {
    KaplEventQueue q;
    kapl_queue_init(&q);
    KaplTime t = {1, 0};
    KaplEvent e;
    for (auto _ : state) {
        // One push and one take with the same time t per iteration, counted as a single item.
        kapl_queue_push(&q, 4096 + 0x1D, true, t);
        benchmark::DoNotOptimize(kapl_queue_pop_before(&q, t, &e));
    }
    state.SetItemsProcessed(state.iterations());
    kapl_queue_destroy(&q);
}
BENCHMARK(BM_QueuePushTake);

BENCHMARK_MAIN();
