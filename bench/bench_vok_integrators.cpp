// The vok integrators on the tracking hot path: the real drift against kesp's
// track_a_drift, the drift-kick-drift steps of a 0.5 m quadrupole (methods 2
// and 6, 4 steps, no fringe) against kesp's track_a_quadrupole, with the heap
// allocations per call counted, and the real_8 steps at order 4 in 6
// variables beside one series product of that package; the whole
// quadrupole with its ends (sympintr against track_a_quadrupole, sympintp
// with its engine products and quotients counted).

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "bench/alloc_counter.hpp"
#include "bench/vok_track_runs.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/symp_lie_mod.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "tests/kesp/vok_compare_fixtures.hpp"
#include "tests/vok/integrators/cav4_fixture.hpp"
#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/integrators/helical_fixture.hpp"
#include "tests/vok/integrators/morlan_fixture.hpp"
#include "tests/vok/integrators/straight_fixture.hpp"
#include "tests/vok/integrators/wiggler_fixture.hpp"

namespace {

namespace pt = vok::polymorphic_taylor;
using pt::real_8;

using vok_bench::beta0;
using vok_bench::kesp_muon;
using vok_bench::p0c;
using vok_bench::run_kesp;
using vok_bench::run_real;
using vok_bench::run_taylor;
using vok_bench::start;

void BM_driftr(benchmark::State& state) {
  run_real(state, [](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::driftr(2.0, 2.0, beta0(), k, true, true, x);
  });
}

void BM_track_a_drift(benchmark::State& state) {
  kesp::coord_struct o = kesp_muon();
  const double p = p0c * (1 + start[5]);
  o.beta = p / std::sqrt(p * p + vok_compare::muon_mass() * vok_compare::muon_mass());
  const kesp::coord_struct o0 = o;
  for (auto _ : state) {
    o.vec = start;
    o.t = o0.t;
    o.s = o0.s;
    kesp::track_a_drift(o, 2.0);
    benchmark::DoNotOptimize(o.vec);
  }
}

void BM_dkd2_steps(benchmark::State& state) {
  vok::precision_constants::make_yoshida();
  dkd2_test::magnet<double> q(0.5, {0, 0.5}, {}, static_cast<int>(state.range(0)), 4, false, beta0());
  run_real(state, [&q](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::inter(q.el, x, k);
  });
}

void BM_track_a_quadrupole(benchmark::State& state) {
  const kesp::ele_struct e = vok_compare::quadrupole(0.5, 0.5);
  run_kesp(state, e, [](auto& o, const auto& el, const auto& param) { kesp::track_a_quadrupole(o, el, param); });
}

// Order 4, 6 variables: the identity map through the steps.
void BM_dkd2_steps_real8(benchmark::State& state) {
  vok::tpsalie_analysis::init_map(4, 3, 0, 0, true);
  vok::precision_constants::make_yoshida();
  dkd2_test::magnet<real_8> q(0.5, {0, 0.5}, {}, static_cast<int>(state.range(0)), 4, false, beta0());
  vok::s_status::internal_state k;
  k.time = true;
  std::array<real_8, 6> x;
  for (auto& v : x) pt::a_opt(v);
  for (auto _ : state) {
    for (int i = 0; i < 6; ++i) pt::equal(x[i], pt::polymorpht(vok::tpsa::varf001(start[i], 1.0, i + 1)));
    vok::s_def_kind::intep(q.el, x, k);
  }
  for (auto& v : x) pt::k_opt(v);
}

// One product of two full series of the same package, for scale.
void BM_real8_product(benchmark::State& state) {
  vok::tpsalie_analysis::init_map(4, 3, 0, 0, true);
  real_8 a, b, y;
  pt::a_opt(a, &b, &y);
  pt::equal(a, pt::polymorpht(vok::tpsa::varf001(0.3, 1.0, 1)));
  for (int i = 2; i <= 6; ++i) pt::equal(a, a + pt::polymorpht(vok::tpsa::varf001(0.1 * i, 0.5, i)));
  pt::equal(a, pt::dexpt(a));
  pt::equal(b, pt::dsint(a));
  for (auto _ : state) pt::equal(y, a * b);
  pt::k_opt(a, &b, &y);
}

// The whole quadrupole: its ends (here only the expanded edge's face terms)
// around the steps.
void BM_sympintr(benchmark::State& state) {
  vok::precision_constants::make_yoshida();
  dkd2_test::magnet<double> q(0.5, {0, 0.5}, {}, static_cast<int>(state.range(0)), 4, false, beta0());
  run_real(state, [&q](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::sympintr(q.el, x, k);
  });
}

void BM_sympintp(benchmark::State& state) {
  vok::tpsalie_analysis::init_map(4, 3, 0, 0, true);
  vok::precision_constants::make_yoshida();
  dkd2_test::magnet<real_8> q(0.5, {0, 0.5}, {}, static_cast<int>(state.range(0)), 4, false, beta0());
  run_taylor(state, [&](std::array<real_8, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::sympintp(q.el, x, k);
  });
}

// One engine product and one quotient of two full series of the package.
void BM_engine_product_quotient(benchmark::State& state) {
  vok::tpsalie_analysis::init_map(4, 3, 0, 0, true);
  real_8 a, b, y;
  vok_bench::full_series(a, b, y);
  const bool quotient = state.range(0) == 1;
  for (auto _ : state) {
    if (quotient) {
      vok::dabnew::dadiv(a.t.i, b.t.i, y.t.i);
    } else {
      vok::dabnew::damul(a.t.i, b.t.i, y.t.i);
    }
  }
  pt::k_opt(a, &b, &y);
}

BENCHMARK(BM_driftr);
BENCHMARK(BM_track_a_drift);
BENCHMARK(BM_dkd2_steps)->Arg(2)->Arg(6);
BENCHMARK(BM_track_a_quadrupole);
BENCHMARK(BM_dkd2_steps_real8)->Arg(2)->Arg(6);
BENCHMARK(BM_real8_product);
BENCHMARK(BM_sympintr)->Arg(2)->Arg(6);
BENCHMARK(BM_sympintp)->Arg(2)->Arg(6);
BENCHMARK(BM_engine_product_quotient)->Arg(0)->Arg(1);

// Exact sector bend: one method-2 step of the 276-coefficient kick with
// the body through the dipole; the whole pure-dipole bend against kesp's
// track_a_bend; one step on order-4 maps in 6 variables.
void BM_inter_morlan(benchmark::State& state) {
  morlan_test::load_curved_sets();
  morlan_test::bend<double> b(1.0, 1 / 7.112, {1 / 7.112, 0.3, 0.2}, {0.0, 0.05}, 2, 1, true, beta0());
  b.el.driftkick = false;
  run_real(state, [&b](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::inter_morlan(b.el, x, k, 1);
  });
}

void BM_ssympintr_dipole(benchmark::State& state) {
  morlan_test::load_curved_sets();
  morlan_test::bend<double> b(1.0, 1 / 7.112, {1 / 7.112}, {}, 2, 1, true, beta0());
  b.el.driftkick = false;
  run_real(state, [&b](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::ssympintr(b.el, x, k);
  });
}

void BM_track_a_bend(benchmark::State& state) {
  kesp::ele_struct e = vok_compare::quadrupole(1.0, 0.0);
  e.key = kesp::sbend;
  kesp::set_ele_defaults(e);
  e.value[kesp::l] = 1.0;
  e.value[kesp::g] = 1 / 7.112;
  e.value[kesp::angle] = 1 / 7.112;
  e.value[kesp::rho] = 7.112;
  e.value[kesp::fringe_type] = kesp::none;
  run_kesp(state, e, [](auto& o, const auto& el, const auto& param) { kesp::track_a_bend(o, el, param); });
}

void BM_intep_morlan(benchmark::State& state) {
  vok::tpsalie_analysis::init_map(4, 3, 0, 0, true);
  morlan_test::load_curved_sets();
  morlan_test::bend<real_8> b(1.0, 1 / 7.112, {1 / 7.112, 0.3, 0.2}, {0.0, 0.05}, 2, 1, true, beta0());
  run_taylor(state, [&](std::array<real_8, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::intep_morlan(b.el, x, k, 1);
  });
}

BENCHMARK(BM_inter_morlan);
BENCHMARK(BM_ssympintr_dipole);
BENCHMARK(BM_track_a_bend);
BENCHMARK(BM_intep_morlan);

// Matrix-kick and exact straight kinds: one body of a 0.5 m quadrupole
// (kind 46 method 2 in 4 steps; one step of kind 37 method 2; one step of kind
// 36 method 2, its matrices made for the particle).
void BM_inter_strex(benchmark::State& state) {
  vok::precision_constants::make_yoshida();
  straight_test::magnet<double> q(0.5, {0, 0.5}, {}, 2, 4, false, beta0());
  vok::STREX el;
  q.aim(el);
  el.driftkick = true;
  el.likemad = true;
  el.kick_spacing = 1;
  run_real(state, [&el](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::inteexr(el, x, k);
  });
}

void BM_inter_tktf(benchmark::State& state) {
  straight_test::magnet<double> q(0.5, {0, 0.5}, {}, 2, 1, false, beta0());
  vok::TKTF el;
  q.aim(el);
  el.kick_spacing = 1;
  vok::s_def_kind::getmat7r(el);
  run_real(state, [&el](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::inter_tktf(el, x, k, 1);
  });
}

void BM_inter_ktk(benchmark::State& state) {
  straight_test::magnet<double> q(0.5, {0, 0.5}, {}, 2, 1, false, beta0());
  vok::KTK el;
  q.aim(el);
  run_real(state, [&el](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::inter_ktk(el, x, k);
  });
}

BENCHMARK(BM_inter_strex);
BENCHMARK(BM_inter_tktf);
BENCHMARK(BM_inter_ktk);

// Standing-wave cavity, 0.5 m, 1 MV at 100 MHz in 10 steps: one drift-kick
// step (method 2) against kesp's RF cavity body per slice (10 slices), one
// step of the kesp field model (method 6), and one drift-kick step on order-4
// maps with its engine products counted.
void cavity_setup(cav4_test::cavity<double>& c) {
  c.p.p0c = p0c * 1e-9;
  *c.el.phas = 0.5 * 3.141592653589793;
  c.el.cavity_totalpath = 0;
}

void BM_inter_cav4(benchmark::State& state) {
  cav4_test::cavity<double> c(0.5, 2.0, 100e6, 2, 10, true, beta0());
  cavity_setup(c);
  run_real(state, [&c](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::inter_cav4(c.el, x, k);
  });
}

void BM_track_a_rfcavity_per_slice(benchmark::State& state) {
  kesp::ele_struct e;
  e.key = kesp::rfcavity;
  kesp::set_ele_defaults(e);
  auto& v = e.value;
  const double e0 = std::sqrt(p0c * p0c + vok_compare::muon_mass() * vok_compare::muon_mass());
  v[kesp::l] = 0.5;
  v[kesp::voltage] = 1e6;
  v[kesp::rf_frequency] = 100e6;
  v[kesp::phi0] = 0.25;
  v[kesp::ds_step] = 0.05;
  v[kesp::coupler_at] = kesp::no_end;
  v[kesp::fringe_type] = kesp::none;
  v[kesp::p0c] = v[kesp::p0c_start] = p0c;
  v[kesp::e_tot] = v[kesp::e_tot_start] = e0;
  v[kesp::delta_ref_time] = 0.5 * e0 / (p0c * vok_compare::c_light);
  run_kesp(state, e, [](auto& o, const auto& el, const auto& param) { kesp::track_a_rfcavity(o, el, param); });
  state.counters["per_slice"] =
      benchmark::Counter(10, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_inter_cavkesp4(benchmark::State& state) {
  cav4_test::cavity<double> c(0.5, 2.0, 100e6, 6, 10, true, beta0());
  cavity_setup(c);
  c.el.n_bessel = -1;
  run_real(state, [&c](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::inter_cavkesp4(c.el, x, k, 3);
  });
}

void BM_intep_cav4(benchmark::State& state) {
  vok::tpsalie_analysis::init_map(4, 3, 0, 0, true);
  cav4_test::cavity<real_8> c(0.5, 2.0, 100e6, 2, 10, true, beta0());
  c.p.p0c = p0c * 1e-9;
  pt::dequaldacon(*c.el.phas, 0.5 * 3.141592653589793);
  c.el.cavity_totalpath = 0;
  run_taylor(state, [&](std::array<real_8, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::intep_cav4(c.el, x, k);
  });
}

BENCHMARK(BM_inter_cav4);
BENCHMARK(BM_track_a_rfcavity_per_slice);
BENCHMARK(BM_inter_cavkesp4);
BENCHMARK(BM_intep_cav4);

// Helical dipole: one method-2 step of a 1 m helix (nine field evaluations).
void BM_intr_he(benchmark::State& state) {
  helical_test::helix<double> h(1.0, 0.05, 6.0, 0.3, 2, 1, true);
  h.beta0 = beta0();
  run_real(state, [&h](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::s_def_kind::intr_he(h.el, x, k, 1);
  });
}

BENCHMARK(BM_intr_he);

// The wiggler (kind 55): one split-operator step of method 2 with one term,
// the field of one term, and the step on order-4 series in 6 variables with
// its engine products counted.
template <class T>
struct wiggler_bench : wiggler_test::wiggler<T> {
  double b0 = beta0();
  wiggler_bench() : wiggler_test::wiggler<T>(1, 0, p0c, 1.0) {
    const double k = 2 * std::acos(-1.0) / 0.1;
    this->set(1, {1, 0.1, 0, k, k});
    this->p.beta0 = &b0;
    this->p.method = 2;
    this->p.nst = 200;
  }
};

void BM_int_nebror(benchmark::State& state) {
  wiggler_bench<double> w;
  run_real(state, [&w](std::array<double, 6>& x, const vok::s_status::internal_state& k) {
    vok::nebro_wiggler::int_nebror(w.o, x, k, 3);
  });
}

void BM_b_fieldr(benchmark::State& state) {
  wiggler_bench<double> w;
  std::array<double, 3> b{};
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    vok::nebro_wiggler::b_fieldr(w.o, 0.013, start, b);
    benchmark::DoNotOptimize(b);
  }
  bench_support::report_allocations(state, before);
}

// kesp's wiggler of the same term as a Cartesian map (1 m at ds_step 5 mm:
// 200 steps of symp_lie_kesp, one vok step each).
void BM_symp_lie_kesp_wiggler_200_steps(benchmark::State& state) {
  const double k = 2 * std::acos(-1.0) / 0.1;
  const double e_tot = std::sqrt(p0c * p0c + vok_compare::muon_mass() * vok_compare::muon_mass());
  kesp::ele_struct w;
  w.key = kesp::wiggler;
  kesp::set_ele_defaults(w);
  w.value[kesp::l] = 1.0;
  w.value[kesp::p0c] = p0c;
  w.value[kesp::e_tot] = e_tot;
  w.value[kesp::delta_ref_time] = 1.0 / (vok_compare::c_light * beta0());
  w.value[kesp::fringe_type] = kesp::none;
  w.value[kesp::ds_step] = 1.0 / 200;
  w.s = 1.0;
  w.field_calc = kesp::fieldmap;
  // the vok term's a = 0.1 / m as a field in tesla
  static kesp::cartesian_map_term_struct rec;
  rec.term.allocated = true;
  rec.term.lb = 1;
  rec.term.v = {kesp::cartesian_map_term1_struct{0.1 * p0c * 1e-9 / 0.299792458, 0, k, k, 0, 0, 0, kesp::family_y,
                                                  kesp::hyper_y}};
  w.cartesian_map.allocated = true;
  w.cartesian_map.lb = 1;
  w.cartesian_map.v.resize(1);
  w.cartesian_map.v[0].ptr.reset(&rec);
  w.cartesian_map.v[0].field_type = kesp::magnetic;
  // the body takes the element as its own (its work records live there)
  run_kesp(state, w, [&w](auto& o, const auto&, const auto& param) {
    kesp::coord_struct end;
    kesp::symp_lie_kesp_k(w, param, o, end);
    o = end;
  });
}

// The same over 64 points of different y and z, so that no factor repeats
// from one call to the next.
void BM_b_fieldr_new_point(benchmark::State& state) {
  wiggler_bench<double> w;
  std::array<double, 3> b{};
  std::array<std::array<double, 6>, 64> xs{};
  std::array<double, 64> zs{};
  for (std::size_t i = 0; i < xs.size(); ++i) {
    xs[i] = start;
    xs[i][2] += 1e-5 * static_cast<double>(i);
    zs[i] = 0.013 + 1e-4 * static_cast<double>(i);
  }
  std::size_t i = 0;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    vok::nebro_wiggler::b_fieldr(w.o, zs[i], xs[i], b);
    benchmark::DoNotOptimize(b);
    i = (i + 1) & 63;
  }
  bench_support::report_allocations(state, before);
}

void BM_int_nebrop(benchmark::State& state) {
  vok::tpsalie_analysis::init_map(4, 3, 0, 0, true);
  vok::complex_taylor::set_in_complex(true);
  wiggler_bench<real_8> w;
  run_taylor(state, [&](std::array<real_8, 6>& x, const vok::s_status::internal_state& k) {
    vok::nebro_wiggler::int_nebrop(w.o, x, k, 3);
  });
}

BENCHMARK(BM_int_nebror);
BENCHMARK(BM_b_fieldr);
BENCHMARK(BM_b_fieldr_new_point);
BENCHMARK(BM_symp_lie_kesp_wiggler_200_steps);
BENCHMARK(BM_int_nebrop);

}  // namespace
