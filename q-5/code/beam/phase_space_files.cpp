#include "q-5/code/beam/phase_space_files.hpp"

#include <algorithm>
#include <string>

#include "q-5/code/record/result_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {
namespace {

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

int open_result(const std::string& file_name) { return open_result_file("write_phase_space", file_name); }

// The quantities of a muon's line, in the order of its items.
constexpr std::string_view phase_space_names[] = {
    "muon",          "Jx",            "Jy",           "x",            "xp",          "y",          "yp",
    "vec(5)",        "pz",            "t",            "s",            "s_x",         "s_y",        "s_z",
    "tau",           "BetaCrossE(1)", "BetaCrossE(2)", "BetaCrossE(3)", "BCrossETime", "BetaDotB(1)", "BetaDotB(2)",
    "BetaDotB(3)",   "frequency",     "<x>",          "<xp>",         "<y>",         "<yp>",       "<z>",
    "<dp>",          "lifetime",      "B_field(1)",   "B_field(2)",   "B_field(3)"};

}  // namespace

std::string phase_space_file_name(std::string_view label) { return std::string(sim_utils::trim_trailing(label)) + "_phase_space.dat"; }

void write_phase_space(int n, const muon_array& muons, std::string_view label, int& count, int turn) {
  auto& st = phase_space_com;
  count = 0;
  // Sized to the ensemble, so a later pass with more muons stays in bounds.
  const auto size = static_cast<std::size_t>(std::max(n, 0));
  if (st.freq.size() != size) st.freq.resize(size, 0.0);
  if (turn == 1 && label.find("END") != std::string_view::npos) {
    // Retaken at every such call: each scan pass has its own first turn.
    // A muon that decayed or was lost in its first turn has no time there.
    st.first_turn_t.assign(size, std::nullopt);
    for (int i = 1; i <= n; ++i)
      if (muons(i).coord.state == kesp::alive) st.first_turn_t[static_cast<std::size_t>(i - 1)] = muons(i).coord.t;
    st.have_first_turn = true;
  }
  const std::string file = phase_space_file_name(label);
  const int lun = open_result(file);
  if (lun == 0) return;
  // A name for each of the 33 columns; a sum of three is named by its components.
  static const std::string header = header_line(
      {{"!", 1},           {"muon", 10},        {"Jx", 13},          {"Jy", 12},          {"x", 12},
       {"xp", 12},         {"y", 12},           {"yp", 12},          {"vec(5)", 12},      {"pz", 12},
       {"t", 12},          {"s", 12},           {"s_x", 12},         {"s_y", 12},         {"s_z", 12},
       {"tau", 12},        {"BCrossE_x", 12},   {"BCrossE_y", 12},   {"BCrossE_s", 12},   {"BCrossETime", 12},
       {"BetaDotB_x", 12}, {"BetaDotB_y", 12},  {"BetaDotB_s", 12},  {"frequency", 12},   {"<x>", 12},
       {"<xp>", 12},       {"<y>", 12},         {"<yp>", 12},        {"<z>", 12},         {"<dp>", 12},
       {"lifetime", 12},   {"B_field_x", 12},   {"B_field_y", 12},   {"B_field_s", 12}});
  record_io::write_record(lun, header);
  const auto written = [](const muon_struct& m) { return m.coord.state == 1 || m.decayed; };
  if (st.have_first_turn && turn > 1) {
    const int n_first = static_cast<int>(st.first_turn_t.size());
    for (int i = 1; i <= std::min(n, n_first); ++i) {
      const auto& m = muons(i);
      const auto k = static_cast<std::size_t>(i - 1);
      if (written(m) && st.first_turn_t[k]) st.freq[k] = m.turns / (m.coord.t - *st.first_turn_t[k]);
    }
  }
  std::vector<record_io::item> items;
  items.reserve(33);
  for (int i = 1; i <= n; ++i) {
    const auto& m = muons(i);
    if (!written(m)) continue;
    const auto& c = m.coord;
    items.clear();
    items.emplace_back(i);
    items.emplace_back(m.jx);
    items.emplace_back(m.jy);
    for (double v : c.vec) items.emplace_back(v);
    items.emplace_back(c.t);
    items.emplace_back(c.s);
    for (double v : c.spin) items.emplace_back(v);
    items.emplace_back(c.path_len);
    for (double v : m.beta_cross_e) items.emplace_back(v);
    items.emplace_back(m.beta_cross_e_time);
    for (double v : m.beta_dot_b) items.emplace_back(v);
    items.emplace_back(st.freq[static_cast<std::size_t>(i - 1)]);
    for (double v : m.ave_vec) items.emplace_back(v);
    items.emplace_back(c.user_real);
    for (double v : m.b_field) items.emplace_back(v);
    static const record_io::compiled_format line("(i10, 1x, 29es12.4, 3es12.4)");
    write_items(lun, line, items, phase_space_names);
    ++count;
  }
  record_io::close_unit(lun);
  put(record_io::format_line("(/, a, 1x, i10, 1x, a, 1x, a)",
                             {"Phase space vector for ", count, "particles written to:", file}));
  put(record_io::format_line("(6a)", {" Use <plotting_script/hist_any_phase_space_file.gnu> to plot"}));
}

void write_phase_space2(int n, const muon_array& muons, std::string_view label, int& count, int turn) {
  count = 0;
  put(record_io::list_directed_line({"writing~", turn, "turn"}));
  const std::string turn_text = std::to_string(turn);
  const std::string file = std::string(sim_utils::trim_trailing(label)) + "_" + turn_text + "_phase_space.dat";
  const int lun = open_result(file);
  if (lun == 0) return;
  record_io::write_record(lun, record_io::format_line("(a, a10, 1x, 13a12)",
                                                      {"!", "muon", "Jx", "Jy", "x", "xp", "y", "yp", "vec(5)", "pz",
                                                       "t", "s", "s_x", "s_y", "s_z"}));
  std::vector<record_io::item> items;
  items.reserve(14);
  for (int i = 1; i <= n; ++i) {
    const auto& m = muons(i);
    if (m.coord.state != 1) continue;
    const auto& c = m.coord;
    items.clear();
    items.emplace_back(i);
    items.emplace_back(m.jx);
    items.emplace_back(m.jy);
    for (double v : c.vec) items.emplace_back(v);
    items.emplace_back(c.t);
    items.emplace_back(c.s);
    for (double v : c.spin) items.emplace_back(v);
    static const record_io::compiled_format line("(i10, 1x, 13es13.5)");
    write_items(lun, line, items, phase_space_names);
    ++count;
  }
  record_io::close_unit(lun);
  put(record_io::format_line("(/, a, 1x, i10, 1x, a, 1x, a)",
                             {"Phase space vector for ", count, "particles written to:", file}));
}

}  // namespace q5
