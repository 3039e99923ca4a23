// Classic and name = value flat files: a whole layout written and read back,
// at two sizes; the time should grow linearly with the fibre count.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "vok/flat_files/madx_keywords.hpp"
#include "vok/flat_files/madx_keywords_namelist.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/mad_like_constructors.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace ml = vok::mad_like;
namespace fb = vok::s_fibre_bundle;
namespace mk = vok::madx_keywords;

constexpr double muon_ratio = 105.6583755 / 0.51099895000;

// Writes the layout with `write` and reads it back with `read` each turn.
template <class Write, class Read>
void write_read(benchmark::State& state, const char* stem, Write write, Read read) {
  const int n = static_cast<int>(state.range(0));
  vok::s_status::make_states_m(muon_ratio);
  ml::set_madx(std::nullopt, std::nullopt, 3.094349662748, std::nullopt, std::nullopt, std::nullopt, 2, 2);
  ml::madx = false;
  vok::mad_universe u;
  fb::set_up_universe(u);
  fb::append_empty_layout(u);
  vok::layout& L = *u.end;
  ml::set_madx_(true, false);
  for (int i = 0; i < n; ++i) {
    vok::fibre* m = new vok::fibre{};
    ml::el_q(*m, i % 2 == 0 ? ml::drft("D", 0.5) : ml::quadtilt("Q", 0.3, i % 4 == 1 ? 0.4 : -0.4));
    fb::append_fibre(L, *m);
    fb::zero_fibre(*m, -1);
    delete m;
  }
  ml::madx = false;
  L.closed = true;
  fb::ring_l(L, true);
  const std::string file =
      (std::filesystem::temp_directory_path() / (std::string(stem) + std::to_string(n) + ".txt")).string();
  for (auto _ : state) {
    write(L, file);
    read(u, file);
    benchmark::DoNotOptimize(u.end->n);
    state.PauseTiming();
    fb::kill_last_layout(u);
    state.ResumeTiming();
  }
  std::filesystem::remove(file);
  fb::kill_universe(u);
}

void BM_FlatFileWriteRead(benchmark::State& state) {
  write_read(
      state, "bench_flat_file_", [](vok::layout& L, const std::string& f) { mk::print_complex_single_structure(L, f); },
      [](vok::mad_universe& u, const std::string& f) { mk::read_and_append_virgin_layout(u, f); });
}

void BM_NamelistFlatFileWriteRead(benchmark::State& state) {
  write_read(
      state, "bench_namelist_file_", [](vok::layout& L, const std::string& f) { mk::print_new_flat(L, f); },
      [](vok::mad_universe& u, const std::string& f) { mk::read_lattice_append(u, f); });
}

}  // namespace

BENCHMARK(BM_FlatFileWriteRead)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamelistFlatFileWriteRead)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);
