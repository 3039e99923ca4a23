// The element bodies of the standard method, per call: a quadrupole of 0.5 m
// (one step; four steps with a b2 component, also with a3 at a reference
// radius), a sector bend of 1.862 m (pure dipole; with K1; with multipoles in
// four steps), a solenoid-quadrupole and a sextupole of 0.5 m, with and
// without the matrix. Reports heap allocations per iteration, which must be 0.

#include <benchmark/benchmark.h>

#include <cmath>

#include "bench/alloc_counter.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double p0c_magic = 3094349662.748;

coord_struct muon() {
  coord_struct o;
  o.species = sim_utils::antimuon;
  o.state = alive;
  o.p0c = p0c_magic;
  o.beta = 0.99941;
  o.vec = {1e-3, 2e-4, -1e-3, -1e-4, 0, 1e-3};
  return o;
}

// The strength alternates in sign every call, so the particle stays near the axis.
// Kind 0 no multipoles, 1 a b2 component in four steps, 2 the same b2 and a
// skew a3 given relative to K1 at a 45 mm radius.
void BM_track_a_quadrupole(benchmark::State& state) {
  const bool with_b2 = state.range(0) != 0;
  const bool with_matrix = state.range(1) != 0;
  ele_struct q;
  q.key = quadrupole;
  q.value[l] = 0.5;
  q.value[k1] = 1;
  q.value[p0c] = p0c_magic;
  q.value[p0c_start] = p0c_magic;
  if (with_b2) {
    q.value[ds_step] = 0.125;
    q.value[num_steps] = 4;
    pole_array b{};
    b[2] = 1e-3;
    q.b_pole = b;
    q.a_pole = pole_array{};
    if (state.range(0) == 2) {
      q.value[r0_mag] = 0.045;
      (*q.a_pole)[3] = 5e-4;
    }
  } else {
    q.value[ds_step] = 0.5;
    q.value[num_steps] = 1;
  }
  lat_param_struct param;
  coord_struct o = muon();
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    track_a_quadrupole(o, q, param, &m, with_matrix);
    q.value[k1] = -q.value[k1];
    benchmark::DoNotOptimize(o.vec.data());
    benchmark::DoNotOptimize(m.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_track_a_quadrupole)->ArgsProduct({{0, 1, 2}, {0, 1}});

// One twelfth of the storage ring's circle (rho = 7.112 m): kind 0 a pure
// dipole, 1 with the field index 0.108 as K1, 2 with a b1 and b2 component
// and steering kicks in four steps. Fringes off.
void BM_track_a_bend(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const bool with_matrix = state.range(1) != 0;
  const double r0 = 7.112;
  ele_struct b;
  b.key = sbend;
  b.value[l] = 2 * 3.14159265358979 * r0 / 12;
  b.value[g] = 1 / r0;
  b.value[p0c] = p0c_magic;
  b.value[p0c_start] = p0c_magic;
  b.value[e_tot] = p0c_magic / 0.99941;
  b.value[exact_multipoles] = off;
  b.value[fringe_type] = none;
  b.value[ds_step] = b.value[l] / 4;
  b.scale_multipoles = false;
  if (kind == 1) b.value[k1] = -0.108 / (r0 * r0);
  if (kind == 2) {
    b.value[hkick] = 1e-5;
    pole_array pa{}, pb{};
    pb[1] = 1e-3;
    pb[2] = 1e-2;
    pa[1] = 2e-4;
    b.a_pole = pa;
    b.b_pole = pb;
  }
  lat_param_struct param;
  param.particle = sim_utils::antimuon;
  coord_struct o = muon();
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    // Restart the particle now and then: nothing focuses it vertically in a
    // pure dipole.
    if (std::abs(o.vec[2]) > 0.05 || std::abs(o.vec[0]) > 0.05 || o.state != alive) o = muon();
    track_a_bend(o, b, param, &m, with_matrix);
    benchmark::DoNotOptimize(o.vec.data());
    benchmark::DoNotOptimize(m.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_track_a_bend)->ArgsProduct({{0, 1, 2}, {0, 1}});

// Times body(o, e, param, m, with_matrix) on a muon that starts again when it
// strays or is lost; `after` changes the element between calls.
template <class Body, class After>
void time_body(benchmark::State& state, ele_struct& e, Body body, After after) {
  const bool with_matrix = state.range(0) != 0;
  e.value[p0c] = p0c_magic;
  e.value[p0c_start] = p0c_magic;
  lat_param_struct param;
  param.particle = sim_utils::antimuon;
  coord_struct o = muon();
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    if (std::abs(o.vec[0]) > 0.05 || std::abs(o.vec[2]) > 0.05 || o.state != alive) o = muon();
    body(o, e, param, &m, with_matrix);
    after(e);
    benchmark::DoNotOptimize(o.vec.data());
    benchmark::DoNotOptimize(m.data());
  }
  bench_support::report_allocations(state, before);
}

// KS = 0.1 /m with K1 = 0.5 /m^2 alternating in sign, one step.
void BM_track_a_sol_quad(benchmark::State& state) {
  ele_struct e;
  e.key = sol_quad;
  e.value[l] = 0.5;
  e.value[ks] = 0.1;
  e.value[k1] = 0.5;
  e.value[ds_step] = 0.5;
  e.value[num_steps] = 1;
  time_body(state, e, track_a_sol_quad, [](ele_struct& el) { el.value[k1] = -el.value[k1]; });
}
BENCHMARK(BM_track_a_sol_quad)->Arg(0)->Arg(1);

// A sextupole with K2 = 10 /m^3 in four steps.
void BM_track_a_thick_multipole(benchmark::State& state) {
  ele_struct e;
  e.key = sextupole;
  e.value[l] = 0.5;
  e.value[k2] = 10;
  e.value[ds_step] = 0.125;
  e.value[num_steps] = 4;
  time_body(state, e, track_a_thick_multipole, [](ele_struct&) {});
}
BENCHMARK(BM_track_a_thick_multipole)->Arg(0)->Arg(1);

}  // namespace
