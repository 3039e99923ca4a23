// The exchange form of a series and the text forms of single series.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "tests/vok/taylor/test_map_support.hpp"
#include "vok/taylor/tpsa_text.hpp"
#include "vok/taylor/tpsa_universal.hpp"

namespace {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace da = vok::dabnew;
using namespace vok::tpsa;
using map_test::coef;

class Series : public map_test::Package {};

// Each term of u as exponents (nv entries) -> coefficient; the form's
// terms are not ordered, so tests compare sets.
std::map<std::vector<int>, double> terms_of(const universal_taylor& u) {
  std::map<std::vector<int>, double> m;
  for (int i = 1; i <= *u.n; ++i) {
    std::vector<int> e;
    for (int k = 1; k <= *u.nv; ++k) e.push_back(u.j(i, k));
    m[e] = u.c(i);
  }
  return m;
}

TEST_F(Series, ExchangeFormRoundTrip) {
  start(4, 2, 2);  // nv 6
  taylor t, back;
  a_opt(t, back);
  set(t, {{1.5, {}}, {-2.0, {1, 0, 0, 0, 0, 1}}, {0.25, {0, 2, 0, 1}}, {3e-12, {0, 0, 0, 0, 4}}});
  universal_taylor u;
  fill_uni(u, t);
  ASSERT_TRUE(u.present());
  EXPECT_EQ(*u.nv, 6);
  const std::map<std::vector<int>, double> want = {{{0, 0, 0, 0, 0, 0}, 1.5},
                                                  {{1, 0, 0, 0, 0, 1}, -2.0},
                                                  {{0, 2, 0, 1, 0, 0}, 0.25},
                                                  {{0, 0, 0, 0, 4, 0}, 3e-12}};
  EXPECT_EQ(terms_of(u), want);
  refill_uni(back, u);
  EXPECT_EQ(full_abst(back - t), 0.0);
  kill_uni(u);
  EXPECT_FALSE(u.present());
  k_opt(t, back);
}

TEST_F(Series, SixVariablesIntoFour) {
  start(3, 3, 0);  // nv 6
  taylor t;
  allocda(t);
  set(t, {{1.0, {1}}, {2.0, {0, 0, 0, 1}}, {3.0, {0, 0, 0, 0, 1}}, {4.0, {0, 1, 0, 0, 0, 2}}, {5.0, {}}});
  universal_taylor u;
  fill_uni(u, t);
  killda(t);
  vok::tpsalie_analysis::init_map(3, 2, 0, 0, true);  // nv 4
  df::master = 0;
  taylor r;
  allocda(r);
  refill_uni(r, u);
  EXPECT_EQ(coef(r, {1}), 1.0);
  EXPECT_EQ(coef(r, {0, 0, 0, 1}), 2.0);
  EXPECT_EQ(coef(r, {}), 5.0);
  EXPECT_EQ(full_abst(r), 8.0);
  killda(r);
  // A form narrower than the package is read within its own variables.
  universal_taylor narrow;
  alloc_u(narrow, 2, 2);
  narrow.c(1) = 7.0;
  narrow.j(1, 2) = 1;
  narrow.c(2) = 9.0;
  narrow.j(2, 1) = 2;
  allocda(r);
  refill_uni(r, narrow);
  EXPECT_EQ(coef(r, {0, 1}), 7.0);
  EXPECT_EQ(coef(r, {2}), 9.0);
  EXPECT_EQ(full_abst(r), 16.0);
  killda(r);
}

TEST_F(Series, EmptyAndAbsentForms) {
  start(3, 1, 0);
  taylor t;
  allocda(t);
  universal_taylor u;
  fill_uni(u, t);  // the zero series
  ASSERT_TRUE(u.present());
  EXPECT_EQ(*u.n, 0);
  EXPECT_EQ(u.rows(), 1);
  EXPECT_EQ(u.c(1), 0.0);
  EXPECT_EQ(u.j(1, 1), 0);
  fill_uni_r(u, 0.0);
  EXPECT_EQ(*u.n, 1);
  EXPECT_EQ(u.c(1), 0.0);
  null_uni(u, 7);
  EXPECT_TRUE(u.present());
  null_uni(u, 0);
  EXPECT_FALSE(u.present());
  set(t, {{2.0, {1}}});
  testing::internal::CaptureStdout();
  refill_uni(t, u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("UNIVERSAL_TAYLOR DOES NOT EXIST"), std::string::npos);
  EXPECT_EQ(full_abst(t), 0.0);
  killda(t);
}

TEST_F(Series, RefillDropsWhatThePackageCannotHoldAndLaterTermsWin) {
  start(2, 1, 0);  // order 2, nv 2
  universal_taylor u;
  alloc_u(u, 4, 2);
  for (int i = 1; i <= 4; ++i) u.j(i, 1) = u.j(i, 2) = 0;
  u.c(1) = 1.0, u.j(1, 1) = 3;          // order 3: dropped
  u.c(2) = 2.0, u.j(2, 1) = 2;          // order 2: kept
  u.c(3) = 3.0, u.j(3, 2) = 1;          // x2, overwritten below
  u.c(4) = 4.0, u.j(4, 2) = 1;
  taylor t;
  allocda(t);
  refill_uni(t, u);
  EXPECT_EQ(coef(t, {2}), 2.0);
  EXPECT_EQ(coef(t, {0, 1}), 4.0);
  EXPECT_EQ(full_abst(t), 6.0);
  killda(t);
}

TEST_F(Series, ListingRoundTripInBothForms) {
  start(4, 2, 1);
  taylor t, back;
  a_opt(t, back);
  set(t, {{0.1, {}}, {-1.0 / 3.0, {1, 0, 2}}, {6.02214076e23, {0, 0, 0, 1}}, {1e-13, {0, 1, 0, 0, 1}}});
  const bool p77 = df::print77, r77 = df::read77;
  for (bool form77 : {true, false}) {
    df::print77 = df::read77 = form77;
    open_write("one.txt");
    pri(t, unit);
    open_read("one.txt");
    EXPECT_TRUE(rea(back, unit));
    EXPECT_EQ(full_abst(back - t), 0.0) << form77;
  }
  df::print77 = p77;
  df::read77 = r77;
  k_opt(t, back);
}

TEST_F(Series, BadListingNamesFileAndLine) {
  start(2, 1, 0);
  taylor t;
  allocda(t);
  put_file("bad.txt", {"garbage", "more"});
  open_read("bad.txt");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(rea(t, unit, "dareadtaylor"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("dareadtaylor"), std::string::npos);
  EXPECT_NE(out.find("bad.txt"), std::string::npos);
  EXPECT_NE(out.find("line"), std::string::npos);
  pc::stable_da = true;
  killda(t);
}

TEST_F(Series, PrintCutGovernsOneSeriesOnly) {
  start(2, 1, 0);
  taylor t;
  allocda(t);
  set(t, {{1.0, {1}}, {1e-5, {0, 1}}});
  double before = -1.0;
  da::daeps(before);
  open_write("cut.txt");
  pri(t, unit, 1e-3);
  double after = -1.0;
  da::daeps(after);
  EXPECT_EQ(after, before);
  open_read("cut.txt");
  taylor back;
  allocda(back);
  ASSERT_TRUE(rea(back, unit));
  EXPECT_EQ(coef(back, {1}), 1.0);
  EXPECT_EQ(coef(back, {0, 1}), 0.0);
  // Without prec the cut in force (below 1e-5) lets the small term through.
  open_write("nocut.txt");
  pri(t, unit);
  open_read("nocut.txt");
  ASSERT_TRUE(rea(back, unit));
  EXPECT_EQ(coef(back, {0, 1}), 1e-5);
  killda(back);
  killda(t);
}

// The coefficient as the kesp form writes it: list-directed, without blanks.
std::string squeezed(double c) {
  std::string s = record_io::list_directed_line({c});
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

TEST_F(Series, KespTermLines) {
  start(2, 3, 1);  // six phase-space variables, one parameter
  taylor t;
  allocda(t);
  set(t, {{0.5, {1}}, {2.0, {0, 0, 0, 0, 0, 0, 1}}, {1e-9, {0, 1}}, {-0.25, {0, 0, 0, 0, 0, 2}}});
  open_write("kesp.txt");
  print_for_kesp_parse(t, unit, 1e-9, 1);
  EXPECT_FALSE(df::kespparser);
  auto lines = file_lines("kesp.txt");
  ASSERT_EQ(lines.size(), 2u);  // the parameter term and the term at the threshold are left out
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines[0], " {1:" + squeezed(-0.25) + ",0 0 0 0 0 2 },");
  EXPECT_EQ(lines[1], " {1:" + squeezed(0.5) + ",1 0 0 0 0 0 },");
  // Component nd2: only the last written term closes without a comma.
  open_write("last.txt");
  print_for_kesp_parse(t, unit, 1e-9, 6);
  const auto last = file_lines("last.txt");
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0].substr(last[0].size() - 2), "},");
  EXPECT_EQ(last[1].back(), '}');
  EXPECT_NE(last[1].substr(last[1].size() - 2), "},");
  // Without prec every phase-space term passes (threshold 0).
  open_write("all.txt");
  print_for_kesp_parse(t, unit, std::nullopt, 2);
  EXPECT_EQ(file_lines("all.txt").size(), 3u);
  killda(t);
}

TEST_F(Series, ExchangeFormListing) {
  start(2, 1, 0);
  universal_taylor u;
  alloc_u(u, 0, 2);
  open_write("uni.txt");
  printunitaylor(u, unit);
  const auto lines = file_lines("uni.txt");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], " UNIV_TAYLOR   NO =    0, NV =    2, INA = unita");
  EXPECT_EQ(lines[4], "   ALL COMPONENTS 0.0_dp ");
  EXPECT_EQ(lines[5], std::string(38, ' '));
  alloc_u(u, 1, 2);
  u.c(1) = -0.125;
  u.j(1, 1) = 1;
  u.j(1, 2) = 2;
  open_write("uni1.txt");
  printunitaylor(u, unit);
  const auto one = file_lines("uni1.txt");
  ASSERT_EQ(one.size(), 7u);
  EXPECT_EQ(one[5], "     1  -0.12500000000000        3     1 2 ");
}

}  // namespace
