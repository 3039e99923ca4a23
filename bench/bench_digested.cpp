// Element records of the digested lattice file: a 10,000-element main line
// (drifts, quadrupoles with multipoles, bends, a few values each), written
// and read back whole. The time is per lattice.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "kesp/digested/digested_file.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"

using namespace kesp;

namespace {

constexpr int n_ele = 10'000;

void make_lattice(lat_struct& lat) {
  init_lat(lat);
  allocate_lat_ele_array(lat, n_ele);
  allocate_branch_array(lat, 0);
  lat.n_ele_max = lat.n_ele_track = n_ele;
  lat.ele[0].key = beginning_ele;
  for (int i = 1; i <= n_ele; ++i) {
    ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
    e.name = std::string("E").append(std::to_string(i));
    e.key = i % 3 == 0 ? quadrupole : (i % 3 == 1 ? drift : sbend);
    e.value[l] = 0.5 + 1e-4 * i;
    e.value[k1] = i % 3 == 0 ? 0.3 : 0;
    e.value[angle] = i % 3 == 2 ? 0.01 : 0;
    e.s = 0.5 * i;
    if (i % 3 == 0) {
      e.a_pole = pole_array{};
      e.b_pole = pole_array{};
      (*e.b_pole)[2] = 1e-3;
    }
  }
}

std::string bench_path() {
  return (std::filesystem::temp_directory_path() / "ringsweep_bench_digested.bin").string();
}

int open_unit(const std::string& path, bool write) {
  const int unit = sim_utils::lunget();
  record_io::open_options o;
  o.status = write ? record_io::file_status::replace : record_io::file_status::old;
  o.action = write ? record_io::file_action::write : record_io::file_action::read;
  o.form = record_io::file_form::unformatted;
  record_io::open_unit(unit, path, o);
  return unit;
}

void write_all(lat_struct& lat, const std::string& path) {
  digested_writer_struct w;
  w.lat = &lat;
  w.unit = open_unit(path, true);
  for (ele_struct& e : lat.ele) write_this_ele(e, w);
  record_io::close_unit(w.unit);
}

void BM_write_element_records(benchmark::State& state) {
  lat_struct lat;
  make_lattice(lat);
  const std::string path = bench_path();
  for (auto _ : state) write_all(lat, path);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
  deallocate_lat_pointers(lat);
}
BENCHMARK(BM_write_element_records)->Unit(benchmark::kMillisecond);

void BM_read_element_records(benchmark::State& state) {
  lat_struct src;
  make_lattice(src);
  const std::string path = bench_path();
  write_all(src, path);
  deallocate_lat_pointers(src);
  lat_struct lat;
  for (auto _ : state) {
    state.PauseTiming();
    init_lat(lat);
    allocate_lat_ele_array(lat, n_ele);
    allocate_branch_array(lat, 0);
    lat.n_ele_max = n_ele;
    state.ResumeTiming();
    digested_reader_struct r;
    r.lat = &lat;
    r.unit = open_unit(path, false);
    r.left = static_cast<long long>(std::filesystem::file_size(path));
    bool err = false;
    for (int i = 0; i <= n_ele && !err; ++i) read_this_ele(lat.ele[static_cast<std::size_t>(i)], i, err, r);
    if (err) state.SkipWithError("read failed");
    record_io::close_unit(r.unit);
  }
  deallocate_lat_pointers(lat);
}
BENCHMARK(BM_read_element_records)->Unit(benchmark::kMillisecond);

}  // namespace
