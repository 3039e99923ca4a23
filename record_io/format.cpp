// Formatted record output. The text of every form follows what gfortran
// writes (tests/record_io/format_cases.txt is the reference); decimal digits
// always come from std::to_chars with a precision, which rounds the exact
// binary value to nearest with ties to even, as gfortran does.
//
// Descriptors without a width, which the message placeholders use ("\i\",
// "\g\", "\e\", "\f\"), are not accepted by gfortran; here they are read as
// forms wide enough for any value: I, O, Z -> I0, O0, Z0; F, E, ES, EN, D, G
// -> G0 (17 significant digits, as gfortran writes g0); L -> L2; A -> A.
//
// An item whose type does not suit its descriptor is written as the width
// in asterisks, except that an integer under F, E, ES, EN or D is written as
// its real value, and G takes any type (Iw, Lw or Aw for the non-reals).

#include "record_io/format.hpp"
#include "record_io/units.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "record_io/format_detail.hpp"

namespace record_io {
namespace {

// ---------------------------------------------------------------- descriptors

enum class desc : unsigned char { none, i, o, z, f, e, es, en, d, g, l, a };

struct edit {
  desc kind = desc::none;
  int w = -1;  // field width; -1 absent, 0 as narrow as the value allows
  int d = -1;  // digits after the point (F, E, D, ES, EN), significant digits (G), minimum digits (I, O, Z)
  int e = -1;  // exponent digits; -1 absent
};

// Large enough for any sensible field, small enough for the stack buffers.
constexpr int max_width = 9999;
constexpr int max_digits = 999;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Blank-skipping reader over a format text.
struct cursor {
  std::string_view s;
  std::size_t i = 0;

  void skip() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  bool at_end() {
    skip();
    return i >= s.size();
  }
  char peek() {
    skip();
    return i < s.size() ? upper(s[i]) : '\0';
  }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  // Unsigned number; false (and nothing consumed) if no digit follows.
  // `ok` is cleared on overflow beyond `limit`.
  bool number(int& v, bool& ok, int limit) {
    skip();
    if (i >= s.size() || !is_digit(s[i])) return false;
    long long x = 0;
    while (i < s.size() && is_digit(s[i])) {
      x = x * 10 + (s[i] - '0');
      if (x > limit) ok = false;
      if (x > 1000000000) x = 1000000000;
      ++i;
    }
    v = static_cast<int>(x);
    return true;
  }
};

// Reads the descriptor letters and the numbers after them; the first letter
// is the current character. Returns an error text, empty on success.
const char* parse_edit(cursor& c, edit& ed) {
  bool ok = true;
  const char first = c.peek();
  ++c.i;
  switch (first) {
    case 'I': ed.kind = desc::i; break;
    case 'O': ed.kind = desc::o; break;
    case 'Z': ed.kind = desc::z; break;
    case 'F': ed.kind = desc::f; break;
    case 'D': ed.kind = desc::d; break;
    case 'G': ed.kind = desc::g; break;
    case 'L': ed.kind = desc::l; break;
    case 'A': ed.kind = desc::a; break;
    case 'E':
      if (c.eat('S')) ed.kind = desc::es;
      else if (c.eat('N')) ed.kind = desc::en;
      else ed.kind = desc::e;
      break;
    default: return "unknown edit descriptor";
  }
  int w = -1;
  if (!c.number(w, ok, max_width)) {
    // Bare descriptor: a form wide enough for any value.
    switch (ed.kind) {
      case desc::i: case desc::o: case desc::z: ed.w = 0; break;
      case desc::f: case desc::e: case desc::es: case desc::en: case desc::d: case desc::g:
        ed.kind = desc::g; ed.w = 0; break;
      case desc::l: ed.w = 2; break;
      default: break;  // A: the length of the text
    }
    return nullptr;
  }
  ed.w = w;
  if (!ok) return "field width too large";
  const bool real = ed.kind == desc::f || ed.kind == desc::e || ed.kind == desc::es ||
                    ed.kind == desc::en || ed.kind == desc::d || ed.kind == desc::g;
  if (ed.kind == desc::l || ed.kind == desc::a) {
    if (ed.kind == desc::a && w == 0) return "zero width for A";
    return nullptr;
  }
  if (c.eat('.')) {
    int d = 0;
    if (!c.number(d, ok, max_digits)) return "digits expected after the period";
    if (!ok) return "too many digits";
    ed.d = d;
  } else if (real && !(ed.kind == desc::g && w == 0)) {
    return "period required in the descriptor";
  }
  if (ed.kind == desc::e || ed.kind == desc::es || ed.kind == desc::en || ed.kind == desc::g) {
    const std::size_t save = c.i;
    if (c.eat('E')) {
      int e = 0;
      if (!c.number(e, ok, 9)) {
        c.i = save;  // not an exponent width
      } else {
        if (!ok || e == 0) return "bad exponent width";
        if (ed.kind == desc::g && w == 0) return "exponent width not allowed with G0";
        ed.e = e;
      }
    }
  }
  return nullptr;
}

// ------------------------------------------------------------ output helpers

void put_stars(std::string& out, int w) { out.append(static_cast<std::size_t>(w > 0 ? w : 1), '*'); }

void put_right(std::string& out, const char* text, int len, int w) {
  if (w > len) out.append(static_cast<std::size_t>(w - len), ' ');
  out.append(text, static_cast<std::size_t>(len));
}

// NaN and infinities under any real descriptor.
void put_nonfinite(std::string& out, double x, int w) {
  const bool neg = std::signbit(x);
  if (std::isnan(x)) {
    if (w == 0) out += "NaN";
    else if (w < 3) put_stars(out, w);
    else put_right(out, "NaN", 3, w);
    return;
  }
  const int s = neg ? 1 : 0;
  if (w == 0) {
    out += neg ? "-Inf" : "Inf";
  } else if (w < 3 + s) {
    put_stars(out, w);
  } else if (w >= 8 + s) {
    put_right(out, neg ? "-Infinity" : "Infinity", 8 + s, w);
  } else {
    put_right(out, neg ? "-Inf" : "Inf", 3 + s, w);
  }
}

// Decimal digits of a positive finite value rounded to n significant digits:
// value = 0.dig[0..n) x 10^exp.
constexpr int max_sig = 1100;
struct decimal {
  std::array<char, max_sig + 8> dig;
  int n = 0;
  int exp = 0;
};

void round_sig(double a, int n, decimal& out) {
  n = std::clamp(n, 1, max_sig);
  // A double has at most 767 significant decimal digits: beyond them the
  // exact expansion is all zeros.
  const int p = std::min(n, 780) - 1;
  std::array<char, 800> buf;
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, p);
  const char* q = buf.data();
  int k = 0;
  out.dig[k++] = *q++;
  if (*q == '.') {
    ++q;
    while (*q != 'e') out.dig[k++] = *q++;
  }
  ++q;  // 'e'
  if (*q == '+') ++q;
  int ex = 0;
  std::from_chars(q, r.ptr, ex);
  while (k < n) out.dig[k++] = '0';
  out.n = k;
  out.exp = ex + 1;
}

// Exponent (0.d x 10^exp form) of the unrounded value: 40 digits settle it,
// since no double lies that close to a power of ten without being one.
int decimal_exponent(double a) {
  std::array<char, 64> buf;
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::scientific, 40);
  const char* e = std::find(buf.data(), r.ptr, 'e') + 1;
  if (*e == '+') ++e;
  int ex = 0;
  std::from_chars(e, r.ptr, ex);
  return ex + 1;
}

// A number laid out as: sign, integer digits (which may be absent, then a
// "0" is written when the width allows), '.', fraction, exponent text.
struct number_text {
  bool neg = false;
  const char* int_digits = nullptr;
  int int_len = 0;
  int frac_zeros = 0;  // zeros leading the fraction
  const char* frac = nullptr;
  int frac_len = 0;
  int frac_pad = 0;    // zeros trailing the fraction
  bool zero_optional = false;  // may the lone "0" before the point be left out?
  char exp_text[16] = {};
  int exp_len = 0;

  int body_len() const { return int_len + 1 + frac_zeros + frac_len + frac_pad + exp_len; }

  void write(std::string& out, bool with_zero) const {
    if (neg) out += '-';
    if (int_len > 0) out.append(int_digits, static_cast<std::size_t>(int_len));
    else if (with_zero) out += '0';
    out += '.';
    out.append(static_cast<std::size_t>(frac_zeros), '0');
    if (frac_len > 0) out.append(frac, static_cast<std::size_t>(frac_len));
    out.append(static_cast<std::size_t>(frac_pad), '0');
    out.append(exp_text, static_cast<std::size_t>(exp_len));
  }

  // Right-aligned in w columns (w > 0), the optional zero kept when it fits;
  // asterisks when the number does not fit. w == 0: as narrow as possible,
  // the optional zero written only if `zero_at_w0` and the text with it stays
  // within 25 columns (gfortran's limit for it: g0.24 of 0.65 gives ".65...").
  void place(std::string& out, int w, bool zero_at_w0) const {
    const int base = (neg ? 1 : 0) + body_len();
    const bool needs_zero = int_len == 0;
    const bool can_drop = zero_optional && frac_zeros + frac_len + frac_pad > 0;
    if (w == 0) {
      write(out, needs_zero && ((zero_at_w0 && base + 1 <= 25) || !can_drop));
      return;
    }
    if (needs_zero && base + 1 <= w) {
      out.append(static_cast<std::size_t>(w - base - 1), ' ');
      write(out, true);
    } else if ((!needs_zero || can_drop) && base <= w) {
      out.append(static_cast<std::size_t>(w - base), ' ');
      write(out, false);
    } else {
      put_stars(out, w);
    }
  }
};

// Exponent text for E-type forms. Returns false when the exponent does not
// fit its field.
bool make_exponent(number_text& t, int ex, int w, int e, char letter) {
  if (w == 0 && ex == 0) {
    t.exp_len = 0;
    return true;
  }
  const unsigned mag = static_cast<unsigned>(ex < 0 ? -ex : ex);
  char digits[12];
  const auto r = std::to_chars(digits, digits + sizeof digits, mag);
  const int nd = static_cast<int>(r.ptr - digits);
  int width;      // digits written
  bool with_letter = true;
  if (e > 0) {
    if (nd > e) return false;
    width = e;
  } else if (w == 0) {
    width = nd;
  } else if (mag <= 99) {
    width = 2;
  } else if (mag <= 999) {
    width = 3;
    with_letter = false;
  } else {
    return false;
  }
  int k = 0;
  if (with_letter) t.exp_text[k++] = letter;
  t.exp_text[k++] = ex < 0 ? '-' : '+';
  for (int j = nd; j < width; ++j) t.exp_text[k++] = '0';
  std::memcpy(t.exp_text + k, digits, static_cast<std::size_t>(nd));
  t.exp_len = k + nd;
  return true;
}

// Asterisks for an exponent that does not fit: w of them, or for w = 0 as
// gfortran writes them (one fewer than the sign and mantissa).
void put_exponent_overflow(std::string& out, const number_text& t, int w) {
  if (w > 0) {
    put_stars(out, w);
    return;
  }
  const int len = (t.neg ? 1 : 0) + (t.int_len > 0 ? t.int_len : 1) + 1 + t.frac_zeros + t.frac_len + t.frac_pad;
  put_stars(out, len - 1);
}

// Ew.d[Ee] and Dw.d with scale factor k.
void put_e(std::string& out, double x, int w, int d, int e, int k, char letter) {
  if (!std::isfinite(x)) return put_nonfinite(out, x, w);
  if (k <= -d || k > d + 1) return put_stars(out, w);  // scale factor out of range
  const int n = k <= 0 ? d + k : d + 1;
  decimal dec;
  int ex = 0;
  const double a = std::fabs(x);
  if (a == 0) {
    std::fill_n(dec.dig.begin(), n, '0');
    dec.n = n;
  } else {
    round_sig(a, n, dec);
    ex = dec.exp - k;
  }
  number_text t;
  t.neg = std::signbit(x);
  if (k <= 0) {
    t.frac_zeros = -k;
    t.frac = dec.dig.data();
    t.frac_len = n;
    t.zero_optional = true;
  } else {
    t.int_digits = dec.dig.data();
    t.int_len = k;
    t.frac = dec.dig.data() + k;
    t.frac_len = n - k;
  }
  if (!make_exponent(t, ex, w, e, letter)) return put_exponent_overflow(out, t, w);
  t.place(out, w, true);
}

void put_es(std::string& out, double x, int w, int d, int e) {
  if (!std::isfinite(x)) return put_nonfinite(out, x, w);
  const int n = d + 1;
  decimal dec;
  int ex = 0;
  const double a = std::fabs(x);
  if (a == 0) {
    std::fill_n(dec.dig.begin(), n, '0');
    dec.n = n;
  } else {
    round_sig(a, n, dec);
    ex = dec.exp - 1;
  }
  number_text t;
  t.neg = std::signbit(x);
  t.int_digits = dec.dig.data();
  t.int_len = 1;
  t.frac = dec.dig.data() + 1;
  t.frac_len = d;
  if (!make_exponent(t, ex, w, e, 'E')) return put_exponent_overflow(out, t, w);
  t.place(out, w, true);
}

// Rounds as the standard says. gfortran's own EN differs for values just
// below a power of 1000 that round up to it, and in digits past the 17th
// (1e-12 under en22.15: gfortran " 1.000000000000000E-12", here stars); no
// writer of the system uses EN.
void put_en(std::string& out, double x, int w, int d, int e) {
  if (!std::isfinite(x)) return put_nonfinite(out, x, w);
  decimal dec;
  int ex = 0;
  int p = 1;  // digits before the point
  const double a = std::fabs(x);
  if (a == 0) {
    std::fill_n(dec.dig.begin(), d + 1, '0');
    dec.n = d + 1;
  } else {
    const int s = decimal_exponent(a) - 1;  // a = m x 10^s, 1 <= m < 10
    ex = s >= 0 ? s / 3 * 3 : -((-s + 2) / 3 * 3);
    p = s - ex + 1;
    round_sig(a, p + d, dec);
    if (dec.exp - 1 > s) {  // rounding carried into a new digit
      if (p == 3) {
        ex += 3;
        p = 1;
      } else {
        dec.dig[static_cast<std::size_t>(dec.n)] = '0';
        ++dec.n;
        ++p;
      }
    }
  }
  number_text t;
  t.neg = std::signbit(x);
  t.int_digits = dec.dig.data();
  t.int_len = p;
  t.frac = dec.dig.data() + p;
  t.frac_len = d;
  if (!make_exponent(t, ex, w, e, 'E')) return put_exponent_overflow(out, t, w);
  t.place(out, w, true);
}

// Rounds the exact decimal digits s (the point after the first `point` of
// them) to its first `keep` digits, ties to even. A value rounded away
// entirely becomes "0" with the point after it. Returns the new point.
int round_digit_string(std::string& s, int point, int keep) {
  const int len = static_cast<int>(s.size());
  if (keep >= len) return point;
  bool up = false;
  if (keep >= 0) {
    const char r = s[static_cast<std::size_t>(keep)];
    const bool rest_zero = std::all_of(s.begin() + keep + 1, s.end(), [](char c) { return c == '0'; });
    const bool odd = keep > 0 && ((s[static_cast<std::size_t>(keep - 1)] - '0') & 1);
    up = r > '5' || (r == '5' && (!rest_zero || odd));
  }
  s.resize(static_cast<std::size_t>(std::max(keep, 0)));
  if (up) {
    int j = keep - 1;
    while (j >= 0 && s[static_cast<std::size_t>(j)] == '9') s[static_cast<std::size_t>(j--)] = '0';
    if (j >= 0) {
      ++s[static_cast<std::size_t>(j)];
    } else {
      s.insert(s.begin(), '1');
      ++point;
    }
  }
  if (s.empty()) {
    s = "0";
    point = 1;
  }
  return point;
}

// Fw.d with scale factor k (the value is multiplied by 10^k). F0.d leaves
// out the zero before the point (".500"); the F form of G0 keeps it.
void put_f(std::string& out, double x, int w, int d, int k, bool zero_at_w0 = false) {
  if (!std::isfinite(x)) return put_nonfinite(out, x, w);
  const double a = std::fabs(x);
  const bool neg = std::signbit(x);
  // A value of at least 10^m has m+1 integer digits: skip the conversion
  // when even one fewer could not fit.
  if (w > 0 && a != 0) {
    const int int_digits = static_cast<int>(std::floor(std::log10(a))) + 1 + k;
    if (int_digits - 1 + (neg ? 1 : 0) + 1 + d > w) return put_stars(out, w);
  }
  const int p = d + k;  // decimals of the unscaled value
  // The longest fixed text: 309 integer digits, the point and the decimals,
  // exact up to 1074 of them (all further ones are zeros).
  constexpr int max_exact = 1080;
  std::array<char, 320 + max_exact> buf;
  // Rounding left of the units place needs the exact digits: rounding twice
  // would turn 25.48 under -1PF8.0 into "2." instead of "3.".
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed,
                               p < 0 ? max_exact : std::min(p, max_exact));
  char* dot = std::find(buf.data(), r.ptr, '.');
  int point = static_cast<int>(dot - buf.data());  // integer digits of the unscaled value
  const char* digits = buf.data();
  int ndig = static_cast<int>(r.ptr - buf.data());
  if (dot != r.ptr) {  // make the digits contiguous
    std::memmove(dot, dot + 1, static_cast<std::size_t>(r.ptr - dot - 1));
    --ndig;
  }
  std::string rounded;  // only for rounding left of the units place
  if (p < 0) {
    rounded.assign(digits, static_cast<std::size_t>(ndig));
    point = round_digit_string(rounded, point, point + p);
    digits = rounded.data();
    ndig = static_cast<int>(rounded.size());
  }
  // The scaled value has its point after point + k digits.
  const int int_end = point + k;
  int lead = 0;
  while (lead < std::min(int_end, ndig) && digits[lead] == '0') ++lead;
  number_text t;
  t.neg = neg;
  t.zero_optional = true;
  if (int_end > lead) {
    t.int_digits = digits + lead;
    t.int_len = int_end - lead;
    t.frac = digits + int_end;
    t.frac_len = std::clamp(ndig - int_end, 0, d);
  } else {
    t.frac_zeros = std::min(lead - int_end, d);
    t.frac = digits + lead;
    t.frac_len = std::clamp(ndig - lead, 0, d - t.frac_zeros);
  }
  t.frac_pad = d - t.frac_zeros - t.frac_len;
  t.place(out, w, zero_at_w0);
}

// 10^n by repeated multiplication, as the range bounds of G are formed.
double power_of_ten(int n) {
  double r = 1;
  for (int j = 0; j < (n >= 0 ? n : -n); ++j) r *= 10;
  return n >= 0 ? r : 1 / r;
}

// Gw.d[Ee], G0 and G0.d for a real. The choice between the F and E forms
// compares the value in floating point with the bounds 10^k (1 - 0.5 10^-d),
// as gfortran does: a value equal to a bound (0.95 for d = 1) takes the
// wider F form ("1.") where exact rounding would give "0.9".
void put_g(std::string& out, double x, int w, int d, int e, int k) {
  if (!std::isfinite(x)) return put_nonfinite(out, x, w);
  const bool g0 = d < 0;
  if (g0) d = 17;
  if (d == 0) return put_stars(out, w);
  const double a = std::fabs(x);
  const double exp_d = power_of_ten(d);
  const double r_sc = 1 - 0.5 / exp_d;
  if (a != 0 && (a < 0.1 * r_sc || 0.5 >= exp_d - a)) {
    // E form; G0 keeps 17 significant digits whatever the scale factor.
    const int de = g0 ? (k > 0 ? 16 : 17) : d;
    return put_e(out, x, w, de, e, k, 'E');
  }
  int decimals = d - 1;  // zero
  if (a != 0) {
    int digits = 0;  // integer digits of the F form
    while (digits < d && !(a < power_of_ten(digits) * r_sc)) ++digits;
    decimals = d - digits;
  }
  // F form in w - n columns, then n blanks; the scale factor does not apply.
  int blanks = 0;
  if (w > 0) {
    blanks = e > 0 ? e + 2 : 4;
    if (blanks >= w) blanks = w - 1;
  }
  const std::size_t start = out.size();
  put_f(out, x, w == 0 ? 0 : w - blanks, decimals, 0, true);
  if (w > 0 && out[start] == '*') {
    out.resize(start);
    return put_stars(out, w);
  }
  out.append(static_cast<std::size_t>(blanks), ' ');
}

// Iw.m for a magnitude and sign.
void put_i(std::string& out, std::uint64_t mag, bool neg, int w, int m) {
  char digits[24];
  int nd = 0;
  if (!(mag == 0 && m == 0)) {
    nd = static_cast<int>(std::to_chars(digits, digits + sizeof digits, mag).ptr - digits);
  }
  const int zeros = m > nd ? m - nd : 0;
  const int len = (neg ? 1 : 0) + zeros + nd;
  if (w == 0) {
    if (len == 0) out += ' ';
  } else if (len > w) {
    return put_stars(out, w);
  } else {
    out.append(static_cast<std::size_t>(w - len), ' ');
  }
  if (neg) out += '-';
  out.append(static_cast<std::size_t>(zeros), '0');
  out.append(digits, static_cast<std::size_t>(nd));
}

// Ow.m and Zw.m: the bits of the integer of its own kind, unsigned.
void put_radix(std::string& out, std::uint64_t bits, int base, int w, int m) {
  char digits[32];
  int nd = 0;
  if (!(bits == 0 && m == 0)) {
    nd = static_cast<int>(std::to_chars(digits, digits + sizeof digits, bits, base).ptr - digits);
    for (int j = 0; j < nd; ++j) digits[j] = upper(digits[j]);
  }
  const int zeros = m > nd ? m - nd : 0;
  const int len = zeros + nd;
  if (w == 0) {
    if (len == 0) out += ' ';
  } else if (len > w) {
    return put_stars(out, w);
  } else {
    out.append(static_cast<std::size_t>(w - len), ' ');
  }
  out.append(static_cast<std::size_t>(zeros), '0');
  out.append(digits, static_cast<std::size_t>(nd));
}

// ------------------------------------------------------------ one item

void put_real(std::string& out, const edit& ed, double x, int k) {
  switch (ed.kind) {
    case desc::f: return put_f(out, x, ed.w, ed.d, k);
    case desc::e: return put_e(out, x, ed.w, ed.d, ed.e, k, 'E');
    case desc::d: return put_e(out, x, ed.w, ed.d, ed.e, k, 'D');
    case desc::es: return put_es(out, x, ed.w, ed.d, ed.e);
    case desc::en: return put_en(out, x, ed.w, ed.d, ed.e);
    case desc::g: return put_g(out, x, ed.w, ed.d, ed.e, k);
    default: return put_stars(out, ed.w);
  }
}

void put_integer(std::string& out, const edit& ed, std::int64_t v, bool eight_bytes, int k) {
  const bool neg = v < 0;
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  const std::uint64_t bits = eight_bytes ? static_cast<std::uint64_t>(v)
                                         : static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
  switch (ed.kind) {
    case desc::i: return put_i(out, mag, neg, ed.w, ed.d);
    case desc::g: return put_i(out, mag, neg, ed.w, -1);
    case desc::o: return put_radix(out, bits, 8, ed.w, ed.d);
    case desc::z: return put_radix(out, bits, 16, ed.w, ed.d);
    case desc::f: case desc::e: case desc::d: case desc::es: case desc::en:
      return put_real(out, ed, static_cast<double>(v), k);
    default: return put_stars(out, ed.w);
  }
}

void put_logical(std::string& out, const edit& ed, bool v) {
  if (ed.kind != desc::l && ed.kind != desc::g) return put_stars(out, ed.w);
  const int w = ed.w == 0 ? 1 : ed.w;
  out.append(static_cast<std::size_t>(w - 1), ' ');
  out += v ? 'T' : 'F';
}

void put_text(std::string& out, const edit& ed, std::string_view v) {
  if (ed.kind != desc::a && ed.kind != desc::g) return put_stars(out, ed.w);
  const int len = static_cast<int>(v.size());
  if (ed.w <= 0) {
    out.append(v);
  } else if (len >= ed.w) {
    out.append(v.substr(0, static_cast<std::size_t>(ed.w)));
  } else {
    out.append(static_cast<std::size_t>(ed.w - len), ' ');
    out.append(v);
  }
}

std::size_t reserve_for(const edit& ed) { return ed.w > 0 ? static_cast<std::size_t>(ed.w) : 32; }

// Descriptor of format_value: an optional scale factor, then one data edit
// descriptor, blanks ignored.
bool parse_single(std::string_view text, edit& ed, int& k) {
  cursor c{text};
  k = 0;
  c.skip();
  const std::size_t save = c.i;
  bool neg = c.eat('-');
  if (!neg) c.eat('+');
  bool ok = true;
  int n = 0;
  if (c.number(n, ok, 1000)) {
    if (!c.eat('P') || !ok) return false;
    k = neg ? -n : n;
    c.eat(',');
  } else if (c.i != save) {
    return false;
  }
  if (c.at_end()) return false;
  if (parse_edit(c, ed) != nullptr) return false;
  return c.at_end();
}

}  // namespace

// ------------------------------------------------------------ format_value

std::string format_value(std::string_view descriptor, int v) {
  edit ed;
  int k = 0;
  std::string out;
  if (!parse_single(descriptor, ed, k)) return "*";
  out.reserve(reserve_for(ed));
  put_integer(out, ed, v, false, k);
  return out;
}

std::string format_value(std::string_view descriptor, std::int64_t v) {
  edit ed;
  int k = 0;
  std::string out;
  if (!parse_single(descriptor, ed, k)) return "*";
  out.reserve(reserve_for(ed));
  put_integer(out, ed, v, true, k);
  return out;
}

std::string format_value(std::string_view descriptor, double v) {
  edit ed;
  int k = 0;
  std::string out;
  if (!parse_single(descriptor, ed, k)) return "*";
  out.reserve(reserve_for(ed));
  put_real(out, ed, v, k);
  return out;
}

std::string format_value(std::string_view descriptor, bool v) {
  edit ed;
  int k = 0;
  std::string out;
  if (!parse_single(descriptor, ed, k)) return "*";
  out.reserve(reserve_for(ed));
  put_logical(out, ed, v);
  return out;
}

std::string format_value(std::string_view descriptor, std::string_view v) {
  edit ed;
  int k = 0;
  std::string out;
  if (!parse_single(descriptor, ed, k)) return "*";
  out.reserve(ed.w > 0 ? static_cast<std::size_t>(ed.w) : v.size());
  put_text(out, ed, v);
  return out;
}

// ------------------------------------------------------------ compiled_format

namespace {

enum class op : unsigned char { data, text, x, t, tl, tr, slash, colon, scale, open, close, dollar };

struct node {
  op kind;
  int a = 0;  // repeat count, position count, scale factor, text offset or the matching group node
  int b = 0;  // text length
  edit ed;
};

constexpr int max_depth = 64;

}  // namespace

struct compiled_format::impl {
  std::vector<node> nodes;
  std::string texts;
  std::string error;
  std::size_t reversion = 0;
  bool ok = false;

  bool fail(const cursor& c, const char* what) {
    error = std::string(what) + " at position " + std::to_string(c.i + 1) + " of \"" +
            std::string(c.s) + "\"";
    return false;
  }

  // The items of one parenthesised list, up to its ')' (or the end of the
  // text for the outermost list written without parentheses).
  bool parse_list(cursor& c, int depth, bool until_paren) {
    for (;;) {
      if (c.at_end()) {
        if (until_paren) return fail(c, "missing right parenthesis");
        return true;
      }
      char ch = c.peek();
      if (ch == ')') {
        if (!until_paren) return fail(c, "unbalanced right parenthesis");
        return true;
      }
      if (ch == ',') {
        ++c.i;
        continue;
      }
      bool neg = false;
      bool has_sign = false;
      if (ch == '-' || ch == '+') {
        neg = ch == '-';
        has_sign = true;
        ++c.i;
      }
      int n = 0;
      bool num_ok = true;
      const bool has_num = c.number(n, num_ok, 100000);
      if (!num_ok) return fail(c, "number too large");
      if (has_sign && !has_num) return fail(c, "number expected after the sign");
      ch = c.peek();
      if (has_sign && ch != 'P') return fail(c, "a signed number must be a scale factor");
      switch (ch) {
        case 'P':
          if (!has_num) return fail(c, "scale factor without a number");
          ++c.i;
          nodes.push_back({op::scale, neg ? -n : n, 0, {}});
          break;
        case 'X':
          ++c.i;
          nodes.push_back({op::x, has_num ? n : 1, 0, {}});
          break;
        case '/':
          ++c.i;
          if (has_num && n == 0) return fail(c, "zero repeat count");
          nodes.push_back({op::slash, has_num ? n : 1, 0, {}});
          break;
        case ':':
          if (has_num) return fail(c, "repeat count before ':'");
          ++c.i;
          nodes.push_back({op::colon, 0, 0, {}});
          break;
        case '$':
          if (has_num) return fail(c, "repeat count before '$'");
          ++c.i;
          nodes.push_back({op::dollar, 0, 0, {}});
          break;
        case '\'':
        case '"': {
          if (has_num) return fail(c, "repeat count before a quoted text");
          const char q = c.s[c.i++];
          const int start = static_cast<int>(texts.size());
          for (;;) {
            if (c.i >= c.s.size()) return fail(c, "unterminated quoted text");
            const char t = c.s[c.i++];
            if (t == q) {
              if (c.i < c.s.size() && c.s[c.i] == q) {
                texts += q;
                ++c.i;
                continue;
              }
              break;
            }
            texts += t;
          }
          nodes.push_back({op::text, start, static_cast<int>(texts.size()) - start, {}});
          break;
        }
        case '(': {
          if (has_num && n == 0) return fail(c, "zero repeat count");
          if (depth >= max_depth) return fail(c, "groups nested too deeply");
          ++c.i;
          const std::size_t open = nodes.size();
          nodes.push_back({op::open, has_num ? n : 1, 0, {}});
          if (depth == 1) reversion = open;
          if (!parse_list(c, depth + 1, true)) return false;
          ++c.i;  // ')'
          nodes.push_back({op::close, static_cast<int>(open), 0, {}});
          break;
        }
        case 'T': {
          if (has_num) return fail(c, "repeat count before T");
          ++c.i;
          op kind = op::t;
          if (c.eat('L')) kind = op::tl;
          else if (c.eat('R')) kind = op::tr;
          int m = 0;
          bool ok_m = true;
          if (!c.number(m, ok_m, 100000) || !ok_m) return fail(c, "position expected after T");
          if (kind == op::t && m == 0) return fail(c, "T0 is not a position");
          nodes.push_back({kind, m, 0, {}});
          break;
        }
        case 'I': case 'O': case 'Z': case 'F': case 'E': case 'D': case 'G': case 'L': case 'A': {
          if (has_num && n == 0) return fail(c, "zero repeat count");
          node nd{op::data, has_num ? n : 1, 0, {}};
          if (const char* err = parse_edit(c, nd.ed)) return fail(c, err);
          nodes.push_back(nd);
          break;
        }
        default:
          return fail(c, "unexpected character");
      }
    }
  }

  bool parse(std::string_view text) {
    cursor c{text};
    nodes.push_back({op::open, 1, 0, {}});
    const bool wrapped = c.peek() == '(';
    if (wrapped) ++c.i;
    if (!parse_list(c, 1, wrapped)) return false;
    if (wrapped) {
      ++c.i;  // ')'
      if (!c.at_end()) return fail(c, "text after the closing parenthesis");
    }
    nodes.push_back({op::close, 0, 0, {}});
    return true;
  }
};

compiled_format::compiled_format(std::string_view format_text) : p_(std::make_unique<impl>()) {
  p_->ok = p_->parse(format_text);
  if (!p_->ok) p_->nodes.clear();
}

compiled_format::~compiled_format() = default;
compiled_format::compiled_format(compiled_format&&) noexcept = default;
compiled_format& compiled_format::operator=(compiled_format&&) noexcept = default;

bool compiled_format::ok() const { return p_->ok; }
const std::string& compiled_format::error() const { return p_->error; }

bool compiled_format::no_advance() const {
  return std::any_of(p_->nodes.begin(), p_->nodes.end(), [](const node& n) { return n.kind == op::dollar; });
}

namespace {

// The record being written, with its current position (which X and T may
// move past the end or back over written text).
struct record_writer {
  std::string& rec;
  std::string& scratch;
  std::size_t pos = 0;

  template <class F>
  void put(F&& f) {
    if (pos >= rec.size()) {
      rec.append(pos - rec.size(), ' ');
      f(rec);
      pos = rec.size();
      return;
    }
    scratch.clear();
    f(scratch);
    const std::size_t overlap = std::min(scratch.size(), rec.size() - pos);
    rec.replace(pos, overlap, scratch.data(), overlap);
    rec.append(scratch, overlap, std::string::npos);
    pos += scratch.size();
  }
};

// Runs the format over the items; `end_record` receives each finished record,
// which it may move from.
template <class EndRecord>
void run_format(const std::vector<node>& nodes, std::size_t reversion, const std::string& texts,
                std::span<const item> items, record_writer& w, EndRecord&& end_record) {
  struct frame {
    std::size_t open;
    int left;
  };
  std::array<frame, max_depth + 2> stack;
  int top = -1;
  std::size_t ip = 0;
  std::size_t it = 0;
  bool imag_next = false;  // the imaginary part of a complex item is due
  int k = 0;               // scale factor
  std::size_t taken = 0;   // items (or parts) taken since the last reversion

  auto new_record = [&] {
    end_record(w.rec);
    w.rec.clear();
    w.pos = 0;
  };

  for (;;) {
    const node& n = nodes[ip];
    switch (n.kind) {
      case op::open:
        stack[static_cast<std::size_t>(++top)] = {ip, n.a};
        ++ip;
        break;
      case op::close: {
        frame& f = stack[static_cast<std::size_t>(top)];
        if (--f.left > 0) {
          ip = f.open + 1;
          break;
        }
        --top;
        if (top >= 0) {
          ++ip;
          break;
        }
        // End of the format: stop, or start a new record and revert.
        if (it >= items.size() || taken == 0) goto done;
        taken = 0;
        new_record();
        stack[0] = {0, 1};
        top = 0;
        ip = reversion == 0 ? 1 : reversion;
        break;
      }
      case op::data:
        for (int r = 0; r < n.a; ++r) {
          if (it >= items.size()) goto done;
          const item& v = items[it];
          ++taken;
          std::visit(
              [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, int>) {
                  w.put([&](std::string& s) { put_integer(s, n.ed, x, false, k); });
                  ++it;
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                  w.put([&](std::string& s) { put_integer(s, n.ed, x, true, k); });
                  ++it;
                } else if constexpr (std::is_same_v<T, double>) {
                  w.put([&](std::string& s) { put_real(s, n.ed, x, k); });
                  ++it;
                } else if constexpr (std::is_same_v<T, bool>) {
                  w.put([&](std::string& s) { put_logical(s, n.ed, x); });
                  ++it;
                } else if constexpr (std::is_same_v<T, std::string_view>) {
                  w.put([&](std::string& s) { put_text(s, n.ed, x); });
                  ++it;
                } else {
                  const double part = imag_next ? x.imag() : x.real();
                  w.put([&](std::string& s) { put_real(s, n.ed, part, k); });
                  if (imag_next) ++it;
                  imag_next = !imag_next;
                }
              },
              v);
        }
        ++ip;
        break;
      case op::colon:
        if (it >= items.size()) goto done;
        ++ip;
        break;
      case op::text:
        w.put([&](std::string& s) {
          s.append(texts, static_cast<std::size_t>(n.a), static_cast<std::size_t>(n.b));
        });
        ++ip;
        break;
      case op::x:
      case op::tr:
        w.pos += static_cast<std::size_t>(n.a);
        ++ip;
        break;
      case op::tl:
        w.pos = w.pos > static_cast<std::size_t>(n.a) ? w.pos - static_cast<std::size_t>(n.a) : 0;
        ++ip;
        break;
      case op::t:
        w.pos = static_cast<std::size_t>(n.a - 1);
        ++ip;
        break;
      case op::slash:
        for (int r = 0; r < n.a; ++r) new_record();
        ++ip;
        break;
      case op::scale:
        k = n.a;
        ++ip;
        break;
      case op::dollar:
        ++ip;
        break;
    }
  }
done:
  end_record(w.rec);
}

}  // namespace

std::vector<std::string> compiled_format::records(std::span<const item> items) const {
  std::vector<std::string> out;
  if (!p_->ok) return out;
  std::string rec, scratch;
  record_writer w{rec, scratch};
  run_format(p_->nodes, p_->reversion, p_->texts, items, w, [&](std::string& r) { out.push_back(std::move(r)); });
  return out;
}

void compiled_format::format_into(std::span<const item> items, format_buffer& buf) const {
  buf.text.clear();
  buf.ends.clear();
  if (!p_->ok) return;
  record_writer w{buf.rec, buf.scratch};
  w.rec.clear();
  run_format(p_->nodes, p_->reversion, p_->texts, items, w, [&](std::string& r) {
    buf.text += r;
    buf.ends.push_back(buf.text.size());
  });
}

namespace detail {

void put_list_real(std::string& out, double x, bool complex_part) {
  if (!std::isfinite(x)) return put_nonfinite(out, x, complex_part ? 0 : 25);
  const double a = std::fabs(x);
  decimal dec;
  int ex = 1;  // zero: fixed form with 16 decimals
  if (a != 0) {
    round_sig(a, 17, dec);
    ex = dec.exp;
  } else {
    std::fill_n(dec.dig.begin(), 17, '0');
    dec.n = 17;
  }
  number_text t;
  t.neg = std::signbit(x);
  if (ex >= 0 && ex <= 17) {
    t.int_digits = dec.dig.data();
    t.int_len = ex;
    t.frac = dec.dig.data() + ex;
    t.frac_len = 17 - ex;
    if (complex_part) {
      t.place(out, 0, true);
    } else {
      t.place(out, 20, true);
      out.append(5, ' ');
    }
    return;
  }
  const int n = complex_part ? 18 : 17;
  round_sig(a, n, dec);
  t.int_digits = dec.dig.data();
  t.int_len = 1;
  t.frac = dec.dig.data() + 1;
  t.frac_len = n - 1;
  make_exponent(t, dec.exp - 1, 25, 3, 'E');
  t.place(out, complex_part ? 0 : 25, true);
}

void put_integer_width(std::string& out, std::int64_t v, int w) {
  const bool neg = v < 0;
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  put_i(out, mag, neg, w, -1);
}

}  // namespace detail

std::string short_list_real(double x) {
  if (!std::isfinite(x)) return format_value("g0", x);
  std::string out;
  if (std::signbit(x)) out += '-';
  const double a = std::fabs(x);
  decimal dec;
  if (a != 0) round_sig(a, 15, dec);
  // Zero and magnitudes from 0.1 up to 1e15: fixed, 15 significant digits.
  if (a == 0 || (dec.exp >= 0 && dec.exp < 15)) {
    if (a == 0) {
      out += "0.";
      out.append(15, '0');
      return out;
    }
    if (dec.exp == 0) out += '0';
    out.append(dec.dig.data(), static_cast<std::size_t>(dec.exp));
    out += '.';
    out.append(dec.dig.data() + dec.exp, static_cast<std::size_t>(15 - dec.exp));
    return out;
  }
  round_sig(a, 16, dec);
  out += dec.dig[0];
  out += '.';
  out.append(dec.dig.data() + 1, 15);
  const int e = dec.exp - 1;
  out += 'E';
  out += e < 0 ? '-' : '+';
  const std::string digits = std::to_string(e < 0 ? -e : e);
  if (digits.size() < 3) out.append(3 - digits.size(), '0');
  out += digits;
  return out;
}

bool finite_item(const item& it) {
  if (const auto* d = std::get_if<double>(&it)) return std::isfinite(*d);
  if (const auto* c = std::get_if<std::complex<double>>(&it))
    return std::isfinite(c->real()) && std::isfinite(c->imag());
  return true;
}

std::string non_finite_text(std::string_view file, std::string_view quantity, const item& value) {
  std::string line(file);
  line += ": ";
  line += quantity;
  line += " is not finite (";
  line += format_records("(g0)", std::span<const item>(&value, 1));
  line += "): the run stops rather than write it";
  return line;
}

int write_formatted(int unit, const compiled_format& f, std::span<const item> items,
                    std::span<const std::string_view> names, std::span<const bool> exempt) {
  if (unit_holds_results(unit)) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (finite_item(items[i]) || (i < exempt.size() && exempt[i])) continue;
      const std::string path = unit_is_open(unit) ? unit_path(unit) : default_file_name(unit);
      const std::string quantity = i < names.size() ? std::string(names[i]) : "column " + std::to_string(i + 1);
      return refuse_record(unit, non_finite_text(path, quantity, items[i]));
    }
  }
  thread_local format_buffer buf;
  f.format_into(items, buf);
  for (std::size_t i = 0; i < buf.size(); ++i)
    if (const int rc = write_record(unit, buf.record(i)); rc != 0) return rc;
  return 0;
}

std::string format_records(std::string_view format_text, std::span<const item> items) {
  const compiled_format f(format_text);
  std::string out;
  const std::vector<std::string> recs = f.records(items);
  for (std::size_t j = 0; j < recs.size(); ++j) {
    if (j > 0) out += '\n';
    out += recs[j];
  }
  return out;
}

std::string format_line(std::string_view format_text, std::initializer_list<item> items) {
  return format_records(format_text, std::span<const item>(items.begin(), items.size()));
}

}  // namespace record_io
