#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <optional>
#include <string>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/matrix/mat_scale_p0.hpp"

using namespace sim_utils;

namespace {

using mat6 = std::array<std::array<double, 6>, 6>;

// Distinct entries, so that a wrong row or column shows.
mat6 sample_mat6() {
  mat6 m{};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) m[i][j] = 10 * (i + 1) + (j + 1) + 0.25;
  }
  return m;
}

bool exited_with_failure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

}  // namespace

TEST(MatScaleP0, ScalesOnlyTheMomentumRows) {
  const mat6 m = sample_mat6();
  const mat6 halved = mat_scale_p0(m, 2.0);
  const mat6 doubled = mat_scale_p0(m, 2.0, true);
  for (int i = 0; i < 6; ++i) {
    const bool momentum_row = (i == 1 || i == 3 || i == 5);  // px, py, pz
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(halved[i][j], momentum_row ? m[i][j] / 2 : m[i][j]) << i << "," << j;
      EXPECT_EQ(doubled[i][j], momentum_row ? m[i][j] * 2 : m[i][j]) << i << "," << j;
    }
  }
}

TEST(MatScaleP0, NoRatioOrUnitRatioCopies) {
  const mat6 m = sample_mat6();
  EXPECT_EQ(mat_scale_p0(m), m);
  EXPECT_EQ(mat_scale_p0(m, 1.0), m);
  EXPECT_EQ(mat_scale_p0(m, 1.0, true), m);
}

TEST(MatScaleP0, InvertUndoesScaling) {
  const mat6 m = sample_mat6();
  const mat6 back = mat_scale_p0(mat_scale_p0(m, 3.0), 3.0, true);
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(back[i][j], m[i][j]);
  }
}

TEST(MatScaleP0, GeneralMatrixIsColumnMajor) {
  real_matrix m{6, 6, {}};
  for (int k = 0; k < 36; ++k) m.a.push_back(k + 1.0);
  const real_matrix s = mat_scale_p0(m, 4.0);
  ASSERT_EQ(s.n_rows, 6);
  ASSERT_EQ(s.n_cols, 6);
  for (int k = 0; k < 36; ++k) {
    const int row = k % 6;  // column-major storage
    EXPECT_EQ(s.a[k], row % 2 == 1 ? (k + 1.0) / 4 : k + 1.0) << k;
  }
}

TEST(MatScaleP0, WrongSizeWritesErrorAndGivesZeros) {
  real_matrix m{4, 4, std::vector<double>(16, 3.0)};
  // Without a ratio any size is fine and nothing is written.
  testing::internal::CaptureStdout();
  const real_matrix copy = mat_scale_p0(m, std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(copy.a, m.a);

  const bool saved = global_com.stop_on_error;
  global_com.stop_on_error = false;
  testing::internal::CaptureStdout();
  const real_matrix z = mat_scale_p0(m, 2.0);
  const std::string out = testing::internal::GetCapturedStdout();
  global_com.stop_on_error = saved;

  EXPECT_EQ(out, " ERROR IN MAT_SCALE_P0: MATRIX SIZE NOT 6X6\n");
  EXPECT_EQ(z.n_rows, 4);
  EXPECT_EQ(z.n_cols, 4);
  EXPECT_EQ(z.a, std::vector<double>(16, 0.0));
}

TEST(MatScaleP0DeathTest, WrongSizeStopsWhenStopOnErrorIsSet) {
  ASSERT_TRUE(global_com.stop_on_error);
  const real_matrix m{4, 4, std::vector<double>(16, 1.0)};
  EXPECT_EXIT(mat_scale_p0(m, 2.0), exited_with_failure, "");
}
