// The ring's electrostatic quadrupoles (FOCUS_ELE bends with the experiment's
// field, tracked by Runge-Kutta) are static hard-edged fields: the energy
// taken inside is given back at the faces, and the orbit inside is the weak
// focusing of the bend's field index.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <array>
#include <string>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/ring/em_field_custom.hpp"
#include "q-5/code/ring/kicker_focus_fields.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

constexpr double p0c_magic = 3094349662.748;  // eV
constexpr double radius = 7.112;              // m
constexpr double plate_volts = -19048;        // the example ring's FIELD_INDEX
// V/m^2: twice the plate voltage over the electrode radius (5 cm) squared.
constexpr double gradient = plate_volts / 0.002500000176951289 * 2;

double potential(double x, double y) { return gradient * (x * x - y * y) / 2; }

double energy(double pz) { return std::hypot((1 + pz) * p0c_magic, sim_utils::m_muon); }

// One long section of a station as the example ring writes it.
std::string lattice(const std::string& particle, bool reversed) {
  return "parameter[particle] = " + particle +
         "\n"
         "parameter[p0c] = 3094349662.748\n"
         "parameter[geometry] = open\n"
         "parameter[custom_attribute1] = \"sbend::field_index\"\n"
         "parameter[custom_attribute2] = \"sbend::kick_width\"\n"
         "parameter[custom_attribute3] = \"sbend::x_angle\"\n"
         "FOCUS_ELE_Q1L: sbend, l = 7.112 * 26 * pi / 180, angle = 26 * pi / 180, field_calc = custom,\n"
         "  tracking_method = runge_kutta, fringe_type = none, field_index = -19048, kick_width = 0, x_angle = 0\n"
         "ring: line = (" +
         (reversed ? "--" : "") + "FOCUS_ELE_Q1L)\nuse, ring\n";
}

class FocusElePotential : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_hooks_ = kesp::kesp_hooks;
    saved_radial_ = q5::b_radial;
    q5::b_radial = 0;
    q5::kicker_state = {};
    q5::install_em_field_custom_hook(kesp::kesp_hooks);
  }
  void TearDown() override {
    kesp::kesp_hooks = saved_hooks_;
    q5::b_radial = saved_radial_;
    q5::kicker_state = {};
    MessageCapture::TearDown();
  }
  kesp::lat_struct parse(const std::string& text) {
    const std::string file = test_support::temp_path("focus_ele.lat");
    std::ofstream(file) << text;
    kesp::lat_struct lat;
    bool err = true;
    kesp::kesp_parser(file, lat, false, nullptr, "", &err);
    EXPECT_FALSE(err) << captured();
    return lat;
  }
  static void set(kesp::ele_struct& ele, const char* name, double value) {
    bool err = true;
    kesp::set_ele_real_attribute(ele, name, value, err);
    ASSERT_FALSE(err) << name;
  }
  kesp::kesp_hooks_struct saved_hooks_;
  double saved_radial_ = 0;
};

// pz out = pz in through the static field whatever the orientation and
// charge; inside, E + q phi stays the energy it came in with. The bound is
// the integrator's absolute tolerance on pz (1e-10 by default), far below
// q dphi / p0c (up to 2e-8 at 3 mm, 2e-6 at 30 mm).
TEST_F(FocusElePotential, EnergyIsGivenBackAtTheFacesAndHeldInside) {
  const double tol = kesp::kesp_com.abs_tol_adaptive_tracking;
  ASSERT_EQ(tol, 1e-10);
  const struct {
    double x, px, y, py;
  } starts[] = {{0.003, 0, 0, 0}, {0.003, 2e-4, -0.002, 1e-4}, {0.03, 0, 0, 0}, {0.03, -1e-3, 0.02, 5e-4}};
  int checked = 0;
  for (const char* particle : {"antimuon", "muon"}) {
    for (bool reversed : {false, true}) {
      kesp::lat_struct lat = parse(lattice(particle, reversed));
      kesp::branch_struct& branch = lat.branch[0];
      kesp::ele_struct& ele = branch.ele[1];
      const int q = particle == std::string("muon") ? -1 : 1;
      {
        const int direction = 1;
        for (const auto& s : starts) {
          SCOPED_TRACE(std::string(particle) + (reversed ? " reversed" : " forward") + " direction " +
                       std::to_string(direction) + " x " + std::to_string(s.x));
          kesp::coord_struct start, end;
          kesp::init_coord(start, std::array<double, 6>{s.x, s.px, s.y, s.py, 0, 0}, &ele, direction == 1 ? kesp::upstream_end
                                                                                      : kesp::downstream_end,
                           branch.param->particle, direction);
          kesp::track_struct track;
          bool err = false;
          kesp::track1(start, ele, *branch.param, end, &track, &err);
          ASSERT_FALSE(err) << captured();
          ASSERT_EQ(end.state, kesp::alive);
          // The test means something only where the potential differs at the faces.
          ASSERT_GT(std::abs(potential(end.vec[0], end.vec[2]) - potential(s.x, s.y)) / p0c_magic, 1e-9);
          EXPECT_NEAR(end.vec[5], 0, tol);
          const double e_in = energy(0);
          int inside = 0;
          for (int i = 0; i <= track.n_pt; ++i) {
            const kesp::track_point_struct& p = track.pt[static_cast<std::size_t>(i)];
            if (!(p.s_body > 1e-6 && p.s_body < ele.value[kesp::l] - 1e-6)) continue;
            ++inside;
            const double e = energy(p.orb.vec[5]) + q * potential(p.orb.vec[0], p.orb.vec[2]);
            EXPECT_NEAR((e - e_in) / p0c_magic, 0, tol) << "s " << p.s_body;
          }
          EXPECT_GT(inside, 2);
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 16);
}

// The orbit inside is the bend's linear weak focusing with the local field
// index n = R^2 q g / (p v): x'' = -(1 - n) x / R^2, y'' = -n y / R^2. What
// is left is second order, of x0^2 / R.
TEST_F(FocusElePotential, OrbitIsTheWeakFocusingOfTheFieldIndex) {
  kesp::lat_struct lat = parse(lattice("antimuon", false));
  kesp::branch_struct& branch = lat.branch[0];
  kesp::ele_struct& ele = branch.ele[1];
  const double beta = p0c_magic / energy(0);
  const double n = -radius * radius * gradient / (p0c_magic * beta);
  EXPECT_NEAR(n, 0.2492, 1e-4);
  const double len = ele.value[kesp::l];
  const double kx = std::sqrt(1 - n) / radius, ky = std::sqrt(n) / radius;
  for (double a : {0.003, 0.03}) {
    SCOPED_TRACE(a);
    const double px0 = a / 10;
    kesp::coord_struct start, end;
    kesp::init_coord(start, std::array<double, 6>{a, px0, a / 2, -px0, 0, 0}, &ele, kesp::upstream_end, branch.param->particle);
    kesp::track1(start, ele, *branch.param, end);
    ASSERT_EQ(end.state, kesp::alive);
    const double tol = a * a / radius;
    EXPECT_NEAR(end.vec[0], a * std::cos(kx * len) + px0 / kx * std::sin(kx * len), tol);
    EXPECT_NEAR(end.vec[1], -a * kx * std::sin(kx * len) + px0 * std::cos(kx * len), tol / radius);
    EXPECT_NEAR(end.vec[2], a / 2 * std::cos(ky * len) - px0 / ky * std::sin(ky * len), tol);
    EXPECT_NEAR(end.vec[3], -a / 2 * ky * std::sin(ky * len) - px0 * std::cos(ky * len), tol / radius);
    EXPECT_NEAR(end.vec[5], 0, kesp::kesp_com.abs_tol_adaptive_tracking);
  }
}

// The orbit by GSL's rk8pd: the Lorentz force of the bend's field B0 = p0 / (q R)
// and the plates' E = (-g x, g y, 0) in the bend's curved frame, s the
// variable, with the step onto the potential at each face (E_kin to
// E_kin - q phi, the transverse momenta kept).
struct rk8pd_section {
  double h = 1 / radius, b0c = p0c_magic / radius;  // c B0, eV/m
  static int rhs(double, const double y[], double dyds[], void* params) {
    const auto& p = *static_cast<const rk8pd_section*>(params);
    const double x = y[0], yy = y[1], px = y[2], py = y[3], ps = y[4];
    const double e = std::sqrt(px * px + py * py + ps * ps + sim_utils::m_muon * sim_utils::m_muon);
    const double bx = px / e, bs = ps / e, f = 1 + p.h * x;
    const double ex = -gradient * x, ey = gradient * yy;
    // c beta x B with B = (0, B0, 0): (-beta_s, 0, beta_x) c B0
    dyds[0] = f * px / ps;
    dyds[1] = f * py / ps;
    dyds[2] = f * (ex - bs * p.b0c) / bs + p.h * ps;
    dyds[3] = f * ey / bs;
    dyds[4] = f * (bx * p.b0c) / bs - p.h * px;
    return GSL_SUCCESS;
  }
  // Steps the total energy by de (eV) with the transverse momenta kept.
  static void energy_step(double y[], double de) {
    const double e = std::sqrt(y[2] * y[2] + y[3] * y[3] + y[4] * y[4] + sim_utils::m_muon * sim_utils::m_muon) + de;
    y[4] = std::sqrt(e * e - sim_utils::m_muon * sim_utils::m_muon - y[2] * y[2] - y[3] * y[3]);
  }
  std::array<double, 6> track(const std::array<double, 4>& v, double len) {
    double y[5] = {v[0], v[2], v[1] * p0c_magic, v[3] * p0c_magic, 0};
    y[4] = std::sqrt(p0c_magic * p0c_magic - y[2] * y[2] - y[3] * y[3]);
    energy_step(y, -potential(y[0], y[1]));
    gsl_odeiv2_system sys{&rhs, nullptr, 5, this};
    gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-3, 1e-15, 1e-15);
    double s = 0;
    const int status = gsl_odeiv2_driver_apply(d, &s, len, y);
    gsl_odeiv2_driver_free(d);
    EXPECT_EQ(status, GSL_SUCCESS);
    energy_step(y, potential(y[0], y[1]));
    const double p = std::sqrt(y[2] * y[2] + y[3] * y[3] + y[4] * y[4]);
    return {y[0], y[2] / p0c_magic, y[1], y[3] / p0c_magic, 0, p / p0c_magic - 1};
  }
};

// The whole orbit, the faces' steps and the body, against rk8pd at 1e-15:
// within the integrator's tolerance at the default steps.
TEST_F(FocusElePotential, OrbitMeetsAGslIntegrationOfTheSameField) {
  kesp::lat_struct lat = parse(lattice("antimuon", false));
  kesp::branch_struct& branch = lat.branch[0];
  kesp::ele_struct& ele = branch.ele[1];
  ASSERT_NEAR(kesp::value_of_attribute(ele, "B_FIELD") * sim_utils::c_light, p0c_magic / radius, 1e-6 * p0c_magic / radius);
  rk8pd_section gsl;
  const double tol = 10 * kesp::kesp_com.abs_tol_adaptive_tracking;
  for (double a : {0.003, 0.03}) {
    SCOPED_TRACE(a);
    const std::array<double, 4> v{a, a / 20, -a / 2, a / 30};
    kesp::coord_struct start, end;
    kesp::init_coord(start, std::array<double, 6>{v[0], v[1], v[2], v[3], 0, 0}, &ele, kesp::upstream_end,
                     branch.param->particle);
    kesp::track1(start, ele, *branch.param, end);
    ASSERT_EQ(end.state, kesp::alive);
    const std::array<double, 6> ref = gsl.track(v, ele.value[kesp::l]);
    for (int i : {0, 1, 2, 3, 5}) {
      EXPECT_NEAR(end.vec[static_cast<std::size_t>(i)], ref[static_cast<std::size_t>(i)], tol) << i;
    }
  }
}

// The hook hands the potential back with the field where it is asked for,
// E = -grad phi, following the field's modulation in time; elsewhere none.
TEST_F(FocusElePotential, HookGivesThePotentialOfItsField) {
  kesp::lat_struct lat = parse(lattice("antimuon", false));
  kesp::branch_struct& branch = lat.branch[0];
  kesp::ele_struct& ele = branch.ele[1];
  const double x = 0.012, y = -0.007, h = 1e-6;
  auto at = [&](double xx, double yy, double t, bool ask) {
    kesp::coord_struct orb;
    orb.vec[0] = xx;
    orb.vec[2] = yy;
    orb.t = t;
    kesp::em_field_struct f;
    kesp::em_field_calc(ele, *branch.param, 0.5, orb, true, f, false, nullptr, ask);
    return f;
  };
  for (double omega : {0.0, 1e7}) {
    set(ele, "KICK_WIDTH", omega);
    for (double t : {0.0, 1.3e-7}) {
      const kesp::em_field_struct f = at(x, y, t, true);
      EXPECT_NEAR(f.phi, potential(x, y) * std::cos(omega * t), 1e-9 * std::abs(potential(x, y)));
      const double ex = -(at(x + h, y, t, true).phi - at(x - h, y, t, true).phi) / (2 * h);
      const double ey = -(at(x, y + h, t, true).phi - at(x, y - h, t, true).phi) / (2 * h);
      EXPECT_NEAR(f.E[0], ex, 1e-6 * std::abs(f.E[0]) + 1e-6);
      EXPECT_NEAR(f.E[1], ey, 1e-6 * std::abs(f.E[1]) + 1e-6);
      EXPECT_EQ(at(x, y, t, false).phi, 0.0);
    }
  }
  // Outside the storage region: the uniform field alone and no potential.
  EXPECT_EQ(at(0.07, y, 0, true).phi, 0.0);
  // A magnetic focusing element (|FIELD_INDEX| <= 100) has no electric potential.
  set(ele, "FIELD_INDEX", 0.5);
  EXPECT_EQ(at(x, y, 0, true).phi, 0.0);
}

// A ring section whose electric field is its multipoles, which the hook hands
// to the library, gets their potential too.
TEST_F(FocusElePotential, ElectricMultipolesOfARingSectionGiveTheirPotential) {
  kesp::lat_struct lat = parse(lattice("antimuon", false));
  kesp::branch_struct& branch = lat.branch[0];
  kesp::ele_struct& ele = branch.ele[1];
  ele.name = "QUAD_SECTION";
  ele.a_pole_elec = kesp::pole_array{};
  ele.b_pole_elec = kesp::pole_array{};
  (*ele.b_pole_elec)[1] = -gradient;  // Ex - i Ey = b (x + i y): the focusing element's field
  const double x = 0.012, y = -0.007;
  kesp::coord_struct orb;
  orb.vec[0] = x;
  orb.vec[2] = y;
  kesp::em_field_struct f;
  kesp::em_field_calc(ele, *branch.param, 0.5, orb, true, f, false, nullptr, true);
  EXPECT_NEAR(f.E[0], -gradient * x, 1e-9 * std::abs(gradient * x));
  EXPECT_NEAR(f.phi, potential(x, y), 1e-9 * std::abs(potential(x, y)));
  // and through the tracking: pz comes back
  for (double a : {0.003, 0.03}) {
    kesp::coord_struct start, end;
    kesp::init_coord(start, std::array<double, 6>{a, 0, -a / 2, 0, 0, 0}, &ele, kesp::upstream_end, branch.param->particle);
    kesp::track1(start, ele, *branch.param, end);
    ASSERT_EQ(end.state, kesp::alive);
    EXPECT_NEAR(end.vec[5], 0, kesp::kesp_com.abs_tol_adaptive_tracking) << a;
  }
}

}  // namespace
