// Covariance, betatron matrix, emittances, Twiss functions and dispersions of
// the alive muons of an ensemble, printed and written to the result files.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "q-5/code/moments.hpp"
#include "q-5/code/moments_state.hpp"
#include "q-5/code/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"

namespace q5 {

namespace {

bool ring_files_made = false;

moment_struct cov;                             // ave and full sigma of u = coord.vec
std::array<std::array<double, 6>, 6> sig_beta;  // sigma without the pz correlation

struct plane {
  double emit, beta, alpha, gamma, eta, etap;
};

plane plane_params(int k, double s66) {
  const auto& b = sig_beta;
  plane p{};
  p.emit = std::sqrt(b[k][k] * b[k + 1][k + 1] - b[k][k + 1] * b[k][k + 1]);
  p.beta = b[k][k] / p.emit;
  p.alpha = -b[k][k + 1] / p.emit;
  p.gamma = b[k + 1][k + 1] / p.emit;
  p.eta = s66 != 0 ? cov.sigma[k][5] / s66 : 0;
  p.etap = s66 != 0 ? cov.sigma[k + 1][5] / s66 : 0;
  return p;
}

void table(int lun, const plane& x, const plane& y, std::optional<std::string_view> label) {
  const std::string eq(150, '='), dash(150, '-');
  auto w = [lun](const std::string& line) { record_io::write_record(lun, line); };
  w(eq);
  if (label) {
    std::string t(*label);
    t.erase(t.find_last_not_of(' ') + 1);
    w(record_io::format_line("(2x, a, a)", {"CALCULATED BEAM PARAMETERS at:", std::string_view(t)}));
  } else {
    w(record_io::format_line("(2x, a)", {"CALCULATED BEAM PARAMETERS at:"}));
  }
  w(eq);
  w(record_io::format_line("(a4, 7a20)", {"    ", "emit(m-rad)", "4*emit(m-rad)", "beta(m)", "alpha()",
                                          "gamma(1/m)", "eta(m)", "etap()"}));
  w(dash);
  for (const auto& [name, p] : {std::pair{"  x:", x}, std::pair{"  y:", y}})
    w(record_io::format_line("(a4, 7es20.10)", {name, p.emit, 4 * p.emit, p.beta, p.alpha, p.gamma, p.eta, p.etap}));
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
  const int lun = sim_utils::lunget();
  record_io::open_options o;
  o.action = record_io::file_action::write;
  o.position = record_io::file_position::append;
  if (record_io::open_unit(lun, result_file_path(name), o) != 0) return;
  record_io::write_record(lun, record_io::format_line("(i4, 5es12.4)", {turn, x.emit, y.emit, x.eta, x.beta, pz2}));
  record_io::close_unit(lun);
}

void make_ring_files() {
  ring_files_made = true;
  for (const char* name : {"params_in_ring_180.dat", "params_in_ring_270.dat"}) {
    const int lun = sim_utils::lunget();
    record_io::open_options o;
    o.status = record_io::file_status::replace;
    o.action = record_io::file_action::write;
    if (record_io::open_unit(lun, result_file_path(name), o) != 0) continue;
    record_io::write_record(lun, record_io::format_line("(a6, 4a10, a14)", {"turn", "emitx", "emity", "etax", "betax",
                                                                            "dp/p sqr_ave"}));
    record_io::close_unit(lun);
  }
}

}  // namespace

void reset_beam_params_files() { ring_files_made = false; }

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

  auto out = [](const std::string& line) { record_io::write_record(record_io::stdout_unit, line); };
  if (mode > 1) {
    out("");
    matrix_block("COVARIANCE MATRIX (BETATRON + DISPERSION PARTS):", cov.sigma);
    out("");
    matrix_block("COVARIANCE MATRIX (BETATRON PART ONLY):", sig_beta);
  }
  const std::string count_line = record_io::format_line("(a, i5)", {"Number of muons = ", n});
  if (label) {
    const int lun = sim_utils::lunget();
    record_io::open_options o;
    o.status = record_io::file_status::replace;
    o.action = record_io::file_action::write;
    if (record_io::open_unit(lun, result_file_path("BeamParamsInjectionLine.dat"), o) == 0) {
      out(record_io::format_line("(a26, 1x, a)", {"Beam Parameters written to", "BeamParamsInjectionLine.dat"}));
      record_io::write_record(lun, "");
      record_io::write_record(lun, count_line);
      table(lun, x, y, label);
      record_io::write_record(lun, "");
      record_io::close_unit(lun);
    }
  }
  if (mode > 0) {
    out("");
    out(count_line);
    table(record_io::stdout_unit, x, y, label);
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
