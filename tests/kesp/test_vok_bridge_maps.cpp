// kesp Taylor maps made and combined by the vok library: inversion and
// composition of maps, element maps from the work layout, map propagation.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/taylor_tools.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/interface/vok_interface_maps.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "tests/kesp/tracking_fixtures.hpp"
#include "tests/kesp/vok_bridge_fibre_fixture.hpp"
#include "tests/support/message_capture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace kesp;
namespace vp = vok::polymorphic_taylor;
namespace vss = vok::s_status;
namespace pc = vok::precision_constants;
using expn = std::array<int, 6>;
using map6 = std::array<taylor_struct, 6>;

constexpr expn unit(int i) {
  expn e{};
  e[static_cast<std::size_t>(i)] = 1;
  return e;
}

// ------------------------------------------------------------ map algebra

// The vok packages started at order 5 in six variables, as set_vok leaves
// them; stopped again afterwards, with the globals touched given back.
class VokBridgeMapAlgebra : public test_support::MessageCapture {
protected:
  static constexpr int order = 5;
  void SetUp() override {
    MessageCapture::SetUp();
    saved_vok_ = vok_com;
    testing::internal::CaptureStdout();
    vss::s_init(vss::default0, order, 0);
    testing::internal::GetCapturedStdout();
    vok_com.order_in_force = order;
    pc::check_stable = true;
  }
  void TearDown() override {
    vok::polymorphic_complextaylor::kill_tpsa();
    pc::check_stable = true;
    vok_com = saved_vok_;
    MessageCapture::TearDown();
  }

  // c + F(x - r): F a drift-like linear map L (x += d px, y += d py, z += e pz)
  // followed by a sextupole kick of strength k, written out as polynomials.
  static map6 kicked_drift(double d, double e, double k, const std::array<double, 6>& r,
                           const std::array<double, 6>& c) {
    map6 m;
    const auto put = [&](int i, double coef, expn ex) { add_taylor_term(m[i], coef, ex); };
    for (int i = 0; i < 6; ++i) {
      m[i].ref = r[i];
      put(i, c[i], {});
      put(i, 1, unit(i));
    }
    put(0, d, unit(1));
    put(2, d, unit(3));
    put(4, e, unit(5));
    // px -= k ((x + d px)^2 - (y + d py)^2)
    put(1, -k, {2, 0, 0, 0, 0, 0});
    put(1, -2 * k * d, {1, 1, 0, 0, 0, 0});
    put(1, -k * d * d, {0, 2, 0, 0, 0, 0});
    put(1, k, {0, 0, 2, 0, 0, 0});
    put(1, 2 * k * d, {0, 0, 1, 1, 0, 0});
    put(1, k * d * d, {0, 0, 0, 2, 0, 0});
    // py += 2 k (x + d px)(y + d py)
    put(3, 2 * k, {1, 0, 1, 0, 0, 0});
    put(3, 2 * k * d, {1, 0, 0, 1, 0, 0});
    put(3, 2 * k * d, {0, 1, 1, 0, 0, 0});
    put(3, 2 * k * d * d, {0, 1, 0, 1, 0, 0});
    return m;
  }

  static mat6_t linear_part(const map6& m) {
    mat6_t a{};
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) a[i][j] = taylor_coef(m[i], unit(j));
    return a;
  }

  static double largest_difference(const std::vector<double>& a, const std::vector<double>& b) {
    double worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
    return worst;
  }

private:
  vok_common_struct saved_vok_;
};

TEST_F(VokBridgeMapAlgebra, InverseOfTheIdentitySwapsRefAndConstants) {
  const std::array<double, 6> r{1e-3, 0, -2e-3, 4e-4, 0, 5e-4};
  const std::array<double, 6> c{2e-3, -1e-4, 0, 0, 3e-4, 1e-3};
  const map6 id = kicked_drift(0, 0, 0, r, c);
  map6 inv;
  bool err = true;
  taylor_inverse(id, inv, &err);
  EXPECT_FALSE(err);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inv[i].ref, c[i]);
    EXPECT_NEAR(taylor_coef(inv[i], unit(i)), 1, 1e-15);
    EXPECT_EQ(taylor_coef(inv[i], {}), r[i]);
    // a zero entry of r leaves no constant term at all
    EXPECT_EQ(inv[i].term.size(), r[i] == 0 ? 1 : 2);
  }
}

TEST_F(VokBridgeMapAlgebra, InverseOfAKickedDriftIsTheExactPolynomialInverse) {
  // F = K o L, so F^-1 = L^-1 o K^-1 is again of order 2:
  // px = PX + k (X^2 - Y^2), py = PY - 2 k X Y, x = X - d px, y = Y - d py,
  // z = Z - e PZ; about c with constants r.
  const double d = 0.7, e = 1.2e-3, k = 0.3;
  const std::array<double, 6> r{1e-3, -2e-4, 5e-4, 0, 0, 1e-3};
  const std::array<double, 6> c{2e-3, 1e-4, 0, 3e-4, -1e-4, 1e-3};
  const map6 t = kicked_drift(d, e, k, r, c);
  map6 inv;
  taylor_inverse(t, inv);
  EXPECT_TRUE(lines().empty());

  map6 expected;
  const auto put = [&](int i, double coef, expn ex) { add_taylor_term(expected[i], coef, ex); };
  for (int i = 0; i < 6; ++i) {
    put(i, r[i], {});
    put(i, 1, unit(i));
  }
  put(1, k, {2, 0, 0, 0, 0, 0});
  put(1, -k, {0, 0, 2, 0, 0, 0});
  put(3, -2 * k, {1, 0, 1, 0, 0, 0});
  put(0, -d, unit(1));
  put(0, -d * k, {2, 0, 0, 0, 0, 0});
  put(0, d * k, {0, 0, 2, 0, 0, 0});
  put(2, -d, unit(3));
  put(2, 2 * d * k, {1, 0, 1, 0, 0, 0});
  put(4, -e, unit(5));
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(inv[i].ref, c[i]);
    for (const taylor_term_struct& term : expected[i].term.v)
      EXPECT_NEAR(taylor_coef(inv[i], term.exponent), term.coef, 1e-14);
    // every other term is rounding
    for (const taylor_term_struct& term : inv[i].term.v)
      EXPECT_NEAR(term.coef, taylor_coef(expected[i], term.exponent), 1e-14);
  }

  // The linear part is the symplectic inverse -S M^T S.
  const mat6_t m = linear_part(t);
  const mat6_t mi = linear_part(inv);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      const int si = (i % 2 == 0) ? 1 : -1;  // S e_{i} = +-e_{i^1}
      const int sj = (j % 2 == 0) ? 1 : -1;
      EXPECT_NEAR(mi[i][j], si * sj * m[j ^ 1][i ^ 1], 1e-14) << i << " " << j;
    }
}

TEST_F(VokBridgeMapAlgebra, MapAfterItsInverseIsTheIdentityToOrder) {
  const std::array<double, 6> r{1e-3, -2e-4, 5e-4, 0, 0, 1e-3};
  const std::array<double, 6> c{2e-3, 1e-4, 0, 3e-4, -1e-4, 1e-3};
  const map6 t = kicked_drift(0.7, 1.2e-3, 0.3, r, c);
  map6 inv, round;
  taylor_inverse(t, inv);
  concat_taylor(inv, t, round);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(round[i].ref, c[i]);
    for (const taylor_term_struct& term : round[i].term.v) {
      const double want = term.exponent == unit(i) ? 1 : term.exponent == expn{} ? c[i] : 0;
      EXPECT_NEAR(term.coef, want, 1e-14);
    }
    EXPECT_NEAR(taylor_coef(round[i], unit(i)), 1, 1e-14);
  }
}

TEST_F(VokBridgeMapAlgebra, MapWithoutALinearComponentHasNoInverse) {
  map6 t = kicked_drift(0.5, 0, 0, {}, {});
  t[3].term = {};
  add_taylor_term(t[3], 2.5, {});  // a constant alone
  map6 inv = kicked_drift(0, 0, 0, {}, {});
  const map6 before = inv;

  taylor_inverse(t, inv);
  EXPECT_NE(captured().find("Taylor map does not have an inverse."), std::string::npos) << captured();
  EXPECT_EQ(inv, before);

  sim_utils::out_io_buffer_reset();
  bool err = false;
  taylor_inverse(t, inv, &err);
  EXPECT_TRUE(err);
  EXPECT_TRUE(lines().empty()) << captured();
  EXPECT_EQ(inv, before);
}

TEST_F(VokBridgeMapAlgebra, IdentitiesComposeIntoTheShiftedIdentity) {
  // (x - r2 + c2) after (x - r1 + c1): x - r1 + c2 + (c1 - r2), about r1.
  const std::array<double, 6> r1{1e-3, 0, 2e-3, 0, -1e-3, 0};
  const std::array<double, 6> c1{0, 5e-4, 0, 0, 1e-3, 2e-3};
  const std::array<double, 6> r2{4e-4, 0, 0, 1e-3, 0, 0};
  const std::array<double, 6> c2{0, 0, 3e-3, 1e-3, 0, -1e-3};
  const map6 a = kicked_drift(0, 0, 0, r1, c1);
  const map6 b = kicked_drift(0, 0, 0, r2, c2);
  map6 ab;
  concat_taylor(a, b, ab);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ab[i].ref, r1[i]);
    EXPECT_NEAR(taylor_coef(ab[i], unit(i)), 1, 1e-15);
    EXPECT_NEAR(taylor_coef(ab[i], {}), c2[i] + (c1[i] - r2[i]), 1e-15);
  }
}

TEST_F(VokBridgeMapAlgebra, CompositionTracksLikeTheTwoMapsInTurn) {
  // Both maps are polynomials of order 2: their composition (order 4) is
  // exact at order 5, so it tracks as the two maps one after the other.
  const std::array<double, 6> r1{1e-3, -2e-4, 5e-4, 0, 0, 1e-3};
  const std::array<double, 6> c1{2e-3, 1e-4, 0, 3e-4, -1e-4, 1e-3};
  const std::array<double, 6> r2{1.5e-3, 0, 0, 2e-4, 0, 0};
  const map6 a = kicked_drift(0.7, 1.2e-3, 0.3, r1, c1);
  const map6 b = kicked_drift(-0.4, 2e-3, -0.8, r2, {});
  map6 ab = a;
  concat_taylor(ab, b, ab);  // the output may be the first input
  for (const std::array<double, 6>& x :
       {std::array<double, 6>{0, 0, 0, 0, 0, 0}, std::array<double, 6>{2e-2, -1e-2, 3e-2, 1e-2, 5e-3, -2e-2}}) {
    const std::array<double, 6> want = track_taylor(track_taylor(x, a), b);
    const std::array<double, 6> got = track_taylor(x, ab);
    EXPECT_LT(largest_difference({got.begin(), got.end()}, {want.begin(), want.end()}), 1e-15);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ab[i].ref, r1[i]);
}

TEST_F(VokBridgeMapAlgebra, ConcatReal8RulesForConstantParts) {
  const map6 a = kicked_drift(0.7, 1.2e-3, 0.3, {}, {2e-3, 1e-4, 0, 3e-4, -1e-4, 1e-3});
  const map6 b = kicked_drift(-0.4, 2e-3, -0.8, {}, {});
  const map6 bd = kicked_drift(-0.4, 2e-3, -0.8, {}, {1e-3, 0, -2e-3, 0, 0, 4e-4});
  std::array<double, 6> ca{};
  taylor_extract_zeroth_order_part(a, ca);

  std::array<vp::real_8, 6> ya{}, yb{}, ybd{}, plain{}, with_z{}, with_d{};
  for (auto* y : {&ya, &yb, &ybd, &plain, &with_z, &with_d})
    for (vp::real_8& v : *y) vp::a_opt(v);
  real_8_equal_kesp_taylor(ya, a);
  real_8_equal_kesp_taylor(yb, b);
  real_8_equal_kesp_taylor(ybd, bd);
  concat_real_8(ya, yb, plain);
  concat_real_8(ya, yb, with_z, &ca);
  concat_real_8(ya, ybd, with_d);

  map6 p, w, dd;
  kesp_taylor_equal_real_8(p, plain);
  kesp_taylor_equal_real_8(w, with_z);
  kesp_taylor_equal_real_8(dd, with_d);
  for (auto* y : {&ya, &yb, &ybd, &plain, &with_z, &with_d})
    for (vp::real_8& v : *y) vp::k_opt(v);

  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // expanded about y1's exit point: b's (zero) constant part
    EXPECT_EQ(taylor_coef(p[i], {}), 0);
    EXPECT_EQ(taylor_coef(dd[i], {}), taylor_coef(bd[i], {}));
    ASSERT_EQ(p[i].term.size(), w[i].term.size());
    for (const taylor_term_struct& term : p[i].term.v)
      EXPECT_NEAR(taylor_coef(w[i], term.exponent), term.coef, 1e-15);
  }
}

TEST_F(VokBridgeMapAlgebra, TaylorElementComposesWithItsOwnMap) {
  const map6 a = kicked_drift(0.7, 1.2e-3, 0.3, {1e-3, 0, 0, 0, 0, 0}, {2e-3, 1e-4, 0, 3e-4, -1e-4, 1e-3});
  ele_struct t;
  t.key = taylor;
  t.taylor = kicked_drift(-0.4, 2e-3, -0.8, {1.5e-3, 0, 0, 2e-4, 0, 0}, {});
  t.taylor_map_includes_offsets = false;  // a Taylor element's map is all there is
  map6 want, composed, propagated = a;
  concat_taylor(a, t.taylor, want);
  concat_ele_taylor(a, t, composed);
  taylor_propagate1(propagated, t, lat_param_struct{});
  EXPECT_EQ(composed, want);
  EXPECT_EQ(propagated, want);
}

TEST_F(VokBridgeMapAlgebra, MatchElementMapIsRebuiltToFirstOrderFirst) {
  ele_struct m;
  m.key = match;
  m.taylor = kicked_drift(0.7, 0, 0.3, {}, {});  // stale, of order 2
  m.vec0 = {1e-3, 0, -2e-3, 0, 0, 0};
  for (int i = 0; i < 6; ++i) m.mat6[i][i] = 1;
  m.mat6[0][1] = 2.5;
  const map6 id = kicked_drift(0, 0, 0, {}, {});
  map6 out;
  concat_ele_taylor(id, m, out);
  EXPECT_EQ(m.taylor[1].term.size(), 1);  // the kick is gone
  EXPECT_EQ(taylor_coef(m.taylor[0], {}), 1e-3);
  EXPECT_NEAR(taylor_coef(out[0], unit(1)), 2.5, 1e-15);
  EXPECT_NEAR(taylor_coef(out[2], {}), -2e-3, 1e-15);
  EXPECT_EQ(taylor_coef(out[1], {2, 0, 0, 0, 0, 0}), 0);
}

// ---------------------------------------------------------- element maps
// Each scenario in a child process: set_vok changes the library for good.

using vok_bridge::element;

const std::array<double, 6> start_vec = {1e-3, -2e-4, 5e-4, 0, 0, 1e-3};

coord_struct particle(const std::array<double, 6>& v) {
  return tracking_test::make_particle(sim_utils::antimuon, vok_compare::p0c, v);
}

ele_struct copy_of(const ele_struct& e) {
  ele_struct c;
  ele_equal_ele(c, e);
  return c;
}

// e (a copy) tracked from v by `method`.
coord_struct track(const ele_struct& e, int method, const std::array<double, 6>& v) {
  ele_struct c = copy_of(e);
  c.tracking_method = method;
  coord_struct end;
  track1(particle(v), c, vok_compare::muon_param(), end);
  kill_vok_genfield(c.vok_genfield.genfield);
  return end;
}

double largest_difference(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  double worst = 0;
  for (int i = 0; i < 6; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

mat6_t linear_part(const map6& m) {
  mat6_t a{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) a[i][j] = taylor_coef(m[i], unit(j));
  return a;
}

// Largest entry of M^T S M - S.
double symplectic_error(const mat6_t& m) {
  double worst = 0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double v = 0;
      for (int k = 0; k < 6; k += 2) v += m[k][i] * m[k + 1][j] - m[k + 1][i] * m[k][j];
      const double s = (j == i + 1 && i % 2 == 0) ? 1 : (i == j + 1 && j % 2 == 0) ? -1 : 0;
      worst = std::max(worst, std::fabs(v - s));
    }
  return worst;
}

// Largest coefficient difference over the terms of order <= max_order,
// relative above 1.
double map_difference(const map6& a, const map6& b, int max_order = 99) {
  double worst = 0;
  const auto over = [&](const map6& x, const map6& y) {
    for (int i = 0; i < 6; ++i)
      for (const taylor_term_struct& t : x[i].term.v) {
        int order = 0;
        for (int e : t.exponent) order += e;
        if (order > max_order) continue;
        const double d = std::fabs(t.coef - taylor_coef(y[i], t.exponent));
        worst = std::max(worst, d / std::max(1.0, std::fabs(t.coef)));
      }
  };
  over(a, b);
  over(b, a);
  return worst;
}

struct element_case {
  std::string name;
  bool exact;  // the vok switch exact_model
  ele_struct (*make)();
  double standard_tol;  // against kesp's standard tracking
};

ele_struct quadrupole_05() {
  ele_struct e = element(quadrupole, 0.5);
  e.value[k1] = 0.5;
  return e;
}

const std::vector<element_case>& element_cases() {
  static const std::vector<element_case> cases = {
      {"drift 1 m", true, [] { return element(drift, 1.0); }, 1e-13},
      {"quadrupole 0.5 m K1 0.5", true, quadrupole_05, 1e-10},
      // kesp's bend with a gradient is the expanded model
      {"example bend", false, [] { return vok_bridge::example_bend(); }, 1e-9},
      {"solenoid", true,
       [] {
         ele_struct e = element(solenoid, 0.8);
         e.value[ks] = 0.3;
         return e;
       },
       1e-10},
      {"tilted offset quadrupole", true,
       [] {
         ele_struct e = quadrupole_05();
         e.value[tilt] = e.value[tilt_tot] = 0.1;
         e.value[x_offset] = e.value[x_offset_tot] = 1e-3;
         e.value[y_offset] = e.value[y_offset_tot] = -5e-4;
         return e;
       },
       1e-9},
  };
  return cases;
}

TEST(VokBridgeElementMaps, DriftMapIsTheAnalyticDriftMatrix) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5, true);
    ele_struct d = element(drift, 1.0);
    ele_to_taylor(d, vok_compare::muon_param());
    EXPECT_FALSE(vok::vok_multiparticle::use_kesp_units);
    EXPECT_EQ(pc::ndpt_kesp, 0);
    const double len = d.value[l];
    const double mass = vok_compare::muon_mass();
    const double gamma0 = vok_bridge::e_tot() / mass;
    const mat6_t m = linear_part(d.taylor);
    EXPECT_NEAR(m[0][1], len, 1e-13);
    EXPECT_NEAR(m[2][3], len, 1e-13);
    // vok's muon is kesp's
    EXPECT_NEAR(m[4][5], len / (gamma0 * gamma0), 1e-10 * len / (gamma0 * gamma0));
    EXPECT_NEAR(m[4][5], 1.164563e-3 * len, 1e-9);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(d.taylor[i].ref, 0);
      EXPECT_EQ(taylor_coef(d.taylor[i], {}), 0);
      EXPECT_NEAR(m[i][i], 1, 1e-14);
    }
    EXPECT_LT(symplectic_error(m), 1e-13);
  });
}

TEST(VokBridgeElementMaps, TaylorTrackingAgreesWithSympLieVokAndStandard) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5);
    for (const element_case& c : element_cases()) {
      SCOPED_TRACE(c.name);
      set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.exact);
      const ele_struct e = c.make();
      const coord_struct taylor_end = track(e, taylor, start_vec);
      EXPECT_LT(largest_difference(taylor_end.vec, track(e, symp_lie_vok, start_vec).vec), 1e-10);
      EXPECT_LT(largest_difference(taylor_end.vec, track(e, kesp_standard, start_vec).vec), c.standard_tol);
    }
  });
}

// Backward Taylor tracking goes through the inverse map with the transverse
// momenta reversed, R T^-1 R; for an element symmetric under that reversal
// (drift, quadrupole) this is T itself. It retraces the way out, which is the
// antiparticle's way back (time reversal flips the magnetic force).
TEST(VokBridgeElementMaps, BackwardTaylorTrackingThroughTheInverseMap) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5, true);
    for (const element_case& c : {element_cases()[0], element_cases()[1]}) {
      SCOPED_TRACE(c.name);
      ele_struct e = c.make();
      e.tracking_method = taylor;
      coord_struct start = particle(start_vec), back;
      start.direction = -1;
      start.species = sim_utils::antiparticle[start.species];
      track1(start, e, vok_compare::muon_param(), back);
      EXPECT_LT(largest_difference(back.vec, track(e, taylor, start_vec).vec), 1e-13);
      EXPECT_GT(std::fabs(back.vec[0] - start_vec[0]), 1e-5);
    }
  });
}

TEST(VokBridgeElementMaps, SymplecticMapTrackingAgreesAndIsSymplectic) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5);
    for (const element_case& c : element_cases()) {
      SCOPED_TRACE(c.name);
      set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.exact);
      ele_struct s = c.make();
      s.tracking_method = symp_map;
      coord_struct end;
      const lat_param_struct param = vok_compare::muon_param();
      track1(particle(start_vec), s, param, end);
      EXPECT_LT(largest_difference(end.vec, track(s, symp_lie_vok, start_vec).vec), 1e-10);
      EXPECT_LT(largest_difference(end.vec, track(s, kesp_standard, start_vec).vec), c.standard_tol);
      const mat6_t jac =
          tracking_test::jacobian(particle(start_vec), [&](coord_struct& p) { track1(p, s, param, p); });
      EXPECT_LT(symplectic_error(jac), 1e-9);
      kill_vok_genfield(s.vok_genfield.genfield);
    }
  });
}

TEST(VokBridgeElementMaps, MapAboutAnOrbitCarriesItAsRef) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5, true);
    ele_struct q = quadrupole_05();
    const coord_struct orb0 = particle(start_vec);
    map6 orbital;
    std::array<taylor_struct, 4> spin;
    ele_to_taylor(q, vok_compare::muon_param(), &orb0, std::nullopt, &orbital, &spin);
    std::array<double, 6> exit{};
    taylor_extract_zeroth_order_part(orbital, exit);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(orbital[i].ref, start_vec[i]);
    EXPECT_LT(largest_difference(exit, track(q, kesp_standard, start_vec).vec), 1e-10);
    // the element's own orbital map is untouched, its spin map as given
    EXPECT_FALSE(q.taylor[0].term.allocated);
    EXPECT_FALSE(q.spin_taylor[0].term.allocated);
    // spin off, yet the quaternion is the quadrupole's rotation about the
    // orbit, not the unit quaternion
    sim_utils::quat_t q0{};
    for (int k = 0; k < 4; ++k) q0[static_cast<std::size_t>(k)] = taylor_coef(spin[k], {});
    kesp_com.spin_tracking_on = true;
    ele_struct v = copy_of(q);
    v.tracking_method = v.spin_tracking_method = symp_lie_vok;
    coord_struct start = orb0, end;
    start.spin = {0.6, 0, 0.8};
    track1(start, v, vok_compare::muon_param(), end);
    const std::array<double, 3> turned = sim_utils::rotate_vec_given_quat(q0, start.spin);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(turned[i], end.spin[i], 1e-12) << i;
    EXPECT_GT(std::fabs(end.spin[0] - 0.6), 1e-6);
  });
}

TEST(VokBridgeElementMaps, MatchElementGivesItsFirstOrderMapWithOneNote) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5);
    vok_bridge::capture_messages();
    ele_struct m = element(match, 0);
    m.vec0 = {1e-3, 0, 0, 0, -2e-4, 0};
    for (int i = 0; i < 6; ++i) m.mat6[i][i] = 1;
    m.mat6[0][1] = 2.5;
    m.spin_taylor[0].ref = 7;
    vok::vok_multiparticle::use_kesp_units = true;  // left as it is
    ele_to_taylor(m, vok_compare::muon_param());
    ele_to_taylor(m, vok_compare::muon_param());
    EXPECT_TRUE(vok::vok_multiparticle::use_kesp_units);
    EXPECT_EQ(taylor_coef(m.taylor[0], {}), 1e-3);
    EXPECT_EQ(taylor_coef(m.taylor[0], unit(1)), 2.5);
    EXPECT_EQ(taylor_coef(m.taylor[4], {}), -2e-4);
    EXPECT_EQ(m.taylor[1].term.size(), 1);
    EXPECT_EQ(m.spin_taylor[0].ref, 7);
    EXPECT_FALSE(m.spin_taylor[0].term.allocated);
    const std::string out = vok_bridge::captured();
    const std::string note = "Note: Taylor maps for Match elements are always 1st order!";
    const std::size_t first = out.find(note);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(note, first + 1), std::string::npos) << out;
  });
}

TEST(VokBridgeElementMaps, RefusedElementLeavesTheMapsAlone) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5);
    vok_bridge::capture_messages();
    ele_struct r = element(rfcavity, 0.5);
    r.value[rf_frequency] = 0;
    r.value[voltage] = 1e6;
    attribute_bookkeeper(r, true);  // a first bookkeeping drops the maps
    taylor_make_unit(r.taylor);
    const map6 before = r.taylor;
    ele_to_taylor(r, vok_compare::muon_param());
    EXPECT_NE(vok_bridge::captured().find("RF FREQUENCY IS ZERO FOR: E1"), std::string::npos)
        << vok_bridge::captured();
    EXPECT_EQ(r.taylor, before);
    EXPECT_FALSE(vok::vok_multiparticle::use_kesp_units);
    EXPECT_EQ(pc::ndpt_kesp, 0);
  });
}

TEST(VokBridgeElementMaps, ProbeLostInVokIsReportedAndTheLossCleared) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5, true);
    vok_bridge::capture_messages();
    ele_struct d = element(drift, 1.0);
    coord_struct orb0 = particle({});
    orb0.vec[0] = 2;  // beyond vok's absolute aperture of 1 m
    ele_to_taylor(d, vok_compare::muon_param(), &orb0);
    EXPECT_NE(vok_bridge::captured().find("PARTICLE LOST IN VOK WHILE MAKING THE TAYLOR MAP OF: E1"),
              std::string::npos)
        << vok_bridge::captured();
    EXPECT_TRUE(pc::check_stable);
    // the next map is made as if nothing had happened
    ele_to_taylor(d, vok_compare::muon_param());
    EXPECT_NEAR(taylor_coef(d.taylor[0], unit(1)), 1.0, 1e-13);
  });
}

TEST(VokBridgeElementMaps, SpinMapTurnsTheSpinAsSympLieVok) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5);
    kesp_com.spin_tracking_on = true;
    for (const element_case& c : element_cases()) {
      SCOPED_TRACE(c.name);
      set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.exact);
      const ele_struct e = c.make();
      std::array<coord_struct, 2> end;
      const std::array<int, 2> methods = {taylor, symp_lie_vok};
      for (int m = 0; m < 2; ++m) {
        ele_struct t = copy_of(e);
        t.tracking_method = methods[m];
        t.spin_tracking_method = tracking;
        coord_struct start = particle(start_vec);
        start.spin = {0.6, 0, 0.8};
        track1(start, t, vok_compare::muon_param(), end[m]);
      }
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(end[0].spin[i], end[1].spin[i], 1e-10) << i;
      // the spin did turn
      if (c.name != "drift 1 m") {
        EXPECT_GT(std::fabs(end[0].spin[0] - 0.6) + std::fabs(end[0].spin[1]), 1e-6);
      }
    }
  });
}

// The closed-orbit search makes an element's map with spin tracking off; the
// same map, tracked afterwards with spin on, still turns the spin as the
// standard method does.
TEST(VokBridgeElementMaps, MapMadeWithSpinOffTurnsTheSpinOnceSpinIsOn) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5);
    const lat_param_struct param = vok_compare::muon_param();
    const auto spin_after = [&](ele_struct& e, const std::array<double, 6>& v) {
      coord_struct start = particle(v), end;
      start.spin = {0.6, 0, 0.8};
      track1(start, e, param, end);
      return end.spin;
    };
    const auto taylor_made_with_spin_off = [&](const ele_struct& e) {
      ele_struct t = copy_of(e);
      t.tracking_method = taylor;
      t.spin_tracking_method = tracking;
      kesp_com.spin_tracking_on = false;
      coord_struct end;
      track1(particle({}), t, param, end);
      EXPECT_TRUE(t.taylor[0].term.allocated);
      kesp_com.spin_tracking_on = true;
      return t;
    };
    for (const element_case& c : element_cases()) {
      SCOPED_TRACE(c.name);
      set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.exact);
      ele_struct t = taylor_made_with_spin_off(c.make()), standard = copy_of(c.make());
      standard.spin_tracking_method = tracking;
      ele_struct vok_run = copy_of(c.make());
      vok_run.tracking_method = symp_lie_vok;
      vok_run.spin_tracking_method = tracking;
      const std::array<double, 3> got = spin_after(t, start_vec), want = spin_after(standard, start_vec),
                                  integrated = spin_after(vok_run, start_vec);
      // the standard method's one rotation per element stands apart by some 3e-8
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[i], want[i], 1e-7) << i;
        EXPECT_NEAR(got[i], integrated[i], 1e-10) << i;
      }
    }
    // On the bend's axis the spin turns by a gamma theta about y against
    // the frame that follows the orbit.
    set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false);
    ele_struct b = taylor_made_with_spin_off(vok_bridge::example_bend());
    const std::array<double, 3> s = spin_after(b, {});
    const double a_gamma_theta = sim_utils::anomalous_moment_of(sim_utils::antimuon) * vok_bridge::e_tot() /
                                 vok_compare::muon_mass() * b.value[angle];
    EXPECT_NEAR(std::fabs(std::asin(0.6 * s[2] - 0.8 * s[0])), a_gamma_theta, 1e-9);
    EXPECT_NEAR(s[1], 0, 1e-12);
  });
}

TEST(VokBridgeElementMaps, HardEdgeDriftsFrameTheElement) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5, true);
    // one cell of c / (2 f) = 0.2 m inside a 0.5 m cavity
    ele_struct cavity = element(rfcavity, 0.5);
    cavity.value[rf_frequency] = 299792458.0 / 0.4;
    cavity.value[n_cell] = 1;
    cavity.value[voltage] = 1e6;
    attribute_bookkeeper(cavity, true);
    ASSERT_TRUE(tracking_uses_end_drifts(cavity));
    ele_to_taylor(cavity, vok_compare::muon_param());
    EXPECT_EQ(vok::madx_vok_module::kespl->n.value_or(0), 3);
    EXPECT_LT(largest_difference(track_taylor(start_vec, cavity.taylor), track(cavity, symp_lie_vok, start_vec).vec),
              1e-10);
    // the drifts are there: x moves by the whole length's px
    EXPECT_NEAR(taylor_coef(cavity.taylor[0], unit(1)), 0.5, 1e-3);
  });
}

TEST(VokBridgeElementMaps, BookkeepingComesBeforeTheFibre) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5, true);
    ele_struct q = quadrupole_05();
    q.value[tilt] = 0.1;  // tilt_tot follows only through the bookkeeping
    ele_to_taylor(q, vok_compare::muon_param());
    EXPECT_EQ(q.value[tilt_tot], 0.1);
    // a tilted quadrupole couples x into py
    EXPECT_GT(std::fabs(taylor_coef(q.taylor[3], unit(0))), 1e-3);
  });
}

TEST(VokBridgeElementMaps, PropagationThroughADriftIsTheDriftMap) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5, true);
    ele_struct d = element(drift, 1.0);
    ele_to_taylor(d, vok_compare::muon_param());
    map6 t;
    taylor_make_unit(t);
    taylor_propagate1(t, d, vok_compare::muon_param());
    // the conversions use kesp's reference velocity, the probe vok's
    EXPECT_LT(map_difference(t, d.taylor), 1e-9);
  });
}

TEST(VokBridgeElementMaps, PropagationThatLosesTheSeriesLeavesTheMap) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5, true);
    vok_bridge::capture_messages();
    ele_struct d = element(drift, 1.0);
    map6 t;
    taylor_make_unit(t);
    add_taylor_term(t[0], 2.0, {});  // beyond vok's absolute aperture of 1 m
    const map6 before = t;
    taylor_propagate1(t, d, vok_compare::muon_param());
    EXPECT_NE(vok_bridge::captured().find("SERIES LOST IN VOK: MAP NOT CHANGED."), std::string::npos)
        << vok_bridge::captured();
    EXPECT_EQ(t, before);
    EXPECT_TRUE(pc::check_stable);
  });
}

TEST(VokBridgeElementMaps, MisalignedElementComposedEqualsItsPropagation) {
  VOK_CHILD({
    vok_bridge::set_up_vok(5, true);
    ele_struct q = element_cases().back().make();
    q.taylor_map_includes_offsets = false;
    map6 composed, propagated;
    taylor_make_unit(composed);
    taylor_make_unit(propagated);
    concat_ele_taylor(composed, q, composed);
    taylor_propagate1(propagated, q, vok_compare::muon_param());
    // The element's own map is truncated about the axis; fed down by the
    // offsets it differs from the tracked series at the top orders only.
    EXPECT_LT(map_difference(composed, propagated, 3), 1e-9);
    EXPECT_LT(largest_difference(track_taylor(start_vec, composed), track_taylor(start_vec, propagated)), 1e-13);
    // the offsets do enter: a constant part from the offsets alone
    EXPECT_GT(std::fabs(taylor_coef(composed[1], {})), 1e-5);
    // and equal the tracked misaligned element
    EXPECT_LT(largest_difference(track_taylor(start_vec, composed), track(q, symp_lie_vok, start_vec).vec), 1e-10);
  });
}

}  // namespace
