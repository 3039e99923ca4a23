// What every element body does per particle: the exact drift (with and
// without its matrix), the move into and out of the body frame (no
// misalignment, a straight element with offsets, pitches and tilt, and a bend
// with a reference tilt), and one spin precession step. Each also reports
// heap allocations per iteration, which must be 0.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdlib>

#include "bench/alloc_counter.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double p0c_ring = 3094349662.748;  // a mu+ at the magic momentum

coord_struct muon() {
  coord_struct o;
  o.species = sim_utils::antimuon;
  o.state = alive;
  o.p0c = p0c_ring;
  o.beta = 0.99941;
  o.vec = {1e-3, 2e-3, -1e-3, -1e-3, 0, 1e-3};
  o.spin = {0, 0.6, 0.8};
  return o;
}

mat6_t unit6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

// The length changes sign every call, so the particle stays near the axis.
void BM_track_a_drift(benchmark::State& state) {
  const bool with_matrix = state.range(0) != 0;
  coord_struct o = muon();
  mat6_t m = unit6();
  double len = 1.5;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    track_a_drift(o, len, &m, with_matrix);
    len = -len;
    benchmark::DoNotOptimize(o.vec.data());
    benchmark::DoNotOptimize(m.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_track_a_drift)->Arg(0)->Arg(1);

enum misalignment { none, straight_offsets, bend_ref_tilt };

void set_up(ele_struct& e, int kind) {
  e.value[l] = 2;
  e.value[p0c] = p0c_ring;
  if (kind == none) {
    e.key = quadrupole;
    return;
  }
  e.value[x_offset_tot] = 1e-3;
  e.value[y_offset_tot] = -2e-3;
  e.value[z_offset_tot] = 0.01;
  e.value[x_pitch_tot] = e.value[x_pitch] = 1e-3;
  e.value[y_pitch_tot] = e.value[y_pitch] = -1e-3;
  if (kind == straight_offsets) {
    e.key = quadrupole;
    e.value[tilt_tot] = 0.1;
  } else {
    e.key = sbend;
    e.value[g] = 0.1406;
    e.value[rho] = 1 / 0.1406;
    e.value[angle] = 2 * 0.1406;
    e.value[ref_tilt_tot] = 0.05;
  }
}

// One set and one unset call per iteration (two calls).
void BM_offset_particle_pair(benchmark::State& state) {
  ele_struct e;
  set_up(e, static_cast<int>(state.range(0)));
  const lat_param_struct param;
  coord_struct o = muon();
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    offset_particle(e, param, true, o);
    offset_particle(e, param, false, o);
    benchmark::DoNotOptimize(o.vec.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_offset_particle_pair)->Arg(none)->Arg(straight_offsets)->Arg(bend_ref_tilt);

void BM_spin_omega_and_rotate(benchmark::State& state) {
  em_field_struct field;
  field.B = {0, 1.4513, 0};
  field.E = {1e5, 0, 0};
  coord_struct o = muon();
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    const sim_utils::vec3_t w = spin_omega(field, o, 1);
    rotate_spin({w[0] * 1e-3, w[1] * 1e-3, w[2] * 1e-3}, o.spin);
    benchmark::DoNotOptimize(o.spin.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_spin_omega_and_rotate);

}  // namespace
