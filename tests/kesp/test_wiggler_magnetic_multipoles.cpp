// A model wiggler's magnetic multipoles and steering, which its field holds
// beside the poles' (planar and helical). With b_max 0 the wiggler is the
// bare multipole or kicker of its length:
// - b1 is a thick quadrupole of K = b1 / L (-dpx + i dpy = (b + i a) z^n is
//   the kick), x'' = -K x / (1 + pz), y'' = K y / (1 + pz);
// - hkick, vkick are a uniform field: px and py gain them whatever the
//   angles; the momentum turns by phi, sin phi = theta / (1 + pz), about
//   s x d (d the kick's direction) and, as B.n stays 0, the spin by (1 + a
//   gamma) phi about the same axis; the orbit moves L tan(phi / 2) along d.
// With b_max non-zero every method is held to BMT through the model's field
// plus B_y + i B_x = (p0c / (c L)) (b + i a) z^n and the steering's
// (-hkick + i vkick), integrated by GSL's rk8pd. A reversed wiggler is its
// forward twin with every transverse field of the other sign (a helical
// one a helix of the other hand).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "tests/kesp/bmt_in_field.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr double c_light = 299792458;

constexpr const char* multipole_wiggler_lattice = R"(
WQ: wiggler, l = 1, b_max = 0, n_pole = 8, field_calc = planar_model, b1 = 0.05, scale_multipoles = F
WK: wiggler, l = 1, b_max = 0, n_pole = 8, field_calc = planar_model, hkick = 2e-4, vkick = -1e-4
HQ: wiggler, l = 1, b_max = 0, n_pole = 8, field_calc = helical_model, b1 = 0.05, scale_multipoles = F
HK: wiggler, l = 1, b_max = 0, n_pole = 8, field_calc = helical_model, hkick = 2e-4, vkick = -1e-4
WP0: wiggler, l = 1, b_max = 0.2, n_pole = 8, field_calc = planar_model
WP: WP0, b1 = 30, b2 = 1000, hkick = 2e-4, vkick = -1e-4
HP0: wiggler, l = 1, b_max = 0.2, n_pole = 8, field_calc = helical_model
HP: HP0, b1 = 30, b2 = 1000, hkick = 2e-4, vkick = -1e-4
L: line = (WQ, --WQ, WK, --WK, HQ, --HQ, HK, --HK, WP, --WP, WP0, --WP0, HP, --HP, HP0, --HP0)
use, L
)";

class WigglerMagneticMultipoles : public single_elements::fixture<WigglerMagneticMultipoles> {
 public:
  static constexpr const char* lattice_text = multipole_wiggler_lattice;
  static constexpr const char* folder = "wiggler_magnetic_multipoles";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

constexpr std::array<int, 4> methods = {runge_kutta, time_runge_kutta, kesp_standard, symp_lie_kesp};

std::string label(const ele_struct& e, int method, const std::array<double, 6>& v) {
  return e.name + (e.orientation == 1 ? "" : " reversed") + " by " +
         std::string(tracking_method_name[static_cast<std::size_t>(method)]) + " from x " +
         std::to_string(v[0]) + ", pz " + std::to_string(v[5]);
}

double angle_of(const sim_utils::vec3_t& a, const sim_utils::vec3_t& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

const std::array<std::array<double, 3>, 3> spins = {{{0, 0, 1}, {0, 1, 0}, {0.48, 0.6, 0.64}}};

// The thick quadrupole's matrix, paraxial: what it leaves out is the
// slope's next order, L p^3, and (for the methods that kick between
// drifts) the drift-kick bound, (1 + L)(K^2 L^3 A + K L^2 p) / 6.
TEST_F(WigglerMagneticMultipoles, WithoutPolesAGradientIsTheThickQuadrupole) {
  for (const char* name : {"WQ", "HQ"}) {
    for (int n : {1, 2}) {
      ele_struct& e = ele(name, n);
      const double len = e.value[l];
      for (int method : methods) {
        ASSERT_TRUE(valid_tracking_method(e, species(), method)) << name << " " << method;
        for (double a : {1e-4, 1e-3}) {
          for (double pz : {0.0, 1e-3}) {
            const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, 0, pz};
            SCOPED_TRACE(label(e, method, v));
            const coord_struct end = track(e, method, v);
            ASSERT_EQ(end.state, alive);
            const double k = e.orientation * 0.05 / len / (1 + pz), r = std::sqrt(std::abs(k));
            // x focused for k > 0, y defocused; the other way for k < 0.
            const auto plane = [&](double kk, double x0, double px0, double& x, double& px) {
              const double q = std::sqrt(std::abs(kk)), xp = px0 / (1 + pz);
              const double c = kk > 0 ? std::cos(q * len) : std::cosh(q * len);
              const double s = kk > 0 ? std::sin(q * len) : std::sinh(q * len);
              x = x0 * c + xp * s / q;
              px = (1 + pz) * ((kk > 0 ? -1 : 1) * x0 * q * s + xp * c);
            };
            double x, px, y, py;
            plane(k, v[0], v[1], x, px);
            plane(-k, v[2], v[3], y, py);
            const double p = std::hypot(v[1], v[3]), amp = std::hypot(v[0], v[2]);
            double tol = 2e-13 + len * p * p * p * (1 + r * r * len * len);
            if (method == kesp_standard || method == symp_lie_kesp)
              tol += (1 + len) * (k * k * std::pow(len, 3) * amp + std::abs(k) * len * len * p) / 6;
            EXPECT_NEAR(end.vec[0], x, tol);
            EXPECT_NEAR(end.vec[1], px, tol);
            EXPECT_NEAR(end.vec[2], y, tol);
            EXPECT_NEAR(end.vec[3], py, tol);
            // The gradient is seen: its kick is well above the bound.
            EXPECT_GT(std::abs(end.vec[1] - v[1]), 10 * tol);
          }
        }
      }
    }
  }
}

TEST_F(WigglerMagneticMultipoles, WithoutPolesSteeringIsTheKicker) {
  const double a = sim_utils::anomalous_moment_of(species()), mass = sim_utils::mass_of(species());
  for (const char* name : {"WK", "HK"}) {
    for (int n : {1, 2}) {
      ele_struct& e = ele(name, n);
      const double len = e.value[l];
      const double hk = e.orientation * 2e-4, vk = e.orientation * -1e-4, theta = std::hypot(hk, vk);
      for (int method : methods) {
        for (double pz : {0.0, 1e-3}) {
          const std::array<double, 6> v = {1e-3, 0, -5e-4, 0, 0, pz};
          const double phi = std::asin(theta / (1 + pz));
          const double gamma = std::hypot(e.value[p0c] * (1 + pz), mass) / mass;
          const double move = len * std::tan(phi / 2);
          const sim_utils::vec3_t turn = {-(1 + a * gamma) * phi * vk / theta, (1 + a * gamma) * phi * hk / theta, 0};
          // The standard's half kicks at the ends run the chord at half the
          // angle: L theta^3 / 16 from the arc.
          const double tol = 1e-13 + len * std::pow(theta, 3) / 8;
          for (const auto& s0 : spins) {
            SCOPED_TRACE(label(e, method, v));
            const coord_struct end = track(e, method, v, s0);
            ASSERT_EQ(end.state, alive);
            EXPECT_NEAR(end.vec[1], hk, 1e-15);
            EXPECT_NEAR(end.vec[3], vk, 1e-15);
            EXPECT_NEAR(end.vec[0], v[0] + move * hk / theta, tol);
            EXPECT_NEAR(end.vec[2], v[2] + move * vk / theta, tol);
            const sim_utils::vec3_t want = sim_utils::rotate_vec_given_quat(sim_utils::omega_to_quat(turn), s0);
            EXPECT_LT(angle_of(end.spin, want), 1e-12) << "spin";
          }
        }
      }
    }
  }
}

// The wiggler's field with its multipoles and steering, q c B / P at (x,
// y, s): the poles' model times g, and (b + i a) z^n / (L (1 + pz)).
struct wiggler_with_poles {
  bool helical;
  double g, kz, len, h;  // h the helix's hand
  double b1, b2, hk, vk, pz;
  std::array<double, 3> operator()(double x, double y, double s) const {
    const double u = kz * (s - len / 2);
    std::array<double, 3> b{};
    if (helical) {
      b = {-h * std::cosh(kz * x) * std::sin(u), std::cosh(kz * y) * std::cos(u),
           -(h * std::sinh(kz * x) * std::cos(u) + std::sinh(kz * y) * std::sin(u))};
    } else {
      b = {0, std::cosh(kz * y) * std::cos(u), -std::sinh(kz * y) * std::sin(u)};
    }
    for (double& c : b) c *= g;
    const std::complex<double> z(x, y);
    const std::complex<double> f = (b1 * z + b2 * z * z + std::complex<double>(-hk, vk)) / (len * (1 + pz));
    b[0] += f.imag();
    b[1] += f.real();
    return b;
  }
};

struct integrated_end {
  std::array<double, 6> vec;  // x, px, y, py as tracked; z, pz unset
  sim_utils::vec3_t spin;
};

// GSL's rk8pd at 1e-15, a fortieth of a pole at most; poles false leaves
// out the multipoles and steering.
integrated_end integrate(const ele_struct& e, int species, const std::array<double, 6>& v,
                         const std::array<double, 3>& spin, bool poles) {
  const double mass = sim_utils::mass_of(species), pc = e.value[p0c] * (1 + v[5]);
  const double o = e.orientation, len = e.value[l], n = e.value[n_pole];
  // The multipoles scale with the poles' strength, 2 c B l_pole / (pi p0c).
  const double scale = 2 * c_light * e.value[b_max] * e.value[l_pole] / (std::numbers::pi * e.value[p0c]);
  const wiggler_with_poles field{e.field_calc == helical_model,
                                 o * sim_utils::charge_of(species) * c_light * e.value[b_max] / pc,
                                 std::numbers::pi * n / len,
                                 len,
                                 o,
                                 poles ? o * 30 * scale : 0,
                                 poles ? o * 1000 * scale : 0,
                                 poles ? o * 2e-4 : 0,
                                 poles ? o * -1e-4 : 0,
                                 v[5]};
  const bmt_in_field::model m{field, 1, sim_utils::anomalous_moment_of(species), std::hypot(pc, mass) / mass};
  const double nx = v[1] / (1 + v[5]), ny = v[3] / (1 + v[5]);
  std::array<double, 8> y = {v[0], v[2], nx, ny, std::sqrt(1 - nx * nx - ny * ny), spin[0], spin[1], spin[2]};
  EXPECT_EQ(bmt_in_field::integrate(m, y, len, len / n / 40), GSL_SUCCESS);
  return {{y[0], (1 + v[5]) * y[2], y[1], (1 + v[5]) * y[3], 0, v[5]}, {y[5], y[6], y[7]}};
}

// Every method against the integration. The field integrators meet it
// whole, within ten (orbit) and a hundred (spin) times their relative
// tolerance. The standard and symp_lie_kesp kick the multipoles between steps
// of the poles' body: what the multipoles add (the wiggler less its twin
// without) is held to what they add in the integration, within the
// drift-kick bound, F' L^2 (F + p) / 6 (F' the gradient over P, F the kick,
// p the slope), and the field met where the twins' orbits part. The
// standard's helical average runs 7.4e-4 m off the field's orbit: it is left
// out there.
TEST_F(WigglerMagneticMultipoles, EveryMethodMeetsBmtThroughTheFieldWithThem) {
  const double a_mu = sim_utils::anomalous_moment_of(species()), mass = sim_utils::mass_of(species());
  for (const auto& [name, bare] : std::vector<std::pair<std::string, std::string>>{{"WP", "WP0"}, {"HP", "HP0"}}) {
    for (int n : {1, 2}) {
      ele_struct& e = ele(name, n);
      ele_struct& twin = ele(bare, n);
      ASSERT_EQ(e.orientation, twin.orientation);
      const double len = e.value[l];
      for (int method : methods) {
        ASSERT_TRUE(valid_tracking_method(e, species(), method)) << name << " " << method;
        if (method == kesp_standard && e.field_calc == helical_model) continue;
        for (double a : {3e-4, 3e-3}) {
          const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, a / 5, 1e-3};
          for (const auto& s0 : spins) {
            SCOPED_TRACE(label(e, method, v));
            const coord_struct got = track(e, method, v, s0), got0 = track(twin, method, v, s0);
            ASSERT_EQ(got.state, alive);
            ASSERT_EQ(got0.state, alive);
            const integrated_end ref = integrate(e, species(), v, s0, true);
            const integrated_end ref0 = integrate(e, species(), v, s0, false);
            const double ag = a_mu * std::hypot(e.value[p0c] * (1 + v[5]), mass) / mass;
            if (method == runge_kutta || method == time_runge_kutta) {
              const double rel = kesp_com.rel_tol_adaptive_tracking;
              for (int i = 0; i < 4; ++i) EXPECT_NEAR(got.vec[i], ref.vec[i], 10 * rel) << "coordinate " << i;
              EXPECT_LT(angle_of(got.spin, ref.spin), 100 * rel) << "spin";
              continue;
            }
            const double amp = std::hypot(a, 0.7 * a), p = std::hypot(a / 10, a / 20);
            const double scale = 2 * c_light * e.value[b_max] * e.value[l_pole] / (std::numbers::pi * e.value[p0c]);
            const double f1 = std::abs(scale) * (30 + 2 * 1000 * amp) / len / (1 + v[5]);
            const double f = f1 * amp * len + std::hypot(2e-4, 1e-4);
            const double apart = std::max(std::abs(got0.vec[0] - ref0.vec[0]), std::abs(got0.vec[2] - ref0.vec[2]));
            const double off = f1 * len * apart * (1 + len / 2);
            const double tol = 1e-12 + len * f1 * len * f / 6 + len * len * f1 * p / 6 + off;
            for (int i = 0; i < 4; ++i)
              EXPECT_NEAR(got.vec[i] - got0.vec[i], ref.vec[i] - ref0.vec[i], tol) << "coordinate " << i;
            for (int i = 0; i < 3; ++i)
              EXPECT_NEAR(got.spin[i] - got0.spin[i], ref.spin[i] - ref0.spin[i], 2e-9 + (1 + ag) * tol)
                  << "spin " << i;
            EXPECT_GT(std::abs(ref.vec[1] - ref0.vec[1]), 3 * tol);
          }
        }
      }
    }
  }
}


// A planar wiggler's orbit wiggles about a mean off the averaged orbit of
// its faces: from x0 it runs x0 + a (cos u - cos u0), a = g cosh(kz y) / kz^2,
// u = kz (s - l / 2), u0 = -n_pole pi / 2, g = q c b_max / (p0c (1 + pz)); its
// mean is x0 + D, D = -a cos u0. The multipoles act there: on the axis b1
// kicks px by b1 D (3.8e-6 rad at b1 0.05 through 1 m, 0.5 T and 8 poles),
// a1 py likewise, and b2 and up add the wiggle's square (b2 z^2: b2 (D^2 +
// a^2 / 2)). What the multipoles add to the wiggler (it less its twin
// without) is held to what they add by refined runge_kutta, for both
// charges, forward and reversed, by the standard and by symp_map's spin,
// the standard integral's along its orbit. The bound:
// - the standard's step error, Richardson's from its twin at half the steps;
// - the multipoles met where the twins' orbits part from the reference's,
//   K l (1 + l / 2) apart, K the kick's gradient over the length;
// - the twin's own miss on the orbit the multipoles move: its terms are
//   products of a height and an angle, so apart r (2 + r), r the angle
//   they turn over the start's (at most 1);
// - the wiggle the multipoles bend, of amplitude kz^2 / (kz^2 - K) times a:
//   K^2 l D (1 + l / 2) / kz^2.
// The spin's: (1 + a gamma) times the orbit's, and for symp_map times what
// its orbit misses.
class WigglerMeanOffset : public single_elements::spinning_twins<WigglerMeanOffset> {
 public:
  static constexpr const char* lattice_text = R"(
W8: wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model, scale_multipoles = F
W8B1: W8, b1 = 0.05
W8B1_2: W8B1
W8A1: W8, a1 = 0.05
W8A1_2: W8A1
W8B2: W8, b2 = 2
W8B2_2: W8B2
W8E1: W8, b1_elec = 4e6
W8E1_2: W8E1
W10: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = planar_model, scale_multipoles = F
W10B1: W10, b1 = 0.05
W10B1_2: W10B1
H8: wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = helical_model, scale_multipoles = F
H8B1: H8, b1 = 0.05
H8B1_2: H8B1
H8B2: H8, b2 = 2
H8B2_2: H8B2
L: line = (W8, W8B1, W8B1_2, W8A1, W8A1_2, W8B2, W8B2_2, W8E1, W8E1_2, W10, W10B1, W10B1_2,
  H8, H8B1, H8B1_2, H8B2, H8B2_2)
use, L
)";
  static constexpr const char* folder = "wiggler_mean_offset";
};

TEST_F(WigglerMeanOffset, TheMultipolesActOnTheWigglesMean) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  lat_param_struct& p = *lat_->branch[0].param;
  const int own_species = p.default_tracking_species;
  struct one_case {
    const char* name;
    const char* bare;
    double b1, a1, b2, b1_elec;
  };
  const double m0 = sim_utils::mass_of(species());
  for (const one_case& c : {one_case{"W8B1", "W8", 0.05, 0, 0, 0}, one_case{"W8A1", "W8", 0, 0.05, 0, 0},
                            one_case{"W8B2", "W8", 0, 0, 2, 0}, one_case{"W8E1", "W8", 0, 0, 0, 4e6},
                            one_case{"W10B1", "W10", 0.05, 0, 0, 0}}) {
    ele_struct& e = ele(c.name);
    ele_struct& half = ele(std::string(c.name) + "_2");
    ele_struct& bare = ele(c.bare);
    const double len = e.value[l], kz = std::numbers::pi * e.value[n_pole] / len;
    const double ag = a_gamma_at(e);
    for (const int particle : {sim_utils::antimuon, sim_utils::muon}) {
      p.default_tracking_species = particle == species() ? sim_utils::ref_particle : sim_utils::anti_ref_particle;
      for (const int orientation : {1, -1}) {
        e.orientation = half.orientation = bare.orientation = orientation;
        for (ele_struct* x : {&e, &half, &bare}) kill_ele_maps(*x);
        // Another method's pass changes an element's method, which drops the
        // maps symp_map made: its passes from every start first, so that each
        // element's map is made once an orientation.
        const auto start_at = [](double a, double pz) { return std::array<double, 6>{a, a / 30, a / 2, -a / 60, 0, pz}; };
        std::vector<std::array<coord_struct, 3>> by_map;
        if (c.b1_elec == 0)
          for (const double pz : {-1e-3, 0.0, 1e-3})
            for (const double a : {0.0, 3e-3, 3e-2}) {
              const std::array<double, 6> v = start_at(a, pz);
              const coord_struct at_e = track(e, symp_map, v, spin0, particle);
              const coord_struct at_bare = track(bare, symp_map, v, spin0, particle);
              by_map.push_back({at_e, at_bare, track(half, symp_map, v, spin0, particle)});
            }
        std::size_t at_start = 0;
        for (const double pz : {-1e-3, 0.0, 1e-3}) {
          const double pc = e.value[p0c] * (1 + pz), pv = pc * pc / std::hypot(pc, m0);
          const double g = c_light * e.value[b_max] / pc;
          for (const double a : {0.0, 3e-3, 3e-2}) {
            const std::array<double, 6> v = start_at(a, pz);
            const std::size_t start_index = at_start++;
            const double amp = std::hypot(v[0], v[2]);
            const double wiggle = g * std::cosh(kz * v[2]) / (kz * kz);
            const double k = (std::hypot(c.b1, c.a1) + 2 * c.b2 * (amp + wiggle)) / (len * (1 + pz)) + c.b1_elec / pv;
            const coord_struct fine = track_refined(e, v, spin0, particle);
            const coord_struct fine0 = track_refined(bare, v, spin0, particle);
            ASSERT_EQ(fine.state, alive);
            const std::array<double, 9> ref = state_of(fine), ref0 = state_of(fine0);
            std::vector<int> ms = {kesp_standard};
            if (c.b1_elec == 0) ms.push_back(symp_map);
            for (const int m : ms) {
              SCOPED_TRACE(std::string(c.name) + (particle == species() ? " mu+" : " mu-") + " orientation " +
                           std::to_string(orientation) + " pz " + std::to_string(pz) + " at " + std::to_string(a) +
                           " by " + std::string(tracking_method_name[static_cast<std::size_t>(m)]));
              const bool made = m == symp_map;
              const coord_struct end = made ? by_map.at(start_index)[0] : track(e, m, v, spin0, particle);
              ASSERT_EQ(end.state, alive);
              const std::array<double, 9> got = state_of(end);
              const std::array<double, 9> got0 =
                  state_of(made ? by_map.at(start_index)[1] : track(bare, m, v, spin0, particle));
              const std::array<double, 9> rich = step_error::richardson_bound(
                  got, state_of(made ? by_map.at(start_index)[2] : track(half, m, v, spin0, particle)));
              double apart = 0;
              for (int i : {0, 2})
                apart = std::max({apart, std::abs(got0[i] - ref0[i]), len * std::abs(got0[i + 1] - ref0[i + 1])});
              // The averaged body's own miss moves with the orbit: its terms are
              // products of a height and an angle, and the multipoles turn the
              // angles by turn against their start's angle.
              const double turn = std::hypot(ref[1] - ref0[1], ref[3] - ref0[3]);
              const double r = turn / std::max({std::abs(v[1]), std::abs(v[3]), turn, 1e-300});
              const double kicked =
                  k * len * (1 + len / 2) * (apart + k * wiggle / (kz * kz)) + apart * r * (2 + r);
              double orbit_tol = 0, orbit_miss = 0;
              for (std::size_t i = 0; i < 6; ++i) {
                if (i == 4) continue;  // z: the path's share is not the multipoles'
                const double miss = std::abs((got[i] - got0[i]) - (ref[i] - ref0[i]));
                const double tol = 1e-12 + rich[i] + kicked;
                orbit_tol = std::max(orbit_tol, tol);
                orbit_miss = std::max(orbit_miss, miss);
                if (m == kesp_standard) { EXPECT_LT(miss, tol) << "coordinate " << i; }
              }
              // symp_map's spin is the standard integral's along its orbit.
              const double spin_tol = 1e-11 + (1 + ag) * (m == symp_map ? std::max(orbit_tol, orbit_miss) : orbit_tol);
              for (std::size_t i = 6; i < 9; ++i)
                EXPECT_LT(std::abs((got[i] - got0[i]) - (ref[i] - ref0[i])), spin_tol + rich[i]) << "spin " << i - 6;
              // On the axis the field's multipoles act through the mean
              // alone: b1 and a1 turn by K l D, within its kick's own
              // walk, K l^2 / 6 of it.
              if (a == 0 && c.b2 == 0) {
                EXPECT_GT(turn, 100 * orbit_tol);
                if (c.b1_elec == 0) {
                  EXPECT_NEAR(turn, k * len * wiggle, k * len * wiggle * (k * len * len / 6 + 1e-3));
                }
              }
            }
          }
        }
      }
      e.orientation = half.orientation = bare.orientation = 1;
      for (ele_struct* x : {&e, &half, &bare}) kill_ele_maps(*x);
    }
  }
  p.default_tracking_species = own_species;
}

// The helical model's averaged orbit is its helix's axis: the particle
// enters at the helix's phase, x + (g / kz^2) cosh(kz y) cos u0 and y +
// (g / kz^2) cosh(kz x) sin u0 (the reversed one a helix of the other
// hand), slopes with them. A helix is a circle about the axis, and the mean
// of an analytic field over a circle is its value at the centre: the
// multipoles act on the axis, with no mean offset and no wiggle's square
// (b1 on the axis turns nothing). What they add is held to refined
// runge_kutta's from the helix's entry, its exit taken back to the axis,
// within the bound of the planar table and the helix's entry (below).
TEST_F(WigglerMeanOffset, AHelixMeetsTheMultipolesOnItsAxis) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  struct helix_case {
    const char* name;
    double b1, b2;
  };
  for (const auto& [name, b1, b2] : {helix_case{"H8B1", 0.05, 0}, helix_case{"H8B2", 0, 2}}) {
    ele_struct& e = ele(name);
    ele_struct& half = ele(std::string(name) + "_2");
    ele_struct& bare = ele("H8");
    const double len = e.value[l], n = e.value[n_pole], kz = std::numbers::pi * n / len;
    for (const int particle : {sim_utils::antimuon, sim_utils::muon}) {
      for (const int orientation : {1, -1}) {
        e.orientation = half.orientation = bare.orientation = orientation;
        for (const double pz : {-1e-3, 0.0, 1e-3}) {
          const double p = 1 + pz, pc = e.value[p0c] * p;
          const double g = orientation * sim_utils::charge_of(particle) * c_light * e.value[b_max] / pc;
          // The helix about (x, y) at phase u, added with sign.
          const auto helix = [&](std::array<double, 9>& w, double u, double sign) {
            const double cx = std::cosh(kz * w[0]), cy = std::cosh(kz * w[2]);
            w[0] += sign * g / (kz * kz) * cy * std::cos(u);
            w[1] -= sign * p * g / kz * cy * std::sin(u);
            w[2] += sign * orientation * g / (kz * kz) * cx * std::sin(u);
            w[3] += sign * orientation * p * g / kz * cx * std::cos(u);
          };
          for (const double a : {0.0, 3e-3}) {
            SCOPED_TRACE(std::string(name) + (particle == species() ? " mu+" : " mu-") + " orientation " +
                         std::to_string(orientation) + " pz " + std::to_string(pz) + " at " + std::to_string(a));
            const std::array<double, 6> v = {a, a / 30, a / 2, -a / 60, 0, pz};
            std::array<double, 9> in{};
            for (int i = 0; i < 6; ++i) in[i] = v[i];
            helix(in, -n * std::numbers::pi / 2, 1);
            const std::array<double, 6> entry = {in[0], in[1], in[2], in[3], in[4], in[5]};
            std::array<double, 9> ref = state_of(track_refined(e, entry, spin0, particle));
            std::array<double, 9> ref0 = state_of(track_refined(bare, entry, spin0, particle));
            helix(ref, n * std::numbers::pi / 2, -1);
            helix(ref0, n * std::numbers::pi / 2, -1);
            const std::array<double, 9> got = state_of(track(e, kesp_standard, v, spin0, particle));
            const std::array<double, 9> got0 = state_of(track(bare, kesp_standard, v, spin0, particle));
            const std::array<double, 9> rich =
                step_error::richardson_bound(got, state_of(track(half, kesp_standard, v, spin0, particle)));
            const double amp = std::hypot(v[0], v[2]), wiggle = std::abs(g) / (kz * kz);
            const double k = (std::abs(b1) + 2 * std::abs(b2) * (amp + wiggle)) / (len * p);
            double apart = 0;
            for (int i : {0, 2})
              apart = std::max({apart, std::abs(got0[i] - ref0[i]), len * std::abs(got0[i + 1] - ref0[i + 1])});
            const double turn = std::hypot(ref[1] - ref0[1], ref[3] - ref0[3]);
            const double r = turn / std::max({std::abs(v[1]), std::abs(v[3]), turn, 1e-300});
            const double kicked = k * len * (1 + len / 2) * (apart + k * wiggle / (kz * kz)) + apart * r * (2 + r);
            // The helix is entered as the bare field's: the multipoles' has a
            // K / kz^2 other radius, so its slope is a K / kz off, which
            // drifts the orbit by that over the length.
            const double slope_off = wiggle * k / kz;
            double orbit_tol = 0, px_tol = 0;
            for (std::size_t i = 0; i < 6; ++i) {
              if (i == 4) continue;
              const double tol = 1e-12 + rich[i] + kicked + slope_off * (i % 2 == 0 ? len : p);
              orbit_tol = std::max(orbit_tol, tol);
              if (i == 1) px_tol = tol;
              EXPECT_NEAR(got[i] - got0[i], ref[i] - ref0[i], tol) << "coordinate " << i;
            }
            for (std::size_t i = 6; i < 9; ++i)
              EXPECT_NEAR(got[i] - got0[i], ref[i] - ref0[i], 1e-11 + (1 + a_gamma_at(e)) * orbit_tol + rich[i])
                  << "spin " << i - 6;
            // A planar mean offset would turn b1 by K l g / kz^2 on the axis.
            if (a == 0 && b1 != 0) { EXPECT_LT(10 * px_tol, k * len * wiggle); }
          }
        }
      }
      e.orientation = half.orientation = bare.orientation = 1;
    }
  }
}

}  // namespace
