// The ring's electrostatic quadrupoles (FOCUS_ELE bends with the experiment's
// field, tracked by Runge-Kutta) are static hard-edged fields: the energy
// taken inside is given back at the faces, and the orbit inside is the weak
// focusing of the bend's field index.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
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
#include "q-5/code/ring/quad_setup.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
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

struct section_start {
  double x, px, y, py;
};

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
    if (saved_tol_) {
      kesp::kesp_com.rel_tol_adaptive_tracking = (*saved_tol_)[0];
      kesp::kesp_com.abs_tol_adaptive_tracking = (*saved_tol_)[1];
      kesp::kesp_com.min_ds_adaptive_tracking = (*saved_tol_)[2];
    }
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
  // The storage ring's own tolerances.
  void ring_tolerances() { tolerances(1e-6, 1e-8); }
  // The adaptive steps' tolerances, and the library's own least step (0: the
  // storage ring's program sets 1e-5), so that a step control that gives up
  // at a jump of the field is not hidden by a floor set elsewhere.
  void tolerances(double rel, double abs) {
    if (!saved_tol_)
      saved_tol_ = {kesp::kesp_com.rel_tol_adaptive_tracking, kesp::kesp_com.abs_tol_adaptive_tracking,
                    kesp::kesp_com.min_ds_adaptive_tracking};
    kesp::kesp_com.rel_tol_adaptive_tracking = rel;
    kesp::kesp_com.abs_tol_adaptive_tracking = abs;
    kesp::kesp_com.min_ds_adaptive_tracking = 0;
  }
  // Tracks each start through the section every way: both charges, both
  // orientations, both directions of travel (backwards the antiparticle,
  // which the bends keep on the ring). check(ele, start, end, track, q) sees
  // each muon that comes through; the count of those is returned. method:
  // the section's own unless given.
  template <std::size_t n, class Check>
  int track_every_way(const section_start (&starts)[n], Check check, std::optional<int> method = std::nullopt) {
    int tracked = 0;
    for (const char* particle : {"antimuon", "muon"}) {
      for (bool reversed : {false, true}) {
        kesp::lat_struct lat = parse(lattice(particle, reversed));
        kesp::branch_struct& branch = lat.branch[0];
        kesp::ele_struct& ele = branch.ele[1];
        if (method) ele.tracking_method = *method;
        for (int direction : {1, -1}) {
          const int q = direction * (particle == std::string("muon") ? -1 : 1);
          const int species = direction == 1 ? branch.param->particle : sim_utils::antiparticle[branch.param->particle];
          for (const section_start& c : starts) {
            SCOPED_TRACE(std::string(particle) + (reversed ? " reversed" : " forward") + " direction " +
                         std::to_string(direction) + " x " + std::to_string(c.x) + " px " + std::to_string(c.px));
            kesp::coord_struct start, end;
            kesp::init_coord(start, std::array<double, 6>{c.x, c.px, c.y, c.py, 0, 0}, &ele,
                             direction == 1 ? kesp::upstream_end : kesp::downstream_end, species, direction);
            kesp::track_struct track;
            bool err = false;
            kesp::track1(start, ele, *branch.param, end, &track, &err);
            if (err || end.state != kesp::alive) {
              ADD_FAILURE() << "lost: " << captured();
              continue;
            }
            check(ele, c, end, track, q);
            ++tracked;
          }
        }
      }
    }
    return tracked;
  }
  void crossing_moves_no_energy();
  kesp::kesp_hooks_struct saved_hooks_;
  double saved_radial_ = 0;
  std::optional<std::array<double, 3>> saved_tol_;
};

// pz out = pz in through the static field whatever the orientation, the
// direction of travel and the charge; inside, E + q phi stays the energy it came in with. The bound is
// the integrator's absolute tolerance on pz (1e-10 by default), far below
// q dphi / p0c (up to 2e-8 at 3 mm, 2e-6 at 30 mm).
TEST_F(FocusElePotential, EnergyIsGivenBackAtTheFacesAndHeldInside) {
  const double tol = kesp::kesp_com.abs_tol_adaptive_tracking;
  ASSERT_EQ(tol, 1e-10);
  constexpr section_start starts[] = {{0.003, 0, 0, 0}, {0.003, 2e-4, -0.002, 1e-4}, {0.03, 0, 0, 0}, {0.03, -1e-3, 0.02, 5e-4}};
  const int checked = track_every_way(starts, [&](const kesp::ele_struct& ele, const section_start& s,
                                                  const kesp::coord_struct& end, const kesp::track_struct& track,
                                                  int q) {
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
  });
  EXPECT_EQ(checked, 32);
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
// and the plates' E = (-g x, g y, 0) m(t) in the bend's
// curved frame, s the variable, with the step onto the hook's potential at
// each face (E_kin to E_kin - q phi, the transverse momenta kept). Beyond the
// storage region's edge the plates give no field; the crossings are located
// (each side is integrated apart, its field smooth). Along with the orbit it
// integrates W, the work the potential counts that the field does not do:
// q dphi/dt dt/ds everywhere, and beyond the edge q dphi_edge/dy y', the edge's
// value changing with y where no field acts. So E_kin at the exit less E_kin
// at the entrance is W if the hook's potential is the energy's.
struct rk8pd_section {
  double h = 1 / radius, b0c = p0c_magic / radius;  // c B0, eV/m
  // The voltage's modulation in time and its rate.
  std::function<double(double)> m = [](double) { return 1.0; };
  std::function<double(double)> dm_dt = [](double) { return 0.0; };
  bool beyond = false;  // the side being integrated
  static constexpr double edge = q5::storage_half_width;
  static bool is_beyond(double x) { return !(std::abs(x) < edge); }
  static double static_phi(double x, double y) { return potential(std::min(std::abs(x), edge), y); }
  double phi(double x, double y, double t) const { return static_phi(x, y) * m(t); }
  static int rhs(double, const double y[], double dyds[], void* params) {
    const auto& p = *static_cast<const rk8pd_section*>(params);
    const double x = y[0], yy = y[1], px = y[2], py = y[3], ps = y[4], t = y[5];
    const double e = std::sqrt(px * px + py * py + ps * ps + sim_utils::m_muon * sim_utils::m_muon);
    const double bx = px / e, bs = ps / e, f = 1 + p.h * x;
    const double m = p.m(t);
    const double ex = p.beyond ? 0 : -gradient * x * m, ey = p.beyond ? 0 : gradient * yy * m;
    // c beta x B with B = (0, B0, 0): (-beta_s, 0, beta_x) c B0
    dyds[0] = f * px / ps;
    dyds[1] = f * py / ps;
    dyds[2] = f * (ex - bs * p.b0c) / bs + p.h * ps;
    dyds[3] = f * ey / bs;
    dyds[4] = f * (bx * p.b0c) / bs - p.h * px;
    dyds[5] = f / (bs * sim_utils::c_light);
    const double dphi_dt = p.dm_dt(t) * static_phi(x, yy);
    dyds[6] = dphi_dt * dyds[5] + (p.beyond ? -gradient * yy * m * dyds[1] : 0);
    return GSL_SUCCESS;
  }
  // Steps the total energy by de (eV) with the transverse momenta kept.
  static void energy_step(double y[], double de) {
    const double e = std::sqrt(y[2] * y[2] + y[3] * y[3] + y[4] * y[4] + sim_utils::m_muon * sim_utils::m_muon) + de;
    y[4] = std::sqrt(e * e - sim_utils::m_muon * sim_utils::m_muon - y[2] * y[2] - y[3] * y[3]);
  }
  static double kinetic(const double y[]) { return std::sqrt(y[2] * y[2] + y[3] * y[3] + y[4] * y[4] + sim_utils::m_muon * sim_utils::m_muon); }
  // From s0 to s1 on the present side.
  void apply(double y[], double s0, double s1) {
    gsl_odeiv2_system sys{&rhs, nullptr, 7, this};
    gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-4, 1e-15, 1e-15);
    const int status = gsl_odeiv2_driver_apply(d, &s0, s1, y);
    gsl_odeiv2_driver_free(d);
    EXPECT_EQ(status, GSL_SUCCESS);
  }
  int crossings = 0;
  double w = 0;             // W, eV
  double y_crossing = 0;    // y at the last crossing
  // vec (x, px, y, py, t): the end's (x, px, y, py, t, pz).
  std::array<double, 6> track(const std::array<double, 5>& v, double len) {
    double y[7] = {v[0], v[2], v[1] * p0c_magic, v[3] * p0c_magic, 0, v[4], 0};
    y[4] = std::sqrt(p0c_magic * p0c_magic - y[2] * y[2] - y[3] * y[3]);
    beyond = is_beyond(y[0]);
    const double e0 = kinetic(y);
    energy_step(y, -phi(y[0], y[1], y[5]));
    constexpr double chunk = 0.01;
    for (double s = 0; s < len;) {
      const double s1 = std::min(s + chunk, len);
      double trial[7];
      std::copy(y, y + 7, trial);
      apply(trial, s, s1);
      if (is_beyond(trial[0]) != beyond) {
        double lo = s, hi = s1;
        while (hi - lo > 1e-13) {
          const double mid = (lo + hi) / 2;
          std::copy(y, y + 7, trial);
          apply(trial, s, mid);
          (is_beyond(trial[0]) != beyond ? hi : lo) = mid;
        }
        apply(y, s, hi);
        beyond = !beyond;
        ++crossings;
        y_crossing = y[1];
        s = hi;
      } else {
        std::copy(trial, trial + 7, y);
        s = s1;
      }
    }
    energy_step(y, phi(y[0], y[1], y[5]));
    w = y[6];
    const double p = std::sqrt(y[2] * y[2] + y[3] * y[3] + y[4] * y[4]);
    EXPECT_NEAR(kinetic(y) - e0, w, 1e-3) << "the energy law along rk8pd's own orbit";
    return {y[0], y[2] / p0c_magic, y[1], y[3] / p0c_magic, y[5], p / p0c_magic - 1};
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
    const std::array<double, 6> ref = gsl.track({v[0], v[1], v[2], v[3], start.t}, ele.value[kesp::l]);
    EXPECT_EQ(gsl.crossings, 0);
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

// Beyond the storage region's edge the plates give no field, and the
// potential there is the integral of that field from the edge: the edge's
// value at the muon's y, for the focusing element and for a ring section whose
// field is its electric multipoles alike, continuous across the edge.
TEST_F(FocusElePotential, BeyondTheEdgeThePotentialIsTheEdgesValue) {
  kesp::lat_struct lat = parse(lattice("antimuon", false));
  kesp::branch_struct& branch = lat.branch[0];
  kesp::ele_struct& focus = branch.ele[1];
  kesp::lat_struct lat_poles = parse(lattice("antimuon", false));
  kesp::ele_struct& poles = lat_poles.branch[0].ele[1];
  poles.name = "QUAD_SECTION";
  poles.a_pole_elec = kesp::pole_array{};
  poles.b_pole_elec = kesp::pole_array{};
  (*poles.b_pole_elec)[1] = -gradient;
  const double edge = q5::storage_half_width;
  const double omega = 1e7, t = 1.3e-7;
  for (kesp::ele_struct* ele : {&focus, &poles}) {
    for (double y : {0.0, -0.007, 0.02}) {
      for (double x : {edge, 0.07, 0.1, -edge, -0.08}) {
        SCOPED_TRACE(ele->name + " x " + std::to_string(x) + " y " + std::to_string(y));
        kesp::coord_struct orb;
        orb.vec[0] = x;
        orb.vec[2] = y;
        kesp::em_field_struct f;
        kesp::em_field_calc(*ele, *branch.param, 0.5, orb, true, f, false, nullptr, true);
        EXPECT_EQ(f.E, (std::array<double, 3>{0, 0, 0}));
        EXPECT_EQ(f.B, (std::array<double, 3>{0, ele->value[kesp::b_field], 0}));
        EXPECT_NEAR(f.phi, potential(edge, y), 1e-12 * std::abs(potential(edge, y)));
        // just inside: the ring model's field and the same potential
        orb.vec[0] = std::copysign(std::nextafter(edge, 0.0), x);
        kesp::em_field_struct g;
        kesp::em_field_calc(*ele, *branch.param, 0.5, orb, true, g, false, nullptr, true);
        EXPECT_NEAR(g.E[0], -gradient * orb.vec[0], 1e-9 * std::abs(gradient * edge));
        EXPECT_NEAR(g.phi, f.phi, 1e-12 * std::abs(potential(edge, y)));
      }
    }
  }
  // The modulation in time as inside.
  set(focus, "KICK_WIDTH", omega);
  kesp::coord_struct orb;
  orb.vec[0] = 0.08;
  orb.vec[2] = 0.01;
  orb.t = t;
  kesp::em_field_struct f;
  kesp::em_field_calc(focus, *branch.param, 0.5, orb, true, f, false, nullptr, true);
  EXPECT_NEAR(f.phi, potential(edge, 0.01) * std::cos(omega * t), 1e-12 * std::abs(potential(edge, 0.01)));
}

// A muon that crosses the edge inside a section (out, in, out and back in),
// in the midplane, where the edge's value does not change along its path:
// pz out = pz in, and E + q phi holds along the body, on either side, for
// both charges, both orientations and both directions of travel. Before, the
// potential there was nil: pz came out off by q g x_edge^2 / (2 p0c), 1.2e-5.
// At the ring's tolerances and at the library's: at these the step across the
// jump of E_x (1e6 V/m) must be some 5e-9 m to meet the error control, below
// the step taken for a collapse of the integration; the muon was lost ("STEP
// SIZE IS TOO SMALL"). At 1e-12 and tighter the step across falls to the
// resolution of s (and in time_runge_kutta of t), where x moves less than its
// own ulp: the muon stood at the jump until the steps ran out.
TEST_F(FocusElePotential, CrossingTheEdgeMovesNoEnergy) {
  for (const std::array<double, 2> rel_abs : {std::array<double, 2>{1e-8, 1e-10}, std::array<double, 2>{1e-6, 1e-8},
                                               std::array<double, 2>{1e-12, 1e-14}, std::array<double, 2>{1e-13, 1e-15}}) {
    std::ostringstream label;
    label << "tolerances " << rel_abs[0] << " " << rel_abs[1];
    SCOPED_TRACE(label.str());
    tolerances(rel_abs[0], rel_abs[1]);
    crossing_moves_no_energy();
  }
  // The time method's track points hold its own coordinates: pz out = pz in.
  for (const std::array<double, 2> rel_abs : {std::array<double, 2>{1e-12, 1e-14}, std::array<double, 2>{1e-13, 1e-15}}) {
    SCOPED_TRACE("time_runge_kutta at " + std::to_string(rel_abs[0]));
    tolerances(rel_abs[0], rel_abs[1]);
    constexpr section_start starts[] = {{0.066, 0.006, 0, 0}, {-0.06, -0.01, 0, 0}};
    const int crossed = track_every_way(
        starts,
        [&](const kesp::ele_struct&, const section_start&, const kesp::coord_struct& end, const kesp::track_struct&,
            int) {
          EXPECT_GT(std::abs(end.vec[0]), q5::storage_half_width);
          EXPECT_NEAR(end.vec[5], 0, rel_abs[1]);
        },
        kesp::time_runge_kutta);
    EXPECT_EQ(crossed, 16);
  }
}

void FocusElePotential::crossing_moves_no_energy() {
  const double tol = kesp::kesp_com.abs_tol_adaptive_tracking;
  const double edge = q5::storage_half_width;
  constexpr section_start starts[] = {
      {0.06, 0.01, 0, 0}, {-0.06, -0.01, 0, 0}, {0.075, -0.012, 0, 0}, {0.066, 0.006, 0, 0}};
  const int crossed = track_every_way(starts, [&](const kesp::ele_struct& ele, const section_start&,
                                                  const kesp::coord_struct& end, const kesp::track_struct& track,
                                                  int q) {
    bool in = false, out = false;
    for (int i = 0; i <= track.n_pt; ++i) {
      const kesp::track_point_struct& p = track.pt[static_cast<std::size_t>(i)];
      (std::abs(p.orb.vec[0]) < edge ? in : out) = true;
      if (!(p.s_body > 1e-6 && p.s_body < ele.value[kesp::l] - 1e-6)) continue;
      const double e = energy(p.orb.vec[5]) + q * potential(std::min(std::abs(p.orb.vec[0]), edge), p.orb.vec[2]);
      EXPECT_NEAR((e - energy(0)) / p0c_magic, 0, tol) << "s " << p.s_body;
    }
    EXPECT_TRUE(in && out) << "the muon does not cross the edge";
    EXPECT_NEAR(end.vec[5], 0, tol);
  });
  EXPECT_EQ(crossed, 32);
}

// Off the midplane the hook's field is not the gradient of any potential at
// the edge: inside E_y = g y, beyond nothing. With the edge's value beyond,
// the energy a crossing section gives back misses by q g (y_c^2 - y_e^2) / 2,
// y_c at the crossing, y_e at the exit face (against q g (x_edge^2 - y_c^2) / 2
// before). The library's orbit and pz against rk8pd of the same field with
// its crossing located, whose energy meets that closed form.
TEST_F(FocusElePotential, OffTheMidplaneTheEdgeMissesByTheEdgesChangeInY) {
  ring_tolerances();
  kesp::lat_struct lat = parse(lattice("antimuon", false));
  kesp::branch_struct& branch = lat.branch[0];
  kesp::ele_struct& ele = branch.ele[1];
  const double tol = 10 * kesp::kesp_com.abs_tol_adaptive_tracking;
  for (const section_start& c : {section_start{0.06, 0.01, 0.02, 4e-3}, section_start{-0.062, -0.009, -0.025, -4e-3}}) {
    SCOPED_TRACE(c.x);
    kesp::coord_struct start, end;
    kesp::init_coord(start, std::array<double, 6>{c.x, c.px, c.y, c.py, 0, 0}, &ele, kesp::upstream_end,
                     branch.param->particle);
    kesp::track1(start, ele, *branch.param, end);
    ASSERT_EQ(end.state, kesp::alive);
    rk8pd_section gsl;
    const std::array<double, 6> ref = gsl.track({c.x, c.px, c.y, c.py, start.t}, ele.value[kesp::l]);
    ASSERT_EQ(gsl.crossings, 1);
    const double miss = gradient * (gsl.y_crossing * gsl.y_crossing - ref[2] * ref[2]) / 2;
    EXPECT_NEAR(gsl.w, miss, 1e-3);
    // The figure means something: the miss is far above the tolerance.
    EXPECT_GT(std::abs(miss) / p0c_magic, 10 * tol);
    for (int i : {0, 1, 2, 3, 5}) EXPECT_NEAR(end.vec[static_cast<std::size_t>(i)], ref[static_cast<std::size_t>(i)], tol) << i;
  }
}

// Backward tracking retraces the forward path under time reversal: the
// transverse momenta reversed, the charge flipped for the magnetic force and
// the plates' voltage with it, so that q E and q phi are kept. Out and back, in
// the storage region and across its edge, both orientations: the start again,
// pz as it was.
TEST_F(FocusElePotential, BackwardTrackingRetracesTheForwardPath) {
  ring_tolerances();
  const double tol = 10 * kesp::kesp_com.abs_tol_adaptive_tracking;
  constexpr section_start starts[] = {{0.003, 2e-4, -0.002, 1e-4}, {0.03, -1e-3, 0.02, 5e-4}, {0.06, 0.01, 0.01, 2e-3}};
  for (bool reversed : {false, true}) {
    kesp::lat_struct lat = parse(lattice("antimuon", reversed));
    kesp::branch_struct& branch = lat.branch[0];
    kesp::ele_struct& ele = branch.ele[1];
    for (const section_start& c : starts) {
      SCOPED_TRACE(std::string(reversed ? "reversed" : "forward") + " x " + std::to_string(c.x));
      set(ele, "FIELD_INDEX", plate_volts);
      kesp::coord_struct start, out, back;
      kesp::init_coord(start, std::array<double, 6>{c.x, c.px, c.y, c.py, 0, 0}, &ele, kesp::upstream_end,
                       branch.param->particle);
      kesp::track1(start, ele, *branch.param, out);
      ASSERT_EQ(out.state, kesp::alive);
      // (a crossing off the midplane keeps the edge's miss, which the way back undoes)
      if (std::abs(c.x) < 0.05) {
        EXPECT_NEAR(out.vec[5], 0, tol);
      }
      kesp::coord_struct rev = out;
      rev.vec[1] = -rev.vec[1];
      rev.vec[3] = -rev.vec[3];
      rev.direction = -1;
      rev.species = sim_utils::antiparticle[rev.species];
      set(ele, "FIELD_INDEX", -plate_volts);
      bool err = false;
      kesp::track1(rev, ele, *branch.param, back, nullptr, &err);
      ASSERT_FALSE(err) << captured();
      ASSERT_EQ(back.state, kesp::alive);
      EXPECT_EQ(back.location, kesp::upstream_end);
      EXPECT_NEAR(back.vec[0], c.x, tol);
      EXPECT_NEAR(back.vec[1], -c.px, tol);
      EXPECT_NEAR(back.vec[2], c.y, tol);
      EXPECT_NEAR(back.vec[3], -c.py, tol);
      EXPECT_NEAR(back.vec[5], 0, tol);
    }
  }
}

// A modulated voltage: the quasi-static potential phi(x, y, t) = phi0(x, y)
// m(t), E = -grad phi, and the field's q E . v = -q grad phi . v give
// d(E_kin + q phi)/dt = q dphi/dt along the orbit. With the faces' steps at
// their own times, E_kin at the exit less E_kin at the entrance is
// q integral of dphi/dt dt. The library's pz against rk8pd, which integrates
// that law beside the Lorentz force (its own energy meets it to 1e-3 eV), for
// both modulations the hook makes: the focusing element's cos(omega t +
// phase), at a frequency that turns the phase by about a radian in a long
// section, and the RF of station 2's short section (electric multipoles
// rescaled by 1 + amp_h sin(freq_h t + phi_h) + amp_v sin(freq_v t + phi_v)).
TEST_F(FocusElePotential, AModulatedFieldChangesTheEnergyByTheRateOfItsPotential) {
  const double tol = 10 * kesp::kesp_com.abs_tol_adaptive_tracking;
  const double omega = 1e8, phase = 0.3;
  const q5::rf_quad_struct rf{1.5e8, 4e7, 0.5, 0.2, 0.4, -0.7, 1.0};
  const auto saved_rf = q5::rf_quad;
  const auto saved_qp = q5::quad_params;
  const auto saved_qp0 = q5::quad_params_0;
  q5::quad_setup_state saved_setup = q5::quad_setup_com;
  for (bool rf_quad : {false, true}) {
    kesp::lat_struct lat = parse(lattice("antimuon", false));
    kesp::branch_struct& branch = lat.branch[0];
    kesp::ele_struct& ele = branch.ele[1];
    rk8pd_section gsl;
    if (rf_quad) {
      ele.name = "QUAD2_SHORT";
      ele.a_pole_elec = kesp::pole_array{};
      ele.b_pole_elec = kesp::pole_array{};
      (*ele.b_pole_elec)[1] = -gradient;  // the focusing element's field, as the reference of the rescaling
      q5::quad_setup_com = {};
      q5::rf_quad[2] = rf;
      q5::quad_params_0.short_quad_field_index[2] = q5::quad_reference_field_index;
      gsl.m = [rf](double t) { return 1 + rf.amp_h * std::sin(rf.freq_h * t + rf.phi_h) + rf.amp_v * std::sin(rf.freq_v * t + rf.phi_v); };
      gsl.dm_dt = [rf](double t) {
        return rf.amp_h * rf.freq_h * std::cos(rf.freq_h * t + rf.phi_h) + rf.amp_v * rf.freq_v * std::cos(rf.freq_v * t + rf.phi_v);
      };
    } else {
      set(ele, "KICK_WIDTH", omega);
      set(ele, "X_ANGLE", phase);
      gsl.m = [=](double t) { return std::cos(omega * t + phase); };
      gsl.dm_dt = [=](double t) { return -omega * std::sin(omega * t + phase); };
    }
    for (double a : {0.01, 0.03}) {
      for (double t0 : {0.0, 2.1e-8}) {
        SCOPED_TRACE(ele.name + " " + std::to_string(a) + " t0 " + std::to_string(t0));
        const std::array<double, 4> v{a, a / 20, -a / 2, a / 30};
        kesp::coord_struct start, end;
        kesp::init_coord(start, std::array<double, 6>{v[0], v[1], v[2], v[3], 0, 0}, &ele, kesp::upstream_end,
                         branch.param->particle);
        start.t = t0;
        kesp::track1(start, ele, *branch.param, end);
        ASSERT_EQ(end.state, kesp::alive);
        gsl.crossings = 0;
        const std::array<double, 6> ref = gsl.track({v[0], v[1], v[2], v[3], start.t}, ele.value[kesp::l]);
        EXPECT_EQ(gsl.crossings, 0);
        // The energy moves: the law is tried well above the tolerance.
        EXPECT_GT(std::abs(gsl.w) / p0c_magic, 20 * tol);
        const double pz_law =
            std::sqrt(std::pow(energy(0) + gsl.w, 2) - sim_utils::m_muon * sim_utils::m_muon) / p0c_magic - 1;
        EXPECT_NEAR(end.vec[5], pz_law, tol);
        for (int i : {0, 1, 2, 3, 5}) {
          EXPECT_NEAR(end.vec[static_cast<std::size_t>(i)], ref[static_cast<std::size_t>(i)], tol) << i;
        }
        EXPECT_NEAR(end.t, ref[4], 1e-15);
      }
    }
  }
  q5::rf_quad = saved_rf;
  q5::quad_params = saved_qp;
  q5::quad_params_0 = saved_qp0;
  q5::quad_setup_com = std::move(saved_setup);
}

}  // namespace
