#include "sim_utils/misc/utilities_mod.hpp"

#include <string>

namespace sim_utils {

bool eval_logical(std::string_view text, bool& err) {
  err = false;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  std::size_t j = i;
  while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
  std::string word(text.substr(i, j - i));
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (word == ".TRUE." || word == "TRUE" || word == "T") return true;
  if (word == ".FALSE." || word == "FALSE" || word == "F") return false;
  err = true;
  return false;
}

std::string on_off_logic(bool value, std::optional<std::string_view> true_str,
                         std::optional<std::string_view> false_str) {
  std::string out(value ? string_option("ON", true_str) : string_option("OFF", false_str));
  out.resize(8, ' ');
  return out;
}

}  // namespace sim_utils
