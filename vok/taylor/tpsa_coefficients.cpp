// Single coefficients and parts of a taylor: the coefficient readers, the
// monomial makers, order extraction and truncation, derivatives, integral,
// shift, Poisson bracket and the parameter extractions.

#include <algorithm>
#include <array>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsa_parts_traits.hpp"

namespace vok::tpsa {

namespace pc = vok::precision_constants;
namespace da = vok::dabnew;
namespace df = vok::definition;
namespace lie = vok::lielib_kolp_vimo;

namespace {

// The engine's exponent arrays have a slot for each of its 100 variables.
constexpr int max_vars = 100;
using exps_t = std::array<int, max_vars>;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void put(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void zero_target(const taylor& s, const char* tag) {
  if (s.i != 0) return;
  put({"ERROR IN :"});
  put({tag});
}

// Copies p into a 100-slot array; false when p names no monomial the engine
// holds (a positive exponent beyond nv or beyond the engine's variables).
bool widen(std::span<const int> p, exps_t& e) {
  e.fill(0);
  for (std::size_t k = 0; k < p.size(); ++k) {
    if (static_cast<int>(k) >= nv && p[k] > 0) return false;
    if (k < e.size()) e[k] = p[k];
  }
  return true;
}

template <class Fill>
taylor scratch_op(Fill fill) {
  taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  fill(r);
  close_scratch(l0);
  return r;
}

template <class Fill>
taylor via_temp(Fill fill) {
  return scratch_op([&](taylor& r) {
    fill(df::temp);
    da::dacop(df::temp, r.i);
  });
}

bool variable_index(int i) { return i >= 1 && i <= nv; }

}  // namespace

void charint(char c, int& e) {
  if (c >= '0' && c <= '9') e = c - '0';
  else if (c >= 'a' && c <= 'i') e = c - 'a' + 1;
  else if (c >= 'A' && c <= 'I') e = c - 'A' + 1;
  else if (c == ' ' || c == 'o' || c == 'O') e = 0;
  else e = -1;
}

double getchar(const taylor& s, std::string_view e) {
  nd2par = static_cast<int>(std::min<std::size_t>(e.size(), max_vars));
  if (!pc::stable_da) return 0.0;
  exps_t j{};
  std::size_t k = 0;
  for (const char c : e) {
    if (c == ' ') continue;
    int v = 0;
    charint(c, v);
    // A character outside the table names no monomial: never handed to the
    // engine, whose read would leave the series.
    if (v < 0) return 0.0;
    if (static_cast<int>(k) >= nv && v > 0) return 0.0;
    if (k < j.size()) j[k] = v;
    ++k;
  }
  double r = 0.0;
  da::dapek(s.i, j, r);
  return r;
}

double getint(const taylor& f, std::span<const int> p) {
  if (!pc::stable_da) return 0.0;
  exps_t e{};
  if (!widen(p, e)) return 0.0;
  // Negative exponents name no monomial either.
  if (std::any_of(e.begin(), e.end(), [](int v) { return v < 0; })) return 0.0;
  double r = 0.0;
  da::dapek(f.i, e, r);
  return r;
}

void pok000(const taylor& a, std::span<const int> e, double r) {
  if (!pc::stable_da) return;
  exps_t j{};
  if (!widen(e, j)) return;
  for (std::size_t k = static_cast<std::size_t>(std::max(nv, 0)); k < e.size(); ++k)
    if (e[k] != 0) return;
  int total = 0;
  for (const int v : j) total += v;
  if (total > no) return;
  zero_target(a, "pok000 1");
  da::dapok(a.i, j, r);
}

void shift000(const taylor& a, const taylor& c, int k) { tpsa_parts::shift000(a, c, k); }

void cfu000(const taylor& a, coef_fun f, const taylor& c) { tpsa_parts::cfu000(a, f, c); }

double filter(std::span<const int> e) { return tpsa_parts::filter(e); }

taylor dputint(double r, std::span<const int> e) {
  return scratch_op([&](taylor& t) {
    exps_t j{};
    const bool held = widen(e, j);
    dequaldacon(t, 0.0);
    if (held) pok000(t, j, r);
  });
}

taylor dputchar(double r, std::string_view s) {
  return scratch_op([&](taylor& t) {
    const std::size_t first = s.find_first_not_of(' ');
    const std::string_view body =
        first == std::string_view::npos ? std::string_view{} : s.substr(first, s.find_last_not_of(' ') - first + 1);
    exps_t j{};
    dequaldacon(t, 0.0);
    for (std::size_t k = 0; k < body.size(); ++k) {
      int v = 0;
      charint(body[k], v);
      // An unknown character names no monomial: the zero series.
      if (v < 0 || (static_cast<int>(k) >= nv && v > 0)) return;
      if (k < j.size()) j[k] = v;
    }
    pok000(t, j, r);
  });
}

taylor dputint0(double r, int i) {
  return scratch_op([&](taylor& t) {
    if (i > nv || i < 0) {
      dequaldacon(t, r);
      return;
    }
    dequaldacon(t, 0.0);
    exps_t j{};
    if (i >= 1) j[ux(i - 1)] = 1;
    pok000(t, j, r);
  });
}

taylor getorder(taylor f, int n) {
  return via_temp([&](int w) {
    if (n < 0) da::dacon(w, 0.0);
    else lie::take(f.i, n, w);
  });
}

taylor cutorder(taylor f, int n) {
  return scratch_op([&](taylor& t) { da::datrunc(f.i, std::max(n, 0), t.i); });
}

taylor getdiff(taylor f, int i) {
  return via_temp([&](int w) {
    if (variable_index(i)) da::dader(i, f.i, w);
    else da::dacon(w, 0.0);
  });
}

taylor getdatra(taylor f, int i) {
  return via_temp([&](int w) {
    if (variable_index(i)) da::datra(i, f.i, w);
    else da::dacon(w, 0.0);
  });
}

taylor getintegrate(taylor f, int i) { return tpsa_parts::getintegrate(f, i); }

taylor getintk(taylor f, int k) { return tpsa_parts::getintk(f, k); }

taylor pbbra(taylor f, taylor g) { return tpsa_parts::pbbra(f, g); }

taylor getcharnd2(taylor f, std::string_view s) { return tpsa_parts::getcharnd2(f, s, charint); }

taylor getintnd2(taylor f, std::span<const int> p) { return tpsa_parts::getintnd2(f, p); }

taylor getcharnd2s(taylor f, std::string_view s) { return tpsa_parts::getcharnd2s(f, s, charint); }

taylor getintnd2s(taylor f, std::span<const int> p) { return tpsa_parts::getintnd2s(f, p); }

}  // namespace vok::tpsa
