// Single coefficients of c_taylor and the series of one term.

#include <algorithm>
#include <array>

#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::c_tpsa {

namespace cda = vok::c_dabnew;

namespace {

// The engine's exponent arrays have a slot for each of its 100 variables.
constexpr std::size_t max_vars = 100;
using exps_t = std::array<int, max_vars>;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// A decoded pattern: false when it names no monomial of the truncated series
// (a negative exponent, one beyond nv or beyond the engine, or order > no).
bool holds_monomial(std::span<const int> j, exps_t& e) {
  e.fill(0);
  int order = 0;
  for (std::size_t k = 0; k < j.size(); ++k) {
    if (j[k] < 0) return false;
    if (j[k] == 0) continue;
    if (static_cast<int>(k) >= nv || k >= max_vars) return false;
    e[k] = j[k];
    order += j[k];
    if (order > no) return false;
  }
  return true;
}

// Exponent string as the coefficient read takes it: the first 100
// characters with their blanks squeezed out (charint reads either case);
// -1 for an unknown character. n receives the number of exponents.
void read_pattern(std::string_view s, exps_t& e, std::size_t& n) {
  e.fill(0);
  n = 0;
  for (const char c : s.substr(0, max_vars)) {
    if (c == ' ') continue;
    tpsa::charint(c, e[n]);
    ++n;
  }
}

// Exponent string as the builders take it: trimmed both sides, inner blanks
// meaning 0. Beyond the 100 slots only zero exponents are accepted.
bool build_pattern(std::string_view s, exps_t& e, std::size_t& n) {
  const std::size_t first = s.find_first_not_of(' ');
  e.fill(0);
  n = 0;
  if (first == std::string_view::npos) return true;
  const std::string_view body = s.substr(first, s.find_last_not_of(' ') - first + 1);
  for (std::size_t k = 0; k < body.size(); ++k) {
    int v = 0;
    tpsa::charint(body[k], v);
    if (k < max_vars) {
      e[k] = v;
    } else if (v != 0) {
      return false;
    }
  }
  n = std::min(body.size(), max_vars);
  return true;
}

cplx read_coefficient(const c_taylor& s, std::span<const int> j) {
  if (!cda::c_stable_da) return {0.0, 0.0};
  exps_t e{};
  if (!holds_monomial(j, e)) return {0.0, 0.0};
  cplx c{0.0, 0.0};
  cda::c_dapek(s.i, e, c);
  return cda::c_stable_da ? c : cplx{0.0, 0.0};
}

void pok(const c_taylor& r, const exps_t& e, cplx c) {
  if (r.i == 0) c_crap1("c_pok000 1");
  cda::c_dapok(r.i, e, c);
}

// The series c x^j; zero when j names no monomial of the truncated series.
c_taylor monomial(cplx c, std::span<const int> j, bool valid) {
  c_taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  dequaldacon(r, 0.0);
  exps_t e{};
  if (valid && holds_monomial(j, e)) pok(r, e, c);
  close_scratch(l0);
  return r;
}

c_taylor variable(cplx c, int i) {
  c_taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  if (i == 0) {
    cda::c_dacon(r.i, c);
  } else {
    dequaldacon(r, 0.0);
    if (i >= 1 && i <= nv && ux(i) <= max_vars) {
      exps_t e{};
      e[ux(i - 1)] = 1;
      pok(r, e, c);
    }
  }
  close_scratch(l0);
  return r;
}

}  // namespace

cplx getchar(const c_taylor& s, std::string_view e) {
  if (!cda::c_stable_da) return {0.0, 0.0};
  exps_t j{};
  std::size_t n = 0;
  read_pattern(e, j, n);
  return read_coefficient(s, std::span<const int>(j.data(), n));
}

cplx getint(const c_taylor& s, std::span<const int> j) { return read_coefficient(s, j); }

cplx getintmat(const c_taylor& s, int i) {
  if (!cda::c_stable_da) return {0.0, 0.0};
  if (i == 0) {
    c_check_snake();
    return getchar(s, "0");
  }
  if (i < 0 || ux(i) > max_vars) return {0.0, 0.0};
  exps_t j{};
  j[ux(i - 1)] = 1;
  return read_coefficient(s, j);
}

c_taylor dputint(cplx c, std::span<const int> j) { return monomial(c, j, true); }

c_taylor dputintr(double r, std::span<const int> j) { return dputint(cplx{r, 0.0}, j); }

c_taylor dputchar(cplx c, std::string_view e) {
  exps_t j{};
  std::size_t n = 0;
  const bool valid = build_pattern(e, j, n);
  return monomial(c, std::span<const int>(j.data(), n), valid);
}

c_taylor dputcharr(double r, std::string_view e) { return dputchar(cplx{r, 0.0}, e); }

c_taylor c_dputint0(cplx c, int i) { return variable(c, i); }

c_taylor c_dputint0r(double r, int i) { return variable(cplx{r, 0.0}, i); }

}  // namespace vok::c_tpsa
