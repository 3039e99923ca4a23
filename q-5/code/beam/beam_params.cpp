// Covariance, betatron matrix, emittances, Twiss functions and dispersions of
// the alive muons of an ensemble, printed and written to the result files.

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "q-5/code/beam/moments.hpp"
#include "q-5/code/beam/moments_state.hpp"
#include "q-5/code/record/finite_results.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

bool ring_files_made = false;
bool ring_warned = false;  // the zero-emittance warning of the ring files, once a run

moment_struct cov;                             // ave and full sigma of u = coord.vec
std::array<std::array<double, 6>, 6> sig_beta;  // sigma without the pz correlation

struct plane {
  double emit, beta, alpha, gamma, eta, etap;
  bool no_emittance;  // beta, alpha and gamma are NaN: a plane without Twiss functions
};

// A plane whose betatron determinant is 0 (or below it by rounding) has no
// emittance and so no Twiss functions: its emittance is 0 and its beta,
// alpha and gamma NaN. So has one whose betatron moments, what is left of its
// second moments once the dispersion's share is taken away, or whose
// determinant, lie within the rounding of what they were taken from: the
// numbers left would be rounding alone.
plane plane_params(int k, double s66) {
  const auto& b = sig_beta;
  plane p{};
  const double det = b[k][k] * b[k + 1][k + 1] - b[k][k + 1] * b[k][k + 1];
  p.eta = s66 != 0 ? cov.sigma[k][5] / s66 : 0;
  p.etap = s66 != 0 ? cov.sigma[k + 1][5] / s66 : 0;
  constexpr double rounding = 64 * std::numeric_limits<double>::epsilon();
  const bool lost = !(b[k][k] > rounding * cov.sigma[k][k]) || !(b[k + 1][k + 1] > rounding * cov.sigma[k + 1][k + 1]) ||
                    !(det > rounding * b[k][k] * b[k + 1][k + 1]);
  if ((lost || !(det > 0)) && std::isfinite(det)) {
    p.no_emittance = true;
    p.emit = 0;
    p.beta = p.alpha = p.gamma = std::numeric_limits<double>::quiet_NaN();
    return p;
  }
  p.emit = std::sqrt(det);
  p.beta = b[k][k] / p.emit;
  p.alpha = -b[k][k + 1] / p.emit;
  p.gamma = b[k + 1][k + 1] / p.emit;
  return p;
}

// A plane's line: its label, then the numbers, of which only the Twiss
// functions of a plane without emittance may be NaN.
struct plane_line {
  std::array<record_io::item, 8> items;
  std::array<std::string, 8> names;
  std::array<std::string_view, 8> views;
  std::array<bool, 8> exempt;
  plane_line(std::string_view label, const char* plane_name, const plane& p)
      : items{label, p.emit, 4 * p.emit, p.beta, p.alpha, p.gamma, p.eta, p.etap},
        exempt{false, false, false, p.no_emittance, p.no_emittance, p.no_emittance, false, false} {
    const std::string x(plane_name);
    names = {"", x + " emit(m-rad)", x + " 4*emit(m-rad)", x + " beta(m)", x + " alpha()", x + " gamma(1/m)",
             x + " eta(m)", x + " etap()"};
    for (std::size_t i = 0; i < names.size(); ++i) views[i] = names[i];
  }
  // The views look into the record's own names.
  plane_line(const plane_line&) = delete;
  plane_line& operator=(const plane_line&) = delete;
};

// The numbers of a plane's line, checked before `file` is made.
bool plane_finite(const char* file, const plane_line& l) {
  return result_line_finite("compute_beam_params", file, l.items, l.views, l.exempt);
}

void warn_no_emittance(const plane& x, const plane& y, std::string_view where) {
  for (const auto& [name, p] : {std::pair{"horizontal", &x}, std::pair{"vertical", &y}})
    if (p->no_emittance)
      sim_utils::out_io(sim_utils::s_warn, "compute_beam_params",
                        std::string("the ") + name + " plane has zero emittance at " + std::string(where) +
                            ": it has no Twiss functions, so its beta, alpha and gamma are written as NaN");
}

void table(int lun, const plane_line& x, const plane_line& y, std::optional<std::string_view> label) {
  const std::string eq(150, '='), dash(150, '-');
  auto w = [lun](const std::string& line) { record_io::write_record(lun, line); };
  w(eq);
  if (label) {
    std::string t(*label);
    t.erase(sim_utils::trim_trailing(t).size());
    w(record_io::format_line("(2x, a, a)", {"CALCULATED BEAM PARAMETERS at:", std::string_view(t)}));
  } else {
    w(record_io::format_line("(2x, a)", {"CALCULATED BEAM PARAMETERS at:"}));
  }
  w(eq);
  w(record_io::format_line("(a4, 7a20)", {"    ", "emit(m-rad)", "4*emit(m-rad)", "beta(m)", "alpha()",
                                          "gamma(1/m)", "eta(m)", "etap()"}));
  w(dash);
  static const record_io::compiled_format f("(a4, 7es20.10)");
  for (const plane_line* l : {&x, &y}) record_io::write_formatted(lun, f, l->items, l->views, l->exempt);
  w(eq);
}

void matrix_block(const char* title, const std::array<std::array<double, 6>, 6>& m) {
  auto w = [](const std::string& line) { record_io::write_record(record_io::stdout_unit, line); };
  w(std::string(150, '='));
  w(record_io::format_line("(2x, a)", {title}));
  w(std::string(150, '-'));
  for (const auto& r : m) w(record_io::format_line("(6es25.15)", {r[0], r[1], r[2], r[3], r[4], r[5]}));
  w(std::string(150, '='));
}

void ring_line(const char* name, int turn, const plane& x, const plane& y, double pz2) {
  static constexpr std::string_view names[] = {"turn", "emitx", "emity", "etax", "betax", "dp/p sqr_ave"};
  const record_io::item items[] = {turn, x.emit, y.emit, x.eta, x.beta, pz2};
  const bool exempt[] = {false, false, false, false, x.no_emittance, false};
  const int lun = sim_utils::lunget();
  record_io::open_options o;
  o.action = record_io::file_action::write;
  o.position = record_io::file_position::append;
  o.result = true;
  if (record_io::open_unit(lun, result_file_path(name), o) != 0) return;
  static const record_io::compiled_format f("(i4, 5es12.4)");
  record_io::write_formatted(lun, f, items, names, exempt);
  record_io::close_unit(lun);
}

void make_ring_files() {
  ring_files_made = true;
  for (const char* name : {"params_in_ring_180.dat", "params_in_ring_270.dat"}) {
    const int lun = sim_utils::lunget();
    record_io::open_options o;
    o.status = record_io::file_status::replace;
    o.action = record_io::file_action::write;
    o.result = true;
    if (record_io::open_unit(lun, result_file_path(name), o) != 0) continue;
    record_io::write_record(lun, record_io::format_line("(a6, 4a10, a14)", {"turn", "emitx", "emity", "etax", "betax",
                                                                            "dp/p sqr_ave"}));
    record_io::close_unit(lun);
  }
}

}  // namespace

void reset_beam_params_files() {
  ring_files_made = false;
  ring_warned = false;
}

void compute_beam_params(const muon_array& muons, int mode, std::optional<std::string_view> label) {
  int n = 0;
  double pz2 = 0;
  cov.ave.fill(0);
  for (int k = muons.lbound(); k <= muons.ubound(); ++k) {
    const auto& c = muons(k).coord;
    if (c.state != 1) continue;
    ++n;
    for (int i = 0; i < 6; ++i) cov.ave[i] += c.vec[i];
    pz2 += c.vec[5] * c.vec[5];
  }
  if (n == 0) return;
  for (double& a : cov.ave) a /= n;
  pz2 /= n;
  for (auto& r : cov.sigma) r.fill(0);
  for (int k = muons.lbound(); k <= muons.ubound(); ++k) {
    const auto& c = muons(k).coord;
    if (c.state != 1) continue;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) cov.sigma[i][j] += (c.vec[i] - cov.ave[i]) * (c.vec[j] - cov.ave[j]);
  }
  for (auto& r : cov.sigma)
    for (double& v : r) v /= n;
  const double s66 = cov.sigma[5][5];
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      sig_beta[i][j] = std::fabs(s66) > 0 ? cov.sigma[i][j] - cov.sigma[i][5] * cov.sigma[5][j] / s66 : cov.sigma[i][j];
  const plane x = plane_params(0, s66);
  const plane y = plane_params(2, s66);
  if (mode >= 0 || ((x.no_emittance || y.no_emittance) && !ring_warned)) {
    if (mode < 0) ring_warned = true;
    std::string where(label.value_or(mode < 0 ? "the ring" : "the ensemble"));
    where.erase(sim_utils::trim_trailing(where).size());
    warn_no_emittance(x, y, where);
  }

  auto out = [](const std::string& line) { record_io::write_record(record_io::stdout_unit, line); };
  if (mode > 1) {
    out("");
    matrix_block("COVARIANCE MATRIX (BETATRON + DISPERSION PARTS):", cov.sigma);
    out("");
    matrix_block("COVARIANCE MATRIX (BETATRON PART ONLY):", sig_beta);
  }
  const std::string count_line = record_io::format_line("(a, i5)", {"Number of muons = ", n});
  const std::optional<plane_line> lx = label || mode > 0 ? std::optional<plane_line>(std::in_place, "  x:", "x", x)
                                                         : std::nullopt;
  const std::optional<plane_line> ly = label || mode > 0 ? std::optional<plane_line>(std::in_place, "  y:", "y", y)
                                                         : std::nullopt;
  if (label) {
    const int lun = sim_utils::lunget();
    record_io::open_options o;
    o.status = record_io::file_status::replace;
    o.action = record_io::file_action::write;
    o.result = true;
    // Checked first, so that a non-number leaves no file cut short.
    if (!plane_finite("BeamParamsInjectionLine.dat", *lx) || !plane_finite("BeamParamsInjectionLine.dat", *ly)) return;
    if (record_io::open_unit(lun, result_file_path("BeamParamsInjectionLine.dat"), o) == 0) {
      out(record_io::format_line("(a26, 1x, a)", {"Beam Parameters written to", "BeamParamsInjectionLine.dat"}));
      record_io::write_record(lun, "");
      record_io::write_record(lun, count_line);
      table(lun, *lx, *ly, label);
      record_io::write_record(lun, "");
      record_io::close_unit(lun);
    }
  }
  if (mode > 0) {
    out("");
    out(count_line);
    table(record_io::stdout_unit, *lx, *ly, label);
    out("");
  }
  if (mode < 0) {
    if (!ring_files_made) make_ring_files();
    const int turn = -mode;
    if (turn < 1000000)
      ring_line("params_in_ring_180.dat", turn, x, y, pz2);
    else
      ring_line("params_in_ring_270.dat", turn - 1000000, x, y, pz2);
  }
}

}  // namespace q5
