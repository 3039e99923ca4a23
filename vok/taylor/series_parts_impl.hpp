#pragma once
// Extraction by exponents, the antiderivative, the Poisson bracket, the
// variable builders, the shift and the term walks, written once for the real
// series (`taylor`) and the complex ones (`c_taylor`).
//
// What differs between the two layers comes from a traits class:
//   using series, coef;                    handle record and coefficient
//   using coef_fun = coef (*)(std::span<const int>);
//   static bool stable();                  the layer's stability flag
//   static bool open(series& r, int& l0);  operator frame (false: null r)
//   static void close(int l0);
//   static void equal(series& a, const series& b);
//   static void zero(series& s);           s = 0 with its null-handle report
//   static void alloc(series& s);          a work series and its release
//   static void release(series& s);
//   static void crap(std::string_view tag);
//   static series getdatra(series s, int k);
//   static series dputint(coef c, std::span<const int> e);
//   static series dputint0(coef c, int i);
//   static series add_scalar(series s, coef c);
//   static void dacycle(int h, int& n);                          term count
//   static void dacycle(int h, int k, coef& c, std::span<int> e);
//   static void dapok(int h, std::span<const int> e, coef c);
//   static void dashift(int a, int c, int k);
//   static void dacfu(int a, coef_fun f, int c);
//   static int nv(), no(), planes();      planes: those the bracket sums over
//   static std::array<int, 100>& jfil(), jfilt();  pattern state of the filters
//   static int& nd2par(), nd2part(), nd2partt();
//   static constexpr bool strict_bounds;   patterns over 100 entries and
//                                          windows outside 1..100 refused
//   static constexpr std::string_view tag_shift, tag_cfu;
//   static coef clean_parts(coef c, coef w, double h);   c kept where the
//                                          weighed w passes the threshold
// The series operators (+, -, *) are found by argument lookup.

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "vok/base/file_handler.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"

namespace vok::series_parts {

constexpr std::size_t max_vars = 100;
using exps_t = std::array<int, max_vars>;

inline std::size_t ux(int i) { return static_cast<std::size_t>(i); }

template <class L>
struct parts {
  using series = typename L::series;
  using coef = typename L::coef;

  // An engine series held for one call, released on every way out.
  struct work {
    series s;
    work() { L::alloc(s); }
    ~work() { L::release(s); }
    work(const work&) = delete;
    work& operator=(const work&) = delete;
  };

  template <class Fill>
  static series scratch_op(Fill fill) {
    series r;
    int l0 = 0;
    if (!L::open(r, l0)) return r;
    fill(r);
    L::close(l0);
    return r;
  }

  static bool variable_index(int i) { return i >= 1 && i <= L::nv(); }

  // --- guarded engine calls ------------------------------------------------

  static void shift000(const series& a, const series& c, int k) {
    if (!L::stable()) return;
    if (c.i == 0) L::crap(L::tag_shift);
    L::dashift(a.i, c.i, k);
  }

  static void cfu000(const series& a, typename L::coef_fun f, const series& c) {
    if (!L::stable()) return;
    if (c.i == 0) L::crap(L::tag_cfu);
    L::dacfu(a.i, f, c.i);
  }

  // --- the filters and their pattern state ------------------------------------

  static coef filter(std::span<const int> e) {
    for (int k = 0; k < L::nd2par(); ++k)
      if (e[ux(k)] != L::jfil()[ux(k)]) return coef{0.0};
    return coef{1.0};
  }

  static coef filter_part(std::span<const int> j) {
    if (L::nd2partt() < L::nd2part()) return coef{1.0};
    for (int k = std::max(L::nd2part(), 1); k <= std::min(L::nd2partt(), static_cast<int>(max_vars)); ++k) {
      // Variables the engine passes no exponent for have exponent 0.
      const int e = ux(k - 1) < j.size() ? j[ux(k - 1)] : 0;
      if (e != L::jfilt()[ux(k - 1)]) return coef{0.0};
    }
    return coef{1.0};
  }

  // The pattern of `filter`; false when it asks for a variable the series
  // cannot hold.
  static bool set_pattern(std::span<const int> p) {
    L::jfil().fill(0);
    L::nd2par() = static_cast<int>(std::min(p.size(), max_vars));
    for (std::size_t k = 0; k < p.size(); ++k) {
      if (static_cast<int>(k) >= L::nv() && p[k] > 0) return false;
      if (k < max_vars) L::jfil()[k] = p[k];
    }
    return true;
  }

  // Trailing blanks of s moved to the front, decoded by d; the pattern has
  // the string's full length (0 when blank).
  template <class Decode>
  static std::size_t right_adjusted(std::string_view s, exps_t& e, bool& beyond, Decode d) {
    const std::size_t last = s.find_last_not_of(' ');
    e.fill(0);
    beyond = false;
    if (last == std::string_view::npos) return 0;
    if (L::strict_bounds && s.size() > max_vars) beyond = true;
    const std::size_t lead = s.size() - (last + 1);
    for (std::size_t k = 0; k < s.size(); ++k) {
      int v = 0;
      if (k >= lead) d(s[k - lead], v);
      if (k < e.size()) e[k] = v;
      else if (v > 0) beyond = true;
    }
    return s.size();
  }

  // --- extraction ---------------------------------------------------------------

  static void extract(series& r, const series& f, std::span<const int> pattern, bool beyond) {
    work w;
    if (beyond || !set_pattern(pattern)) {
      L::zero(r);
      return;
    }
    cfu000(f, filter, w.s);
    // Each pseudo-derivative lowers one exponent and keeps the coefficient.
    for (int k = 1; k <= L::nd2par(); ++k)
      for (int n = 0; n < L::jfil()[ux(k - 1)]; ++n) L::equal(w.s, L::getdatra(w.s, k));
    L::equal(r, w.s);
  }

  static bool long_pattern(std::span<const int> p) {
    if (L::strict_bounds) return p.size() > max_vars;
    bool beyond = false;
    for (std::size_t k = max_vars; k < p.size(); ++k) beyond = beyond || p[k] > 0;
    return beyond;
  }

  template <class Decode>
  static series getcharnd2(series f, std::string_view s, Decode d) {
    return scratch_op([&](series& r) {
      exps_t e{};
      bool beyond = false;
      const std::size_t m = right_adjusted(s, e, beyond, d);
      extract(r, f, std::span<const int>(e.data(), std::min(m, max_vars)), beyond);
    });
  }

  static series getintnd2(series f, std::span<const int> p) {
    return scratch_op([&](series& r) {
      const bool beyond = long_pattern(p);
      extract(r, f, p.first(std::min(p.size(), max_vars)), beyond);
    });
  }

  template <class Decode>
  static series getcharnd2s(series f, std::string_view s, Decode d) {
    return scratch_op([&](series& r) {
      L::equal(r, getcharnd2(f, s, d));
      const bool blank = s.find_first_not_of(' ') == std::string_view::npos;
      const int m = blank ? 0 : static_cast<int>(std::min(s.size(), max_vars));
      shift000(r, r, m);
    });
  }

  static series getintnd2s(series f, std::span<const int> p) {
    return scratch_op([&](series& r) {
      L::equal(r, getintnd2(f, p));
      shift000(r, r, static_cast<int>(std::min(p.size(), max_vars)));
    });
  }

  static series getintk(series f, int k) {
    return scratch_op([&](series& r) {
      if (k < 0 || k > L::nv()) L::zero(r);
      else shift000(f, r, k);
    });
  }

  // Terms whose exponents in variables first..last equal those given (entry
  // k-1: variable k); every term when last < first.
  static series getintnd2t(series s, const exps_t& exponents, int first, int last) {
    series res;
    int l0 = 0;
    if (!L::open(res, l0)) return res;
    work w;
    L::jfilt().fill(0);
    L::nd2part() = first;
    L::nd2partt() = last;
    const bool outside = L::strict_bounds && last >= first && (first < 1 || last > static_cast<int>(max_vars));
    for (int k = std::max(first, 1); !outside && k <= std::min(last, static_cast<int>(max_vars)); ++k) {
      L::jfilt()[ux(k - 1)] = exponents[ux(k - 1)];
      if (k > L::nv() && L::jfilt()[ux(k - 1)] > 0) {
        L::zero(res);
        L::close(l0);
        return res;
      }
    }
    if (outside) {
      L::zero(res);
      L::close(l0);
      return res;
    }
    cfu000(s, filter_part, w.s);
    L::equal(res, w.s);
    L::close(l0);
    return res;
  }

  // --- the antiderivative --------------------------------------------------------

  // Each term c x^j becomes c/(j_i + 1) x^(j + e_i): the terms map one to one,
  // so they are written straight into one work series (linear in the stored
  // terms); the final copy cuts at the engine's truncation order and the
  // engine drops coefficients below its threshold as the product would.
  static series getintegrate(series f, int i) {
    return scratch_op([&](series& r) {
      if (!variable_index(i)) {
        L::zero(r);
        return;
      }
      work t, x;
      L::equal(t.s, f);
      L::zero(x.s);
      if (!L::stable()) return;
      int n = 0;
      L::dacycle(t.s.i, n);
      exps_t e{};
      for (int k = 1; k <= n && L::stable(); ++k) {
        coef c{};
        L::dacycle(t.s.i, k, c, e);
        int order = 1;
        for (int v = 0; v < L::nv(); ++v) order += e[ux(v)];
        if (order > L::no()) continue;
        const coef a = c / static_cast<double>(e[ux(i - 1)] + 1);
        ++e[ux(i - 1)];
        L::dapok(x.s.i, e, a);
      }
      L::equal(r, x.s);
    });
  }

  // --- the Poisson bracket ---------------------------------------------------------

  static series pbbra(series f, series g) {
    return scratch_op([&](series& r) {
      L::zero(r);
      for (int i = 1; i <= L::planes(); ++i) {
        const series d1 = L::getdiff(f, 2 * i - 1);
        const series d2 = L::getdiff(g, 2 * i);
        const series p = d1 * d2;
        const series d3 = L::getdiff(g, 2 * i - 1);
        const series d4 = L::getdiff(f, 2 * i);
        const series q = d3 * d4;
        L::equal(r, (p - q) + r);
      }
    });
  }

  // --- variables ----------------------------------------------------------------------

  // r0 + r1 x_i.
  static series varf001(coef r0, coef r1, int i) {
    series res;
    int l0 = 0;
    if (!L::open(res, l0)) return res;
    // Raised once more, so the inner values come from the level above res.
    L::equal(res, L::add_scalar(L::dputint0(r1, i), r0));
    L::close(l0);
    return res;
  }

  // --- cleaning ------------------------------------------------------------------------

  // t = s without the coefficient parts that do not exceed h; with a point x
  // (x[1..nv]) each term is judged by its value there, c x^j. The terms stay
  // distinct, so they are written straight into one work series (linear in
  // the stored terms); the engine drops what falls under its threshold and
  // the final copy cuts at its truncation order, as a sum of monomials would.
  template <class Point>
  static void clean_taylor(const series& s, series& t, double h, const Point* x) {
    work w;
    if (L::stable()) L::zero(w.s);
    int n = 0;
    L::dacycle(s.i, n);
    exps_t e{};
    for (int k = 1; k <= n && L::stable(); ++k) {
      coef c{};
      L::dacycle(s.i, k, c, e);
      coef v = c;
      if (x != nullptr)
        for (int i = 1; i <= L::nv(); ++i)
          for (int m = 0; m < e[ux(i - 1)]; ++m) v *= x->x[ux(i)];
      L::dapok(w.s.i, e, L::clean_parts(c, v, h));
    }
    if (L::stable()) L::equal(t, w.s);
  }

  // --- term walks ------------------------------------------------------------------

  // With k, c and j: term k into c and j; else with size: the term count;
  // with neither the run stops (888).
  static void taylor_cycle(const series& s, int* size, const int* k, coef* c, std::span<int>* j) {
    if (!L::stable()) return;
    if (k && c && j) {
      L::dacycle(s.i, *k, *c, *j);
    } else if (size) {
      L::dacycle(s.i, *size);
    } else {
      record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({"error in taylor_cycle"}));
      vok_stop("", 888);
    }
  }
};

}  // namespace vok::series_parts
