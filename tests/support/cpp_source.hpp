#pragma once
// C++ source text read as the compiler reads it, for the tests that look at
// the sources: comments dropped (the line breaks of a block comment kept, so
// that a position still has its line), literals kept or emptied. A `'` inside
// a number (100'000) is a digit separator, not a character literal, and a
// raw string ends only at its own delimiter.

#include <cctype>
#include <string>
#include <string_view>

namespace test_support {

enum class source_literals { kept, emptied };

namespace cpp_source_detail {

inline bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The end of the literal whose opening quote is s[i]; escapes skipped.
inline std::size_t past_quoted(std::string_view s, std::size_t i) {
  const char q = s[i];
  for (++i; i < s.size() && s[i] != q; ++i)
    if (s[i] == '\\') ++i;
  return i < s.size() ? i + 1 : s.size();
}

// The end of the raw string whose opening quote is s[i] (R"delim( ... )delim").
inline std::size_t past_raw(std::string_view s, std::size_t i) {
  const std::size_t open = s.find('(', i + 1);
  if (open == std::string_view::npos) return s.size();
  const std::string close = ")" + std::string(s.substr(i + 1, open - i - 1)) + "\"";
  const std::size_t e = s.find(close, open + 1);
  return e == std::string_view::npos ? s.size() : e + close.size();
}

// The end of the number starting at s[i]: digits, letters, '.', digit
// separators and the sign of an exponent.
inline std::size_t past_number(std::string_view s, std::size_t i) {
  while (++i < s.size()) {
    const char c = s[i];
    const char before = s[i - 1];
    if (ident_char(c) || c == '.') continue;
    if (c == '\'' && i + 1 < s.size() && ident_char(s[i + 1])) continue;
    if ((c == '+' || c == '-') && (before == 'e' || before == 'E' || before == 'p' || before == 'P')) continue;
    break;
  }
  return i;
}

}  // namespace cpp_source_detail

inline std::string without_comments(std::string_view s, source_literals literals = source_literals::kept) {
  using namespace cpp_source_detail;
  std::string out;
  const auto literal = [&](std::size_t from, std::size_t to) {
    if (literals == source_literals::kept) {
      out.append(s.substr(from, to - from));
    } else {
      out += s[from];
      out += s[from];
    }
  };
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (s.compare(i, 2, "//") == 0) {
      i = s.find('\n', i);
      if (i == std::string_view::npos) break;
    } else if (s.compare(i, 2, "/*") == 0) {
      const std::size_t e = s.find("*/", i + 2);
      const std::size_t end = e == std::string_view::npos ? s.size() : e + 2;
      for (std::size_t k = i; k < end; ++k)
        if (s[k] == '\n') out += '\n';
      i = end;
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0 ||
               (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])) != 0)) {
      const std::size_t e = past_number(s, i);
      out.append(s.substr(i, e - i));
      i = e;
    } else if (ident_char(c)) {
      std::size_t e = i;
      while (e < s.size() && ident_char(s[e])) ++e;
      const std::string_view word = s.substr(i, e - i);
      const bool raw = e < s.size() && s[e] == '"' && !word.empty() && word.back() == 'R' &&
                       (word == "R" || word == "u8R" || word == "uR" || word == "UR" || word == "LR");
      if (raw) {
        const std::size_t end = past_raw(s, e);
        if (literals == source_literals::kept) {
          out.append(s.substr(i, end - i));
        } else {
          out += "\"\"";
        }
        i = end;
      } else {
        out.append(word);  // an encoding prefix (u8"", L'x') is read as a word, then its literal
        i = e;
      }
    } else if (c == '"' || c == '\'') {
      const std::size_t e = past_quoted(s, i);
      literal(i, e);
      i = e;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace test_support
