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

TEST(MatScaleP0, ViewFormScalesEvenViewRowsOfAnyStorage) {
  // Column-major storage: element (i, j) of the view is a[(i-1) + 6 (j-1)].
  std::vector<double> a(36), out(36, -1.0);
  for (int k = 0; k < 36; ++k) a[k] = k + 1.0;
  mat_scale_p0(mat_view<const double>(a.data(), 6, 6), mat_view<double>(out.data(), 6, 6), 4.0);
  for (int k = 0; k < 36; ++k) {
    const int row = k % 6 + 1;
    EXPECT_EQ(out[k], row % 2 == 0 ? (k + 1.0) / 4 : k + 1.0) << k;
  }
  // In place, inverted: back to the start.
  mat_scale_p0(mat_view<const double>(out.data(), 6, 6), mat_view<double>(out.data(), 6, 6), 4.0, true);
  EXPECT_EQ(out, a);
}

TEST(MatScaleP0, WrongSizeWritesErrorAndGivesZeros) {
  std::vector<double> m(16, 3.0), copy(16, -1.0), z(16, -1.0);
  const mat_view<const double> in(m.data(), 4, 4);
  // Without a ratio any size is fine and nothing is written.
  testing::internal::CaptureStdout();
  mat_scale_p0(in, mat_view<double>(copy.data(), 4, 4), std::nullopt);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(copy, m);

  const bool saved = global_com.stop_on_error;
  global_com.stop_on_error = false;
  testing::internal::CaptureStdout();
  mat_scale_p0(in, mat_view<double>(z.data(), 4, 4), 2.0);
  const std::string out = testing::internal::GetCapturedStdout();
  global_com.stop_on_error = saved;

  EXPECT_EQ(out, " ERROR IN MAT_SCALE_P0: MATRIX SIZE NOT 6X6\n");
  EXPECT_EQ(z, std::vector<double>(16, 0.0));
}

TEST(MatScaleP0DeathTest, WrongSizeStopsWhenStopOnErrorIsSet) {
  ASSERT_TRUE(global_com.stop_on_error);
  std::vector<double> m(16, 1.0), out(16);
  EXPECT_EXIT(mat_scale_p0(mat_view<const double>(m.data(), 4, 4), mat_view<double>(out.data(), 4, 4), 2.0),
              exited_with_failure, "");
}
