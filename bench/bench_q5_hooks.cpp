// The experiment's custom field at one point, as every Runge-Kutta stage asks
// it: a ring element outside the storage region, the plain ring model, a
// kicker with the analytic plates and with the two-dimensional map, and the
// ring field errors at one point and at a new point every call; and the
// element pre- and post-processing hooks that run at every element, on a
// drift and on a scraping quadrupole with its plates. Each reports heap
// allocations per iteration, which must be 0 once the models are loaded.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/alloc_counter.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/runge_kutta_mod.hpp"
#include "q-5/code/ring/element_hooks.hpp"
#include "q-5/code/ring/em_field_custom.hpp"
#include "q-5/code/ring/field_map_2d.hpp"
#include "q-5/code/ring/kicker_focus_fields.hpp"
#include "q-5/code/ring/ring_field_errors.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace {

void define_attributes() {
  for (const char* n : {"KICKER_ID", "DTRISE_AND_FALL", "KICK_WIDTH", "KICKER_FIELD", "X_ANGLE", "FIELD_INDEX"}) {
    if (kesp::attribute_index2(kesp::sbend, n, nullptr, false) > 0) continue;
    bool err = true;
    kesp::set_custom_attribute_name(std::string("SBEND::") + n, err);
  }
}

kesp::ele_struct ring_element(const char* name) {
  define_attributes();
  kesp::ele_struct e;
  e.name = name;
  e.key = kesp::sbend;
  e.field_calc = 7;
  e.value[kesp::b_field] = 1.45;
  e.value[kesp::rho] = 7.112;
  e.value[kesp::l] = 2.0;
  e.s = 40.0;
  bool err = false;
  kesp::set_ele_real_attribute(e, "KICKER_ID", 1, err);
  kesp::set_ele_real_attribute(e, "KICKER_FIELD", 0.02, err);
  kesp::set_ele_real_attribute(e, "KICK_WIDTH", 100e-9, err);
  kesp::set_ele_real_attribute(e, "DTRISE_AND_FALL", 50e-9, err);
  return e;
}

void run(benchmark::State& state, kesp::ele_struct& ele, const kesp::lat_param_struct& param, double x) {
  kesp::coord_struct o;
  o.vec = {x, 1e-3, 0.004, -1e-3, 0, 1e-3};
  o.t = 5e-8;
  kesp::em_field_struct f;
  q5::em_field_custom(ele, param, 0.3, o, true, f, false, nullptr, false, true, false, std::nullopt, nullptr);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    q5::em_field_custom(ele, param, 0.3, o, true, f, false, nullptr, false, true, false, std::nullopt, nullptr);
    benchmark::DoNotOptimize(f.B.data());
  }
  bench_support::report_allocations(state, before);
}

void BM_em_field_custom_outside(benchmark::State& state) {
  kesp::ele_struct e = ring_element("ARC");
  kesp::lat_param_struct param;
  run(state, e, param, 0.08);
}
BENCHMARK(BM_em_field_custom_outside);

void BM_em_field_custom_ring(benchmark::State& state) {
  kesp::ele_struct e = ring_element("ARC");
  kesp::lat_param_struct param;
  run(state, e, param, 0.01);
}
BENCHMARK(BM_em_field_custom_ring);

void BM_em_field_custom_kicker_analytic(benchmark::State& state) {
  q5::kicker_state = {};
  q5::kickerplates = 604;
  q5::kickerfieldtype = 1;
  q5::kickercircuit = 604;
  q5::kicker_tstart = {0, 0, 0, 0, 0};
  kesp::ele_struct e = ring_element("KICKER1");
  kesp::lat_param_struct param;
  run(state, e, param, 0.01);
}
BENCHMARK(BM_em_field_custom_kicker_analytic);

void BM_em_field_custom_kicker_map(benchmark::State& state) {
  const std::string path = (std::filesystem::temp_directory_path() / "q5_bench_kicker.map").string();
  {
    std::ofstream f(path);
    f << "41 21\n";
    for (int i = 0; i <= 40; ++i)
      for (int j = 0; j <= 20; ++j) {
        const double x = -5.0 + 0.25 * i, y = -2.5 + 0.25 * j;
        f << x << ' ' << y << ' ' << 0.01 * x * y << ' ' << 1.0 - 0.001 * x * x << '\n';
      }
  }
  q5::kicker_state = {};
  q5::kicker = {};
  q5::kickerplates = 604;
  q5::kickerfieldtype = 2;
  q5::kickercircuit = 1;
  q5::kicker_tstart = {0, 0, 0, 0, 0};
  kesp::ele_struct e = ring_element("KICKER1");
  e.descrip = path;
  kesp::lat_param_struct param;
  run(state, e, param, 0.01);
  std::filesystem::remove(path);
}
BENCHMARK(BM_em_field_custom_kicker_map);

// The storage ring's electrostatic quadrupole (plate voltage -19048 V) on
// its bend, as the example's FOCUS_ELE elements.
kesp::ele_struct focus_element() {
  kesp::ele_struct e = ring_element("FOCUS_ELE_Q1S");
  bool err = false;
  kesp::set_ele_real_attribute(e, "FIELD_INDEX", -19048, err);
  kesp::set_ele_real_attribute(e, "KICK_WIDTH", 0, err);
  kesp::set_ele_real_attribute(e, "X_ANGLE", 0, err);
  return e;
}

void BM_em_field_custom_focus_ele(benchmark::State& state) {
  kesp::ele_struct e = focus_element();
  kesp::lat_param_struct param;
  run(state, e, param, 0.01);
}
BENCHMARK(BM_em_field_custom_focus_ele);

// The example's kickers: one plate pair (model 1), circuit 604, asked during
// the pulse's rise (arg 0) and after it (arg 1).
void BM_em_field_custom_kicker_604(benchmark::State& state) {
  q5::kicker_state = {};
  q5::kickerplates = 1;
  q5::kickerfieldtype = 1;
  q5::kickercircuit = 604;
  q5::kicker_tstart = {0, -1, -1, -1, -1};
  kesp::ele_struct e = ring_element("KICKER1");
  kesp::lat_param_struct param;
  kesp::coord_struct o;
  o.vec = {0.01, 1e-3, 0.004, -1e-3, 0, 1e-3};
  o.t = state.range(0) == 0 ? 1.1e-7 : 3e-7;
  kesp::em_field_struct f;
  q5::em_field_custom(e, param, 0.3, o, true, f, false, nullptr, false, true, false, std::nullopt, nullptr);
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    q5::em_field_custom(e, param, 0.3, o, true, f, false, nullptr, false, true, false, std::nullopt, nullptr);
    benchmark::DoNotOptimize(f.B.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_em_field_custom_kicker_604)->Arg(0)->Arg(1);

// One Runge-Kutta step (six field evaluations, spin on) of 1 cm through the
// FOCUS_ELE's custom field, the hook installed as a run installs it.
void BM_rk_step1_focus_ele(benchmark::State& state) {
  kesp::ele_struct e = focus_element();
  e.value[kesp::g] = 1 / 7.112;
  e.value[kesp::p0c] = 3094349662.748;
  e.value[kesp::e_tot] = std::sqrt(3094349662.748 * 3094349662.748 +
                                   sim_utils::mass_of(sim_utils::antimuon) * sim_utils::mass_of(sim_utils::antimuon));
  e.value[kesp::l] = 2.0;
  e.spin_tracking_method = kesp::tracking;
  const kesp::kesp_hooks_struct saved = kesp::kesp_hooks;
  const bool spin_on = kesp::kesp_com.spin_tracking_on;
  q5::install_em_field_custom_hook();
  kesp::kesp_com.spin_tracking_on = true;
  kesp::lat_param_struct param;
  param.particle = sim_utils::antimuon;
  kesp::coord_struct o;
  o.vec = {0.01, 1e-3, 0.004, -1e-3, 0, 1e-3};
  o.t = 5e-8;
  o.p0c = e.value[kesp::p0c];
  o.species = sim_utils::antimuon;
  o.state = kesp::alive;
  o.spin = {0, 0, 1};
  o.beta = o.p0c * 1.001 / std::sqrt(o.p0c * 1.001 * o.p0c * 1.001 +
                                     sim_utils::mass_of(sim_utils::antimuon) * sim_utils::mass_of(sim_utils::antimuon));
  kesp::coord_struct end = o;
  kesp::rk_vector_t dr_ds{}, r_err{};
  bool err = false;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    kesp::rk_step1(e, param, o, dr_ds, 0.3, 0.01, end, r_err, err, false);
    benchmark::DoNotOptimize(end.vec.data());
  }
  bench_support::report_allocations(state, before);
  kesp::kesp_hooks = saved;
  kesp::kesp_com.spin_tracking_on = spin_on;
  if (err) state.SkipWithError("the step failed");
}
BENCHMARK(BM_rk_step1_focus_ele);

// Sets the ring field-error expansion up from harmonics 0..11 of both series.
void load_error_expansion() {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string fz = (dir / "q5_bench_bz.dat").string(), fr = (dir / "q5_bench_br.dat").string();
  {
    std::ofstream z(fz), r(fr);
    for (int i = 0; i <= 21; ++i) z << 'p' << i << " = " << 0.1 * (i % 7) << '\n';
    for (int i = 0; i <= 21; ++i) r << 'p' << i << " = " << 0.05 * (i % 5) << '\n';
  }
  q5::cyl_exp_state = {};
  kesp::em_field_struct f0;
  q5::generalize_cyl_exp(fz, fr, 7.112, 0.0, 0.0, f0);
  std::filesystem::remove(fz);
  std::filesystem::remove(fr);
}

void BM_em_field_custom_errors(benchmark::State& state) {
  load_error_expansion();
  kesp::ele_struct e = ring_element("ARC");
  kesp::lat_param_struct param;
  param.total_length = 44.7;
  param.user_flag = 1;
  run(state, e, param, 0.01);
}
BENCHMARK(BM_em_field_custom_errors);

// As tracking asks it: every call at another point, sweeping the storage
// region in x and y and a ring element in s, so nothing can be reused from
// the call before.
void BM_em_field_custom_errors_moving(benchmark::State& state) {
  load_error_expansion();
  kesp::ele_struct e = ring_element("ARC");
  kesp::lat_param_struct param;
  param.total_length = 44.7;
  param.user_flag = 1;
  kesp::coord_struct o;
  o.vec = {0.0, 1e-3, 0.0, -1e-3, 0, 1e-3};
  o.t = 5e-8;
  kesp::em_field_struct f;
  const long before = bench_support::n_alloc.load();
  long i = 0;
  for (auto _ : state) {
    o.vec[0] = -0.0645 + 1.0e-4 * static_cast<double>(i % 1291);
    o.vec[2] = -0.045 + 1.3e-4 * static_cast<double>(i % 693);
    const double s = 0.002 * static_cast<double>(i % 997);
    q5::em_field_custom(e, param, s, o, true, f, false, nullptr, false, true, false, std::nullopt, nullptr);
    benchmark::DoNotOptimize(f.B.data());
    ++i;
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_em_field_custom_errors_moving);

// kind 0: a drift; kind 1: QUAD1_LONG with six plate grids and scraping on,
// a muon inside the plates during the ramp.
void BM_pre_post_hooks(benchmark::State& state) {
  const bool quad = state.range(0) != 0;
  for (const char* name : {"QUAD_VOLTAGE", "FIELD_INDEX"}) {
    if (kesp::attribute_index2(kesp::quadrupole, name, nullptr, false) > 0) continue;
    bool err = true;
    kesp::set_custom_attribute_name(name, err);
  }
  kesp::ele_struct e;
  e.s = 12.5;
  if (quad) {
    e.name = "QUAD1_LONG";
    e.key = kesp::quadrupole;
    e.grid_field.lb = 1;
    e.grid_field.allocated = true;
    e.grid_field.v.assign(6, kesp::grid_field_struct{});
    bool err = false;
    kesp::set_ele_real_attribute(e, "QUAD_VOLTAGE", 24000, err);
    kesp::set_ele_real_attribute(e, "FIELD_INDEX", 0.185, err);
    q5::scraping_on = true;
    q5::init_quad_focus = 0.1;
    q5::init_quad_steer = 0.04;
    q5::quad_ramp_start_time = 1e-6;
    q5::quad_ramp_end_time = 3e-6;
  } else {
    e.name = "D1";
    e.key = kesp::drift;
  }
  kesp::lat_param_struct param;
  kesp::coord_struct start;
  start.vec = {0.01, 1e-3, 0.004, -1e-3, 0, 1e-3};
  start.species = sim_utils::antimuon;
  start.state = kesp::alive;
  start.t = 2e-6;
  kesp::coord_struct end = start;
  bool err = false, finished = false, rad = false;
  const long before = bench_support::n_alloc.load();
  for (auto _ : state) {
    kesp::coord_struct o = start;
    q5::track1_preprocess(o, e, param, err, finished, rad, nullptr);
    end = o;
    q5::track1_postprocess(start, e, param, end);
    benchmark::DoNotOptimize(end.vec.data());
  }
  bench_support::report_allocations(state, before);
}
BENCHMARK(BM_pre_post_hooks)->Arg(0)->Arg(1);

}  // namespace
