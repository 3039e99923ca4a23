#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_run.hpp"
#include "record_io/units.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"

namespace pc = vok::precision_constants;

namespace {

// Standard input now reads `text`.
void feed_stdin(const std::string& text) {
  const std::string path = test_support::temp_path("vok_pc_stdin.txt");
  std::ofstream(path) << text;
  ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  // The answers of the pauses come from there (a run reads none).
  vok::pause_answer_unit = record_io::stdin_unit;
}

// Words of a record, so that list-directed spacing does not matter.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string x; in >> x;) w.push_back(x);
  return w;
}

std::vector<std::string> words(std::initializer_list<const char*> l) { return {l.begin(), l.end()}; }

}  // namespace

TEST(PrecisionConstants, StartValuesAndNullSwitchRecord) {
  // What the process starts with, whatever tests ran before in it.
  IN_FRESH_CHILD({
    EXPECT_EQ(pc::eps, 1e-38);
    EXPECT_EQ(pc::epsflo, 1e-10);
    EXPECT_TRUE(pc::check_da && pc::stable_da && pc::check_stable && pc::root_check);
    EXPECT_TRUE(pc::longprint);
    EXPECT_FALSE(pc::watch_user || pc::printdainfo || pc::tobrean_kolp);
    EXPECT_EQ(pc::hyperbolic_aperture, 10.0);
    EXPECT_EQ(pc::da_absolute_aperture, 1e6);
    EXPECT_EQ(pc::e_muon, 0.0);
    EXPECT_EQ(pc::a_particle, 0.0011596521809126);
    // Slots 4, 12, 14 and 15 of the Lie-library print switches are on.
    for (int slot = 1; slot <= 15; ++slot)
      EXPECT_EQ(pc::lielib_print[static_cast<std::size_t>(slot)], slot == 4 || slot == 12 || slot >= 14) << slot;
    EXPECT_EQ(pc::limit_int0[1], 4);
    EXPECT_EQ(pc::limit_int0[2], 18);
    EXPECT_EQ(pc::sector_nmul, 11);
    EXPECT_EQ(pc::sector_nmul_max, 22);
    EXPECT_EQ(pc::lmax, 1e38);
    const pc::global_switches none{};
    EXPECT_EQ(std::memcmp(&pc::c_, &none, sizeof none), 0) << "every component of c_ starts null";
  });
}

TEST(PrecisionConstants, BranStepsTheSeedAndTakesTheFractionalPart) {
  double x = 0;
  EXPECT_NEAR(pc::bran(x), 0.440211108893698, 1e-14);  // frac(10 |sin 10|)
  EXPECT_EQ(x, 10.0);
  x = 9995;
  const double r = pc::bran(x);
  EXPECT_NEAR(x, 5.87655, 1e-9);  // 10005 folds back below 10000
  const double s = 10 * std::abs(std::sin(10005.0 - 9999.12345));
  EXPECT_DOUBLE_EQ(r, s - std::floor(s));
  for (int i = 0; i < 3000; ++i) {
    const double v = pc::bran(x);
    ASSERT_GE(v, 0.0);
    ASSERT_LT(v, 1.0);
  }
}

TEST(PrecisionConstants, YoshidaWeightsMakeAConsistentSixthOrderStep) {
  pc::make_yoshida();
  EXPECT_DOUBLE_EQ(pc::yosk[0], 1.3151863206839063);
  EXPECT_EQ(pc::yosk[1], pc::yosk[0]);
  EXPECT_EQ(pc::yosk[2], -1.17767998417887);
  EXPECT_DOUBLE_EQ(pc::yosd[1], 0.0687531682525181);
  EXPECT_DOUBLE_EQ(pc::yosd[2], -0.47105338540975655);
  EXPECT_DOUBLE_EQ(pc::yosd[3], 0.5100434119184585);
  EXPECT_DOUBLE_EQ(pc::yosd[4], 0.39225680523878);
  // A symmetric step kicks w0 once and w1..w3 twice, drifts each weight
  // twice: both totals are one step.
  EXPECT_NEAR(pc::yosk[0] + 2 * (pc::yosk[2] + pc::yosk[3] + pc::yosk[4]), 1.0, 1e-15);
  EXPECT_NEAR(2 * (pc::yosd[1] + pc::yosd[2] + pc::yosd[3] + pc::yosd[4]), 1.0, 1e-15);
}

TEST(PrecisionConstants, InputSectorChangesOnlyWhileAllowed) {
  const int nmul = pc::sector_nmul, nmax = pc::sector_nmul_max;
  const bool allowed = pc::change_sector;
  struct step {
    bool change_sector;
    int se1, se2;
    std::vector<std::vector<std::string>> records;
    int nmul_after, nmax_after;
  };
  const std::vector<step> steps = {
      {true, 11, 22, {}, 11, 22},
      {true, 12, 24,
       {words({"SECTOR_NMUL", "is", "changed", "from", "11", "to", "12"}),
        words({"GLOBAL", "VARIABLES", "that", "can", "no", "longer", "be", "changed"})},
       12, 24},
      {false, 13, 24,
       {words({"sector_nmul", "CANNOT", "be", "changed", "from", "12", "to", "13"}),
        words({"Watch", "out", ":", "The", "are", "GLOBAL", "VARIABLES"})},
       12, 24},
      {false, 12, 30, {words({"Watch", "out", ":", "The", "are", "GLOBAL", "VARIABLES"})}, 12, 24},
  };
  for (const step& s : steps) {
    pc::change_sector = s.change_sector;
    testing::internal::CaptureStdout();
    pc::input_sector(s.se1, s.se2);
    std::istringstream out(testing::internal::GetCapturedStdout());
    std::vector<std::vector<std::string>> got;
    for (std::string line; std::getline(out, line);) got.push_back(words(line));
    EXPECT_EQ(got, s.records) << s.se1 << " " << s.se2;
    EXPECT_EQ(pc::sector_nmul, s.nmul_after);
    EXPECT_EQ(pc::sector_nmul_max, s.nmax_after);
  }
  pc::sector_nmul = nmul;
  pc::sector_nmul_max = nmax;
  pc::change_sector = allowed;
}

TEST(PrecisionConstants, SmallQueries) {
  int n = 0;
  pc::get_ncar(n);
  EXPECT_EQ(n, 120);
  const std::vector<double> m = {1, -2, 3.5, -0.5};
  EXPECT_EQ(pc::mat_norm(m), 7.0);
}

TEST(PrecisionConstants, ReadsTakeListDirectedValuesFromUnit5) {
  feed_stdin("7\n1.5, 2.5\n-3\n4 5\n  \n2.25\n");
  int i = 0;
  pc::read_int(i);
  EXPECT_EQ(i, 7);
  std::vector<double> d(4, 0.0);
  pc::read_d_a(d, 3);  // values continue on the next record
  EXPECT_EQ(d, (std::vector<double>{1.5, 2.5, -3, 0}));
  std::vector<int> ia(3, 9);
  pc::read_int_a(ia, 2);
  EXPECT_EQ(ia, (std::vector<int>{4, 5, 9}));
  pc::read_int_a(ia, 0);  // consumes a record, stores nothing
  EXPECT_EQ(ia, (std::vector<int>{4, 5, 9}));
  double x = 0;
  pc::read_d(x);
  EXPECT_EQ(x, 2.25);
}

TEST(PrecisionConstantsDeath, ReadAtEndOfInputStopsWithFailure) {
  EXPECT_EXIT(
      {
        feed_stdin("");
        dup2(2, 1);
        int i = 0;
        pc::read_int(i);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "read_int: no answer to go on:.*end of the answers");
  EXPECT_EXIT(
      {
        feed_stdin("abc\n");
        dup2(2, 1);
        double d = 0;
        pc::read_d(d);
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "read_d:");
}

namespace {

struct tone {
  double nu;       // band hint
  double q;        // tune of the signal
  double p_sign;   // +1: x + i p turns at +q; -1: at -q
  bool found;      // whether q lies in the searched band
};

}  // namespace

TEST(PrecisionConstants, DofmaFindsAPureToneInItsHalfIntegerBand) {
  const int n = 1000;
  for (const tone& t : {tone{0.3, 0.31, 1, true}, tone{0.7, 0.77, 1, true}, tone{0.3, 0.31, -1, false}}) {
    std::vector<double> x(n + 1), p(n + 1);
    for (int i = 0; i <= n; ++i) {
      x[static_cast<std::size_t>(i)] = std::cos(2 * std::numbers::pi * t.q * i);
      p[static_cast<std::size_t>(i)] = t.p_sign * std::sin(2 * std::numbers::pi * t.q * i);
    }
    double mean = -1, rms = -1;
    pc::dofma(n, 100, x, p, t.nu, mean, rms);
    if (t.found) {
      // Amplitudes within about 2.6e-11 of the peak round to one double and
      // ties go to the higher frequency, so that is the resolution.
      EXPECT_NEAR(mean, t.q, 4e-11) << t.q;
      EXPECT_LT(rms, 1e-11);
    } else {
      // -0.31 aliases to 0.69, outside [0.001, 0.499]: the search ends among
      // the side lobes next to the band edge nearest to it.
      EXPECT_GT(std::abs(mean - t.q), 0.1);
      EXPECT_GT(mean, 0.49);
    }
  }
}

TEST(PrecisionConstants, DofmaWithoutAWindowGivesZeros) {
  const std::vector<double> x(4, 1.0), p(4, 0.0);
  for (const auto& [n, step] : {std::pair{1, 1}, std::pair{3, 0}}) {
    double mean = -1, rms = -1;
    pc::dofma(n, step, x, p, 0.3, mean, rms);
    EXPECT_EQ(mean, 0.0);
    EXPECT_EQ(rms, 0.0);
  }
}
