// Every record of the gfortran reference table (format_cases.txt, made by
// gen_format_table.f90) must come out of the C++ writer exactly.

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "tests/support/build_paths.hpp"

namespace {

using record_io::item;

struct table_case {
  int line = 0;
  std::string format;
  std::vector<std::string> texts;  // storage for the text items
  std::vector<item> items;
  std::vector<std::string> records;
  std::string header;
};

// The table sits beside this file, next to the shared test data folder.
std::filesystem::path table_path() {
  return std::filesystem::path(test_support::test_data_dir).parent_path() / "record_io" / "format_cases.txt";
}

double parse_double(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

std::vector<std::string> split_fields(const std::string& s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = s.find(" | ", start);
    out.push_back(s.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return out;
    start = bar + 3;
  }
}

std::vector<table_case> load_table() {
  std::vector<table_case> cases;
  std::ifstream in(table_path());
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    if (line.rfind("@ ", 0) == 0) {
      table_case c;
      c.line = n;
      c.header = line;
      const std::vector<std::string> f = split_fields(line.substr(2));
      c.format = f[0];
      c.texts.reserve(f.size());
      for (std::size_t j = 1; j < f.size(); ++j) {
        const std::string& it = f[j];
        const char kind = it[0];
        const std::string v = it.substr(2);
        switch (kind) {
          case 'i': c.items.emplace_back(std::atoi(v.c_str())); break;
          case 'k': c.items.emplace_back(static_cast<std::int64_t>(std::strtoll(v.c_str(), nullptr, 10))); break;
          case 'r': c.items.emplace_back(parse_double(v)); break;
          case 'l': c.items.emplace_back(v == "T"); break;
          case 'c': {
            const std::size_t sp = v.find(' ');
            c.items.emplace_back(std::complex<double>(parse_double(v.substr(0, sp)), parse_double(v.substr(sp + 1))));
            break;
          }
          case 'a': {
            const std::size_t q0 = v.find('"');
            const std::size_t q1 = v.rfind('"');
            c.texts.push_back(v.substr(q0 + 1, q1 - q0 - 1));
            c.items.emplace_back(std::string_view(c.texts.back()));
            break;
          }
          default: ADD_FAILURE() << "unknown item kind in line " << n;
        }
      }
      cases.push_back(std::move(c));
    } else if (line.rfind("= [", 0) == 0 && !cases.empty() && line.back() == ']') {
      cases.back().records.push_back(line.substr(3, line.size() - 4));
    } else {
      ADD_FAILURE() << "unreadable line " << n << " of the table: " << line;
    }
  }
  return cases;
}

// "(f5.2)" -> "f5.2" when the format is one data descriptor alone.
bool single_descriptor(const std::string& format, std::string& desc) {
  if (format.size() < 3 || format.front() != '(' || format.back() != ')') return false;
  desc = format.substr(1, format.size() - 2);
  if (desc.find_first_of("(),'\"/:") != std::string::npos) return false;
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(desc[0])));
  return std::string("iozfedgla").find(c) != std::string::npos;
}

std::string formatted_single(const std::string& desc, const item& v) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::complex<double>>) return "<complex>";
        else return record_io::format_value(desc, x);
      },
      v);
}

TEST(FormatTable, ReproducesEveryGfortranRecord) {
  const std::vector<table_case> cases = load_table();
  ASSERT_FALSE(cases.empty()) << "no cases read from " << table_path();
  for (const table_case& c : cases) {
    SCOPED_TRACE("table line " + std::to_string(c.line) + ": " + c.header);
    if (c.format == "*") {
      ASSERT_EQ(c.records.size(), 1u);
      EXPECT_EQ(record_io::list_directed_record(c.items), c.records[0]);
      continue;
    }
    const record_io::compiled_format f(c.format);
    ASSERT_TRUE(f.ok()) << f.error();
    EXPECT_EQ(f.records(c.items), c.records);
    std::string desc;
    if (c.items.size() == 1 && c.records.size() == 1 && single_descriptor(c.format, desc) &&
        !std::holds_alternative<std::complex<double>>(c.items[0])) {
      EXPECT_EQ(formatted_single(desc, c.items[0]), c.records[0]) << "format_value(\"" << desc << "\")";
    }
  }
}

}  // namespace
