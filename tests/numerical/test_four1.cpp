#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "numerical/four1.hpp"
#include "stop_support.hpp"

using namespace numerical;

namespace {

using numerical_test::expect_stop;
using numerical_test::stdout_to_stderr;

bool failed(int st) { return !(WIFEXITED(st) && WEXITSTATUS(st) == 0); }

std::vector<cplx> random_vector(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> v(n);
  for (auto& z : v) z = {u(gen), u(gen)};
  return v;
}

// X(f) = sum_m x(m) exp(isign 2 pi i m f / n), summed in long double with the
// angle reduced exactly (m f mod n).
std::vector<cplx> direct_dft(const std::vector<cplx>& x, int isign) {
  const int n = static_cast<int>(x.size());
  const long double twopi = 6.283185307179586476925286766559L;
  std::vector<cplx> out(n);
  for (int f = 0; f < n; ++f) {
    long double re = 0, im = 0;
    for (int m = 0; m < n; ++m) {
      const long double ang = isign * twopi * static_cast<long double>((static_cast<long>(m) * f) % n) / n;
      const long double c = std::cos(ang), s = std::sin(ang);
      re += x[m].real() * c - x[m].imag() * s;
      im += x[m].real() * s + x[m].imag() * c;
    }
    out[f] = {static_cast<double>(re), static_cast<double>(im)};
  }
  return out;
}

double max_diff(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  double m = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
  return m;
}

}  // namespace

TEST(Four1, MatchesDirectTransformForBothSigns) {
  // Lengths cover n = 1, odd and even powers (m1 = 2 m2 and m1 = 4 m2).
  for (int n : {1, 2, 4, 8, 16, 32, 64, 256, 1024}) {
    for (int isign : {1, -1}) {
      auto data = random_vector(n, 100 + n);
      const auto expected = direct_dft(data, isign);
      four1_dp(data, isign);
      EXPECT_LT(max_diff(data, expected), 1e-13 * std::sqrt(n) * std::log2(2 * n)) << n << " " << isign;
    }
  }
}

TEST(Four1, FollowsSignConventionOnUnitVectors) {
  const cplx i(0.0, 1.0);
  struct Case {
    std::vector<cplx> in;
    int isign;
    std::vector<cplx> out;
  };
  const std::vector<Case> cases = {
      {{1, 0, 0, 0}, 1, {1, 1, 1, 1}},
      {{0, 1, 0, 0}, 1, {1, i, -1.0, -i}},
      {{0, 1, 0, 0}, -1, {1, -i, -1.0, i}},
      {{cplx(2, 1), cplx(0.5, -3)}, 1, {cplx(2.5, -2), cplx(1.5, 4)}},
      {{cplx(2, 1), cplx(0.5, -3)}, -1, {cplx(2.5, -2), cplx(1.5, 4)}},
      {{cplx(0.25, -7)}, -1, {cplx(0.25, -7)}},
  };
  for (const auto& c : cases) {
    auto data = c.in;
    four1_dp(data, c.isign);
    EXPECT_LT(max_diff(data, c.out), 1e-15) << c.in.size() << " " << c.isign;
  }
}

TEST(Four1, QuarterTurnComesFromTheTwiddleRecurrence) {
  // By the recurrence the quarter-turn factor is (1 - 2 sin^2(pi/4), +-1):
  // sin(pi/4) rounds to 0.7071067811865475 and its square to
  // 0.4999999999999999, so the real part is 2^-52 where cos(pi/2) would give
  // 6.1e-17. For n = 4 (m1 = 4, m2 = 1) it is the row transform's stage
  // twiddle; for n = 8 (m1 = 4, m2 = 2) with the impulse at position 3 it is
  // the four-step twiddle of row 3, the row transforms multiplying it by 1.
  const double eps = 0x1p-52;
  struct Case {
    int n, at, isign;
    std::vector<cplx> out;
  };
  const std::vector<Case> cases = {
      {4, 2, 1, {{1, 0}, {eps, 1}, {-1, 0}, {-eps, -1}}},
      {4, 2, -1, {{1, 0}, {eps, -1}, {-1, 0}, {-eps, 1}}},
      {8, 3, 1, {{1, 0}, {eps, 1}, {-1, 0}, {-eps, -1}, {1, 0}, {eps, 1}, {-1, 0}, {-eps, -1}}},
      {8, 3, -1, {{1, 0}, {eps, -1}, {-1, 0}, {-eps, 1}, {1, 0}, {eps, -1}, {-1, 0}, {-eps, 1}}},
  };
  for (const auto& c : cases) {
    std::vector<cplx> data(static_cast<std::size_t>(c.n));
    data[static_cast<std::size_t>(c.at - 1)] = 1.0;
    four1_dp(data, c.isign);
    for (int k = 0; k < c.n; ++k) {
      EXPECT_EQ(data[k].real(), c.out[k].real()) << c.n << " " << c.isign << " " << k;
      EXPECT_EQ(data[k].imag(), c.out[k].imag()) << c.n << " " << c.isign << " " << k;
    }
  }
}

TEST(Four1, KeepsParsevalAndRoundTripsToNTimesInput) {
  const int n = 512;
  const auto x = random_vector(n, 5);
  auto data = x;
  four1_dp(data, 1);
  double ex = 0.0, eX = 0.0;
  for (int k = 0; k < n; ++k) {
    ex += std::norm(x[k]);
    eX += std::norm(data[k]);
  }
  EXPECT_NEAR(eX, n * ex, 1e-12 * n * ex);
  four1_dp(data, -1);
  for (auto& z : data) z /= n;
  EXPECT_LT(max_diff(data, x), 1e-14);
}

TEST(Four1, TransformsStridedVectorInPlace) {
  const int n = 64;
  const auto x = random_vector(n, 9);
  std::vector<cplx> store(3 * n, cplx(-5.0, 5.0));
  for (int k = 0; k < n; ++k) store[3 * k + 1] = x[k];
  four1_dp(zvec(store.data() + 1, n, 3), -1);
  const auto expected = direct_dft(x, -1);
  for (int k = 0; k < n; ++k) {
    EXPECT_LT(std::abs(store[3 * k + 1] - expected[k]), 1e-13) << k;
    EXPECT_EQ(store[3 * k], cplx(-5.0, 5.0));
    EXPECT_EQ(store[3 * k + 2], cplx(-5.0, 5.0));
  }
}

TEST(Fourrow, TransformsEveryRowOfAMatrix) {
  const int rows = 3, cols = 16;
  nr_matrix<cplx> m(rows, cols);
  std::vector<std::vector<cplx>> in(rows);
  for (int r = 0; r < rows; ++r) {
    in[r] = random_vector(cols, 40 + r);
    for (int c = 0; c < cols; ++c) m(r + 1, c + 1) = in[r][c];
  }
  fourrow_dp(m, 1);
  for (int r = 0; r < rows; ++r) {
    const auto expected = direct_dft(in[r], 1);
    std::vector<cplx> got(cols);
    for (int c = 0; c < cols; ++c) got[c] = m(r + 1, c + 1);
    EXPECT_LT(max_diff(got, expected), 1e-14) << r;
  }
  // No rows: nothing to do and nothing to touch.
  fourrow_dp(zmat(nullptr, 0, 8), 1);
}

TEST(FourDeath, LengthNotPowerOfTwoOrZeroStops) {
  for (int n : {3, 6, 12}) {
    std::vector<cplx> data(n);
    EXPECT_EXIT(stdout_to_stderr([&] { four1_dp(data, 1); }), [](int) { return true; },
                " nrerror: an assertion failed with this tag:n must be a power of 2 in four1_dp\n")
        << n;
  }
  nr_matrix<cplx> m(2, 5);
  EXPECT_EXIT(stdout_to_stderr([&] { fourrow_dp(m, 1); }), [](int) { return true; },
              " nrerror: an assertion failed with this tag:n must be a power of 2 in fourrow_dp\n");

  std::vector<cplx> empty;
  EXPECT_EXIT(stdout_to_stderr([&] { four1_dp(empty, 1); }), failed,
              " nrerror: four1_dp: data of length 0 has no transform\n");
}
