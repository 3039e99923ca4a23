#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "tests/vok/layouts/ring_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace sf = vok::s_fitting_new;
namespace fb = vok::s_fibre_bundle;
namespace pc = vok::precision_constants;
namespace ss = vok::s_status;
using mat6 = std::array<std::array<double, 6>, 6>;

mat6 product(const mat6& a, const mat6& b) {
  mat6 c{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

double largest_difference(const mat6& a, const mat6& b) {
  double d = 0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) d = std::max(d, std::abs(a[i][j] - b[i][j]));
  return d;
}

// Gaussian elimination with partial pivoting.
double determinant(mat6 a) {
  double det = 1;
  for (int c = 0; c < 6; ++c) {
    int p = c;
    for (int r = c + 1; r < 6; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    if (p != c) {
      std::swap(a[p], a[c]);
      det = -det;
    }
    det *= a[c][c];
    for (int r = c + 1; r < 6; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 6; ++k) a[r][k] -= f * a[c][k];
    }
  }
  return det;
}

mat6 symplectic_form() {
  mat6 s{};
  for (int i = 0; i < 6; i += 2) {
    s[i][i + 1] = 1;
    s[i + 1][i] = -1;
  }
  return s;
}

mat6 transpose(const mat6& a) {
  mat6 t{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) t[i][j] = a[j][i];
  return t;
}

class LinearMaps : public loss_test::LossFlag {
 protected:
  void SetUp() override {
    loss_test::LossFlag::SetUp();
    saved_info_m_ = fb::use_info_m;
    fb::use_info_m = true;  // the bridge's setting: info blocks carry a matrix
    ring_ = std::make_unique<ring_test::twelve_bend_ring>();
  }
  void TearDown() override {
    ring_.reset();
    fb::use_info_m = saved_info_m_;
    loss_test::LossFlag::TearDown();
  }
  vok::layout& ring() { return ring_->ring(); }
  std::vector<vok::fibre*> walk() {
    std::vector<vok::fibre*> f;
    vok::fibre* p = ring().start;
    for (int i = 0; i < *ring().n; ++i, p = p->next) f.push_back(p);
    return f;
  }
  // a closed orbit off the reference, so the orbit bookkeeping is exercised:
  // without a cavity any 6-vector with zero transverse part stays put
  static std::array<double, 6> orbit() { return {0, 0, 0, 0, 0, 1e-3}; }
  std::unique_ptr<ring_test::twelve_bend_ring> ring_;
  bool saved_info_m_ = false;
};

TEST_F(LinearMaps, FibreMatricesComposeToTheOneTurnMatrix) {
  const ss::internal_state state = ss::default_k;
  vok::fibre* f1 = ring().start;
  ASSERT_TRUE(sf::detail::linear_one_magnet_maps_about(f1, state, orbit()));
  const std::vector<vok::fibre*> f = walk();
  mat6 p{};
  for (int i = 0; i < 6; ++i) p[i][i] = 1;
  for (vok::fibre* q : f) {
    p = product(*q->info_block->matrix, p);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(q->info_block->vector_b[i], q->next->info_block->vector_a[i]);
  }
  ASSERT_TRUE(pc::check_stable);

  ASSERT_TRUE(sf::detail::linear_one_turn_maps_about(f1, state, orbit()));
  EXPECT_LT(largest_difference(p, *f1->info_block->matrix), 1e-13);
  const mat6 s = symplectic_form();
  const double trace_x = (*f1->info_block->matrix)[0][0] + (*f1->info_block->matrix)[1][1];
  // a stable ring of twelve sector bends: |trace| < 2 in the horizontal block
  EXPECT_LT(std::abs(trace_x), 2.0);
  for (vok::fibre* q : f) {
    const mat6& m = *q->info_block->matrix;
    EXPECT_NEAR(determinant(m), 1.0, 1e-12);
    EXPECT_LT(largest_difference(product(transpose(m), product(s, m)), s), 1e-12);
    EXPECT_NEAR(m[0][0] + m[1][1], trace_x, 1e-12);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(q->info_block->vector_a[i], orbit()[i], 1e-15);
  }
}

TEST_F(LinearMaps, OpenLayoutWritesNoFibre) {
  vok::fibre* last = ring().end;
  vok::fibre* first = last->next;
  last->next = nullptr;
  ring().closed = false;
  pc::check_stable = true;
  pc::messagelost.clear();
  sf::compute_linear_one_turn_maps(ring().start, ss::default_k);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_FALSE(pc::messagelost.empty());
  pc::check_stable = true;
  sf::compute_linear_one_magnet_maps(ring().start, ss::default_k, 1e-3);
  EXPECT_FALSE(pc::check_stable);
  for (vok::fibre* q : walk()) {
    for (double v : q->info_block->vector_a) EXPECT_EQ(v, 0.0);
    for (double v : q->info_block->vector_b) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(largest_difference(*q->info_block->matrix, mat6{}), 0.0);
  }
  last->next = first;
  ring().closed = true;
}

TEST_F(LinearMaps, SearchedOrbitOfTheIdealRingIsTheReference) {
  const ss::internal_state state = ss::default_k + ss::nocavity0;
  vok::fibre* f1 = ring().start->next;
  ASSERT_TRUE(sf::detail::linear_one_turn_maps_about(f1, state, {}));
  const mat6 reference = *f1->info_block->matrix;
  sf::compute_linear_one_turn_maps(f1, state);
  EXPECT_TRUE(pc::check_stable);
  EXPECT_LT(largest_difference(*f1->info_block->matrix, reference), 1e-10);
  for (vok::fibre* q : walk())
    for (double v : q->info_block->vector_a) EXPECT_NEAR(v, 0.0, 1e-10);
}

}  // namespace
