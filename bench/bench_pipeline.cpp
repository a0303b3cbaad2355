// Placeholder: filled in by the module work.
#include <benchmark/benchmark.h>
BENCHMARK_MAIN();
