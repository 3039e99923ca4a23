// The pass loop every lattice fit shares and its step: the linearised
// equations solved for the smallest knob change (or the stationary point of
// a merit function under linear constraints) by inverting, at order 1, the
// map of the Lagrange conditions through the equations' text file.

#include <array>
#include <algorithm>
#include <cmath>
#include <utility>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/optics/s_fitting_fit.hpp"
#include "vok/optics/s_fitting_fit_impl.hpp"
#include "vok/optics/s_fitting_work.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::s_fitting::fit {

namespace pc = precision_constants;
namespace tl = tpsalie;
namespace sde = s_def_element;
using detail::say;
using tpsa::taylor;

namespace {

constexpr int most_variables = 100;  // tpsafit, a gmap and the engine's variables

taylor& at(tl::gmap& g, int i) { return g.component[static_cast<std::size_t>(i)]; }

}  // namespace

// Elimination with partial pivoting; a pivot below 1e-12 of the largest
// entry counts as lost rank. Near 1e-15 relative for well-conditioned a.
bool solve_linear_system(std::vector<double>& a, std::vector<double>& b, int n) {
  auto A = [&](int i, int j) -> double& { return a[static_cast<std::size_t>(i * n + j)]; };
  auto B = [&](int i) -> double& { return b[static_cast<std::size_t>(i)]; };
  double scale = 0;
  for (double v : a) scale = std::max(scale, std::abs(v));
  if (!(scale > 0)) return false;
  for (int k = 0; k < n; ++k) {
    int p = k;
    for (int i = k + 1; i < n; ++i)
      if (std::abs(A(i, k)) > std::abs(A(p, k))) p = i;
    if (!(std::abs(A(p, k)) > 1e-12 * scale)) return false;
    if (p != k) {
      for (int j = 0; j < n; ++j) std::swap(A(k, j), A(p, j));
      std::swap(B(k), B(p));
    }
    for (int i = k + 1; i < n; ++i) {
      const double f = A(i, k) / A(k, k);
      if (f == 0) continue;
      for (int j = k; j < n; ++j) A(i, j) -= f * A(k, j);
      B(i) -= f * B(k);
    }
  }
  for (int k = n - 1; k >= 0; --k) {
    double s = B(k);
    for (int j = k + 1; j < n; ++j) s -= A(k, j) * B(j);
    B(k) = s / A(k, k);
  }
  return true;
}

void write_equations(std::span<const taylor> eqs, int shift, std::string_view file) {
  int u = 0;
  file_handler::kanalnummer(u, file);
  record_io::rewind_unit(u);
  taylor t{};
  tpsa::allocda(t);
  for (const taylor& e : eqs) {
    tpsa::equal(t, tpsa::getintk(e, shift));
    tl::daprinttaylor(t, u);
  }
  tpsa::killda(t);
  record_io::close_unit(u);
}

// Method: G(x, lambda) = (grad + A^T lambda, c + A x) at order 1; G^-1(0), the
// Lagrange point (for the minimum-norm step x = -A^T (A A^T)^-1 c), by Gaussian
// elimination with partial pivoting on G's linear part; near 1e-15 relative
// for well-conditioned A.
bool solve_step(int nknobs, int m, const step_options& opts) {
  const int nt = nknobs + m;
  if (nknobs < 1 || m < 1 || nt > most_variables) {
    say({" fit step refused: knobs + equations = ", nt, " outside 2 ..", most_variables});
    return false;
  }
  // the package start sets the flags again: a pass that lost them is seen here
  const bool stable = pc::stable_da && pc::check_stable;
  polymorphic_complextaylor::init_tpsa_cp(1, nt);
  if (!stable) {
    // the pass wrote nothing sound: the file is not read
    say({" unstable fit pass (check_stable false): the increments are undefined, nothing applied "});
    definition::reset_aperture_flag(false);
    return false;
  }
  const int nread = opts.constrained ? nt : m;
  const int first = nt - nread + 1;
  tl::gmap g;
  tl::allocgmap(g, nt);
  std::vector<taylor> w(static_cast<std::size_t>(nread));
  for (taylor& t : w) tpsa::allocda(t);
  auto src = [&](int j) -> taylor& { return w[static_cast<std::size_t>(j - first)]; };
  int u = 0;
  file_handler::kanalnummer(u, opts.file);
  record_io::rewind_unit(u);
  for (int j = first; j <= nt; ++j) {
    tl::dareadtaylor(src(j), u);
    if (opts.fraction != 1.0) {
      double c0 = 0;
      tpsa::dequal(c0, src(j));
      tpsa::equal(src(j), src(j) - (1.0 - opts.fraction) * c0);
    }
  }
  record_io::close_unit(u);
  for (int i = 1; i <= nknobs; ++i) {
    tpsa::equal(at(g, i), opts.constrained ? src(i) : tpsa::dputint0(1.0, i));
    for (int j = nknobs + 1; j <= nt; ++j)
      tpsa::equal(at(g, i), at(g, i) + tpsa::dputint0(1.0, j) * tpsa::getdiff(src(j), i));
  }
  for (int j = nknobs + 1; j <= nt; ++j) tpsa::equal(at(g, j), src(j));
  for (taylor& t : w) tpsa::killda(t);
  // G is linear: G^-1(0) solves J z = -G(0)
  std::vector<double> jac(static_cast<std::size_t>(nt * nt));
  std::vector<double> z(static_cast<std::size_t>(nt));
  std::string e(static_cast<std::size_t>(nt), '0');
  for (int i = 1; i <= nt; ++i) {
    z[static_cast<std::size_t>(i - 1)] = -tpsa::getchar(at(g, i), "0");
    for (int k = 1; k <= nt; ++k) {
      e[static_cast<std::size_t>(k - 1)] = '1';
      jac[static_cast<std::size_t>((i - 1) * nt + k - 1)] = tpsa::getchar(at(g, i), e);
      e[static_cast<std::size_t>(k - 1)] = '0';
    }
  }
  if (opts.report) say({"stable ", pc::check_stable});
  const bool ok = solve_linear_system(jac, z, nt);
  if (opts.report) say({"stable ", pc::check_stable, nknobs});
  if (ok) {
    if (opts.clear_tpsafit) sde::tpsafit.fill(0.0);
    for (int i = 1; i <= nt; ++i) sde::tpsafit[static_cast<std::size_t>(i)] = z[static_cast<std::size_t>(i - 1)];
    if (opts.report) {
      std::vector<record_io::item> line;
      for (int i = 1; i <= nknobs; ++i) line.emplace_back(sde::tpsafit[static_cast<std::size_t>(i)]);
      detail::say_line(record_io::list_directed_record(line));
    }
  }
  tl::killgmap(g);
  if (!ok) {
    say({" singular fit step: the increments are undefined, nothing applied "});
    definition::reset_aperture_flag(false);
  }
  return ok;
}

std::function<void()> apply_families(layout& ring, std::span<const pol_block> families, int nfamilies) {
  return [&ring, families, nfamilies] {
    for (int k = 0; k < nfamilies && k < static_cast<int>(families.size()); ++k)
      s_family::scan_for_polymorphs(ring, families[static_cast<std::size_t>(k)]);
  };
}

fit_setup make_setup(layout& ring, int nknobs, int m, double precision, std::function<void()> apply) {
  fit_setup s;
  s.ring = &ring;
  s.nknobs = nknobs;
  s.m = m;
  s.precision = precision;
  s.apply = std::move(apply);
  return s;
}

void run_fit(const fit_setup& s, equation_builder& b) {
  layout& ring = *s.ring;
  const int nt = s.nknobs + s.m;
  if (nt > most_variables) {
    say({" fit refused: knobs + equations = ", nt, " exceed ", most_variables});
    if (s.knobs_made) s_family::kill_para_l(ring);
    return;
  }
  sde::set_tpsafit = false;
  if (s.apply && !s.knobs_made) s.apply();
  const double bound = std::abs(s.precision);
  for (int pass = 1;; ++pass) {
    int shift = 0;
    const double residual = b.build(shift);
    write_equations(b.eq, shift, s.step.file);
    b.release();
    for (taylor& t : b.eq) tpsa::killda(t);
    if (!solve_step(s.nknobs, s.m, s.step)) break;
    sde::set_tpsafit = true;
    if (s.apply) s.apply();
    sde::set_tpsafit = false;
    if (s.copy_to_real) s_family::elp_to_el_l(ring);
    if (s.again) {
      if (!s.again(pass, residual)) break;
      continue;
    }
    // a residual within the bound ends the fit, at the last pass as well
    if (residual <= bound) break;
    if (pass >= max_fit_iter) {
      say({" warning did not converge "});
      break;
    }
  }
  s_family::kill_para_l(ring);
}

ring_map_builder::ring_map_builder(layout& r, const s_status::internal_state& state, int map_order, int knobs,
                                   int equations)
    : ring(r), order(map_order), nknobs(knobs) {
  w.state = state;
  w.closed = {};
  eq.resize(static_cast<std::size_t>(equations));
}

void ring_map_builder::orbit() {
  find_orbit_layout_noda(ring, w.closed, 1, &w.state, 1e-5);
  const auto& c = w.closed;
  if (orbit_flag_line)
    say({"closed orbit ", pc::check_stable});
  else
    say({"closed orbit "});
  say({c[0], c[1], c[2], c[3], c[4], c[5]});
}

void ring_map_builder::start_package() { s_status::s_init(w.state, order, nknobs, nullptr, &npara); }

void ring_map_builder::track() { s_tracking::track_layout_flag_p1(ring, w.y, 1, s_status::para_rema(w.state)); }

void ring_map_builder::normal() { polymorphic_taylor::normal_p(w.norm, w.y); }

double ring_map_builder::build(int& shift) {
  orbit();
  start_package();
  w.open(w.closed, true);
  for (taylor& t : eq) tpsa::allocda(t);
  track();
  normal();
  shift = npara;
  return equations();
}

double ring_map_builder::residual() const {
  double r = 0;
  for (const taylor& t : eq) r += tpsa::daabsequal(t);
  return r;
}

taylor ring_map_builder::tune_part(int k, std::string_view e) const {
  return tpsa::getcharnd2(w.norm.dhdj.component[static_cast<std::size_t>(k)], e);
}

void say_gamma(const tpsalie_analysis::normalform& n) {
  const auto& a = n.transformation.component;
  auto sq = [](double x) { return x * x; };
  const double g1 = sq(tpsa::getchar(a[2], "1")) + sq(tpsa::getchar(a[2], "01"));
  const double g2 = sq(tpsa::getchar(a[4], "001")) + sq(tpsa::getchar(a[4], "0001"));
  say({"  Gamma= ", g1, g2});
}

}  // namespace vok::s_fitting::fit
