// List-directed records: output as gfortran lays out `print *` lines (the
// committed reference table is the authority), input as a list-directed
// read statement takes its values.

#include "record_io/list_directed.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

#include "record_io/format_detail.hpp"
#include "record_io/units.hpp"
#include "record_io/value_text.hpp"

namespace record_io {

// ------------------------------------------------------------------ output

std::string list_directed_record(std::span<const item> items) {
  std::string out;
  out.reserve(26 * items.size() + 1);
  bool prev_text = false;
  bool first = true;
  std::string part;
  for (const item& v : items) {
    const bool text = std::holds_alternative<std::string_view>(v);
    // One blank opens the record and separates the items, except between
    // two texts.
    if (first || !(text && prev_text)) out += ' ';
    first = false;
    prev_text = text;
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, int>) {
            detail::put_integer_width(out, x, 11);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            detail::put_integer_width(out, x, 20);
          } else if constexpr (std::is_same_v<T, double>) {
            detail::put_list_real(out, x, false);
          } else if constexpr (std::is_same_v<T, bool>) {
            out += x ? 'T' : 'F';
          } else if constexpr (std::is_same_v<T, std::string_view>) {
            out += x;
          } else {
            // "(re,im)" right-aligned in the width of two reals and three more.
            part.assign(1, '(');
            detail::put_list_real(part, x.real(), true);
            part += ',';
            detail::put_list_real(part, x.imag(), true);
            part += ')';
            if (part.size() < 53) out.append(53 - part.size(), ' ');
            out += part;
          }
        },
        v);
  }
  return out;
}

std::string list_directed_line(std::initializer_list<item> items) {
  return list_directed_record(std::span<const item>(items.begin(), items.size()));
}

// ------------------------------------------------------------------ input

namespace {

using detail::is_blank;
using detail::is_digit;
using detail::upper;

// One value as it stands in the input.
struct token {
  enum kind_t { value, null, slash, end, error } kind = end;
  std::string text;     // the value text (a quoted text without its quotes)
  bool quoted = false;  // a quoted character constant
  bool paren = false;   // "(re, im)": text holds "re" and second holds "im"
  std::string second;
  long record = 0;      // record the value started in
};

class list_reader {
public:
  list_reader(const record_source& src, long first_record) : src_(src), recno_(first_record - 1) {}

  // The next value, null value, "/" or end of input; repeats expanded by
  // the caller through `repeat`.
  token next(int& repeat, std::string& error) {
    token t;
    repeat = 1;
    for (;;) {
      if (!skip_blanks()) {
        t.kind = token::end;
        return t;
      }
      const char c = rec_[pos_];
      if (c == ',') {
        ++pos_;
        if (after_value_) {  // the separator after the last value
          after_value_ = false;
          continue;
        }
        t.kind = token::null;
        t.record = recno_;
        return t;
      }
      if (c == '/') {
        t.kind = token::slash;
        return t;
      }
      break;
    }
    t.record = recno_;
    after_value_ = true;
    // r*value and r* (r null values).
    std::size_t q = pos_;
    while (q < rec_.size() && is_digit(rec_[q])) ++q;
    if (q > pos_ && q < rec_.size() && rec_[q] == '*') {
      long long r = 0;
      for (std::size_t j = pos_; j < q; ++j) r = std::min<long long>(r * 10 + (rec_[j] - '0'), 1LL << 30);
      if (r == 0) {
        t.kind = token::error;
        error = "zero repeat count \"" + rec_.substr(pos_, q + 1 - pos_) + "\"";
        return t;
      }
      repeat = static_cast<int>(r);
      pos_ = q + 1;
      if (pos_ >= rec_.size() || is_blank(rec_[pos_]) || rec_[pos_] == ',' || rec_[pos_] == '/') {
        t.kind = token::null;
        return t;
      }
    }
    const char c = rec_[pos_];
    if (c == '\'' || c == '"') {
      t.quoted = true;
      if (!read_quoted(c, t.text)) {
        t.kind = token::end;
        return t;
      }
      if (pos_ < rec_.size() && !is_blank(rec_[pos_]) && rec_[pos_] != ',' && rec_[pos_] != '/') {
        t.kind = token::error;
        error = "text after the closing quote of '" + t.text + "'";
        return t;
      }
    } else if (c == '(') {
      t.paren = true;
      ++pos_;
      int status = read_complex(t.text, t.second, error);
      if (status < 0) {
        t.kind = token::end;
        return t;
      }
      if (status > 0) {
        t.kind = token::error;
        return t;
      }
    } else {
      const std::size_t start = pos_;
      pos_ = detail::value_end(rec_, pos_);
      t.text.assign(rec_, start, pos_ - start);
    }
    t.kind = token::value;
    return t;
  }

  long record() const { return recno_; }
  bool started() const { return started_; }

private:
  bool next_record() {
    if (!src_(rec_)) return false;
    ++recno_;
    started_ = true;
    pos_ = 0;
    return true;
  }

  // Skips blanks and record ends; false at the end of input.
  bool skip_blanks() {
    if (!started_ && !next_record()) return false;
    for (;;) {
      while (pos_ < rec_.size() && is_blank(rec_[pos_])) ++pos_;
      if (pos_ < rec_.size()) return true;
      if (!next_record()) return false;
    }
  }

  // A quoted text, which may go on over following records; a doubled quote
  // stands for one. False at the end of input.
  bool read_quoted(char q, std::string& out) {
    ++pos_;
    while (!detail::scan_quoted(rec_, pos_, q, out))
      if (!next_record()) return false;
    return true;
  }

  // The two parts of "(re, im)" after the '('; blanks and record ends may
  // stand around either part. -1 end of input, 1 bad form.
  int read_complex(std::string& re, std::string& im, std::string& error) {
    for (int part = 0; part < 2; ++part) {
      if (!skip_blanks()) return -1;
      std::string& s = part == 0 ? re : im;
      const std::size_t start = pos_;
      while (pos_ < rec_.size() && !is_blank(rec_[pos_]) && rec_[pos_] != ',' && rec_[pos_] != ')' &&
             rec_[pos_] != '/')
        ++pos_;
      s.assign(rec_, start, pos_ - start);
      if (!skip_blanks()) return -1;
      const char want = part == 0 ? ',' : ')';
      if (rec_[pos_] != want || s.empty()) {
        error = std::string("bad complex value: \"(") + re + (part == 1 ? "," + im : "") + "\"";
        return 1;
      }
      ++pos_;
    }
    return 0;
  }

  const record_source& src_;
  std::string rec_;
  std::size_t pos_ = 0;
  long recno_;
  bool started_ = false;
  bool after_value_ = false;
};

bool parse_int(const std::string& s, int& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  // One sign at most: from_chars would take the "-" of "+-5".
  if (b != e && *b == '+' && ++b != e && *b == '-') return false;
  if (b == e || (*b == '-' && b + 1 == e)) return false;
  long long x = 0;
  const auto r = std::from_chars(b, e, x);
  if (r.ec != std::errc() || r.ptr != e) return false;
  if (x < std::numeric_limits<int>::min() || x > std::numeric_limits<int>::max()) return false;
  v = static_cast<int>(x);
  return true;
}

// A real in any Fortran form: 1, 1.5, .5, 5., +1, 1.5e3, 1.5d3, 1.5q3,
// 1.5+3 (exponent without letter), NaN, Inf, Infinity.
bool parse_real(const std::string& s, double& v) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  std::string rest;
  rest.reserve(s.size() - i);
  for (std::size_t j = i; j < s.size(); ++j) rest += upper(s[j]);
  if (rest == "NAN" || rest.rfind("NAN(", 0) == 0) {
    v = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (rest == "INF" || rest == "INFINITY") {
    v = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  std::string norm;  // the value in the form from_chars reads
  norm.reserve(s.size() + 2);
  std::size_t j = 0;
  int mant_digits = 0;
  bool point = false;
  while (j < rest.size() && (is_digit(rest[j]) || (rest[j] == '.' && !point))) {
    if (rest[j] == '.') point = true;
    else ++mant_digits;
    norm += rest[j++];
  }
  if (mant_digits == 0) return false;
  if (j < rest.size()) {
    if (rest[j] == 'E' || rest[j] == 'D' || rest[j] == 'Q') ++j;
    else if (rest[j] != '+' && rest[j] != '-') return false;
    norm += 'e';
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) {
      if (rest[j] == '-') norm += '-';
      ++j;
    }
    if (j >= rest.size()) return false;
    for (; j < rest.size(); ++j) {
      if (!is_digit(rest[j])) return false;
      norm += rest[j];
    }
  }
  double x = 0;
  const auto r = std::from_chars(norm.data(), norm.data() + norm.size(), x);
  if (r.ptr != norm.data() + norm.size()) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // As gfortran reads them: beyond the largest double is infinite, below
    // the smallest subnormal is zero.
    const bool huge = std::fabs(std::strtod(norm.c_str(), nullptr)) > 1;
    x = huge ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc()) {
    return false;
  }
  v = neg ? -x : x;
  return true;
}

// A logical: optional '.', then T or F, then anything (".true.", "tx").
bool parse_logical(const std::string& s, bool& v) {
  std::size_t i = s.size() > 0 && s[0] == '.' ? 1 : 0;
  if (i >= s.size()) return false;
  const char c = upper(s[i]);
  if (c != 'T' && c != 'F') return false;
  v = c == 'T';
  return true;
}

std::string quote(const token& t) {
  if (t.paren) return "(" + t.text + "," + t.second + ")";
  if (t.quoted) return "'" + t.text + "'";
  return t.text;
}

// Stores one value in one target; false with `what` naming the expected
// kind when the value does not suit it.
bool assign(const token& t, const read_target& target, const char*& what) {
  return std::visit(
      [&](auto* p) -> bool {
        using T = std::remove_pointer_t<decltype(p)>;
        if constexpr (std::is_same_v<T, std::string>) {
          what = "text";
          if (t.paren) return false;
          *p = t.text;
          return true;
        } else if constexpr (std::is_same_v<T, std::complex<double>>) {
          what = "complex value";
          double re = 0, im = 0;
          if (!t.paren || !parse_real(t.text, re) || !parse_real(t.second, im)) return false;
          *p = {re, im};
          return true;
        } else {
          if (t.paren || t.quoted) {
            what = std::is_same_v<T, int> ? "integer" : std::is_same_v<T, double> ? "real" : "logical";
            return false;
          }
          if constexpr (std::is_same_v<T, int>) {
            what = "integer";
            return parse_int(t.text, *p);
          } else if constexpr (std::is_same_v<T, double>) {
            what = "real";
            return parse_real(t.text, *p);
          } else {
            what = "logical";
            return parse_logical(t.text, *p);
          }
        }
      },
      target);
}

}  // namespace

read_status list_read(const record_source& next_record, std::span<const read_target> targets,
                      long first_record_number) {
  read_status st;
  list_reader in(next_record, first_record_number);
  std::size_t ti = 0;
  while (ti < targets.size()) {
    int repeat = 1;
    std::string error;
    const token t = in.next(repeat, error);
    switch (t.kind) {
      case token::end:
        st.iostat = -1;
        st.message = in.started() ? "end of input in list-directed read after record " + std::to_string(in.record())
                                  : "end of input in list-directed read";
        return st;
      case token::slash:
        return st;
      case token::error:
        st.iostat = 1;
        st.message = error + " in record " + std::to_string(in.record());
        st.bad_item = static_cast<int>(ti + 1);
        return st;
      case token::null:
        ti += static_cast<std::size_t>(repeat);
        break;
      case token::value:
        for (int r = 0; r < repeat && ti < targets.size(); ++r, ++ti) {
          const char* what = "value";
          if (!assign(t, targets[ti], what)) {
            st.iostat = 1;
            st.message = std::string("bad ") + what + " \"" + quote(t) + "\" for item " + std::to_string(ti + 1) +
                         " in record " + std::to_string(t.record);
            st.bad_item = static_cast<int>(ti + 1);
            st.bad_text = quote(t);
            return st;
          }
          ++st.n_read;
        }
        break;
    }
  }
  return st;
}

read_status list_read(const record_source& next_record, std::span<const read_target> targets) {
  return list_read(next_record, targets, 1);
}

read_status list_read_string(std::string_view text, std::span<const read_target> targets) {
  return list_read(detail::text_records(text), targets, 1);
}

read_status list_read_unit(int unit, std::span<const read_target> targets) {
  int unit_status = 0;
  read_status st = list_read(detail::unit_records(unit, unit_status), targets, record_number(unit) + 1);
  if (unit_status > 0) {  // the unit itself failed, not the values
    st.iostat = unit_status;
    st.message = last_error();
  } else if (st.iostat != 0) {
    st.message = unit_path(unit) + ": " + st.message;
  }
  return st;
}

}  // namespace record_io
