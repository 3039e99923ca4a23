// Beam moments sampled at the end of each turn and at elements, with the
// record of muons found lost and the one-time 180-degree snapshot.

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/coord_mod.hpp"
#include "q-5/code/beam/moments.hpp"
#include "q-5/code/beam/moments_state.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/result_files.hpp"
#include "q-5/code/record/run_log.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

struct moment_files_state {
  bool init_done = false;
  bool snapshot_done = false;
  int lun_tbt = 0;
  int lun_ele = 0;
  int lun_lost = 0;
  std::vector<char> recorded_lost;  // indexed by muon number
  bool said_none_alive = false;     // the samples since the last with a muon alive have said so
  std::string label16;              // label blank-filled to its 16 written columns
};

moment_files_state st;

int open_result(std::string_view routine, const char* name) {
  record_io::open_options o;
  o.status = record_io::file_status::replace;
  o.action = record_io::file_action::write;
  return open_result_file(routine, name, o);
}

void write(int lun, const std::string& line) {
  if (lun != 0) record_io::write_record(lun, line);
}

// A label (an element name, or a 40-character text blank-filled) whole, in
// 16 columns at least.
std::string_view label16(std::string_view label) {
  return name16(sim_utils::trim_trailing(label), st.label16);
}

void size_lost_flags(const muon_array& muons) {
  const std::size_t n = static_cast<std::size_t>(muons.ubound() < 0 ? 0 : muons.ubound()) + 1;
  st.recorded_lost.assign(n, 0);
}

void write_snapshot(const muon_array& muons, int count) {
  st.snapshot_done = true;
  const int lun = open_result("write_snapshot", "180degree_distribution.dat");
  if (lun == 0) return;
  static const record_io::compiled_format f("(6es12.4)");
  for (int k = 1; k <= count; ++k) {
    const auto& c = muons(k).coord;
    if (c.state != 1) continue;
    write_items(lun, f, {c.vec[0], c.vec[1], c.vec[2], c.vec[3], c.vec[4], c.vec[5]});
  }
  record_io::close_unit(lun);
}

// "Lost_muons_by_element.dat": the header with the pass's first element
// sample, then each muon newly found lost, once a run.
void write_lost_lines(const muon_array& muons, int count, bool beginning, std::string_view label, int tag) {
  if (beginning) {
    static const std::string header =
        header_line({{"muon", 10}, {"element", 8}, {"name", 17}, {"state", 6}, {"state_name", 21}, {"x", 13},
                     {"xp", 12}, {"y", 12}, {"yp", 12}, {"z", 12}, {"pz", 12}, {"time", 13}});
    write(st.lun_lost, header);
  }
  static const record_io::compiled_format lost("(i10, 1x, i7, 1x, a, 1x, i5, 1x, a20, 1x, 6es12.4, 1x, es12.4)");
  if (static_cast<int>(st.recorded_lost.size()) <= count) st.recorded_lost.resize(static_cast<std::size_t>(count) + 1, 0);
  for (int k = 1; k <= count; ++k) {
    // Every loss and every decay in the line or the ring, at the sample that
    // first finds it; a record that never held a tracked muon (state not
    // set) has nothing to list, and a muon that decayed before the ring has
    // no place there.
    const auto& c = muons(k).coord;
    if (c.state == kesp::alive || c.state == kesp::not_set || muons(k).decayed_before_ring ||
        st.recorded_lost[static_cast<std::size_t>(k)])
      continue;
    st.recorded_lost[static_cast<std::size_t>(k)] = 1;
    std::string name = state_word(kesp::coord_state_name(c.state));
    name.resize(12, ' ');
    write_items(st.lun_lost, lost,
                  {k, tag, label16(label), c.state, std::string_view(name), c.vec[0], c.vec[1], c.vec[2], c.vec[3],
                   c.vec[4], c.vec[5], c.t});
  }
}

}  // namespace

void reset_moment_files() {
  for (int lun : {st.lun_tbt, st.lun_ele, st.lun_lost})
    if (lun != 0) record_io::close_unit(lun);
  st = moment_files_state{};
}

bool stop_non_finite(std::string_view quantity, int turn, int ele, std::string_view name) {
  const std::size_t first = name.find_first_not_of(' ');
  const std::string_view shown = first == std::string_view::npos ? std::string_view() : name.substr(first);
  std::string line(quantity);
  line += " not finite at turn " + std::to_string(turn) + ", element " + std::to_string(ele) + " (";
  line.append(sim_utils::trim_trailing(shown));
  line += "): the run stops rather than write them";
  sim_utils::out_io(sim_utils::s_fatal, "stop_non_finite", line);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

bool compute_moments(muon_array& muons, double position, moment_struct& moment, int count, int& alive,
                     int file_selector, std::string_view label, int tag) {
  if (!st.init_done) {
    st.init_done = true;
    size_lost_flags(muons);
    st.lun_tbt = open_result("compute_moments", "Beam_moments_tbt.dat");
    st.lun_ele = open_result("compute_moments", "Beam_moments_by_element.dat");
    st.lun_lost = open_result("compute_moments", "Lost_muons_by_element.dat");
    for (int k = 1; k <= count; ++k) {
      muons(k).ave_vec.fill(0);
      muons(k).n_ave = 0;
    }
  }

  if (tag == -1) {
    if (!st.snapshot_done) write_snapshot(muons, count);
    return true;
  }

  const bool beginning = label.find("BEGINNING") != std::string_view::npos;
  // A new pass starts with the header call: its losses are recorded afresh.
  if (beginning && file_selector == 1) size_lost_flags(muons);
  if (beginning) st.said_none_alive = false;
  // A muon's running mean is that of its own turn ends: the header calls
  // come before the offsets of the pass are applied, and the element
  // samples see copies.
  const bool own_sample = file_selector == 0 && !beginning;

  for (auto& row : moment.sigma) row.fill(0);
  moment.ave.fill(0);
  int n = 0;
  for (int k = 1; k <= count; ++k) {
    muon_struct& m = muons(k);
    const auto& c = m.coord;
    if (c.state != 1) continue;
    ++n;
    moment.ave[0] += c.vec[0];
    moment.ave[1] += c.vec[1];
    moment.ave[2] += c.vec[2];
    moment.ave[3] += c.vec[3];
    moment.ave[4] += c.t;
    moment.ave[5] += c.vec[5];
    if (own_sample) fold_running_mean(m);
  }
  alive = n;
  if (n > 0) st.said_none_alive = false;
  if (n == 0) {
    // Said when the beam is gone, not again at every later sample.
    if (!st.said_none_alive) {
      st.said_none_alive = true;
      write_log_scan(record_io::format_line("(a, i10, a)", {"Number of surviving muons = ", n, " in COMPUTE_MOMENTS"}));
    }
    // The losses that left none alive are listed all the same.
    if (file_selector == 1) write_lost_lines(muons, count, beginning, label, tag);
    return true;
  }
  for (double& a : moment.ave) a /= n;

  double s11 = 0, s12 = 0, s22 = 0, s33 = 0, s34 = 0, s44 = 0, s55 = 0, s56 = 0, s66 = 0;
  for (int k = 1; k <= count; ++k) {
    const auto& c = muons(k).coord;
    if (c.state != 1) continue;
    const double d1 = c.vec[0] - moment.ave[0], d2 = c.vec[1] - moment.ave[1];
    const double d3 = c.vec[2] - moment.ave[2], d4 = c.vec[3] - moment.ave[3];
    const double d5 = c.t - moment.ave[4], d6 = c.vec[5] - moment.ave[5];
    s11 += d1 * d1;
    s12 += d1 * d2;
    s22 += d2 * d2;
    s33 += d3 * d3;
    s34 += d3 * d4;
    s44 += d4 * d4;
    s55 += d5 * d5;
    s56 += d5 * d6;
    s66 += d6 * d6;
  }
  auto& s = moment.sigma;
  s[0][0] = s11;
  s[0][1] = s12;
  s[1][1] = s22;
  s[2][2] = s33;
  s[2][3] = s34;
  s[3][3] = s44;
  s[4][4] = s55;
  s[4][5] = s56;
  s[5][5] = s66;
  bool finite = true;
  for (auto& row : s)
    for (double& v : row) {
      v /= n;
      finite = finite && std::isfinite(v);
    }
  for (const double a : moment.ave) finite = finite && std::isfinite(a);
  if (!finite) return false;

  const int lun = file_selector == 1 ? st.lun_ele : st.lun_tbt;
  if (beginning) {
    static const std::string header = record_io::format_line(
        "(a7, a13, 12a12, a13, a10, 1x, a16)",
        {"Element", "Turn", "x_ave", "y_ave", "t_ave", "sigma(1,1)", "sigma(1,2)", "sigma(2,2)", "sigma(3,3)",
         "sigma(3,4)", "sigma(4,4)", "sigma(5,5)", "sigma(5,6)", "sigma(6,6)", "dp/p", "remaining",
         "element_name    "});
    write(lun, header);
  }
  static const record_io::compiled_format data("(i7, es13.5, 12es12.4, es13.4, i10, 1x, a)");
  write_items(lun, data,
                {tag, position, moment.ave[0], moment.ave[2], moment.ave[4], s[0][0], s[0][1], s[1][1], s[2][2],
                 s[2][3], s[3][3], s[4][4], s[4][5], s[5][5], moment.ave[5], n, label16(label)});

  if (file_selector == 1) write_lost_lines(muons, count, beginning, label, tag);
  return true;
}

void fold_running_mean(muon_struct& m) {
  const double na = m.n_ave;
  for (int i = 0; i < 6; ++i) m.ave_vec[i] = (m.ave_vec[i] * na + m.coord.vec[i]) / (na + 1);
  m.n_ave += 1;
}

}  // namespace q5
