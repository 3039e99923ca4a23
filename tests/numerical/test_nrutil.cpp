// Failure stop, assertions, copying, swapping, resizing and locations; also
// the size-assertion stops of the diagonal and scatter operations.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "numerical/nrutil.hpp"

namespace {

using namespace numerical;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// A death test matches only what the dying process writes to standard
// error. These run a statement with one of its two streams moved onto
// standard error and the other discarded, so each stream can be matched
// exactly and on its own.
void run_showing_stdout(const std::function<void()>& f) {
  std::fflush(stdout);
  std::fflush(stderr);
  int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  ::dup2(null_fd, STDERR_FILENO);
  f();
}

void run_showing_stderr(const std::function<void()>& f) {
  std::fflush(stdout);
  int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, STDOUT_FILENO);
  f();
}

// The whole of a text as an extended regular expression.
std::string exactly(const std::string& text) {
  std::string re = "^";
  for (char c : text) {
    if (std::string_view(".[]{}()\\*+?^$|").find(c) != std::string_view::npos) re += '\\';
    re += c;
  }
  return re + "$";
}

struct Stop {
  const char* name;
  std::function<void()> call;
  std::string out;   // expected standard output
  std::string err;   // expected standard error
};

std::vector<Stop> failing_assertions() {
  const std::string cond = " nrerror: an assertion failed with this tag:";
  const std::string size = " nrerror: an assert_eq failed with this tag:";
  static const std::array<bool, 3> mixed{true, false, true};
  static const std::array<int, 3> sizes{5, 5, 6};
  return {
      {"assert1", [] { assert1(false, "ludcmp"); }, cond + "ludcmp\n", "program terminated by assert1\n"},
      {"assert2", [] { assert2(true, false, "splin2: m"); }, cond + "splin2: m\n",
       "program terminated by assert2\n"},
      {"assert3", [] { assert3(true, true, false, "t3"); }, cond + "t3\n", "program terminated by assert3\n"},
      {"assert4", [] { assert4(false, true, true, true, "t4"); }, cond + "t4\n",
       "program terminated by assert4\n"},
      {"assert_v", [] { assert_v(clvec(mixed), "tv"); }, cond + "tv\n", "program terminated by assert_v\n"},
      {"assert_eq2", [] { assert_eq2(3, 4, "e2"); }, size + "e2\n", "program terminated by assert_eq2\n"},
      {"assert_eq3", [] { assert_eq3(4, 4, 5, "lubksb"); }, size + "lubksb\n",
       "program terminated by assert_eq3\n"},
      {"assert_eq3 first pair", [] { assert_eq3(5, 4, 4, "e3"); }, size + "e3\n",
       "program terminated by assert_eq3\n"},
      {"assert_eq4", [] { assert_eq4(3, 3, 3, 2, "e4"); }, size + "e4\n", "program terminated by assert_eq4\n"},
      {"assert_eqn", [] { assert_eqn(civec(sizes), "en"); }, size + "en\n", "program terminated by assert_eqn\n"},
      {"trailing blanks kept", [] { assert1(false, "splin2: ndum  "); }, cond + "splin2: ndum  \n",
       "program terminated by assert1\n"},
      // Size assertions of the array operations name the member.
      {"scatter_add_r", [] {
         std::vector<double> d(5), s(3);
         std::vector<int> ix{1, 2, 3, 4};
         scatter_add_r(d, s, ix);
       }, size + "scatter_add_r\n", "program terminated by assert_eq2\n"},
      {"scatter_max_d", [] {
         std::vector<double> d(5), s(2);
         std::vector<int> ix{1};
         scatter_max_d(d, s, ix);
       }, size + "scatter_max_d\n", "program terminated by assert_eq2\n"},
      {"diagadd_rv", [] {
         nr_matrix<double> m(3, 5);
         std::vector<double> v(5);
         diagadd_rv(m, v);
       }, size + "diagadd_rv\n", "program terminated by assert_eq2\n"},
      {"diagmult_rv", [] {
         nr_matrix<double> m(4, 2);
         std::vector<double> v(1);
         diagmult_rv(m, v);
       }, size + "diagmult_rv\n", "program terminated by assert_eq2\n"},
      {"get_diag_rv", [] { get_diag_rv(nr_matrix<double>(3, 4)); }, size + "get_diag_rv\n",
       "program terminated by assert_eq2\n"},
      {"get_diag_dv", [] { get_diag_dv(nr_matrix<double>(4, 3)); }, size + "get_diag_dv\n",
       "program terminated by assert_eq2\n"},
      {"put_diag_rv", [] {
         nr_matrix<double> m(2, 2);
         std::vector<double> v(3);
         put_diag_rv(v, m);
       }, size + "put_diag_rv\n", "program terminated by assert_eq2\n"},
  };
}

TEST(NrutilDeathTest, FailedAssertionWritesTagLineAndStopLineThenFails) {
  for (const Stop& s : failing_assertions()) {
    SCOPED_TRACE(s.name);
    EXPECT_EXIT(run_showing_stdout(s.call), testing::ExitedWithCode(1), exactly(s.out));
    EXPECT_EXIT(run_showing_stderr(s.call), testing::ExitedWithCode(1), exactly(s.err));
  }
}

TEST(NrutilDeathTest, NrerrorWritesFiveLineBannerThenFails) {
  // The rule line is an exclamation mark and 49 hyphens.
  const std::string banner = " nrerror: root must be bracketed for zbrent\n"
                             " program terminated by nrerror\n"
                             "\n"
                             " !" + std::string(49, '-') + "\n"
                             " WILL BOMB PROGRAM TO GIVE TRACEBACK...\n";
  EXPECT_EXIT(run_showing_stdout([] { nrerror("root must be bracketed for zbrent"); }),
              testing::ExitedWithCode(1), exactly(banner));
}

TEST(NrutilDeathTest, NrerrorKeepsTrailingBlanksOfMessage) {
  EXPECT_EXIT(run_showing_stdout([] { nrerror("msg  "); }), testing::ExitedWithCode(1),
              "^ nrerror: msg  \n program terminated by nrerror\n");
}

TEST(NrutilDeathTest, ReallocationFailureStopsWithMemberMessage) {
  nr_matrix<double> p(2, 2);
  EXPECT_EXIT(run_showing_stdout([&] { reallocate_rm(p, INT_MAX, INT_MAX); }), testing::ExitedWithCode(1),
              "^ nrerror: reallocate_rm: problem in attempt to allocate memory\n");
}

TEST(NrutilAssert, PassingAssertionsWriteNothingAndReturnFirstSize) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::array<bool, 2> all_true{true, true};
  const std::array<int, 1> one{9};
  assert1(true, "a");
  assert2(true, true, "a");
  assert3(true, true, true, "a");
  assert4(true, true, true, true, "a");
  assert_v(clvec(all_true), "a");
  assert_v(clvec(), "empty");
  EXPECT_EQ(assert_eq2(7, 7, "a"), 7);
  EXPECT_EQ(assert_eq3(4, 4, 4, "a"), 4);
  EXPECT_EQ(assert_eq4(3, 3, 3, 3, "a"), 3);
  EXPECT_EQ(assert_eqn(civec(one), "a"), 9);
  EXPECT_EQ(assert_eqn({0, 0, 0}, "a"), 0);
  EXPECT_EQ(assert_eq(2, 2, 2, "a"), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---------------------------------------------------------------------------

TEST(NrutilArrayCopy, CopiesWhatFitsAndReportsTheRest) {
  const std::vector<double> src{1, 2, 3, 4, 5};
  std::vector<double> small(3, -1.0);
  int copied = -9, not_copied = -9;
  array_copy_r(src, small, copied, not_copied);
  EXPECT_EQ(small, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(copied, 3);
  EXPECT_EQ(not_copied, 2);

  std::vector<double> big(7, -1.0);
  array_copy_d(src, big, copied, not_copied);
  EXPECT_EQ(big, (std::vector<double>{1, 2, 3, 4, 5, -1, -1}));
  EXPECT_EQ(copied, 5);
  EXPECT_EQ(not_copied, 0);

  std::vector<int> isrc{7, 8}, idest(1);
  array_copy_i(isrc, idest, copied, not_copied);
  EXPECT_EQ(idest[0], 7);
  EXPECT_EQ(not_copied, 1);
}

TEST(NrutilSwap, SwapsRowsOfAMatrixThroughStridedViews) {
  nr_matrix<double> m(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) m(i, j) = 10 * i + j;
  swap_rv(m.view().row(1), m.view().row(3));
  for (int j = 1; j <= 3; ++j) {
    EXPECT_EQ(m(1, j), 30 + j);
    EXPECT_EQ(m(2, j), 20 + j);
    EXPECT_EQ(m(3, j), 10 + j);
  }
}

TEST(NrutilSwap, SwapsScalarsComplexVectorsAndMatrixBlocks) {
  int i1 = 1, i2 = 2;
  swap_i(i1, i2);
  double r1 = 1.5, r2 = -2.5;
  swap(r1, r2);
  cplx c1(1, 2), c2(3, 4);
  swap_z(c1, c2);
  EXPECT_EQ(i1, 2);
  EXPECT_EQ(r1, -2.5);
  EXPECT_EQ(c1, cplx(3, 4));
  EXPECT_EQ(c2, cplx(1, 2));

  // Columns 1 and 3 of a 2 x 3 complex matrix, as the row FFT does.
  nr_matrix<cplx> z(2, 3);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) z(i, j) = cplx(i, j);
  swap_cv(z.view().col(1), z.view().col(3));
  EXPECT_EQ(z(1, 1), cplx(1, 3));
  EXPECT_EQ(z(2, 3), cplx(2, 1));
  EXPECT_EQ(z(2, 2), cplx(2, 2));

  // Two 2 x 2 blocks of a 2 x 4 matrix.
  nr_matrix<cplx> w(2, 4);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 4; ++j) w(i, j) = cplx(i, j);
  swap_cm(w.view().block(1, 2, 1, 2), w.view().block(1, 2, 3, 4));
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(w(i, 1), cplx(i, 3));
    EXPECT_EQ(w(i, 2), cplx(i, 4));
    EXPECT_EQ(w(i, 3), cplx(i, 1));
    EXPECT_EQ(w(i, 4), cplx(i, 2));
  }
}

TEST(NrutilMaskedSwap, ExchangesOnlyWhereMaskIsTrue) {
  std::vector<double> a{1, 2, 3}, b{4, 5, 6};
  masked_swap_rv(a, b, std::array<bool, 3>{false, false, false});
  EXPECT_EQ(a, (std::vector<double>{1, 2, 3}));
  masked_swap_rv(a, b, std::array<bool, 3>{false, true, false});
  EXPECT_EQ(a, (std::vector<double>{1, 5, 3}));
  EXPECT_EQ(b, (std::vector<double>{4, 2, 6}));

  nr_matrix<double> ma(2, 2, 1.0), mb(2, 2, 2.0);
  nr_matrix<bool> mask(2, 2, false);
  mask(2, 1) = true;
  masked_swap_rm(ma, mb, mask);
  EXPECT_EQ(ma(2, 1), 2.0);
  EXPECT_EQ(mb(2, 1), 1.0);
  EXPECT_EQ(ma(1, 1) + ma(1, 2) + ma(2, 2), 3.0);

  double s1 = 1, s2 = 2;
  masked_swap_rs(s1, s2, false);
  EXPECT_EQ(s1, 1.0);
  masked_swap_rs(s1, s2, true);
  EXPECT_EQ(s1, 2.0);
}

TEST(NrutilReallocate, KeepsLeadingContentsAndReleasesOld) {
  struct Case {
    int n;
    std::vector<double> leading;
    std::size_t size;
  };
  for (const Case& c : {Case{5, {1, 2, 3}, 5}, Case{2, {1, 2}, 2}, Case{-4, {}, 0}}) {
    std::vector<double> old{1, 2, 3};
    std::vector<double> fresh = reallocate_rv(old, c.n);
    ASSERT_EQ(fresh.size(), c.size);
    EXPECT_TRUE(std::equal(c.leading.begin(), c.leading.end(), fresh.begin()));
    EXPECT_TRUE(old.empty());
    EXPECT_EQ(old.capacity(), 0u);
  }

  std::vector<int> none;
  EXPECT_EQ(reallocate_iv(none, 4).size(), 4u);
  std::vector<char> h{'a', 'b'};
  EXPECT_EQ(reallocate_hv(h, 1), std::vector<char>{'a'});
}

TEST(NrutilReallocate, MatrixKeepsLeadingBlock) {
  nr_matrix<double> old(2, 3);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) old(i, j) = 10 * i + j;
  nr_matrix<double> fresh = reallocate_rm(old, 3, 2);
  ASSERT_EQ(fresh.rows(), 3);
  ASSERT_EQ(fresh.cols(), 2);
  EXPECT_EQ(fresh(1, 1), 11);
  EXPECT_EQ(fresh(2, 1), 21);
  EXPECT_EQ(fresh(1, 2), 12);
  EXPECT_EQ(fresh(2, 2), 22);
  EXPECT_EQ(old.rows() * old.cols(), 0);

  nr_matrix<int> iold(1, 1, 5);
  EXPECT_EQ(reallocate_im(iold, 2, 2)(1, 1), 5);
}

TEST(NrutilLocation, FindsFirstExtremeAndSkipsNotANumber) {
  struct Case {
    std::vector<double> v;
    int max_at;
    int min_at;
  };
  const std::vector<Case> cases{
      {{1, 3, 3, 2}, 2, 1},
      {{nan, 5}, 2, 2},
      {{5, nan}, 1, 1},
      {{}, 1, 1},
      {{-inf, -inf}, 1, 1},
      {{inf, nan, inf}, 1, 1},
      {{2, 1, 1}, 1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imaxloc_r(c.v), c.max_at);
    EXPECT_EQ(imaxloc(c.v), c.max_at);
    EXPECT_EQ(iminloc(c.v), c.min_at);
  }
  EXPECT_EQ(imaxloc_i(std::vector<int>{-5, -3, -3}), 2);
  EXPECT_EQ(imaxloc_i(std::vector<int>{INT_MIN, INT_MIN}), 1);
  EXPECT_EQ(imaxloc_i(std::vector<int>{}), 1);

  // Positions count along a strided view: row 2 of a 2 x 3 matrix.
  nr_matrix<double> m(2, 3);
  m(2, 3) = 4;
  m(1, 3) = 9;
  EXPECT_EQ(imaxloc_r(m.view().row(2)), 3);
}

TEST(NrutilLocation, FirstTrueOrLengthPlusOne) {
  EXPECT_EQ(ifirstloc(std::array<bool, 3>{false, true, true}), 2);
  EXPECT_EQ(ifirstloc(std::array<bool, 4>{}), 5);
  EXPECT_EQ(ifirstloc(clvec()), 1);
}

}  // namespace
