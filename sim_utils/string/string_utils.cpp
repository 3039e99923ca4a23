#include "sim_utils/string/string_utils.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sim_utils/misc/utilities_mod.hpp"

namespace sim_utils {

std::string padded(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

namespace {

bool is_blank_or_tab(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char down(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Trailing blanks moved to the front, as a right-justified field.
std::string right_justify(std::string_view s, std::size_t width) {
  std::string_view t = trim_trailing(s);
  if (t.size() >= width) return std::string(t.substr(0, width));
  return std::string(width - t.size(), ' ') + std::string(t);
}

// ---------------------------------------------------------------------------
// Number fields for real_to_string.

std::string c_format(const char* fmt, int prec, double x) {
  int n = std::snprintf(nullptr, 0, fmt, prec, x);
  std::string s(static_cast<std::size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, fmt, prec, x);
  return s;
}

// Fixed notation with d decimals right-justified in w characters; the zero
// before the point goes first when room is short, asterisks when it still
// does not fit.
std::string fixed_field(double x, int w, int d) {
  std::string s = c_format("%.*f", d, x);
  if (d == 0) s += '.';
  if (static_cast<int>(s.size()) > w) {
    if (s.compare(0, 2, "0.") == 0) s.erase(0, 1);
    else if (s.compare(0, 3, "-0.") == 0) s.erase(1, 1);
  }
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(std::max(w, 0)), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Scientific notation: one digit, a point, s-1 decimals and an exponent of
// "E", sign and two digits; "E", "+" and three digits from 100 on; sign and
// three digits without the letter from -100 down.
std::string scientific_field(double x, int w, int s_digits) {
  std::string s = c_format("%.*E", s_digits - 1, x);
  std::size_t ie = s.find('E');
  std::string mant = s.substr(0, ie);
  if (s_digits == 1) mant += '.';
  int ex = std::stoi(s.substr(ie + 1));
  char buf[16];
  if (ex >= 100) std::snprintf(buf, sizeof buf, "E+%03d", ex);
  else if (ex <= -100) std::snprintf(buf, sizeof buf, "-%03d", -ex);
  else std::snprintf(buf, sizeof buf, "E%c%02d", ex < 0 ? '-' : '+', std::abs(ex));
  mant += buf;
  if (static_cast<int>(mant.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - mant.size(), ' ') + mant;
}

// Fixed notation with d decimals in 25 places, trailing zeros (and then a
// bare point) dropped, leading blanks removed.
std::string rchomp(double x, int d) {
  std::string s = fixed_field(x, 25, d);
  std::size_t n = s.size();
  while (n > 0 && (s[n - 1] == '0' || s[n - 1] == ' ')) --n;
  if (n > 0 && s[n - 1] == '.') --n;
  s.resize(n);
  std::size_t first = s.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : s.substr(first);
}

// r * 10^k without overflowing the power for subnormal inputs.
double scale10(double r, int k) {
  if (k > 300) return r * 1e300 * std::pow(10.0, k - 300);
  return r * std::pow(10.0, k);
}

std::string overflow_text(int width) {
  return padded("X*****************************", static_cast<std::size_t>(width));
}

}  // namespace

// ---------------------------------------------------------------------------

std::string date_and_time_stamp(bool numeric_month, std::optional<std::size_t> width) {
  static constexpr std::string_view months = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char buf[80];
  if (numeric_month) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  } else {
    std::string_view mon = months.substr(static_cast<std::size_t>(3 * t.tm_mon), 3);
    std::snprintf(buf, sizeof buf, "%04d-%.3s-%02d %02d:%02d:%02d", t.tm_year + 1900, mon.data(),
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  }
  return width ? padded(buf, *width) : std::string(buf);
}

void str_upcase(std::string& dest, std::string_view source) {
  std::string out(source);
  for (char& c : out) c = up(c);
  dest = std::move(out);
}

void str_downcase(std::string& dest, std::string_view source) {
  std::string out(source);
  for (char& c : out) c = down(c);
  dest = std::move(out);
}

std::string upcase(std::string_view str) {
  std::string out;
  str_upcase(out, str);
  return out;
}

std::string downcase(std::string_view str) {
  std::string out;
  str_downcase(out, str);
  return out;
}

void upcase_string(std::string& str) {
  for (char& c : str) c = up(c);
}

void downcase_string(std::string& str) {
  for (char& c : str) c = down(c);
}

bool is_integer(std::string_view str) {
  const std::size_t n = str.size();
  std::size_t i = 0;
  while (i < n && str[i] == ' ') ++i;
  if (i == n) return false;
  if (str[i] == '+' || str[i] == '-') {
    ++i;
    if (i == n) return false;
  }
  if (!is_digit(str[i])) return false;
  for (; i < n; ++i) {
    if (str[i] == ' ') return true;
    if (!is_digit(str[i])) return false;
  }
  return true;
}

bool is_real(std::string_view str, std::optional<bool> ignore_trailing) {
  const std::size_t n = str.size();
  std::size_t i = 0;
  while (i < n && str[i] == ' ') ++i;
  if (i == n) return false;
  if (str[i] == '+' || str[i] == '-') {
    ++i;
    if (i == n) return false;
  }

  bool digit_seen = false, point_seen = false, exponent = false;
  for (; i < n; ++i) {
    const char c = str[i];
    if (is_digit(c)) {
      digit_seen = true;
    } else if (c == '.') {
      if (point_seen) return false;
      point_seen = true;
    } else if (c == 'E' || c == 'e' || c == 'D' || c == 'd') {
      exponent = true;
      ++i;
      break;
    } else if (c == ' ') {
      break;
    } else {
      return false;
    }
  }
  if (!digit_seen) return false;
  if (i == n && !exponent) return true;

  if (exponent) {
    if (i < n && (str[i] == '+' || str[i] == '-')) {
      ++i;
      if (i == n) return false;
    }
    int n_exp_digits = 0;
    while (i < n && is_digit(str[i])) {
      ++i;
      ++n_exp_digits;
    }
    if (i == n) return n_exp_digits > 0;
    if (n_exp_digits == 0 || str[i] != ' ') return false;
  }

  // str[i] is the blank that ends the number.
  if (logic_option(false, ignore_trailing)) return true;
  return trim_trailing(str.substr(i)).empty();
}

bool match_wild(std::string_view str, std::string_view pat) {
  std::string_view s = trim_trailing(str), p = trim_trailing(pat);
  if (s.empty()) s = " ";
  if (p.empty()) p = " ";
  return str_match_wild(s, p);
}

bool str_match_wild(std::string_view str, std::string_view pat) {
  std::size_t is = 0, ip = 0;
  for (;;) {
    if (is == str.size()) return pat.substr(ip).find_first_not_of('*') == std::string_view::npos;
    if (ip == pat.size()) return false;
    const char c = pat[ip];
    if (c == '*') {
      if (ip + 1 == pat.size()) return true;
      for (std::size_t k = is; k < str.size(); ++k) {
        if (str_match_wild(str.substr(k), pat.substr(ip + 1))) return true;
      }
      return false;
    }
    if (c != '%' && c != str[is]) return false;
    ++is;
    ++ip;
  }
}

namespace {

constexpr std::size_t match_word_width = 60;

// Leading blanks and tabs stripped, then cut or padded to 60 characters.
std::string word_copy(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && is_blank_or_tab(s[i])) ++i;
  return padded(s.substr(i), match_word_width);
}

int first_word_length(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !is_blank_or_tab(s[i])) ++i;
  return static_cast<int>(i);
}

}  // namespace

void match_word(std::string_view word, std::span<const std::string> names, int& ix,
                std::optional<bool> exact_case, std::optional<bool> can_abbreviate,
                std::string* matched_name) {
  const bool exact = logic_option(false, exact_case);
  const bool abbrev = logic_option(true, can_abbreviate);
  ix = 0;

  std::string w = word_copy(word);
  const int n = first_word_length(w);
  if (!exact) upcase_string(w);
  if (n == 0) {
    if (matched_name) matched_name->clear();
    return;
  }

  bool exact_found = false;
  int n_abbrev = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (trim_trailing(names[i]).empty()) continue;
    std::string nm = word_copy(names[i]);
    const int k = first_word_length(nm);
    if (!abbrev && static_cast<int>(trim_trailing(nm).size()) != n) continue;
    if (!exact) upcase_string(nm);
    if (nm.compare(0, static_cast<std::size_t>(n), w, 0, static_cast<std::size_t>(n)) != 0) continue;
    const int pos = static_cast<int>(i) + 1;
    if (k == n) {
      if (exact_found) {
        ix = -ix;
        return;
      }
      ix = pos;
      exact_found = true;
    } else {
      if (!exact_found && n_abbrev == 0) ix = pos;
      else if (!exact_found && n_abbrev == 1) ix = -ix;
      ++n_abbrev;
    }
  }

  if (matched_name) {
    if (ix > 0) *matched_name = names[static_cast<std::size_t>(ix - 1)];
    else matched_name->clear();
  }
}

void string_trim(std::string_view in_str, std::string& out_str, int& ix_word,
                 std::optional<std::size_t> width) {
  std::size_t i = 0;
  while (i < in_str.size() && is_blank_or_tab(in_str[i])) ++i;
  if (i == in_str.size()) {
    out_str = width ? std::string(*width, ' ') : std::string();
    ix_word = 0;
    return;
  }
  std::string out = width ? padded(in_str.substr(i), *width) : std::string(in_str.substr(i));
  ix_word = first_word_length(out);
  out_str = std::move(out);
}

void word_read(std::string_view in_str, std::string_view delim_list, std::string& word, int& ix_word,
               std::string& delim, bool& delim_found, std::string& out_str,
               std::optional<bool> ignore_interior) {
  const bool interior = logic_option(false, ignore_interior);
  const bool blank_delim = delim_list.find_first_of(" \t") != std::string_view::npos;
  const std::size_t n = in_str.size();
  auto in_set = [&](char c) { return delim_list.find(c) != std::string_view::npos; };

  // Results are built apart first: `out_str` may be what `in_str` views.
  std::string w, d, rest;
  int len = 0;
  bool found = true;
  std::size_t start = std::string_view::npos, end = 0;
  int paren = 0, square = 0, curly = 0;
  bool done = false;

  auto set_word = [&] {
    if (start == std::string_view::npos) return;
    w = std::string(in_str.substr(start, end - start + 1));
    len = static_cast<int>(end - start + 1);
  };

  for (std::size_t j = 0; j < n && !done; ++j) {
    const char c = in_str[j];
    const bool bracket_open = paren != 0 || square != 0 || curly != 0;
    if (is_blank_or_tab(c)) {
      if (start != std::string_view::npos && blank_delim && !bracket_open) {
        set_word();
        std::size_t k = j + 1;
        while (k < n && is_blank_or_tab(in_str[k])) ++k;
        if (k == n) {
          found = false;
        } else if (in_set(in_str[k])) {
          d = std::string(1, in_str[k]);
          rest = std::string(in_str.substr(k + 1));
        } else {
          rest = std::string(in_str.substr(k));
        }
        done = true;
        break;
      }
    } else if (in_set(c) && !bracket_open) {
      set_word();
      d = std::string(1, c);
      rest = std::string(in_str.substr(j + 1));
      done = true;
      break;
    } else {
      if (start == std::string_view::npos) start = j;
      end = j;
    }
    if (interior) {
      switch (c) {
        case '(': ++paren; break;
        case ')': --paren; break;
        case '[': ++square; break;
        case ']': --square; break;
        case '{': ++curly; break;
        case '}': --curly; break;
        default: break;
      }
    }
  }

  if (!done) {
    found = false;
    if (start != std::string_view::npos) set_word();
    else w = std::string(in_str);
  }

  word = std::move(w);
  ix_word = len;
  delim = std::move(d);
  delim_found = found;
  out_str = std::move(rest);
}

std::string remove_quotes(std::string_view str) {
  const std::size_t p = str.find_first_not_of(' ');
  if (p == std::string_view::npos) return std::string(str.size(), ' ');
  const char q = str[p];
  if (q != '\'' && q != '"') return std::string(str);
  const std::size_t last = str.find_last_not_of(' ');
  if (str[last] != q) return std::string(str);
  std::string out(str.substr(0, p));
  if (last > p) out += str.substr(p + 1, last - p - 1);
  return padded(out, str.size());
}

int str_find_first_not_in_set(std::string_view str, std::string_view set) {
  const std::size_t i = str.find_first_not_of(set);
  return i == std::string_view::npos ? 0 : static_cast<int>(i) + 1;
}

void str_substitute(std::string& str, std::optional<std::string_view> str_match,
                    std::optional<std::string_view> str_replace, std::optional<bool> do_trim) {
  const std::string_view sought = str_match ? *str_match : std::string_view("\t");
  const std::string_view repl = str_replace ? *str_replace : std::string_view(" ");
  const int m = static_cast<int>(sought.size());
  if (m == 0) return;  // an empty text would match everywhere, forever
  const std::size_t total = str.size();
  const int l = static_cast<int>(logic_option(false, do_trim) ? trim_trailing(str).size() : total);

  for (int i = l - m + 1; i >= 1;) {
    const std::size_t at = static_cast<std::size_t>(i - 1);
    if (std::string_view(str).substr(at, static_cast<std::size_t>(m)) == sought) {
      std::string next = str.substr(0, at);
      next += repl;
      next += trim_trailing(std::string_view(str).substr(at + static_cast<std::size_t>(m)));
      str = padded(next, total);
      i -= str_replace ? m : 1;
    } else {
      --i;
    }
  }
}

std::string real_to_string(double value, int width, std::optional<int> n_signif,
                           std::optional<int> n_decimal) {
  const int big_w = std::max(width, 0);
  const std::size_t uw = static_cast<std::size_t>(big_w);
  const int s = std::min(integer_option(15, n_signif), 17);
  const int d = integer_option(-1, n_decimal);
  const double x = value;

  if (s < 1) return padded("ERROR!", uw);

  if (x == 0) {
    // Decimals below -1 are taken as the shortest form.
    if (d <= -1) return padded("0", uw);
    if (d + 2 > big_w) return overflow_text(big_w);
    return fixed_field(x, big_w, d);
  }
  if (!std::isfinite(x)) return overflow_text(big_w);

  const int w = x < 0 ? big_w - 1 : big_w;
  const double ax = std::fabs(x);
  int e = static_cast<int>(std::floor(std::log10(ax)));
  double r = x;
  if (ax > (1.0 - 0.5 * std::pow(10.0, -s)) * std::pow(10.0, e + 1)) {
    ++e;
    r = std::copysign(std::pow(10.0, e), x);
  }
  const int exp_width = (e >= 100 || e <= -100) ? 5 : (e != 0 ? 4 : 0);

  if (d == -1) {
    const std::string expo = rchomp(scale10(r, -e), s - 1) + "E" + std::to_string(e);
    if (e >= 7) return static_cast<int>(expo.size()) <= big_w ? padded(expo, uw) : overflow_text(big_w);
    const std::string fixed =
        (e + 1 >= s) ? std::to_string(std::llround(x)) : rchomp(r, s - e - 1);
    if (static_cast<int>(expo.size()) > big_w && static_cast<int>(fixed.size()) > big_w) {
      return overflow_text(big_w);
    }
    return padded(expo.size() < fixed.size() ? expo : fixed, uw);
  }

  if (d == 0 && e < w) {
    std::string field = fixed_field(x, big_w + 1, 0);
    // The integer is built in a 30-character scratch text, whose last place
    // cannot keep the point.
    if (big_w == 29 && field.back() == '.') field.back() = ' ';
    const std::size_t first = field.find_first_not_of(' ');
    field = first == std::string::npos ? std::string() : field.substr(first);
    return right_justify(field.substr(0, std::min(field.size(), uw)), uw);
  }

  if (d > 0 && e + d <= 16 && e + d + 2 <= w) return fixed_field(x, big_w, d);

  if (exp_width + s >= w) return overflow_text(big_w);
  return scientific_field(x, big_w, s);
}

}  // namespace sim_utils
