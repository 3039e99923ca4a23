#pragma once
// Counts every heap allocation of the program, so that a benchmark can show
// that a hot path allocates nothing. The replacement operators are ordinary
// definitions: include this in exactly one source file of a program.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench_support {

inline std::atomic<long> n_alloc{0};

// Allocations per iteration since `before` (a reading of n_alloc).
inline void report_allocations(benchmark::State& state, long before, const char* name = "allocs/iter") {
  state.counters[name] =
      benchmark::Counter(static_cast<double>(n_alloc.load() - before), benchmark::Counter::kAvgIterations);
}

}  // namespace bench_support

// g++ takes the malloc/free pair inside the replacement operators for a
// mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
  bench_support::n_alloc.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
