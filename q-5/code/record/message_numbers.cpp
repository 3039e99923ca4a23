#include "q-5/code/record/message_numbers.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "record_io/format.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

// x with `digits` significant digits in ES form, the exponent in two digits
// or three, always after an "E" (the edit descriptor drops it for three).
std::string es_text(double x, int digits) {
  const int d = digits - 1;
  std::string t(sim_utils::trim_blanks(record_io::format_value("es" + std::to_string(d + 9) + "." + std::to_string(d) + "e3", x)));
  const std::size_t e = t.find('E');
  if (e != std::string::npos && t.size() == e + 5 && t[e + 2] == '0') t.erase(e + 2, 1);
  return t;
}

}  // namespace

std::string message_number(double x, int digits) { return es_text(x, digits); }

std::string message_value(double x) {
  if (!std::isfinite(x)) return es_text(x, 4);
  for (int digits = 4; digits < 17; ++digits) {
    const std::string t = es_text(x, digits);
    if (std::strtod(t.c_str(), nullptr) == x) return t;
  }
  return es_text(x, 17);
}

std::vector<std::string> whole_fixed_fields(std::string_view fw_d, std::initializer_list<double> values,
                                            bool apart) {
  const std::string whole = "1x, f0" + std::string(fw_d.substr(fw_d.find('.')));
  std::vector<std::string> fields;
  for (const double v : values) {
    // Finite or not, the writer judges it.
    const std::string text = std::isfinite(v) ? record_io::format_value(fw_d, v) : std::string(" ");
    const bool fits = text.find('*') == std::string::npos && (!apart || text.front() == ' ');
    fields.push_back(fits ? std::string(fw_d) : whole);
  }
  return fields;
}

std::string whole_fixed_descriptors(std::string_view fw_d, std::initializer_list<double> values, bool apart) {
  std::string out;
  for (const std::string& f : whole_fixed_fields(fw_d, values, apart)) {
    if (!out.empty()) out += ", ";
    out += f;
  }
  return out;
}

std::string labelled_fixed_format(std::string_view fw_d, std::initializer_list<double> values, bool lead) {
  std::string f = lead ? "(a" : "(";
  for (const std::string& d : whole_fixed_fields(fw_d, values, false)) f += (f.size() > 1 ? ", 3x, a, " : "3x, a, ") + d;
  return f + ")";
}

}  // namespace q5
