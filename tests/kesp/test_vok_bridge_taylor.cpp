// kesp Taylor maps in vok form: series exchange, map conversions with the
// coordinate change, sums and the generating function, listings.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "tests/support/message_capture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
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

}  // namespace
