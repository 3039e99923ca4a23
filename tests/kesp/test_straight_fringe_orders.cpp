// One hard-edge multipole fringe per magnet by every method: the standard's
// faces take the quadrupole order alone (a quadrupole's and a bend's k1 with
// their own b1 and a1) and give a sextupole none; the Taylor library's took
// the dipole order too (a straight magnet's kicks and a0, b0, a bend's skew
// dipole) and a sextupole's b1 and a1.
//
// The closed form, derived apart, to first order in the fringe: a field
// B_y + i B_x = c_n w^n (w = x + i y) entered through a hard edge has the
// potential psi = Im[c_n w^(n+1)] / (n + 1); Maxwell's equations give the
// edge the longitudinal field psi delta(s) and the transverse term
// -F''(s) grad psi1, psi1 = r^2 psi / (4 (n + 2)). In the gauge a_x =
// -F' psi1_y, a_y = F' psi1_x the face is the thin map of the generator
// h = (px psi1_y - py psi1_x) / p (p = 1 + pz):
//   dx = psi1_y / p, dy = -psi1_x / p, dpx = -(px psi1_xy - py psi1_xx) / p,
//   dpy = -(px psi1_yy - py psi1_xy) / p, dz = -(px dx + py dy) / p,
// and the spin turns about s by -(1 + a) psi at the face. For the quadrupole
// order it is Lee-Whiting's, dx = k1 (x^3 + 3 x y^2) / (12 p).
//
// A magnet with that fringe at its first face alone is its twin without it,
// started from the closed form's orbit and spin.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "kesp/modules/mad_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "vok/base/precision_constants.hpp"

using namespace kesp;
using sim_utils::antimuon;
using sim_utils::muon;

namespace {

constexpr const char* lattice = R"(
QK: quadrupole, l = 0.5, k1 = 0.3, hkick = 5e-4, vkick = 1e-3, fringe_type = hard_edge_only,
  fringe_at = entrance_end
QKN: QK, fringe_type = none
QKX: QK, fringe_at = exit_end
QM: quadrupole, l = 0.5, k1 = 0.1, a0 = 1e-3, b0 = 4e-4, b1 = 0.05, a1 = 0.04, scale_multipoles = F,
  fringe_type = full, fringe_at = entrance_end
QMN: QM, fringe_type = none
QMX: QM, fringe_at = exit_end
SX: sextupole, l = 0.3, k2 = 5, a0 = 5e-4, b1 = 0.03, a1 = 0.024, scale_multipoles = F,
  fringe_type = hard_edge_only, fringe_at = entrance_end
SXN: SX, fringe_type = none
SXX: SX, fringe_at = exit_end
BK: sbend, l = 1.46, angle = 0.205, e2 = -0.05, fringe_type = full, higher_order_fringe_type = full,
  k1 = 0.3, a1 = 0.06, a0 = 4e-4, vkick = 3e-4, scale_multipoles = F, fringe_at = entrance_end
BKN: BK, higher_order_fringe_type = none
BKX: BK, e2 = 0, fringe_at = exit_end
BKXN: BKX, higher_order_fringe_type = none
FK: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, k1 = 0.3
FB: FK, k1 = 0, b1 = 0.438, scale_multipoles = F
F0: FK, k1 = 0
BS: sbend, l = 1.46, angle = 0.205, k1 = 0.3, k2 = 4, fringe_type = full, higher_order_fringe_type = none,
  vok_fringe_geometry = multipole_symmet, fringe_at = entrance_end
L: line = (QK, QKN, QKX, QM, QMN, QMX, SX, SXN, SXX, BK, BKN, BKX, BKXN, FK, FB, F0, BS)
use, L
)";

class StraightFringeOrders : public single_elements::fixture<StraightFringeOrders> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "straight_fringe_orders";

 protected:
  void SetUp() override {
    single_elements::fixture<StraightFringeOrders>::SetUp();
    saved_spin_ = kesp_com.spin_tracking_on;
    kesp_com.spin_tracking_on = true;
  }
  void TearDown() override { kesp_com.spin_tracking_on = saved_spin_; }
  bool saved_spin_ = false;
};

using cplx = std::complex<double>;

// c_n of B_y + i B_x = sum c_n w^n per unit length, n = 0 and 1: the kicks,
// the element's multipoles and k1, as the body takes them.
std::array<cplx, 2> field_of(const ele_struct& e) {
  multipole_array_t a{}, b{};
  int ix = -1;
  multipole_ele_to_ab(e, false, ix, a, b);
  const double len = e.value[l];
  // a kick dpx = -B_y L, dpy = B_x L
  const double k1_of = e.key == quadrupole || e.key == sbend ? e.value[k1] : 0.0;
  return {cplx(b[0] - e.value[hkick], a[0] + e.value[vkick]) / len, cplx(k1_of + b[1] / len, a[1] / len)};
}

struct face {
  std::array<double, 6> vec;
  double psi;  // the potential of the field's step as the particle sees it
  double kick;  // |dpx| + |dpy|
};

// The closed form's face at orders lo..1 of c, c_d the particle's charge
// relative to the lattice's.
face closed_form(std::array<double, 6> v, const std::array<cplx, 2>& c, int lo, double c_d) {
  const double x = v[0], y = v[2], px = v[1], py = v[3], p = 1 + v[5];
  const cplx w(x, y);
  const double r2 = x * x + y * y;
  double p1x = 0, p1y = 0, p1xx = 0, p1xy = 0, p1yy = 0, psi = 0;
  for (int n = lo; n <= 1; ++n) {
    const cplx cn = c_d * c[n];
    const double f = 1.0 / (4 * (n + 2));
    const double g = std::imag(cn * std::pow(w, n + 1)) / (n + 1);
    const double gx = std::imag(cn * std::pow(w, n)), gy = std::real(cn * std::pow(w, n));
    const double gxx = n == 0 ? 0 : n * std::imag(cn * std::pow(w, n - 1));
    const double gxy = n == 0 ? 0 : n * std::real(cn * std::pow(w, n - 1));
    psi += g;
    p1x += f * (2 * x * g + r2 * gx);
    p1y += f * (2 * y * g + r2 * gy);
    p1xx += f * (2 * g + 4 * x * gx + r2 * gxx);
    p1xy += f * (2 * x * gy + 2 * y * gx + r2 * gxy);
    p1yy += f * (2 * g + 4 * y * gy - r2 * gxx);
  }
  const double dx = p1y / p, dy = -p1x / p;
  const double dpx = -(px * p1xy - py * p1xx) / p, dpy = -(px * p1yy - py * p1xy) / p;
  v[0] += dx;
  v[2] += dy;
  v[1] += dpx;
  v[3] += dpy;
  v[4] -= (v[1] * dx + v[3] * dy) / p;
  return {v, psi, std::abs(dpx) + std::abs(dpy)};
}

std::array<double, 3> turned_about_s(const std::array<double, 3>& s, double angle) {
  const double c = std::cos(angle), sn = std::sin(angle);
  return {c * s[0] - sn * s[1], sn * s[0] + c * s[1], s[2]};
}

// Every kind by the standard, runge_kutta, taylor, symp_lie_vok and symp_map
// (symp_lie_kesp has no sextupole, and meets a quadrupole's face after its
// multipoles' first half kick), at the default steps, from 0.3 and 3 mm, both
// charges, with the spin, at the face met first and at the last: there the
// element is its twin without the face, the closed form taken after it with
// the field's step reversed.
TEST_F(StraightFringeOrders, EachMagnetHasOneFringeTheClosedFormsByEveryMethod) {
  struct row {
    const char* with;
    const char* with_at_exit;
    const char* without;
    const char* without_at_exit;
    bool fringe;  // a face with the quadrupole order's fringe: no sextupole has one
    // The switch turns the spin by the field's step: a straight magnet's. A
    // bend's face holds its field whatever the switch, which moves its orbit
    // alone.
    bool spin_by_switch;
    double g;  // a bend's curvature
  };
  const row rows[] = {{"QK", "QKX", "QKN", "QKN", true, true, 0},
                      {"QM", "QMX", "QMN", "QMN", true, true, 0},
                      {"SX", "SXX", "SXN", "SXN", false, true, 0},
                      {"BK", "BKX", "BKN", "BKXN", true, false, 0.205 / 1.46}};
  const double a_mu = sim_utils::anomalous_moment_of(species());
  const std::array<double, 3> s0 = {0.6, 0, 0.8};
  for (const row& r : rows) {
    const std::array<cplx, 2> c = field_of(ele(r.with));
    for (bool exit_face : {false, true}) {
      ele_struct& with = ele(exit_face ? r.with_at_exit : r.with);
      ele_struct& without = ele(exit_face ? r.without_at_exit : r.without);
      for (int particle : {antimuon, muon}) {
        // the field's step as the particle sees it: up where it enters
        const double c_d = (particle == antimuon ? 1 : -1) * (exit_face ? -1 : 1);
        for (double a : {3e-4, 3e-3}) {
          const std::array<double, 6> vec = {a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, 1e-3};
          for (int method : {kesp_standard, runge_kutta, taylor, symp_lie_vok, symp_map}) {
            const bool map = method == taylor || method == symp_map;
            // A Taylor map is made for the lattice's particle alone; the other
            // charge leaves a bend by twice its angle, far off the exit face's
            // axis.
            if ((map || (exit_face && r.g != 0)) && particle != species()) continue;
            SCOPED_TRACE(std::string(with.name) + " at " + std::to_string(a) + " by method " +
                         std::to_string(method) + " particle " + std::to_string(particle));
            // the orbit and spin the face meets, and the twin's track
            const auto passed = [&](int m) {
              const coord_struct base = track(without, m, vec, s0, particle);
              const std::array<double, 6> at = exit_face ? base.vec : vec;
              const face f = r.fringe ? closed_form(at, c, 1, c_d) : face{at, 0, 0};
              const std::array<double, 3> spin_at = exit_face ? base.spin : s0;
              const std::array<double, 3> turned =
                  r.spin_by_switch ? turned_about_s(spin_at, -(1 + a_mu) * f.psi / (1 + vec[5])) : spin_at;
              if (exit_face) return std::pair{f, coord_struct{base}};
              coord_struct twin = track(without, m, f.vec, turned, particle);
              return std::pair{f, twin};
            };
            auto [f, twin] = passed(method);
            const std::array<double, 6> at = exit_face ? twin.vec : vec;
            std::array<double, 3> expect_spin = twin.spin;
            if (exit_face) {
              twin.vec = f.vec;
              if (r.spin_by_switch) expect_spin = turned_about_s(twin.spin, -(1 + a_mu) * f.psi / (1 + vec[5]));
            }
            const coord_struct t = track(with, method, vec, s0, particle);
            ASSERT_EQ(t.state, alive);
            ASSERT_EQ(twin.state, alive);
            // a map's truncation, its difference from the integrator it is made by
            std::array<double, 6> truncation{};
            double spin_truncation = 0;
            if (map) {
              const coord_struct t_i = track(with, symp_lie_vok, vec, s0, particle);
              const coord_struct twin_i = passed(symp_lie_vok).second;
              for (int i = 0; i < 6; ++i)
                truncation[i] = std::abs(t.vec[i] - t_i.vec[i]) + 2 * std::abs(twin.vec[i] - twin_i.vec[i]);
              for (int i = 0; i < 3; ++i)
                spin_truncation = std::max(spin_truncation, std::abs(t.spin[i] - t_i.spin[i]) +
                                                                2 * std::abs(twin.spin[i] - twin_i.spin[i]));
            }
            // The next order, (fringe)^2, and rounding over the body. A bend's
            // fringe acts inside its dipole's hard fringe, in the face's frame,
            // which moves the orbit by g A of its own size: the two part by
            // 2 g A of the fringe's.
            double size = 0;
            for (int i = 0; i < 4; ++i) size = std::max(size, std::abs(f.vec[i] - at[i]));
            const double rounding =
                (method == runge_kutta ? 1e-12 : 1e-14) * (a / 3e-3 + 1) + 2 * r.g * 1.7 * a * size;
            for (int i = 0; i < 6; ++i)
              EXPECT_NEAR(t.vec[i], twin.vec[i], rounding + truncation[i]) << "coordinate " << i;
            // The face's transverse field, whose kick the closed form's momenta
            // carry and no method's face turns the spin by: (1 + a gamma)
            // times that kick, in each of its two parts.
            const double spin_tol = 2 * (1 + a_gamma_at(with)) * f.kick + spin_truncation + 1e-12;
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.spin[i], expect_spin[i], spin_tol) << "spin " << i;
            // the orders left out are there to be seen, well above the
            // tolerances (a map's truncation may hide them: the integrator it
            // is made by shows them)
            if (a == 3e-3 && !map) {
              const face f0 = closed_form(at, c, 0, c_d);
              double dipole = 0, tol = rounding;
              for (int i = 0; i < 4; ++i) {
                dipole = std::max(dipole, std::abs(f0.vec[i] - f.vec[i]));
                tol = std::max(tol, rounding + truncation[i]);
              }
              EXPECT_GT(dipole, 100 * tol);
              if (r.spin_by_switch) {
                EXPECT_GT(0.6 * (1 + a_mu) * std::abs(f0.psi - f.psi), 100 * spin_tol);
              }
            }
          }
        }
      }
    }
  }
}

// A bend's gradient written as k1 or as its b1 multipole is one field, with
// one face: the default fringe type's second-order face and mad's face
// terms took k1 alone (their K tan e (x^2 - y^2) at the edge angle), and the
// face's spin its field (b + b1 x) y along the normal.
TEST_F(StraightFringeOrders, ABendsGradientAsK1OrB1HasOneSecondOrderFace) {
  ele_struct& k = ele("FK");
  ele_struct& b = ele("FB");
  ASSERT_NEAR(quadrupole_order_fringe(b)[0], k.value[k1], 1e-15);
  for (int at : {entering_edge, leaving_edge}) {
    const std::array<double, 6> vec = {3e-3, 3e-4, 2.1e-3, -1.5e-4, 6e-4, 1e-3};
    coord_struct ok, ob;
    init_coord(ok, vec, &k, upstream_end, species());
    init_coord(ob, vec, &b, upstream_end, species());
    mat6_t mk{}, mb{};
    for (int i = 0; i < 6; ++i) mk[i][i] = mb[i][i] = 1;
    second_order_bend_edge_kick(k, param(), at, ok, &mk, true);
    second_order_bend_edge_kick(b, param(), at, ob, &mb, true);
    // the gradient's own term there, K tan e x^2, to be seen
    EXPECT_GT(std::abs(ok.vec[1] - vec[1]), 1e-7);
    coord_struct sk, sb, s0;
    for (auto [o, e] : {std::pair{&sk, &k}, std::pair{&sb, &b}, std::pair{&s0, &ele("F0")}}) {
      init_coord(*o, vec, e, upstream_end, species());
      o->spin = {0.6, 0, 0.8};
      bend_edge_kick(*e, param(), at, *o, nullptr, false, true);
    }
    double turned = 0;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(sb.spin[i], sk.spin[i], 1e-15) << "edge " << at << " spin " << i;
      turned = std::max(turned, std::abs(sk.spin[i] - s0.spin[i]));
    }
    EXPECT_GT(turned, 1e-8);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(ob.vec[i], ok.vec[i], 1e-18) << "edge " << at << " coordinate " << i;
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(mb[i][j], mk[i][j], 1e-15) << i << " " << j;
    }
  }
  mad_energy_struct energy;
  energy.total = k.value[e_tot];
  energy.p0c = k.value[p0c];
  energy.gamma = k.value[e_tot] / sim_utils::mass_of(species());
  energy.beta = k.value[p0c] / k.value[e_tot];
  energy.particle = species();
  for (bool into : {true, false}) {
    mad_map_struct mk, mb;
    mad_sbend_hard_fringe(k, energy, into, true, mk);
    mad_sbend_hard_fringe(b, energy, into, true, mb);
    EXPECT_GT(std::abs(mk.t[1][0][0]), 1e-3);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(mb.r[i][j], mk.r[i][j], 1e-15);
        for (int n = 0; n < 6; ++n) EXPECT_NEAR(mb.t[i][j][n], mk.t[i][j][n], 1e-15) << i << j << n;
      }
  }
}

// The library's face spin takes each magnet's own fringe orders, the
// gradient's at least, not the library's global order. A bend whose faces
// cut their multipole fringe to the dipole (higher_order_fringe_type none)
// has the face spin of the standard's closed form, (b + b1 x) y along the
// normal: no sextupole term, whatever the global order. Before, with the
// global order 3 the spin took the potential of k2's step, k2 Im(w^3) / 6,
// at the face: 1.9e-8 rad at 3 mm.
TEST_F(StraightFringeOrders, TheLibrarysFaceSpinTakesEachMagnetsOwnFringeOrder) {
  ele_struct& e = ele("BS");
  const int saved = vok::precision_constants::highest_fringe;
  const int saved_com = kesp_com.vok_max_fringe_order;
  const double a_mu = sim_utils::anomalous_moment_of(species());
  const std::array<double, 3> s0 = {0.6, 0, 0.8};
  for (double a : {3e-4, 3e-3}) {
    SCOPED_TRACE(a);
    const std::array<double, 6> vec = {a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, 1e-3};
    std::array<coord_struct, 2> t;
    for (int k = 0; k < 2; ++k) {
      vok::precision_constants::highest_fringe = kesp_com.vok_max_fringe_order = 2 + k;
      t[static_cast<std::size_t>(k)] = track(e, symp_lie_vok, vec, s0);
    }
    vok::precision_constants::highest_fringe = saved;
    kesp_com.vok_max_fringe_order = saved_com;
    ASSERT_EQ(t[0].state, alive);
    ASSERT_EQ(t[1].state, alive);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t[1].vec[i], t[0].vec[i]) << "coordinate " << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(t[1].spin[i], t[0].spin[i], 1e-16) << "spin " << i;
    // the sextupole order's step left out, well above the tolerance
    const cplx w(vec[0], vec[2]);
    const double psi2 = e.value[k2] / 2 * std::imag(w * w * w) / 3;
    EXPECT_GT((1 + a_mu) * std::abs(psi2) / (1 + vec[5]) * std::hypot(s0[0], s0[1]), 1e4 * 1e-16);
  }
}

}  // namespace
