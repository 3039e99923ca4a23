#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/da/dabnew_io.hpp"

namespace da = vok::da_arrays;
namespace db = vok::dabnew;
namespace pc = vok::precision_constants;

namespace {

using da_test::exps;
using da_test::poly;
using da_test::ux;

constexpr int unit = 31;

class DaIo : public da_test::Engine {
protected:
  void SetUp() override {
    da_test::Engine::SetUp();
    saved_longprint_ = pc::longprint;
    pc::longprint = true;
  }
  void TearDown() override {
    record_io::close_unit(unit);
    pc::longprint = saved_longprint_;
    pc::stable_da = true;
    da_test::Engine::TearDown();
  }
  // The dump header of a vector shows its name.
  int fresh() { return da_test::Engine::fresh("vec       "); }
  // About `n` random terms of order at most no, values over many decades
  // with all their digits.
  poly random_poly(int n, unsigned seed) const {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> mant(-1.0, 1.0);
    std::uniform_int_distribution<int> decade(-12, 12);
    std::uniform_int_distribution<int> var(0, nv_ - 1);
    std::uniform_int_distribution<int> ord(0, no_);
    poly p;
    for (int k = 0; k < n; ++k) {
      exps e(ux(nv_), 0);
      for (int o = ord(gen); o > 0; --o) ++e[ux(var(gen))];
      p[e] = mant(gen) * std::pow(10.0, decade(gen));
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
  int handles() const {
    int n = 0;
    db::count_da(n);
    return n;
  }

private:
  bool saved_longprint_ = true;
};

// x rounded to 16 significant digits, as the compact form keeps it.
double sixteen_digits(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15e", x);
  return std::strtod(buf, nullptr);
}

std::string header_line(const std::string& name10, int no, int nv, int ina) {
  char buf[80];
  std::snprintf(buf, sizeof buf, " %-10s, NO =%5d, NV =%5d, INA =%5d", name10.c_str(), no, nv, ina);
  return buf;
}

TEST_F(DaIo, DapriThenDareaRestoresRandomVectorsExactly) {
  struct setup {
    int no, nv, terms;
  };
  for (const setup& c : {setup{6, 2, 40}, setup{4, 6, 120}, setup{1, 40, 30}}) {
    SCOPED_TRACE(testing::Message() << "no " << c.no << " nv " << c.nv);
    init(c.no, c.nv);
    const int a = fresh();
    const int b = fresh();
    const poly p = random_poly(c.terms, 7u + static_cast<unsigned>(c.nv));
    write(a, p);
    write(b, poly{{exps(ux(c.nv), 0), 99.0}});
    open_write("v.txt");
    db::dapri(a, unit);
    open_read("v.txt");
    db::darea(b, unit);
    EXPECT_TRUE(pc::stable_da);
    EXPECT_EQ(read(b), p);
  }
}

TEST_F(DaIo, Dapri77ThenDarea77KeepsSixteenDigits) {
  for (int nv : {2, 6}) {
    init(6, nv);
    const int a = fresh();
    const int b = fresh();
    const poly p = random_poly(60, 3u + static_cast<unsigned>(nv));
    write(a, p);
    open_write("v77.txt");
    db::dapri77(a, unit);
    open_read("v77.txt");
    db::darea77(b, unit);
    EXPECT_TRUE(pc::stable_da);
    poly expected;
    for (const auto& [e, c] : p) expected[e] = sixteen_digits(c);
    EXPECT_EQ(read(b), expected);
  }
}

TEST_F(DaIo, DapriLayout) {
  init(2, 2);
  const int a = fresh();
  write(a, poly{{{0, 0}, 3.0}, {{1, 0}, -0.5}, {{1, 1}, 2.5e-20}, {{0, 2}, 1e-38}});
  open_write("l.txt");
  db::dapri(a, unit);
  const auto l = file_lines("l.txt");
  ASSERT_EQ(l.size(), 12u);
  EXPECT_EQ(l[0], "");
  EXPECT_EQ(l[1], header_line("vec      1", 2, 2, a));
  EXPECT_EQ(l[2], " *********************************************");
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l[4], "    I  COEFFICIENT          ORDER   EXPONENTS");
  // Columns: index 1-6, value 9-28, order 29-33, exponents from 38. The term
  // equal to eps is not listed and the index has no gap.
  EXPECT_EQ(l[5], "     1    3.000000000000        0     0 0");
  EXPECT_EQ(l[7], "     2  -0.5000000000000        1     1 0");
  EXPECT_EQ(l[9], "     3   0.2500000000000E-19    2     1 1");
  EXPECT_EQ(l[11], std::string(38, ' '));
  for (int k : {6, 8, 10}) EXPECT_EQ(l[ux(k)][0], ' ');
  EXPECT_DOUBLE_EQ(std::strtod(l[10].c_str(), nullptr), 2.5e-20);
}

TEST_F(DaIo, DapriOfEmptyVectorAndReadBack) {
  init(3, 2);
  const int a = fresh();
  open_write("e.txt");
  db::dapri(a, unit);
  const auto l = file_lines("e.txt");
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[4], "   ALL COMPONENTS ZERO ");
  EXPECT_EQ(l[5], std::string(38, ' '));
  const int b = fresh();
  write(b, poly{{{1, 1}, 4.0}});
  open_read("e.txt");
  db::darea(b, unit);
  EXPECT_TRUE(pc::stable_da);
  EXPECT_TRUE(read(b).empty());
}

TEST_F(DaIo, FirstOrderEngineListsEveryPosition) {
  init(1, 3);
  const int a = fresh();
  db::dapok(a, exps{0, 1, 0}, 7.0);  // constant and x1, x3 stay zero
  db::dapok(a, exps{0, 0, 0}, 1e-300);
  open_write("f.txt");
  db::dapri(a, unit);
  const auto l = file_lines("f.txt");
  ASSERT_EQ(l.size(), 14u);
  // Exponents in groups of two, a blank after each group.
  EXPECT_EQ(l[5], "     1   0.1000000000000-299    0     0 0  0");
  EXPECT_EQ(l[7], "     2    0.000000000000        1     1 0  0");
  EXPECT_EQ(l[9], "     3    7.000000000000        1     0 1  0");
  EXPECT_EQ(l[11], "     4    0.000000000000        1     0 0  1");
  const int b = fresh();
  open_read("f.txt");
  db::darea(b, unit);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(da::cc[da::idapo[ux(b)] + i], da::cc[da::idapo[ux(a)] + i]) << i;
  // The compact form lists the constant first, then the variables.
  open_write("f77.txt");
  db::dapri77(a, unit);
  const auto m = file_lines("f77.txt");
  // There only terms above eps, and the count of those.
  ASSERT_EQ(m.size(), 8u);
  EXPECT_EQ(m[5], "      NO =     1      NV =     3");
  EXPECT_EQ(m[6], "   1   7.000000000000000       0  1  0");
  EXPECT_EQ(m[7], "    -1   0.000000000000000       0  0  0");
}

TEST_F(DaIo, VectorWithoutVariablesIsListedFromIndexZero) {
  init(2, 2);
  // Only the engine's own vectors are made without variables; a user vector
  // is turned into a plain array of three values for the listing.
  const int a = fresh();
  da::idanv[ux(a)] = 0;
  da::idall[ux(a)] = 3;
  for (int i = 0; i < 3; ++i) da::cc[da::idapo[ux(a)] + i] = 0.0;
  da::cc[da::idapo[ux(a)] + 1] = 4.5;
  open_write("p.txt");
  db::dapri(a, unit);
  const auto l = file_lines("p.txt");
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[4], "    I  VALUE  ");
  EXPECT_EQ(l[5], "     0    0.000000000000    ");
  EXPECT_EQ(l[6], "     1    4.500000000000    ");
  EXPECT_EQ(l[8], std::string(38, ' '));
}

TEST_F(DaIo, Dapri77LongLayout) {
  init(2, 2);
  const int a = fresh();
  write(a, poly{{{0, 1}, -2.0}, {{1, 0}, 0.125}, {{0, 0}, 1e-38}});
  open_write("c.txt");
  db::dapri77(a, unit);
  const auto l = file_lines("c.txt");
  ASSERT_EQ(l.size(), 9u);
  EXPECT_EQ(l[1], header_line("vec      1", 2, 2, a));
  EXPECT_EQ(l[4], "    I  COEFFICIENT          ORDER   EXPONENTS");
  EXPECT_EQ(l[5], "      NO =     2      NV =     2");
  EXPECT_EQ(l[6], "   1  0.1250000000000000       1  0");
  EXPECT_EQ(l[7], "   1  -2.000000000000000       0  1");
  EXPECT_EQ(l[8], "    -2   0.000000000000000       0  0");
}

TEST_F(DaIo, Dapri77ShortModeAndUnitZero) {
  init(2, 2);
  const int a = fresh();
  pc::longprint = false;
  testing::internal::CaptureStdout();
  db::dapri77(a, record_io::stdout_unit);
  db::dapri77(a, 0);
  const auto l = da_test::lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(l.size(), 6u);
  EXPECT_EQ(l[1].substr(0, 11), " Properties");
  EXPECT_EQ(l[3], "");
  EXPECT_TRUE(std::regex_match(l[4], std::regex(" +0 +Real Polynomial is zero *"))) << l[4];
  EXPECT_EQ(l[5], "");
  // The real writers never turn the long form on.
  EXPECT_FALSE(pc::longprint);
}

TEST_F(DaIo, ReadersSkipTermsThatDoNotFitAndLaterLinesWin) {
  init(2, 2);
  const int b = fresh();
  put_file("h.txt", {"", " x         , NO =    2, NV =    3, INA =    9", " *", "", " heading",
                     "      NO =     2      NV =     3", "   1  1.5  1 0 0", "   1  9.0  0 0 1",
                     "   2  4.0  1 1 1", "   1  2.5  1 0 0", "   0  3.0  0 0 0", "   -3 0 0 0 0"});
  open_read("h.txt");
  db::darea77(b, unit);
  EXPECT_TRUE(pc::stable_da);
  EXPECT_EQ(read(b), (poly{{{1, 0}, 2.5}, {{0, 0}, 3.0}}));

  // Order field against the exponents, and above the vector's order.
  put_file("g.txt", {"", " x", " *", "", " heading", "     1   1.000000000000        1     1 0", " 5.0",
                     "     2   1.000000000000        1     1 1", " 6.0", "     3   1.000000000000        3     2 1",
                     " 7.0", "     4   1.000000000000        0     0 0", " 8.0", ""});
  open_read("g.txt");
  db::darea(b, unit);
  EXPECT_TRUE(pc::stable_da);
  EXPECT_EQ(read(b), (poly{{{1, 0}, 5.0}, {{0, 0}, 8.0}}));
}

struct bad_text {
  const char* what;
  bool compact;
  std::vector<std::string> lines;
  const char* record;  // the record named in the report
};

TEST_F(DaIo, ReadersStopAtEndOfTextOrBadRecord) {
  const std::vector<bad_text> cases = {
      {"end after header", false, {"", " x", " *", "", " heading"}, "RECORD 5"},
      {"end before value line", false, {"", " x", " *", "", " h", "     1   1.000000000000        0     0 0"},
       "RECORD 6"},
      {"letters in index", false, {"", " x", " *", "", " h", "    x1   1.000000000000        0     0 0", " 1.0"},
       "RECORD 6"},
      {"bad value line", false,
       {"", " x", " *", "", " h", "     1   1.000000000000        0     0 0", " abc", "     0"}, "RECORD 7"},
      {"no terminating line", true, {"", " x", " *", "", " h", "      NO =     2      NV =     2", " 0 1.0 0 0"},
       "RECORD 7"},
      {"bad exponent", true, {"", " x", " *", "", " h", "      NO =     2      NV =     2", " 0 1.0 0 q", " -1 0 0 0"},
       "RECORD 7"},
      {"more than 100 variables", true, {"", " x", " *", "", " h", "      NO =     2      NV =   101", " -1 0"},
       "RECORD 6"},
  };
  init(2, 2);
  const int b = fresh();
  for (const bad_text& c : cases) {
    SCOPED_TRACE(c.what);
    write(b, poly{{{1, 1}, 4.0}});
    put_file("bad.txt", c.lines);
    open_read("bad.txt");
    const int before = handles();
    pc::stable_da = true;
    testing::internal::CaptureStdout();
    if (c.compact)
      db::darea77(b, unit);
    else
      db::darea(b, unit);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(pc::stable_da);
    EXPECT_NE(out.find("UNIT 31"), std::string::npos) << out;
    EXPECT_NE(out.find(c.record), std::string::npos) << out;
    EXPECT_EQ(da::idall[ux(b)], 0);
    EXPECT_EQ(handles(), before);
  }
}

TEST_F(DaIo, BadHandlesAndClearedFlag) {
  init(2, 2);
  const int a = fresh();
  write(a, poly{{{1, 0}, 2.0}});
  testing::internal::CaptureStdout();
  db::dapri(99, unit);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR IN DAPRI, INA = "), std::string::npos);
  EXPECT_FALSE(pc::stable_da);
  pc::stable_da = true;
  db::darea77(99, unit);
  EXPECT_EQ(db::line.substr(0, 30), "ERROR IN DAREA77, INA       99");
  EXPECT_FALSE(pc::stable_da);

  // With the flag down nothing is read, written or changed.
  put_file("ok.txt", {"", " x", " *", "", " h", "     1   1.000000000000        0     0 0", " 1.0", ""});
  open_read("ok.txt");
  db::darea(a, unit);
  EXPECT_EQ(read(a), (poly{{{1, 0}, 2.0}}));
  open_write("none.txt");
  db::dapri(a, unit);
  db::dapri77(a, unit);
  EXPECT_TRUE(file_lines("none.txt").empty());
}

}  // namespace
