#include "q-5/code/beam/decay_records.hpp"

#include <cmath>
#include <vector>

#include "q-5/code/beam/decay.hpp"
#include "q-5/code/record/result_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"

namespace q5 {

namespace {

// The quantities of a decay line, in the order of its items.
constexpr std::string_view decay_names[] = {
    "n",     "turn",  "decay time", "lifetime",      "e_x",             "e_px",          "e_y",         "e_py",
    "e_z",   "e_pz",  "mu_x",       "mu_px",         "mu_y",            "mu_py",         "mu_z",        "mu_pz",
    "Pol_x", "Pol_y", "Pol_z",      "frac_turn",     "BetaCrossE(1)",   "BetaCrossE(2)", "BetaCrossE(3)",
    "BetaCrossE_time", "BetaDotB(1)", "BetaDotB(2)", "BetaDotB(3)"};
constexpr std::string_view positron_names[] = {"t", "x", "s", "muon", "state", "tag"};

}  // namespace

void create_and_propagate_electron(const kesp::lat_struct& lat, int ix_branch, const kesp::coord_struct& orbit,
                                   kesp::coord_struct& positron, int ix_muon, int turn) {
  decayelectron(orbit, positron, ix_muon);
  const auto& br = lat.branch[static_cast<std::size_t>(ix_branch)];
  const double circ = br.ele[*br.n_ele_track].s;
  double position = (turn - 1) + orbit.s / circ;
  if (turn == 1 && orbit.s == 9.999999747378752e-6) position = 0;
  decay_info(position, ix_muon, positron, orbit);
  // spin_tracking_on and aperture_limit_on are not touched: turning them off
  // here would change the tracking of every muon after the first decay.
}

namespace {

// Opens the file at its first use and writes the column names: the muon's
// integrals only where the lines hold them.
void write_decay_header(bool with_integrals) {
  if (lun_muon_decay == 0) {
    const int lun = open_result_file("decay_info", "muon_decay.dat");
    if (lun == 0) return;
    lun_muon_decay = lun;
  }
  static const std::string head = header_line(
      {{"n", 10},      {"turn", 12},  {"decay_time", 12}, {"lifetime", 12}, {"e_x", 12},      {"e_px", 12},
       {"e_y", 12},    {"e_py", 12},  {"e_z", 12},        {"e_pz", 12},     {"mu_x", 12},     {"mu_px", 12},
       {"mu_y", 12},   {"mu_py", 12}, {"mu_z", 12},       {"mu_pz", 12},    {"Pol_x", 12},    {"Pol_y", 12},
       {"Pol_z", 12},  {"frac_turn", 12}});
  static const std::string integrals =
      header_line({{"BCrossE_x", 12}, {"BCrossE_y", 12}, {"BCrossE_s", 12}, {"BetaCrossE_time", 16},
                   {"BetaDotB_x", 12}, {"BetaDotB_y", 12}, {"BetaDotB_s", 12}});
  record_io::write_record(lun_muon_decay, with_integrals ? head + integrals : head);
}

}  // namespace

void start_decay_pass(bool with_integrals) { write_decay_header(with_integrals); }

void decay_info(double position, int ix_muon, const kesp::coord_struct& positron, const kesp::coord_struct& orbit,
                const muon_struct* muon) {
  if (lun_muon_decay == 0) write_decay_header(muon != nullptr);
  if (lun_muon_decay == 0) return;
  std::vector<record_io::item> items;
  items.reserve(32);
  items.emplace_back(ix_muon);
  items.emplace_back(position);
  items.emplace_back(orbit.t);
  items.emplace_back(orbit.user_real);  // the muon's start time plus the drawn interval, as in the phase-space files
  for (double v : positron.vec) items.emplace_back(v);
  for (double v : orbit.vec) items.emplace_back(v);
  for (double v : orbit.spin) items.emplace_back(v);
  items.emplace_back(position - std::trunc(position));
  if (muon == nullptr) {
    static const record_io::compiled_format f("(i10, 3es12.4, 6es12.4, 6es12.4, 3es12.4, es12.4)");
    write_items(lun_muon_decay, f, items, decay_names);
    return;
  }
  for (double v : muon->beta_cross_e) items.emplace_back(v);
  items.emplace_back(muon->beta_cross_e_time);
  for (double v : muon->beta_dot_b) items.emplace_back(v);
  static const record_io::compiled_format f(
      "(i10, 3es12.4, 6es12.4, 6es12.4, 3es12.4, es12.4, 3es12.4, es16.4, 3es12.4)");
  write_items(lun_muon_decay, f, items, decay_names);
}

namespace {

int open_result_unit(std::string_view name) { return open_result_file("electron_info_s", name); }

}  // namespace

void electron_info_s(const electron_array& positrons, int m, int n, int tag, bool sample) {
  auto& st = electron_files_com;
  if (st.lun42 == 0 && st.lun43 == 0) {
    st.lun42 = open_result_unit("file42.dat");
    st.lun43 = open_result_unit("file43.dat");
  }
  if (m < 1) return;
  const auto& col = positrons[1];
  const int ix = col[0].ix_muon;
  if (sample) {
    if (!st.sample_pending) return;
    st.sample_pending = false;
    if (n < 0 || st.lun43 == 0) return;
    static const record_io::compiled_format f("(3es12.4, 3i10)");
    for (int j = 0; j <= n; ++j) {
      const auto& c = col[static_cast<std::size_t>(j)].coord;
      write_items(st.lun43, f, {c.t, c.vec[0], c.s, ix, c.state, tag}, positron_names);
    }
    return;
  }
  if (st.lun42 == 0) return;
  static const record_io::compiled_format f("(3es12.4, 2i10)");
  for (int j = 1; j <= n; ++j) {
    const auto& c = col[static_cast<std::size_t>(j)].coord;
    write_items(st.lun42, f, {c.t, c.vec[0], c.s, ix, c.state}, positron_names);
  }
}

void electron_info_ele(const electron_array& positrons, int m, int n, int unit) {
  for (int i = 1; i <= m; ++i) {
    const auto& col = positrons[static_cast<std::size_t>(i)];
    if (!col[0].tracked) continue;
    static const record_io::compiled_format f("(2es12.4, i10)");
    static constexpr std::string_view names[] = {"t", "x", "muon"};
    for (int j = 1; j <= n; ++j) {
      const auto& c = col[static_cast<std::size_t>(j)].coord;
      record_io::write_formatted(unit, f, {c.t, c.vec[0], col[0].ix_muon}, names);
    }
    return;
  }
}

}  // namespace q5
