// The small ring of twelve combined-function bends (n = 0.137, R = 7.112 m)
// closed by one 0.3 m cavity at 500 MHz, an rfcavity or an lcavity that the
// reference crosses at zero gain, tracked turn after turn with every element
// by each method its kind takes. Against the closed forms of that ring:
// - the linear one-turn map, a product of closed-form matrices: twelve
//   sector bends of focusing (1 - n)/R^2 and n/R^2, a drift of the cavity's
//   length and the cavity's energy slope d pz / dz = 2 pi f V / (beta^2 c p0c)
//   at its middle. The dispersion R/(1 - n) is the same all round (its slope
//   is zero at the arcs' ends, so the straight keeps it), the momentum
//   compaction is 2 pi R / ((1 - n) C), and the cavity at that dispersion
//   couples the synchrotron motion to x: the map's normal modes hold Qs =
//   0.02101 and move Qx by 2.8e-4 from the ring without voltage;
// - the standing wave's own transverse field: at zero crossing its
//   focusing, body and hard edges together, is the integral below, nil for
//   beta = 1 and 1/f = 1.97e-7 per metre at this ring's gamma of 29.3. The
//   methods that track the field (all but the standard body, its matrix and
//   mad) see it;
// - the spin tune a gamma, unchanged by the cavity;
// - without voltage, the transverse tunes of the bends and the straight,
//   cos 2 pi Q = cos 2 pi nu - (L / 2 beta) sin 2 pi nu, and pz kept.

#include <gtest/gtest.h>

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_matrix.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <unistd.h>

#include "kesp/code/track1.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace kesp;
using vec6 = std::array<double, 6>;
using mat6 = std::array<std::array<double, 6>, 6>;

constexpr double pi = std::numbers::pi;
constexpr double c_light = 299792458.0;
constexpr double r_ring = 7.112, n_index = 0.137, p0c_ref = 3094349662.748;
constexpr double l_cav = 0.3, f_rf = 5e8, volt = 1e5;

double mass() { return sim_utils::mass_of(sim_utils::antimuon); }
double e_ref() { return std::hypot(p0c_ref, mass()); }
double gamma_ref() { return e_ref() / mass(); }
double beta_ref() { return p0c_ref / e_ref(); }

// ---------------------------------------------------------------- closed forms

mat6 unit() {
  mat6 m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

mat6 operator*(const mat6& a, const mat6& b) {
  mat6 c{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// z = -beta c (t - t_ref), pz = dp / p0: a drift's z grows by L pz / gamma^2.
mat6 drift(double len) {
  mat6 m = unit();
  m[0][1] = m[2][3] = len;
  m[4][5] = len / (gamma_ref() * gamma_ref());
  return m;
}

mat6 sector_bend() {
  const double len = r_ring * pi / 6, g = 1 / r_ring;
  const double kx = (1 - n_index) * g * g, ky = n_index * g * g, sx = std::sqrt(kx), sy = std::sqrt(ky);
  const double cx = std::cos(sx * len), snx = std::sin(sx * len), cy = std::cos(sy * len), sny = std::sin(sy * len);
  mat6 m = unit();
  m[0][0] = m[1][1] = cx;
  m[0][1] = snx / sx;
  m[1][0] = -sx * snx;
  m[0][5] = g * (1 - cx) / kx;
  m[1][5] = g * snx / sx;
  m[4][0] = -g * snx / sx;
  m[4][1] = -g * (1 - cx) / kx;
  m[4][5] = len / (gamma_ref() * gamma_ref()) - g * g * (len - snx / sx) / kx;
  m[2][2] = m[3][3] = cy;
  m[2][3] = sny / sy;
  m[3][2] = -sy * sny;
  return m;
}

// The standing wave of one cell, E_z = 2 e0 cos(k s) cos(a + k s / beta) over
// l = pi / k, with E_r = -(r / 2) dE_z/ds and B_phi = (r / 2 c^2) dE_z/dt
// (hard edges: E_r's impulse at the faces). e0 gives `volt` on crest; a is the
// stable zero crossing. The kick of a particle at x crossing it at constant x,
// over x, as a focal strength: nil at beta = 1.
double standing_wave_focusing() {
  const double k = 2 * pi * f_rf / c_light, b = k / beta_ref(), beta = beta_ref(), l = pi / k;
  const auto gain = [&](double a) {  // the energy gain over e0
    return (std::sin((b + k) * l + a) - std::sin(a)) / (b + k) + (std::sin((b - k) * l + a) - std::sin(a)) / (b - k);
  };
  const double cos_part = gain(0), sin_part = gain(pi / 2);
  const double e0 = volt / std::hypot(cos_part, sin_part);
  // Zero gain, the gain falling with the phase: rising with z.
  double a = std::atan2(-cos_part, sin_part);
  if (sin_part * std::cos(a) - cos_part * std::sin(a) > 0) a += pi;
  const double body = 0.5 * (1 + beta) * (std::cos(a) - std::cos((k + b) * l + a)) / (k + b) +
                      0.5 * (beta - 1) * (std::cos(a) - std::cos((b - k) * l + a)) / (b - k);
  const double kick = (e0 / beta) * (k * body - std::cos(a) + std::cos(k * l) * std::cos(a + b * l));
  return -kick / p0c_ref;
}

// One turn from the ring's start: the arcs, then the cavity as its slope (and
// focusing) between half drifts.
mat6 ring_map(double v, double focusing) {
  mat6 kick = unit();
  kick[5][4] = 2 * pi * f_rf * v / (beta_ref() * beta_ref() * c_light * p0c_ref);
  kick[1][0] = kick[3][2] = -focusing;
  const mat6 b = sector_bend();
  mat6 arcs = unit();
  for (int i = 0; i < 12; ++i) arcs = b * arcs;
  return drift(l_cav / 2) * kick * drift(l_cav / 2) * arcs;
}

// Fractional tunes of the oscillating modes, ascending.
std::vector<double> mode_tunes(const mat6& m) {
  gsl_matrix* a = gsl_matrix_alloc(6, 6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) gsl_matrix_set(a, i, j, m[i][j]);
  gsl_vector_complex* ev = gsl_vector_complex_alloc(6);
  gsl_eigen_nonsymm_workspace* w = gsl_eigen_nonsymm_alloc(6);
  gsl_eigen_nonsymm(a, ev, w);
  std::vector<double> q;
  for (std::size_t i = 0; i < 6; ++i) {
    const gsl_complex z = gsl_vector_complex_get(ev, i);
    if (GSL_IMAG(z) > 1e-12) q.push_back(std::atan2(GSL_IMAG(z), GSL_REAL(z)) / (2 * pi));
  }
  gsl_eigen_nonsymm_free(w);
  gsl_vector_complex_free(ev);
  gsl_matrix_free(a);
  std::sort(q.begin(), q.end());
  return q;
}

// The tune of one transverse plane from its 2x2 block.
double block_tune(const mat6& m, int p) { return std::acos((m[p][p] + m[p + 1][p + 1]) / 2) / (2 * pi); }

// ------------------------------------------------------------- the tracked ring

// The ring as read with the method written on every element whose kind takes
// it (the others keep their default), so that the cavity is scaled and phased
// for the method that tracks it.
class tracked_ring {
 public:
  tracked_ring(int method, int cavity_key, double v) {
    const auto dir = test_support::test_temp_dir() / ("rf_ring_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string text =
        "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\nparameter[geometry] = closed\n"
        "kesp_com[rel_tol_adaptive_tracking] = 1e-12\nkesp_com[abs_tol_adaptive_tracking] = 1e-14\n"
        "ARC: sbend, l = 7.112 * pi / 6, angle = pi / 6, k1 = -0.137 / 7.112^2" +
        method_text(sbend, method) + "\n";
    text += cavity_key == rfcavity ? "CAV: rfcavity" : "CAV: lcavity, phi0 = 0.25";
    text += ", l = 0.3, rf_frequency = 5e8, voltage = " + std::to_string(v) + method_text(cavity_key, method) + "\n";
    text += "RING: line = (12*ARC, CAV)\nuse, RING\n";
    std::ofstream(dir / "ring.lat") << text;
    bool err = true, from_digested = true;
    const bool stop = sim_utils::global_com.stop_on_error;
    sim_utils::global_com.stop_on_error = false;
    kesp_parser((dir / "ring.lat").string(), lat_, true, &from_digested, "", &err);
    sim_utils::global_com.stop_on_error = stop;
    parsed_ = !err;
    std::filesystem::remove_all(dir);
  }
  ~tracked_ring() { deallocate_lat_pointers(lat_); }
  tracked_ring(const tracked_ring&) = delete;
  tracked_ring& operator=(const tracked_ring&) = delete;

  // ", tracking_method = M" where the kind takes M; the fixed-step methods a
  // step of 2 mm through the cavity (their error falls with its square), the
  // bends' default step.
  static std::string method_text(int key, int method) {
    ele_struct probe;
    probe.key = key;
    if (!valid_tracking_method(probe, sim_utils::antimuon, method)) return "";
    std::string s = ", tracking_method = " + std::string(tracking_method_name[static_cast<std::size_t>(method)]);
    if (key != sbend && (method == boris || method == fixed_step_runge_kutta || method == fixed_step_time_runge_kutta))
      s += ", ds_step = 0.002";
    return s;
  }
  static bool takes(int key, int method) { return !method_text(key, method).empty(); }

  bool parsed() const { return parsed_; }
  branch_struct& branch() { return lat_.branch[0]; }
  ele_struct& cavity() {
    for (int i = 1; i <= *branch().n_ele_track; ++i)
      if (branch().ele[i].name == "CAV") return branch().ele[i];
    ADD_FAILURE() << "no cavity";
    return branch().ele[0];
  }

  vec6 turn(const vec6& v, std::array<double, 3>* spin = nullptr) {
    coord_struct orb;
    init_coord(orb, v, &branch().ele[0], downstream_end, lat_.param.particle);
    if (spin) orb.spin = *spin;
    for (int i = 1; i <= *branch().n_ele_track && orb.state == alive; ++i) {
      coord_struct next;
      track1(orb, branch().ele[i], *branch().param, next);
      orb = next;
    }
    EXPECT_EQ(orb.state, alive);
    if (spin) *spin = orb.spin;
    return orb.vec;
  }

  // The one-turn matrix about `co` by central differences, wide enough that
  // the integrators' tolerances (1e-14 m) stay below 1e-9 of it.
  mat6 one_turn(const vec6& co) {
    mat6 m{};
    const double h = 1e-5;
    for (int j = 0; j < 6; ++j) {
      vec6 a = co, b = co;
      a[j] += h;
      b[j] -= h;
      const vec6 ta = turn(a), tb = turn(b);
      for (int i = 0; i < 6; ++i) m[i][j] = (ta[i] - tb[i]) / (2 * h);
    }
    return m;
  }

  // The 6-D closed orbit by Newton on (M - 1) d = co - turn(co).
  vec6 closed_orbit() {
    vec6 co{};
    for (int iter = 0; iter < 3; ++iter) {
      const mat6 m = one_turn(co);
      const vec6 t = turn(co);
      std::array<std::array<double, 7>, 6> a{};
      for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) a[i][j] = m[i][j] - (i == j ? 1 : 0);
        a[i][6] = co[i] - t[i];
      }
      for (int c = 0; c < 6; ++c) {
        int p = c;
        for (int i = c + 1; i < 6; ++i)
          if (std::abs(a[i][c]) > std::abs(a[p][c])) p = i;
        std::swap(a[c], a[p]);
        for (int i = 0; i < 6; ++i) {
          if (i == c) continue;
          const double f = a[i][c] / a[c][c];
          for (int j = c; j < 7; ++j) a[i][j] -= f * a[c][j];
        }
      }
      for (int i = 0; i < 6; ++i) co[i] += a[i][6] / a[i][i];
    }
    return co;
  }

 private:
  lat_struct lat_;
  bool parsed_ = false;
};

// Every method some kind of the ring takes (custom wants a routine of the
// user's).
std::vector<int> ring_methods(int cavity_key) {
  std::vector<int> out;
  for (int m = 1; m < static_cast<int>(tracking_method_name.size()); ++m)
    if (m != custom && (tracked_ring::takes(sbend, m) || tracked_ring::takes(cavity_key, m))) out.push_back(m);
  return out;
}

std::string name_of(int method) { return std::string(tracking_method_name[static_cast<std::size_t>(method)]); }

// Whether the cavity focuses as its field does: the standard rfcavity body,
// its matrix and mad model the energy kick alone; the standard lcavity body
// (and its matrix) takes the force a particle below the speed of light keeps.
bool through_the_field(int cavity_key, int method) {
  const int own = tracked_ring::takes(cavity_key, method) ? method : kesp_standard;
  return cavity_key == lcavity || (own != kesp_standard && own != linear && own != mad);
}

class RfRing : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = kesp_com;
    saved_order_ = vok_com.taylor_order_wanted;
    kesp_com.spin_tracking_on = true;
  }
  void TearDown() override {
    kesp_com = saved_;
    if (vok_com.taylor_order_wanted != saved_order_) {
      vok_com.taylor_order_wanted = saved_order_;
      vok_com.order_in_force = 0;
    }
  }
  kesp_common_struct saved_;
  int saved_order_ = 0;
};

}  // namespace

// With the voltage on, each method: the closed orbit on the design at the
// zero crossing, the cavity's reference time that of its length, the normal
// modes of the one-turn map and each plane's own tune against the closed-form
// map, the spin tune a gamma, and a synchrotron oscillation turn after turn
// against the closed-form map's powers.
//
// Tolerances: the energy slopes of the models agree to 1e-5 of the voltage
// (mad's map of second order in the phase) and that is 5e-6 of Qs, 1e-7;
// the transverse tunes to 5e-9 (the focusing's thin-lens form, 0.2 % of its
// 3e-7); the spin's step 1e-5 of the angle the ring turns it, 2e-6.
TEST_F(RfRing, EveryMethodTracksTheClosedFormsAtZeroCrossing) {
  const double a_gamma = sim_utils::anomalous_moment_of(sim_utils::antimuon) * gamma_ref();
  for (int cav : {rfcavity, lcavity}) {
    for (int m : ring_methods(cav)) {
      SCOPED_TRACE(std::string(cav == rfcavity ? "rfcavity by " : "lcavity by ") + name_of(m));
      tracked_ring r(m, cav, volt);
      ASSERT_TRUE(r.parsed());
      const double focusing = through_the_field(cav, m) ? standing_wave_focusing() : 0;
      const mat6 ref = ring_map(volt, focusing);
      const std::vector<double> q_ref = mode_tunes(ref);
      ASSERT_EQ(q_ref.size(), 3u);

      // At zero crossing the reference gains and gives back inside the cell:
      // its speed there lengthens the time by (V / 2 E) L / gamma^2, 5e-9 m.
      EXPECT_NEAR(r.cavity().value[delta_ref_time] * c_light * beta_ref(), l_cav, 5e-9);
      const vec6 co = r.closed_orbit();
      // The cavity's own zero crossing, found by its phasing: pz to 1e-10
      // (x = R pz / (1 - n) with it), z to 1e-8 m (a phase of 1e-7).
      EXPECT_NEAR(co[5], 0, 1e-10);
      EXPECT_NEAR(co[0], 0, 1e-9);
      EXPECT_NEAR(co[1], 0, 1e-12);
      EXPECT_NEAR(co[4], 0, 1e-8);

      const mat6 m1 = r.one_turn(co);
      const std::vector<double> q = mode_tunes(m1);
      ASSERT_EQ(q.size(), 3u);
      EXPECT_NEAR(q[0], q_ref[0], 1e-7) << "Qs";
      EXPECT_NEAR(q[1], q_ref[1], 5e-9) << "Qx";
      EXPECT_NEAR(q[2], q_ref[2], 5e-9) << "Qy";
      for (int p : {0, 2}) EXPECT_NEAR(block_tune(m1, p), block_tune(ref, p), 5e-9) << "plane " << p;

      std::array<double, 3> spin{0, 0, 1};
      r.turn(co, &spin);
      EXPECT_NEAR(std::atan2(-spin[0], spin[2]), 2 * pi * a_gamma, 2e-6);

      // z = 0.1 mm of synchrotron amplitude: the phase's cube keeps the motion
      // linear to 1e-9 m over the turns; the slope's 1e-5 brings 3e-9 m.
      vec6 v = co, lin{};
      lin[4] = 1e-4;
      v[4] += lin[4];
      for (int turn = 1; turn <= 48; ++turn) {
        v = r.turn(v);
        vec6 next{};
        for (int i = 0; i < 6; ++i)
          for (int j = 0; j < 6; ++j) next[i] += ref[i][j] * lin[j];
        lin = next;
      }
      EXPECT_NEAR(v[4] - co[4], lin[4], 1e-8);
      EXPECT_NEAR(v[5] - co[5], lin[5], 1e-11);
      EXPECT_NEAR(v[0] - co[0], lin[0], 1e-9);
    }
  }
}

// The standing wave's focusing, which the field methods follow, is small
// beside the coupling of the synchrotron motion through the dispersion at the
// cavity: the normal mode x moves by 2.8e-4 with the voltage, each plane's own
// tune not at all (the cavity changes only pz).
TEST_F(RfRing, TheVoltageMovesTheModesNotThePlanes) {
  const mat6 on = ring_map(volt, 0), off = ring_map(0, 0);
  const std::vector<double> q_on = mode_tunes(on), q_off = mode_tunes(off);
  ASSERT_EQ(q_on.size(), 3u);
  ASSERT_EQ(q_off.size(), 2u);
  EXPECT_GT(std::abs(q_on[1] - q_off[0]), 2e-4);
  for (int p : {0, 2}) EXPECT_NEAR(block_tune(on, p), block_tune(off, p), 1e-14);
  // Qs against the smooth form sqrt(h V eta / (2 pi beta^2 E)): the map's
  // arccos adds 7e-4 of it, the coupling takes 4e-3.
  const double circumference = 2 * pi * r_ring + l_cav;
  const double eta = 2 * pi * r_ring / ((1 - n_index) * circumference) - 1 / (gamma_ref() * gamma_ref());
  const double h = f_rf * circumference / (beta_ref() * c_light);
  const double qs = std::sqrt(h * volt * eta / (2 * pi * beta_ref() * beta_ref() * e_ref()));
  EXPECT_NEAR(q_on[0], qs, 5e-3 * qs);
  EXPECT_NEAR(standing_wave_focusing(), volt * 2 * pi * f_rf / c_light / (2 * gamma_ref() * gamma_ref() * p0c_ref),
              1e-2 * 2e-7);
}

// Without voltage, each method: the closed orbit is the design (z included,
// the cavity's reference time that of its length), each plane's tune the
// closed form of the bends and the straight, the spin tune a gamma, and a
// particle off the axis and off the momentum keeps its pz turn after turn.
TEST_F(RfRing, WithoutVoltageEveryMethodKeepsTheEnergyAndTheTunes) {
  const double a_gamma = sim_utils::anomalous_moment_of(sim_utils::antimuon) * gamma_ref();
  const auto closed_form = [](double nu) {
    const double beta = r_ring / nu;
    return std::acos(std::cos(2 * pi * nu) - l_cav / (2 * beta) * std::sin(2 * pi * nu)) / (2 * pi);
  };
  const double qx = closed_form(std::sqrt(1 - n_index)), qy = closed_form(std::sqrt(n_index));
  for (int cav : {rfcavity, lcavity}) {
    for (int m : ring_methods(cav)) {
      SCOPED_TRACE(std::string(cav == rfcavity ? "rfcavity by " : "lcavity by ") + name_of(m));
      tracked_ring r(m, cav, 0);
      ASSERT_TRUE(r.parsed());
      // The integrators' tolerance: 1e-12 of each element's length.
      EXPECT_NEAR(r.cavity().value[delta_ref_time] * c_light * beta_ref(), l_cav, 1e-11);
      std::array<double, 3> spin{0, 0, 1};
      const vec6 t = r.turn(vec6{}, &spin);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(t[i], 0, i == 4 ? 5e-11 : 1e-14) << i;
      EXPECT_NEAR(std::atan2(-spin[0], spin[2]), 2 * pi * a_gamma, 2e-6);
      const mat6 m1 = r.one_turn(vec6{});
      EXPECT_NEAR(block_tune(m1, 0), qx, 5e-9);
      EXPECT_NEAR(block_tune(m1, 2), qy, 5e-9);
      // The time integrators carry the energy to their tolerance, 1e-12 an
      // element: 2e-10 over the turns; the others keep pz as it is.
      vec6 v{1e-3, 0, 1e-3, 0, 0, 1e-3};
      for (int turn = 0; turn < 16; ++turn) v = r.turn(v);
      const bool in_time = m == time_runge_kutta || m == fixed_step_time_runge_kutta;
      EXPECT_NEAR(v[5], 1e-3, in_time ? 16 * 13 * 1e-12 : 1e-15);
    }
  }
}

// The standard lcavity body (and the matrix made from it) moves x by L px
// near zero crossing, at any speed: beta L px would be 1.75e-4 m short per
// radian through 0.3 m at gamma 29.3. With the voltage it focuses as the
// field, 1/f: x = L px (1 - L / (4 f)) for a thin lens at the middle, L / 6 f
// for one spread evenly, the cell's between them (L / (12 f) apart).
TEST_F(RfRing, TheStandardLcavityBodyIsADriftOfItsLength) {
  for (int m : {kesp_standard, linear, mad}) {
    SCOPED_TRACE(name_of(m));
    for (double v : {volt, 0.0}) {
      tracked_ring r(m, lcavity, v);
      ASSERT_TRUE(r.parsed());
      ele_struct& e = r.cavity();
      coord_struct a, b;
      init_coord(a, vec6{0, 1e-6, 0, 0, 0, 0}, &e, upstream_end, sim_utils::antimuon);
      track1(a, e, *r.branch().param, b);
      const double focusing = v == 0 ? 0 : standing_wave_focusing();
      EXPECT_NEAR(b.vec[0] / 1e-6, l_cav * (1 - l_cav * focusing / 4), 1e-9 + l_cav * l_cav * std::abs(focusing) / 12)
          << "voltage " << v;
    }
  }
}
