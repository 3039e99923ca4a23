#include <gtest/gtest.h>

#include <gsl/gsl_linalg.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/determinant.hpp"
#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/matrix/mat_make_unit.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "tests/support/message_capture.hpp"

using namespace sim_utils;

namespace {

using mat2 = std::array<std::array<double, 2>, 2>;
using mat3 = std::array<std::array<double, 3>, 3>;

mat3 hilbert3() {
  mat3 h{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) h[i][j] = 1.0 / (i + j + 1);
  }
  return h;
}

// A well-conditioned 6x6 matrix with no structure that a wrong index would
// leave intact.
mat6_t general6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) m[i][j] = std::sin(1.3 * i + 0.7 * j + 0.2) + (i == j ? 3.0 : 0.0);
  }
  return m;
}

// Messages go to the capture buffer only; stop_on_error is off.
class Captured : public test_support::MessageCapture {
};

using MatInverse = Captured;

}  // namespace

TEST(MatMakeUnit, SquareAndWideMatrices) {
  mat6_t m = general6();
  mat_make_unit(mview(m));
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) EXPECT_EQ(m[i][j], i == j ? 1.0 : 0.0) << i << "," << j;
  }

  std::vector<double> wide(15, 9.0);  // 3 x 5, column-major
  mat_make_unit({wide.data(), 3, 5});
  for (int j = 0; j < 5; ++j) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(wide[i + 3 * j], i == j ? 1.0 : 0.0) << i << "," << j;
  }
}

TEST_F(MatInverse, HilbertThreeHasIntegerInverse) {
  const mat3 expected{{{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}}};
  mat3 inv{};
  bool ok = false;
  mat_inverse(mview(hilbert3()), mview(inv), &ok);
  EXPECT_TRUE(ok);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(inv[i][j], expected[i][j], 1e-10) << i << "," << j;
  }
}

TEST_F(MatInverse, AgreesWithGslAndInvertsInPlace) {
  const mat6_t m = general6();
  gsl_matrix* g = gsl_matrix_alloc(6, 6);
  gsl_matrix* ginv = gsl_matrix_alloc(6, 6);
  gsl_permutation* perm = gsl_permutation_alloc(6);
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) gsl_matrix_set(g, i, j, m[i][j]);
  }
  int signum = 0;
  gsl_linalg_LU_decomp(g, perm, &signum);
  gsl_linalg_LU_invert(g, perm, ginv);

  mat6_t inv{};
  mat_inverse(mview(m), mview(inv));
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(inv[i][j], gsl_matrix_get(ginv, i, j), 1e-13) << i << "," << j;
  }
  EXPECT_NEAR(determinant(mview(m)), gsl_linalg_LU_det(g, signum), 1e-12 * std::abs(gsl_linalg_LU_det(g, signum)));
  gsl_permutation_free(perm);
  gsl_matrix_free(ginv);
  gsl_matrix_free(g);

  mat6_t in_place = m;
  bool ok = false;
  mat_inverse(mview(in_place), mview(in_place), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(in_place, inv);
}

TEST_F(MatInverse, SubBlockOfLargerStorage) {
  // The 2x2 block at rows/columns 2..3 of row-major storage, written in place;
  // everything outside the block must stay as it was.
  mat6_t m{};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) m[i][j] = 100 + 10 * i + j;
  }
  m[1][1] = 4;
  m[1][2] = 7;
  m[2][1] = 2;
  m[2][2] = 6;  // det 10, inverse (0.6, -0.7; -0.2, 0.4)
  const mat6_t before = m;
  const auto block = mview(m).block(2, 3, 2, 3);
  mat_inverse(block, block);
  const mat2 expected{{{0.6, -0.7}, {-0.2, 0.4}}};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      if (i >= 1 && i <= 2 && j >= 1 && j <= 2) {
        EXPECT_NEAR(m[i][j], expected[i - 1][j - 1], 1e-15) << i << "," << j;
      } else {
        EXPECT_EQ(m[i][j], before[i][j]) << i << "," << j;
      }
    }
  }
}

TEST_F(MatInverse, PermutationIsItsOwnInverse) {
  const mat2 swap{{{0, 1}, {1, 0}}};
  mat2 inv{};
  bool ok = false;
  mat_inverse(mview(swap), mview(inv), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(inv, swap);
}

TEST_F(MatInverse, ZeroRowLeavesOutputAndReportsOnlyOnRequest) {
  mat3 m = hilbert3();
  m[1] = {0, 0, 0};
  mat3 out{};
  for (auto& row : out) row.fill(7.0);
  const mat3 untouched = out;

  bool ok = true;
  mat_inverse(mview(m), mview(out), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);

  ok = true;
  mat_inverse(mview(m), mview(out), &ok, true);
  EXPECT_FALSE(ok);
  EXPECT_EQ(out, untouched);
  ASSERT_EQ(out_io_buffer_num_lines(), 2);
  EXPECT_NE(out_io_buffer_get_line(1).find("[ERROR"), std::string::npos);
  EXPECT_NE(out_io_buffer_get_line(1).find("mat_inverse"), std::string::npos);
  EXPECT_EQ(out_io_buffer_get_line(2), "    SINGULAR MATRIX.");
}

TEST_F(MatInverse, SingularWithoutZeroRowIsNotDetected) {
  const mat2 m{{{1, 1}, {1, 1}}};
  mat2 inv{};
  bool ok = false;
  mat_inverse(mview(m), mview(inv), &ok, true);
  EXPECT_TRUE(ok);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
  double biggest = 0;
  for (const auto& row : inv) {
    for (double v : row) biggest = std::max(biggest, std::abs(v));
  }
  EXPECT_GT(biggest, 1e19);
}

TEST(Determinant, KnownMatrices) {
  // 2x2 closed form, exactly as a*d - b*c rounds.
  const mat2 m2{{{0.1, 0.2}, {0.3, 0.7}}};
  EXPECT_EQ(determinant(mview(m2)), 0.1 * 0.7 - 0.2 * 0.3);

  const mat3 exchange{{{0, 1, 0}, {1, 0, 0}, {0, 0, 1}}};
  EXPECT_EQ(determinant(mview(exchange)), -1.0);

  EXPECT_NEAR(determinant(mview(hilbert3())), 1.0 / 2160, 1e-16);

  // Upper triangular (diagonal 2, 3, 5, 7) with its first row moved last: a
  // cycle of four rows is odd, so det = -210.
  const std::array<std::array<double, 4>, 4> rotated{
      {{0, 3, 1, 4}, {0, 0, 5, 9}, {0, 0, 0, 7}, {2, 8, 6, 1}}};
  EXPECT_NEAR(determinant(mview(rotated)), -210.0, 1e-12);

  const std::array<std::array<double, 1>, 1> one{{{-4.5}}};
  EXPECT_EQ(determinant(mview(one)), -4.5);
}

TEST(Determinant, ZeroRowAndEmptyMatrix) {
  mat6_t m = general6();
  m[4].fill(0.0);
  EXPECT_EQ(determinant(mview(m)), 0.0);

  mat3 h = hilbert3();
  h[0].fill(0.0);
  EXPECT_EQ(determinant(mview(h)), 0.0);

  EXPECT_EQ(determinant(numerical::mat_view<const double>(nullptr, 0, 0)), 1.0);
}
