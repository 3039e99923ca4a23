#pragma once
// Resolution of optional arguments, and logical <-> text conversions.

#include <optional>
#include <string>
#include <string_view>

namespace sim_utils {

constexpr int integer_option(int dflt, std::optional<int> opt) { return opt ? *opt : dflt; }
constexpr bool logic_option(bool dflt, std::optional<bool> opt) { return opt ? *opt : dflt; }
constexpr double real_option(double dflt, std::optional<double> opt) { return opt ? *opt : dflt; }
// The chosen text exactly as given, trailing blanks included.
inline std::string string_option(std::string_view dflt, std::optional<std::string_view> opt) {
  return std::string(opt ? *opt : dflt);
}

// ".TRUE.", "TRUE", "T" (any case) -> true; ".FALSE.", "FALSE", "F" -> false;
// anything else sets `err` (and returns false).
bool eval_logical(std::string_view text, bool& err);

// "ON"/"OFF" (or the given texts), blank-padded or cut to 8 characters.
std::string on_off_logic(bool value, std::optional<std::string_view> true_str = std::nullopt,
                         std::optional<std::string_view> false_str = std::nullopt);

}  // namespace sim_utils
