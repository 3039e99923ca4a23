#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "sim_utils/matrix/matrix_types.hpp"

using namespace sim_utils;

namespace {

using mat2 = std::array<std::array<double, 2>, 2>;

mat6_t unit6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1.0;
  return m;
}

mat6_t drift(double len) {
  mat6_t m = unit6();
  m[0][1] = len;
  m[2][3] = len;
  m[4][5] = 0.3 * len;
  return m;
}

// Thin quadrupole focusing in x, defocusing in y.
mat6_t thin_quad(double k) {
  mat6_t m = unit6();
  m[1][0] = -k;
  m[3][2] = k;
  return m;
}

// Thin skew quadrupole (couples x and y) and a thin kick coupling x and pz;
// both are kicks from a quadratic generator, hence symplectic.
mat6_t thin_skew(double ks) {
  mat6_t m = unit6();
  m[1][2] = -ks;
  m[3][0] = -ks;
  return m;
}
mat6_t thin_dispersive(double theta) {
  mat6_t m = unit6();
  m[1][5] = -theta;
  m[4][0] = theta;
  return m;
}

mat6_t mul(const mat6_t& a, const mat6_t& b) {
  mat6_t c{};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      for (int l = 0; l < 6; ++l) c[i][j] += a[i][l] * b[l][j];
    }
  }
  return c;
}

// A coupled one-turn-like map built from symplectic elements.
mat6_t beamline() {
  mat6_t m = unit6();
  m = mul(drift(1.7), m);
  m = mul(thin_quad(0.8), m);
  m = mul(drift(0.6), m);
  m = mul(thin_skew(0.25), m);
  m = mul(drift(2.3), m);
  m = mul(thin_dispersive(0.12), m);
  m = mul(thin_quad(-0.55), m);
  m = mul(drift(1.1), m);
  return m;
}

double max_diff(const mat6_t& a, const mat6_t& b) {
  double d = 0;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) d = std::max(d, std::abs(a[i][j] - b[i][j]));
  }
  return d;
}

// Momentum rows (px, py, pz) divided by r, by hand.
mat6_t divide_momentum_rows(mat6_t m, double r) {
  for (int i : {1, 3, 5}) {
    for (double& v : m[i]) v /= r;
  }
  return m;
}

mat6_t perturbed(mat6_t m, double eps) {
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) m[i][j] += eps * std::cos(2.1 * i + 0.9 * j);
  }
  return m;
}

}  // namespace

TEST(MatSympConj, TwoByTwoAndDrift) {
  const mat2 m{{{1, 2}, {3, 4}}};
  mat2 c{};
  mat_symp_conj(mview(m), mview(c));
  EXPECT_EQ(c, (mat2{{{4, -2}, {-3, 1}}}));

  EXPECT_EQ(mat_symp_conj(drift(2.5)), drift(-2.5));
}

TEST(MatSympConj, IsTheInverseOfASymplecticMatrix) {
  const mat6_t m = beamline();
  EXPECT_LT(max_diff(mul(mat_symp_conj(m), m), unit6()), 1e-13);
  EXPECT_LT(max_diff(mul(m, mat_symp_conj(m)), unit6()), 1e-13);

  mat6_t in_place = m;
  mat_symp_conj(mview(in_place), mview(in_place));
  EXPECT_EQ(in_place, mat_symp_conj(m));
}

TEST(MatSympError, SymplecticProductsAreExactUpToRounding) {
  EXPECT_LT(mat_symp_error(mview(beamline())), 1e-13);
  EXPECT_LT(mat_symp_error(mview(mul(thin_skew(1.5), drift(4.0)))), 1e-13);
  // The same map with its momentum rows referred to another momentum is only
  // symplectic once the ratio is given.
  const mat6_t scaled = divide_momentum_rows(beamline(), 1.5);
  EXPECT_GT(mat_symp_error(mview(scaled)), 0.1);
  EXPECT_LT(mat_symp_error(mview(scaled), 1.5), 1e-13);
}

TEST(MatSympError, DeviationOfTwiceUnit) {
  const mat2 m{{{2, 0}, {0, 2}}};
  mat2 dev{};
  EXPECT_EQ(mat_symp_error(mview(m), std::nullopt, mview(dev)), 3.0);
  EXPECT_EQ(dev, (mat2{{{0, -3}, {3, 0}}}));

  // No elements at all: the maximum stays at the most negative double.
  EXPECT_EQ(mat_symp_error(mat_view<const double>(nullptr, 0, 0)), -1.7976931348623157e308);
}

TEST(MatSymplectify, TwoByTwoDiagonal) {
  const mat2 m{{{2, 0}, {0, 1}}};
  mat2 s{};
  mat_symplectify(mview(m), mview(s));
  EXPECT_NEAR(s[0][0], 1.4, 1e-15);
  EXPECT_NEAR(s[1][1], 5.0 / 7.0, 1e-15);
  EXPECT_EQ(s[0][1], 0.0);
  EXPECT_EQ(s[1][0], 0.0);

  mat_symplectify(mview(m), mview(s), std::nullopt, 0.0);
  EXPECT_EQ(s, (mat2{{{1, 0}, {0, 1}}}));
}

TEST(MatSymplectify, RepairsAPerturbedMapAndKeepsAnExactOne) {
  const mat6_t m = beamline();
  mat6_t s{};
  mat_symplectify(mview(m), mview(s));
  EXPECT_LT(max_diff(s, m), 1e-13);

  const mat6_t p = perturbed(m, 1e-6);
  ASSERT_GT(mat_symp_error(mview(p)), 1e-7);
  mat_symplectify(mview(p), mview(s));
  EXPECT_LT(mat_symp_error(mview(s)), 1e-13);
  EXPECT_LT(max_diff(s, m), 1e-4);  // the correction is of the perturbation's order

  mat6_t in_place = p;
  mat_symplectify(mview(in_place), mview(in_place));
  EXPECT_EQ(in_place, s);
}

TEST(MatSymplectify, WorksAtTheCommonReferenceMomentum) {
  const double r = 0.8;
  const mat6_t scaled = divide_momentum_rows(beamline(), r);
  mat6_t s{};
  mat_symplectify(mview(perturbed(scaled, 1e-6)), mview(s), r);
  EXPECT_LT(mat_symp_error(mview(s), r), 1e-13);
  EXPECT_LT(max_diff(s, scaled), 1e-4);
}

TEST(MatSymp, SizeErrorsReportAndLeaveOutputs) {
  const output_mod_com_struct saved_out = out_io_com;
  const global_common_struct saved_global = global_com;
  global_com.stop_on_error = false;
  out_io_print_and_capture_setup(false, "BUFFERED", false);
  out_io_buffer_reset();

  std::vector<double> odd(25, 1.0);
  std::vector<double> out(25, 7.0);
  mat_symp_conj({odd.data(), 5, 5}, {out.data(), 5, 5});
  EXPECT_EQ(out, std::vector<double>(25, 7.0));
  ASSERT_EQ(out_io_buffer_num_lines(), 2);
  EXPECT_NE(out_io_buffer_get_line(1).find("[FATAL"), std::string::npos);
  EXPECT_NE(out_io_buffer_get_line(1).find("mat_symp_conj"), std::string::npos);
  EXPECT_EQ(out_io_buffer_get_line(2), "    ARRAY SIZE IS NOT EVEN!");

  testing::internal::CaptureStdout();
  mat_symp_error({odd.data(), 5, 5});
  mat_symplectify({odd.data(), 4, 4}, {out.data(), 5, 5});
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " ERROR IN MAT_SYMP_ERROR: MATRIX DOES NOT HAVE EVEN SIZE\n"
            " ERROR IN MAT_SYMPLECTIFY: UNEQUAL MATRIX SIZES.\n");
  EXPECT_EQ(out, std::vector<double>(25, 7.0));

  out_io_com = saved_out;
  global_com = saved_global;
}

TEST(MatSympDeathTest, OddSizeStopsTheRunByDefault) {
  std::vector<double> odd(9, 1.0);
  std::vector<double> out(9, 0.0);
  // The message goes to standard output, which the matcher does not see.
  const auto run = [&] {
    dup2(2, 1);
    mat_symp_conj({odd.data(), 3, 3}, {out.data(), 3, 3});
  };
  EXPECT_EXIT(run(), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
              "ARRAY SIZE IS NOT EVEN!");
}
