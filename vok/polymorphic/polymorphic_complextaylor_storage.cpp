// complex_8: set-up, reset and release, scratch results, knobs, coefficient
// access, the norm of the constant part and printing.

#include <algorithm>
#include <cmath>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor_impl.hpp"

namespace vok::polymorphic_complextaylor {

namespace df = vok::definition;
namespace ct = vok::complex_taylor;

namespace {

std::size_t first_n(std::size_t size, std::optional<int> n) {
  return n ? std::min(size, static_cast<std::size_t>(std::max(*n, 0))) : size;
}

void release(complex_8& s) {
  if (s.alloc) ct::killcomplex(s.t);
  s.alloc = false;
}

template <class F>
void each(complex_8& s1, std::initializer_list<complex_8*> rest, F f) {
  f(s1);
  for (complex_8* s : rest)
    if (s) f(*s);
}

}  // namespace

namespace detail {

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void show(std::string_view text) {
  std::string_view t = text.substr(0, std::min<std::size_t>(text.size(), 120));
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  line.assign(t);
  mypauses(0, line);
}

void trouble(std::string_view first, std::string_view second) {
  put({first});
  put({second});
}

complextaylor knob_pair(cplx r, cplx s, int a, int b) {
  if (a >= 1 && b >= 1) return ct::varco1({r, s}, {a, b});
  // Only the parts with an index carry a variable.
  const auto x = [](int k) { return k >= 1 ? tpsa::dputint0(1.0, k) : tpsa::dputint0(0.0, 0); };
  return ct::cscadd(r, ct::cscmul(s, ct::dcmplxt(x(a), x(b))));
}

complextaylor series_of(const complex_8& x, int slot) {
  if (x.kind == 2) return x.t;
  if (slot == 2) {
    varck2(x);
    return df::varc2;
  }
  varck1(x);
  return df::varc1;
}

}  // namespace detail

void allocpoly(complex_8& s) {
  s.alloc = false;
  s.kind = 1;
  s.r = 0.0;
  s.i = 0;
  s.j = 0;
  s.s = 1.0;
}

void allocpolyn(std::span<complex_8> s, std::optional<int> n) {
  for (std::size_t k = 0; k < first_n(s.size(), n); ++k) allocpoly(s[k]);
}

void a_opt(complex_8& s1, complex_8* s2, complex_8* s3, complex_8* s4, complex_8* s5, complex_8* s6,
           complex_8* s7, complex_8* s8, complex_8* s9, complex_8* s10) {
  each(s1, {s2, s3, s4, s5, s6, s7, s8, s9, s10}, allocpoly);
}

void resetpoly(complex_8& s) {
  release(s);
  s.kind = 0;
  s.r = 0.0;
}

void resetpolyn(std::span<complex_8> s, std::optional<int> n) {
  for (std::size_t k = 0; k < first_n(s.size(), n); ++k) resetpoly(s[k]);
}

void resetpoly0(complex_8& s) {
  resetpoly(s);
  s.i = 0;
  s.j = 0;
  s.s = 1.0;
}

void resetpolyn0(std::span<complex_8> s, std::optional<int> n) {
  for (std::size_t k = 0; k < first_n(s.size(), n); ++k) resetpoly0(s[k]);
}

void k_opt(complex_8& s1, complex_8* s2, complex_8* s3, complex_8* s4, complex_8* s5, complex_8* s6,
           complex_8* s7, complex_8* s8, complex_8* s9, complex_8* s10) {
  each(s1, {s2, s3, s4, s5, s6, s7, s8, s9, s10}, resetpoly0);
}

void resetpoly_r(complex_8& s, bool keep) {
  release(s);
  s.kind = 1;
  s.r = 0.0;
  if (!keep) {
    s.i = 0;
    s.j = 0;
    s.s = 1.0;
  }
}

void resetpoly_rn(std::span<complex_8> s, bool keep, std::optional<int> n) {
  for (std::size_t k = 0; k < first_n(s.size(), n); ++k) resetpoly_r(s[k], keep);
}

void asscp(complex_8& s) {
  int& m = df::master;
  if (static_cast<unsigned>(m) <= 9u) ++m;
  else if (m == 10) detail::show(" cannot indent anymore ");
  tpsa::ass0(s.t.r);
  tpsa::ass0(s.t.i);
  s.alloc = true;
  s.kind = 2;
  s.i = 0;
  s.j = 0;
}

complex_8 polymorpht(const complextaylor& c) {
  return detail::series_result([&] { return c; });
}

void make_it_knobc(complex_8& s, int i, int j, std::optional<cplx> scale) {
  if (i == 0 && j == 0) return;
  s.s = scale.value_or(cplx(1.0, 0.0));
  s.i = i;
  s.j = j;
  s.kind = 3;
}

void kill_knobc(complex_8& s) {
  s.i = 0;
  s.j = 0;
  s.s = 1.0;
  s.kind = 1;
}

namespace {

// Knob indices are offsets past npara_wuq; an index below 1 stays "none".
int knob_variable(int k) { return k >= 1 ? df::npara_wuq + k : 0; }

}  // namespace

void varck1(const complex_8& s) {
  if (!df::knob) vok_stop("", 3330);
  ct::equal(df::varc1, detail::knob_pair(s.r, s.s, knob_variable(s.i), knob_variable(s.j)));
}

void varck2(const complex_8& s) {
  if (!df::knob) vok_stop("", 3331);
  ct::equal(df::varc2, detail::knob_pair(s.r, s.s, knob_variable(s.i), knob_variable(s.j)));
}

cplx getchar(const complex_8& s, std::string_view e) {
  if (s.kind == 2) return ct::getchar(s.t, e);
  if (s.kind != 1) return 0.0;
  const std::size_t last = e.find_last_not_of(' ');
  for (std::size_t k = 0; last != std::string_view::npos && k <= last; ++k) {
    int d = 0;
    tpsa::charint(e[k], d);
    if (d != 0) return 0.0;
  }
  return s.r;
}

cplx getint(const complex_8& s, std::span<const int> j) {
  if (s.kind == 2) return ct::getint(s.t, j);
  if (s.kind != 1) return 0.0;
  return std::all_of(j.begin(), j.end(), [](int v) { return v == 0; }) ? s.r : cplx(0.0, 0.0);
}

namespace {

// s as a pair T, then op(T), as a series scratch result.
template <class Op>
complex_8 through_pair(const complex_8& s, Op op) {
  return detail::series_result([&] {
    complextaylor T;
    ct::alloccomplex(T);
    switch (s.kind) {
      case 1:
        ct::cequaldacon(T, s.r);
        break;
      case 2:
        ct::equal(T, s.t);
        break;
      case 3:
        if (df::knob) {
          tpsa::check_snake();
          ct::equal(df::varc2, detail::knob_pair(s.r, s.s, knob_variable(s.i), knob_variable(s.j)));
          ct::equal(T, df::varc2);
        } else {
          ct::cequaldacon(T, s.r);
        }
        break;
      default:
        detail::trouble(" trouble in complexEQUAL ", "s2%kind   ");
        break;
    }
    const complextaylor out = op(T);
    ct::killcomplex(T);
    return out;
  });
}

}  // namespace

complex_8 getcharnd2(const complex_8& s, std::string_view e) {
  return through_pair(s, [&](const complextaylor& T) { return ct::getcharnd2(T, e); });
}

complex_8 getintnd2(const complex_8& s, std::span<const int> j) {
  return through_pair(s, [&](const complextaylor& T) { return ct::getintnd2(T, j); });
}

complex_8 getorder(const complex_8& s, int n) {
  if (s.kind == 2) return detail::series_result([&] { return ct::getorder(s.t, n); });
  // The scratch slots are taken all the same; the answer is a value.
  const int m0 = df::master;
  complex_8 r;
  asscp(r);
  df::master = m0;
  r.kind = 1;
  r.r = n == 0 ? s.r : cplx(0.0, 0.0);
  return r;
}

double abst(const complex_8& s) {
  if (s.kind == 1 || s.kind == 3) return std::sqrt(s.r.real() * s.r.real() + s.r.imag() * s.r.imag());
  if (s.kind == 2) {
    const cplx c = ct::getchar(s.t, "0");
    return std::sqrt(c.real() * c.real() + c.imag() * c.imag());
  }
  detail::trouble(" trouble in abst", "s1%kind ");
  return 0.0;
}

namespace {

void write_line(int mf, std::initializer_list<record_io::item> items) {
  record_io::write_record(mf, record_io::list_directed_line(items));
}

// The knob as one blank-free line: value, scale and its variables.
std::string knob_text(const complex_8& s) {
  std::string b;
  if (s.i < 1 && s.j < 1) b = record_io::list_directed_line({s.r});
  else if (s.i < 1) b = record_io::list_directed_line({s.r, "  +", s.s, "  ( ", "i*x_", s.j, ")"});
  else if (s.j < 1) b = record_io::list_directed_line({s.r, "  +", s.s, "  (x_", s.i, ")"});
  else b = record_io::list_directed_line({s.r, "  +", s.s, "  (x_", s.i, "+ i", "*x_", s.j, ")"});
  if (b.size() > 255) b.resize(255);
  file_handler::context(b, std::nullopt, std::nullopt, false);
  while (!b.empty() && b.back() == ' ') b.pop_back();
  return b;
}

}  // namespace

void printpoly(const complex_8& s, int mf) {
  write_line(mf, {" printing a complex polymorph (complex_8)"});
  switch (s.kind) {
    case 0:
      detail::show(" Warning not defined ");
      break;
    case 1:
      write_line(mf, {s.r});
      break;
    case 2:
      ct::printcomplex(s.t, mf);
      break;
    case 3:
      record_io::write_record(mf, knob_text(s));
      break;
    default:
      break;
  }
}

void print6(std::span<const complex_8> s, int mf) {
  for (const complex_8& x : s) printpoly(x, mf);
}

}  // namespace vok::polymorphic_complextaylor
