// Moments of the ensemble in bins of arrival time, and the 5 ns histogram of
// arrival times.

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "q-5/code/beam/moments.hpp"
#include "q-5/code/beam/moments_state.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

struct bin_sums {
  std::array<std::array<double, 6>, 6> s2{};
  std::array<double, 6> s1{};
  std::array<double, 6> s3{};
  int n = 0;
};

struct time_bins_state {
  bool init_done = false;
  int n_bins = 0;  // bins 0..n_bins
  std::vector<bin_sums> sums;
  std::vector<moment_struct> moments;
};

time_bins_state st;

// Revolution time of the ring as the program's single-precision constant.
constexpr float t_rev = 1.49e-7f;

// Highest bin of `collect_times`, fixed at its first call.
int collect_max_bin = 0;

void put(const std::string& line) { record_io::write_record(record_io::stdout_unit, line); }

void refuse(std::string_view routine, const std::string& line) {
  sim_utils::out_io(sim_utils::s_error, routine, line);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

void finish(std::string_view label, double width) {
  put(record_io::list_directed_line({"moments, n= ", st.n_bins}));
  for (std::size_t b = 0; b < st.sums.size(); ++b) {
    const bin_sums& a = st.sums[b];
    if (a.n == 0) continue;
    moment_struct& m = st.moments[b];
    const double n = static_cast<float>(a.n);
    for (int i = 0; i < 6; ++i) m.ave[i] = a.s1[i] / n;
    for (int i = 0; i < 6; ++i) {
      const double ai = m.ave[i];
      m.third_moment[i] = a.s3[i] / n - 3 * ai * a.s2[i][i] / n + 2 * ai * ai * ai;
      for (int j = 0; j < 6; ++j) m.sigma[i][j] = a.s2[i][j] / n - ai * m.ave[j];
    }
  }

  const std::string name = time_bins_file_name(label);
  const int lun = sim_utils::lunget();
  record_io::open_options o;
  o.status = record_io::file_status::replace;
  o.action = record_io::file_action::write;
  o.result = true;
  const bool open = record_io::open_unit(lun, result_file_path(name), o) == 0;
  put(record_io::list_directed_line({"Write: " + name}));
  if (!open) return;
  record_io::write_record(
      lun, record_io::format_line("(a10, a18, a10, 22a12)",
                                  {"Time_bin", "time", "number", "<x>", "<px>", "<y>", "<py>", "<z>", "<pz>", "<xx>",
                                   "<x-px>", "<px-px>", "<yy>", "<y-py>", "<py-py>", "<zz>", "<z-pz>", "<pz-pz>",
                                   "<xxx>", "<xpxpxp>", "<yyy>", "<ypypyp>", "<zzz>", "<zpzpzp>", "<ptop>"}));
  const record_io::compiled_format data("(i10, es18.8, i10, 21es12.4, es12.4)");
  for (int b = 1; b <= st.n_bins; ++b) {
    const bin_sums& a = st.sums[static_cast<std::size_t>(b)];
    if (a.n == 0) continue;
    double ptop = 0;
    if (b >= 16) {
      double lo = st.moments[static_cast<std::size_t>(b)].ave[0], hi = lo;
      for (int k = b - 15; k < b; ++k) {
        lo = std::min(lo, st.moments[static_cast<std::size_t>(k)].ave[0]);
        hi = std::max(hi, st.moments[static_cast<std::size_t>(k)].ave[0]);
      }
      ptop = hi - lo;
    }
    const moment_struct& m = st.moments[static_cast<std::size_t>(b)];
    const auto& s = m.sigma;
    const auto& t3 = m.third_moment;
    const record_io::item items[] = {b,        b * width, a.n,      m.ave[0], m.ave[1], m.ave[2], m.ave[3],
                                     m.ave[4], m.ave[5],  s[0][0],  s[0][1],  s[1][1],  s[2][2],  s[2][3],
                                     s[3][3],  s[4][4],   s[4][5],  s[5][5],  t3[0],    t3[1],    t3[2],
                                     t3[3],    t3[4],     t3[5],    ptop};
    record_io::write_formatted(lun, data, items);
  }
  record_io::close_unit(lun);
}

}  // namespace

std::string time_bins_file_name(std::string_view label) {
  std::string trimmed(label);
  trimmed.erase(sim_utils::trim_trailing(trimmed).size());
  return "Time_Dep_Moments_at_" + trimmed + ".dat";
}

long long time_bin_top(int n_turns, double width) {
  const float span = static_cast<float>(n_turns) * t_rev;
  const double q = static_cast<double>(span) / width + 100;
  return std::isfinite(q) && q >= 0 && q < INT_MAX ? static_cast<long long>(q) : -1;
}

std::size_t time_bin_bytes() { return sizeof(bin_sums) + sizeof(moment_struct); }

long long arrival_histogram_top(int n_turns) { return 150LL * n_turns + 300; }

void reset_time_bins() {
  st = time_bins_state{};
  collect_max_bin = 0;
}

void start_time_bins_pass() {
  std::fill(st.sums.begin(), st.sums.end(), bin_sums{});
  std::fill(st.moments.begin(), st.moments.end(), moment_struct{});
}

void compute_moments_vs_time(int n_turns, int turn, int count, const muon_array& muons, std::string_view label,
                             double width) {
  if (turn == 0) return;
  // Cleared at each pass's start (start_time_bins_pass).
  if (turn < 0) {
    finish(label, width);
    return;
  }
  if (!st.init_done) {
    st.init_done = true;
    const long long top = time_bin_top(n_turns, width);
    if (top < 0)
      refuse("compute_moments_vs_time",
             "no time bins: " + std::to_string(n_turns) + " turns in bins of " + message_value(width) +
                 " s are too many");
    st.n_bins = top < 0 ? 0 : static_cast<int>(top);
    put(record_io::list_directed_line({"number of time bins = ", st.n_bins}));
    st.sums.assign(static_cast<std::size_t>(st.n_bins) + 1, bin_sums{});
    st.moments.assign(static_cast<std::size_t>(st.n_bins) + 1, moment_struct{});
  }
  const double upper = st.n_bins + 1;
  for (int k = 1; k <= count; ++k) {
    const auto& c = muons(k).coord;
    if (c.state != 1) continue;
    const double q = c.t / width + 0.5;
    if (!(q > -1 && q < upper)) continue;
    bin_sums& a = st.sums[static_cast<std::size_t>(static_cast<int>(q))];
    const auto& u = c.vec;
    for (int i = 0; i < 6; ++i) {
      a.s1[i] += u[i];
      a.s3[i] += u[i] * u[i] * u[i];
      for (int j = 0; j < 6; ++j) a.s2[i][j] += u[i] * u[j];
    }
    a.n += 1;
  }
}

void collect_times(const muon_array& muons, int n_turns, sim_utils::bounded_array<double>& histogram,
                   int& highest_bin) {
  if (!histogram.allocated) {
    const long long top = arrival_histogram_top(n_turns);
    histogram.lb = -100;
    histogram.allocated = true;
    if (top + 101 > INT_MAX) {
      collect_max_bin = INT_MAX;
      refuse("collect_times", record_io::format_line("(a, i0, a)", {"no arrival-time histogram: ", n_turns,
                                                                     " turns need more bins than an int counts"}));
    } else {
      collect_max_bin = static_cast<int>(top);
      histogram.v.assign(static_cast<std::size_t>(std::max(top + 101, 0LL)), 0.0);
    }
  }
  for (int k = muons.lbound(); k <= muons.ubound(); ++k) {
    const auto& c = muons(k).coord;
    if (c.state != 1) continue;
    const double t = c.t * 1e9;
    const double q = t / 5 + 0.5;
    if (!(std::fabs(q) < 2e9)) continue;
    const int m = static_cast<int>(q);
    if (m >= -100 && m <= 100 && m <= histogram.ubound()) histogram(m) += 1;
    if (m > collect_max_bin)
      put(record_io::list_directed_line(
          {"nturns, bin, nbin, size(NN) = ", n_turns, m, collect_max_bin, histogram.size(), " t = ", t}));
    highest_bin = std::max(highest_bin, m);
  }
}

}  // namespace q5
