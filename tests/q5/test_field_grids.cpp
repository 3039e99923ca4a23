#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>

#include "q-5/code/ring/injection_field_grids.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using q5::mat3;
using q5::vec3;

// Linear field in G of a point in cm.
vec3 linear_b(double x, double y, double z) {
  return {3.0 + 0.5 * x - 0.25 * y + 0.125 * z, -7.0 + 0.75 * x + 1.5 * y - 0.5 * z, 2.0 - 0.375 * x + 0.625 * y + z};
}

class FieldGrids : public ::testing::Test {
protected:
  void SetUp() override {
    saved = q5::field_file;
    saved_width = q5::inflector_width;
    saved_field = q5::inflector_field;
    q5::injection_grid_state = {};
  }
  void TearDown() override {
    q5::field_file = saved;
    q5::inflector_width = saved_width;
    q5::inflector_field = saved_field;
    q5::injection_grid_state = {};
  }
  // Layout-2 grid, spacing 0.5 cm: x -5..5, y 0..2, z -1..1.
  std::string write_linear_grid() {
    const std::string path = test_support::temp_path("grid2.dat");
    std::ofstream f(path);
    f << "# x y z Bx By Bz\n          \n";
    for (int i = 0; i <= 20; ++i)
      for (int j = 0; j <= 4; ++j)
        for (int k = 0; k <= 4; ++k) {
          const double x = -5 + 0.5 * i, y = 0.5 * j, z = -1 + 0.5 * k;
          const vec3 b = linear_b(x, y, z);
          f << "  " << x << ' ' << y << ' ' << z << ' ' << b[0] << ' ' << b[1] << ' ' << b[2] << '\n';
        }
    return path;
  }
  std::array<q5::field_file_struct, 3> saved;
  double saved_width = 0, saved_field = 0;
};

TEST_F(FieldGrids, LinearFieldOfALayout2GridIsExactAndMirroredInY) {
  q5::field_file[1] = {write_linear_grid(), 0.5, 0.0, 2, 0};
  q5::field_grid_struct grid;
  vec3 cmin;
  ASSERT_TRUE(q5::read_field(1, grid, cmin));
  EXPECT_EQ(grid.nx, 21);
  EXPECT_EQ(grid.ny, 5);
  EXPECT_EQ(grid.nz, 5);
  EXPECT_EQ(cmin, (vec3{-5, 0, -1}));
  q5::compute_derivatives(1, grid);
  for (const vec3& p : {vec3{-4.9, 0.3, -0.8}, vec3{1.27, 1.9, 0.61}, vec3{5.0, 2.0, 1.0}, vec3{4.99, 1.2, 0.999}}) {
    for (double sy : {1.0, -1.0}) {
      vec3 y = {p[0], sy * p[1], p[2]}, B;
      mat3 dB, d2B;
      int err = -1;
      q5::get_field(1, y, grid, B, dB, d2B, err);
      EXPECT_EQ(err, 0);
      const vec3 ref = linear_b(p[0], p[1], p[2]);
      EXPECT_NEAR(B[0], sy * ref[0], 1e-12 * 10);
      EXPECT_NEAR(B[1], ref[1], 1e-12 * 10);
      EXPECT_NEAR(B[2], ref[2], 1e-12 * 10);
      EXPECT_NEAR(dB[1][0], 0.75, 1e-12);
      EXPECT_NEAR(dB[2][2], 1.0, 1e-12);
      EXPECT_NEAR(d2B[0][1], 0.0, 1e-12);
    }
  }
}

// Beside the grid in x or y, on either side, a muon sees the field of the
// nearest edge point; beyond its ends in z, none.
TEST_F(FieldGrids, EdgesClampOnBothSidesOrGiveZeroBeyondZ) {
  q5::field_file[1] = {write_linear_grid(), 0.5, 0.0, 2, 0};
  q5::field_grid_struct grid;
  vec3 cmin;
  ASSERT_TRUE(q5::read_field(1, grid, cmin));
  q5::compute_derivatives(1, grid);
  mat3 dB, d2B;
  struct {
    vec3 y;
    vec3 b;
    int err;
  } cases[] = {
      {{-6.0, 1.0, 0.0}, linear_b(-5.0, 1.0, 0.0), 0},  // below along x: first x plane, no correction
      {{-5.2, 1.0, 0.0}, linear_b(-5.0, 1.0, 0.0), 0},  // just below x: the same edge
      {{6.0, 1.0, 0.0}, linear_b(5.0, 1.0, 0.0), 0},    // above along x: last plane
      {{5.6, 2.0, 0.0}, linear_b(5.0, 2.0, 0.0), 0},    // above along x at the last row
      {{1.0, 3.0, 0.0}, linear_b(1.0, 2.0, 0.0), 0},    // above along y: last row
      {{5.0, 3.0, 0.0}, linear_b(5.0, 2.0, 0.0), 0},    // above along y at the last plane
      {{7.0, 3.0, 0.0}, linear_b(5.0, 2.0, 0.0), 0},    // beyond a corner: the corner point
      {{1.0, 1.0, 5.0}, {0, 0, 0}, -1},                 // beyond z: error code untouched
  };
  for (auto& c : cases) {
    vec3 B;
    int err = -1;
    q5::get_field(1, c.y, grid, B, dB, d2B, err);
    EXPECT_EQ(err, c.err);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(B[k], c.b[k], 1e-12);
  }
}

TEST_F(FieldGrids, NoGridsGiveZeroAndUniformInflectorModel) {
  q5::field_file[1] = {"none", 0.5, 0.0, 2, 0};
  q5::field_file[2] = {"none", 0.5, 0.0, 2, 0};
  vec3 x = {1.0, 2.0, 3.0}, B;
  mat3 dB, d2B;
  int err = 0;
  q5::get_q5_fields(x, B, dB, d2B, err);
  EXPECT_EQ(err, -1);
  EXPECT_EQ(B, (vec3{0, 0, 0}));
  EXPECT_EQ(x, (vec3{1.0 + 718.9f, 2.0, 3.0 - 430.0}));
  // uniform inflector model (type 4), scaled to the run's inflector field
  q5::injection_grid_state = {};
  q5::field_file[2] = {"uniform", 0.5, 0.01, 4, 0};
  q5::inflector_field = 0.5;
  x = {1.0, 2.0, 300.0};
  q5::get_q5_fields(x, B, dB, d2B, err);
  const double f = 0.5 * 1.4512990713119507 / 1.4697999954223633;
  EXPECT_DOUBLE_EQ(B[0], 10000.0 * 2.0 * 0.01 * f);
  EXPECT_NEAR(B[1], (14698.0 - 10000.0 * 1.0 * 0.01) * f, 1e-9);
  EXPECT_EQ(B[2], 0.0);
}

TEST_F(FieldGrids, HookConvertsGaussToTeslaFromTheFirstEntrance) {
  q5::field_file[1] = {"none", 0.5, 0.0, 2, 0};
  q5::field_file[2] = {"uniform", 0.5, 0.0, 4, 0};
  q5::inflector_field = 2.0;
  kesp::ele_struct ele;
  ele.name = "INFLECTOR";
  ele.key = kesp::drift;
  ele.s = 10.0;
  ele.value[kesp::l] = 2.0;
  kesp::lat_param_struct param;
  kesp::coord_struct orb;
  auto field_at = [&](double s) {
    kesp::em_field_struct f;
    q5::em_field_custom_inj(ele, param, s, 0.0, orb, true, f, false, nullptr, false, true, false, std::nullopt,
                            nullptr);
    return f;
  };
  // The first entrance fixes the origin at s = 8 m; z = 100 s - 430 cm, so the
  // uniform inflector field (z > -170 cm) starts beyond s = 2.6 m.
  EXPECT_EQ(field_at(0.0).B[1], 0.0);
  EXPECT_EQ(q5::injection_grid_state.zoff, 8.0);
  const double by = field_at(3.0).B[1];
  EXPECT_NEAR(by, -9.999999747378752e-05 * 14698.0 * 2.0 * 1.4512990713119507 / 1.4697999954223633,
              1e-12);  // G to T in single precision
  EXPECT_NEAR(by, -2.0 * 1.4513, 1e-3);  // the magic field times the inflector setting, reversed
  ele.name = "SKIP";
  EXPECT_EQ(field_at(3.0).B, (vec3{0, 0, 0}));
  EXPECT_EQ(ele.field_calc, kesp::kesp_standard);  // no grid: the field calculation is left alone
}

TEST_F(FieldGrids, BadGridFilesAreRefused) {
  const bool saved_stop = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  const std::string path = test_support::temp_path("bad.dat");
  {
    std::ofstream f(path);
    f << "  1.0 2.0 3.0 4.0 5.0\n";
  }
  q5::field_grid_struct grid;
  vec3 cmin;
  const struct {
    int type;
    double spacing;
  } cases[] = {{2, 0.5}, {5, 0.5}, {1, 0.0}, {2, 1.5}};  // short line, layout, spacing outside (0, 1]
  for (const auto& c : cases) {
    q5::field_file[1] = {path, c.spacing, 0.0, c.type, 0};
    EXPECT_FALSE(q5::read_field(1, grid, cmin)) << c.type << ' ' << c.spacing;
  }
  sim_utils::global_com.stop_on_error = saved_stop;
}

}  // namespace
