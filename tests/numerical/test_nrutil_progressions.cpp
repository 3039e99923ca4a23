// Progressions, running sums and products, polynomials, Horner terms and
// roots of unity. The long forms fix the grouping of every operation, so
// they are checked to the last bit against references written per element
// from that grouping, and against hand-worked values where the grouping
// changes the result.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <vector>

#include "numerical/nrutil.hpp"

namespace {

using namespace numerical;

// Plain complex product, every real product rounded before the sum.
cplx mul(cplx a, cplx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}
double mul(double a, double b) { return a * b; }

std::vector<double> random_values(int n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = u(gen) * 3.7;
  return v;
}

void expect_bits_equal(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "element " << i + 1;
}

// ---------------------------------------------------------------------------
// Progressions

// Element k of a long arithmetic progression: the first 8 term by term, then
// element k = T(B) + element k-B, with B the largest block 8, 16, 32, ...
// below k and T(B) = B increments formed by doubling 8 increments.
double ref_arth_long(double first, double inc, int k) {
  if (k <= 8) {
    double e = first;
    for (int i = 2; i <= k; ++i) e = e + inc;
    return e;
  }
  int block = 8;
  double t = inc * 8.0;
  while (2 * block < k) {
    block *= 2;
    t = t + t;
  }
  return t + ref_arth_long(first, inc, k - block);
}

// Element k of a long geometric progression: element k = element k-B times
// T(B), B the largest of 2, 4, 8, ... below k, T(2) = factor squared.
template <class T>
T ref_geop_long(T first, T factor, int k) {
  if (k == 1) return first;
  if (k == 2) return mul(first, factor);
  int block = 2;
  T t = mul(factor, factor);
  while (2 * block < k) {
    block *= 2;
    t = mul(t, t);
  }
  return mul(ref_geop_long(first, factor, k - block), t);
}

TEST(NrutilArth, IntegerProgressionAndEmptyLengths) {
  std::vector<int> want(20);
  std::iota(want.begin(), want.end(), 1);
  EXPECT_EQ(arth_i(1, 1, 20), want);
  EXPECT_TRUE(arth_i(1, 1, 0).empty());
  EXPECT_TRUE(arth_i(1, 1, -3).empty());
  EXPECT_TRUE(arth_r(1.0, 1.0, 0).empty());
  EXPECT_EQ(arth_i(5, -3, 40)[39], 5 - 3 * 39);
}

TEST(NrutilArth, SwitchToDoublingChangesRoundingFromElementNine) {
  std::vector<double> short16 = arth_r(0.1, 0.1, 16);
  std::vector<double> long17 = arth_d(0.1, 0.1, 17);
  EXPECT_EQ(short16[8], 0.8999999999999999);
  EXPECT_EQ(long17[8], 0.9);
  EXPECT_EQ(long17[16], 1.7000000000000002);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(short16[k], long17[k]);
}

TEST(NrutilArth, LongProgressionMatchesBlockGroupingToTheBit) {
  for (int n : {17, 24, 33, 100}) {
    std::vector<double> want(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k) want[static_cast<std::size_t>(k - 1)] = ref_arth_long(-0.3, 0.1, k);
    expect_bits_equal(arth_r(-0.3, 0.1, n), want);
  }
}

TEST(NrutilGeop, IntegerPowersAndVectorRows) {
  EXPECT_EQ(geop_i(1, 3, 9), (std::vector<int>{1, 3, 9, 27, 81, 243, 729, 2187, 6561}));

  nr_matrix<double> m = geop_dv(std::vector<double>{1, 2}, std::vector<double>{2, 3}, 3);
  ASSERT_EQ(m.rows(), 2);
  ASSERT_EQ(m.cols(), 3);
  const double want[2][3] = {{1, 2, 4}, {2, 6, 18}};
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(m(i, j), want[i - 1][j - 1]);
}

TEST(NrutilGeop, FifthTermUsesSquaredFactorSquared) {
  std::vector<double> g = geop_r(1.0, 1.1, 5);
  EXPECT_EQ(g[4], 1.4641000000000004);
  double term_by_term = 1.0;
  for (int k = 2; k <= 5; ++k) term_by_term = term_by_term * 1.1;
  EXPECT_EQ(term_by_term, 1.4641000000000006);
  // Up to 4 terms it is term by term.
  EXPECT_EQ(geop_d(1.0, 1.1, 4)[3], (1.0 * 1.1) * 1.1 * 1.1);
}

TEST(NrutilGeop, LongProgressionsMatchBlockGroupingToTheBit) {
  const int n = 37;
  std::vector<double> want(n);
  for (int k = 1; k <= n; ++k) want[static_cast<std::size_t>(k - 1)] = ref_geop_long(0.9, 1.03, k);
  expect_bits_equal(geop_r(0.9, 1.03, n), want);

  const cplx first(0.5, -0.25), factor(0.8, 0.45);
  std::vector<cplx> z = geop_c(first, factor, n);
  ASSERT_EQ(z.size(), std::size_t(n));
  for (int k = 1; k <= n; ++k) {
    cplx w = ref_geop_long(first, factor, k);
    EXPECT_EQ(z[static_cast<std::size_t>(k - 1)].real(), w.real()) << k;
    EXPECT_EQ(z[static_cast<std::size_t>(k - 1)].imag(), w.imag()) << k;
  }

  // Every row of the vector form is the scalar progression of that row.
  const std::vector<double> f1{0.9, -1.7, 2.0}, f2{1.03, 0.77, -1.1};
  nr_matrix<double> m = geop_dv(f1, f2, n);
  for (int i = 1; i <= 3; ++i) {
    std::vector<double> row = geop_r(f1[static_cast<std::size_t>(i - 1)], f2[static_cast<std::size_t>(i - 1)], n);
    for (int j = 1; j <= n; ++j) EXPECT_EQ(m(i, j), row[static_cast<std::size_t>(j - 1)]);
  }
}

TEST(NrutilGeop, LengthOneGivesFirstValueOnly) {
  EXPECT_EQ(arth_r(2.5, 1.0, 1), std::vector<double>{2.5});
  EXPECT_EQ(arth_i(-4, 7, 1), std::vector<int>{-4});
  EXPECT_EQ(geop_r(2.5, 3.0, 1), std::vector<double>{2.5});
  EXPECT_EQ(geop_i(-4, 7, 1), std::vector<int>{-4});
  EXPECT_EQ(geop_c(cplx(1, 2), cplx(3, 4), 1), std::vector<cplx>{cplx(1, 2)});
  nr_matrix<double> m = geop_dv(std::vector<double>{1, 2}, std::vector<double>{5, 6}, 1);
  EXPECT_EQ(m.cols(), 1);
  EXPECT_EQ(m(2, 1), 2.0);
  // Powers of i are exact in the plain complex product.
  std::vector<cplx> p = geop_c(cplx(1, 0), cplx(0, 1), 9);
  const cplx cycle[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(p[static_cast<std::size_t>(k)], cycle[k % 4]) << k;
}

// ---------------------------------------------------------------------------
// Running sums and products

// Element j of the running sum (op = +) or product (op = *) by the pairwise
// grouping: even elements come from the running result over pair results.
template <class Op>
double ref_cum_elem(const std::vector<double>& v, double s, int j, int threshold, Op op) {
  const int n = static_cast<int>(v.size());
  if (j == 1) return op(s, v[0]);
  if (n < threshold || j % 2 == 1) return op(ref_cum_elem(v, s, j - 1, threshold, op), v[static_cast<std::size_t>(j - 1)]);
  std::vector<double> t(static_cast<std::size_t>(n / 2));
  for (int i = 1; i <= n / 2; ++i)
    t[static_cast<std::size_t>(i - 1)] = op(v[static_cast<std::size_t>(2 * i - 2)], v[static_cast<std::size_t>(2 * i - 1)]);
  return ref_cum_elem(t, s, j / 2, threshold, op);
}

TEST(NrutilCumsum, ShortSumsWithAndWithoutSeed) {
  const std::vector<double> v{1, 2, 3};
  EXPECT_EQ(cumsum_r(v, 10.0), (std::vector<double>{11, 13, 16}));
  EXPECT_EQ(cumsum_r(v), (std::vector<double>{1, 3, 6}));
  EXPECT_TRUE(cumsum_r(std::vector<double>{}).empty());
  EXPECT_EQ(cumsum_i(std::vector<int>{4, -1, 7}, 2), (std::vector<int>{6, 5, 12}));
  EXPECT_EQ(cumprod(std::vector<double>{2, 3, 4}), (std::vector<double>{2, 6, 24}));
  EXPECT_EQ(cumprod(std::vector<double>{2, 3, 4}, -0.5), (std::vector<double>{-1, -3, -12}));
}

TEST(NrutilCumsum, SixteenElementsAddThePairBeforeTheSeed) {
  // 1e16 + 1 rounds back to 1e16 (ties to even); 1e16 + 2 is exact.
  std::vector<double> v(15, 1.0);
  EXPECT_EQ(cumsum_r(v, 1.0e16)[1], 1.0e16);
  v.push_back(1.0);
  EXPECT_EQ(cumsum_r(v, 1.0e16)[1], 1.0000000000000002e16);
  // From 32 elements the seed meets a block of four.
  std::vector<double> w(32, 1.0);
  EXPECT_EQ(cumsum(w, 1.0e16)[3], 1.0e16 + 4.0);
}

TEST(NrutilCumsum, LongSumsMatchPairwiseGroupingToTheBit) {
  auto add = [](double a, double b) { return a + b; };
  for (int n : {15, 16, 17, 31, 32, 33, 70}) {
    std::vector<double> v = random_values(n, static_cast<unsigned>(n));
    std::vector<double> want(static_cast<std::size_t>(n));
    for (int j = 1; j <= n; ++j) want[static_cast<std::size_t>(j - 1)] = ref_cum_elem(v, 0.3, j, 16, add);
    SCOPED_TRACE(n);
    std::vector<double> got = cumsum_r(v, 0.3);
    expect_bits_equal(got, want);
    if (n == 17) {
      EXPECT_EQ(got[16], got[15] + v[16]);
    }
  }
  std::vector<int> iv(40);
  std::iota(iv.begin(), iv.end(), -7);
  std::vector<int> isum = cumsum_i(iv, 3);
  int run = 3;
  for (int j = 0; j < 40; ++j) EXPECT_EQ(isum[static_cast<std::size_t>(j)], run += iv[static_cast<std::size_t>(j)]);
}

TEST(NrutilCumprod, EightElementsMultiplyThePairBeforeTheSeed) {
  // seed * 2^100 overflows, seed * (2^100 * 2^-100) does not.
  std::vector<double> v{std::ldexp(1.0, 100), std::ldexp(1.0, -100), 1, 1, 1, 1, 1};
  const double seed = std::ldexp(1.0, 1000);
  EXPECT_TRUE(std::isinf(cumprod(v, seed)[1]));
  v.push_back(1.0);
  std::vector<double> r = cumprod(v, seed);
  EXPECT_TRUE(std::isinf(r[0]));
  EXPECT_EQ(r[1], seed);

  auto times = [](double a, double b) { return a * b; };
  for (int n : {7, 8, 9, 16, 23}) {
    std::vector<double> x = random_values(n, 100u + static_cast<unsigned>(n));
    std::vector<double> want(static_cast<std::size_t>(n));
    for (int j = 1; j <= n; ++j) want[static_cast<std::size_t>(j - 1)] = ref_cum_elem(x, 1.7, j, 8, times);
    SCOPED_TRACE(n);
    expect_bits_equal(cumprod(x, 1.7), want);
  }
}

// ---------------------------------------------------------------------------
// Polynomials

template <class T, class C>
T ref_horner(T x, const std::vector<C>& c) {
  T p = c.back();
  for (std::size_t i = c.size() - 1; i-- > 0;) p = mul(p, x) + T(c[i]);
  return p;
}

// Folding: pairs c(2i-1) + q c(2i), then again with q squared.
template <class T, class C>
T ref_fold(T q, const std::vector<C>& c) {
  std::vector<T> w(c.begin(), c.end());
  while (w.size() > 1) {
    if (w.size() % 2 == 1) w.push_back(T(0));
    std::vector<T> next(w.size() / 2);
    for (std::size_t i = 0; i < next.size(); ++i) next[i] = w[2 * i] + mul(q, w[2 * i + 1]);
    w = next;
    q = mul(q, q);
  }
  return w[0];
}

// At x = 1, Horner adds 1 + 1 first and then 1e16 exactly; folding adds
// each 1 to 1e16 on its own, and 1e16 + 1 rounds back to 1e16.
const std::vector<double> big_first{1e16, 1, 1, 0, 0, 0, 0, 0};

TEST(NrutilPoly, SmallCasesAndEmptyCoefficients) {
  EXPECT_EQ(poly_rr(2.0, crvec()), 0.0);
  EXPECT_EQ(poly_rr(123.0, std::vector<double>{-4.5}), -4.5);
  EXPECT_EQ(poly_dd(2.0, std::vector<double>{1, 2, 3}), 17.0);
  EXPECT_EQ(poly(2.0, std::vector<double>{1, 2, 3}), 17.0);
  // 1 + 2i + 3i^2
  EXPECT_EQ(poly_rc(cplx(0, 1), std::vector<double>{1, 2, 3}), cplx(-2, 2));
  EXPECT_EQ(poly_cc(cplx(0, 1), std::vector<cplx>{1, 2, 3}), cplx(-2, 2));
  // Sum of i^k over k = 0..7 and 0..6, folded and by Horner.
  EXPECT_EQ(poly_cc(cplx(0, 1), std::vector<cplx>(8, cplx(1, 0))), cplx(0, 0));
  EXPECT_EQ(poly_rc(cplx(0, 1), std::vector<double>(7, 1.0)), cplx(0, 1));
  // Small integer data: both schemes exact. Coefficients 1..n at x = 2.
  for (int n : {7, 8, 9}) {
    std::vector<double> c(static_cast<std::size_t>(n));
    std::iota(c.begin(), c.end(), 1.0);
    double exact = 0;
    for (int k = n; k >= 1; --k) exact = exact * 2 + k;
    EXPECT_EQ(poly_rr(2.0, c), exact) << n;
  }
}

TEST(NrutilPoly, EightCoefficientsFoldSevenUseHorner) {
  EXPECT_EQ(poly_rr(1.0, big_first), 1e16);
  std::vector<double> seven(big_first.begin(), big_first.begin() + 7);
  EXPECT_EQ(poly_rr(1.0, seven), 1e16 + 2);
  EXPECT_EQ(poly_rc(cplx(1, 0), big_first), cplx(1e16, 0));
  EXPECT_EQ(poly_rc(cplx(1, 0), seven), cplx(1e16 + 2, 0));
}

TEST(NrutilPoly, MatchesHornerOrFoldingToTheBit) {
  for (int n : {3, 7, 8, 9, 16, 17, 33}) {
    std::vector<double> c = random_values(n, 7u * static_cast<unsigned>(n));
    std::vector<cplx> cz(c.size());
    std::vector<double> ci = random_values(n, 9u * static_cast<unsigned>(n));
    for (std::size_t i = 0; i < c.size(); ++i) cz[i] = cplx(c[i], ci[i]);
    const double x = 0.83;
    const cplx z(-0.61, 0.47);
    SCOPED_TRACE(n);
    if (n <= 7) {
      EXPECT_EQ(poly_rr(x, c), ref_horner(x, c));
      cplx got = poly_cc(z, cz), want = ref_horner(z, cz);
      EXPECT_EQ(got.real(), want.real());
      EXPECT_EQ(got.imag(), want.imag());
    } else {
      EXPECT_EQ(poly_rr(x, c), ref_fold(x, c));
      cplx got = poly_cc(z, cz), want = ref_fold(z, cz);
      EXPECT_EQ(got.real(), want.real());
      EXPECT_EQ(got.imag(), want.imag());
      got = poly_rc(z, c);
      want = ref_fold(z, std::vector<cplx>(c.begin(), c.end()));
      EXPECT_EQ(got.real(), want.real());
      EXPECT_EQ(got.imag(), want.imag());
    }
  }
}

TEST(NrutilPoly, VectorOfPointsChoosesSchemeByCount) {
  // 8 coefficients at 3 points: folding; at 9 points: Horner for all.
  EXPECT_EQ(poly_rrv(std::vector<double>(3, 1.0), big_first), std::vector<double>(3, 1e16));
  EXPECT_EQ(poly_ddv(std::vector<double>(9, 1.0), big_first), std::vector<double>(9, 1e16 + 2));
  EXPECT_EQ(poly(std::vector<double>{0.5, 2.0}, std::vector<double>{1, 2, 3}), (std::vector<double>{2.75, 17.0}));
  EXPECT_EQ(poly_rrv(std::vector<double>{1, 2}, crvec()), (std::vector<double>{0, 0}));
}

TEST(NrutilPoly, MaskedPointsGetValuesOthersZero) {
  const std::array<bool, 3> mask{true, false, true};
  const std::vector<double> x{2.0, std::nan(""), -1.0};
  EXPECT_EQ(poly_msk_rrv(x, std::vector<double>{1, 2, 3}, mask), (std::vector<double>{17.0, 0.0, 2.0}));
  // Ten points, eight selected: the count of selected points chooses folding.
  std::array<bool, 10> eight{};
  for (int i = 0; i < 8; ++i) eight[static_cast<std::size_t>(i)] = true;
  std::vector<double> want(10, 0.0);
  std::fill(want.begin(), want.begin() + 8, 1e16);
  EXPECT_EQ(poly_msk_ddv(std::vector<double>(10, 1.0), big_first, eight), want);
}

// Element j of the Horner partial sums by the pairwise grouping.
template <class T>
T ref_term_elem(const std::vector<T>& a, T b, int j) {
  const int n = static_cast<int>(a.size());
  if (j == 1) return a[0];
  if (n < 8 || j % 2 == 1) return mul(ref_term_elem(a, b, j - 1), b) + a[static_cast<std::size_t>(j - 1)];
  std::vector<T> t(static_cast<std::size_t>(n / 2));
  for (int i = 1; i <= n / 2; ++i)
    t[static_cast<std::size_t>(i - 1)] = mul(a[static_cast<std::size_t>(2 * i - 2)], b) + a[static_cast<std::size_t>(2 * i - 1)];
  return ref_term_elem(t, mul(b, b), j / 2);
}

TEST(NrutilPolyTerm, HornerPartialSums) {
  EXPECT_EQ(poly_term_rr(std::vector<double>{1, 2, 3}, 2.0), (std::vector<double>{1, 4, 11}));
  EXPECT_EQ(poly_term(std::vector<cplx>{1, 2, 3}, cplx(0, 1)), (std::vector<cplx>{cplx(1, 0), cplx(2, 1), cplx(2, 2)}));
  EXPECT_TRUE(poly_term_rr(crvec(), 2.0).empty());

  // At b = 1 with eight terms the pairs are summed first: (1 + 1) reaches
  // 1e16 exactly where two single 1s round away.
  std::vector<double> a{1e16, 1, 1, 1, 0, 0, 0, 0};
  std::vector<double> e16(8, 1e16);
  std::vector<double> want = e16;
  for (int j = 3; j < 8; ++j) want[static_cast<std::size_t>(j)] = 1e16 + 2;
  EXPECT_EQ(poly_term_rr(a, 1.0), want);
  a.pop_back();
  EXPECT_EQ(poly_term_rr(a, 1.0), std::vector<double>(7, 1e16));

  for (int n : {8, 9, 17, 40}) {
    std::vector<double> v = random_values(n, 31u * static_cast<unsigned>(n));
    std::vector<double> r(static_cast<std::size_t>(n));
    std::vector<cplx> vz(v.begin(), v.end()), rz(static_cast<std::size_t>(n));
    for (int j = 1; j <= n; ++j) {
      r[static_cast<std::size_t>(j - 1)] = ref_term_elem(v, -0.9, j);
      rz[static_cast<std::size_t>(j - 1)] = ref_term_elem(vz, cplx(0.3, -0.8), j);
    }
    SCOPED_TRACE(n);
    expect_bits_equal(poly_term_rr(v, -0.9), r);
    std::vector<cplx> gz = poly_term_cc(vz, cplx(0.3, -0.8));
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(gz[static_cast<std::size_t>(j)].real(), rz[static_cast<std::size_t>(j)].real());
      EXPECT_EQ(gz[static_cast<std::size_t>(j)].imag(), rz[static_cast<std::size_t>(j)].imag());
    }
  }
}

// ---------------------------------------------------------------------------

TEST(NrutilZrootsUnity, QuarterTurnsAndCountOne) {
  std::vector<cplx> z = zroots_unity(4, 4);
  const cplx want[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  ASSERT_EQ(z.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_LT(std::abs(z[static_cast<std::size_t>(k)] - want[k]), 1e-15) << k;
  EXPECT_EQ(z[0], cplx(1, 0));
  EXPECT_EQ(zroots_unity(4, 1), std::vector<cplx>{cplx(1, 0)});
}

TEST(NrutilZrootsUnity, OnlyPowersOfTwoComeFromCosineAndSine) {
  const int n = 7;
  const double theta = 6.283185307179586 / n;
  auto trig = [&](int k) { return cplx(std::cos(k * theta), std::sin(k * theta)); };
  std::vector<cplx> want{cplx(1, 0), trig(1), trig(2)};
  want.push_back(mul(want[1], want[2]));             // power 3
  want.push_back(trig(4));                            // power 4
  for (int i = 1; i <= 3; ++i) want.push_back(mul(want[static_cast<std::size_t>(i)], want[4]));  // powers 5..7
  want.push_back(trig(8));                            // power 8
  want.push_back(mul(want[1], want[8]));              // power 9
  std::vector<cplx> z = zroots_unity(n, 10);
  ASSERT_EQ(z.size(), want.size());
  for (std::size_t k = 0; k < z.size(); ++k) {
    EXPECT_EQ(z[k].real(), want[k].real()) << k;
    EXPECT_EQ(z[k].imag(), want[k].imag()) << k;
  }
  std::vector<cplx> bad = zroots_unity(0, 3);
  EXPECT_EQ(bad[0], cplx(1, 0));
  EXPECT_TRUE(std::isnan(bad[1].real()));
}

}  // namespace
