#pragma once
// The DA store's routines written once for any coefficient type: sizing and
// allocation of the store, the engine's set-up and monomial tables, handing
// out and taking back vectors, monomial codes and vector checks. What differs
// between the real and the complex engine (flags, message texts, size
// estimate, a few report paths) lives in `da_traits<T>` below and nowhere
// else; the complex engine adds its specialisation beside the real one.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"

namespace vok::da_impl {

template <class T>
struct da_traits;

// The real engine.
template <>
struct da_traits<double> {
  static bool stable() { return precision_constants::stable_da; }
  // The error exit: the flag goes down, nothing is printed.
  static void dadeb() { precision_constants::stable_da = false; }
  // Entry test failing with `watch_user` set ends the run.
  static void big_problem() {
    vok_stop(record_io::list_directed_line({"big problem in dabnew "}));
  }
  static bool watch_user() { return precision_constants::watch_user; }
  static std::string& line() { return dabnew::line; }
  static int& lda_max_used() { return dabnew::lda_max_used; }
  static double eps() { return precision_constants::eps; }
  static double magnitude(double x) { return std::abs(x); }
  static void set_last_tpsa() {
    precision_constants::last_tpsa = 2;
    ++precision_constants::real_da_starts;
  }

  // 16 bytes a position; the tables unless the other package is chosen.
  static double size_mb(std::int64_t lst, std::int64_t lia, std::int64_t lda, std::int64_t lea) {
    double size = static_cast<double>(lst) * 1.52587890625e-5;
    if (!precision_constants::tobrean_kolp)
      size = size + static_cast<double>((lia + 1) * 2 + 5 * lda + 3 * lea) * 3.814697265625e-6 +
             static_cast<double>(lda) * 9.655952453613281e-6;
    return size;
  }

  // The limits of the set-up are tested before the store is sized.
  static constexpr bool limits_before_sizing = true;
  // daall0 reports exhaustion as daall1 does.
  static constexpr bool daall0_exhaustion_on_stdout = false;
  // dadal1 reports a bad release through the pause.
  static constexpr bool dadal1_error_through_pause = true;

  static constexpr std::string_view nomax_nvmax = " NOMAX, NVMAX = ";
  static constexpr std::string_view ind_gt_lda = "ind>lda ";
  static constexpr std::string_view exhausted_stop = "ERROR IN DAALLNO1, MAX NUMBER OF DA VECTORS EXHAUSTED: LDA = ";
  static constexpr std::string_view daini_limits = "ERROR IN SUBROUTINE DAINI, NO, NV = ";
  static constexpr std::string_view alloc_limits = "ERROR IN ALLOC_ALL, NO, NV = ";
  static constexpr std::string_view too_large_lia = " TOO LARGE FOR LIA = ";
  static constexpr std::string_view too_large_lea = " TOO LARGE FOR LEA = ";
  static constexpr std::string_view table_error = "ERROR IN DAINI IN ARRAYS IE1,IE2,IA1,IA2 AT I = ";
  static constexpr std::string_view dump_file = "DAINI.DAT";
  static constexpr std::string_view dump_header_codes =
      " ARRAYS i_1 THROUGH i_20, IE1,IE2,IEO **********************************";
  static constexpr std::string_view dump_header_address = " ARRAYS IA1,IA2 **************";
  static constexpr std::string_view report_file = "too_big_da.txt";
  static constexpr std::string_view report_label[9] = {
      "no,nv  = ", "LEA = ", "ldamin (with nd2=6)  = ", "lia  = ", "lda  = ", "lst  = ", "ndamaxi    = ",
      "size in Mbytes = ", "Total_da_size Allowed = "};

  // --- term access, term-by-term operations and text forms -----------------

  // The flag alone goes down (the text forms and the shift say nothing more).
  static void clear_stable() { precision_constants::stable_da = false; }
  // One coefficient of the random fill for cm != 0: a single draw r, kept
  // when r <= cm (a density); for cm < 0 the integer 1..10 of the draw, kept
  // when it is at most -10 cm.
  static double random_coefficient(double cm, double& x) {
    const double r = precision_constants::bran(x);
    if (cm > 0.0) return r <= cm ? r : 0.0;
    const double v = std::trunc(10.0 * r + 1.0);
    return v <= -10.0 * cm ? v : 0.0;
  }
  static constexpr std::string_view daran_restriction =
      "ERROR IN DARAN, ONLY VECTORS WITH NO = NOMAX AND NV = NVMAX ALLOWED";

  // Writers list the terms whose size exceeds this; real values are shown as
  // stored on every line.
  static double print_eps() { return precision_constants::eps; }
  static double shown(double c) { return c; }
  static bool any_part_shown(double c) { return std::abs(c) > precision_constants::eps; }
  // Number fields of a coefficient on a fixed-column line.
  static constexpr int text_parts = 1;
  static constexpr bool writers_set_longprint = false;
  static constexpr std::string_view dapri_term = "(i6,2x,g20.13,i5,4x,18(2i2,1x))";
  static constexpr std::string_view dapri_plain = "(i6,2x,g20.13)";
  static constexpr std::string_view dapri77_term = "(1x,i3,1x,g23.16,1x,100(1x,i2))";
  static constexpr std::string_view dapri77_end = "(1x,i5,1x,g23.16,1x,100(1x,i2))";
  static constexpr std::string_view empty_heading = "   ALL COMPONENTS ZERO ";
  static constexpr std::string_view polynomial_zero = " Real Polynomial is zero ";
  // The short-mode zero line starts with the integer 0.
  static constexpr bool zero_line_count = true;
  static constexpr std::string_view dapri_bad = "ERROR IN DAPRI, INA = ";
  static constexpr std::string_view darea_bad = "ERROR IN DAREA, INA = ";
  static constexpr std::string_view dapri77_bad = "ERROR IN DAPRI77, INA = ";
  static constexpr std::string_view darea77_bad = "ERROR IN DAREA77, INA = ";
  static constexpr std::string_view darea_name = "DAREA";
  static constexpr std::string_view darea77_name = "DAREA77";
};

constexpr std::int64_t int32_limit = 2147483647;

// `line` holds `text` blank padded (or cut) to its 120 characters.
inline void set_line(std::string& line, std::string_view text) {
  line.assign(120, ' ');
  line.replace(0, std::min<std::size_t>(text.size(), 120), text.substr(0, std::min<std::size_t>(text.size(), 120)));
}

inline void put_stdout(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

// C(no+nv, min(no, nv)) by the running product; -1 when it exceeds int32.
inline std::int64_t monomial_count(int no, int nv) {
  const int m = std::min(no, nv);
  const std::int64_t k = std::max(no, nv);
  std::int64_t r = 1;
  for (int i = 1; i <= m; ++i) {
    r = r * (k + i) / i;
    if (r > int32_limit) return -1;
  }
  return r;
}

struct da_sizes {
  std::int64_t lea = 0, lia = 0, lda = 0, lst = 0;
  bool fits = false;
};

// Capacities for order no in nv variables, formed in 64 bits; `fits` tells
// whether every count (and lia+1, the address-table length) fits int32.
inline da_sizes capacities(int no, int nv, int lda_used) {
  da_sizes s;
  if (no < 0 || nv < 0) return s;
  s.lea = monomial_count(no, nv);
  if (s.lea < 0) return s;
  const int exponent = (nv + nv % 2) / 2;
  s.lia = 1;
  for (int e = 0; e < exponent; ++e) {
    s.lia *= no + 1;
    if (s.lia >= int32_limit) return s;
  }
  s.lda = static_cast<std::int64_t>(lda_used) + no + 10;
  if (s.lda > int32_limit) return s;
  s.lst = s.lea * s.lda;
  if (s.lst > int32_limit) return s;
  s.fits = true;
  return s;
}

// --- the store ------------------------------------------------------------

template <class T>
void free_arrays(da_store<T>& s) {
  s.cc.release();
  s.i_1.release();
  s.i_2.release();
  for (auto* v : {&s.ie1, &s.ie2, &s.ieo, &s.ia1, &s.ia2, &s.idano, &s.idanv, &s.idapo, &s.idalm, &s.idall})
    std::vector<int>().swap(*v);
  std::vector<da_name>().swap(s.daname);
  std::vector<bool>().swap(s.allvec);
  s.arrays_allocated = false;
}

template <class T>
void allocate_arrays(da_store<T>& s) {
  free_arrays(s);
  s.cc.allocate(s.lst);
  s.i_1.allocate(s.lst);
  s.i_2.allocate(s.lst);
  const auto n1 = [](int n) { return static_cast<std::size_t>(std::max(n, 0)) + 1; };
  for (auto* v : {&s.ie1, &s.ie2, &s.ieo}) v->assign(n1(s.lea), 0);
  for (auto* v : {&s.ia1, &s.ia2}) v->assign(static_cast<std::size_t>(std::max(s.lia + 1, 0)), 0);
  for (auto* v : {&s.idano, &s.idanv, &s.idapo, &s.idalm, &s.idall}) v->assign(n1(s.lda), 0);
  da_name blank;
  blank.fill(' ');
  s.daname.assign(n1(s.lda), blank);
  s.allvec.assign(n1(s.lda), false);
  s.accumulator_clean = false;
  s.arrays_allocated = true;
}

template <class T, class Tr = da_traits<T>>
void size_report(const da_store<T>& s, int no, int nv, double size) {
  const auto& L = Tr::report_label;
  const std::string records[9] = {
      record_io::list_directed_line({L[0], no, nv}),
      record_io::list_directed_line({L[1], s.lea}),
      record_io::list_directed_line({L[2], no + 10}),
      record_io::list_directed_line({L[3], s.lia}),
      record_io::list_directed_line({L[4], s.lda}),
      record_io::list_directed_line({L[5], s.lst}),
      record_io::list_directed_line({L[6], s.ndamaxi}),
      record_io::list_directed_line({L[7], size}),
      record_io::list_directed_line({L[8], s.total_da_size})};
  int unit = 0;
  file_handler::kanalnummer(unit, Tr::report_file);
  for (const auto& r : records) record_io::write_record(unit, r);
  for (const auto& r : records) record_io::write_record(record_io::stdout_unit, r);
  record_io::close_unit(unit);
}

// Sets the capacities from no and nv and reports the size when it is too big
// or asked for; false (nothing changed) when the sizes do not fit.
template <class T, class Tr = da_traits<T>>
bool size_store(da_store<T>& s, int no, int nv) {
  const da_sizes z = capacities(no, nv, s.lda_used);
  if (!z.fits) return false;
  s.lea = static_cast<int>(z.lea);
  s.lia = static_cast<int>(z.lia);
  s.lda = static_cast<int>(z.lda);
  s.lst = static_cast<int>(std::max<std::int64_t>(z.lst, 0));
  const double size = Tr::size_mb(z.lst, z.lia, z.lda, z.lea);
  if (size > s.total_da_size || precision_constants::printdainfo) size_report<T, Tr>(s, no, nv, size);
  return true;
}

template <class T, class Tr = da_traits<T>>
void refuse_sizes(int no, int nv, std::string_view text) {
  put_stdout({text, no, nv});
  mypauses(1, Tr::line());
  Tr::dadeb();
}

// Assumes the sizes fit (the set-up tests them first).
template <class T, class Tr = da_traits<T>>
void alloc_all_checked(da_store<T>& s, int no, int nv) {
  if (s.reallocate) {
    free_arrays(s);
    size_store<T, Tr>(s, no, nv);
    allocate_arrays(s);
    s.notallocated = false;
  } else if (s.notallocated) {
    s.notallocated = false;
    s.lia = 50000;
    s.lst = 800500;
    s.lda = 16000;
    s.lea = 5000;
    allocate_arrays(s);
  }
}

template <class T, class Tr = da_traits<T>>
void alloc_all(da_store<T>& s, int no, int nv) {
  if (s.reallocate && !capacities(no, nv, s.lda_used).fits) {
    refuse_sizes<T, Tr>(no, nv, Tr::alloc_limits);
    return;
  }
  alloc_all_checked<T, Tr>(s, no, nv);
}

template <class T, class Tr = da_traits<T>>
void danum0(da_store<T>& s, int no, int nv) {
  if (!size_store<T, Tr>(s, no, nv)) refuse_sizes<T, Tr>(no, nv, Tr::alloc_limits);
}

// A store without arrays keeps no handle: what addressed them is void.
template <class T>
void dealloc_all(da_store<T>& s) {
  if (!s.arrays_allocated) return;
  free_arrays(s);
  s.nda_dab = 0;
  s.nhole = 0;
  s.hole_top = 0;
  s.nst0 = 0;
}

// --- entry test and handle check ------------------------------------------

template <class Tr>
bool stability_guard() {
  if (Tr::stable()) return true;
  if (Tr::watch_user()) Tr::big_problem();
  return false;
}

template <class T, class Tr = da_traits<T>>
bool handle_check(const da_store<T>& s, int h) {
  if (h >= 1 && h <= s.nda_dab) return true;
  set_line(Tr::line(), record_io::format_line("(a,1x,i8,1x,a)", {"ERROR IN DAINF, DA VECTOR ", h, " NOT FOUND "}));
  mypauses(35, Tr::line());
  Tr::dadeb();
  return false;
}

// --- handles ----------------------------------------------------------------

enum class alloc_kind { one, zero, full_named, array };

// The stored name: the first five characters of `name`, then `index`
// right-aligned in five (asterisks when it needs more).
inline da_name stored_name(std::string_view name, int index) {
  da_name n;
  n.fill(' ');
  for (std::size_t i = 0; i < 5 && i < name.size(); ++i) n[i] = name[i];
  if (index > 99999 || index < -9999) {
    for (std::size_t i = 5; i < 10; ++i) n[i] = '*';
    return n;
  }
  const bool negative = index < 0;
  int v = negative ? -index : index;
  std::size_t pos = 9;
  do {
    n[pos--] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  if (negative) n[pos] = '-';
  return n;
}

inline da_name full_name(std::string_view name) {
  da_name n;
  n.fill(' ');
  for (std::size_t i = 0; i < 10 && i < name.size(); ++i) n[i] = name[i];
  return n;
}

template <class T, class Tr = da_traits<T>>
void report_exhaustion(da_store<T>& s, alloc_kind kind) {
  constexpr std::string_view text = "ERROR IN DAALL, MAX NUMBER OF DA VECTORS EXHAUSTED";
  if (kind == alloc_kind::array) {
    put_stdout({text});
    Tr::dadeb();
    vok_stop({}, 111);
  }
  if (kind == alloc_kind::zero && Tr::daall0_exhaustion_on_stdout) {
    put_stdout({text});
    put_stdout({s.nda_dab, s.lda});
  } else {
    set_line(Tr::line(), text);
    mypauses(kind == alloc_kind::full_named ? 8 : 12, Tr::line());
  }
  Tr::dadeb();
}

// The range message of daall1 (11) and daall (9): the vector is handed out
// all the same.
template <class T, class Tr = da_traits<T>>
void check_range(const da_store<T>& s, std::string_view name, int no, int nv, int number) {
  if (nv == 0 || (no <= s.nomax && nv <= s.nvmax)) return;
  const da_name n10 = full_name(name);
  set_line(Tr::line(), record_io::format_line("(a,a,a,i4,1x,i4,a,i4,1x,i4)",
                                              {"ERROR IN DAALL, VECTOR ", std::string_view(n10.data(), 10),
                                               " HAS NO, NV = ", no, nv, Tr::nomax_nvmax, s.nomax, s.nvmax}));
  mypauses(number, Tr::line());
  Tr::dadeb();
}

// One vector for the handle variable x: a handle already handed out is kept,
// else the highest released handle is reused with its storage, else a new
// handle takes the next positions at the top of the store.
template <class T, class Tr = da_traits<T>>
void alloc_one(da_store<T>& s, int& x, std::string_view name, const da_name& stored, int no, int nv,
               alloc_kind kind) {
  if (x >= 1 && x <= s.nda_dab) {
    s.ndamaxi = std::max(s.ndamaxi, s.nda_dab);
    return;
  }
  if (kind == alloc_kind::one) check_range<T, Tr>(s, name, no, nv, 11);
  if (kind == alloc_kind::array) check_range<T, Tr>(s, name, no, nv, 9);
  int ind = 0;
  bool fresh = false;
  if (s.nhole < 1) {
    ind = ++s.nda_dab;
    fresh = true;
    if (ind > s.lda || !s.arrays_allocated) report_exhaustion<T, Tr>(s, kind);
  } else {
    ind = std::min(s.nda_dab, s.hole_top);
    while (ind > 0 && s.allvec[static_cast<std::size_t>(ind)]) --ind;
    s.hole_top = ind - 1;
    --s.nhole;
  }
  Tr::lda_max_used() = std::max(Tr::lda_max_used(), ind);
  if (ind > s.lda || !s.arrays_allocated) {
    put_stdout({Tr::ind_gt_lda, s.lda, ind});
    vok_stop(record_io::list_directed_line({Tr::exhausted_stop, s.lda}));
  }
  const auto h = static_cast<std::size_t>(ind);
  s.allvec[h] = true;
  x = ind;
  s.daname[h] = stored;
  if (fresh) {
    if (ind > s.nomax + 2) {
      s.idano[h] = s.nomax;
      s.idanv[h] = s.nvmax;
      s.idalm[h] = s.nmmax;
    } else {
      s.idano[h] = no;
      s.idanv[h] = nv;
      s.idalm[h] = nv == 0 ? no : static_cast<int>(std::max<std::int64_t>(monomial_count(no, nv), 0));
    }
    s.idapo[h] = s.nst0 + 1;
    s.idall[h] = 0;
    s.nst0 += s.idalm[h];
    s.commit(s.nst0);
  }
  if (s.nst0 > s.lst) Tr::dadeb();
  if (nv == 0 || s.nomax == 1) {
    if (stability_guard<Tr>() && handle_check<T, Tr>(s, x)) {
      const int p = s.idapo[h];
      for (int i = 0; i < s.idalm[h]; ++i) s.cc[p + i] = T{};
    }
    s.idall[h] = s.idalm[h];
  }
  s.ndamaxi = std::max(s.ndamaxi, s.nda_dab);
}

// Takes back handle x. A handle of the engine, one never handed out or one
// already released is refused: releasing it again would count a second hole
// and hand out a vector in use.
template <class T, class Tr = da_traits<T>>
bool release_one(da_store<T>& s, int& x, bool from_array) {
  if (x <= s.nomax + 2 || x > s.nda_dab || !s.allvec[static_cast<std::size_t>(x)]) {
    const std::string_view text =
        from_array ? "ERROR IN ROUTINE DADAL, IDAL(I),NDA = " : "ERROR IN ROUTINE DADAL, IDAL,NDA = ";
    const std::string msg = record_io::format_line("(a,i8,1x,i8)", {text, x, s.nda_dab});
    if (from_array || Tr::dadal1_error_through_pause) {
      set_line(Tr::line(), msg);
      mypauses(from_array ? 13 : 14, Tr::line());
    } else {
      record_io::write_record(record_io::stdout_unit, msg);
    }
    Tr::dadeb();
    return false;
  }
  const auto h = static_cast<std::size_t>(x);
  if (x == s.nda_dab) {
    --s.nda_dab;
    s.nst0 = s.idapo[h] - 1;
  } else {
    ++s.nhole;
    s.hole_top = std::max(s.hole_top, x);
  }
  s.idall[h] = 0;
  s.allvec[h] = false;
  x = 0;
  return true;
}

template <class T>
int count_in_use(const da_store<T>& s) {
  int n = 0;
  for (int h = 1; h <= s.lda && static_cast<std::size_t>(h) < s.allvec.size(); ++h)
    if (s.allvec[static_cast<std::size_t>(h)]) ++n;
  return n;
}

// --- monomial codes ---------------------------------------------------------

// Exponents beyond jj's end count as 0.
inline void encode(int base, int split, int nv, std::span<const int> jj, int& ic1, int& ic2) {
  const auto e = [&](int v) {
    return static_cast<std::size_t>(v) <= jj.size() ? jj[static_cast<std::size_t>(v - 1)] : 0;
  };
  ic2 = 0;
  for (int v = nv; v >= split + 1; --v) ic2 = ic2 * base + e(v);
  ic1 = 0;
  for (int v = split; v >= 1; --v) ic1 = ic1 * base + e(v);
}

// Digit by digit in double precision, lowest variable first; exponents with
// no room in jj are not written.
inline void decode(int base, int split, int nv, int ic1, int ic2, std::span<int> jj) {
  const auto put = [&](int v, int value) {
    if (static_cast<std::size_t>(v) <= jj.size()) jj[static_cast<std::size_t>(v - 1)] = value;
  };
  const double b = base;
  double x = ic1;
  for (int v = 1; v <= split; ++v) {
    const double q = x / b;
    x = std::trunc(q + 1.0e-7);
    put(v, static_cast<int>(std::lround((q - x) * b)));
  }
  x = ic2;
  for (int v = split + 1; v <= nv; ++v) {
    const double q = x / b;
    x = std::trunc(q + 1.0e-7);
    put(v, static_cast<int>(std::lround((q - x) * b)));
  }
}

template <class T, class Tr = da_traits<T>>
void damch(const da_store<T>& s, std::span<const int> iaa, int ia) {
  if (!stability_guard<Tr>()) return;
  const int n = std::min<int>(ia, static_cast<int>(iaa.size()));
  if (n < 1) return;
  handle_check<T, Tr>(s, iaa[0]);
  if (!stability_guard<Tr>()) return;
  const auto r = static_cast<std::size_t>(iaa[0]);
  for (int i = 1; i < n; ++i) {
    const int b = iaa[static_cast<std::size_t>(i)];
    handle_check<T, Tr>(s, b);
    if (!stability_guard<Tr>()) return;
    const auto hb = static_cast<std::size_t>(b);
    if (s.idano[hb] != s.idano[r] || s.idanv[hb] != s.idanv[r]) {
      set_line(Tr::line(), record_io::format_line("(a,i8,a,i8,a)", {"ERROR IN DAMCH, VECTORS ", iaa[0], " AND ", b,
                                                                     " ARE INCOMPATIBLE "}));
      mypauses(35, Tr::line());
      vok_stop({});
    }
  }
}

// magnitude(c) < eps without the root where the answer is plain: an exact
// zero, or a part of at least eps (the modulus is never below either part).
template <class T, class Tr>
bool below_eps(const T& c, double eps) {
  if constexpr (std::is_same_v<T, std::complex<double>>) {
    const double re = std::abs(c.real()), im = std::abs(c.imag());
    if (re == 0.0 && im == 0.0) return 0.0 < eps;
    if (re >= eps || im >= eps) return false;
  }
  return Tr::magnitude(c) < eps;
}

// Packs the work vector (positions 1..nmmax, one per monomial) into inc;
// nothing is written beyond inc's own positions.
template <class T, class Tr = da_traits<T>>
void dapac(da_store<T>& s, int inc) {
  if (!handle_check<T, Tr>(s, inc)) return;
  const auto h = static_cast<std::size_t>(inc);
  const int first = s.idapo[h];
  const int room = s.idalm[h];
  const double eps = Tr::eps();
  int n = 0;
  for (int i = 1; i <= s.nmmax; ++i) {
    if constexpr (std::is_same_v<T, std::complex<double>>) {
      // Runs of exact zeros, four entries at a time.
      while (eps > 0.0 && i + 3 <= s.nmmax) {
        std::uint64_t bits = 0;
        for (int q = 0; q < 4; ++q) {
          const auto b = std::bit_cast<std::array<std::uint64_t, 2>>(s.cc[static_cast<std::size_t>(i + q)]);
          bits |= (b[0] | b[1]) << 1;
        }
        if (bits != 0) break;
        i += 4;
      }
      if (i > s.nmmax) break;
    }
    const T c = s.cc[i];
    s.cc[i] = T{};
    if (below_eps<T, Tr>(c, eps)) continue;
    if (n < room) {
      const auto k = static_cast<std::size_t>(i);
      s.cc[first + n] = c;
      s.i_1[first + n] = s.ie1[k];
      s.i_2[first + n] = s.ie2[k];
    }
    ++n;
  }
  s.idall[h] = std::min(n, room);
  s.accumulator_clean = true;
  if (n > room) {
    set_line(Tr::line(), "ERROR IN DAPAC ");
    mypauses(35, Tr::line());
    Tr::dadeb();
  }
}

// --- set-up -------------------------------------------------------------------

// Every exponent combination of g variables (base-`base` digits, the first
// variable lowest) with total order at most no, ordered by order and then
// code: the order the engine numbers the parts of a monomial in.
inline std::vector<std::pair<int, int>> part_codes(int g, int no, int base) {
  std::vector<std::pair<int, int>> parts;  // (order, code)
  std::vector<int> e(static_cast<std::size_t>(std::max(g, 0)), 0);
  // Odometer over the digits, highest variable slowest.
  int order = 0;
  std::int64_t code = 0;
  std::vector<std::int64_t> weight(e.size(), 1);
  for (std::size_t v = 1; v < weight.size(); ++v) weight[v] = weight[v - 1] * base;
  while (true) {
    parts.emplace_back(order, static_cast<int>(code));
    std::size_t v = 0;
    while (v < e.size() && order == no) {
      order -= e[v];
      code -= e[v] * weight[v];
      e[v] = 0;
      ++v;
    }
    if (v == e.size()) break;
    ++e[v];
    ++order;
    code += weight[v];
  }
  std::sort(parts.begin(), parts.end());
  return parts;
}

// Whether daini takes order no in nv variables with the store as it is set.
template <class T>
bool daini_takes(const da_store<T>& s, int no, int nv) {
  if (nv > 100 || no > 200 || no < 0 || nv < 0 || monomial_count(no, nv) < 0) return false;
  return !s.reallocate || capacities(no, nv, s.lda_used).fits;
}

template <class T, class Tr = da_traits<T>>
void daini(da_store<T>& s, int no, int nv, int iunit) {
  if (!stability_guard<Tr>()) return;
  Tr::set_last_tpsa();
  if (nv == 0) return;
  // Sizes that do not fit 32-bit counts are refused like the limits, before
  // anything changes.
  const bool beyond_limits = nv > 100 || no > 200;
  const bool sizes_fit = no >= 0 && nv >= 0 && monomial_count(no, nv) >= 0 &&
                         (!s.reallocate || capacities(no, nv, s.lda_used).fits);
  if (!sizes_fit || (Tr::limits_before_sizing && beyond_limits)) {
    refuse_sizes<T, Tr>(no, nv, Tr::daini_limits);
    return;
  }
  alloc_all_checked<T, Tr>(s, no, nv);

  s.ndamaxi = 0;
  std::fill(s.allvec.begin(), s.allvec.end(), false);
  s.accumulator_clean = false;
  s.nhole = 0;
  s.hole_top = 0;
  s.nda_dab = 0;
  s.nst0 = 0;
  s.nomax = no;
  s.nvmax = nv;
  s.nmmax = static_cast<int>(monomial_count(no, nv));
  s.nocut = no;
  std::fill(s.ia1.begin(), s.ia1.end(), 0);
  std::fill(s.ia2.begin(), s.ia2.end(), 0);
  if (beyond_limits) {
    refuse_sizes<T, Tr>(no, nv, Tr::daini_limits);
    return;
  }

  const int base = no + 1;
  const int split = (nv + 1) / 2;
  float reach = 1.0f;
  for (int e = 0; e < split; ++e) reach *= static_cast<float>(base);
  const bool lia_short = reach > static_cast<float>(s.lia);
  // Only the fixed capacities (reallocate off) can be too small.
  if (lia_short || s.nmmax > s.lea) {
    set_line(Tr::line(), record_io::format_line("(a,i4,a,i4,a,i4)",
                                                {"ERROR, NO = ", no, ", NV = ", nv,
                                                 lia_short ? Tr::too_large_lia : Tr::too_large_lea,
                                                 lia_short ? s.lia : s.lea}));
    mypauses(2, Tr::line());
    Tr::dadeb();
    return;
  }

  // Monomial tables: upper parts by order and code outside, lower parts by
  // order and code inside, cut at total order no.
  const std::vector<std::pair<int, int>> lower = part_codes(split, no, base);
  const std::vector<std::pair<int, int>> upper = part_codes(nv - split, no, base);
  s.commit(std::min(s.nmmax, std::max(s.lst, 0)));
  int count = 0;
  int icmax = 0;
  for (const auto& [o2, code2] : upper) {
    s.ia2[static_cast<std::size_t>(code2)] = count;
    icmax = std::max(icmax, code2);
    for (const auto& [o1, code1] : lower) {
      if (o1 > no - o2) break;
      ++count;
      const auto k = static_cast<std::size_t>(count);
      s.ie1[k] = code1;
      s.ie2[k] = code2;
      s.ieo[k] = o1 + o2;
      if (count <= s.lst) {
        s.i_1[count] = code1;
        s.i_2[count] = code2;
      }
      if (code2 == 0) s.ia1[static_cast<std::size_t>(code1)] = count;
      icmax = std::max(icmax, code1);
    }
  }

  int h = 0;
  alloc_one<T, Tr>(s, h, "$$UNPACK$$", stored_name("$$UNPACK$$", 1), s.nomax, s.nvmax, alloc_kind::one);
  for (int k = 0; k <= s.nomax; ++k) {
    h = 0;
    const da_name mul = stored_name("$$MUL", k);
    alloc_one<T, Tr>(s, h, std::string_view(mul.data(), 10), stored_name("$$MUL", 1), s.nomax, s.nvmax,
                     alloc_kind::one);
  }
  s.idall[1] = s.nmmax;

  for (int k = 1; k <= s.nmmax; ++k) {
    const auto i = static_cast<std::size_t>(k);
    if (s.ia1[static_cast<std::size_t>(s.ie1[i])] + s.ia2[static_cast<std::size_t>(s.ie2[i])] != k) {
      set_line(Tr::line(), record_io::format_line("(a,i4)", {Tr::table_error, k}));
      mypauses(4, Tr::line());
      Tr::dadeb();
    }
  }

  if (iunit == 0) return;
  set_line(Tr::line(), "ARRAY SETUP DONE, BEGIN PRINTING");
  mypauses(5, Tr::line());
  int unit = 0;
  file_handler::kanalnummer(unit, Tr::dump_file);
  record_io::write_record(unit, "");
  record_io::write_record(unit, Tr::dump_header_codes);
  const record_io::compiled_format row("(1x,i5,2x,4(5i2,1x),3i6)");
  std::vector<record_io::item> items(104, record_io::item(0));
  std::vector<int> jj(100, 0);
  for (int k = 1; k <= s.nmmax; ++k) {
    const auto i = static_cast<std::size_t>(k);
    std::fill(jj.begin(), jj.end(), 0);
    decode(base, split, nv, s.ie1[i], s.ie2[i], jj);
    items[0] = k;
    for (std::size_t v = 0; v < 100; ++v) items[v + 1] = jj[v];
    items[101] = s.ie1[i];
    items[102] = s.ie2[i];
    items[103] = s.ieo[i];
    for (const auto& r : row.records(items)) record_io::write_record(unit, r);
  }
  record_io::write_record(unit, "");
  record_io::write_record(unit, Tr::dump_header_address);
  for (int c = 0; c <= icmax; ++c) {
    const auto i = static_cast<std::size_t>(c);
    record_io::write_record(unit, record_io::format_line("(3i10)", {c, s.ia1[i], s.ia2[i]}));
  }
  record_io::close_unit(unit);
}

}  // namespace vok::da_impl
