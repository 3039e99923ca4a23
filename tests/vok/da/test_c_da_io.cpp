#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/c_dabnew_io.hpp"

namespace cda = vok::c_da_arrays;
namespace cdb = vok::c_dabnew;
namespace pc = vok::precision_constants;

namespace {

using C = std::complex<double>;
using da_test::exps;
using da_test::ux;
using cpoly = std::map<exps, C>;

constexpr int unit = 31;

class CIo : public da_test::Store {
protected:
  void SetUp() override {
    da_test::Store::SetUp();
    saved_ = {cdb::c_stable_da, cdb::c_watch_user, pc::longprint};
    saved_eps_ = {cdb::eps, cdb::epsprint};
    cdb::c_stable_da = true;
    cdb::c_watch_user = false;
    pc::longprint = true;
  }
  void TearDown() override {
    record_io::close_unit(unit);
    cdb::c_stable_da = saved_[0];
    cdb::c_watch_user = saved_[1];
    pc::longprint = saved_[2];
    cdb::eps = saved_eps_[0];
    cdb::epsprint = saved_eps_[1];
    da_test::Store::TearDown();
  }
  void init(int no, int nv) {
    no_ = no;
    nv_ = nv;
    da_test::feed_zeros();
    testing::internal::CaptureStdout();
    cdb::c_daini(no, nv, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cdb::c_stable_da) << out;
  }
  int fresh() {
    int h = 0;
    cdb::daall1(h, "vec       ", no_, nv_);
    return h;
  }
  exps decode(int c1, int c2) const {
    const int base = no_ + 1;
    const int m = (nv_ + 1) / 2;
    exps e(ux(nv_), 0);
    for (int v = 0; v < m; ++v, c1 /= base) e[ux(v)] = c1 % base;
    for (int v = m; v < nv_; ++v, c2 /= base) e[ux(v)] = c2 % base;
    return e;
  }
  cpoly read(int h) const {
    cpoly r;
    const int p = cda::c_idapo[ux(h)];
    if (no_ == 1) {
      for (int v = 0; v <= nv_; ++v) {
        exps e(ux(nv_), 0);
        if (v > 0) e[ux(v - 1)] = 1;
        if (cda::c_cc[p + v] != C{}) r[e] = cda::c_cc[p + v];
      }
      return r;
    }
    for (int i = p; i < p + cda::c_idall[ux(h)]; ++i) r[decode(cda::c_i_1[i], cda::c_i_2[i])] = cda::c_cc[i];
    return r;
  }
  void write(int h, const cpoly& p) {
    cdb::c_dacon(h, C{});
    for (const auto& [e, c] : p) cdb::c_dapok(h, e, c);
  }
  static int handles() {
    int n = 0;
    cdb::c_count_da(n);
    return n;
  }
  // About n random terms, both parts over many decades with all their digits.
  cpoly random_poly(int n, unsigned seed) const {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> decade(-12, 12);
    std::uniform_int_distribution<int> var(0, nv_ - 1);
    std::uniform_int_distribution<int> ord(0, no_);
    cpoly p;
    for (int k = 0; k < n; ++k) {
      exps e(ux(nv_), 0);
      for (int o = ord(gen); o > 0; --o) ++e[ux(var(gen))];
      const double re = mant(gen) * std::pow(10.0, decade(gen));
      p[e] = C{re, mant(gen) * std::pow(10.0, decade(gen))};
    }
    return p;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void open_write(const std::string& name) {
    record_io::close_unit(unit);
    record_io::open_options o;
    o.status = record_io::file_status::replace;
    ASSERT_EQ(record_io::open_unit(unit, path(name), o), 0);
  }
  void open_read(const std::string& name) {
    record_io::close_unit(unit);
    record_io::open_options o;
    o.status = record_io::file_status::old;
    o.action = record_io::file_action::read;
    ASSERT_EQ(record_io::open_unit(unit, path(name), o), 0);
  }
  std::vector<std::string> file_lines(const std::string& name) {
    record_io::close_unit(unit);
    std::ifstream in(path(name));
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  void put_file(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream out(path(name));
    for (const auto& l : lines) out << l << '\n';
  }
  int no_ = 0;
  int nv_ = 0;

private:
  std::array<bool, 3> saved_{};
  std::array<double, 2> saved_eps_{};
};

double sixteen_digits(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15e", x);
  return std::strtod(buf, nullptr);
}

// A free-form complex value line "(re,im)".
C value_of(const std::string& line) {
  const auto open = line.find('(');
  const auto comma = line.find(',', open);
  if (open == std::string::npos || comma == std::string::npos) return {-99, -99};
  return {std::strtod(line.c_str() + open + 1, nullptr), std::strtod(line.c_str() + comma + 1, nullptr)};
}

std::string header_line(const std::string& name10, int no, int nv, int ina) {
  char buf[80];
  std::snprintf(buf, sizeof buf, " %-10s, NO =%5d, NV =%5d, INA =%5d", name10.c_str(), no, nv, ina);
  return buf;
}

TEST_F(CIo, DapriThenDareaRestoresRandomVectorsExactly) {
  struct setup {
    int no, nv, terms;
  };
  for (const setup& c : {setup{6, 2, 40}, setup{4, 6, 120}, setup{1, 40, 30}}) {
    SCOPED_TRACE(testing::Message() << "no " << c.no << " nv " << c.nv);
    init(c.no, c.nv);
    const int a = fresh();
    const int b = fresh();
    const cpoly p = random_poly(c.terms, 17u + static_cast<unsigned>(c.nv));
    write(a, p);
    write(b, {{exps(ux(c.nv), 0), {9, 9}}});
    open_write("v.txt");
    cdb::c_dapri(a, unit);
    open_read("v.txt");
    const int before = handles();
    cdb::c_darea(b, unit);
    EXPECT_TRUE(cdb::c_stable_da);
    EXPECT_EQ(read(b), p);
    EXPECT_EQ(handles(), before);
  }
}

TEST_F(CIo, Dapri77ThenDarea77KeepsSixteenDigits) {
  for (int nv : {2, 6}) {
    init(6, nv);
    const int a = fresh();
    const int b = fresh();
    const cpoly p = random_poly(60, 3u + static_cast<unsigned>(nv));
    write(a, p);
    open_write("v77.txt");
    cdb::c_dapri77(a, unit);
    open_read("v77.txt");
    cdb::c_darea77(b, unit);
    EXPECT_TRUE(cdb::c_stable_da);
    cpoly expected;
    for (const auto& [e, c] : p) expected[e] = C{sixteen_digits(c.real()), sixteen_digits(c.imag())};
    EXPECT_EQ(read(b), expected);
  }
}

TEST_F(CIo, DapriLayoutAndPrintThreshold) {
  init(2, 2);
  const int a = fresh();
  cdb::epsprint = 1e-10;
  // A tiny imaginary part, a term whose modulus equals the print threshold,
  // and one whose value lies far below it.
  write(a, {{{0, 0}, {3, 0}}, {{1, 0}, {-0.5, 2}}, {{1, 1}, {2.5e-20, 1}}, {{0, 1}, {2, 1e-12}},
            {{0, 2}, {1e-10, 0}}, {{2, 0}, {0, -1e-11}}});
  open_write("l.txt");
  cdb::c_dapri(a, unit);
  const auto l = file_lines("l.txt");
  ASSERT_EQ(l.size(), 14u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], header_line("vec      1", 2, 2, a));
  EXPECT_EQ(l[2], " *********************************************");
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l[4], "    I  COEFFICIENT          ORDER   EXPONENTS");
  const std::string zero = "  0.000000000000    ";
  // Index 1-6, real part 9-28, imaginary part 30-49, order 50-54, exponents
  // from 59; orders in turn, monomial order within one.
  EXPECT_EQ(l[5], "     1    3.000000000000     " + zero + "    0     0 0");
  EXPECT_EQ(l[7], "     2  -0.5000000000000       2.000000000000        1     1 0");
  EXPECT_EQ(l[9], "     3    2.000000000000     " + zero + "    1     0 1");
  EXPECT_EQ(l[11], "     4  " + zero + "   1.000000000000        2     1 1");
  EXPECT_EQ(l[13], std::string(38, ' '));
  EXPECT_EQ(value_of(l[8]), C(-0.5, 2));
  // The value lines keep what the term lines show as zero.
  EXPECT_EQ(value_of(l[10]), C(2, 1e-12));
  EXPECT_EQ(value_of(l[12]), C(2.5e-20, 1));
  // Reading takes the value lines; unlisted terms are gone.
  const int b = fresh();
  open_read("l.txt");
  cdb::c_darea(b, unit);
  EXPECT_EQ(read(b), (cpoly{{{0, 0}, {3, 0}}, {{1, 0}, {-0.5, 2}}, {{1, 1}, {2.5e-20, 1}}, {{0, 1}, {2, 1e-12}}}));
}

TEST_F(CIo, EmptyVectorFirstOrderEngineAndPlainArray) {
  cdb::epsprint = 1e-38;
  init(3, 2);
  const int a = fresh();
  open_write("e.txt");
  cdb::c_dapri(a, unit);
  auto l = file_lines("e.txt");
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[4], "   ALL COMPONENTS 0.0_dp ");
  EXPECT_EQ(l[5], std::string(38, ' '));
  const int b = fresh();
  write(b, {{{1, 1}, {4, 4}}});
  open_read("e.txt");
  cdb::c_darea(b, unit);
  EXPECT_TRUE(cdb::c_stable_da);
  EXPECT_TRUE(read(b).empty());

  // Every position of a first-order vector, parts below the threshold zeroed
  // on both lines.
  init(1, 2);
  const int f = fresh();
  write(f, {{{0, 0}, {1e-40, 2}}, {{0, 1}, {0, -7}}});
  open_write("f.txt");
  cdb::c_dapri(f, unit);
  l = file_lines("f.txt");
  ASSERT_EQ(l.size(), 12u);
  const std::string zero = "  0.000000000000    ";
  EXPECT_EQ(l[5], "     1  " + zero + "   2.000000000000        0     0 0");
  EXPECT_EQ(l[7], "     2  " + zero + " " + zero + "    1     1 0");
  EXPECT_EQ(l[9], "     3  " + zero + "  -7.000000000000        1     0 1");
  EXPECT_EQ(value_of(l[6]), C(0, 2));
  const int g = fresh();
  open_read("f.txt");
  cdb::c_darea(g, unit);
  EXPECT_EQ(read(g), (cpoly{{{0, 0}, {0, 2}}, {{0, 1}, {0, -7}}}));

  // A plain array of values is listed from index 0, one line each.
  const int p = fresh();
  cda::c_idanv[ux(p)] = 0;
  // A part equal to the threshold stays here, unlike on a term line.
  cda::c_cc[cda::c_idapo[ux(p)] + 1] = C{4.5, 1e-38};
  open_write("p.txt");
  cdb::c_dapri(p, unit);
  l = file_lines("p.txt");
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[4], "    I  VALUE  ");
  EXPECT_EQ(l[5], "     0  " + zero + " " + zero);
  EXPECT_EQ(l[6], "     1    4.500000000000      0.1000000000000E-37");
}

TEST_F(CIo, Dapri77LongLayoutCountsTermsItDoesNotWrite) {
  init(2, 2);
  const int a = fresh();
  cdb::epsprint = 1e-10;
  // The last term has a modulus above the threshold, both parts at or below it.
  write(a, {{{0, 1}, {-2, 0.125}}, {{1, 0}, {0, 1e-11}}, {{1, 1}, {8e-11, 8e-11}}});
  open_write("c.txt");
  cdb::c_dapri77(a, unit);
  const auto l = file_lines("c.txt");
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[1], header_line("vec      1", 2, 2, a));
  EXPECT_EQ(l[4], "    I  COEFFICIENT          ORDER   EXPONENTS");
  EXPECT_EQ(l[5], "      NO =     2      NV =     2");
  EXPECT_EQ(l[6], "   1  -2.000000000000000      0.1250000000000000       0  1");
  EXPECT_EQ(l[7], "    -2   0.000000000000000       0.000000000000000       0  0");
}

TEST_F(CIo, LongprintIsSetByAnyOtherUnitAndStays) {
  init(2, 2);
  const int a = fresh();
  pc::longprint = false;
  testing::internal::CaptureStdout();
  cdb::c_dapri77(a, record_io::stdout_unit);
  auto l = da_test::lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[1].substr(0, 11), " Properties");
  EXPECT_EQ(l[4], "  Complex Polynomial is zero ");
  EXPECT_EQ(l[5], "");
  EXPECT_FALSE(pc::longprint);
  // Unit 0 writes nothing, yet switches to the long form.
  testing::internal::CaptureStdout();
  cdb::c_dapri77(a, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(pc::longprint);
  pc::longprint = false;
  open_write("x.txt");
  cdb::c_dapri(a, unit);
  EXPECT_TRUE(pc::longprint);
  testing::internal::CaptureStdout();
  cdb::c_dapri77(a, record_io::stdout_unit);
  l = da_test::lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(l.size(), 7u);
  EXPECT_EQ(l[5], "      NO =     2      NV =     2");
}

TEST_F(CIo, ReadersSkipTermsThatDoNotFitAndLaterLinesWin) {
  init(2, 3);
  // A vector of fewer variables than the engine, as only the engine's own
  // vectors are made.
  const int b = fresh();
  cda::c_idanv[ux(b)] = 2;
  put_file("h.txt", {"", " x", " *", "", " heading", "      NO =     2      NV =     3", "   1  1.5 0  1 0 0",
                     "   1  9.0 1  0 0 1", "   2  4.0 0 1 1 0", "   3  4.0 0 1 1 1", "   1  2.5 -1  1 0 0",
                     "   0  3.0 2  0 0 0", "   -3 0 0 0 0 0"});
  open_read("h.txt");
  cdb::c_darea77(b, unit);
  EXPECT_TRUE(cdb::c_stable_da);
  // x3 is beyond the vector's variables, the order sum 3 above the engine's.
  EXPECT_EQ(read(b), (cpoly{{{1, 0, 0}, {2.5, -1}}, {{1, 1, 0}, {4, 0}}, {{0, 0, 0}, {3, 2}}}));

  // Order field against the exponents, and above the vector's order.
  // Index, 2 blanks, two G20.13 parts a blank apart, order, 4 blanks, exponents.
  const auto term = [](int index, int order, const char* e) {
    char buf[100];
    std::snprintf(buf, sizeof buf, "%6d    1.000000000000       0.000000000000    %5d    %s", index, order, e);
    return std::string(buf);
  };
  put_file("g.txt", {"", " x", " *", "", " heading", term(1, 1, " 1 0"), " (5.0,1.0)", term(2, 1, " 1 1"), " (6.0,0)",
                     term(3, 3, " 2 1"), " (7.0,0)", term(4, 0, " 0 0"), " (8.0,-2.0)", ""});
  open_read("g.txt");
  cdb::c_darea(b, unit);
  EXPECT_TRUE(cdb::c_stable_da);
  EXPECT_EQ(read(b), (cpoly{{{1, 0, 0}, {5, 1}}, {{0, 0, 0}, {8, -2}}}));
}

TEST_F(CIo, ShortOrMalformedTextIsReportedAndLeavesTheVectorEmpty) {
  struct bad_text {
    const char* what;
    bool compact;
    std::vector<std::string> lines;
    const char* record;
  };
  const std::string t = "     1     1.000000000000        0.000000000000        0     0 0";
  const std::vector<bad_text> cases = {
      {"end after header", false, {"", " x", " *", "", " heading"}, "RECORD 5"},
      {"end before value line", false, {"", " x", " *", "", " h", t}, "RECORD 6"},
      {"letters in imaginary part", false,
       {"", " x", " *", "", " h", "     1     1.000000000000        0.0000x0000000        0     0 0", " (1,0)"},
       "RECORD 6"},
      {"bad value line", false, {"", " x", " *", "", " h", t, " (abc,1)", "     0"}, "RECORD 7"},
      {"no terminating line", true, {"", " x", " *", "", " h", "      NO =     2      NV =     2", " 0 1.0 0.0 0 0"},
       "RECORD 7"},
      {"short term line", true,
       {"", " x", " *", "", " h", "      NO =     2      NV =     2", " 0 1.0 0 q", " -1 0 0 0 0"}, "RECORD 7"},
  };
  init(2, 2);
  const int b = fresh();
  for (const bad_text& c : cases) {
    SCOPED_TRACE(c.what);
    write(b, {{{1, 1}, {4, 0}}});
    put_file("bad.txt", c.lines);
    open_read("bad.txt");
    const int before = handles();
    cdb::c_stable_da = true;
    testing::internal::CaptureStdout();
    if (c.compact)
      cdb::c_darea77(b, unit);
    else
      cdb::c_darea(b, unit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_NE(out.find("UNIT 31"), std::string::npos) << out;
    EXPECT_NE(out.find(c.record), std::string::npos) << out;
    EXPECT_EQ(cda::c_idall[ux(b)], 0);
    EXPECT_EQ(handles(), before);
  }
}

TEST_F(CIo, BadHandlesAndClearedFlag) {
  init(2, 2);
  const int a = fresh();
  write(a, {{{1, 0}, {2, 1}}});
  testing::internal::CaptureStdout();
  cdb::c_dapri(99, unit);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR IN c_dapri, INA = "), std::string::npos) << out;
  EXPECT_FALSE(cdb::c_stable_da);
  cdb::c_stable_da = true;
  testing::internal::CaptureStdout();
  cdb::c_darea(0, unit);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR IN DAREA, INA = "), std::string::npos) << out;
  EXPECT_FALSE(cdb::c_stable_da);
  for (int k = 0; k < 2; ++k) {
    cdb::c_stable_da = true;
    cdb::line.assign(120, ' ');
    if (k == 0)
      cdb::c_dapri77(99, unit);
    else
      cdb::c_darea77(99, unit);
    EXPECT_NE(cdb::line.find("99"), std::string::npos) << k;
    EXPECT_FALSE(cdb::c_stable_da);
  }

  // With the flag down nothing is read, written or changed.
  cdb::c_stable_da = false;
  put_file("ok.txt", {"", " x", " *", "", " h", "     1   1.000000000000        0     0 0", " (1.0,0)", ""});
  open_read("ok.txt");
  cdb::c_darea(a, unit);
  cdb::c_darea77(a, unit);
  EXPECT_EQ(read(a), (cpoly{{{1, 0}, {2, 1}}}));
  open_write("none.txt");
  cdb::c_dapri(a, unit);
  cdb::c_dapri77(a, unit);
  EXPECT_TRUE(file_lines("none.txt").empty());
}

}  // namespace
