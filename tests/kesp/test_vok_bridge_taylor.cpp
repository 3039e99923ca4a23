// kesp Taylor maps in vok form: series exchange, map conversions with the
// coordinate change, sums and the generating function, listings.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/message_capture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis_genfield.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsa_universal.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace kesp;
namespace vp = vok::polymorphic_taylor;
namespace vt = vok::tpsa;
namespace vss = vok::s_status;
namespace pc = vok::precision_constants;
using expn = std::array<int, 6>;

// The vok packages started at order 4 in six variables, as set_vok leaves
// them; stopped again afterwards, with the globals touched given back.
class VokBridgeTaylor : public test_support::MessageCapture {
protected:
  static constexpr int order = 4;
  static constexpr int order_limit = order;
  void SetUp() override {
    MessageCapture::SetUp();
    saved_vok_ = vok_com;
    saved_order_ = kesp_com.taylor_order;
    testing::internal::CaptureStdout();
    vss::s_init(vss::default0, order, 0);
    testing::internal::GetCapturedStdout();
    vok_com.order_in_force = order;
    pc::check_stable = true;
    for (vp::real_8& y : y8_) vp::a_opt(y);
    for (vp::real_8& y : z8_) vp::a_opt(y);
  }
  void TearDown() override {
    for (vp::real_8& y : y8_) vp::k_opt(y);
    for (vp::real_8& y : z8_) vp::k_opt(y);
    vok::polymorphic_complextaylor::kill_tpsa();
    pc::check_stable = true;
    vok_com = saved_vok_;
    kesp_com.taylor_order = saved_order_;
    MessageCapture::TearDown();
  }

  static taylor_struct series(std::initializer_list<std::pair<double, expn>> terms, double ref = 0) {
    taylor_struct t;
    t.ref = ref;
    t.term.allocated = true;
    for (const auto& [c, e] : terms) t.term.v.push_back({c, e});
    return t;
  }
  // x = ref + (x - ref): the identity expanded about ref.
  static std::array<taylor_struct, 6> identity(const std::array<double, 6>& ref = {}) {
    std::array<taylor_struct, 6> m;
    taylor_make_unit(m, &ref);
    for (int k = 0; k < 6; ++k)
      if (ref[k] != 0) add_taylor_term(m[k], ref[k], {});
    return m;
  }
  // Coefficient of e in component i (0-based) of a vok map.
  static double coef(const vp::real_8& y, const expn& e) { return vp::getint(y, e); }

  std::array<vp::real_8, 6> y8_{};
  std::array<vp::real_8, 6> z8_{};

private:
  vok_common_struct saved_vok_;
  int saved_order_ = 0;
};

// ------------------------------------------------------- series exchange

TEST_F(VokBridgeTaylor, SeriesCrossTermForTermAndKeepRef) {
  // A 0 coefficient is dropped, a term above the order is lost, and of two
  // equal exponent sets the later one wins.
  const taylor_struct in = series({{1.5, {1, 0, 0, 0, 0, 0}},
                                   {0.0, {0, 1, 0, 0, 0, 0}},
                                   {1e-3, {0, 0, 0, 0, 0, 2}},
                                   {7.0, {2, 0, 0, 0, 0, 3}},
                                   {-2.0, {0, 0, 1, 1, 0, 0}},
                                   {-3.0, {0, 0, 1, 1, 0, 0}},
                                   {0.25, {0, 0, 0, 0, 0, 0}}},
                                  0.125);
  vt::taylor t;
  vt::allocda(t);
  vok_taylor_equal_kesp_taylor(t, in);
  taylor_struct out = series({}, -4.0);
  kesp_taylor_equal_vok_taylor(out, t);
  vt::killda(t);

  EXPECT_EQ(out.ref, -4.0);
  ASSERT_EQ(out.term.size(), 4);
  EXPECT_EQ(taylor_coef(out, {1, 0, 0, 0, 0, 0}), 1.5);
  EXPECT_EQ(taylor_coef(out, {0, 0, 0, 0, 0, 2}), 1e-3);
  EXPECT_EQ(taylor_coef(out, {0, 0, 1, 1, 0, 0}), -3.0);
  EXPECT_EQ(taylor_coef(out, {0, 0, 0, 0, 0, 0}), 0.25);
  EXPECT_EQ(taylor_term_index(out, {2, 0, 0, 0, 0, 3}, false), 0);
  EXPECT_EQ(taylor_term_index(out, {0, 1, 0, 0, 0, 0}, false), 0);
}

TEST_F(VokBridgeTaylor, ExchangeRecordKeepsEveryNonzeroCoefficientInOrder) {
  vt::universal_taylor u;
  vt::alloc_u(u, 3, 6);
  u.c(1) = 1e-300;
  u.j(1, 6) = 2;
  u.c(2) = 0.0;
  u.j(2, 1) = 1;
  u.c(3) = -2.0;
  u.j(3, 3) = 1;
  taylor_struct out = series({}, 0.5);
  universal_to_kesp_taylor(u, out);
  ASSERT_EQ(out.term.size(), 2);
  EXPECT_EQ(out.term(1).coef, 1e-300);
  EXPECT_EQ(out.term(1).exponent, (expn{0, 0, 0, 0, 0, 2}));
  EXPECT_EQ(out.term(2).coef, -2.0);
  EXPECT_EQ(out.term(2).exponent, (expn{0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(out.ref, 0.5);
}

TEST_F(VokBridgeTaylor, ZeroSeriesGivesAnEmptyTermArrayAndATaylorReal8) {
  std::array<taylor_struct, 2> in{series({}, 3.0), series({{2.0, {0, 1, 0, 0, 0, 0}}})};
  real_8_equal_kesp_taylor(std::span(y8_).first(2), in);
  EXPECT_EQ(y8_[0].kind, 2);
  EXPECT_EQ(y8_[1].kind, 2);
  std::array<taylor_struct, 2> out{series({{9.0, {1, 0, 0, 0, 0, 0}}}, 5.0), series({})};
  kesp_taylor_equal_real_8(out, std::span<const vp::real_8>(y8_).first(2));
  EXPECT_TRUE(out[0].term.allocated);
  EXPECT_EQ(out[0].term.size(), 0);
  EXPECT_EQ(out[0].ref, 5.0);
  ASSERT_EQ(out[1].term.size(), 1);
  EXPECT_EQ(out[1].term(1).coef, 2.0);
  EXPECT_EQ(out[1].term(1).exponent, (expn{0, 1, 0, 0, 0, 0}));
}

TEST_F(VokBridgeTaylor, TermArrayOfUnchangedSizeIsReused) {
  const std::array<taylor_struct, 1> in{series({{1.0, {1, 0, 0, 0, 0, 0}}, {2.0, {0, 0, 0, 0, 0, 1}}})};
  real_8_equal_kesp_taylor(std::span(y8_).first(1), in);
  std::array<taylor_struct, 1> out{series({{0.0, {}}, {0.0, {}}})};
  const taylor_term_struct* storage = out[0].term.v.data();
  kesp_taylor_equal_real_8(out, std::span<const vp::real_8>(y8_).first(1));
  EXPECT_EQ(out[0].term.v.data(), storage);
  EXPECT_EQ(taylor_coef(out[0], {0, 0, 0, 0, 0, 1}), 2.0);
}

// Key order * 10^6 + e1 + 10 e2 + ... + 10^4 e5: pz first among the linear
// terms, then x, px, y, py, z; the constant before them, second order after.
TEST_F(VokBridgeTaylor, SortedUniversalTermsFollowTheKeyOrder) {
  const std::vector<expn> rows{{0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 1, 0}, {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1},
                               {0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 0}};
  vt::universal_taylor u;
  vt::alloc_u(u, static_cast<int>(rows.size()), 6);
  for (int i = 1; i <= static_cast<int>(rows.size()); ++i) {
    u.c(i) = i;
    for (int k = 1; k <= 6; ++k) u.j(i, k) = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(k - 1)];
  }
  vt::universal_taylor sorted, copy;
  sort_universal_terms(u, sorted);
  // Input rows 5 (constant), 4 (pz), 3 (x), 6 (px), 8 (y), 7 (py), 2 (z), 1 (y py).
  const std::vector<double> expected{5, 4, 3, 6, 8, 7, 2, 1};
  ASSERT_EQ(*sorted.n, 8);
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(sorted.c(i), expected[static_cast<std::size_t>(i - 1)]) << i;
    for (int k = 1; k <= 6; ++k)
      EXPECT_EQ(sorted.j(i, k), u.j(static_cast<int>(expected[static_cast<std::size_t>(i - 1)]), k));
  }
  universal_equal_universal(copy, sorted);
  sorted.c(1) = -1;
  EXPECT_EQ(copy.c(1), 5);
  EXPECT_EQ(*copy.nv, 6);
  EXPECT_EQ(copy.j(8, 3), 1);
}

// ------------------------------------------------ maps with the coordinate change

constexpr std::array<double, 6> kesp_ref{1e-3, -2e-4, 5e-4, 3e-4, 1e-3, 1e-3};

// A linear map c + M (x - ref) with coupling in every plane.
struct linear_map {
  sim_utils::mat6_t m{};
  std::array<double, 6> c{2e-4, -1e-4, 3e-4, 2e-5, -5e-4, 8e-4};
  linear_map() {
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) m[i][j] = (i == j ? 1.0 : 0.0) + 0.01 * (i + 1) - 0.003 * (j + 2) * (i % 2);
  }
  std::array<taylor_struct, 6> taylor() const {
    std::array<taylor_struct, 6> t;
    mat6_to_taylor(c, m, t);
    for (int k = 0; k < 6; ++k) t[k].ref = kesp_ref[k];
    return t;
  }
};

double largest_above_first_order(const taylor_struct& t) {
  double worst = 0;
  for (const taylor_term_struct& term : t.term.v) {
    int order = 0;
    for (int e : term.exponent) order += e;
    if (order > 1) worst = std::max(worst, std::abs(term.coef));
  }
  return worst;
}

expn unit(int j) {
  expn e{};
  e[static_cast<std::size_t>(j)] = 1;
  return e;
}

// The identity about ref with one reference velocity: the vok identity about
// the converted orbit.
TEST_F(VokBridgeTaylor, IdentityMapBecomesTheVokIdentityAboutTheConvertedOrbit) {
  const double beta = 0.995;
  for (const std::array<double, 6>& ref : {std::array<double, 6>{}, kesp_ref}) {
    std::array<double, 6> in{}, out{}, expected{};
    vec_kesp_to_vok(ref, beta, expected);
    taylor_to_real_8(identity(ref), beta, beta, y8_, &in, &out);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(in[i], expected[i], 1e-15) << i;
      EXPECT_NEAR(out[i], expected[i], 1e-15) << i;
      EXPECT_NEAR(coef(y8_[i], {}), 0.0, 1e-18) << i;
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(coef(y8_[i], unit(j)), i == j ? 1.0 : 0.0, 1e-13) << i << j;
      EXPECT_NEAR(coef(y8_[i], {0, 0, 0, 0, 0, 2}), 0.0, 1e-12) << i;
      EXPECT_NEAR(coef(y8_[i], {0, 0, 0, 0, 1, 1}), 0.0, 1e-12) << i;
    }
    // And back: the kesp identity about ref, ref untouched.
    std::array<taylor_struct, 6> back;
    for (int k = 0; k < 6; ++k) back[k].ref = ref[k];
    taylor_to_real_8(identity(ref), beta, beta, y8_);
    real_8_to_taylor(y8_, beta, beta, back);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(back[i].ref, ref[i]);
      EXPECT_NEAR(taylor_coef(back[i], {}), ref[i], 1e-15) << i;
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(taylor_coef(back[i], unit(j)), i == j ? 1.0 : 0.0, 1e-13) << i << j;
      EXPECT_LT(largest_above_first_order(back[i]), 1e-11) << i;
    }
  }
}

// The linear part of the vok map is J_out M J_in, the Jacobians of the vector
// conversions at the exit and entrance orbits; its constant part the exit
// orbit in vok form.
TEST_F(VokBridgeTaylor, LinearMapThroughTheCoordinateChangeMatchesTheVectorJacobians) {
  const double beta0 = 0.99, beta1 = 0.97;
  const linear_map lm;
  std::array<double, 6> ref_vok{}, tmp{}, exit_vok{};
  sim_utils::mat6_t j_in{}, j_out{};
  vec_kesp_to_vok(kesp_ref, beta0, ref_vok);
  vec_vok_to_kesp(ref_vok, beta0, tmp, &j_in);
  vec_kesp_to_vok(lm.c, beta1, exit_vok, &j_out);

  taylor_to_real_8(lm.taylor(), beta0, beta1, y8_);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(coef(y8_[i], {}), exit_vok[i], 1e-16) << i;
    for (int j = 0; j < 6; ++j) {
      double expected = 0;
      for (int a = 0; a < 6; ++a)
        for (int b = 0; b < 6; ++b) expected += j_out[i][a] * lm.m[a][b] * j_in[b][j];
      EXPECT_NEAR(coef(y8_[i], unit(j)), expected, 1e-12) << i << " " << j;
    }
  }

  // Back into kesp form: the map it came from, no higher orders.
  const std::array<taylor_struct, 6> start = lm.taylor();
  std::array<taylor_struct, 6> back;
  for (int k = 0; k < 6; ++k) back[k].ref = kesp_ref[k];
  real_8_to_taylor(y8_, beta0, beta1, back);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(taylor_coef(back[i], {}), lm.c[i], 1e-15) << i;
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(taylor_coef(back[i], unit(j)), lm.m[i][j], 1e-12) << i << j;
    EXPECT_LT(largest_above_first_order(back[i]), 1e-9) << i;
  }
}

// Output side only: there and back returns the terms; x..py pass as they are.
TEST_F(VokBridgeTaylor, OutputSideConversionsAreInverse) {
  const double beta = 0.9;
  std::array<taylor_struct, 6> in = linear_map().taylor();
  add_taylor_term(in[5], 0.3, {0, 0, 0, 0, 0, 2});
  add_taylor_term(in[4], -0.2, {1, 0, 0, 0, 0, 1});
  taylor_kesp_to_vok(in, beta, y8_);
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(coef(y8_[k], unit(j)), taylor_coef(in[k], unit(j)));
  // pt's first order: d pt / d pz at the constant part of pz times pz's.
  sim_utils::mat6_t jac{};
  std::array<double, 6> at{0, 0, 0, 0, taylor_coef(in[4], {}), taylor_coef(in[5], {})}, v{};
  vec_kesp_to_vok(at, beta, v, &jac);
  EXPECT_NEAR(coef(y8_[4], {}), v[4], 1e-16);
  EXPECT_NEAR(coef(y8_[5], {}), v[5], 1e-16);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(coef(y8_[4], unit(j)), jac[4][5] * taylor_coef(in[5], unit(j)), 1e-12);
  std::array<taylor_struct, 6> out;
  taylor_vok_to_kesp(y8_, beta, out);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(out[k].ref, 0.0);
    for (const taylor_term_struct& t : in[k].term.v) EXPECT_NEAR(taylor_coef(out[k], t.exponent), t.coef, 1e-12) << k;
  }
}

// ------------------------------------------------ sums, constants, generating function

std::array<taylor_struct, 6> map_with_constants() {
  std::array<taylor_struct, 6> t = linear_map().taylor();
  add_taylor_term(t[0], 0.5, {2, 0, 0, 0, 0, 0});
  add_taylor_term(t[1], -0.25, {0, 0, 1, 0, 0, 2});
  add_taylor_term(t[5], 3.0, {1, 1, 1, 1, 1, 0});  // order 5, above the vok order
  return t;
}

TEST_F(VokBridgeTaylor, SumOfAMapAndItselfDoublesItUpToTheVokOrder) {
  const std::array<taylor_struct, 6> t = map_with_constants();
  const std::vector<taylor_struct> sum = taylor_plus_taylor(t, t);
  const std::vector<taylor_struct> diff = taylor_minus_taylor(t, t);
  ASSERT_EQ(sum.size(), 6u);
  ASSERT_EQ(diff.size(), 6u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(sum[k].ref, 0.0);
    for (const taylor_term_struct& term : t[k].term.v) {
      int order = 0;
      for (int e : term.exponent) order += e;
      EXPECT_EQ(taylor_coef(sum[k], term.exponent), order <= order_limit ? 2 * term.coef : 0.0) << k;
    }
    EXPECT_EQ(sum[k].term.size(), t[k].term.size() - (k == 5 ? 1 : 0));
    EXPECT_TRUE(diff[k].term.allocated);
    EXPECT_EQ(diff[k].term.size(), 0) << k;
  }
}

TEST_F(VokBridgeTaylor, ConstantTermsAreRemovedAndReturned) {
  std::array<taylor_struct, 6> in = map_with_constants();
  in[2] = series({{0.75, {}}});  // constants only
  in[3] = taylor_struct{};      // no term array
  std::array<taylor_struct, 6> out;
  out[3] = series({{9.0, {1, 0, 0, 0, 0, 0}}}, 2.0);
  out[4].ref = -1.0;
  std::array<double, 6> c0{};
  c0.fill(5.0);
  remove_constant_taylor(in, out, c0, false);
  const linear_map lm;
  for (int k : {0, 1, 4, 5}) EXPECT_EQ(c0[k], lm.c[k]) << k;
  EXPECT_EQ(c0[2], 0.75);
  EXPECT_EQ(c0[3], 0.0);
  EXPECT_TRUE(out[2].term.allocated);
  EXPECT_EQ(out[2].term.size(), 0);
  EXPECT_EQ(out[3].term.size(), 1);  // untouched
  EXPECT_EQ(out[3].ref, 2.0);
  EXPECT_EQ(out[4].ref, -1.0);
  EXPECT_EQ(taylor_coef(out[5], {1, 1, 1, 1, 1, 0}), 3.0);
  for (int k : {0, 1, 4, 5}) {
    EXPECT_EQ(taylor_term_index(out[k], {}, false), 0) << k;
    EXPECT_EQ(out[k].term.size(), in[k].term.size() - 1) << k;
    // Input order kept.
    EXPECT_EQ(out[k].term(1), in[k].term(2)) << k;
  }
  remove_constant_taylor(in, out, c0, true);
  EXPECT_EQ(taylor_term_index(out[5], {1, 1, 1, 1, 1, 0}, false), 0);
  EXPECT_EQ(out[5].term.size(), in[5].term.size() - 2);
}

// A thin sextupole kick followed by the exact flow of
// H = (px^2 + py^2)(1 - pz)/2 over L, plus an offset c: a symplectic
// polynomial map of order 4 whose value is known in closed form.
constexpr double sx_k = 40.0, sx_l = 1.5;
constexpr std::array<double, 6> sx_c{1e-5, -2e-5, 3e-6, 0.0, 4e-6, 0.0};

template <class T>
std::array<T, 6> sextupole_drift(const std::array<T, 6>& v) {
  const T px1 = v[1] - sx_k * (v[0] * v[0] - v[2] * v[2]);
  const T py1 = v[3] + 2 * sx_k * v[0] * v[2];
  return {v[0] + sx_l * px1 * (1 - v[5]) + sx_c[0], px1 + sx_c[1], v[2] + sx_l * py1 * (1 - v[5]) + sx_c[2],
          py1 + sx_c[3], v[4] - sx_l * (px1 * px1 + py1 * py1) / 2 + sx_c[4], v[5] + sx_c[5]};
}

class VokBridgeGenfield : public VokBridgeTaylor {
protected:
  // The closed form above as a kesp map, through the vok series arithmetic.
  std::array<taylor_struct, 6> sextupole_drift_map() {
    vok::tpsalie::damap id;
    vok::tpsalie::allocmap(id);
    vok::tpsalie::identityequalmap(id, 1);
    vok::tree_element_module::real_8real_8(
        z8_, vok::tree_element_module::daddsco(std::span<const vt::taylor>(id.component).subspan(1, 6), {}));
    vok::tpsalie::killmap(id);
    const vp::real_8 px1 = z8_[1] - sx_k * (z8_[0] * z8_[0] - z8_[2] * z8_[2]);
    vp::equal(y8_[1], px1);
    const vp::real_8 py1 = z8_[3] + 2 * sx_k * z8_[0] * z8_[2];
    vp::equal(y8_[3], py1);
    vp::equal(y8_[0], z8_[0] + sx_l * y8_[1] * (1 - z8_[5]) + sx_c[0]);
    vp::equal(y8_[2], z8_[2] + sx_l * y8_[3] * (1 - z8_[5]) + sx_c[2]);
    vp::equal(y8_[4], z8_[4] - sx_l * (y8_[1] * y8_[1] + y8_[3] * y8_[3]) / 2 + sx_c[4]);
    vp::equal(y8_[5], z8_[5] + sx_c[5]);
    vp::equal(y8_[1], y8_[1] + sx_c[1]);
    vp::equal(y8_[3], y8_[3] + sx_c[3]);
    std::array<taylor_struct, 6> t;
    kesp_taylor_equal_real_8(t, y8_);
    return t;
  }
  void TearDown() override {
    kill_vok_genfield(genfield_);
    VokBridgeTaylor::TearDown();
  }
  vok::genfield* genfield_ = nullptr;
};

TEST_F(VokBridgeGenfield, PushThroughTheGeneratingFunctionFollowsTheMap) {
  const std::array<taylor_struct, 6> map = sextupole_drift_map();
  const std::array<double, 6> v{1e-4, -2e-5, 5e-5, 3e-5, 1e-4, 1e-4};
  const std::array<double, 6> exact = sextupole_drift(v);
  const std::array<double, 6> by_taylor = track_taylor(v, std::span<const taylor_struct, 6>(map));
  for (int i = 0; i < 6; ++i) ASSERT_NEAR(by_taylor[i], exact[i], 1e-17) << i;

  std::array<double, 6> c0{};
  taylor_to_genfield(map, genfield_, c0);
  ASSERT_NE(genfield_, nullptr);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(c0[i], sx_c[i]) << i;
  std::array<double, 100> point{};
  std::copy(v.begin(), v.end(), point.begin());
  point = vok::pushgen(*genfield_, point);
  EXPECT_TRUE(pc::check_stable);
  // Exact to the order: the remainder goes as the fifth power of the
  // amplitude (2e-12 at 1e-4 with this strong sextupole, 2e-7 at 1e-3).
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(point[static_cast<std::size_t>(i)] + c0[i], exact[i], 5e-12) << i;
  EXPECT_EQ(captured(), "");
}

// Symp_Map tracking of a Taylor element: the map's value at the particle.
class SympMapTracking : public VokBridgeGenfield {
protected:
  void SetUp() override {
    VokBridgeGenfield::SetUp();
    ele.name = "SX";
    ele.key = taylor;
    ele.tracking_method = symp_map;
    ele.taylor_map_includes_offsets = true;
    ele.value[l] = sx_l;
    ele.value[p0c] = ele.value[p0c_start] = p0c_muon;
    double e = 0;
    convert_pc_to(p0c_muon, sim_utils::antimuon, &e);
    ele.value[e_tot] = ele.value[e_tot_start] = e;
    ele.taylor = sextupole_drift_map();
    param.particle = sim_utils::antimuon;
  }
  void TearDown() override {
    kill_vok_genfield(ele.vok_genfield.genfield);
    VokBridgeGenfield::TearDown();
  }
  coord_struct particle(const std::array<double, 6>& v) const {
    coord_struct o;
    o.species = sim_utils::antimuon;
    o.state = alive;
    o.p0c = p0c_muon;
    o.vec = v;
    const double m = sim_utils::mass_of(sim_utils::antimuon), p = p0c_muon * (1 + v[5]);
    o.beta = p / std::sqrt(p * p + m * m);
    return o;
  }
  static constexpr double p0c_muon = 3.094349662645e9;
  ele_struct ele;
  lat_param_struct param;
};

TEST_F(SympMapTracking, FollowsTheTaylorMap) {
  const std::array<double, 6> v{1e-4, -2e-5, 5e-5, 3e-5, 1e-4, 1e-4};
  const std::array<double, 6> exact = sextupole_drift(v);
  coord_struct end;
  track1_symp_map(particle(v), ele, param, end);
  EXPECT_EQ(end.state, alive);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[static_cast<std::size_t>(i)], exact[i], 5e-12) << i;
}

// A push that fails gives zeros: reported, and the particle is lost rather
// than put on the map's constant part.
TEST_F(SympMapTracking, FailedPushLosesTheParticle) {
  std::array<double, 6> c0{};
  taylor_to_genfield(ele.taylor, ele.vok_genfield.genfield, c0);
  ele.vok_genfield.vec0 = c0;
  ele.vok_genfield.genfield->imax = 0;
  const coord_struct start = particle({1e-4, 0, 0, 0, 0, 0});
  coord_struct end;
  track1_symp_map(start, ele, param, end);
  EXPECT_EQ(end.state, lost);
  EXPECT_EQ(end.vec, start.vec);
  EXPECT_NE(captured().find("GENERATING FUNCTION TRACKING FAILED FOR ELEMENT: SX"), std::string::npos) << captured();
  EXPECT_NE(captured().find("imax"), std::string::npos) << captured();
  EXPECT_TRUE(pc::check_stable);
}

// Packages never started: the first call asks set_vok for the kesp order;
// without a reference energy that starts nothing, so no generating function
// is made and Symp_Map loses the particle. Once an energy has started them,
// set_vok is not asked again. The library's start is process-wide: the
// scenario runs in a fresh process.
[[noreturn]] void genfield_start_scenario() {
  sim_utils::global_com.stop_on_error = false;
  sim_utils::out_io_print_and_capture_setup(false, "BUFFERED", false);
  bool ok = vok_com.order_in_force == 0;
  const linear_map lm;
  const std::array<taylor_struct, 6> map = lm.taylor();
  kesp_com.taylor_order = 5;
  vok::genfield* g = nullptr;
  std::array<double, 6> c0{};
  c0.fill(1.0);
  taylor_to_genfield(map, g, c0);
  ok = ok && g == nullptr && vok_com.taylor_order_wanted == 5 && c0 == std::array<double, 6>{};
  ok = ok && sim_utils::out_io_buffer_num_lines() > 0;
  ele_struct ele;
  ele.key = taylor;
  ele.taylor_map_includes_offsets = true;
  ele.value[p0c] = ele.value[p0c_start] = ele.value[e_tot] = ele.value[e_tot_start] = 3e9;
  ele.taylor = map;
  coord_struct start, end;
  start.state = alive;
  start.vec = {1e-4, 0, 0, 0, 0, 0};
  track1_symp_map(start, ele, lat_param_struct{}, end);
  ok = ok && end.state == lost && end.vec == start.vec;

  testing::internal::CaptureStdout();
  set_vok(3e9, sim_utils::antimuon);
  testing::internal::GetCapturedStdout();
  ok = ok && vok_com.order_in_force == 5;
  kesp_com.taylor_order = 3;
  taylor_to_genfield(map, g, c0);
  ok = ok && g != nullptr && vok_com.taylor_order_wanted == 5 && vok_com.order_in_force == 5 && c0 == lm.c;
  kill_vok_genfield(g);
  std::exit(ok ? 0 : 1);
}

TEST(VokBridgeGenfieldStart, PackagesStartOnceFromTheKespOrder) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(genfield_start_scenario(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// ----------------------------------------------------------------- listings

TEST_F(VokBridgeTaylor, StateListingShowsEveryFlag) {
  vss::internal_state k;
  k.spin = true;
  sim_utils::string_array lines(100);
  sim_utils::re_allocate_string(lines, 20, true, "keep");
  int n = 0;
  type_vok_internal_state(&k, &lines, &n);
  EXPECT_EQ(n, 14);
  EXPECT_EQ(lines.size(), 20);
  EXPECT_EQ(lines(1), "Internal_state:");
  EXPECT_EQ(lines(2), "  %totalpath:  0");
  EXPECT_EQ(lines(12), "  %spin:       T");
  for (int i : {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14}) EXPECT_EQ(lines(i).substr(15), "F") << lines(i);
  EXPECT_EQ(lines(3), "  %time:       F");
  EXPECT_EQ(lines(14), "  %only_2d:    F");
  EXPECT_EQ(lines(15), "keep");

  // Without a state: the default state, printed.
  const vss::internal_state saved = vss::default_k;
  vss::default_k = vss::default0;
  vss::default_k.time = true;
  vss::default_k.totalpath = 1;
  testing::internal::CaptureStdout();
  type_vok_internal_state();
  const std::string out = testing::internal::GetCapturedStdout();
  vss::default_k = saved;
  EXPECT_NE(out.find(" Internal_state:\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" " + std::string("  %totalpath:  1") + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  %time:       T\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  %spin:       F\n"), std::string::npos) << out;
}

TEST_F(VokBridgeTaylor, MapCoefficientsByRepeatedIndices) {
  std::array<taylor_struct, 6> t = identity();
  add_taylor_term(t[0], 3.0, {2, 0, 0, 0, 0, 0});
  add_taylor_term(t[0], -5.0, {0, 3, 0, 0, 0, 0});
  add_taylor_term(t[0], 0.5, {0, 0, 0, 0, 0, 0});
  add_taylor_term(t[1], 7.0, {0, 0, 0, 0, 0, 1});
  add_taylor_term(t[1], 2.0, {1, 0, 1, 0, 0, 0});
  real_8_equal_kesp_taylor(y8_, t);
  EXPECT_EQ(map_coef(y8_, 1), 0.5);
  EXPECT_EQ(map_coef(y8_, 1, 1), 1.0);
  EXPECT_EQ(map_coef(y8_, 1, 1, 1), 3.0);
  EXPECT_EQ(map_coef(y8_, 1, 2, 2, 2), -5.0);
  EXPECT_EQ(map_coef(y8_, 2, 6), 7.0);
  EXPECT_EQ(map_coef(y8_, 2, 3, 1), 2.0);
  EXPECT_EQ(map_coef(y8_, 2, 1), 0.0);
}

TEST_F(VokBridgeTaylor, FirstOrderListingOfTheIdentity) {
  real_8_equal_kesp_taylor(y8_, identity());
  type_map1(y8_, false, 6);
  const std::vector<std::string> l = lines();
  ASSERT_EQ(l.size(), 7u) << captured();
  EXPECT_EQ(l[0], "1st Order Map:");
  EXPECT_EQ(l[1], "    1.00000    0.00000    0.00000    0.00000    0.00000    0.00000");
  EXPECT_EQ(l[6], "    0.00000    0.00000    0.00000    0.00000    0.00000    1.00000");
  sim_utils::out_io_buffer_reset();
  type_map1(y8_, true, 2);
  EXPECT_EQ(lines(), (std::vector<std::string>{"0th Order Map:", "    0.00000", "    0.00000", "",
                                                "1st Order Map:", "    1.00000    0.00000",
                                                "    0.00000    1.00000"}));
}

TEST_F(VokBridgeTaylor, TermListingOfEachComponent) {
  std::array<taylor_struct, 6> t;
  t[0] = series({{0.25, {1, 0, 0, 0, 0, 2}}, {1000.0, {0, 1, 0, 0, 0, 0}}});
  t[1] = series({});
  real_8_equal_kesp_taylor(std::span(y8_).first(2), std::span<const taylor_struct>(t).first(2));
  testing::internal::CaptureStdout();
  type_map(std::span<const vp::real_8>(y8_).first(2));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string heading = " !-----------------\n";
  EXPECT_EQ(out.find(heading), 0u) << out;
  EXPECT_NE(out.find("     3  0.25000000000000  1  0  0  0  0  2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("     1******************  0  1  0  0  0  0\n"), std::string::npos) << out;
  // The zero component: its headings and nothing after them.
  const std::size_t second = out.find(heading, 1);
  ASSERT_NE(second, std::string::npos);
  const std::string tail = out.substr(second);
  EXPECT_NE(tail.find("! Term:"), std::string::npos);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 3) << tail;
}

TEST_F(VokBridgeTaylor, MapAsKespTaylorListing) {
  real_8_equal_kesp_taylor(y8_, identity());
  testing::internal::CaptureStdout();
  type_real_8_taylors(y8_);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Taylor Terms:"), std::string::npos) << out;
  EXPECT_NE(out.find("1.000000000000   0  0  0  0  0  1"), std::string::npos) << out;
}

}  // namespace
