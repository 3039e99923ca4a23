#include "sim_utils/math/random_mod.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"

using namespace sim_utils;

namespace {

// Every test starts from a default state that was never seeded and leaves
// the process-wide records as it found them.
class RandomMod : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_state_ = ran_state_dflt;
    saved_global_ = global_com;
    saved_out_ = out_io_com;
    ran_state_dflt = random_state_struct{};
  }
  void TearDown() override {
    ran_state_dflt = saved_state_;
    global_com = saved_global_;
    out_io_com = saved_out_;
  }
  // Messages go to the capture buffer only; errors do not stop the run.
  static void capture_messages() {
    global_com.stop_on_error = false;
    out_io_print_and_capture_setup(false, "BUFFERED", false);
    out_io_buffer_reset();
  }

  random_state_struct saved_state_;
  global_common_struct saved_global_;
  output_mod_com_struct saved_out_;
};

double uniform(random_state_struct* s = nullptr, int dim = 1) {
  double u = -1;
  ran_uniform_scalar(u, s, dim);
  return u;
}

double gauss(random_state_struct* s = nullptr, int dim = 1) {
  double g = -99;
  ran_gauss_scalar(g, s, dim);
  return g;
}

}  // namespace

TEST_F(RandomMod, SeedOneGivesReferenceDeviates) {
  ran_seed_put(1);
  EXPECT_EQ(uniform(), 0.22518619894981384);
  EXPECT_EQ(uniform(), 0.32563847303390503);
  EXPECT_EQ(uniform(), 0.5471681952476501);
}

// The minimal standard generator's published check: 10000 steps from 1.
TEST_F(RandomMod, ParkMillerWordMatchesMinimalStandardCheck) {
  random_state_struct s;
  s.lcg_word = 1;
  s.shift_word = 1;
  s.uniform_scale = 1;
  for (int i = 0; i < 10000; ++i) uniform(&s);
  EXPECT_EQ(s.lcg_word, 1043618065);
}

TEST_F(RandomMod, SeedSignDoesNotChangeSequenceButIsKept) {
  for (int seed : {1, 12345, 2147483647}) {
    random_state_struct pos;
    random_state_struct neg;
    ran_seed_put(seed, &pos);
    ran_seed_put(-seed, &neg);
    int got = 0;
    ran_seed_get(&got, &neg);
    EXPECT_EQ(got, -seed);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(uniform(&pos), uniform(&neg)) << "seed " << seed << " draw " << i;
  }
}

TEST_F(RandomMod, FirstDrawSeedsDefaultStateFromClockReproducibly) {
  EXPECT_EQ(ran_state_dflt.shift_word, -1);
  const double first = uniform();
  int seed = 0;
  ran_seed_get(&seed);
  // month + 11 day + 111 hour + 1111 minute + 11111 second + 111111 ms
  EXPECT_GE(seed, 1 + 11);
  EXPECT_LE(seed, 12 + 11 * 31 + 111 * 23 + 1111 * 59 + 11111 * 60 + 111111 * 999);
  ran_seed_put(seed);
  EXPECT_EQ(uniform(), first);
}

TEST_F(RandomMod, UniformDeviatesAreSinglePrecisionInOpenUnitInterval) {
  ran_seed_put(4711);
  const int n = 1000000;
  double sum = 0;
  double sum2 = 0;
  for (int i = 0; i < n; ++i) {
    const double u = uniform();
    ASSERT_GT(u, 0.0);
    ASSERT_LE(u, 1 - 0x1p-24);
    ASSERT_EQ(static_cast<double>(static_cast<float>(u)), u);
    sum += u;
    sum2 += (u - 0.5) * (u - 0.5);
  }
  // 5 sigma of the sample mean and variance of U(0, 1).
  EXPECT_NEAR(sum / n, 0.5, 5 * std::sqrt(1.0 / 12 / n));
  EXPECT_NEAR(sum2 / n, 1.0 / 12, 5 * std::sqrt(1.0 / 180 / n));
}

TEST_F(RandomMod, GaussianMomentsForBothConverters) {
  const double p1 = std::erf(1 / std::sqrt(2.0));  // P(|X| < 1)
  for (const char* conv : {"exact", "quick"}) {
    random_state_struct s;
    ran_seed_put(97, &s);
    ran_gauss_converter(conv, std::nullopt, nullptr, nullptr, &s);
    const int n = 400000;
    double sum = 0;
    double sum2 = 0;
    int inside = 0;
    for (int i = 0; i < n; ++i) {
      const double g = gauss(&s);
      sum += g;
      sum2 += g * g;
      if (std::abs(g) < 1) ++inside;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0, 5 / std::sqrt(n)) << conv;
    EXPECT_NEAR(sum2 / n - mean * mean, 1, 5 * std::sqrt(2.0 / n)) << conv;
    EXPECT_NEAR(static_cast<double>(inside) / n, p1, 5 * std::sqrt(p1 * (1 - p1) / n)) << conv;
  }
}

// Polar Box-Muller: t = 2a - 1 from a pair of uniforms, r = t1^2 + t2^2 in
// (0, 1), f = sqrt(-2 ln r / r); t1 f is returned first and t2 f next.
TEST_F(RandomMod, ExactConverterFollowsPolarMethodOnTheUniformStream) {
  random_state_struct s;
  ran_seed_put(2024, &s);
  random_state_struct u = s;
  for (int pair = 0; pair < 200; ++pair) {
    double t1;
    double t2;
    double r;
    do {
      t1 = 2 * uniform(&u) - 1;
      t2 = 2 * uniform(&u) - 1;
      r = t1 * t1 + t2 * t2;
    } while (!(r > 0 && r < 1));
    const double f = std::sqrt(-2 * std::log(r) / r);
    ASSERT_EQ(gauss(&s), t1 * f) << "pair " << pair;
    ASSERT_EQ(gauss(&s), t2 * f) << "pair " << pair;
  }
}

// The quick converter inverts the 8-sigma truncated normal distribution by
// linear interpolation on a 1/25 sigma grid; its error in probability is at
// most h^2/8 max|phi'| = 0.04^2 / 8 * 0.242.
TEST_F(RandomMod, QuickConverterInvertsTruncatedNormalDistribution) {
  random_state_struct s;
  ran_seed_put(31, &s);
  ran_gauss_converter("quick", std::nullopt, nullptr, nullptr, &s);
  const double d = 2 * std::erf(4 * std::sqrt(2.0));
  for (int i = 0; i < 20000; ++i) {
    random_state_struct peek = s;
    const double u = uniform(&peek);
    const double x = gauss(&s);
    ASSERT_EQ(std::signbit(x), u <= 0.5) << u;
    ASSERT_NEAR(std::erf(std::abs(x) / std::sqrt(2.0)) / d, std::abs(u - 0.5), 4.9e-5) << u;
  }
}

TEST_F(RandomMod, SigmaCutClipsQuickAndRedrawsExact) {
  struct Case {
    const char* converter;
    double cut;
    bool clipped;  // values of exactly +-cut occur
  };
  for (const Case& c : {Case{"quick", 2, true}, Case{"exact", 2, false}, Case{"quick", -1, false}}) {
    random_state_struct s;
    ran_seed_put(5, &s);
    ran_gauss_converter(c.converter, c.cut, nullptr, nullptr, &s);
    const double limit = c.cut > 0 ? c.cut : 8;
    int at_cut = 0;
    for (int i = 0; i < 100000; ++i) {
      const double g = gauss(&s);
      if (c.clipped) {
        ASSERT_LE(std::abs(g), limit) << c.converter;
      } else {
        ASSERT_LT(std::abs(g), limit) << c.converter;
      }
      if (std::abs(g) == limit) ++at_cut;
    }
    EXPECT_EQ(at_cut > 0, c.clipped) << c.converter << " " << c.cut;
  }
}

TEST_F(RandomMod, SavedStateRepeatsUniformAndGaussianDraws) {
  for (const char* conv : {"exact", "quick"}) {
    ran_seed_put(77);
    ran_gauss_converter(conv);
    gauss();  // the exact converter now holds a second deviate
    random_state_struct saved;
    ran_default_state(nullptr, &saved);
    std::vector<double> first;
    for (int i = 0; i < 7; ++i) {
      first.push_back(gauss());
      first.push_back(uniform());
    }
    ran_default_state(&saved);
    for (std::size_t i = 0; i < first.size(); i += 2) {
      EXPECT_EQ(gauss(), first[i]) << conv;
      EXPECT_EQ(uniform(), first[i + 1]) << conv;
    }
  }
}

TEST_F(RandomMod, EngineAndConverterNamesRoundTrip) {
  capture_messages();
  std::string name;
  ran_engine(std::nullopt, &name);
  EXPECT_EQ(name, "pseudo");
  ran_engine("quasi   ", &name);  // trailing blanks do not count
  EXPECT_EQ(name, "pseudo");
  ran_engine(std::nullopt, &name);
  EXPECT_EQ(name, "quasi");
  ran_engine("Pseudo");  // names are case sensitive
  EXPECT_EQ(ran_state_dflt.engine, engine_quasi);
  ASSERT_EQ(out_io_buffer_num_lines(), 2);
  EXPECT_NE(out_io_buffer_get_line(1).find("[ERROR | "), std::string::npos);
  EXPECT_NE(out_io_buffer_get_line(1).find("ran_engine"), std::string::npos);
  EXPECT_EQ(out_io_buffer_get_line(2), "    BAD RANDOM NUMBER ENGINE NAME: Pseudo");

  out_io_buffer_reset();
  double cut = 0;
  ran_gauss_converter("limited", 3.0);
  ran_gauss_converter(std::nullopt, std::nullopt, &name, &cut);
  EXPECT_EQ(name, "quick");
  EXPECT_EQ(cut, 3.0);
  ran_gauss_converter("fast", 1.5, &name, &cut);  // getters see the state before the call
  EXPECT_EQ(name, "quick");
  EXPECT_EQ(cut, 3.0);
  EXPECT_EQ(ran_state_dflt.gauss_converter, converter_quick);
  EXPECT_EQ(ran_state_dflt.sigma_cut, 1.5);
  ASSERT_EQ(out_io_buffer_num_lines(), 2);
  EXPECT_EQ(out_io_buffer_get_line(2), "    BAD RANDOM NUMBER GAUSS_CONVERTER NAME: fast");
  ran_gauss_converter("exact", std::nullopt, &name);
  ran_gauss_converter(std::nullopt, std::nullopt, &name);
  EXPECT_EQ(name, "exact");
}

TEST_F(RandomMod, SwitchingToQuasiDropsHeldGaussian) {
  ran_seed_put(3);
  gauss();
  ASSERT_TRUE(ran_state_dflt.gauss_stored);
  ran_engine("quasi");
  EXPECT_FALSE(ran_state_dflt.gauss_stored);
}

TEST_F(RandomMod, SobolFirstPointsDoNotDependOnSeed) {
  const std::array<std::array<double, 6>, 4> expected = {{
      {0.5, 0.5, 0.5, 0.5, 0.5, 0.5},
      {0.25, 0.75, 0.25, 0.25, 0.75, 0.75},
      {0.75, 0.25, 0.75, 0.75, 0.25, 0.25},
      {0.375, 0.625, 0.125, 0.625, 0.125, 0.875},
  }};
  for (int seed : {1, 99}) {
    random_state_struct s;
    ran_engine("quasi", nullptr, &s);
    ran_seed_put(seed, &s);
    for (const auto& point : expected) {
      std::array<double, 6> x{};
      ran_uniform_vector(x, &s);
      EXPECT_EQ(x, point) << "seed " << seed;
    }
    // Scalar draws: dimension 1 advances, 2 to 6 read the current point.
    ran_seed_put(seed, &s);
    EXPECT_EQ(uniform(&s), 0.5);
    EXPECT_EQ(uniform(&s), 0.25);
    EXPECT_EQ(uniform(&s, 2), 0.75);
    EXPECT_EQ(uniform(&s, 6), 0.75);
    EXPECT_EQ(uniform(&s), 0.75);
  }
}

// Each dimension is a (0,1)-sequence in base 2: the origin with the first
// 2^k - 1 points, and every later aligned block of 2^k points, fill the 2^k
// equal bins once each.
TEST_F(RandomMod, SobolPointsStratifyEveryDimension) {
  constexpr int k = 10;
  constexpr int nbin = 1 << k;
  random_state_struct s;
  ran_engine("quasi", nullptr, &s);
  ran_seed_put(1, &s);
  std::array<std::vector<int>, 6> first;
  std::array<std::vector<int>, 6> block;
  for (auto& v : first) v.assign(nbin, 0);
  for (auto& v : block) v.assign(nbin, 0);
  for (int dim = 0; dim < 6; ++dim) first[dim][0] = 1;  // the origin
  for (int n = 1; n < 2 * nbin; ++n) {
    std::array<double, 6> x{};
    ran_uniform_vector(x, &s);
    for (int dim = 0; dim < 6; ++dim) {
      const int bin = static_cast<int>(x[dim] * nbin);
      ++(n < nbin ? first : block)[dim][bin];
    }
  }
  for (int dim = 0; dim < 6; ++dim) {
    for (int b = 0; b < nbin; ++b) {
      ASSERT_EQ(first[dim][b], 1) << "dim " << dim + 1 << " bin " << b;
      ASSERT_EQ(block[dim][b], 1) << "dim " << dim + 1 << " bin " << b;
    }
  }
}

// Bratley-Fox direction numbers from the primitive polynomials x + 1,
// x^2 + x + 1, x^3 + x + 1, x^3 + x^2 + 1, x^4 + x + 1, x^4 + x^3 + 1 and
// their initial values. Row j is seen as the step from a counter whose bits
// 1 .. j-1 are set.
TEST_F(RandomMod, SobolDirectionRowsFollowPolynomialRecurrence) {
  const unsigned m_init[6][4] = {{1}, {1, 1}, {1, 3, 7}, {1, 3, 3}, {1, 1, 3, 13}, {1, 1, 5, 9}};
  std::array<std::array<std::uint32_t, 6>, 31> v{};  // v[j][k], j = 1 .. 30
  for (int k = 0; k < 6; ++k) {
    const int sdeg = mdeg[k];
    for (int j = 1; j <= 30; ++j) {
      if (j <= sdeg) {
        v[j][k] = m_init[k][j - 1] << (30 - j);
        continue;
      }
      std::uint32_t x = v[j - sdeg][k] ^ (v[j - sdeg][k] >> sdeg);
      for (int l = 1; l < sdeg; ++l) {
        if ((static_cast<unsigned>(ip[k]) >> (sdeg - 1 - l)) & 1u) x ^= v[j - l][k];
      }
      v[j][k] = x;
    }
  }
  // The published check row.
  ASSERT_EQ(v[30], (std::array<std::uint32_t, 6>{0x33333333, 0x3D002D2D, 0x3003002B, 0x3003C311, 0x15491C49,
                                                  0x0CD03433}));

  for (int j = 1; j <= 30; ++j) {
    random_state_struct s;
    s.sobol_count = static_cast<int>((1u << (j - 1)) - 1);
    std::array<double, 6> x{};
    super_sobseq(x, &s);
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(static_cast<std::uint32_t>(s.sobol_int[k]), v[j][k]) << "row " << j << " dim " << k + 1;
      EXPECT_EQ(x[k], std::ldexp(v[j][k], -30)) << "row " << j << " dim " << k + 1;
    }
    EXPECT_EQ(s.sobol_count, static_cast<int>(1u << (j - 1)));
  }
}

TEST_F(RandomMod, SuperSobseqAdvancesOnlyRequestedDimensions) {
  random_state_struct s;
  s.sobol_x.fill(0.125);
  std::array<double, 3> x{};
  super_sobseq(x, &s);
  super_sobseq(x, &s);
  EXPECT_EQ(x, (std::array<double, 3>{0.25, 0.75, 0.25}));
  EXPECT_EQ(s.sobol_int[3], 0);
  EXPECT_EQ(s.sobol_x, (std::array<double, 6>{0.125, 0.125, 0.125, 0.125, 0.125, 0.125}));
}

TEST_F(RandomMod, ExhaustedSobolSequenceIsFatalAndKeepsPoint) {
  capture_messages();
  random_state_struct s;
  s.sobol_count = (1 << 30) - 1;
  s.sobol_int = {1 << 29, 1 << 28, 0, 0, 0, 3 << 28};
  std::array<double, 6> x{};
  super_sobseq(x, &s);
  EXPECT_EQ(s.sobol_count, (1 << 30) - 1);
  EXPECT_EQ(x, (std::array<double, 6>{0.5, 0.25, 0, 0, 0, 0.75}));
  ASSERT_EQ(out_io_buffer_num_lines(), 2);
  EXPECT_NE(out_io_buffer_get_line(1).find("[FATAL | "), std::string::npos);
  EXPECT_NE(out_io_buffer_get_line(1).find("super_sobseq"), std::string::npos);
  EXPECT_EQ(out_io_buffer_get_line(2), "    SOBSEQ_MAXBIT TOO SMALL");
}

TEST_F(RandomMod, QuasiVectorOfSevenReportsAtSeventhComponent) {
  capture_messages();
  ran_engine("quasi");
  ran_seed_put(1);
  std::array<double, 7> x{};
  ran_uniform_vector(x);
  EXPECT_EQ(std::vector<double>(x.begin(), x.begin() + 6), std::vector<double>(6, 0.5));
  ASSERT_EQ(out_io_buffer_num_lines(), 2);
  EXPECT_NE(out_io_buffer_get_line(1).find("ran_uniform_scalar"), std::string::npos);
  EXPECT_EQ(out_io_buffer_get_line(2), "    NUMBER OF DIMENSIONS WANTED IS TOO LARGE!");
}

TEST_F(RandomMod, QuasiEngineUsesQuickConverter) {
  ran_gauss_converter("exact");
  ran_engine("quasi");
  ran_seed_put(8);
  const double g = gauss();  // u = 0.5 folds to zero magnitude, sign -1
  EXPECT_EQ(g, 0.0);
  EXPECT_TRUE(std::signbit(g));
  // Second point (0.25, 0.75, ...): u = 0.25 and 0.75 fold to the quartiles.
  std::array<double, 2> v{};
  ran_gauss_vector(v);
  const double q = 0.6744897501960817;  // upper quartile of N(0, 1)
  EXPECT_NEAR(v[0], -q, 1e-3);
  EXPECT_NEAR(v[1], q, 1e-3);
}

TEST(RandomModDeath, QuasiDimensionAboveSixStopsWhenStopOnError) {
  EXPECT_EXIT(
      {
        random_state_struct s;
        s.engine = engine_quasi;
        double u;
        ran_uniform_scalar(u, &s, 7);
      },
      testing::ExitedWithCode(1), "");
}
