#pragma once
// Term-level routines of the DA engines written once for any coefficient
// type: walking the stored terms, cleaning, the random fill, the derivative,
// pseudo-derivative, coefficient functions and variable shift, and the two
// text forms of a vector. Real/complex differences live in `da_traits<T>`.
//
// Fixed points kept to the letter: the digit extraction of the derivative
// (division by a power of the base, 1e-7 guards), the order passes of the
// shift and the writers, the storage order within a pass, and the temporary
// "$$DAJUNK$$" taken and given back within one call.

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arith_impl.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/da_store_impl.hpp"

namespace vok::da_access {

using da_impl::da_traits;
constexpr int exponent_slots = 100;
using exponent_array = std::array<int, exponent_slots>;

inline std::size_t ix(int i) { return static_cast<std::size_t>(i); }

template <class T, class Tr = da_traits<T>>
bool guard() {
  return da_impl::stability_guard<Tr>();
}

template <class T, class Tr = da_traits<T>>
bool check(da_store<T>& s, int h) {
  return da_impl::handle_check<T, Tr>(s, h);
}

template <class T>
int monomial_at(const da_store<T>& s, int p) {
  return s.ia1[ix(s.i_1[p])] + s.ia2[ix(s.i_2[p])];
}

// Exponents of the term at position p into j (slots above nvmax zero).
template <class T>
void decode_term(const da_store<T>& s, int p, exponent_array& j) {
  j.fill(0);
  da_impl::decode(s.nomax + 1, (s.nvmax + 1) / 2, s.nvmax, s.i_1[p], s.i_2[p], j);
}

// A temporary of order `no` in `nv` variables.
template <class T, class Tr = da_traits<T>>
int take_temporary(da_store<T>& s, int no, int nv) {
  int h = 0;
  da_impl::alloc_one<T, Tr>(s, h, "$$DAJUNK$$", da_impl::stored_name("$$DAJUNK$$", 1), no, nv,
                            da_impl::alloc_kind::one);
  return h;
}

template <class T, class Tr = da_traits<T>>
void give_back(da_store<T>& s, int& h) {
  da_impl::release_one<T, Tr>(s, h, false);
}

template <class T, class Tr = da_traits<T>>
void pause_and_fail(int number, std::string_view text) {
  da_impl::set_line(Tr::line(), text);
  mypauses(number, Tr::line());
  Tr::dadeb();
}

// Every reserved coefficient of h becomes zero; the term count stays.
template <class T, class Tr = da_traits<T>>
void clear_vector(da_store<T>& s, int h) {
  if (!guard<T, Tr>() || !check<T, Tr>(s, h)) return;
  const int p = s.idapo[ix(h)];
  for (int i = 0; i < s.idalm[ix(h)]; ++i) s.cc[p + i] = T{};
  // The work vector is cleared to be written into.
  if (h == 1) s.accumulator_clean = false;
}

// --- term iteration, cleaning, random fill ------------------------------------

// Hooks only one engine has; the other goes without.
template <class Tr>
void wait_before_stop() {
  if constexpr (requires { Tr::wait_before_stop(); }) Tr::wait_before_stop();
}

// A value of a first-order or plain listing, where every position is shown.
template <class Tr, class T>
T listed_everywhere(const T& c) {
  if constexpr (requires { Tr::cleaned(c); })
    return Tr::cleaned(c);
  else
    return Tr::shown(c);
}

template <class Tr>
constexpr bool cycle_echoes_handle() {
  if constexpr (requires { Tr::cycle_echoes_handle; })
    return Tr::cycle_echoes_handle;
  else
    return false;
}

template <class T, class Tr = da_traits<T>>
void stop_on_bad_handle(const da_store<T>& s, int ina, bool echo = false) {
  if (ina >= 1 && ina <= s.nda_dab) return;
  da_impl::set_line(Tr::line(), record_io::format_line("(a,i8)", {"ERROR IN dacycle, INA = ", ina}));
  mypauses(39, Tr::line());
  if (echo) da_impl::put_stdout({ina});
  vok_stop({});
}

// Number of stored terms; with exps also value and exponents of term k.
template <class T, class Tr = da_traits<T>>
void dacycle(da_store<T>& s, int ina, int k, T& value, int& count, std::span<int>* exps) {
  stop_on_bad_handle<T, Tr>(s, ina, cycle_echoes_handle<Tr>());
  count = s.idall[ix(ina)];
  if (exps == nullptr) return;
  if (k > count || k < 1) {
    da_impl::put_stdout({k, count});
    da_impl::put_stdout({" error in dacycle "});
    wait_before_stop<Tr>();
    vok_stop({}, 101);
  }
  const int p = s.idapo[ix(ina)] + k - 1;
  std::span<int> e = *exps;
  std::fill(e.begin(), e.end(), 0);
  value = s.cc[p];
  if (s.nomax == 1) {
    if (k > 1 && ix(k - 1) <= e.size()) e[ix(k - 2)] = 1;
    return;
  }
  da_impl::decode(s.nomax + 1, (s.nvmax + 1) / 2, s.nvmax, s.i_1[p], s.i_2[p], e);
}

// Reserved coefficients below `value` in size become zero; terms stay stored.
template <class T, class Tr = da_traits<T>>
void daclean(da_store<T>& s, int ina, double value) {
  stop_on_bad_handle<T, Tr>(s, ina);
  const int p = s.idapo[ix(ina)];
  for (int i = p; i < p + s.idalm[ix(ina)]; ++i)
    if (Tr::magnitude(s.cc[i]) < value) s.cc[i] = T{};
}

template <class T, class Tr = da_traits<T>>
void daran(da_store<T>& s, int ina, double cm, double& x) {
  if (!guard<T, Tr>() || !check<T, Tr>(s, ina) || !guard<T, Tr>()) return;
  const bool draws = cm > 0.0 || cm < 0.0;
  const auto h = ix(ina);
  if (s.idanv[h] == 0 || s.nomax == 1) {
    const int p = s.idapo[h];
    if (draws)
      for (int i = p; i < p + s.idalm[h]; ++i) s.cc[i] = Tr::random_coefficient(cm, x);
    s.idall[h] = s.idalm[h];
    return;
  }
  if (s.idano[h] != s.nomax || s.idanv[h] != s.nvmax) pause_and_fail<T, Tr>(31, Tr::daran_restriction);
  clear_vector<T, Tr>(s, 1);
  for (int i = 1; i <= s.nmmax; ++i) {
    if (draws)
      s.cc[i] = Tr::random_coefficient(cm, x);
    else
      pause_and_fail<T, Tr>(31, "ERROR IN ROUTINE DARAN");
  }
  da_impl::dapac<T, Tr>(s, ina);
}

// --- derivatives, coefficient functions, shift ----------------------------------

// The result count after a term-by-term kernel: never more than the room.
template <class T, class Tr = da_traits<T>>
void close_result(da_store<T>& s, int inc, int n, int number, std::string_view text) {
  const int room = s.idalm[ix(inc)];
  s.idall[ix(inc)] = std::min(n, room);
  if (n > room) pause_and_fail<T, Tr>(number, text);
}

// A variable outside the engine's is refused before any power of the base
// is formed from it.
template <class T, class Tr = da_traits<T>>
bool variable_in_range(const da_store<T>& s, int idif, std::string_view text) {
  if (idif >= 1 && idif <= s.nvmax) return true;
  da_impl::set_line(Tr::line(), record_io::format_line("(a,i8)", {text, idif}));
  Tr::clear_stable();
  return false;
}

// Drops the exponent of variable idif by one in every term holding it; the
// coefficient is multiplied by the exponent (derivative) or kept. Works in
// place when inc = ina, since the write position never passes the read one.
template <class T, class Tr = da_traits<T>>
void lower_variable(da_store<T>& s, int idif, int ina, int inc, bool multiply, int number,
                    std::string_view text) {
  const int base = s.nomax + 1;
  const int half = (s.nvmax + 1) / 2;
  const bool upper = idif > half;
  const int p = upper ? idif - half : idif;
  int step = 1;
  for (int i = 1; i < p; ++i) step *= base;
  const int s1 = upper ? 0 : step;
  const int s2 = upper ? step : 0;
  const double d = static_cast<double>(step) * base;
  const double b = base;
  const int pa = s.idapo[ix(ina)];
  const int na = s.idall[ix(ina)];
  const int pc = s.idapo[ix(inc)];
  const int room = s.idalm[ix(inc)];
  int n = 0;
  for (int i = pa; i < pa + na; ++i) {
    const int code = upper ? s.i_2[i] : s.i_1[i];
    const double q = code / d;
    const int e = static_cast<int>(std::trunc(b * (q - std::trunc(q + 1.0e-7) + 1.0e-7)));
    if (e == 0) continue;
    if (n < room) {
      const T c = s.cc[i];
      s.cc[pc + n] = multiply ? static_cast<double>(e) * c : c;
      s.i_1[pc + n] = s.i_1[i] - s1;
      s.i_2[pc + n] = s.i_2[i] - s2;
    }
    ++n;
  }
  close_result<T, Tr>(s, inc, n, number, text);
}

template <class T, class Tr = da_traits<T>>
void dadert(da_store<T>& s, int idif, int ina, int inc) {
  if (!guard<T, Tr>()) return;
  const bool ok_a = check<T, Tr>(s, ina);
  const bool ok_c = check<T, Tr>(s, inc);
  if (!ok_a || !ok_c || !guard<T, Tr>()) return;
  if (!variable_in_range<T, Tr>(s, idif, "ERROR IN DADER, IDIF = ")) return;
  if (s.nomax == 1) {
    static exponent_array j;
    j.fill(0);
    j[ix(idif - 1)] = 1;
    T x{};
    da_arith::dapek<T>(s, ina, j, x);
    da_arith::dacon<T>(s, inc, x);
    return;
  }
  lower_variable<T, Tr>(s, idif, ina, inc, true, 35, "ERROR IN DADER ");
}

// Runs `kernel` from ina into inc, through a temporary of ina's order and
// variables when the two are the same vector.
template <class T, class Tr = da_traits<T>, class K>
void shared_entry(da_store<T>& s, int ina, int inc, K&& kernel) {
  if (!guard<T, Tr>()) return;
  if (inc != ina) {
    kernel(inc);
    return;
  }
  if (!check<T, Tr>(s, ina) || !guard<T, Tr>()) return;
  int t = take_temporary<T, Tr>(s, s.idano[ix(ina)], s.idanv[ix(ina)]);
  kernel(t);
  da_arith::dacop<T>(s, t, inc);
  give_back<T, Tr>(s, t);
}

template <class T, class Tr = da_traits<T>>
void dader(da_store<T>& s, int idif, int ina, int inc) {
  shared_entry<T, Tr>(s, ina, inc, [&](int r) { dadert<T, Tr>(s, idif, ina, r); });
}

template <class T, class Tr = da_traits<T>>
void datra(da_store<T>& s, int idif, int ina, int inc) {
  if (!guard<T, Tr>()) return;
  const bool ok_a = check<T, Tr>(s, ina);
  const bool ok_c = check<T, Tr>(s, inc);
  if (!ok_a || !ok_c || !guard<T, Tr>()) return;
  if (s.nomax == 1) {
    dader<T, Tr>(s, idif, ina, inc);
    return;
  }
  if (!variable_in_range<T, Tr>(s, idif, "ERROR IN DADTRA, IDIF = ")) return;
  lower_variable<T, Tr>(s, idif, ina, inc, false, 35, "ERROR IN DADTRA ");
}

// inc := the terms of ina, each coefficient times factor(exponents); terms
// whose coefficient or product falls below eps are dropped (a NaN stays).
// factor takes the 100-slot exponent array.
template <class T, class Tr = da_traits<T>, class F>
void dacfut(da_store<T>& s, int ina, F&& factor, int inc, int number) {
  if (!guard<T, Tr>()) return;
  const bool ok_a = check<T, Tr>(s, ina);
  const bool ok_c = check<T, Tr>(s, inc);
  if (!ok_a || !ok_c || !guard<T, Tr>()) return;
  static exponent_array j;
  if (s.nomax == 1) {
    // Slots above nvmax address the constant: it ends as the product with
    // the factor of the array whose last slot is 1.
    j.fill(0);
    T x{};
    da_arith::dapek<T>(s, ina, j, x);
    da_arith::dapok<T>(s, inc, j, x * factor(std::span<const int>(j)));
    for (std::size_t i = 0; i < j.size(); ++i) {
      j[i] = 1;
      da_arith::dapek<T>(s, ina, j, x);
      da_arith::dapok<T>(s, inc, j, x * factor(std::span<const int>(j)));
      j[i] = 0;
    }
    return;
  }
  const double eps = Tr::eps();
  const int pa = s.idapo[ix(ina)];
  const int na = s.idall[ix(ina)];
  const int pc = s.idapo[ix(inc)];
  const int room = s.idalm[ix(inc)];
  int n = 0;
  for (int i = pa; i < pa + na; ++i) {
    decode_term(s, i, j);
    const T c = s.cc[i];
    const T p = c * factor(std::span<const int>(j));
    if (Tr::magnitude(p) < eps || Tr::magnitude(c) < eps) continue;
    if (n < room) {
      s.cc[pc + n] = p;
      s.i_1[pc + n] = s.i_1[i];
      s.i_2[pc + n] = s.i_2[i];
    }
    ++n;
  }
  close_result<T, Tr>(s, inc, n, number, "ERROR IN DACFU ");
}

template <class T, class Tr = da_traits<T>, class F>
void dacfu(da_store<T>& s, int ina, F&& factor, int inc, int number) {
  shared_entry<T, Tr>(s, ina, inc, [&](int r) { dacfut<T, Tr>(s, ina, factor, r, number); });
}

// Variable k + ishift becomes variable k; a term holding one of the variables
// 1..ishift ends the run (888).
template <class T, class Tr = da_traits<T>>
void dashift(da_store<T>& s, int ina, int inc, int ishift) {
  if (!guard<T, Tr>()) return;
  if (ina < 1 || ina > s.nda_dab) {
    da_impl::set_line(Tr::line(), record_io::format_line("(a22,i8)", {"ERROR IN dashift, INA = ", ina}));
    Tr::clear_stable();
    return;
  }
  // Beyond the exponent array there is nothing to shift from or to.
  if (ishift < 0 || ishift > exponent_slots) {
    da_impl::set_line(Tr::line(), record_io::format_line("(a,i8)", {"ERROR IN dashift, ISHIFT = ", ishift}));
    Tr::clear_stable();
    return;
  }
  int t = take_temporary<T, Tr>(s, s.idano[ix(ina)], s.idanv[ix(ina)]);
  static exponent_array j;
  static exponent_array shifted;
  const int p0 = s.idapo[ix(ina)];
  const int n = s.idall[ix(ina)];
  const double eps = Tr::eps();
  for (int o = 0; o <= s.nocut; ++o) {
    for (int i = p0; i < p0 + n; ++i) {
      const int order = s.nomax == 1 ? (i == p0 ? 0 : 1) : s.ieo[ix(monomial_at(s, i))];
      if (order != o || !(Tr::magnitude(s.cc[i]) > eps)) continue;
      if (s.nomax == 1) {
        j.fill(0);
        if (i > p0 && i - p0 <= exponent_slots) j[ix(i - p0 - 1)] = 1;
      } else {
        decode_term(s, i, j);
      }
      for (int k = 0; k < ishift; ++k)
        if (j[ix(k)] > 0) vok_stop(record_io::list_directed_line({" trouble in dashift "}), 888);
      shifted.fill(0);
      std::copy(j.begin() + ishift, j.end(), shifted.begin());
      da_arith::dapok<T>(s, t, shifted, s.cc[i]);
    }
  }
  da_arith::dacop<T>(s, t, inc);
  give_back<T, Tr>(s, t);
}

// --- text forms -------------------------------------------------------------------

// A number field of a fixed-column line, columns `col`.. of width w (beyond
// the end of the line the field reads as blanks, and blanks are ignored).
inline std::string_view field(std::string_view line, int col, int w) {
  const auto start = ix(col - 1);
  if (start >= line.size()) return {};
  return line.substr(start, std::min(ix(w), line.size() - start));
}

// Integer field: optional sign and digits; blank is 0. False when malformed.
inline bool int_field(std::string_view f, int& v) {
  std::string t;
  for (char c : f)
    if (c != ' ') t += c;
  if (t.empty()) {
    v = 0;
    return true;
  }
  std::size_t i = t[0] == '+' || t[0] == '-' ? 1 : 0;
  if (i == t.size() || t.size() > 10) return false;
  for (std::size_t k = i; k < t.size(); ++k)
    if (t[k] < '0' || t[k] > '9') return false;
  v = std::atoi(t.c_str());
  return true;
}

// Real field: digits with an optional point and exponent (E, D or a bare sign
// before the exponent digits), or a NaN or infinity; blank is 0.
inline bool real_field(std::string_view f) {
  std::string t;
  for (char c : f)
    if (c != ' ') t += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (t.empty()) return true;
  std::size_t i = t[0] == '+' || t[0] == '-' ? 1 : 0;
  const std::string_view rest = std::string_view(t).substr(i);
  if (rest == "NAN" || rest == "INF" || rest == "INFINITY") return true;
  bool digits = false;
  bool point = false;
  for (; i < t.size(); ++i) {
    if (t[i] >= '0' && t[i] <= '9') {
      digits = true;
    } else if (t[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i == t.size()) return true;
  if (t[i] == 'E' || t[i] == 'D') ++i;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  return true;
}

// The header common to both layouts: blank line, name line, asterisks, blank.
template <class T>
void write_header(const da_store<T>& s, int ina, int unit, std::string_view name) {
  const auto h = ix(ina);
  record_io::write_record(unit, "");
  record_io::write_record(unit, record_io::format_line("(1x,a10,a,i5,a,i5,a,i5)",
                                                       {name, ", NO =", s.idano[h], ", NV =", s.idanv[h], ", INA =", ina}));
  record_io::write_record(unit, " *********************************************");
  record_io::write_record(unit, "");
}

constexpr std::string_view coefficient_heading = "    I  COEFFICIENT          ORDER   EXPONENTS";

template <class T, class Tr = da_traits<T>>
void dapri(da_store<T>& s, int ina, int unit) {
  if (!guard<T, Tr>()) return;
  if (ina < 1 || ina > s.nda_dab) {
    da_impl::put_stdout({Tr::dapri_bad, ina});
    Tr::clear_stable();
    return;
  }
  if (Tr::writers_set_longprint && unit != record_io::stdout_unit) precision_constants::longprint = true;
  const auto h = ix(ina);
  const int p0 = s.idapo[h];
  const int n = s.idall[h];
  write_header(s, ina, unit, s.name_of(ina));
  if (s.idanv[h] == 0) {
    record_io::write_record(unit, "    I  VALUE  ");
    const record_io::compiled_format plain(Tr::dapri_plain);
    for (int p = 1; p <= n; ++p) {
      const record_io::item items[] = {p - 1, listed_everywhere<Tr>(s.cc[p0 + p - 1])};
      for (const auto& r : plain.records(items)) record_io::write_record(unit, r);
    }
    record_io::write_record(unit, std::string(38, ' '));
    return;
  }
  record_io::write_record(unit, n == 0 ? Tr::empty_heading : coefficient_heading);
  const record_io::compiled_format term(Tr::dapri_term);
  std::array<record_io::item, 3 + exponent_slots> items{};
  exponent_array j{};
  const auto put_term = [&](int index, T shown, int order, T value) {
    items[0] = index;
    items[1] = shown;
    items[2] = order;
    for (int v = 0; v < s.nvmax; ++v) items[ix(3 + v)] = j[ix(v)];
    const auto span = std::span<const record_io::item>(items.data(), ix(3 + s.nvmax));
    for (const auto& r : term.records(span)) record_io::write_record(unit, r);
    record_io::write_record(unit, record_io::list_directed_line({value}));
  };
  if (s.nomax == 1) {
    for (int p = 1; p <= n; ++p) {
      j.fill(0);
      if (p >= 2 && p - 1 <= exponent_slots) j[ix(p - 2)] = 1;
      const T c = listed_everywhere<Tr>(s.cc[p0 + p - 1]);
      put_term(p, c, p == 1 ? 0 : 1, c);
    }
  } else {
    int index = 0;
    for (int o = 0; o <= s.idano[h]; ++o) {
      for (int i = p0; i < p0 + n; ++i) {
        if (s.ieo[ix(monomial_at(s, i))] != o || !(Tr::magnitude(s.cc[i]) > Tr::print_eps())) continue;
        decode_term(s, i, j);
        put_term(++index, Tr::shown(s.cc[i]), o, s.cc[i]);
      }
    }
  }
  record_io::write_record(unit, std::string(38, ' '));
}

template <class T, class Tr = da_traits<T>>
void dapri77(da_store<T>& s, int ina, int unit) {
  if (Tr::writers_set_longprint && unit != record_io::stdout_unit) precision_constants::longprint = true;
  if (unit == 0) return;
  if (!guard<T, Tr>()) return;
  if (ina < 1 || ina > s.nda_dab) {
    da_impl::set_line(Tr::line(), record_io::format_line("(a22,i8)", {Tr::dapri77_bad, ina}));
    Tr::clear_stable();
    return;
  }
  const bool long_mode = precision_constants::longprint;
  const auto h = ix(ina);
  const int p0 = s.idapo[h];
  const int n = s.idall[h];
  const int nv = std::min(s.idanv[h], exponent_slots);
  write_header(s, ina, unit, long_mode ? s.name_of(ina) : std::string_view("Properties"));
  if (long_mode) {
    record_io::write_record(unit, n == 0 ? Tr::empty_heading : coefficient_heading);
    record_io::write_record(unit, record_io::format_line("(a,i6,a,i6)",
                                                         {"      NO =", s.idano[h], "      NV =", s.idanv[h]}));
  }
  const record_io::compiled_format term(Tr::dapri77_term);
  std::array<record_io::item, 2 + exponent_slots> items{};
  exponent_array j{};
  int count = 0;
  int written = 0;
  const auto put_term = [&](int order, T c) {
    if (!(Tr::magnitude(c) > Tr::print_eps())) return;
    ++count;
    if (!Tr::any_part_shown(c)) return;
    items[0] = order;
    items[1] = Tr::shown(c);
    for (int v = 0; v < nv; ++v) items[ix(2 + v)] = j[ix(v)];
    for (const auto& r : term.records(std::span<const record_io::item>(items.data(), ix(2 + nv))))
      record_io::write_record(unit, r);
    ++written;
  };
  for (int o = 0; o <= s.nocut; ++o) {
    if (s.nomax == 1) {
      if (o > 1) break;
      for (int p = o == 0 ? 1 : 2; p <= (o == 0 ? std::min(n, 1) : n); ++p) {
        j.fill(0);
        if (p >= 2 && p - 1 <= exponent_slots) j[ix(p - 2)] = 1;
        put_term(o, s.cc[p0 + p - 1]);
      }
      continue;
    }
    for (int i = p0; i < p0 + n; ++i) {
      if (s.ieo[ix(monomial_at(s, i))] != o) continue;
      decode_term(s, i, j);
      put_term(o, s.cc[i]);
    }
  }
  if (long_mode) {
    items[0] = -std::max(count, 1);
    items[1] = T{};
    for (int v = 0; v < nv; ++v) items[ix(2 + v)] = 0;
    const record_io::compiled_format end(Tr::dapri77_end);
    for (const auto& r : end.records(std::span<const record_io::item>(items.data(), ix(2 + nv))))
      record_io::write_record(unit, r);
    return;
  }
  if (written == 0) {
    if (Tr::zero_line_count)
      record_io::write_record(unit, record_io::list_directed_line({0, Tr::polynomial_zero}));
    else
      record_io::write_record(unit, record_io::list_directed_line({Tr::polynomial_zero}));
  }
  record_io::write_record(record_io::stdout_unit, "");
}

// Reading: records come one at a time from the unit; the end of the text or
// a record that does not fit the layout is reported with the unit and record
// number, the flag falls and the vector is left empty.
template <class T, class Tr = da_traits<T>>
struct text_reader {
  da_store<T>& s;
  int unit;
  std::string_view routine;
  std::string record;

  bool next() {
    const int st = record_io::read_record(unit, record);
    if (st == 0) return true;
    fail(st < 0 ? "END OF FILE AFTER RECORD" : "READ ERROR AT RECORD",
         st < 0 ? record_io::record_number(unit) : record_io::record_number(unit) + 1);
    return false;
  }
  bool bad_record() {
    fail("BAD RECORD", record_io::record_number(unit));
    return false;
  }
  void fail(std::string_view what, long number) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::format_line("(1x,a,a,a,i0,a,a,1x,i0)",
                                                   {"ERROR IN ", routine, ", UNIT ", unit, ": ", what, number}));
    Tr::clear_stable();
  }
};

// The monomial of exponents j (variables 1..nvmax, none negative, order at
// most nomax) gets the value in the work vector; in the first-order engine
// the position after the last variable whose exponent is 1 of ina does.
template <class T>
void place(da_store<T>& s, int ina, const exponent_array& j, T value) {
  if (s.nomax == 1) {
    int k = 0;
    for (int v = 1; v <= s.idanv[ix(ina)]; ++v)
      if (j[ix(v - 1)] == 1) k = v;
    s.cc[s.idapo[ix(ina)] + k] = value;
    return;
  }
  int ic1 = 0;
  int ic2 = 0;
  da_impl::encode(s.nomax + 1, (s.nvmax + 1) / 2, s.nvmax, j, ic1, ic2);
  s.cc[s.ia1[ix(ic1)] + s.ia2[ix(ic2)]] = value;
}

// Start of both readers: the work vector and ina cleared. False when the
// engine is not usable afterwards.
template <class T, class Tr = da_traits<T>>
bool start_reading(da_store<T>& s, int ina) {
  clear_vector<T, Tr>(s, 1);
  clear_vector<T, Tr>(s, ina);
  return Tr::stable();
}

template <class T, class Tr = da_traits<T>>
void finish_reading(da_store<T>& s, int ina, bool ok) {
  if (s.nomax == 1) return;
  if (ok)
    da_impl::dapac<T, Tr>(s, ina);
  else
    s.idall[ix(ina)] = 0;
}

template <class T, class Tr = da_traits<T>>
bool read_dapri_terms(da_store<T>& s, int ina, int unit) {
  text_reader<T, Tr> in{s, unit, Tr::darea_name, {}};
  for (int i = 0; i < 5; ++i)
    if (!in.next()) return false;
  const int nv = std::min(s.idanv[ix(ina)], exponent_slots);
  const int order_col = 9 + 21 * Tr::text_parts - 1;
  static exponent_array j;
  j.fill(0);
  while (true) {
    if (!in.next()) return false;
    int index = 0;
    int order = 0;
    if (!int_field(field(in.record, 1, 6), index)) return in.bad_record();
    if (index == 0) return true;
    for (int k = 0; k < Tr::text_parts; ++k)
      if (!real_field(field(in.record, 9 + 21 * k, 20))) return in.bad_record();
    if (!int_field(field(in.record, order_col, 5), order)) return in.bad_record();
    int sum = 0;
    bool negative = false;
    for (int v = 1; v <= nv; ++v) {
      const int k = (v - 1) % 36;
      if (v > 1 && k == 0 && !in.next()) return false;
      const int col = (v <= 36 ? order_col + 9 : 1) + 5 * (k / 2) + 2 * (k % 2);
      if (!int_field(field(in.record, col, 2), j[ix(v - 1)])) return in.bad_record();
      sum += j[ix(v - 1)];
      negative = negative || j[ix(v - 1)] < 0;
    }
    if (!in.next()) return false;
    T value{};
    const record_io::read_target target[] = {&value};
    const record_io::read_status st = record_io::list_read_string(in.record, target);
    if (st.iostat != 0 || st.n_read != 1 || negative) return in.bad_record();
    if (order != sum || order > s.idano[ix(ina)] || order > s.nomax) continue;
    place(s, ina, j, value);
  }
}

template <class T, class Tr = da_traits<T>>
void darea(da_store<T>& s, int ina, int unit) {
  if (!guard<T, Tr>()) return;
  if (ina < 1 || ina > s.nda_dab) {
    da_impl::put_stdout({Tr::darea_bad, ina});
    Tr::clear_stable();
    return;
  }
  if (!start_reading<T, Tr>(s, ina)) return;
  finish_reading<T, Tr>(s, ina, read_dapri_terms<T, Tr>(s, ina, unit));
}

template <class T, class Tr = da_traits<T>>
bool read_dapri77_terms(da_store<T>& s, int ina, int unit) {
  text_reader<T, Tr> in{s, unit, Tr::darea77_name, {}};
  for (int i = 0; i < 6; ++i)
    if (!in.next()) return false;
  int nof = 0;
  int nvf = 0;
  if (!int_field(field(in.record, 11, 6), nof) || !int_field(field(in.record, 27, 6), nvf) || nvf < 0)
    return in.bad_record();
  if (nvf > exponent_slots) {
    in.fail("MORE THAN 100 VARIABLES AT RECORD", record_io::record_number(unit));
    return false;
  }
  const int nv = std::min(s.idanv[ix(ina)], exponent_slots);
  static exponent_array j;
  j.fill(0);
  // The parts of a coefficient stand as separate numbers on the line.
  constexpr int parts = Tr::text_parts;
  std::array<record_io::read_target, 1 + parts + exponent_slots> targets{};
  while (true) {
    int order = 0;
    T value{};
    double* part = reinterpret_cast<double*>(&value);
    std::fill(j.begin(), j.end(), 0);
    targets[0] = &order;
    for (int k = 0; k < parts; ++k) targets[ix(1 + k)] = &part[k];
    for (int v = 0; v < nvf; ++v) targets[ix(1 + parts + v)] = &j[ix(v)];
    const long before = record_io::record_number(unit);
    const record_io::read_status st = record_io::list_read_unit(
        unit, std::span<const record_io::read_target>(targets.data(), ix(1 + parts + nvf)));
    if (st.iostat < 0) {
      in.fail("END OF FILE AFTER RECORD", std::max(before, record_io::record_number(unit)));
      return false;
    }
    if (st.iostat > 0 || st.n_read != 1 + parts + nvf) return in.bad_record();
    if (order < 0) return true;
    int sum = 0;
    bool beyond = false;
    for (int v = 0; v < nvf; ++v) {
      if (j[ix(v)] < 0) return in.bad_record();
      if (v < nv)
        sum += j[ix(v)];
      else if (j[ix(v)] != 0)
        beyond = true;
    }
    if (beyond || sum > s.nomax) continue;
    for (int v = nv; v < nvf; ++v) j[ix(v)] = 0;
    place(s, ina, j, value);
  }
}

template <class T, class Tr = da_traits<T>>
void darea77(da_store<T>& s, int ina, int unit) {
  if (!guard<T, Tr>()) return;
  if (ina < 1 || ina > s.nda_dab) {
    da_impl::set_line(Tr::line(), record_io::format_line("(a22,i8)", {Tr::darea77_bad, ina}));
    Tr::clear_stable();
    return;
  }
  if (!start_reading<T, Tr>(s, ina)) return;
  finish_reading<T, Tr>(s, ina, read_dapri77_terms<T, Tr>(s, ina, unit));
}

}  // namespace vok::da_access
