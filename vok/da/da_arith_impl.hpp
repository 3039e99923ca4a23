#pragma once
// The arithmetic of the DA engines written once for any coefficient type:
// copies, constants and variables, the cut order, single coefficients,
// linear combinations and truncation, the truncated product and square,
// operations with a scalar, the norm, the elementary functions and the
// quotient. What differs between the real and the complex engine lives in
// `arith_traits<T>` below (on top of the store's `da_traits<T>`); the complex
// engine adds its specialisation in c_da_arith_traits.hpp.
//
// Fixed algorithms: the term order of every result is ascending monomial
// number, each product slot accumulates its pairs in one order (terms of a,
// then bucket orders upward, then bucket terms), the function series come
// from their recurrences as written, and the named temporaries are taken and
// given back in a fixed order (handle counts and `nst0` are observable).

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/matinv.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/da_store_impl.hpp"

namespace vok::da_arith {

template <class T>
struct arith_traits;

template <>
struct arith_traits<double> : da_impl::da_traits<double> {
  using base = da_impl::da_traits<double>;
  // The doubled factor of the square: the value added to itself.
  static double twice(double x) { return x + x; }
  static constexpr double minus_one = -1.0;
  static double reciprocal(double c) { return 1.0 / c; }
  static double quotient(double p, double q) { return p / q; }
  static bool is_zero(double c) { return c == 0.0; }
  // A failure recorded in check mode clears the flags without a word.
  static void fail_quietly() { precision_constants::stable_da = false; }
  static void clear_check_stable() { precision_constants::check_stable = false; }

  static constexpr std::string_view dacdi_lost = "constant part zero in dacdi";
  static constexpr std::string_view dacdi_line = "ERROR IN DACDI  CKON IS ZERO";
  static constexpr std::string_view dadic_lost = "constant part zero in dadic";
  static constexpr std::string_view dapek_index = "ERROR IN DAPEK, INDEX OUTSIDE RANGE, JJ(1) = ";
  static constexpr std::string_view dapok_index = "ERROR IN DAPOK, INDEX OUTSIDE RANGE, JJ(1) = ";
  static constexpr std::string_view dapek_disaster = "DISASTER IN DAPEK, INA= ";
  static constexpr std::string_view dapok_full = "ERROR IN DAPOK ";
  static constexpr std::string_view zero_monomial = " Drusk warn me about ic could be zero";
  static constexpr std::string_view dalint_full = "ERROR IN dalint idall(inc).gt.idalm(inc)";
  static constexpr std::string_view davar_range = "ERROR IN DAVAR, I = ";
  static constexpr std::string_view danot_range = "ERROR, NOCUT = ";
  static constexpr std::string_view danot_nomax = " EXCEEDS NOMAX = ";
  // davar's bad variable number goes to the pause only, and danot's error
  // leaves the cut order as it was (the complex engine differs in both).
  static constexpr bool davar_echo = false;
  static constexpr bool danot_sets_on_error = false;

  // Domain tests of the function kernel on the constant part; a NaN passes.
  static bool inv_fails(double a0) { return a0 == 0.0; }
  static bool root_fails(double a0) { return a0 <= 0.0; }
  static bool exp_fails(double a0) { return a0 > precision_constants::hyperbolic_aperture; }
  static constexpr bool has_hyperbolic = true;
  // Constant terms of the square root and the logarithm.
  static double root0(double a0) { return std::sqrt(a0); }
  static double log0(double a0) { return std::log(a0); }

  // The one-line report of a domain failure outside check mode.
  static std::string domain_line(std::string_view name, int ina, double a0) {
    return record_io::format_line("(a,a,a,i10,a,e12.5)",
                                  {"ERROR IN DAFUN, ", name, " DOES NOT EXIST FOR VECTOR ", ina, "CONST TERM  = ", a0});
  }

  // --- maps and evaluation trees ------------------------------------------------

  // The tree compiler reads its marks on this value.
  static double mark_value(double c) { return c; }
  static constexpr std::string_view mtree_zeroth = "ERROR IN MTREE, ZEROTH ORDER TERM OF ICHK IS ZERO";
  static constexpr std::string_view mtree_count = "ERROR IN MTREE, NTERM, NTERMF, IDALL(ICHK) =  ";
  // The linear part of a map is inverted by this dense inverse.
  static void invert(std::span<const double> a, std::span<double> ai, int n, int nmx, int& ier) {
    da_arrays::matinv(a, ai, n, nmx, ier);
  }
  static constexpr std::string_view inverse_check_note = " abs(prod) > c_100*epsmac in dainvt";
  static constexpr std::string_view inverse_check_lost = "ERROR IN ROUTINE DAINV, abs(prod).gt.c_100*epsmac ";
  static std::string inverse_check_line(int i, int j, double prod, double epsmac) {
    return record_io::format_line("(a50,2(1x,i4),3(1x,g13.6))", {"ERROR IN DAINV, INVERSION DID NOT WORK,I,J,PROD = ", i,
                                                                 j, prod, epsmac, precision_constants::eps});
  }
};

template <class T>
using store_t = da_store<T>;

// --- shared pieces ------------------------------------------------------------

template <class T, class Tr = arith_traits<T>>
bool guard() {
  return da_impl::stability_guard<typename Tr::base>();
}

template <class T, class Tr = arith_traits<T>>
bool check(store_t<T>& s, int h) {
  return da_impl::handle_check<T, typename Tr::base>(s, h);
}

inline std::size_t ix(int i) { return static_cast<std::size_t>(i); }

template <class T>
int monomial_at(const store_t<T>& s, int p) {
  return s.ia1[ix(s.i_1[p])] + s.ia2[ix(s.i_2[p])];
}

// A temporary of the engine's order and variables under `name`.
template <class T, class Tr = arith_traits<T>>
int take_temporary(store_t<T>& s, std::string_view name) {
  int h = 0;
  da_impl::alloc_one<T, typename Tr::base>(s, h, name, da_impl::stored_name(name, 1), s.nomax, s.nvmax,
                                           da_impl::alloc_kind::one);
  return h;
}

template <class T, class Tr = arith_traits<T>>
void give_back(store_t<T>& s, int& h) {
  da_impl::release_one<T, typename Tr::base>(s, h, false);
}

template <class T, class Tr = arith_traits<T>>
void report(int number, std::string_view text) {
  da_impl::set_line(Tr::line(), text);
  mypauses(number, Tr::line());
}

// The operations without a handle check of their own still never read the
// tables of a handle that was not handed out.
template <class T, class Tr = arith_traits<T>>
bool known(store_t<T>& s, int h) {
  return (h >= 1 && h <= s.nda_dab) || check<T, Tr>(s, h);
}

template <class T, class Tr = arith_traits<T>>
bool known(store_t<T>& s, int a, int b) {
  return known<T, Tr>(s, a) && known<T, Tr>(s, b);
}

template <class T, class Tr = arith_traits<T>>
bool known(store_t<T>& s, int a, int b, int c) {
  return known<T, Tr>(s, a) && known<T, Tr>(s, b) && known<T, Tr>(s, c);
}

// Copies the terms of a of order at most `cut` (all of them in the first-order
// engine) into b, in order; a = b compacts in place. Never writes past b's
// room: a longer copy makes the engine unstable instead.
template <class T, class Tr = arith_traits<T>>
void copy_cut(store_t<T>& s, int a, int b, int cut) {
  const int pa = s.idapo[ix(a)];
  const int na = s.idall[ix(a)];
  const int pb = s.idapo[ix(b)];
  const int room = s.idalm[ix(b)];
  int n = 0;
  // A cut at or above the engine's order keeps every term.
  const bool cutting = s.nomax > 1 && cut < s.nomax;
  // The arrays held locally: stores through cc could otherwise alias them.
  T* const cc = s.cc.data();
  int* const i1 = s.i_1.data();
  int* const i2 = s.i_2.data();
  if (!cutting && na <= room) {
    // The whole vector, the common case, in three block copies (distinct
    // vectors never overlap; a = b is already in place).
    if (pa != pb && na > 0) {
      std::copy_n(cc + pa, na, cc + pb);
      std::copy_n(i1 + pa, na, i1 + pb);
      std::copy_n(i2 + pa, na, i2 + pb);
    }
    s.idall[ix(b)] = na;
    return;
  }
  for (int i = pa; i < pa + na; ++i) {
    if (cutting && s.ieo[ix(monomial_at(s, i))] > cut) continue;
    if (n == room) {
      Tr::dadeb();
      break;
    }
    cc[pb + n] = cc[i];
    i1[pb + n] = i1[i];
    i2[pb + n] = i2[i];
    ++n;
  }
  s.idall[ix(b)] = n;
}

// --- copies and constants -----------------------------------------------------

template <class T, class Tr = arith_traits<T>>
void dacop(store_t<T>& s, int a, int b) {
  if (!guard<T, Tr>() || !known<T, Tr>(s, a, b)) return;
  copy_cut<T, Tr>(s, a, b, s.nocut);
}

template <class T, class Tr = arith_traits<T>>
void dacon(store_t<T>& s, int a, T value) {
  if (!guard<T, Tr>() || !check<T, Tr>(s, a) || !guard<T, Tr>()) return;
  const int p = s.idapo[ix(a)];
  if (s.nomax == 1) {
    for (int i = 0; i < s.idalm[ix(a)]; ++i) s.cc[p + i] = T{};
    s.cc[p] = value;
    return;
  }
  s.cc[p] = value;
  s.i_1[p] = 0;
  s.i_2[p] = 0;
  s.idall[ix(a)] = 1;
  if (Tr::magnitude(value) < Tr::eps()) s.idall[ix(a)] = 0;
}

// a = value + x_i. A variable number below 1 fails like one above the
// vector's variables: either would address outside the vector.
template <class T, class Tr = arith_traits<T>>
void davar(store_t<T>& s, int a, T value, int i) {
  if (!guard<T, Tr>() || !check<T, Tr>(s, a) || !guard<T, Tr>()) return;
  const int inva = s.idanv[ix(a)];
  if (i > inva || i < 1) {
    da_impl::set_line(Tr::line(), record_io::format_line("(a,i8,a,i8)", {Tr::davar_range, i, " EXCEEDS INVA = ", inva}));
    mypauses(14, Tr::line());
    if (Tr::davar_echo && s.nomax == 1) da_impl::put_stdout({Tr::davar_range, i, " EXCEEDS INVA = ", inva});
    Tr::dadeb();
    return;
  }
  const int p = s.idapo[ix(a)];
  if (s.nomax == 1) {
    std::fill(s.cc.data() + p, s.cc.data() + p + s.idalm[ix(a)], T{});
    s.cc[p] = value;
    s.cc[p + i] = T{1};
    return;
  }
  const int base = s.nomax + 1;
  const int split = (s.nvmax + 1) / 2;
  int code = 1;
  for (int e = 1; e < (i <= split ? i : i - split); ++e) code *= base;
  int n = 0;
  if (Tr::magnitude(value) > Tr::eps()) {
    s.cc[p] = value;
    s.i_1[p] = 0;
    s.i_2[p] = 0;
    n = 1;
  }
  // Never more terms than the vector has room for (an engine of order 0).
  if (n < s.idalm[ix(a)]) {
    s.cc[p + n] = T{1};
    s.i_1[p + n] = i <= split ? code : 0;
    s.i_2[p + n] = i <= split ? 0 : code;
    ++n;
  }
  s.idall[ix(a)] = n;
}

template <class T, class Tr = arith_traits<T>>
void danot(store_t<T>& s, int n) {
  if (!guard<T, Tr>()) return;
  if (n > s.nomax) {
    da_impl::set_line(Tr::line(),
                      record_io::format_line("(a,i8,a,i8)", {Tr::danot_range, n, Tr::danot_nomax, s.nomax}));
    mypauses(15, Tr::line());
    Tr::dadeb();
    if (!Tr::danot_sets_on_error) return;
  }
  s.nocut = n;
}

// --- single coefficients --------------------------------------------------------

constexpr int exponent_slots = 100;

// Position of a dense (plain or first-order) term, 1-based, from the exponents.
template <class T>
int dense_position(const store_t<T>& s, int a, const std::array<int, exponent_slots>& j, int n) {
  if (s.idanv[ix(a)] == 0) return j[0];
  if (n < 2) return j[0] + 1;
  int k = 1;
  for (int v = 1; v <= std::min(n - 1, exponent_slots); ++v)
    if (j[ix(v - 1)] == 1) k = 1 + v;
  return k;
}

// Codes of the exponents; false when a code lies outside the address tables.
template <class T>
bool codes_of(const store_t<T>& s, const std::array<int, exponent_slots>& j, int& ic1, int& ic2) {
  da_impl::encode(s.nomax + 1, (s.nvmax + 1) / 2, s.nvmax, j, ic1, ic2);
  return ic1 >= 0 && ic2 >= 0 && ic1 <= s.lia && ic2 <= s.lia;
}

// Exponents of a monomial the engine numbers: none negative, order at most
// nomax. Others would borrow the number of another monomial.
template <class T>
bool numbered(const store_t<T>& s, const std::array<int, exponent_slots>& j) {
  int order = 0;
  for (int v = 0; v < std::min(s.nvmax, exponent_slots); ++v) {
    if (j[ix(v)] < 0) return false;
    order += j[ix(v)];
  }
  return order <= s.nomax;
}

inline std::array<int, exponent_slots> exponents_of(std::span<const int> jj) {
  std::array<int, exponent_slots> j{};
  std::copy_n(jj.begin(), std::min<std::size_t>(jj.size(), exponent_slots), j.begin());
  return j;
}

// Slot of monomial t among the sorted terms p0..p1, or the slot it would be
// inserted at (negated, minus one) when absent.
template <class T>
int find_term(const store_t<T>& s, int p0, int p1, int t) {
  if (t == monomial_at(s, p0)) return p0;
  if (t == monomial_at(s, p1)) return p1;
  if (t < monomial_at(s, p0)) return -p0 - 1;
  if (t > monomial_at(s, p1)) return -(p1 + 1) - 1;
  int lo = p0;
  int hi = p1;
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    const int m = monomial_at(s, mid);
    if (m == t) return mid;
    if (m < t)
      lo = mid;
    else
      hi = mid;
  }
  return -hi - 1;
}

template <class T, class Tr = arith_traits<T>>
void dapek(store_t<T>& s, int a, std::span<const int> jj, T& c) {
  if (!guard<T, Tr>()) return;
  const auto j = exponents_of(jj);
  if (!check<T, Tr>(s, a) || !guard<T, Tr>()) return;
  const int n = s.idall[ix(a)];
  const int p0 = s.idapo[ix(a)];
  if (n == 0) {
    c = T{};
    return;
  }
  if (s.idanv[ix(a)] == 0 || s.nomax == 1) {
    const int k = dense_position(s, a, j, n);
    if (k < 1 || k > n) {
      da_impl::put_stdout({Tr::dapek_index, k});
      c = T{};
      return;
    }
    c = s.cc[p0 + k - 1];
    return;
  }
  int ic1 = 0;
  int ic2 = 0;
  if (!codes_of(s, j, ic1, ic2)) {
    report<T, Tr>(16, record_io::format_line("(a,i8)", {Tr::dapek_disaster, a}));
    c = T{};
    return;
  }
  if (!numbered(s, j)) {
    c = T{};
    return;
  }
  const int t = s.ia1[ix(ic1)] + s.ia2[ix(ic2)];
  const int at = find_term(s, p0, p0 + n - 1, t);
  c = at >= 0 ? s.cc[at] : T{};
}

template <class T, class Tr = arith_traits<T>>
void dapok(store_t<T>& s, int a, std::span<const int> jj, T c) {
  if (!guard<T, Tr>()) return;
  const auto j = exponents_of(jj);
  if (!check<T, Tr>(s, a) || !guard<T, Tr>()) return;
  const int n = s.idall[ix(a)];
  const int p0 = s.idapo[ix(a)];
  if (s.idanv[ix(a)] == 0 || s.nomax == 1) {
    const int k = dense_position(s, a, j, n);
    if (k < 1 || k > n) {
      da_impl::put_stdout({Tr::dapok_index, k});
      return;
    }
    s.cc[p0 + k - 1] = c;
    return;
  }
  int ic1 = 0;
  int ic2 = 0;
  // Exponents of no numbered monomial: nothing to write.
  if (!codes_of(s, j, ic1, ic2) || !numbered(s, j)) return;
  const int t = s.ia1[ix(ic1)] + s.ia2[ix(ic2)];
  const int p1 = p0 + n - 1;
  const bool small = Tr::magnitude(c) < Tr::eps();
  const int at = n == 0 ? -p0 - 1 : find_term(s, p0, p1, t);
  if (at >= 0) {
    s.cc[at] = c;
    if (!small) return;
    for (int i = at; i < p1; ++i) {
      s.cc[i] = s.cc[i + 1];
      s.i_1[i] = s.i_1[i + 1];
      s.i_2[i] = s.i_2[i + 1];
    }
    s.idall[ix(a)] = n - 1;
    return;
  }
  if (small) return;
  if (n >= s.idalm[ix(a)]) {
    report<T, Tr>(17, Tr::dapok_full);
    Tr::dadeb();
    return;
  }
  const int q = -at - 1;
  for (int i = p0 + n; i > q; --i) {
    s.cc[i] = s.cc[i - 1];
    s.i_1[i] = s.i_1[i - 1];
    s.i_2[i] = s.i_2[i - 1];
  }
  s.cc[q] = c;
  s.i_1[q] = ic1;
  s.i_2[q] = ic2;
  s.idall[ix(a)] = n + 1;
}

// --- linear combination and truncation ----------------------------------------

// The first-order engine stores every vector densely (the constant, then one
// slot a variable) and works slot by slot, in the kernels as in the entries.
template <class T>
void dense_lin(store_t<T>& s, int a, T afac, int b, T bfac, int c) {
  const int pa = s.idapo[ix(a)], pb = s.idapo[ix(b)], pc = s.idapo[ix(c)];
  for (int i = 0; i <= s.nvmax; ++i) s.cc[pc + i] = s.cc[pa + i] * afac + s.cc[pb + i] * bfac;
}

template <class T>
void dense_mul(store_t<T>& s, int a, int b, int c) {
  const int pa = s.idapo[ix(a)], pb = s.idapo[ix(b)], pc = s.idapo[ix(c)];
  const T a0 = s.cc[pa];
  const T b0 = s.cc[pb];
  s.cc[pc] = a0 * b0;
  for (int i = 1; i <= s.nvmax; ++i) s.cc[pc + i] = s.cc[pb + i] * a0 + s.cc[pa + i] * b0;
}

template <class T, class Tr>
void dense_sqr(store_t<T>& s, int a, int c) {
  const int pa = s.idapo[ix(a)], pc = s.idapo[ix(c)];
  const T a0 = s.cc[pa];
  s.cc[pc] = a0 * a0;
  const T a2 = Tr::twice(a0);
  for (int i = 1; i <= s.nvmax; ++i) s.cc[pc + i] = a2 * s.cc[pa + i];
}

// The merge of two sorted term lists; c differs from a and b.
template <class T, class Tr = arith_traits<T>>
void dalint(store_t<T>& s, int a, T afac, int b, T bfac, int c) {
  const bool ok_a = check<T, Tr>(s, a);
  const bool ok_b = check<T, Tr>(s, b);
  const bool ok_c = check<T, Tr>(s, c);
  if (!ok_a || !ok_b || !ok_c || !guard<T, Tr>()) return;
  if (s.nomax == 1) {
    dense_lin(s, a, afac, b, bfac, c);
    return;
  }
  const int pa = s.idapo[ix(a)];
  const int ea = pa + s.idall[ix(a)];
  const int pb = s.idapo[ix(b)];
  const int eb = pb + s.idall[ix(b)];
  const int pc = s.idapo[ix(c)];
  const int room = s.idalm[ix(c)];
  const double eps = Tr::eps();
  const int nocut = s.nocut;
  T* cc = s.cc.data();
  int* i1 = s.i_1.data();
  int* i2 = s.i_2.data();
  const int* ieo = s.ieo.data();
  int n = 0;
  const auto append = [&](T v, int src) {
    if (ieo[monomial_at(s, src)] > nocut || da_impl::below_eps<T, typename Tr::base>(v, eps)) return;
    if (n < room) {
      cc[pc + n] = v;
      i1[pc + n] = i1[src];
      i2[pc + n] = i2[src];
    }
    ++n;
  };
  int ia = pa;
  int ib = pb;
  while (ia < ea && ib < eb) {
    const int ja = monomial_at(s, ia);
    const int jb = monomial_at(s, ib);
    if (ja < jb) {
      append(cc[ia] * afac, ia);
      ++ia;
    } else if (ja > jb) {
      append(cc[ib] * bfac, ib);
      ++ib;
    } else {
      const T x = cc[ia] * afac;
      const T y = cc[ib] * bfac;
      append(x + y, ia);
      ++ia;
      ++ib;
    }
  }
  for (; ia < ea; ++ia) append(cc[ia] * afac, ia);
  for (; ib < eb; ++ib) append(cc[ib] * bfac, ib);
  s.idall[ix(c)] = std::min(n, room);
  if (n > room) {
    report<T, Tr>(21, Tr::dalint_full);
    Tr::dadeb();
  }
}

// Runs `work` into c directly, or through a temporary named `name` when c is
// one of the operands; the copy back cuts at nocut.
template <class T, class Tr = arith_traits<T>, class F>
void through_temporary(store_t<T>& s, bool aliased, int c, std::string_view name, F&& work) {
  if (!aliased) {
    work(c);
    return;
  }
  int t = take_temporary<T, Tr>(s, name);
  work(t);
  dacop<T, Tr>(s, t, c);
  give_back<T, Tr>(s, t);
}

template <class T, class Tr = arith_traits<T>>
void dalin(store_t<T>& s, int a, T afac, int b, T bfac, int c) {
  if (!guard<T, Tr>()) return;
  if (s.nomax == 1) {
    if (known<T, Tr>(s, a, b, c)) dense_lin(s, a, afac, b, bfac, c);
    return;
  }
  through_temporary<T, Tr>(s, c == a || c == b, c, "$$DAJUNK$$",
                           [&](int r) { dalint<T, Tr>(s, a, afac, b, bfac, r); });
}

// daadd (sign +1) and dasub (sign -1).
template <class T, class Tr = arith_traits<T>>
void add_or_sub(store_t<T>& s, int a, int b, int c, bool sum) {
  if (!guard<T, Tr>()) return;
  if (s.nomax == 1) {
    if (!known<T, Tr>(s, a, b, c)) return;
    const int pa = s.idapo[ix(a)], pb = s.idapo[ix(b)], pc = s.idapo[ix(c)];
    for (int i = 0; i <= s.nvmax; ++i) s.cc[pc + i] = sum ? s.cc[pa + i] + s.cc[pb + i] : s.cc[pa + i] - s.cc[pb + i];
    return;
  }
  const T one = T{1};
  const T sign = sum ? one : -one;
  through_temporary<T, Tr>(s, c == a || c == b, c, sum ? "$$DAADD $$" : "$$DASUB $$",
                           [&](int r) { dalin<T, Tr>(s, a, one, b, sign, r); });
}

template <class T, class Tr = arith_traits<T>>
void datrunc(store_t<T>& s, int a, int io, int b) {
  if (!guard<T, Tr>() || !known<T, Tr>(s, a, b)) return;
  if (io > s.nomax) {
    if (a != b) dacop<T, Tr>(s, a, b);
    return;
  }
  if (s.nomax == 1) {
    const T a0 = s.cc[s.idapo[ix(a)]];
    const int pb = s.idapo[ix(b)];
    for (int i = 1; i <= s.nvmax; ++i) s.cc[pb + i] = T{};
    s.cc[pb] = io == 1 ? a0 : T{};
    return;
  }
  copy_cut<T, Tr>(s, a, b, io - 1);
}

// --- product and square -----------------------------------------------------------

// Sorts the terms of b by order into the work vectors 2..nomax+2 (bucket k
// from one slot after the first slot of work vector k+2); clears the
// accumulator, work vector 1.
template <class T>
void bucket_and_clear(store_t<T>& s, int b, std::array<int, 201>& ipno, std::array<int, 201>& noff) {
  for (int k = 0; k <= s.nomax; ++k) {
    ipno[ix(k)] = 0;
    noff[ix(k)] = s.idapo[ix(k + 2)];
  }
  T* cc = s.cc.data();
  if (!s.accumulator_clean) std::fill(cc + s.idapo[1], cc + s.idapo[1] + s.idalm[1], T{});
  s.accumulator_clean = false;
  int* i1 = s.i_1.data();
  int* i2 = s.i_2.data();
  const int pb = s.idapo[ix(b)];
  const int eb = pb + s.idall[ix(b)];
  for (int i = pb; i < eb; ++i) {
    const auto k = ix(s.ieo[ix(monomial_at(s, i))]);
    const int at = noff[k] + ++ipno[k];
    cc[at] = cc[i];
    i1[at] = i1[i];
    i2[at] = i2[i];
  }
  for (int k = 0; k <= s.nomax; ++k) s.idall[ix(k + 2)] = ipno[ix(k)];
}

// The product worker; c differs from a and b.
template <class T, class Tr = arith_traits<T>>
void damult(store_t<T>& s, int a, int b, int c) {
  const bool ok_a = check<T, Tr>(s, a);
  const bool ok_b = check<T, Tr>(s, b);
  const bool ok_c = check<T, Tr>(s, c);
  if (!ok_a || !ok_b || !ok_c || !guard<T, Tr>()) return;
  if (s.nomax == 1) {
    dense_mul(s, a, b, c);
    return;
  }
  // A factor without terms: the product has none either.
  if (s.idall[ix(a)] == 0 || s.idall[ix(b)] == 0) {
    s.idall[ix(c)] = 0;
    return;
  }
  static std::array<int, 201> ipno;
  static std::array<int, 201> noff;
  bucket_and_clear(s, b, ipno, noff);
  const int m = std::min(s.nocut, s.idano[ix(c)]);
  T* const cc = s.cc.data();
  const int* const i1 = s.i_1.data();
  const int* const i2 = s.i_2.data();
  const int* const ia1 = s.ia1.data();
  const int* const ia2 = s.ia2.data();
  const int* const ieo = s.ieo.data();
  const int pa = s.idapo[ix(a)];
  const int ea = pa + s.idall[ix(a)];
  for (int ia = pa; ia < ea; ++ia) {
    const int p1 = i1[ia];
    const int p2 = i2[ia];
    const int ka = ieo[ia1[p1] + ia2[p2]];
    if (ka > m) continue;
    const T ca = cc[ia];
    for (int q = 0; q <= m - ka; ++q) {
      const int first = noff[ix(q)] + 1;
      const int last = noff[ix(q)] + ipno[ix(q)];
      for (int j = first; j <= last; ++j) {
        const int n = ia1[p1 + i1[j]] + ia2[p2 + i2[j]];
        if (n == 0) [[unlikely]]
          vok_stop(record_io::list_directed_line({Tr::zero_monomial}), 999);
        cc[n] = cc[n] + cc[j] * ca;
      }
    }
  }
  da_impl::dapac<T, typename Tr::base>(s, c);
}

template <class T, class Tr = arith_traits<T>>
void damul(store_t<T>& s, int a, int b, int c) {
  if (!guard<T, Tr>()) return;
  if (s.nomax == 1) {
    if (known<T, Tr>(s, a, b, c)) dense_mul(s, a, b, c);
    return;
  }
  through_temporary<T, Tr>(s, c == a || c == b, c, "$$DAJUNK$$", [&](int r) { damult<T, Tr>(s, a, b, r); });
}

// The square worker; c differs from a. Each unordered pair of distinct terms
// is formed once, with the doubled factor.
template <class T, class Tr = arith_traits<T>>
void dasqrt(store_t<T>& s, int a, int c) {
  const bool ok_a = check<T, Tr>(s, a);
  const bool ok_c = check<T, Tr>(s, c);
  if (!ok_a || !ok_c || !guard<T, Tr>()) return;
  if (s.nomax == 1) {
    dense_sqr<T, Tr>(s, a, c);
    return;
  }
  static std::array<int, 201> ipno;
  static std::array<int, 201> noff;
  bucket_and_clear(s, a, ipno, noff);
  const int m = std::min(s.idano[ix(c)], s.nocut);
  T* const cc = s.cc.data();
  const int* const i1 = s.i_1.data();
  const int* const i2 = s.i_2.data();
  const int* const ia1 = s.ia1.data();
  const int* const ia2 = s.ia2.data();
  for (int p = 0; p <= m / 2; ++p) {
    const int first_p = noff[ix(p)] + 1;
    const int last_p = noff[ix(p)] + ipno[ix(p)];
    for (int x = first_p; x <= last_p; ++x) {
      const int x1 = i1[x];
      const int x2 = i2[x];
      const T cx = cc[x];
      const int nn = ia1[x1 + x1] + ia2[x2 + x2];
      cc[nn] = cc[nn] + cx * cx;
      const T c2 = Tr::twice(cx);
      for (int q = p; q <= m - p; ++q) {
        const int first = q == p ? x + 1 : noff[ix(q)] + 1;
        const int last = noff[ix(q)] + ipno[ix(q)];
        for (int y = first; y <= last; ++y) {
          const int n = ia1[x1 + i1[y]] + ia2[x2 + i2[y]];
          cc[n] = cc[n] + c2 * cc[y];
        }
      }
    }
  }
  da_impl::dapac<T, typename Tr::base>(s, c);
}

template <class T, class Tr = arith_traits<T>>
void dasqr(store_t<T>& s, int a, int c) {
  if (!guard<T, Tr>()) return;
  if (s.nomax == 1) {
    if (known<T, Tr>(s, a, c)) dense_sqr<T, Tr>(s, a, c);
    return;
  }
  through_temporary<T, Tr>(s, c == a, c, "$$DAJUNK$$", [&](int r) { dasqrt<T, Tr>(s, a, r); });
}

// c = a + bfac b.
template <class T, class Tr = arith_traits<T>>
void dacma(store_t<T>& s, int a, int b, T bfac, int c) {
  if (!guard<T, Tr>()) return;
  if (s.nomax == 1) {
    if (!known<T, Tr>(s, a, b, c)) return;
    const int pa = s.idapo[ix(a)], pb = s.idapo[ix(b)], pc = s.idapo[ix(c)];
    for (int i = 0; i <= s.nvmax; ++i) s.cc[pc + i] = s.cc[pb + i] * bfac + s.cc[pa + i];
    return;
  }
  through_temporary<T, Tr>(s, true, c, "$$DACMA $$", [&](int r) { dalin<T, Tr>(s, a, T{1}, b, bfac, r); });
}

// --- scalar operations and norm ---------------------------------------------------

// b = a + ckon (sign +1) or a - ckon (sign -1), cut at nocut.
template <class T, class Tr = arith_traits<T>>
void add_constant(store_t<T>& s, int a, T ckon, int b, bool plus) {
  if (!guard<T, Tr>() || !known<T, Tr>(s, a, b)) return;
  copy_cut<T, Tr>(s, a, b, s.nocut);
  if (s.nomax == 1) {
    T& c0 = s.cc[s.idapo[ix(b)]];
    c0 = plus ? c0 + ckon : c0 - ckon;
    return;
  }
  static constexpr std::array<int, exponent_slots> jjx{};
  T c{};
  dapek<T, Tr>(s, b, jjx, c);
  dapok<T, Tr>(s, b, jjx, plus ? c + ckon : c - ckon);
}

// b = ckon a for distinct handles and an engine above first order.
template <class T, class Tr = arith_traits<T>>
void dacmut(store_t<T>& s, int a, T ckon, int b) {
  const bool ok_a = check<T, Tr>(s, a);
  const bool ok_b = check<T, Tr>(s, b);
  if (!ok_a || !ok_b || !guard<T, Tr>()) return;
  if (Tr::magnitude(ckon) < Tr::eps()) {
    s.idall[ix(b)] = 0;
    return;
  }
  const int pa = s.idapo[ix(a)];
  const int ea = pa + s.idall[ix(a)];
  const int pb = s.idapo[ix(b)];
  const int room = s.idalm[ix(b)];
  int n = 0;
  for (int i = pa; i < ea; ++i) {
    if (s.nomax >= 2 && s.ieo[ix(monomial_at(s, i))] > s.nocut) continue;
    if (n < room) {
      s.cc[pb + n] = s.cc[i] * ckon;
      s.i_1[pb + n] = s.i_1[i];
      s.i_2[pb + n] = s.i_2[i];
    }
    ++n;
  }
  s.idall[ix(b)] = std::min(n, room);
  if (n > room) {
    report<T, Tr>(18, record_io::format_line("(a17)", {"ERROR IN DACMU "}));
    Tr::dadeb();
  }
}

template <class T, class Tr = arith_traits<T>>
void dacmu(store_t<T>& s, int a, T ckon, int c) {
  if (!guard<T, Tr>()) return;
  if (s.nomax == 1) {
    if (!known<T, Tr>(s, a, c)) return;
    const int pa = s.idapo[ix(a)], pc = s.idapo[ix(c)];
    for (int i = 0; i <= s.nvmax; ++i) s.cc[pc + i] = s.cc[pa + i] * ckon;
    return;
  }
  if (a != c) {
    dacmut<T, Tr>(s, a, ckon, c);
    return;
  }
  int t = 0;
  da_impl::alloc_one<T, typename Tr::base>(s, t, "$$DAJUNK$$", da_impl::stored_name("$$DAJUNK$$", 1), s.nomax,
                                           s.nvmax, da_impl::alloc_kind::full_named);
  dacmut<T, Tr>(s, a, ckon, t);
  dacop<T, Tr>(s, t, c);
  give_back<T, Tr>(s, t);
}

template <class T, class Tr = arith_traits<T>>
void dasuc(store_t<T>& s, int a, T ckon, int b) {
  if (!guard<T, Tr>()) return;
  if (s.nomax == 1) {
    if (!known<T, Tr>(s, a, b)) return;
    const int pa = s.idapo[ix(a)], pb = s.idapo[ix(b)];
    s.cc[pb] = ckon - s.cc[pa];
    for (int i = 1; i <= s.nvmax; ++i) s.cc[pb + i] = -s.cc[pa + i];
    return;
  }
  add_constant<T, Tr>(s, a, ckon, b, false);
  dacmu<T, Tr>(s, b, Tr::minus_one, b);
}

template <class T, class Tr = arith_traits<T>>
void dacdi(store_t<T>& s, int a, T ckon, int c) {
  if (!guard<T, Tr>()) return;
  if (Tr::is_zero(ckon)) {
    if (precision_constants::check_da) {
      Tr::fail_quietly();
      precision_constants::set_messagelost(Tr::dacdi_lost);
      return;
    }
    report<T, Tr>(25, record_io::format_line("(a38)", {Tr::dacdi_line}));
  }
  if (s.nomax == 1) {
    if (!known<T, Tr>(s, a, c)) return;
    const int pa = s.idapo[ix(a)], pc = s.idapo[ix(c)];
    for (int i = 0; i <= s.nvmax; ++i) s.cc[pc + i] = Tr::quotient(s.cc[pa + i], ckon);
    return;
  }
  dacmu<T, Tr>(s, a, Tr::reciprocal(ckon), c);
}

template <class T, class Tr = arith_traits<T>>
void daabs(store_t<T>& s, int a, double& anorm) {
  if (!guard<T, Tr>() || !check<T, Tr>(s, a) || !guard<T, Tr>()) return;
  const int pa = s.idapo[ix(a)];
  double sum = 0.0;
  for (int i = pa; i < pa + s.idall[ix(a)]; ++i) sum = sum + Tr::magnitude(s.cc[i]);
  anorm = sum;
}

// --- elementary functions and quotient ------------------------------------------------

// The four characters of the name: one leading blank dropped, letters upper.
inline std::array<char, 4> normalised_name(std::string_view cf) {
  std::array<char, 4> n;
  n.fill(' ');
  for (std::size_t i = 0; i < 4 && i < cf.size(); ++i) n[i] = cf[i];
  if (n[0] == ' ') {
    n[0] = n[1];
    n[1] = n[2];
    n[2] = n[3];
    n[3] = ' ';
  }
  for (char& ch : n)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return n;
}

// A function kernel's domain failure on the constant part a0 of vector a:
// quietly recorded in check mode, else one line and the engine stopped.
template <class T, class Tr = arith_traits<T>>
void domain_failure(std::string_view name, std::string_view lost, int a, const T& a0) {
  if (precision_constants::check_da) {
    precision_constants::set_messagelost(lost);
    Tr::fail_quietly();
    Tr::clear_check_stable();
  } else {
    record_io::write_record(record_io::stdout_unit, Tr::domain_line(name, a, a0));
    Tr::dadeb();
  }
}

inline constexpr std::string_view inv_lost = "a0.eq.0 for INV in dafun";

template <class T, class Tr = arith_traits<T>>
void dafunt(store_t<T>& s, std::string_view cf, int a, int c) {
  if (!guard<T, Tr>()) return;
  const std::array<char, 4> nm = normalised_name(cf);
  const std::string_view name(nm.data(), 4);
  if (name == "SQR ") {
    dasqr<T, Tr>(s, a, c);
    return;
  }
  int f1 = take_temporary<T, Tr>(s, "$$DAFUN1$$");
  int f2 = take_temporary<T, Tr>(s, "$$DAFUN2$$");
  int f3 = take_temporary<T, Tr>(s, "$$DAFUN3$$");
  const auto release = [&] {
    give_back<T, Tr>(s, f3);
    give_back<T, Tr>(s, f2);
    give_back<T, Tr>(s, f1);
  };
  static constexpr std::array<int, exponent_slots> jjx{};
  T a0{};
  dapek<T, Tr>(s, a, jjx, a0);
  const int n = std::min(s.nocut, s.nomax);
  static std::array<T, 201> xf;
  std::string_view lost;
  const auto rint = [](int i) { return static_cast<double>(i); };
  if (name == "INV ") {
    if (Tr::inv_fails(a0)) {
      lost = inv_lost;
    } else {
      xf[0] = Tr::reciprocal(a0);
      for (int i = 1; i <= n; ++i) xf[ix(i)] = Tr::quotient(xf[ix(i - 1)], -a0);
    }
  } else if (name == "SQRT") {
    if (Tr::root_fails(a0)) {
      lost = "a0.le.0 for SQRT in dafun";
    } else {
      xf[0] = Tr::root0(a0);
      for (int i = 1; i <= n; ++i)
        xf[ix(i)] = -(Tr::quotient(Tr::quotient(xf[ix(i - 1)], a0), rint(2 * i)) * rint(2 * i - 3));
    }
  } else if (name == "EXP ") {
    if (Tr::exp_fails(a0)) {
      lost = "a0>hyperbolic_aperture for EXP in dafun";
    } else {
      xf[0] = std::exp(a0);
      for (int i = 1; i <= n; ++i) xf[ix(i)] = Tr::quotient(xf[ix(i - 1)], rint(i));
    }
  } else if (name == "LOG ") {
    if (Tr::root_fails(a0)) {
      lost = "a0.le.0 for LOG in dafun";
    } else {
      xf[0] = Tr::log0(a0);
      xf[1] = Tr::reciprocal(a0);
      for (int i = 2; i <= n; ++i)
        xf[ix(i)] = -(Tr::quotient(Tr::quotient(xf[ix(i - 1)], a0), rint(i)) * rint(i - 1));
    }
  } else if (name == "SIN " || name == "COS ") {
    const bool sine = name == "SIN ";
    xf[0] = sine ? std::sin(a0) : std::cos(a0);
    xf[1] = sine ? std::cos(a0) : -std::sin(a0);
    for (int i = 2; i <= n; ++i) xf[ix(i)] = -Tr::quotient(xf[ix(i - 2)], rint(i * (i - 1)));
  } else if (Tr::has_hyperbolic && (name == "SINH" || name == "COSH")) {
    const bool sine = name == "SINH";
    if (Tr::exp_fails(a0)) {
      lost = sine ? "a0>hyperbolic_aperture for SINH in dafun" : "a0>hyperbolic_aperture for COSH in dafun";
    } else {
      xf[0] = sine ? std::sinh(a0) : std::cosh(a0);
      xf[1] = sine ? std::cosh(a0) : std::sinh(a0);
      for (int i = 2; i <= n; ++i) xf[ix(i)] = xf[ix(i - 2)] / rint(i * (i - 1));
    }
  } else {
    report<T, Tr>(35, std::string("ERROR, UNSOPPORTED FUNCTION ") + " " + std::string(name));
    Tr::dadeb();
    release();
    return;
  }
  if (!lost.empty()) {
    domain_failure<T, Tr>(name, lost, a, a0);
    release();
    return;
  }
  dacon<T, Tr>(s, c, xf[0]);
  dacop<T, Tr>(s, a, f2);
  dapok<T, Tr>(s, f2, jjx, T{});
  dacon<T, Tr>(s, f1, T{1});
  for (int i = 1; i <= n; ++i) {
    damul<T, Tr>(s, f2, f1, f3);
    dacop<T, Tr>(s, f3, f1);
    dacma<T, Tr>(s, c, f1, xf[ix(i)], c);
  }
  release();
}

template <class T, class Tr = arith_traits<T>>
void dafun(store_t<T>& s, std::string_view cf, int a, int c) {
  if (!guard<T, Tr>()) return;
  if (a != c) {
    dafunt<T, Tr>(s, cf, a, c);
    return;
  }
  int t = take_temporary<T, Tr>(s, "$$DAJUNK$$");
  dafunt<T, Tr>(s, cf, a, t);
  dacop<T, Tr>(s, t, c);
  give_back<T, Tr>(s, t);
}

// c = ckon / a.
template <class T, class Tr = arith_traits<T>>
void dadic(store_t<T>& s, int a, T ckon, int c) {
  if (!guard<T, Tr>() || !known<T, Tr>(s, a)) return;
  const T a0 = s.cc[s.idapo[ix(a)]];
  if (Tr::is_zero(a0)) {
    if (precision_constants::check_da) Tr::fail_quietly();
    precision_constants::set_messagelost(Tr::dadic_lost);
    return;
  }
  if (s.nomax == 1) {
    if (!known<T, Tr>(s, c)) return;
    const int pa = s.idapo[ix(a)], pc = s.idapo[ix(c)];
    const T q = Tr::quotient(ckon, a0);
    const T r = Tr::quotient(q, a0);
    s.cc[pc] = q;
    for (int i = 1; i <= s.nvmax; ++i) s.cc[pc + i] = -s.cc[pa + i] * r;
    return;
  }
  int t = take_temporary<T, Tr>(s, "$$DADIC $$");
  dafun<T, Tr>(s, "INV ", a, t);
  dacmu<T, Tr>(s, t, ckon, c);
  give_back<T, Tr>(s, t);
}

// c = a / b. A b without constant part is refused at every order, the
// first-order engine included, as the inverse refuses it: c is left as it
// was instead of filling with infinities.
template <class T, class Tr = arith_traits<T>>
void dadiv(store_t<T>& s, int a, int b, int c) {
  if (!guard<T, Tr>()) return;
  if (s.nomax == 1) {
    if (!known<T, Tr>(s, a, b, c)) return;
    const int pa = s.idapo[ix(a)], pb = s.idapo[ix(b)], pc = s.idapo[ix(c)];
    if (Tr::inv_fails(s.cc[pb])) {
      domain_failure<T, Tr>("INV ", inv_lost, b, s.cc[pb]);
      return;
    }
    const T r = Tr::reciprocal(s.cc[pb]);
    const T q0 = s.cc[pa] * r;
    for (int i = 1; i <= s.nvmax; ++i) s.cc[pc + i] = (s.cc[pa + i] - s.cc[pb + i] * q0) * r;
    s.cc[pc] = q0;
    return;
  }
  int t = take_temporary<T, Tr>(s, "$$DADIV $$");
  if (guard<T, Tr>()) dafunt<T, Tr>(s, "INV ", b, t);
  damul<T, Tr>(s, a, t, c);
  give_back<T, Tr>(s, t);
}

}  // namespace vok::da_arith
