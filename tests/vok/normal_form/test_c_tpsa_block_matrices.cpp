// Small matrices of complex series.

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <random>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace {

using namespace vok::c_tpsa;
using c_series_test::exps;

class BlockMatrices : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    start(3, 2, 0);
  }
  void TearDown() override {
    for (auto& s : store_) kill_33t(block_matrix(s.data(), 4, 4));
    CMapForms::TearDown();
  }
  // A 2x2 (or 4x4) matrix of its own with random series entries (constant
  // part near 1 on the diagonal).
  block_matrix block(int n, unsigned seed = 0) {
    store_.emplace_back();
    block_matrix m(store_.back().data(), n, n);
    alloc_33t(block_matrix(store_.back().data(), 4, 4));
    if (seed != 0) {
      std::mt19937 gen(seed);
      for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
          add_random(m(i, j), gen, 0);
          if (i == j) equal(m(i, j), daddsca(m(i, j), 1.0));
        }
    }
    return m;
  }
  void expect_equal(block_matrix a, block_matrix b, double tol) {
    for (int i = 1; i <= a.rows(); ++i)
      for (int j = 1; j <= a.cols(); ++j) EXPECT_LE(distance(a(i, j), b(i, j)), tol) << i << j;
  }
  std::deque<std::array<c_taylor, 16>> store_;
};

TEST_F(BlockMatrices, DaggerTimesMatrixIsTheDeterminant) {
  block_matrix a = block(2, 3);
  block_matrix d = block(2);
  block_matrix p = block(2);
  dagger_22(a, d);
  matmul_33(d, a, p);
  c_taylor& det = series();
  equal(det, a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1));
  c_taylor& zero = series();
  EXPECT_LT(distance(p(1, 1), det), 1e-15);
  EXPECT_LT(distance(p(2, 2), det), 1e-15);
  EXPECT_LT(distance(p(1, 2), zero), 1e-15);
  EXPECT_LT(distance(p(2, 1), zero), 1e-15);
  // The inverse: its product with a is the identity to truncation.
  block_matrix ai = block(2);
  invert_22(a, ai);
  matmul_33(ai, a, p);
  c_taylor& one = series({{exps(4, 0), 1.0}});
  EXPECT_LT(distance(p(1, 1), one), 1e-13);
  EXPECT_LT(distance(p(2, 2), one), 1e-13);
  EXPECT_LT(distance(p(1, 2), zero), 1e-13);
  EXPECT_LT(distance(p(2, 1), zero), 1e-13);
}

TEST_F(BlockMatrices, ProductMayOverwriteEitherFactor) {
  block_matrix a = block(4, 5);
  block_matrix b = block(4, 6);
  block_matrix c = block(4);
  block_matrix a2 = block(4);
  block_matrix b2 = block(4);
  matmul_33(a, b, c, -1.0);
  copy_matrix_matrix(a, a2);
  copy_matrix_matrix(b, b2);
  matmul_33(a2, b, a2, -1.0);
  matmul_33(a, b2, b2, -1.0);
  expect_equal(a2, c, 0.0);
  expect_equal(b2, c, 0.0);
  // A section: rows 3, 4 and columns 1, 2 of the 4x4 product.
  block_matrix s = block(2);
  copy_matrix_matrix(c.block(3, 4, 1, 2), s);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(distance(s(i, j), c(i + 2, j)), 0.0);
}

TEST_F(BlockMatrices, LinearCoefficientsOfAMap) {
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[2], {{{0, 1, 0, 0}, 1.0}, {{1, 0, 1, 0}, 0.5}});
  block_matrix a = block(4);
  copy_damap_matrix(m, a);
  for (int i = 1; i <= 4; ++i)
    for (int k = 1; k <= 4; ++k)
      EXPECT_EQ(coef(a(i, k), exps(4, 0)), std::complex<double>(i == k ? 1.0 : 0.0)) << i << k;
  EXPECT_EQ(terms(a(2, 1)).size(), 0u);
}

}  // namespace
