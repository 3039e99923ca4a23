// Formatted output beyond the gfortran table: descriptors gfortran rejects
// (bare ones, mismatched types), bad format texts, and the exactness of the
// digits against glibc's printf for random doubles.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "record_io/format.hpp"

namespace {

using record_io::compiled_format;
using record_io::format_value;

TEST(ShortListReal, FixedFromOneTenthElseSixteenDigitsWithExponent) {
  struct row {
    double x;
    const char* want;
  };
  for (const row& r : {row{0.5, "0.500000000000000"}, row{0.02734375000000002, "2.734375000000002E-002"},
                       row{-210.0, "-210.000000000000"}, row{1.0, "1.00000000000000"}, row{0.1, "0.100000000000000"},
                       row{-1.0 / 3.0, "-0.333333333333333"}, row{1e-5, "1.000000000000000E-005"},
                       row{-2.5e-120, "-2.500000000000000E-120"}, row{0.0, "0.000000000000000"}}) {
    EXPECT_EQ(record_io::short_list_real(r.x), r.want) << r.x;
  }
}

TEST(FormatValue, BareDescriptorsTakeFormsWideEnoughForAnyValue) {
  // Reals as gfortran writes them under g0 (see the g0 rows of the table).
  EXPECT_EQ(format_value("g", 0.1), "0.10000000000000001");
  EXPECT_EQ(format_value("e", 1e300), "0.10000000000000001E+301");
  EXPECT_EQ(format_value("f", 1.0), "1.0000000000000000");
  EXPECT_EQ(format_value("es", -0.5), "-0.50000000000000000");
  EXPECT_EQ(format_value("D", 1e-5), "0.10000000000000001E-4");
  EXPECT_EQ(format_value("i", -42), "-42");
  EXPECT_EQ(format_value("i", std::int64_t{-9223372036854775807LL - 1}), "-9223372036854775808");
  EXPECT_EQ(format_value("g", 7), "7");
  EXPECT_EQ(format_value("z", 255), "FF");
  EXPECT_EQ(format_value("l", true), " T");
  EXPECT_EQ(format_value("a", std::string_view("any length text")), "any length text");
  EXPECT_EQ(format_value("a5", "abc"), "  abc");
}

TEST(FormatValue, MismatchedItemsGiveAsterisksOrTheirRealValue) {
  EXPECT_EQ(format_value("i5", 1.5), "*****");
  EXPECT_EQ(format_value("i0", 1.5), "*");
  EXPECT_EQ(format_value("a3", 2.0), "***");
  EXPECT_EQ(format_value("l3", 2), "***");
  EXPECT_EQ(format_value("f6.2", true), "******");
  EXPECT_EQ(format_value("f6.2", 3), "  3.00");
  EXPECT_EQ(format_value("es10.3", std::int64_t{-12}), "-1.200E+01");
}

TEST(FormatValue, AcceptsCaseBlanksAndAScaleFactor) {
  EXPECT_EQ(format_value(" ES10.3 ", 1.0), " 1.000E+00");
  EXPECT_EQ(format_value("1pe10.3", 1.0), " 1.000E+00");
  EXPECT_EQ(format_value("q5", 1), "*");
  EXPECT_EQ(format_value("2i5", 1), "*");
  EXPECT_EQ(format_value("f10", 1.0), "*");
}

TEST(CompiledFormat, ReportsBadFormatTexts) {
  for (const char* bad : {"(i3", "(i3))", "(i3,q4)", "(f10)", "(0i3)", "('abc)", "(e10.3e0)", "(-2i3)", "(t0,i3)"}) {
    const compiled_format f(bad);
    EXPECT_FALSE(f.ok()) << bad;
    EXPECT_NE(f.error().find(bad), std::string::npos) << f.error();
    const std::vector<record_io::item> items = {1};
    EXPECT_TRUE(f.records(items).empty()) << bad;
  }
  EXPECT_EQ(record_io::format_line("(i3", {1}), "");
}

TEST(CompiledFormat, OuterParenthesesMayBeLeftOut) {
  EXPECT_EQ(record_io::format_line("a, i3", {"x", 5}), "x  5");
  EXPECT_EQ(record_io::format_line("2(i2)", {1, 2, 3}), " 1 2\n 3");
}

TEST(CompiledFormat, DollarMarksARecordWithoutLineEnd) {
  const compiled_format prompt("(a,$)");
  ASSERT_TRUE(prompt.ok());
  EXPECT_TRUE(prompt.no_advance());
  const std::vector<record_io::item> items = {"name? "};
  EXPECT_EQ(prompt.records(items), std::vector<std::string>{"name? "});
  EXPECT_FALSE(compiled_format("(a)").no_advance());
}

TEST(CompiledFormat, OneParseServesManyRecords) {
  const compiled_format f("(i4,1x,f6.2)");
  for (int j = 0; j < 3; ++j) {
    const std::vector<record_io::item> items = {j, j * 0.5};
    EXPECT_EQ(f.records(items), std::vector<std::string>{record_io::format_line("(i4,1x,f6.2)", {j, j * 0.5})});
  }
  const std::vector<record_io::item> items = {12, 3.14159};
  EXPECT_EQ(f.records(items), std::vector<std::string>{"  12   3.14"});
}

// Mantissa digits and exponent of printf's "%.*E" and of ES output.
struct sci {
  std::string mantissa;
  int exponent = 0;
};

sci split_sci(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  const std::size_t e = s.find_first_of("E+-", 1);
  sci r;
  r.mantissa = s.substr(0, e);
  r.exponent = std::stoi(s.substr(s[e] == 'E' ? e + 1 : e));
  return r;
}

std::vector<double> random_doubles() {
  std::mt19937_64 gen(20240611);
  std::vector<double> v;
  while (v.size() < 20000) {
    const std::uint64_t bits = gen();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    if (std::isfinite(x)) v.push_back(x);
  }
  // Decimal ties and near-ties at short precisions.
  for (int j = 0; j < 2000; ++j) v.push_back((j + 0.5) / 8.0);
  return v;
}

TEST(CompiledFormat, KeptBufferHoldsTheSameRecordsAndStopsGrowing) {
  const std::vector<record_io::item> items = {1, 2.5, std::string_view("ab"), 3, -4.25, true, 7};
  for (const char* text : {"(i3, f6.2, a3)", "(i2 / f8.3 / a)", "(a, 2(1x, i2))", "(es12.4, 'x', l2)", "(bad"}) {
    const compiled_format f(text);
    record_io::format_buffer buf;
    f.format_into(items, buf);
    const std::vector<std::string> recs = f.records(items);
    ASSERT_EQ(buf.size(), recs.size()) << text;
    for (std::size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(buf.record(i), recs[i]) << text;
    // A second pass reuses the storage.
    const char* before = buf.text.data();
    const std::size_t cap = buf.text.capacity();
    f.format_into(items, buf);
    EXPECT_EQ(buf.text.data(), before) << text;
    EXPECT_EQ(buf.text.capacity(), cap) << text;
  }
}

TEST(FormatValue, ScientificDigitsMatchPrintfForRandomDoubles) {
  char buf[64];
  for (const double x : random_doubles()) {
    for (const int d : {0, 3, 9, 16}) {
      std::snprintf(buf, sizeof buf, "%.*E", d, x);
      const std::string desc = "es32." + std::to_string(d) + "e3";
      sci want = split_sci(buf);
      if (d == 0) want.mantissa += '.';
      const sci got = split_sci(format_value(desc, x));
      ASSERT_EQ(got.mantissa, want.mantissa) << desc << " of " << buf;
      ASSERT_EQ(got.exponent, want.exponent) << desc << " of " << buf;
    }
  }
}

TEST(FormatValue, FixedDigitsMatchPrintfForRandomDoubles) {
  char buf[512];
  for (double x : random_doubles()) {
    x = std::fmod(x, 1e12);  // keep the fixed text short
    for (const int d : {0, 2, 7, 20}) {
      std::snprintf(buf, sizeof buf, "%.*f", d, x);
      std::string want = buf;
      if (d == 0) want += '.';
      // F0.d leaves out a lone zero before the point.
      const std::size_t z = want.find("0.");
      if (d > 0 && (z == 0 || (z == 1 && want[0] == '-'))) want.erase(z, 1);
      ASSERT_EQ(format_value("f0." + std::to_string(d), x), want) << "f0." << d << " of " << buf;
    }
  }
}

}  // namespace
