// The second-order map of method MAD is the element's own, kept apart from
// the Taylor library's map: an element tracked by one method and then by the
// other gives each method's result, as a fresh element does; and a change of
// an attribute makes the second-order map anew.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

using namespace kesp;

namespace {

// Each kind once per library method (T taylor, S symp_map) and start (X mad
// first, Y the library first), beside fresh elements of each method.
// K* are quadrupoles of k1 2.5 tracked by mad, each with its matrix method.
// RK, RT, FT: below.
constexpr const char* own_map_lattice = R"(
Q: quadrupole, l = 0.3, k1 = 2.5
D: sbend, l = 0.5, angle = 0.5 / 7.112, fringe_type = none
QXT: Q
QYT: Q
QXS: Q
QYS: Q
QM: Q, tracking_method = mad
QT: Q, tracking_method = taylor
QS: Q, tracking_method = symp_map
DXT: D
DYT: D
DXS: D
DYS: D
DM: D, tracking_method = mad
DT: D, tracking_method = taylor
DS: D, tracking_method = symp_map
K: quadrupole, l = 0.3, k1 = 2.5, fringe_type = none, tracking_method = mad
KK: K
KM: K, mat6_calc_method = mad
KT: K, mat6_calc_method = taylor
KV: K, mat6_calc_method = symp_lie_vok
KR: K, mat6_calc_method = tracking
RK: Q, tracking_method = mad, mat6_calc_method = tracking
RT: Q, tracking_method = mad, mat6_calc_method = taylor
FT: Q, mat6_calc_method = taylor
L: line = (QXT, QYT, QXS, QYS, QM, QT, QS, DXT, DYT, DXS, DYS, DM, DT, DS, KK, KM, KT, KV, KR, RK, RT, FT)
use, L
)";

class MadOwnMap : public single_elements::fixture<MadOwnMap> {
 public:
  static constexpr const char* lattice_text = own_map_lattice;
  static constexpr const char* folder = "mad_own_map";
};

// Far enough off axis that the maps' third-order terms tell them apart.
constexpr std::array<double, 6> off_axis = {2e-3, -1e-3, -1.5e-3, 2e-3, 1e-3, 3e-3};

double largest_difference(const coord_struct& a, const coord_struct& b) {
  double d = 0;
  for (int i = 0; i < 6; ++i) d = std::max(d, std::abs(a.vec[i] - b.vec[i]));
  return d;
}

struct switched_case {
  const char* kind;  // Q or D
  char library;      // T or S
  int method;
};

// Switched by hand, with the bookkeeper on (it drops the maps as the
// method changes) and off (nothing drops them).
TEST_F(MadOwnMap, AnElementTrackedByMadAndByTheLibraryGivesEachMethodsOwnResult) {
  const bool saved_auto = kesp_com.auto_bookkeeper;
  for (const bool auto_bookkeeper : {false, true}) {
    SCOPED_TRACE(auto_bookkeeper ? "auto_bookkeeper" : "no auto_bookkeeper");
    kesp_com.auto_bookkeeper = auto_bookkeeper;
    for (const switched_case c : {switched_case{"Q", 'T', taylor}, switched_case{"Q", 'S', symp_map},
                                  switched_case{"D", 'T', taylor}, switched_case{"D", 'S', symp_map}}) {
      const std::string kind = c.kind;
      SCOPED_TRACE(kind + c.library);
      const coord_struct want_mad = track(ele(kind + "M"), mad, off_axis);
      const coord_struct want_lib = track(ele(kind + c.library), c.method, off_axis);
      ASSERT_EQ(want_mad.state, alive);
      ASSERT_EQ(want_lib.state, alive);
      // Else taking the other's map would pass unseen.
      ASSERT_GT(largest_difference(want_mad, want_lib), 1e-10);

      for (const char start : {'X', 'Y'}) {
        ele_struct& e = ele(kind + start + c.library);
        const bool mad_first = start == 'X';
        for (int pass = 0; pass < 4; ++pass) {
          const bool by_mad = (pass % 2 == 0) == mad_first;
          SCOPED_TRACE(std::string(1, start) + " pass " + std::to_string(pass) + (by_mad ? " mad" : " library"));
          const coord_struct got = track(e, by_mad ? mad : c.method, off_axis);
          ASSERT_EQ(got.state, alive);
          // The same map of the same element: the same figures.
          EXPECT_EQ(largest_difference(got, by_mad ? want_mad : want_lib), 0);
        }
      }
    }
  }
  kesp_com.auto_bookkeeper = saved_auto;
}

// In a run: the strength of three equal quadrupoles is set, and the line's
// matrices are made again, with the maps of equal elements shared. RK's
// matrix by tracking makes its second-order map first; RT, equal to it and
// tracked by mad too, takes the library's map for its matrix, which is FT's
// (the same quadrupole tracked by the standard method). The matrix about an
// orbit off the axis tells the maps apart at second order.
TEST_F(MadOwnMap, AnEqualElementsSecondOrderMapIsNeverTakenForTheLibrarysMap) {
  bool err = true;
  for (const char* name : {"RK", "RT", "FT"}) {
    set_ele_attribute(ele(name), "K1 = 1.9", err);
    ASSERT_FALSE(err);
  }
  lattice_bookkeeper(*lat_, &err);
  ASSERT_FALSE(err);
  lat_make_mat6(*lat_, -1, nullptr, 0, &err);
  ASSERT_FALSE(err);
  ele_struct& rt = ele("RT");
  ele_struct& ft = ele("FT");
  coord_struct start, end;
  for (ele_struct* e : {&rt, &ft}) {
    init_coord(start, off_axis, e, upstream_end, species());
    make_mat6(*e, param(), &start, &end, &err);
    ASSERT_FALSE(err);
  }
  double d = 0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) d = std::max(d, std::abs(rt.mat6[i][j] - ft.mat6[i][j]));
  EXPECT_EQ(d, 0);
}

// x through a quadrupole of strength k1 and length len from (x0, px0), pz 0:
// the second-order map holds no term of x and px alone beyond the first.
std::array<double, 2> quadrupole_x(double k1, double len, double x0, double px0) {
  if (k1 > 0) {
    const double k = std::sqrt(k1), phi = k * len;
    return {std::cos(phi) * x0 + std::sin(phi) / k * px0, -k * std::sin(phi) * x0 + std::cos(phi) * px0};
  }
  const double k = std::sqrt(-k1), phi = k * len;
  return {std::cosh(phi) * x0 + std::sinh(phi) / k * px0, k * std::sinh(phi) * x0 + std::cosh(phi) * px0};
}

TEST_F(MadOwnMap, ChangingTheStrengthAfterATrackMakesTheSecondOrderMapAnew) {
  bool err = true;
  lat_make_mat6(*lat_, -1, nullptr, 0, &err);
  ASSERT_FALSE(err);
  const double len = 0.3, x0 = 1e-3, px0 = 2e-4;
  const std::array<double, 6> start = {x0, px0, 0, 0, 0, 0};
  // Closed form to rounding: 1e-15 of x0 is far below the change of any step.
  const double tol = 1e-15 * x0;
  for (const char* name : {"KK", "KM", "KT", "KV", "KR"}) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(name);
    double k1_now = 2.5;
    const auto check = [&](const char* when) {
      SCOPED_TRACE(when);
      const coord_struct end = track(e, mad, start);
      ASSERT_EQ(end.state, alive);
      const std::array<double, 2> want = quadrupole_x(k1_now, len, x0, px0);
      EXPECT_NEAR(end.vec[0], want[0], tol);
      EXPECT_NEAR(end.vec[1], want[1], tol);
    };
    check("as read");
    for (const char* set : {"K1 = 1.7", "K1 = -1.2", "K1 = 2.5"}) {
      SCOPED_TRACE(set);
      set_ele_attribute(e, set, err);
      ASSERT_FALSE(err);
      lattice_bookkeeper(*lat_, &err);
      ASSERT_FALSE(err);
      k1_now = std::stod(std::string(set).substr(5));
      ASSERT_EQ(e.value[k1], k1_now);
      check("after the bookkeeping");
      lat_make_mat6(*lat_, -1, nullptr, 0, &err);
      ASSERT_FALSE(err);
      check("after the matrices");
    }
  }
}

}  // namespace
