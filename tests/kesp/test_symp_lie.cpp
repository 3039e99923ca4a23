// The symplectic Lie-operator integrator: solenoid-quadrupole body, field-free
// steps, the Cartesian-map wiggler body, radiation, track points and the
// refusals. Fringes are off throughout.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "tracking_fixtures.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/symp_lie_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double c_light = 299792458.0;
constexpr double p0c_e = 3e9;

class SympLie : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_ = kesp_com;
    param.particle = sim_utils::positron;
  }
  void TearDown() override {
    kesp_com = saved_kesp_;
    MessageCapture::TearDown();
  }

  // An element of `key` with fringes off, reference momentum p0c_val and a
  // reference time of flight that keeps z of the on-axis reference particle.
  static void setup(ele_struct& e, int key, double len, double p0c_val = p0c_e, int species = sim_utils::positron) {
    e.key = key;
    set_ele_defaults(e);
    e.name = "E1";
    e.value[l] = len;
    e.value[p0c] = p0c_val;
    double e_tot_val = 0, beta = 0;
    convert_pc_to(p0c_val, species, &e_tot_val, nullptr, nullptr, &beta);
    e.value[e_tot] = e_tot_val;
    e.value[delta_ref_time] = len / (c_light * beta);
    e.value[fringe_type] = none;
    e.s_start = 10;
    e.s = 10 + len;
  }

  mat6_t matrix_of(ele_struct& e, coord_struct start) {
    mat6_t m{};
    coord_struct end;
    symp_lie_kesp_k(e, param, start, end, nullptr, &m, true);
    return m;
  }

  lat_param_struct param;

 private:
  kesp_common_struct saved_kesp_;
};

double max_diff4(const mat6_t& a, const mat6_t& b) {
  double d = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) d = std::max(d, std::abs(a[i][j] - b[i][j]));
  return d;
}

// A Cartesian term list owned by the test, shared by the element's maps.
void give_maps(ele_struct& e, cartesian_map_term_struct& rec, const std::vector<cartesian_map_term1_struct>& terms,
               int n_maps = 1, int field_type = magnetic) {
  rec.term.allocated = true;
  rec.term.lb = 1;
  rec.term.v = terms;
  e.cartesian_map.allocated = true;
  e.cartesian_map.lb = 1;
  e.cartesian_map.v.resize(static_cast<std::size_t>(n_maps));
  for (cartesian_map_struct& m : e.cartesian_map.v) {
    m.ptr.reset(&rec);
    m.field_type = field_type;
  }
}

// --- solenoid-quadrupole body ---

struct quad_case {
  const char* name;
  int orientation;
  int direction;
  int species;
  double k_sign;  // of the focusing the particle sees in x
};

TEST_F(SympLie, QuadMatrixConvergesToTextbookAtSecondOrder) {
  const double len = 0.6, k1_val = 1.2;
  for (const quad_case& c : {quad_case{"positron", 1, 1, sim_utils::positron, 1},
                             quad_case{"reversed", -1, 1, sim_utils::positron, -1},
                             quad_case{"backwards", 1, -1, sim_utils::positron, -1},
                             quad_case{"electron", 1, 1, sim_utils::electron, -1}}) {
    SCOPED_TRACE(c.name);
    ele_struct q;
    setup(q, quadrupole, len);
    q.value[k1] = k1_val;
    q.orientation = c.orientation;

    // Thick-lens matrix of gradient k in x and -k in y.
    const double k = c.k_sign * k1_val, r = std::sqrt(std::abs(k)), ph = r * len;
    const double cf = std::cos(ph), sf = std::sin(ph), ch = std::cosh(ph), sh = std::sinh(ph);
    mat6_t tb{};
    const double foc[2][2] = {{cf, sf / r}, {-r * sf, cf}};
    const double def[2][2] = {{ch, sh / r}, {r * sh, ch}};
    const auto& mx = k > 0 ? foc : def;
    const auto& my = k > 0 ? def : foc;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        tb[i][j] = mx[i][j];
        tb[i + 2][j + 2] = my[i][j];
      }

    std::vector<double> err;
    for (int n : {4, 8, 16, 32}) {
      q.value[ds_step] = len / n;
      coord_struct start = make_particle(c.species, p0c_e);
      start.direction = c.direction;
      err.push_back(max_diff4(matrix_of(q, start), tb));
    }
    for (std::size_t i = 0; i + 1 < err.size(); ++i) {
      EXPECT_GT(err[i] / err[i + 1], 3.9) << i;
      EXPECT_LT(err[i] / err[i + 1], 4.1) << i;
    }
    EXPECT_LT(err.back(), 1e-4);
  }
}

// Exact motion in a uniform solenoid field, canonical momenta of the
// symmetric gauge (kinetic px = px + ks y / 2, py - ks x / 2), which equal the
// kinetic ones outside the field: the kinetic momentum turns at rate ks.
std::array<double, 4> larmor(const std::array<double, 4>& u, double ks_val, double s) {
  const double k = ks_val / 2;
  const double pxk = u[1] + k * u[2], pyk = u[3] - k * u[0];
  const double c = std::cos(ks_val * s), sn = std::sin(ks_val * s);
  const double x = u[0] + (pxk * sn + pyk * (1 - c)) / ks_val;
  const double y = u[2] + (-pxk * (1 - c) + pyk * sn) / ks_val;
  const double pxk1 = pxk * c + pyk * sn, pyk1 = -pxk * sn + pyk * c;
  return {x, pxk1 - k * y, y, pyk1 + k * x};
}

TEST_F(SympLie, SolenoidGivesLarmorMatrix) {
  const double len = 1.0, ks_val = 1.0;
  ele_struct sol;
  setup(sol, solenoid, len);
  sol.value[ks] = ks_val;
  mat6_t expected{};
  for (int j = 0; j < 4; ++j) {
    std::array<double, 4> u{};
    u[static_cast<std::size_t>(j)] = 1;
    const std::array<double, 4> out = larmor(u, ks_val, len);
    for (int i = 0; i < 4; ++i) expected[i][j] = out[static_cast<std::size_t>(i)];
  }
  // The exact map rotates x into y over a quarter of the Larmor phase.
  EXPECT_NEAR(expected[2][0], -std::sin(ks_val * len) / 2, 1e-15);

  sol.value[ds_step] = 0.02;
  const double coarse = max_diff4(matrix_of(sol, make_particle(sim_utils::positron, p0c_e)), expected);
  sol.value[ds_step] = 0.01;
  const double fine = max_diff4(matrix_of(sol, make_particle(sim_utils::positron, p0c_e)), expected);
  EXPECT_LT(fine, 2e-5);
  EXPECT_NEAR(coarse / fine, 4, 0.1);
}

TEST_F(SympLie, SolenoidStrengthIsTakenAtTheMiddleOfEachStep) {
  // Bend_Sol_Quad with a linear KS over two steps tracks as two uniform
  // solenoids of half length at the strengths of L/4 and 3L/4.
  const double len = 0.8, slope = 1.5;
  ele_struct b;
  setup(b, bend_sol_quad, len);
  b.value[dks_ds] = slope;
  b.value[ds_step] = len / 2;
  ele_struct s1, s2;
  setup(s1, solenoid, len / 2);
  setup(s2, solenoid, len / 2);
  s1.value[ks] = slope * len / 4;
  s2.value[ks] = slope * 3 * len / 4;
  for (ele_struct* e : {&s1, &s2}) e->value[ds_step] = len / 2;

  const coord_struct start = make_particle(sim_utils::positron, p0c_e, {1e-3, -2e-3, 3e-3, 1e-3, 0, 0.01});
  coord_struct end_b, mid, end_s;
  symp_lie_kesp_k(b, param, start, end_b);
  symp_lie_kesp_k(s1, param, start, mid);
  symp_lie_kesp_k(s2, param, mid, end_s);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(end_b.vec[i], end_s.vec[i], 1e-17) << i;
}

TEST_F(SympLie, ExitUpdatesZTimeSAndReferenceMomentum) {
  // A Solenoid of KS = 0 is a drift in canonical coordinates, and the exit
  // turns the path length into z and time.
  const double len = 1.5, dt_ref = 7e-9;
  ele_struct sol;
  setup(sol, solenoid, len);
  sol.value[delta_ref_time] = dt_ref;
  sol.value[p0c] = 3.1e9;  // differs from the particle's
  coord_struct start = make_particle(sim_utils::positron, p0c_e, {1e-3, 0.01, 0, -0.02, 2e-3, 0.003});
  start.t = 1e-6;
  coord_struct end;
  symp_lie_kesp_k(sol, param, start, end);

  const double rp = 1.003, beta = start.beta;
  const double z = 2e-3 - len * (0.01 * 0.01 + 0.02 * 0.02) / (2 * rp * rp) - len + dt_ref * c_light * beta;
  EXPECT_NEAR(end.vec[0], 1e-3 + 0.01 * len / rp, 1e-16);
  EXPECT_NEAR(end.vec[2], -0.02 * len / rp, 1e-16);
  EXPECT_EQ(end.vec[1], 0.01);
  EXPECT_EQ(end.vec[5], 0.003);
  EXPECT_NEAR(end.vec[4], z, 1e-14);
  EXPECT_NEAR(end.t, 1e-6 + dt_ref + (2e-3 - z) / (c_light * beta), 1e-20);
  EXPECT_EQ(end.s, sol.s);
  EXPECT_EQ(end.p0c, 3.1e9);

  // Tracked backwards the particle leaves at the entrance end.
  start.direction = -1;
  symp_lie_kesp_k(sol, param, start, end);
  EXPECT_NEAR(end.s, sol.s_start, 1e-15);
}

// --- matrices ---

struct matrix_case {
  const char* name;
  std::function<void(ele_struct&, cartesian_map_term_struct&)> make;
};

std::vector<matrix_case> matrix_cases() {
  return {
      {"bend_sol_quad",
       [](ele_struct& e, cartesian_map_term_struct&) {
         e.value[k1] = 0.9;
         e.value[quad_tilt] = 0.3;
         e.value[g] = 0.05;
         e.value[bend_tilt] = -0.4;
         e.value[x_quad] = 2e-3;
         e.value[y_quad] = -1e-3;
         e.value[ks] = 0.7;
         e.value[dks_ds] = -0.2;
         e.value[ds_step] = 0.13;
       }},
      {"sol_quad",
       [](ele_struct& e, cartesian_map_term_struct&) {
         e.key = sol_quad;
         e.value[k1] = -1.4;
         e.value[ks] = 0.5;
         e.value[ds_step] = 0.1;
       }},
      {"wiggler_map",
       [](ele_struct& e, cartesian_map_term_struct& rec) {
         e.key = wiggler;
         e.field_calc = fieldmap;
         e.value[polarity] = 1;
         e.value[ds_step] = 0.05;
         give_maps(e, rec,
                   {{0.6, 3, 4, 5, 0.01, 0.02, 0.3, family_y, hyper_xy},
                    {0.4, 2, 6, 6.3, -0.01, 0, -0.2, family_x, hyper_y},
                    {-0.5, 5, 3, 4, 0, 0.01, 0.1, family_qu, hyper_x},
                    {0.3, 4, 2, 4.5, 0.02, -0.01, 0.4, family_sq, hyper_y},
                    {0.2, 3, 3, 4.2, 0, 0, 1.0, family_sq, hyper_xy},
                    {0.5, 0, 7, 7, 0, 0, 0.5, family_y, hyper_y}});
         e.cartesian_map(1).r0 = {1e-3, -2e-3, 0.05};
         e.cartesian_map(1).ele_anchor_pt = anchor_center;
       }},
  };
}

TEST_F(SympLie, MatrixIsTheJacobianOfTheTracking) {
  for (const matrix_case& c : matrix_cases()) {
    SCOPED_TRACE(c.name);
    ele_struct e;
    setup(e, bend_sol_quad, 1.1, 1e9);
    cartesian_map_term_struct rec;
    c.make(e, rec);
    const coord_struct start = make_particle(sim_utils::positron, 1e9, {2e-3, -1e-3, -3e-3, 2e-3, 1e-3, 0.02});
    const mat6_t m = matrix_of(e, start);
    const mat6_t jac = tracking_test::jacobian(start, [&](coord_struct& p) {
      coord_struct out;
      symp_lie_kesp_k(e, param, p, out);
      p = out;
    });
    tracking_test::expect_mat_near(m, jac, 2e-8);

    // vec0 is the zeroth-order part of the map about the start.
    coord_struct end;
    symp_lie_kesp_k(e, param, start, end);
    for (int k = 0; k < 5; ++k) {
      double lin = 0;
      for (int j = 0; j < 6; ++j) lin += m[k][j] * start.vec[j];
      EXPECT_NEAR(e.vec0[k], end.vec[k] - lin, 1e-15) << k;
    }
    EXPECT_EQ(e.vec0[5], 0.0);
  }
}

TEST_F(SympLie, MatrixIsSymplecticAtAnyStep) {
  for (const matrix_case& c : matrix_cases()) {
    for (double step : {0.0, 1.1, 0.37, 0.011}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      ele_struct e;
      setup(e, bend_sol_quad, 1.1, 1e9);
      cartesian_map_term_struct rec;
      c.make(e, rec);
      e.value[ds_step] = step;
      const mat6_t m = matrix_of(e, make_particle(sim_utils::positron, 1e9, {1e-3, 2e-3, -1e-3, 0, 0, -0.01}));
      EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-13);
    }
  }
}

// --- Cartesian-map wiggler body ---

TEST_F(SympLie, PlanarWigglerFocusesVerticallyByHalfTheSquaredBendingStrength) {
  const double len = 2, b_max_val = 1.0;
  ele_struct w;
  setup(w, wiggler, len);
  w.field_calc = planar_model;
  w.value[n_pole] = 40;
  w.value[b_max] = b_max_val;
  w.value[ds_step] = 0.0025;
  mat6_t m = matrix_of(w, make_particle(sim_utils::positron, p0c_e));
  EXPECT_FALSE(w.cartesian_map.allocated);  // the model's map lived for the call only

  const double g_w = c_light * b_max_val / p0c_e;
  const double ky = g_w * g_w / 2, r = std::sqrt(ky);
  EXPECT_NEAR(m[3][2] / (-r * std::sin(r * len)), 1, 0.01);
  EXPECT_NEAR(m[2][2], std::cos(r * len), 1e-4);
  EXPECT_NEAR(m[2][3], std::sin(r * len) / r, 1e-3);
  // No linear focusing in the bend plane.
  EXPECT_LT(std::abs(m[1][0]), 0.01 * ky * len);
  EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
}

struct refusal_case {
  const char* name;
  std::function<void(ele_struct&, cartesian_map_term_struct&)> make;
  const char* line;
};

TEST_F(SympLie, WigglerMapsItCannotTrackAreRefused) {
  const cartesian_map_term1_struct good{0.5, 0, 7, 7, 0, 0, 0, family_y, hyper_y};
  const std::vector<refusal_case> cases = {
      {"two maps", [&](ele_struct& e, cartesian_map_term_struct& rec) { give_maps(e, rec, {good}, 2); },
       "HAS MULTIPLE CARTESIAN MAPS. SYMP_LIE_VOK CAN ONLY HANDLE ONE."},
      {"electric", [&](ele_struct& e, cartesian_map_term_struct& rec) { give_maps(e, rec, {good}, 1, 2); },
       "HAS A CARTESIAN MAP THAT IS NOT MAGNETIC. SYMP_LIE_VOK CAN NOT HANDLE THIS."},
      {"family 5",
       [&](ele_struct& e, cartesian_map_term_struct& rec) {
         give_maps(e, rec, {good, {0.5, 1, 1, 1, 0, 0, 0, 5, hyper_y}});
       },
       "HAS A CARTESIAN MAP TERM OF UNKNOWN FAMILY OR FORM."},
      {"form 0",
       [&](ele_struct& e, cartesian_map_term_struct& rec) {
         give_maps(e, rec, {{0.5, 1, 1, 1, 0, 0, 0, family_x, 0}});
       },
       "HAS A CARTESIAN MAP TERM OF UNKNOWN FAMILY OR FORM."},
      {"Hyper_X with kx 0",
       [&](ele_struct& e, cartesian_map_term_struct& rec) {
         give_maps(e, rec, {{0.5, 0, 7, 7, 0, 0, 0, family_y, hyper_x}});
       },
       "HAS A CARTESIAN MAP TERM THAT DIVIDES BY A ZERO WAVE NUMBER."},
      {"QU with kz 0 and a phase",
       [&](ele_struct& e, cartesian_map_term_struct& rec) {
         give_maps(e, rec, {{0.5, 3, 3, 0, 0, 0, 0.2, family_qu, hyper_y}});
       },
       "HAS A CARTESIAN MAP TERM THAT DIVIDES BY A ZERO WAVE NUMBER."},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_utils::out_io_buffer_reset();
    ele_struct w;
    setup(w, wiggler, 1);
    w.field_calc = fieldmap;
    cartesian_map_term_struct rec;
    c.make(w, rec);
    const coord_struct start = make_particle(sim_utils::positron, p0c_e, {1e-3, 0, 0, 0, 0, 0});
    coord_struct end;
    mat6_t m{};
    symp_lie_kesp_k(w, param, start, end, nullptr, &m, true);
    const std::string text = captured();
    EXPECT_NE(text.find("[FATAL"), std::string::npos);
    EXPECT_NE(text.find("ELEMENT: E1\n"), std::string::npos);
    EXPECT_NE(text.find(c.line), std::string::npos);
    // Returned at once: no steps and no exit update.
    EXPECT_EQ(end.vec, start.vec);
    EXPECT_EQ(end.s, w.s_start);
    EXPECT_EQ(w.vec0, (std::array<double, 6>{}));
  }
}

TEST_F(SympLie, RefusedMapStopsUnderStopOnError) {
  ele_struct w;
  setup(w, wiggler, 1);
  w.field_calc = fieldmap;
  cartesian_map_term_struct rec;
  give_maps(w, rec, {{0.5, 1, 1, 1, 0, 0, 0, 7, hyper_y}});
  const coord_struct start = make_particle(sim_utils::positron, p0c_e);
  sim_utils::global_com.stop_on_error = true;
  EXPECT_DEATH(
      {
        coord_struct end;
        symp_lie_kesp_k(w, param, start, end);
      },
      "");
  sim_utils::global_com.stop_on_error = false;
}

struct overflow_case {
  const char* name;
  cartesian_map_term1_struct term;
  std::array<double, 6> vec;
  int plane;      // 0 x, 2 y
  double lost_at;  // the coordinate of the lost particle, 0: not lost
  int state;
};

TEST_F(SympLie, HyperbolicArgumentBeyondThirtyLosesTheParticle) {
  kesp_com.max_aperture_limit = 1000;
  const std::vector<overflow_case> cases = {
      {"x beyond", {0, 100, 1, 1, 0, 0, 0, family_y, hyper_xy}, {0.31, 0, 0, 0, 0, 0}, 0, 2000, lost_pos_x_aperture},
      {"x below", {0, 100, 1, 1, 0, 0, 0, family_y, hyper_xy}, {-0.31, 0, 0, 0, 0, 0}, 0, -2000, lost_neg_x_aperture},
      {"offset beyond at x = 0", {0, 100, 1, 1, 0.31, 0, 0, family_y, hyper_xy}, {}, 0, 2000, lost_pos_x_aperture},
      {"y below", {0, 1, 100, 1, 0, 0, 0, family_x, hyper_xy}, {0, 0, -0.31, 0, 0, 0}, 2, -2000, lost_neg_y_aperture},
      {"30 accepted", {0, 10, 1, 1, 0, 0, 0, family_y, hyper_xy}, {3, 0, 0, 0, 0, 0}, 0, 0, alive},
  };
  for (const overflow_case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_utils::out_io_buffer_reset();
    ele_struct w;
    setup(w, undulator, 0.5);
    w.field_calc = fieldmap;
    cartesian_map_term_struct rec;
    give_maps(w, rec, {c.term});
    coord_struct end;
    symp_lie_kesp_k(w, param, make_particle(sim_utils::positron, p0c_e, c.vec), end);
    EXPECT_EQ(end.state, c.state);
    const std::string text = captured();
    if (c.state == alive) {
      EXPECT_EQ(text, "");
      EXPECT_EQ(end.vec[0], 3.0);
      EXPECT_EQ(end.s, w.s);
      continue;
    }
    EXPECT_EQ(end.vec[static_cast<std::size_t>(c.plane)], c.lost_at);
    EXPECT_NE(text.find("[WARNING"), std::string::npos);
    EXPECT_NE(text.find("FLOATING OVERFLOW IN TRACKING:E1\n"), std::string::npos);
    EXPECT_NE(text.find("PARTICLE WILL BE TAGGED AS LOST."), std::string::npos);
    EXPECT_EQ(end.s, w.s_start);  // no exit update
  }
}

// The field of one Cartesian term, (Bx, By, Bz) in T per unit coef, from
// the field-map table of the field routine (X = x + x0, Y = y + y0).
std::array<double, 3> cartesian_term_field(const cartesian_map_term1_struct& t, double x, double y, double z) {
  const double X = x + t.x0, Y = y + t.y0, zeta = t.kz * z + t.phi_z;
  const double cz = std::cos(zeta), sz = std::sin(zeta);
  double C, P, Q, R, S, s1 = 1, s2 = 1, s3 = 1;
  switch (t.form) {
    case hyper_y:
      C = t.coef / t.ky;
      P = std::sin(t.kx * X), Q = std::cos(t.kx * X), R = std::cosh(t.ky * Y), S = std::sinh(t.ky * Y);
      if (t.family == family_y) s1 = -1;
      if (t.family == family_sq) s1 = s2 = -1;
      break;
    case hyper_xy:
      C = t.coef / t.kz;
      P = std::sinh(t.kx * X), Q = std::cosh(t.kx * X), R = std::cosh(t.ky * Y), S = std::sinh(t.ky * Y);
      if (t.family == family_sq) s2 = -1;
      break;
    default:
      C = t.coef / t.kx;
      P = std::sinh(t.kx * X), Q = std::cosh(t.kx * X), R = std::cos(t.ky * Y), S = std::sin(t.ky * Y);
      if (t.family == family_x) s3 = -1;
      if (t.family == family_sq) s1 = -1;
      break;
  }
  switch (t.family) {
    case family_x: return {C * t.kx * Q * R * cz, s3 * C * t.ky * P * S * cz, -C * t.kz * P * R * sz};
    case family_y: return {s1 * C * t.kx * P * S * cz, C * t.ky * Q * R * cz, -C * t.kz * Q * S * sz};
    case family_qu: return {C * t.kx * Q * S * cz, C * t.ky * P * R * cz, -C * t.kz * P * S * sz};
    default: return {s1 * C * t.kx * P * R * cz, C * t.ky * Q * S * cz, s2 * C * t.kz * Q * R * sz};
  }
}

TEST_F(SympLie, WigglerTermsGiveTheLorentzForceOfTheirField) {
  // Over a short element the kinetic momenta follow dp/ds = (x', y', 1) x B
  // c/P0C, here integrated by RK4 in small steps as the reference.
  kesp_com.convert_to_kinetic_momentum = true;
  const double len = 1e-3, p0c_val = 1e9, f0 = c_light / p0c_val;
  const double kw[3][3] = {{3, 5, 4}, {3, 4, 5}, {5, 3, 4}};  // kx, ky, kz by form
  for (int family = family_y; family <= family_sq; ++family) {
    for (int form = hyper_y; form <= hyper_x; ++form) {
      SCOPED_TRACE(std::string(cartesian_map_family_name[family]) + " " +
                   std::string(cartesian_map_form_name[form]));
      const double* k = kw[form - 1];
      const cartesian_map_term1_struct term{0.5, k[0], k[1], k[2], 0.03, -0.02, 0.7, family, form};
      ele_struct w;
      setup(w, wiggler, len, p0c_val);
      w.field_calc = fieldmap;
      w.value[ds_step] = len;
      cartesian_map_term_struct rec;
      give_maps(w, rec, {term});
      const coord_struct start = make_particle(sim_utils::positron, p0c_val, {0.02, 0.01, -0.03, -0.02, 0, 0});
      coord_struct end;
      symp_lie_kesp_k(w, param, start, end);

      using state = std::array<double, 4>;  // x, px, y, py
      auto deriv = [&](const state& u, double s) {
        const std::array<double, 3> b = cartesian_term_field(term, u[0], u[2], s);
        return state{u[1], f0 * (u[3] * b[2] - b[1]), u[3], f0 * (b[0] - u[1] * b[2])};
      };
      state u = {0.02, 0.01, -0.03, -0.02};
      const int n = 100;
      const double h = len / n;
      for (int i = 0; i < n; ++i) {
        const double s = i * h;
        auto add = [](const state& a, const state& d, double c) {
          return state{a[0] + c * d[0], a[1] + c * d[1], a[2] + c * d[2], a[3] + c * d[3]};
        };
        const state k1 = deriv(u, s), k2 = deriv(add(u, k1, h / 2), s + h / 2);
        const state k3 = deriv(add(u, k2, h / 2), s + h / 2), k4 = deriv(add(u, k3, h), s + h);
        for (int j = 0; j < 4; ++j) u[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
      }
      const double dpx = u[1] - 0.01, dpy = u[3] + 0.02;
      const double scale = std::hypot(dpx, dpy);
      EXPECT_NEAR(end.vec[1] - start.vec[1], dpx, 1e-5 * scale);
      EXPECT_NEAR(end.vec[3] - start.vec[3], dpy, 1e-5 * scale);
      EXPECT_NEAR(end.vec[0], u[0], 1e-10);
      EXPECT_NEAR(end.vec[2], u[2], 1e-10);
    }
  }
}

TEST_F(SympLie, KineticConversionLeavesAFieldFreeEndUnchanged) {
  // A QU term whose s_z vanishes at both ends has a_x = a_y = 0 there, so the
  // conversions cancel; a nonzero a_x at the entrance enters px as px + a_x.
  ele_struct w;
  setup(w, wiggler, 1, 1e9);
  w.field_calc = fieldmap;
  w.value[ds_step] = 0.01;
  cartesian_map_term_struct rec;
  const double kz = 2 * sim_utils::pi;
  give_maps(w, rec, {{0.3, 3, 4, kz, 0, 0, 0, family_qu, hyper_xy}});
  const coord_struct start = make_particle(sim_utils::positron, 1e9, {2e-3, 1e-3, 1e-3, -1e-3, 0, 0});
  coord_struct plain, kinetic;
  symp_lie_kesp_k(w, param, start, plain);
  kesp_com.convert_to_kinetic_momentum = true;
  symp_lie_kesp_k(w, param, start, kinetic);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(kinetic.vec[i], plain.vec[i], 1e-15) << i;

  // Shifted by a quarter period the entrance field is at its peak.
  rec.term(1).phi_z = sim_utils::pi / 2;
  track_struct track;
  symp_lie_kesp_k(w, param, start, kinetic, &track);
  kesp_com.convert_to_kinetic_momentum = false;
  coord_struct canonical = start;
  const double scale = c_light / 1e9;  // polarity 1, unit charge
  const double c = 0.3 * scale;
  // QU, Hyper_XY: a_x = c ky/kz sinh(kx x) cosh(ky y) sin(phi)/kz at s = 0.
  const double a_x = c * 4 / kz * std::sinh(3 * 2e-3) * std::cosh(4 * 1e-3) / kz;
  canonical.vec[1] += a_x;  // entrance a_y below
  canonical.vec[3] += -c * 3 / kz * std::cosh(3 * 2e-3) * std::sinh(4 * 1e-3) / kz;
  symp_lie_kesp_k(w, param, canonical, plain);
  // At the exit the field is at its peak again.
  const double xe = plain.vec[0], ye = plain.vec[2];
  EXPECT_NEAR(kinetic.vec[0], xe, 1e-15);
  EXPECT_NEAR(kinetic.vec[2], ye, 1e-15);
  EXPECT_NEAR(kinetic.vec[1], plain.vec[1] - c * 4 / kz * std::sinh(3 * xe) * std::cosh(4 * ye) / kz, 1e-15);
  EXPECT_NEAR(kinetic.vec[3], plain.vec[3] + c * 3 / kz * std::cosh(3 * xe) * std::sinh(4 * ye) / kz, 1e-15);
  // The entrance point records the kinetic momentum.
  ASSERT_GE(track.n_pt, 0);
  EXPECT_NEAR(track.pt[0].orb.vec[1], start.vec[1], 1e-16);
}

// --- other keys, radiation and track points ---

TEST_F(SympLie, KeyWithoutBodyIsReportedAndGetsOnlyTheExitUpdate) {
  ele_struct sx;
  setup(sx, sextupole, 0.4);
  sx.value[delta_ref_time] = 0;
  const coord_struct start = make_particle(sim_utils::positron, p0c_e, {0, 0.01, 0, 0, 0, 0});
  coord_struct end;
  symp_lie_kesp_k(sx, param, start, end);
  const std::string text = captured();
  EXPECT_NE(text.find("[FATAL"), std::string::npos);
  EXPECT_NE(text.find("TRACKING NOT YET IMPLEMENTED FOR: Sextupole\n"), std::string::npos);
  EXPECT_NE(text.find("FOR ELEMENT: E1\n"), std::string::npos);
  EXPECT_EQ(end.vec[0], 0.0);
  EXPECT_EQ(end.vec[4], -0.4);
  EXPECT_EQ(end.s, sx.s);

  // An RF cavity forced to this method has field-free steps: nothing but z
  // and t move.
  sim_utils::out_io_buffer_reset();
  ele_struct rf;
  setup(rf, rfcavity, 0.7);
  rf.value[delta_ref_time] = 0;
  coord_struct start_rf = make_particle(sim_utils::positron, p0c_e, {1e-3, 0.01, -2e-3, 0.02, 0, 1e-3});
  start_rf.t = 2e-9;
  symp_lie_kesp_k(rf, param, start_rf, end);
  EXPECT_EQ(captured(), "");
  for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(end.vec[i], start_rf.vec[i]) << i;
  EXPECT_EQ(end.vec[4], -0.7);
  EXPECT_NEAR(end.t, 2e-9 + 0.7 / (c_light * start_rf.beta), 1e-22);
}

TEST_F(SympLie, RadiationDampingTakesTheClassicalLossAndOneRandomNumberPerStep) {
  // Bend_Sol_Quad with G alone bends at a constant 1/rho = G.
  const double len = 1, g_val = 0.1, step = 0.05;
  ele_struct b;
  setup(b, bend_sol_quad, len, p0c_e, sim_utils::positron);
  b.value[g] = g_val;
  b.value[ds_step] = step;
  const coord_struct start = make_particle(sim_utils::positron, p0c_e);
  coord_struct end;

  // Both switches off: no number drawn, no energy lost.
  sim_utils::ran_seed_put(4711);
  symp_lie_kesp_k(b, param, start, end);
  EXPECT_EQ(end.vec[5], 0.0);
  double after = 0, fresh = 0;
  sim_utils::ran_gauss_scalar(after);
  sim_utils::ran_seed_put(4711);
  sim_utils::ran_gauss_scalar(fresh);
  EXPECT_EQ(after, fresh);

  kesp_com.radiation_damping_on = true;
  sim_utils::ran_seed_put(4711);
  symp_lie_kesp_k(b, param, start, end);
  sim_utils::ran_gauss_scalar(after);
  sim_utils::ran_seed_put(4711);
  for (int i = 0; i <= 20; ++i) sim_utils::ran_gauss_scalar(fresh);
  EXPECT_EQ(after, fresh);

  // dp/p = (2/3) r_e gamma^3 g^2 ds per step, applied to 1 + pz.
  const double gamma = b.value[e_tot] / sim_utils::mass_of(sim_utils::positron);
  const double loss = 2.0 / 3.0 * sim_utils::r_e * gamma * gamma * gamma * g_val * g_val * step;
  double p = 1;
  for (int i = 0; i < 20; ++i) p -= loss * p * p;
  EXPECT_NEAR(end.vec[5] / (p - 1), 1, 1e-6);
}

TEST_F(SympLie, TrackRecordHoldsOnePointPerStepWithItsMatrix) {
  ele_struct q;
  setup(q, sol_quad, 0.9);
  q.value[k1] = 0.8;
  q.value[ks] = 0.3;
  q.value[ds_step] = 0.3;
  const coord_struct start = make_particle(sim_utils::positron, p0c_e, {1e-3, 0, 0, 1e-3, 0, 0});
  track_struct track;
  coord_struct end;
  mat6_t m{};
  symp_lie_kesp_k(q, param, start, end, &track, &m, true);
  ASSERT_EQ(track.n_pt, 2);
  for (int i = 0; i <= 2; ++i) {
    const track_point_struct& pt = track.pt[static_cast<std::size_t>(i)];
    EXPECT_NEAR(pt.s_body, 0.3 * (i + 1), 1e-15) << i;
    EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(pt.mat6)), 1e-13) << i;
  }
  // The last point is the body exit: its matrix is the element's before the
  // exit update of z.
  mat6_t body = m;
  const double mc2 = sim_utils::mass_of(sim_utils::positron);
  const double b3 = std::pow(start.beta, 3);
  body[4][5] -= c_light * (mc2 / p0c_e) * (mc2 / p0c_e) * b3 * q.value[delta_ref_time];
  tracking_test::expect_mat_near(track.pt[2].mat6, body, 1e-15);

  // The wiggler body also records its entrance.
  ele_struct w;
  setup(w, wiggler, 0.5);
  w.field_calc = planar_model;
  w.value[n_pole] = 4;
  w.value[b_max] = 0.1;
  w.value[ds_step] = 0.125;
  track.n_pt = -1;
  symp_lie_kesp_k(w, param, start, end, &track);
  ASSERT_EQ(track.n_pt, 4);
  EXPECT_EQ(track.pt[0].s_body, 0.0);
  EXPECT_EQ(track.pt[0].mat6, mat6_t{});
}

}  // namespace
