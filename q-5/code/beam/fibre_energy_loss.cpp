#include "q-5/code/beam/fibre_energy_loss.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/beam/bounded_draws.hpp"
#include "q-5/code/record/input_files.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

constexpr double p0_ev = 3094349568.0;  // reference momentum
constexpr double m_mu_ev = 105658368.0;  // muon rest energy
constexpr const char* file_name = eloss_file_name;

// Reports an unusable histogram; with the error stop off every later call
// leaves pz alone instead of sampling garbage or looping for ever.
void refuse(fiber_eloss_state_struct& st, const std::string& why) {
  st.refused = true;
  sim_utils::out_io(sim_utils::s_error, "fiber_energy_loss", file_fault_line(file_name, why));
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

// Fills the bins of `st` and their cumulative share from the lines `next`
// gives (0 a line, with its number; -1 the end; > 0 a failed read, with why),
// touching nothing else: "" when a loss can be drawn from them, else why not.
// The reader and the check at start-up parse through here alike.
template <class Next>
std::string parse_histogram(fiber_eloss_state_struct& st, Next next) {
  st.energy.fill(0);
  st.count.fill(0);
  st.cumulative.fill(0);
  int n = 0;
  std::string line;
  std::string why;
  long rec = 0;
  while (true) {
    const int ios = next(line, rec, why);
    if (ios < 0) break;
    if (ios > 0) return why;
    if (line.find("eloss") != std::string::npos) continue;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const std::string at = "line " + std::to_string(rec) + ": ";
    if (n == eloss_max_bins) return at + "more than 1000 data lines";
    double e = 0;
    int c = 0;
    const record_io::read_target targets[] = {&e, &c};
    const record_io::read_status rs = record_io::list_read_string(line, targets);
    if (rs.iostat != 0 || rs.n_read != 2)
      return at + "expected an energy and a count: " +
             (rs.n_read < 1 ? "field 1 (the energy)" : "field 2 (the count, a whole number)") +
             " is missing or no number";
    ++n;
    st.energy[static_cast<std::size_t>(n)] = e;
    st.count[static_cast<std::size_t>(n)] = c;
  }
  st.n_bins = n;
  if (n < 2) return "fewer than 2 data lines";

  // Slots beyond the bins read count as 0.
  const int m = *std::min_element(st.count.begin() + 1, st.count.end());
  double sum = 0;
  for (int k = 1; k <= n; ++k) {
    sum += st.count[static_cast<std::size_t>(k)] - m;
    st.cumulative[static_cast<std::size_t>(k)] = sum;
  }
  if (!(sum > 0) || st.cumulative[1] >= sum) return "all counts lie in the first bin";
  for (int k = 1; k <= eloss_max_bins; ++k) st.cumulative[static_cast<std::size_t>(k)] /= sum;
  st.width = st.energy[static_cast<std::size_t>(n)] - st.energy[1];
  return {};
}

void read_histogram(fiber_eloss_state_struct& st) {
  st.init_done = true;
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({"fiber_energy_loss"}));
  std::string why;
  const int lun = open_input_file(file_name, why, "file not found");
  if (lun == 0) return refuse(st, why);
  st.lun = lun;
  record_io::write_record(record_io::stdout_unit, std::string(" open file = ") + file_name + std::string(9, ' '));
  const std::string fault = parse_histogram(st, [lun](std::string& line, long& rec, std::string& read_why) {
    const int ios = record_io::read_record(lun, line);
    if (ios > 0) read_why = record_io::last_error();
    rec = record_io::record_number(lun);
    return ios;
  });
  if (!fault.empty()) return refuse(st, fault);
  const int n = st.n_bins;
  const int m = *std::min_element(st.count.begin() + 1, st.count.end());

  int k_max = 1;
  static const record_io::compiled_format count_line("(i10,1x,i12)"), sum_line("(i10,es12.4)"),
      summary_line("(a,1x,i12,es12.4,1x,i12,1x,i12)");
  for (int k = 1; k <= n; ++k) {
    write_diag(14, count_line, {k, st.count[k]});
    write_diag(13, sum_line, {k, st.cumulative[k]});
    if (st.count[k] > st.count[k_max]) k_max = k;
  }
  write_diag(14, summary_line, {std::string_view("center, width, i_tot"), k_max, st.width, n, m});
}

}  // namespace

std::string eloss_file_fault() {
  input_file in{file_name, "file not found"};
  if (!in.is_open()) return in.why();
  fiber_eloss_state_struct st;
  return parse_histogram(st, [&in](std::string& line, long& rec, std::string& why) {
    const int ios = in.next(line);
    if (ios > 0) why = in.why();
    rec = in.line_number();
    return ios;
  });
}

void write_diag(int unit, const record_io::compiled_format& format, std::initializer_list<record_io::item> items) {
  if (!record_io::unit_is_open(unit)) {
    record_io::open_options o;
    o.action = record_io::file_action::write;
    o.status = record_io::file_status::replace;
    o.result = true;
    if (record_io::open_unit(unit, "fort." + std::to_string(unit), o) != 0) return;
  }
  record_io::write_formatted(unit, format, items);
}

void fiber_energy_loss(double /*thickness*/, kesp::coord_struct& orb) {
  fiber_eloss_state_struct& st = fiber_eloss_state;
  if (!st.init_done) read_histogram(st);
  if (st.refused) return;

  const int n = st.n_bins;
  const double eta = std::asinh((1 + orb.vec[5]) * p0_ev / m_mu_ev);
  double u = 0;
  const bool drawn = draw_until_accepted([&] {
    sim_utils::ran_uniform_scalar(u);
    return !(u < st.cumulative[1] || u > st.cumulative[n]);
  });
  if (!drawn) return refuse(st, "no draw beyond the first bin's share" + record_io::format_line("(es12.4)", {st.cumulative[1]}));

  double e_loss = 0;  // MeV
  for (int k = 1; k <= n - 1; ++k) {
    if (st.cumulative[k] <= u && u < st.cumulative[k + 1]) {
      const double f = (u - st.cumulative[k]) / (st.cumulative[k + 1] - st.cumulative[k]);
      e_loss = st.width * (k * (1 - f) + (k + 1) * f) / n;
      break;
    }
  }

  const double e_tot = std::cosh(eta) * m_mu_ev - 1e6 * e_loss;
  // A particle left with no kinetic energy has stopped in the fibre.
  if (e_tot <= m_mu_ev) {
    orb.state = kesp::lost;
    return;
  }
  orb.vec[5] = m_mu_ev * std::sinh(std::acosh(e_tot / m_mu_ev)) / p0_ev - 1;
}

}  // namespace q5
