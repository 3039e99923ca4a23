// Curved-multipole coefficient sets recomputed in truncated power series:
// potentials of the curved Laplace equation (metric 1 + h x) corrected pass
// by pass from the straight multipoles, and their text form.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_coef.hpp"

namespace vok::s_status {

namespace {

namespace pc = vok::precision_constants;
using tpsa::taylor;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// A series given back on every path out.
struct work_t {
  taylor t;
  work_t() { tpsa::allocda(t); }
  ~work_t() { tpsa::killda(t); }
  work_t(const work_t&) = delete;
  work_t& operator=(const work_t&) = delete;
};

// One family of multipoles: its potentials are -Im(Z^n)/n (the midplane
// field along y defines it) or -Re(Z^n)/n (along x), stored in the A or the
// B rows.
struct family {
  bool imaginary;
  bool a_rows;
  const char* label;
};

// -Im(Z^n)/n or -Re(Z^n)/n with Z = x + iy, from the binomial terms.
void straight(taylor& v, int n, bool imaginary) {
  tpsa::dequaldacon(v, 0.0);
  double binom = 1.0;
  for (int j = 0; j <= n; ++j) {
    // i^j: real for even j, imaginary for odd j, sign (-1)^(j/2).
    const bool odd = j % 2 != 0;
    if (odd == imaginary) {
      const double sign = (j / 2) % 2 == 0 ? 1.0 : -1.0;
      const std::vector<int> e{n - j, j};
      tpsa::equal(v, v + tpsa::dputint(-sign * binom / static_cast<double>(n), e));
    }
    binom = binom * static_cast<double>(n - j) / static_cast<double>(j + 1);
  }
}

double coefficient(const taylor& t, int i, int j) {
  const std::vector<int> e{i, j};
  return tpsa::getint(t, e);
}

void clean(taylor& t, double eps) { tpsa::clean_taylor(t, t, eps); }

// Kx, Ky from v (cleaned at 1e-6) and v itself into row n of the family.
void store(bend_coef& s, int n, const taylor& v, const family& f) {
  work_t kx, ky;
  tpsa::equal(kx.t, -tpsa::getdiff(v, 1));
  tpsa::equal(ky.t, -tpsa::getdiff(v, 2));
  clean(kx.t, 1e-6);
  clean(ky.t, 1e-6);
  auto& ax = f.a_rows ? s.A_X : s.B_X;
  auto& ay = f.a_rows ? s.A_y : s.B_y;
  auto& av = f.a_rows ? s.VA : s.VB;
  for (int k = 1; k <= *s.n_terms; ++k) {
    ax(n, k) = coefficient(kx.t, s.I(k), s.J(k));
    ay(n, k) = coefficient(ky.t, s.I(k), s.J(k));
    av(n, k) = coefficient(v, s.I(k), s.J(k));
  }
}

// The written check of one potential: cleaned v, the curved Laplace residual
// and the field forms.
void debug_block(int unit, const family& f, int n, taylor& v, const taylor& hh, double h, int sm, bool magnetic) {
  record_io::write_record(unit, record_io::list_directed_line({std::string(f.label), n}));
  clean(v, 1e-10);
  tpsalie::daprinttaylor(v, unit);
  work_t r;
  tpsa::equal(r.t, tpsa::getdiff(tpsa::getdiff(v, 1), 1) + tpsa::getdiff(tpsa::getdiff(v, 2), 2) +
                       h * tpsa::getdiff(v, 1) / hh);
  tpsa::equal(r.t, tpsa::cutorder(r.t, sm - 1));
  record_io::write_record(unit, record_io::list_directed_line({tpsa::full_abst(r.t)}));
  work_t a, b;
  if (magnetic) {
    tpsa::equal(a.t, tpsa::cutorder(hh * tpsa::getdiff(v, 2), sm));
    tpsa::equal(b.t, tpsa::cutorder(-(hh * tpsa::getdiff(v, 1)), sm));
    clean(a.t, 1e-10);
    clean(b.t, 1e-10);
  } else {
    tpsa::equal(a.t, -tpsa::getdiff(v, 1));
    tpsa::equal(b.t, -tpsa::getdiff(v, 2));
  }
  tpsalie::daprinttaylor(a.t, unit);
  tpsalie::daprinttaylor(b.t, unit);
}

// Row m of the family less the multiples of the saved potentials above it
// that cancel their leading monomials.
void eliminate(bend_coef& s, std::vector<work_t>& saved, int sm, const family& f) {
  work_t v;
  for (int m = 1; m <= sm; ++m) {
    tpsa::equal(v.t, saved[ux(m - 1)].t);
    for (int i = m + 1; i <= sm; ++i) {
      const taylor& p = saved[ux(i - 1)].t;
      int px = -1;
      for (int a = 0; a <= i && px < 0; ++a)
        if (std::abs(coefficient(p, a, i - a)) > 1e-10) px = a;
      if (px < 0) continue;
      const double ratio = coefficient(v.t, px, i - px) / coefficient(p, px, i - px);
      tpsa::equal(v.t, v.t - ratio * p);
      clean(v.t, 1e-10);
    }
    store(s, m, v.t, f);
  }
}

// The two families of one kind of field; magnetic: normal along y, skew
// along x; electric the other way round.
void curved_expansion(bend_coef& s, int nmax, std::optional<double> curvature, std::optional<bool> debug,
                      bool magnetic) {
  int unit = 0;
  if (debug.has_value()) file_handler::kanalnummer(unit, magnetic ? "internal_mag_pot.txt" : "internal_sol_ele.txt");
  polymorphic_complextaylor::init_map_cp(nmax, 1, 0, 0);
  const int sm = pc::sector_nmul;
  const double h = curvature.value_or(1.0);
  work_t hh, v, d, t;
  tpsa::equal(hh.t, 1.0 + h * tpsa::dputint0(1.0, 1));
  const std::array<family, 2> families{{{magnetic, false, " Normal "}, {!magnetic, true, " Skew "}}};
  for (const family& f : families) {
    std::vector<work_t> saved(brathune ? ux(nmax) : 0);
    for (int n = 1; n <= nmax; ++n) {
      straight(v.t, n, f.imaginary);
      tpsa::equal(d.t, v.t);
      for (int i = n; i <= sm - 1; ++i) {
        tpsa::equal(d.t, -(h * tpsa::getdiff(d.t, 1)) / hh.t);
        invert_laplace(d.t);
        tpsa::equal(t.t, -tpsa::getdiff(v.t + d.t, f.imaginary ? 2 : 1));
        const double c = coefficient(t.t, i, 0);
        straight(t.t, i + 1, f.imaginary);
        tpsa::equal(d.t, d.t - c * t.t);
        tpsa::equal(v.t, tpsa::cutorder(v.t + d.t, sm + 1));
      }
      if (debug.has_value()) debug_block(unit, f, n, v.t, hh.t, h, sm, magnetic);
      store(s, n, v.t, f);
      if (brathune) tpsa::equal(saved[ux(n - 1)].t, v.t);
    }
    if (brathune) eliminate(s, saved, std::min(sm, nmax), f);
  }
  if (debug.has_value()) record_io::close_unit(unit);
}

void print_set(std::string_view file, const bend_coef& s, std::string_view prefix) {
  int unit = 0;
  file_handler::kanalnummer(unit, file);
  record_io::write_record(unit, record_io::list_directed_line({pc::sector_nmul, pc::sector_nmul_max}));
  const std::string p(prefix);
  const auto put = [&](std::string line) {
    file_handler::context(line);
    record_io::write_record(unit, line);
  };
  for (int k = 1; k <= *s.n_terms; ++k)
    put(p + "I(" + std::to_string(k) + ")=" + std::to_string(s.I(k)) + ";" + p + "J(" + std::to_string(k) +
        ")=" + std::to_string(s.J(k)) + ";");
  const auto entry = [&](const char* name, double value, int n, int k) {
    // NaN differs from zero too.
    if (value == 0.0) return;
    std::string line = p + name + "(" + std::to_string(n) + "," + std::to_string(k) + ")=" +
                       record_io::short_list_real(value) + "e0_dp";
    file_handler::context(line);
    if (line.find("E-") != std::string::npos) line.replace(line.size() - 5, 5, "_DP");
    record_io::write_record(unit, line);
  };
  for (int n = 1; n <= pc::sector_nmul_max; ++n)
    for (int k = 1; k <= *s.n_terms; ++k) {
      entry("A_X", s.A_X(n, k), n, k);
      entry("B_X", s.B_X(n, k), n, k);
      entry("A_y", s.A_y(n, k), n, k);
      entry("B_y", s.B_y(n, k), n, k);
    }
  for (int n = 1; n <= pc::sector_nmul_max; ++n)
    for (int k = 1; k <= *s.n_terms; ++k) {
      entry("VA", s.VA(n, k), n, k);
      entry("VB", s.VB(n, k), n, k);
    }
  record_io::close_unit(unit);
}

}  // namespace

void invert_laplace(taylor& f) {
  tpsalie::taylorresonance r;
  tpsalie::alloctares(r);
  tpsalie::resta(r, f);
  for (taylor* part : {&r.cos_part, &r.sin_part})
    tpsa::equal(*part, tpsa::getintegrate(tpsa::getintegrate(*part, 1), 2) / 4.0);
  tpsalie::tares(f, r);
  tpsalie::killtares(r);
}

void get_bend_magnetic_potential(bend_coef& s, int nmax, std::optional<double> h, std::optional<bool> debug) {
  curved_expansion(s, nmax, h, debug, true);
}

void get_bend_electric_coeff(bend_coef& s, int nmax, std::optional<double> h, std::optional<bool> debug) {
  curved_expansion(s, nmax, h, debug, false);
}

void print_curv(std::string_view file, const bend_coef& s) { print_set(file, s, "S_B_from_V%"); }

void print_curv_elec(std::string_view file, const bend_coef& s) { print_set(file, s, "S_E%"); }

}  // namespace vok::s_status
