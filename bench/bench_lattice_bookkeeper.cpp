// Filled in this session.
#include <benchmark/benchmark.h>
