// The ring of twelve combined-function bends of the small example, field
// B_y = B0 (1 - n x / R) with n = 0.137: on its off-momentum circle of radius
// r the muon sees the field index n (r / R) / (1 - n (r - R) / R), and
// r - R = R pz / (1 - n) to first order, so that Q_x^2 = 1 - n(r) and
// Q_y^2 = n(r) give dQx/dpz = -n (1 + n) / (2 (1 - n) Qx) and
// dQy/dpz = sqrt(n) (1 + n) / (2 (1 - n)). Every method that tracks the bend
// tracks that chromaticity; the chromaticity the optics give is that of the
// ring as its elements are tracked. One bend by the standard method against
// runge_kutta off momentum.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/code/chrom_calc.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr double n_index = 0.137;

constexpr const char* ring_lattice = R"(
parameter[geometry] = closed
R_MAGIC = 7.112
N_INDEX = 0.137
ARC: sbend, l = R_MAGIC * pi / 6, angle = pi / 6, k1 = -N_INDEX / R_MAGIC^2
RING: line = (12*ARC)
use, RING
)";

class CombinedBendRing : public single_elements::fixture<CombinedBendRing> {
 public:
  static constexpr const char* lattice_text = ring_lattice;
  static constexpr const char* folder = "combined_bend_ring";

 protected:
  static branch_struct& ring() { return lat_->branch[0]; }
  static void set_method(int method) {
    for (int i = 1; i <= *ring().n_ele_track; ++i) ring().ele[i].tracking_method = method;
  }
  // One turn by the bends' own methods.
  static std::array<double, 6> turn(const std::array<double, 6>& v) {
    coord_struct orb;
    init_coord(orb, v, &ring().ele[0], downstream_end, species());
    for (int i = 1; i <= *ring().n_ele_track; ++i) {
      coord_struct next;
      track1(orb, ring().ele[i], param(), next);
      orb = next;
    }
    return orb.vec;
  }
  // Fractional tunes at energy offset pz from the 4-D closed orbit and the
  // one-turn matrix, both by tracking (central differences of 1e-6).
  static std::array<double, 2> tracked_tunes(double pz) {
    std::array<double, 6> co{0, 0, 0, 0, 0, pz};
    co[0] = 7.112 * pz / (1 - n_index);
    std::array<std::array<double, 4>, 4> m{};
    for (int iter = 0; iter < 4; ++iter) {
      const double h = 1e-6;
      for (int j = 0; j < 4; ++j) {
        std::array<double, 6> a = co, b = co;
        a[j] += h;
        b[j] -= h;
        const std::array<double, 6> ta = turn(a), tb = turn(b);
        for (int i = 0; i < 4; ++i) m[i][j] = (ta[i] - tb[i]) / (2 * h);
      }
      // Newton on (M - 1) d = co - turn(co), plane by plane.
      const std::array<double, 6> t = turn(co);
      for (int p = 0; p < 4; p += 2) {
        const double a = m[p][p] - 1, b = m[p][p + 1], c = m[p + 1][p], d = m[p + 1][p + 1] - 1;
        const double r0 = co[p] - t[p], r1 = co[p + 1] - t[p + 1];
        const double det = a * d - b * c;
        co[p] += (d * r0 - b * r1) / det;
        co[p + 1] += (-c * r0 + a * r1) / det;
      }
    }
    std::array<double, 2> q{};
    for (int p = 0; p < 2; ++p) {
      const int i = 2 * p;
      const double c = (m[i][i] + m[i + 1][i + 1]) / 2;
      double mu = std::acos(c);
      if (m[i][i + 1] < 0) mu = 2 * std::numbers::pi - mu;
      q[p] = mu / (2 * std::numbers::pi);
    }
    return q;
  }
};

struct method_case {
  int method;
  const char* name;
};

const method_case methods[] = {{kesp_standard, "kesp_standard"}, {runge_kutta, "runge_kutta"},
                               {time_runge_kutta, "time_runge_kutta"}, {taylor, "taylor"},
                               {symp_lie_vok, "symp_lie_vok"}, {symp_map, "symp_map"}, {mad, "mad"}};

const double q_x = std::sqrt(1 - n_index), q_y = std::sqrt(n_index);
const double chrom_x = -n_index * (1 + n_index) / (2 * (1 - n_index) * q_x);
const double chrom_y = std::sqrt(n_index) * (1 + n_index) / (2 * (1 - n_index));

}  // namespace

// Through the tracked turns (closed orbits and one-turn matrices by
// tracking at pz = +-1e-3) and through the optics, with the bends tracked by
// each method: the closed form to 1e-5 (the orbit's second-order chromaticity
// over the step and the methods' own accuracy lie below it; the tracked and
// printed figures of a map linear about the particle's centre, -0.4645 and
// -0.1851, are far off).
TEST_F(CombinedBendRing, EveryMethodTracksTheChromaticityOfTheField) {
  const double d = 1e-3;
  for (const method_case& c : methods) {
    SCOPED_TRACE(c.name);
    set_method(c.method);
    const std::array<double, 2> hi = tracked_tunes(d), lo = tracked_tunes(-d), on = tracked_tunes(0);
    EXPECT_NEAR(on[0], q_x, 1e-7);
    EXPECT_NEAR(on[1], q_y, 1e-7);
    EXPECT_NEAR((hi[0] - lo[0]) / (2 * d), chrom_x, 1e-5);
    EXPECT_NEAR((hi[1] - lo[1]) / (2 * d), chrom_y, 1e-5);
    double de = d, ca = 0, cb = 0;
    bool err = true;
    chrom_calc(*lat_, de, ca, cb, &err);
    ASSERT_FALSE(err);
    EXPECT_NEAR(ca, chrom_x, 1e-5);
    EXPECT_NEAR(cb, chrom_y, 1e-5);
  }
  set_method(kesp_standard);
}

// One bend off momentum by the standard method and by runge_kutta (its
// tolerances 1e-12) at 1 mm and 1 mrad and pz = +-1e-3, where the centre of
// the motion is 8.2 mm out: on the midplane, where their fields are one, the
// same orbit to 2e-9 m. Off it the body's gradient field has the term
// -g k1 y^2 / 2 of (1 + g x) B_y that keeps it divergence-free in the curved
// frame, which the straight expansion that runge_kutta integrates lacks: x
// moves apart by up to g |k1| y^2 L^2 / 4 more, y the largest on the way.
TEST_F(CombinedBendRing, TheStandardBendFollowsRungeKuttaOffMomentum) {
  ele_struct& arc = ele("ARC");
  const double len = arc.value[l], gk = std::abs(arc.value[g] * arc.value[k1]);
  for (double pz : {-1e-3, 1e-3}) {
    for (const std::array<double, 6>& v :
         {std::array<double, 6>{1e-3, 0, 0, 0, 0, pz}, std::array<double, 6>{-1e-3, 1e-3, 0, 0, 0, pz},
          std::array<double, 6>{1e-3, 0, 1e-3, 0, 0, pz}, std::array<double, 6>{-1e-3, 1e-3, 1e-3, -1e-3, 0, pz}}) {
      const coord_struct a = track(arc, kesp_standard, v), b = track(arc, runge_kutta, v);
      const double y_max = std::max(std::abs(v[2]), std::abs(b.vec[2]));
      const double y_part = gk * y_max * y_max * len * len / 4;
      for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(a.vec[i], b.vec[i], 2e-9 + y_part) << "pz " << pz << " y " << v[2] << " coordinate " << i;
    }
  }
}

// The bends tracked by their Taylor maps of order 1: the ring as tracked has
// no chromaticity (a linear map focuses every momentum alike), and the optics
// say so, not the -0.0971 and 0.2438 of the bends' standard matrices.
constexpr const char* linear_map_ring = R"(
parameter[geometry] = closed
parameter[taylor_order] = 1
R_MAGIC = 7.112
N_INDEX = 0.137
ARC: sbend, l = R_MAGIC * pi / 6, angle = pi / 6, k1 = -N_INDEX / R_MAGIC^2, tracking_method = taylor
RING: line = (12*ARC)
use, RING
)";

class LinearMapRing : public single_elements::fixture<LinearMapRing> {
 public:
  static constexpr const char* lattice_text = linear_map_ring;
  static constexpr const char* folder = "linear_map_ring";
};

TEST_F(LinearMapRing, TheOpticsGiveTheChromaticityOfTheRingAsTracked) {
  double de = 1e-3, ca = 1, cb = 1;
  bool err = true;
  chrom_calc(*lat_, de, ca, cb, &err);
  ASSERT_FALSE(err);
  EXPECT_NEAR(ca, 0, 1e-6);
  EXPECT_NEAR(cb, 0, 1e-6);
}
