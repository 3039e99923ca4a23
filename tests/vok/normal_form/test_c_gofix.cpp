// The map to the fixed point: a rotation pushed by a parameter, whose fixed
// point is known in closed form.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>
#include <vector>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace {

namespace ct = vok::c_tpsa;
using C = std::complex<double>;

class CGofix : public c_map_forms_test::CMapForms {};

TEST_F(CGofix, PushedRotationMovesByHalfCotangent) {
  start(2, 1, 1);  // x, px and the parameter p
  struct row {
    double tune;
  };
  for (const row r : {row{0.3}, row{0.1}, row{0.77}}) {
    const double mu = 2 * std::numbers::pi * r.tune, c = std::cos(mu), s = std::sin(mu);
    ct::c_damap& xy = make();
    ct::c_identityequalmap(xy, 1);
    ct::equal(xy.v[1], ct::c_dputint0r(c, 1) + ct::c_dputint0r(s, 2) + ct::c_dputint0r(1.0, 3));
    ct::equal(xy.v[2], ct::c_dputint0r(-s, 1) + ct::c_dputint0r(c, 2));
    ct::c_damap& a1 = make();
    ct::c_gofix(xy, a1);
    // (I - R) x* = (p, 0): x* = p (1/2, -cot(mu/2)/2).
    const double cot = std::cos(mu / 2) / std::sin(mu / 2);
    expect_poly(a1.v[1], {{{1, 0, 0}, C(1, 0)}, {{0, 0, 1}, C(0.5, 0)}}, 1e-14);
    expect_poly(a1.v[2], {{{0, 1, 0}, C(1, 0)}, {{0, 0, 1}, C(-cot / 2, 0)}}, 1e-14);
    if (r.tune == 0.3) {
      EXPECT_NEAR(-cot / 2, -0.363271264002680, 1e-14);
    }
  }
}

TEST_F(CGofix, LinearMapWithoutPushIsTheIdentity) {
  start(2, 2, 0);
  ct::c_damap& xy = make();
  ct::c_identityequalmap(xy, 1);
  // Two planes turning by 0.8 and 2.1 radians; no constant part.
  for (const auto& [k, mu] : {std::pair{1, 0.8}, std::pair{2, 2.1}}) {
    const auto q = static_cast<std::size_t>(2 * k - 1);
    ct::equal(xy.v[q], ct::c_dputint0r(std::cos(mu), 2 * k - 1) + ct::c_dputint0r(std::sin(mu), 2 * k));
    ct::equal(xy.v[q + 1], ct::c_dputint0r(-std::sin(mu), 2 * k - 1) + ct::c_dputint0r(std::cos(mu), 2 * k));
  }
  ct::c_damap& a1 = make();
  ct::c_gofix(xy, a1);
  for (int i = 1; i <= 4; ++i) {
    std::vector<int> e(4, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    expect_poly(a1.v[static_cast<std::size_t>(i)], {{e, C(1, 0)}}, 1e-15);
  }
}

TEST_F(CGofix, SingularTimeCorrectionIsReported) {
  start(2, 2, 0);
  vok::c_tpsa::c_init(2, 2, 0, 4);  // plane 2 coasting, energy-like variable 4
  vok::c_dabnew::c_watch_user = false;
  ct::c_damap& xy = make();
  ct::c_identityequalmap(xy, 1);  // transverse tune on an integer
  ct::c_damap& a1 = make();
  testing::internal::CaptureStdout();
  ct::c_gofix(xy, a1);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  // I - M^T is singular exactly when the map's shift is: the failure is
  // reported and the layer stopped, and no time correction is made up.
  EXPECT_NE(out.find("DAINV"), std::string::npos) << out;
  EXPECT_FALSE(vok::c_dabnew::c_stable_da);
  vok::c_dabnew::c_stable_da = true;
  EXPECT_EQ(terms(a1.v[3]), (c_series_test::cpoly{}));
}

}  // namespace
