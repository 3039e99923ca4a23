#include "sim_utils/math/naff_mod.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "tests/support/temp_dir.hpp"

using namespace sim_utils;
using cplx = std::complex<double>;

namespace {

constexpr double pi = 3.141592653589793;

struct Tone {
  cplx a;
  double f;
};

// sum of a exp(-2 pi i f j), j = 0 .. n - 1
std::vector<cplx> signal(int n, std::initializer_list<Tone> tones, cplx offset = 0) {
  std::vector<cplx> d(static_cast<std::size_t>(n), offset);
  for (const Tone& t : tones)
    for (int j = 0; j < n; ++j) d[static_cast<std::size_t>(j)] += t.a * std::polar(1.0, -2 * pi * t.f * j);
  return d;
}

double max_abs(const std::vector<cplx>& d) {
  double m = 0;
  for (const cplx& z : d) m = std::max(m, std::abs(z));
  return m;
}

// (1/n) sum_j exp(2 pi i (f1 - f2) j) by the geometric series.
cplx overlap(double f1, double f2, int n) {
  const cplx r = std::polar(1.0, 2 * pi * (f1 - f2));
  return (1.0 - std::pow(r, n)) / (1.0 - r) / static_cast<double>(n);
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  return lines;
}

std::string temp_file(const std::string& name) { return test_support::temp_path(name); }

}  // namespace

// The refinement stops at a fractional tolerance of 1e-8; a frequency error
// df turns the phase of the fitted line by up to pi df N (about 3e-5 here),
// which bounds the amplitude error and the remainder.
TEST(Naff, SingleToneGivesFrequencyAmplitudeAndEmptyRemainder) {
  struct Case {
    int n;
    double f;
    cplx a;
  };
  const Case cases[] = {
      {1024, 0.3123, std::polar(0.8, 0.6)},
      {1000, 0.0715, std::polar(2.5, -2.0)},  // not a power of two
      {777, 0.8421, std::polar(0.01, 3.0)},   // above one half: a negative frequency
  };
  for (const Case& c : cases) {
    std::vector<cplx> d = signal(c.n, {{c.a, c.f}});
    std::vector<double> freq(1);
    std::vector<cplx> amp(1);
    naff(d, freq, amp);
    EXPECT_NEAR(freq[0], c.f, 1e-8) << c.n;
    EXPECT_LT(std::abs(amp[0] - c.a), 1e-4 * std::abs(c.a)) << c.n;
    EXPECT_LT(max_abs(d), 2e-4 * std::abs(c.a)) << c.n;
  }
}

TEST(Naff, TwoTonesComeBackStrongestFirstWithOrthogonalisedAmplitudes) {
  const int n = 2048;
  const Tone weak = {std::polar(0.35, -1.1), 0.3571};
  const Tone strong = {std::polar(1.0, 0.3), 0.2113};
  std::vector<cplx> d = signal(n, {weak, strong});
  std::vector<double> freq(2);
  std::vector<cplx> amp(2);
  naff(d, freq, amp);
  EXPECT_NEAR(freq[0], strong.f, 1e-8);
  EXPECT_NEAR(freq[1], weak.f, 1e-8);
  // The first amplitude is the plain projection on the strong line, which
  // carries the weak line's overlap c with it; the second belongs to the
  // weak line less its strong part, whose norm is 1 - |c|^2.
  const cplx c = overlap(strong.f, weak.f, n);
  // Large enough that a remainder left without the orthogonalisation would
  // fail the last check.
  ASSERT_GT(std::abs(weak.a * c), 3e-4);
  EXPECT_LT(std::abs(amp[0] - (strong.a + weak.a * c)), 1e-5);
  EXPECT_LT(std::abs(amp[1] - weak.a * (1 - std::norm(c))), 1e-5);
  EXPECT_LT(max_abs(d), 1e-4);
}

TEST(Naff, EqualSamplesGiveZeroFrequenciesAndAmplitudes) {
  for (const std::vector<cplx>& d0 : {std::vector<cplx>(50, cplx(1.5, -2)), std::vector<cplx>(50), std::vector<cplx>{}}) {
    std::vector<cplx> d = d0;
    std::vector<double> freq(3, 7);
    std::vector<cplx> amp(3, 7);
    naff(d, freq, amp);
    EXPECT_EQ(freq, std::vector<double>(3, 0));
    EXPECT_EQ(amp, std::vector<cplx>(3, 0));
    EXPECT_EQ(d, d0);
  }
}

TEST(Naff, ZeroFirstRemovesTheMeanBeforeSeekingLines) {
  const int n = 512;
  const Tone t = {std::polar(1.2, 0.4), 0.1837};
  std::vector<cplx> d = signal(n, {t}, cplx(0.3, -0.2));
  cplx mean = 0;
  for (const cplx& z : d) mean += z;
  mean /= static_cast<double>(n);
  std::vector<double> freq(2);
  std::vector<cplx> amp(2);
  naff(d, freq, amp, 0, true);
  EXPECT_EQ(freq[0], 0.0);
  EXPECT_NEAR(std::abs(amp[0] - mean), 0, 1e-14);
  EXPECT_NEAR(freq[1], t.f, 1e-8);
  EXPECT_LT(std::abs(amp[1] - t.a), 1e-4);
  EXPECT_LT(max_abs(d), 1e-4);
}

TEST(Naff, SearchStopsWhenTheSpectrumHasNoPeak) {
  // An impulse has a flat spectrum: no curvature at any bin.
  std::vector<cplx> d = {1, 0, 0};
  const std::vector<cplx> d0 = d;
  std::vector<double> freq(3);
  std::vector<cplx> amp(3, 5);
  naff(d, freq, amp);
  EXPECT_EQ(freq, std::vector<double>(3, -1));
  EXPECT_EQ(amp, std::vector<cplx>(3, 0));
  EXPECT_EQ(d, d0);
}

TEST(InterpolatedFft, LocatesToneBetweenBinsWithEitherTransform) {
  const int n = 256;
  const double f = 0.2873;  // 73.55 bins
  const std::vector<cplx> d = signal(n, {{cplx(0.5, 0.5), f}});
  bool found_gsl = false, found_r2 = false;
  const double f_gsl = interpolated_fft_gsl(d, found_gsl);
  const double f_r2 = interpolated_fft(d, found_r2);
  EXPECT_TRUE(found_gsl);
  EXPECT_TRUE(found_r2);
  EXPECT_NEAR(f_gsl, f, 1e-3 / n);  // a thousandth of a bin
  EXPECT_NEAR(f_r2, f_gsl, 1e-12);

  const std::vector<cplx> d_odd = signal(301, {{1.0, 0.6017}});
  EXPECT_NEAR(interpolated_fft_gsl(d_odd, found_gsl), 0.6017, 1e-3 / 301);
  EXPECT_TRUE(found_gsl);
}

TEST(InterpolatedFft, NothingFoundInZeroOrTooShortData) {
  for (const std::vector<cplx>& d : {std::vector<cplx>(64), std::vector<cplx>{1.0, 2.0}, std::vector<cplx>{}}) {
    bool found = true;
    EXPECT_EQ(interpolated_fft_gsl(d, found), -1) << d.size();
    EXPECT_FALSE(found);
    found = true;
    EXPECT_EQ(interpolated_fft(d, found), -1) << d.size();
    EXPECT_FALSE(found);
  }
}

TEST(MaximizeProjection, RefinesAStartNearTheLine) {
  const int n = 600;
  const double f = 0.4321;
  const std::vector<cplx> d = signal(n, {{cplx(0, 3), f}, {0.2, 0.1}});
  for (const double start : {f - 0.4 / n, f + 0.3 / n}) EXPECT_NEAR(maximize_projection(start, d), f, 1e-8) << start;
}

TEST(NaffHelpers, LineVectorAndProjection) {
  const std::vector<cplx> e = ed(0.25, 4);
  const std::vector<cplx> quarter = {1, cplx(0, -1), -1, cplx(0, 1)};
  ASSERT_EQ(e.size(), 4u);
  for (int j = 0; j < 4; ++j) EXPECT_LT(std::abs(e[j] - quarter[j]), 1e-15) << j;

  const std::vector<cplx> a = {cplx(1, 1), 2};
  const std::vector<cplx> b = {3, cplx(0, 1), 99};  // only the first size(a) values count
  EXPECT_EQ(projdd(a, b), cplx(1.5, -0.5));
  // (1/n) times the sum: 0.2 * 3 is 0.6000000000000001, while 3 / 5 would
  // give 0.6.
  const std::vector<cplx> ones(5, 1.0);
  const std::vector<cplx> three = {3, 0, 0, 0, 0};
  EXPECT_EQ(projdd(ones, three), cplx(0.6000000000000001, 0));

  const int n = 64;
  EXPECT_LT(std::abs(projdd(ed(5.0 / n, n), ed(9.0 / n, n))), 1e-14);
  EXPECT_LT(std::abs(projdd(ed(0.3, n), ed(0.3, n)) - 1.0), 1e-15);
}

TEST(NaffDump, WritesOneRecordPerBinThenTwoEmptyRecordsForEachLine) {
  const int n = 32;
  const std::vector<cplx> d0 = signal(n, {{1.0, 0.2}, {0.4, 0.6}});
  const std::string path = temp_file("naff_dump_40.txt");
  ASSERT_EQ(record_io::open_unit(40, path, {.status = record_io::file_status::replace}), 0);
  std::vector<cplx> d = d0;
  std::vector<double> freq(2);
  std::vector<cplx> amp(2);
  naff(d, freq, amp, 40);
  record_io::close_unit(40);

  const std::vector<std::string> lines = read_lines(path);
  ASSERT_EQ(lines.size(), 2u * (n + 2));
  for (int block = 0; block < 2; ++block) {
    for (int k = 0; k < n; ++k) {
      const std::string& rec = lines[block * (n + 2) + k];
      ASSERT_FALSE(rec.empty());
      EXPECT_EQ(rec[0], ' ');
      int tag = -1;
      double fk = -1, s = -1;
      const std::vector<record_io::read_target> targets = {&tag, &fk, &s};
      const auto st = record_io::list_read_string(rec, targets);
      ASSERT_EQ(st.iostat, 0) << rec;
      EXPECT_EQ(tag, 0);
      EXPECT_EQ(fk, static_cast<double>(k) / n);
      if (block == 0) {
        // Direct sum of the Gaussian-windowed samples.
        cplx x = 0;
        for (int j = 0; j < n; ++j) {
          const double u = 8.0 * (j - (n - 1) / 2.0) / (n - 1);
          x += std::exp(-u * u / 2) * d0[j] * std::polar(1.0, 2 * pi * j * k / n);
        }
        EXPECT_NEAR(s, std::abs(x), 1e-12) << k;
      }
    }
    EXPECT_EQ(lines[block * (n + 2) + n], "");
    EXPECT_EQ(lines[block * (n + 2) + n + 1], "");
  }

  // The tag leads every record; unit 10 is not a dump unit.
  ASSERT_EQ(record_io::open_unit(40, path, {.status = record_io::file_status::replace}), 0);
  bool found = false;
  interpolated_fft_gsl(d0, found, 40, 7);
  record_io::close_unit(40);
  const std::vector<std::string> tagged = read_lines(path);
  ASSERT_EQ(tagged.size(), n + 2u);
  int tag = -1;
  const std::vector<record_io::read_target> tag_only = {&tag};
  ASSERT_EQ(record_io::list_read_string(tagged[5], tag_only).iostat, 0);
  EXPECT_EQ(tag, 7);

  const std::string path10 = temp_file("naff_dump_10.txt");
  ASSERT_EQ(record_io::open_unit(10, path10, {.status = record_io::file_status::replace}), 0);
  d = d0;
  naff(d, freq, amp, 10);
  record_io::close_unit(10);
  EXPECT_TRUE(read_lines(path10).empty());
}
