// Curved-multipole coefficient sets: building and releasing a set, and the
// stored tables checked against a second, independent evaluation.
//
// The independent evaluation solves the curved Laplace equation
// (1 + x)(V_xx + V_yy) + V_x = 0 directly: with V = sum_j f_j(x) y^j it gives
// f_(j+2) = -(f_j'' + f_j'/(1 + x)) / ((j + 1)(j + 2)), so a row is fixed by
// its midplane data f_0, f_1 (long double, truncated at total degree 11).
// The alternative (brathune) rows are the standard row n plus the standard
// rows above it, weighted so that each higher row's leading monomial (y^i or
// x y^(i-1), whichever its straight multipole has) vanishes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "tests/vok/tracking/particle_state_guard.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_coef.hpp"

namespace {

using namespace vok::s_status;
namespace pc = vok::precision_constants;
using arr = sim_utils::array2d<double> bend_coef::*;

constexpr int deg = 22;  // rows and highest total degree of the tables
constexpr int s_mul = 11;

// Term number of x^i y^j with terms up to total degree n_max.
int term(int i, int j, int n_max = deg) {
  const int d = n_max - i;
  return d * (d + 1) / 2 + (d - j) + 1;
}

using grid = std::array<std::array<long double, deg + 2>, deg + 2>;  // [power of x][power of y]

long double binom(int n, int k) {
  long double r = 1;
  for (int m = 1; m <= k; ++m) r = r * (n - k + m) / m;
  return r;
}

// -Im(Z^n)/n (odd in y) or -Re(Z^n)/n (even), Z = x + iy.
grid straight(int n, bool odd) {
  grid v{};
  for (int k = odd ? 1 : 0; k <= n; k += 2) {
    const long double sign = ((k / 2) % 2 == 0) ? 1 : -1;  // Re or Im of i^k
    v[static_cast<std::size_t>(n - k)][static_cast<std::size_t>(k)] = -sign * binom(n, k) / n;
  }
  return v;
}

// Standard row: midplane data -x^(n-1) y (odd) or -x^n/n (even) and nothing
// else on the midplane; rows from sector_nmul up are straight.
grid standard(int n, bool odd) {
  if (n >= s_mul) return straight(n, odd);
  grid v{};
  if (odd)
    v[static_cast<std::size_t>(n - 1)][1] = -1;
  else
    v[static_cast<std::size_t>(n)][0] = -1.0L / n;
  for (int j = odd ? 1 : 0; j + 2 <= s_mul; j += 2) {
    const int top = s_mul - j - 2;
    long double q = 0;  // running quotient f_j' / (1 + x)
    for (int a = 0; a <= top; ++a) {
      const auto ua = static_cast<std::size_t>(a);
      const long double d1 = (a + 1) * v[ua + 1][static_cast<std::size_t>(j)];
      const long double d2 = (a + 2) * (a + 1) * v[ua + 2][static_cast<std::size_t>(j)];
      q = d1 - (a > 0 ? q : 0);
      v[ua][static_cast<std::size_t>(j + 2)] = -(d2 + q) / ((j + 1) * (j + 2));
    }
  }
  return v;
}

grid alternative(int m, bool odd) {
  grid v = standard(m, odd);
  for (int i = m + 1; i <= s_mul; ++i) {
    const bool y_lead = (i % 2 == 1) == odd;  // y^i has the row's y-parity
    const auto a = static_cast<std::size_t>(y_lead ? 0 : 1);
    const auto b = static_cast<std::size_t>(y_lead ? i : i - 1);
    const grid si = standard(i, odd);
    const long double c = v[a][b] / si[a][b];
    for (std::size_t u = 0; u <= deg; ++u)
      for (std::size_t w = 0; u + w <= deg; ++w) v[u][w] -= c * si[u][w];
  }
  return v;
}

grid minus_dx(const grid& v) {
  grid r{};
  for (std::size_t a = 0; a < deg; ++a)
    for (std::size_t b = 0; a + b < deg; ++b) r[a][b] = -static_cast<long double>(a + 1) * v[a + 1][b];
  return r;
}
grid minus_dy(const grid& v) {
  grid r{};
  for (std::size_t a = 0; a < deg; ++a)
    for (std::size_t b = 0; a + b < deg; ++b) r[a][b] = -static_cast<long double>(b + 1) * v[a][b + 1];
  return r;
}

// Which arrays hold a family, and its y-parity.
struct family {
  arr kx, ky, v;
  bool odd;
};
constexpr family mag_normal{&bend_coef::B_X, &bend_coef::B_y, &bend_coef::VB, true};
constexpr family mag_skew{&bend_coef::A_X, &bend_coef::A_y, &bend_coef::VA, false};
constexpr family ele_normal{&bend_coef::B_X, &bend_coef::B_y, &bend_coef::VB, false};
constexpr family ele_skew{&bend_coef::A_X, &bend_coef::A_y, &bend_coef::VA, true};

struct table_case {
  const char* name;
  void (*load)();
  bend_coef* set;
  family normal, skew;
  bool brathune;
};
const std::array<table_case, 4> tables = {{
    {"set_s_b", set_s_b, &S_B_from_V, mag_normal, mag_skew, false},
    {"set_s_b_brathune", set_s_b_brathune, &S_B_from_V, mag_normal, mag_skew, true},
    {"set_s_e", set_s_e, &S_E, ele_normal, ele_skew, false},
    {"set_s_e_brathune", set_s_e_brathune, &S_E, ele_normal, ele_skew, true},
}};

double at(const bend_coef& s, arr a, int n, int i, int j) { return (s.*a)(n, term(i, j)); }

int nonzeros(const bend_coef& s, arr a) {
  int c = 0;
  for (double v : (s.*a).v) c += v != 0.0;
  return c;
}

// Every entry of row n against g: listed to 2e-14 relative, exactly 0 where g is 0.
void expect_row(const bend_coef& s, arr a, int n, const grid& g, const std::string& what) {
  for (int i = 0; i <= deg; ++i)
    for (int j = 0; i + j <= deg; ++j) {
      const long double e = g[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
      const double t = at(s, a, n, i, j);
      if (std::fabs(e) < 1e-12L)
        EXPECT_EQ(t, 0.0) << what << " row " << n << " x^" << i << " y^" << j;
      else
        EXPECT_LE(std::fabs(t - e), 2e-14L * std::fabs(e)) << what << " row " << n << " x^" << i << " y^" << j
                                                           << " expected " << static_cast<double>(e);
    }
}

TEST(MakeCoef, DefaultSizeHasAllTermsInOrderAndZeros) {
  bend_coef s;
  make_coef(s, 22, 0);
  EXPECT_EQ(s.storage_state, -100);
  EXPECT_EQ(s.nmul, 22);
  ASSERT_EQ(s.n_terms, 276);
  EXPECT_EQ(s.I(1), 22);
  EXPECT_EQ(s.J(1), 0);
  EXPECT_EQ(s.I(2), 21);
  EXPECT_EQ(s.J(2), 1);
  EXPECT_EQ(s.I(3), 21);
  EXPECT_EQ(s.J(3), 0);
  EXPECT_EQ(s.I(276), 0);
  EXPECT_EQ(s.J(276), 0);
  for (int i = 0; i <= 22; ++i)
    for (int j = 0; i + j <= 22; ++j) {
      EXPECT_EQ(s.I(term(i, j)), i);
      EXPECT_EQ(s.J(term(i, j)), j);
    }
  for (arr a : {&bend_coef::A_X, &bend_coef::A_y, &bend_coef::B_X, &bend_coef::B_y, &bend_coef::VA, &bend_coef::VB}) {
    EXPECT_EQ((s.*a).v.size(), 6072u);
    EXPECT_EQ(nonzeros(s, a), 0);
  }
}

TEST(MakeCoef, OffsetLowersTheDegree) {
  struct {
    int nmul, offset;
    std::vector<std::pair<int, int>> terms;
  } const cases[] = {
      {1, 1, {{0, 0}}},
      {4, 4, {{0, 0}}},
      {3, 1, {{2, 0}, {1, 1}, {1, 0}, {0, 2}, {0, 1}, {0, 0}}},
  };
  for (const auto& c : cases) {
    bend_coef s;
    make_coef(s, c.nmul, c.offset);
    ASSERT_EQ(s.n_terms, static_cast<int>(c.terms.size())) << c.nmul << " " << c.offset;
    EXPECT_EQ(s.nmul, c.nmul);
    EXPECT_EQ(s.A_X.m, c.nmul);
    EXPECT_EQ(s.VB.n, *s.n_terms);
    for (std::size_t k = 0; k < c.terms.size(); ++k) {
      EXPECT_EQ(s.I(static_cast<int>(k) + 1), c.terms[k].first);
      EXPECT_EQ(s.J(static_cast<int>(k) + 1), c.terms[k].second);
    }
  }
}

TEST(MakeSetCoef, SameSizesWithExponentsZero) {
  bend_coef s;
  make_coef(s, 5, 0);  // exponents and a value that must not survive
  s.VA(2, 3) = 7.0;
  make_set_coef(s, 5, 0);
  EXPECT_EQ(s.storage_state, -100);
  ASSERT_EQ(s.n_terms, 21);
  EXPECT_EQ(s.nmul, 5);
  for (int k = 1; k <= 21; ++k) {
    EXPECT_EQ(s.I(k), 0);
    EXPECT_EQ(s.J(k), 0);
  }
  EXPECT_EQ(s.VA(2, 3), 0.0);
}

TEST(NulCoef, ReleasesOrDropsAndMayBeRepeated) {
  bend_coef untouched;
  nul_coef(untouched);
  EXPECT_EQ(untouched.storage_state, -100);
  EXPECT_FALSE(untouched.nmul.has_value());

  bend_coef built;
  make_coef(built, 22, 0);
  nul_coef(built);
  EXPECT_EQ(built.storage_state, -100);
  EXPECT_FALSE(built.nmul.has_value());
  EXPECT_FALSE(built.n_terms.has_value());
  EXPECT_FALSE(built.I.allocated);
  EXPECT_FALSE(built.VB.allocated);
  nul_coef(built);  // released twice: no failure
  EXPECT_EQ(built.storage_state, -100);
}

class StoredTables : public ::testing::Test {
 protected:
  void SetUp() override { saved_max_ = pc::sector_nmul_max; }
  void TearDown() override { pc::sector_nmul_max = saved_max_; }
  int saved_max_ = 0;
};

TEST_F(StoredTables, LoadFillsTheSetWithTheTermOrder) {
  for (const table_case& t : tables) {
    SCOPED_TRACE(t.name);
    t.load();
    const bend_coef& s = *t.set;
    EXPECT_EQ(s.storage_state, 0);
    EXPECT_EQ(s.nmul, 22);
    ASSERT_EQ(s.n_terms, 276);
    ASSERT_EQ(s.VB.m, 22);
    for (int i = 0; i <= 22; ++i)
      for (int j = 0; i + j <= 22; ++j) {
        EXPECT_EQ(s.I(term(i, j)), i);
        EXPECT_EQ(s.J(term(i, j)), j);
      }
  }
  set_s_b();
  const bend_coef& b = S_B_from_V;
  EXPECT_EQ(b.B_y(1, 276), 1.0);
  EXPECT_EQ(b.VB(1, 275), -1.0);
  for (int k = 1; k <= 276; ++k) EXPECT_EQ(b.B_X(1, k), 0.0);
  EXPECT_EQ(b.B_y(22, 68), -352716.0);  // term 68 is x^11 y^10
  EXPECT_EQ(b.A_X(22, 68), -352716.0);
  EXPECT_EQ(b.B_X(22, 80), -352716.0);  // term 80 is x^10 y^11
  EXPECT_EQ(b.A_y(22, 80), 352716.0);
  EXPECT_EQ(b.VA(1, 276), 0.0);
}

TEST_F(StoredTables, GenuineNonzeroCounts) {
  struct {
    int index;
    std::array<int, 6> counts;  // A_X, A_y, B_X, B_y, VA, VB
  } const cases[] = {
      {0, {312, 326, 251, 287, 348, 287}},
      {1, {257, 191, 216, 227, 268, 227}},
      {2, {251, 287, 312, 326, 287, 348}},
      {3, {216, 227, 257, 191, 227, 268}},
  };
  const std::array<arr, 6> arrays = {&bend_coef::A_X, &bend_coef::A_y, &bend_coef::B_X,
                                     &bend_coef::B_y, &bend_coef::VA,  &bend_coef::VB};
  for (const auto& c : cases) {
    const table_case& t = tables[static_cast<std::size_t>(c.index)];
    t.load();
    int total = 0;
    for (std::size_t a = 0; a < 6; ++a) {
      EXPECT_EQ(nonzeros(*t.set, arrays[a]), c.counts[a]) << t.name << " array " << a;
      total += nonzeros(*t.set, arrays[a]);
    }
    EXPECT_EQ(total, t.brathune ? 1386 : 1811) << t.name;
  }
}

TEST_F(StoredTables, EveryEntryAgreesWithTheDirectSolution) {
  for (const table_case& t : tables) {
    t.load();
    for (const family& f : {t.normal, t.skew})
      for (int n = 1; n <= deg; ++n) {
        const grid v = t.brathune ? alternative(n, f.odd) : standard(n, f.odd);
        expect_row(*t.set, f.v, n, v, std::string(t.name) + " potential");
        expect_row(*t.set, f.kx, n, minus_dx(v), std::string(t.name) + " x field");
        expect_row(*t.set, f.ky, n, minus_dy(v), std::string(t.name) + " y field");
      }
  }
}

// Rows given exactly, terms up to total degree 4: {i, j, value}.
struct telling_row {
  arr a;
  int n;
  bool brathune;
  std::vector<std::tuple<int, int, double>> terms;
};

TEST_F(StoredTables, LowMagneticRowsAsDerivedByHand) {
  const double sixth = 1.0 / 6, t24 = 1.0 / 24;
  const std::vector<telling_row> rows = {
      {&bend_coef::B_y, 1, false, {{0, 0, 1}}},
      {&bend_coef::VB, 1, false, {{0, 1, -1}}},
      {&bend_coef::A_X, 1, false, {{0, 0, 1}, {0, 2, 0.5}, {1, 2, -1}, {2, 2, 1.5}, {0, 4, -0.125}}},
      {&bend_coef::A_y, 1, false, {{0, 1, -1}, {1, 1, 1}, {2, 1, -1}, {0, 3, sixth}, {3, 1, 1}, {1, 3, -0.5}}},
      {&bend_coef::VA, 1, false, {{1, 0, -1}, {0, 2, 0.5}, {1, 2, -0.5}, {2, 2, 0.5}, {0, 4, -t24}}},
      {&bend_coef::B_y, 2, false, {{1, 0, 1}, {0, 2, -0.5}, {1, 2, 0.5}, {2, 2, -0.5}, {0, 4, t24}}},
      {&bend_coef::B_X, 2, false, {{0, 1, 1}, {0, 3, sixth}, {1, 3, -1.0 / 3}}},
      {&bend_coef::VB, 2, false, {{1, 1, -1}, {0, 3, sixth}, {1, 3, -sixth}}},
      {&bend_coef::A_X, 2, false, {{1, 0, 1}, {0, 2, -0.5}, {1, 2, 1}, {2, 2, -1.5}, {0, 4, 0.125}}},
      {&bend_coef::A_y, 2, false, {{0, 1, -1}, {1, 1, -1}, {2, 1, 1}, {0, 3, -sixth}, {3, 1, -1}, {1, 3, 0.5}}},
      {&bend_coef::VA, 2, false, {{2, 0, -0.5}, {0, 2, 0.5}, {1, 2, 0.5}, {2, 2, -0.5}, {0, 4, t24}}},
      {&bend_coef::B_y, 1, true, {{0, 0, 1}}},
      {&bend_coef::B_X, 1, true, {}},
      {&bend_coef::VB, 1, true, {{0, 1, -1}}},
      {&bend_coef::A_X, 1, true, {{0, 0, 1}, {1, 0, -1}, {2, 0, 1}, {3, 0, -1}, {4, 0, 1}}},
      {&bend_coef::A_y, 1, true, {}},
      {&bend_coef::VA, 1, true, {{1, 0, -1}, {2, 0, 0.5}, {3, 0, -1.0 / 3}, {4, 0, 0.25}}},
      {&bend_coef::B_y, 2, true, {{1, 0, 1}, {2, 0, -0.5}, {3, 0, 1.0 / 3}, {4, 0, -0.25}}},
      {&bend_coef::B_X, 2, true, {{0, 1, 1}, {1, 1, -1}, {2, 1, 1}, {3, 1, -1}}},
      {&bend_coef::VB, 2, true, {{1, 1, -1}, {2, 1, 0.5}, {3, 1, -1.0 / 3}}},
      {&bend_coef::A_X, 2, true, {{1, 0, 1}, {2, 0, -0.5}, {3, 0, 0.5}, {4, 0, -0.5}}},
      {&bend_coef::A_y, 2, true, {{0, 1, -1}}},
      {&bend_coef::VA, 2, true, {{2, 0, -0.5}, {0, 2, 0.5}, {3, 0, sixth}, {4, 0, -0.125}}},
  };
  for (bool alt : {false, true}) {
    alt ? set_s_b_brathune() : set_s_b();
    for (const telling_row& r : rows) {
      if (r.brathune != alt) continue;
      grid g{};
      for (const auto& [i, j, v] : r.terms) g[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = v;
      for (int i = 0; i <= 4; ++i)
        for (int j = 0; i + j <= 4; ++j) {
          const double e = static_cast<double>(g[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
          EXPECT_NEAR(at(S_B_from_V, r.a, r.n, i, j), e, 1e-15)
              << (alt ? "brathune" : "standard") << " row " << r.n << " x^" << i << " y^" << j;
        }
    }
  }
  // The alternative dipole's whole skew rows: the series of 1/(1 + x) and -ln(1 + x).
  for (int i = 0; i <= 10; ++i) EXPECT_EQ(at(S_B_from_V, &bend_coef::A_X, 1, i, 0), i % 2 ? -1.0 : 1.0);
  for (int i = 1; i <= 11; ++i)
    EXPECT_NEAR(at(S_B_from_V, &bend_coef::VA, 1, i, 0), (i % 2 ? -1.0 : 1.0) / i, 1e-16);
  int row1 = 0;
  for (int k = 1; k <= 276; ++k) row1 += S_B_from_V.A_X(1, k) != 0.0;
  EXPECT_EQ(row1, 11);  // no term in y
}

TEST_F(StoredTables, ElectricIsMagneticWithAAndBExchanged) {
  const std::array<std::pair<arr, arr>, 6> pairs = {{{&bend_coef::A_X, &bend_coef::B_X},
                                                     {&bend_coef::A_y, &bend_coef::B_y},
                                                     {&bend_coef::B_X, &bend_coef::A_X},
                                                     {&bend_coef::B_y, &bend_coef::A_y},
                                                     {&bend_coef::VA, &bend_coef::VB},
                                                     {&bend_coef::VB, &bend_coef::VA}}};
  for (bool alt : {false, true}) {
    alt ? set_s_b_brathune() : set_s_b();
    alt ? set_s_e_brathune() : set_s_e();
    for (const auto& [e, m] : pairs)
      for (int n = 1; n <= deg; ++n)
        for (int k = 1; k <= 276; ++k)
          EXPECT_EQ((S_E.*e)(n, k), (S_B_from_V.*m)(n, k)) << (alt ? "brathune" : "standard") << " " << n << " " << k;
  }
}

// (1 + x)(V_xx + V_yy) + V_x has no term up to total degree 9, and the
// fields are minus the gradient, on the loaded values themselves.
TEST_F(StoredTables, LoadedPotentialsSolveTheCurvedLaplaceEquation) {
  for (const table_case& t : tables) {
    t.load();
    const bend_coef& s = *t.set;
    for (const family& f : {t.normal, t.skew})
      for (int n = 1; n <= deg; ++n) {
        auto v = [&](int i, int j) -> long double { return i + j > deg ? 0 : at(s, f.v, n, i, j); };
        for (int a = 0; a <= 9; ++a)
          for (int b = 0; a + b <= 9; ++b) {
            const long double terms[] = {
                (a + 2) * (a + 1) * v(a + 2, b), (b + 2) * (b + 1) * v(a, b + 2),  // Laplacian
                a > 0 ? (a + 1) * a * v(a + 1, b) : 0, a > 0 ? (b + 2) * (b + 1) * v(a - 1, b + 2) : 0,  // x times it
                (a + 1) * v(a + 1, b)};  // V_x
            long double sum = 0, size = 0;
            for (long double x : terms) {
              sum += x;
              size += std::fabs(x);
            }
            EXPECT_LE(std::fabs(sum), 1e-14L * size) << t.name << " row " << n << " x^" << a << " y^" << b;
          }
        for (int a = 0; a < deg; ++a)
          for (int b = 0; a + b < deg; ++b) {
            const long double fx = -(a + 1) * v(a + 1, b), fy = -(b + 1) * v(a, b + 1);
            EXPECT_LE(std::fabs(at(s, f.kx, n, a, b) - fx), 1e-15L * std::fabs(fx)) << t.name << " " << n;
            EXPECT_LE(std::fabs(at(s, f.ky, n, a, b) - fy), 1e-15L * std::fabs(fy)) << t.name << " " << n;
          }
      }
  }
}

// Without curvature only the terms of degree n - 1 (fields) and n
// (potentials) remain: B_y + i B_X = A_X - i A_y = (x + iy)^(n-1).
TEST_F(StoredTables, MagneticRowsReduceToTheStraightMultipole) {
  for (auto load : {set_s_b, set_s_b_brathune}) {
    load();
    const bend_coef& s = S_B_from_V;
    for (int n = 1; n <= deg; ++n) {
      std::complex<double> zk = 1;  // i^j
      for (int j = 0; j <= n - 1; ++j) {
        const double c = static_cast<double>(binom(n - 1, j));
        const int i = n - 1 - j;
        EXPECT_EQ(at(s, &bend_coef::B_y, n, i, j), c * zk.real()) << n << " " << j;
        EXPECT_EQ(at(s, &bend_coef::B_X, n, i, j), c * zk.imag()) << n << " " << j;
        EXPECT_EQ(at(s, &bend_coef::A_X, n, i, j), c * zk.real()) << n << " " << j;
        EXPECT_EQ(at(s, &bend_coef::A_y, n, i, j), -c * zk.imag()) << n << " " << j;
        zk *= std::complex<double>(0, 1);
      }
      for (int d = 0; d < n - 1; ++d)
        for (int j = 0; j <= d; ++j)
          for (arr a : {&bend_coef::A_X, &bend_coef::A_y, &bend_coef::B_X, &bend_coef::B_y})
            EXPECT_EQ(at(s, a, n, d - j, j), 0.0) << n << " degree " << d;
      for (int d = 0; d < n; ++d)
        for (int j = 0; j <= d; ++j)
          for (arr a : {&bend_coef::VA, &bend_coef::VB}) EXPECT_EQ(at(s, a, n, d - j, j), 0.0) << n << " degree " << d;
    }
  }
}

TEST_F(StoredTables, ReloadReplacesTheWholeContent) {
  set_s_e_brathune();
  const bend_coef fresh = S_E;
  set_s_e();
  set_s_e();
  const bend_coef twice = S_E;
  set_s_e_brathune();
  EXPECT_EQ(S_E.storage_state, 0);
  for (arr a : {&bend_coef::A_X, &bend_coef::A_y, &bend_coef::B_X, &bend_coef::B_y, &bend_coef::VA, &bend_coef::VB})
    EXPECT_EQ((S_E.*a).v, (fresh.*a).v);
  set_s_e();
  EXPECT_EQ(S_E.VB.v, twice.VB.v);
  nul_coef(S_E);  // a loaded set is dropped
  EXPECT_EQ(S_E.storage_state, -100);
  EXPECT_FALSE(S_E.n_terms.has_value());
}

// Outside the contract: a table loaded into a set of another size keeps
// every stored value at its own term and stays inside the set.
TEST_F(StoredTables, OtherSetSizeKeepsValuesWithTheirExponents) {
  set_s_b();
  const bend_coef full = S_B_from_V;
  pc::sector_nmul_max = 20;
  set_s_b();
  const bend_coef& s = S_B_from_V;
  ASSERT_EQ(s.n_terms, 231);
  ASSERT_EQ(s.B_y.m, 20);
  for (int k = 1; k <= 231; ++k) {
    EXPECT_EQ(s.I(k), full.I(k));
    EXPECT_EQ(s.J(k), full.J(k));
    for (int n = 1; n <= 20; ++n) EXPECT_EQ(s.VB(n, k), full.VB(n, k)) << n << " " << k;
  }
  pc::sector_nmul_max = 24;
  set_s_b();
  ASSERT_EQ(S_B_from_V.n_terms, 325);
  EXPECT_EQ(S_B_from_V.I(1), 22);  // the table's own terms first
  EXPECT_EQ(S_B_from_V.I(300), 0);
  EXPECT_EQ(S_B_from_V.A_X(22, 68), -352716.0);
}

// The recomputation works in a scratch directory (it writes its files into
// the current one) and leaves the stored sets loaded again.
class RecomputeCurvedCoefficients : public ::testing::Test {
 protected:
  // Set-ups beneath the test overwrite the particle state.
  particle_state::guard particle_;
  void SetUp() override {
    saved_ = {pc::sector_nmul, pc::sector_nmul_max};
    saved_brathune_ = brathune;
    saved_lda_ = vok::da_arrays::lda_used;
    saved_cwd_ = std::filesystem::current_path();
    dir_ = test_support::test_temp_dir() / "curved";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    vok::da_arrays::lda_used = 3000;
    pc::stable_da = true;
  }
  void TearDown() override {
    std::filesystem::current_path(saved_cwd_);
    pc::sector_nmul = saved_[0];
    pc::sector_nmul_max = saved_[1];
    brathune = saved_brathune_;
    vok::da_arrays::lda_used = saved_lda_;
    set_s_b();
    set_s_e();
  }
  std::array<int, 2> saved_{};
  bool saved_brathune_ = false;
  int saved_lda_ = 0;
  std::filesystem::path saved_cwd_, dir_;
};

double worst(const bend_coef& a, arr fa, const bend_coef& b, arr fb) {
  double w = 0.0;
  const auto& x = (a.*fa).v;
  const auto& y = (b.*fb).v;
  for (std::size_t i = 0; i < x.size(); ++i) w = std::max(w, std::fabs(x[i] - y[i]) / std::max(1.0, std::fabs(y[i])));
  return w;
}

int above(const bend_coef& s, arr a, double eps) {
  int c = 0;
  for (double v : (s.*a).v) c += std::fabs(v) > eps;
  return c;
}

TEST_F(RecomputeCurvedCoefficients, DefaultSizesGiveTheStoredTables) {
  const std::array<arr, 6> all{&bend_coef::A_X, &bend_coef::A_y, &bend_coef::B_X,
                               &bend_coef::B_y, &bend_coef::VA,  &bend_coef::VB};
  for (const bool alt : {false, true}) {
    brathune = alt;
    bend_coef mag, ele;
    make_coef(mag, 22, 0);
    make_coef(ele, 22, 0);
    get_bend_electric_coeff(ele, 22);
    get_bend_magnetic_potential(mag, 22, 1.0, true);
    EXPECT_TRUE(std::filesystem::exists("internal_mag_pot.txt"));
    alt ? set_s_b_brathune() : set_s_b();
    alt ? set_s_e_brathune() : set_s_e();
    int mag_count = 0, ele_count = 0;
    for (const arr a : all) {
      // Rounding of up to ten correction passes in double series: a few
      // entries end 2.1e-14 off.
      EXPECT_LE(worst(mag, a, S_B_from_V, a), 2.5e-14) << alt;
      EXPECT_LE(worst(ele, a, S_E, a), 2.5e-14) << alt;
      mag_count += nonzeros(mag, a);
      ele_count += above(ele, a, 1e-15);
    }
    EXPECT_EQ(mag_count, alt ? 1386 : 1811);
    EXPECT_EQ(ele_count, alt ? 1386 : 1811);
    // The electric families are the magnetic ones with A and B exchanged.
    const std::array<std::pair<arr, arr>, 6> swap{{{&bend_coef::B_X, &bend_coef::A_X},
                                                   {&bend_coef::B_y, &bend_coef::A_y},
                                                   {&bend_coef::VB, &bend_coef::VA},
                                                   {&bend_coef::A_X, &bend_coef::B_X},
                                                   {&bend_coef::A_y, &bend_coef::B_y},
                                                   {&bend_coef::VA, &bend_coef::VB}}};
    for (const auto& [e, m] : swap) EXPECT_LE(worst(ele, e, mag, m), 1e-14) << alt;
    nul_coef(mag);
    nul_coef(ele);
  }
}

TEST_F(RecomputeCurvedCoefficients, InverseLaplacian) {
  vok::polymorphic_complextaylor::init_map_cp(5, 1, 0, 0);
  vok::tpsa::taylor f;
  vok::tpsa::allocda(f);
  struct row {
    int i, j;  // f = x^i y^j
    std::vector<std::tuple<int, int, double>> want;
  };
  for (const row& r : {row{0, 0, {{2, 0, 0.25}, {0, 2, 0.25}}}, row{1, 0, {{3, 0, 0.125}, {1, 2, 0.125}}},
                       row{0, 1, {{2, 1, 0.125}, {0, 3, 0.125}}}}) {
    vok::tpsa::equal(f, vok::tpsa::dputint(1.0, std::vector<int>{r.i, r.j}));
    invert_laplace(f);
    double total = 0.0;
    for (const auto& [a, b, c] : r.want) {
      EXPECT_NEAR(vok::tpsa::getint(f, std::vector<int>{a, b}), c, 1e-16) << r.i << r.j;
      total += c;
    }
    EXPECT_NEAR(vok::tpsa::full_abst(f), total, 1e-16) << r.i << r.j;
  }
  vok::tpsa::killda(f);
}

TEST_F(RecomputeCurvedCoefficients, OtherSizesBuildAndWriteBothSets) {
  pc::sector_nmul = 11;
  pc::sector_nmul_max = 20;
  recompute_curved_coefficients();
  EXPECT_EQ(S_E.n_terms, 231);
  EXPECT_EQ(S_B_from_V.n_terms, 231);
  EXPECT_EQ(S_E.storage_state, -100);
  for (const char* name : {"Maxwellian_bend_for_vok.txt", "Maxwellian_bend_for_vok_electric.txt"}) {
    std::ifstream in(name);
    std::string header, first;
    ASSERT_TRUE(std::getline(in, header)) << name;
    ASSERT_TRUE(std::getline(in, first)) << name;
    EXPECT_EQ(first, std::string(name).find("electric") == std::string::npos
                         ? "S_B_FROM_V%I(1)=20;S_B_FROM_V%J(1)=0;"
                         : "S_E%I(1)=20;S_E%J(1)=0;");
    // Every coefficient line: upper case, no blank, a double literal.
    int lines = 0;
    for (std::string l; std::getline(in, l);) {
      if (l.find('=') == std::string::npos || l.find("%I(") != std::string::npos) continue;
      ++lines;
      EXPECT_EQ(l.find(' '), std::string::npos) << l;
      EXPECT_TRUE(l.ends_with("_DP")) << l;
      if (l.find("E-") != std::string::npos) {
        EXPECT_FALSE(l.ends_with("E0_DP")) << l;
      }
    }
    EXPECT_GT(lines, 1000) << name;
  }
  // The dipole rows: B_y of the magnetic dipole and B_X of the electric one
  // are 1 at the origin.
  EXPECT_EQ(S_B_from_V.B_y(1, 231), 1.0);
  EXPECT_EQ(S_E.B_X(1, 231), 1.0);
}
}  // namespace
