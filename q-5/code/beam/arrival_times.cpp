#include "q-5/code/beam/arrival_times.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "q-5/code/beam/bounded_draws.hpp"
#include "q-5/code/record/input_files.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/run_print.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

constexpr std::size_t tdistr_len = 16;
constexpr std::size_t pulse_file_len = 95;
constexpr std::size_t sample_line_len = 120;  // a longer line is refused, not cut
constexpr int max_samples = 10000;

constexpr std::array<std::string_view, 11> pulse_file_names = {
    "",
    "pulseshape_0_12543_mod.dat",
    "pulseshape_1_12543_mod.dat",
    "pulseshape_2_12543_mod.dat",
    "pulseshape_3_12543_mod.dat",
    "pulseshape_4_12543_mod.dat",
    "pulseshape_5_12543_mod.dat",
    "pulseshape_6_12543_mod.dat",
    "pulseshape_7_mod.dat",
    "averageAllPulses_12543.dat",
    "avgBeamPulsePDF.txt",
};

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

// A failed check: its fatal message, then the error stop when it is on.
void stop_run(std::string_view routine, std::string_view fault) { run_fail(routine, fault); }

// An integer read with (iW) from `field`: blanks ignored, all blanks give 0.
bool read_iw(std::string_view field, int& value) {
  int sign = 1;
  int v = 0;
  bool seen_sign = false;
  bool seen_digit = false;
  for (char c : field) {
    if (c == ' ') continue;
    if ((c == '-' || c == '+') && !seen_sign && !seen_digit) {
      seen_sign = true;
      if (c == '-') sign = -1;
    } else if (c >= '0' && c <= '9') {
      seen_digit = true;
      v = v * 10 + (c - '0');
    } else {
      return false;
    }
  }
  if (seen_sign && !seen_digit) return false;
  value = sign * v;
  return true;
}

// The loaded measured pulse, kept for the run.
struct pulse_profile {
  bool first = true;
  int save_pulse = 0;
  int i_tot = 0;
  int center = 0;
  double width = 0;
  std::string pulse_file;
  std::vector<double> time = std::vector<double>(max_samples + 1, 0.0);
  std::vector<double> a_pulse = std::vector<double>(max_samples + 1, 0.0);
  std::vector<double> b_pulse = std::vector<double>(max_samples + 1, 0.0);
  std::vector<double> int_apulse = std::vector<double>(max_samples + 1, 0.0);
  std::vector<double> int_bpulse = std::vector<double>(max_samples + 1, 0.0);
  std::vector<double> int_pulse = std::vector<double>(max_samples + 1, 0.0);
};

pulse_profile& profile() {
  static pulse_profile p;
  return p;
}

bool sample_line(std::string_view line) {
  if (line.find("trace") != std::string_view::npos || line.find('#') != std::string_view::npos) return false;
  return line.substr(0, std::min<std::size_t>(line.size(), 10)).find_first_not_of(' ') != std::string_view::npos;
}

// The samples of the open pulse-shape file `in` into time[1..n] and
// amp[1..n] (either may be null: nothing kept), touching nothing else: ""
// with their count in `n`, else why the file cannot be taken ("line L: ..."
// where a line is at fault). The loader and the check at start-up read
// through here alike.
std::string parse_pulse_samples(input_file& in, std::vector<double>* time, std::vector<double>* amp, int& n) {
  n = 0;
  double sum = 0;
  double lowest = 0;
  std::string line;
  for (int ios; (ios = in.next(line, sample_line_len)) >= 0;) {
    if (ios > 0) return in.why();
    if (!sample_line(line)) continue;
    double t = 0;
    double a = 0;
    std::array<record_io::read_target, 2> targets = {&t, &a};
    const record_io::read_status st = record_io::list_read_string(line, targets);
    const std::string at = "line " + std::to_string(in.line_number()) + ": ";
    if (st.iostat != 0 || st.n_read < 2)
      return at + (st.n_read < 1 ? "field 1 (the time)" : "field 2 (the intensity)") + " is missing or no number";
    if (n == max_samples) return at + "a sample past the " + std::to_string(max_samples) + " the file may hold";
    ++n;
    if (time != nullptr) (*time)[static_cast<std::size_t>(n)] = t;
    if (amp != nullptr) (*amp)[static_cast<std::size_t>(n)] = a;
    sum += a;
    lowest = std::min(lowest, a);
  }
  if (n == 0) return "it holds no sample";
  // The loader's norm, the integral above the baseline: nothing to share
  // the muons by when it is none.
  if (!(sum - n * std::floor(lowest) > 0))
    return "its intensities integrate to nothing above their baseline, so no time can be drawn";
  return {};
}

// Reads the profile of pulse type p (1..10) into `pp`; false after a
// reported error.
bool load_profile(pulse_profile& pp, int p, int pulse_type) {
  pp.pulse_file = sim_utils::padded(pulse_shape_file(p), pulse_file_len);
  const std::string path(sim_utils::trim_trailing(pp.pulse_file));
  put(record_io::list_directed_line({p, std::string_view(pp.pulse_file)}));
  input_file in{path};
  if (!in.is_open()) {
    stop_run("muon_pulse_shape", file_fault_line(path, "cannot open the muon pulse shape file: " + in.why()));
    return false;
  }
  put(record_io::format_line("(a, a)", {" open file = ", std::string_view(pp.pulse_file)}));
  std::fill(pp.a_pulse.begin(), pp.a_pulse.end(), 0.0);
  std::fill(pp.b_pulse.begin(), pp.b_pulse.end(), 0.0);
  std::fill(pp.time.begin(), pp.time.end(), 0.0);

  int n = 0;
  // Without a sample there is nothing to normalise the integral by.
  if (const std::string fault = parse_pulse_samples(in, &pp.time, &pp.a_pulse, n); !fault.empty()) {
    stop_run("muon_pulse_shape", file_fault_line(path, fault));
    return false;
  }
  std::copy(pp.a_pulse.begin(), pp.a_pulse.end(), pp.b_pulse.begin());
  std::fill(pp.int_apulse.begin(), pp.int_apulse.begin() + n + 1, 0.0);
  std::fill(pp.int_bpulse.begin(), pp.int_bpulse.begin() + n + 1, 0.0);
  pp.i_tot = n;

  // The baseline is the lowest sample rounded down to a whole number, or 0
  // when none lies below it, whatever the file's length: at or below every
  // sample, so that no share is negative (truncation toward 0 lifted a
  // negative one above its sample); and a file that fills the array, taken
  // from its own lowest sample, could integrate to nothing.
  const auto baseline = [n](const std::vector<double>& amp) {
    return std::floor(std::min(0.0, *std::min_element(amp.begin() + 1, amp.begin() + 1 + n)));
  };
  const double min_a = baseline(pp.a_pulse);
  const double min_b = baseline(pp.b_pulse);
  double sum_a = 0;
  double sum_b = 0;
  for (int m = 1; m <= n; ++m) {
    sum_a += pp.a_pulse[m];
    sum_b += pp.b_pulse[m];
    pp.int_apulse[m] = sum_a - m * min_a;
    pp.int_bpulse[m] = sum_b - m * min_b;
  }
  const double norm_a = pp.int_apulse[n];
  const double norm_b = pp.int_bpulse[n];
  for (int m = 1; m <= max_samples; ++m) {
    pp.int_apulse[m] /= norm_a;
    pp.int_bpulse[m] /= norm_b;
  }
  const auto first_peak = [n](const std::vector<double>& amp) {
    return static_cast<int>(std::max_element(amp.begin() + 1, amp.begin() + 1 + n) - amp.begin());
  };
  if (pulse_type > 0) {
    pp.int_pulse = pp.int_apulse;
    pp.center = first_peak(pp.a_pulse);
  } else if (pulse_type < 0) {
    pp.int_pulse = pp.int_bpulse;
    pp.center = first_peak(pp.b_pulse);
  }

  const int out = sim_utils::lunget();
  if (record_io::open_unit(out, result_file_path("muon_pulse_shape.dat"), {.result = true}) == 0) {
    record_io::write_record(out, record_io::format_line("(a1, 1x, a, a, 1x, i12)",
                                                        {"#", std::string_view(pp.pulse_file), " center = ", pp.center}));
    const record_io::compiled_format line("(3es12.4)");
    static constexpr std::string_view names[] = {"time", "pulse", "integrated pulse"};
    for (int m = 1; m <= n; ++m)
      record_io::write_formatted(out, line, {pp.time[m], pp.a_pulse[m], pp.int_pulse[m]}, names);
    record_io::close_unit(out);
  } else {
    sim_utils::out_io(sim_utils::s_error, "muon_pulse_shape", "cannot write muon_pulse_shape.dat: " + record_io::last_error());
  }

  pp.width = pp.time[n] - pp.time[1];
  put(record_io::list_directed_line({"muon_pulse_shape: center =", pp.center, " width = ", pp.width,
                                     " time(center) = ", pp.time[pp.center]}));
  pp.first = false;
  return true;
}

}  // namespace

std::string pulse_shape_file(int p) {
  return "pulse_shapes/" + std::string(pulse_file_names[static_cast<std::size_t>(p)]);
}

std::string pulse_shape_fault(int p) {
  input_file in{pulse_shape_file(p)};
  if (!in.is_open()) return in.why();
  int n = 0;
  return parse_pulse_samples(in, nullptr, nullptr, n);
}

int pulse_shape_type(std::string_view tdistr) {
  const std::string t = sim_utils::upcase(sim_utils::trim_blanks(tdistr));
  if (t.rfind("K604-P", 0) != 0) return 0;
  const std::string digits = t.substr(6);
  if (digits.empty() || digits.size() > 2) return 0;
  for (const char c : digits)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return 0;
  const int type = std::stoi(digits);
  return type >= 1 && type <= n_pulse_shapes ? type : 0;
}

void reset_muon_pulse_shape() { profile() = pulse_profile{}; }

void muon_pulse_shape(int pulse_type, double& t) {
  pulse_profile& pp = profile();
  const int p = std::abs(pulse_type);
  if (p < 1 || p > 10) {
    stop_run("muon_pulse_shape", "pulse type " + std::to_string(pulse_type) + " outside 1 to 10");
    return;
  }
  if (pp.first || p != pp.save_pulse) {
    pp.save_pulse = p;
    if (!load_profile(pp, p, pulse_type)) {
      pp.first = true;  // nothing usable is loaded: the next call tries again
      return;
    }
  }

  double u = 0;
  sim_utils::ran_uniform_scalar(u);
  // Sample k's share lies on the k-th of i_tot equal parts of the span W,
  // (k - 1, k] in index, so the times run from -W/2 to W/2 about the span's
  // middle, wherever the peak is; the share of sample 1 starts from 0.
  // int_pulse(i_tot) is 1 > u, so some part holds every draw.
  for (int k = 0; k < pp.i_tot; ++k) {
    const double f_k = k == 0 ? 0.0 : pp.int_pulse[k];
    const double f_next = pp.int_pulse[k + 1];
    if (f_k <= u && u < f_next) {
      const double x = k + (u - f_k) / (f_next - f_k);
      t = (x / pp.i_tot - 0.5) * pp.width * 9.999999717180685e-10;
      return;
    }
  }
}

bool generate_time_long_dist(std::string& tdistr, muon_array& muons, int n, double tlength, double tsigma) {
  sim_utils::upcase_string(tdistr);
  const std::string text = sim_utils::padded(tdistr, tdistr_len);
  const std::string_view trimmed = sim_utils::trim_trailing(text);
  const int n_mu = std::max(n, 0);

  if (text == sim_utils::padded("K604", tdistr_len)) {
    double t_prev = 0;
    for (int i = 1; i <= n_mu; ++i) {
      double u = 0;
      sim_utils::ran_uniform_scalar(u);
      double t = t_prev;  // no interval found: the previous muon's time
      for (int k = 1; k <= 99; ++k) {
        const double f_k = bruxw_integral[static_cast<std::size_t>(k - 1)];
        const double f_next = bruxw_integral[static_cast<std::size_t>(k)];
        if (f_k <= u && u < f_next) {
          t = ((k + (u - f_k) / (f_next - f_k)) / 100 - 0.5) * tlength;
          break;
        }
      }
      muons(i).coord.t = t;
      t_prev = t;
    }
  } else if (text.find("K604-P") != std::string::npos) {
    const std::size_t ix = text.find('P') + 1;  // 1-based, as printed
    const int len = static_cast<int>(trimmed.size());
    put(record_io::list_directed_line({" tdistr = ", std::string_view(text), " ix = ", static_cast<int>(ix),
                                       " len(tdistr) = ", len}));
    int width = 0;
    if (len == 7) {
      width = 1;
    } else if (len == 8) {
      width = 2;
    } else {
      stop_run("generate_time_long_dist", "TDISTR = " + std::string(trimmed) + ": K604-P takes a pulse type of 1 or 2 digits");
      return false;
    }
    int type = 0;
    if (!read_iw(std::string_view(text).substr(ix, static_cast<std::size_t>(width)), type)) {
      stop_run("generate_time_long_dist", "cannot read the pulse type of TDISTR = " + std::string(trimmed));
      return false;
    }
    if (type < 1 || type > 10) {
      stop_run("generate_time_long_dist", "TDISTR = " + std::string(trimmed) + ": the pulse type lies in 1 to 10");
      return false;
    }
    for (int i = 1; i <= n_mu; ++i) {
      muon_pulse_shape(type, muons(i).coord.t);
      if (profile().first) return false;  // the profile could not be loaded
    }
  } else if (text == sim_utils::padded("K317", tdistr_len)) {
    std::vector<double> draws(static_cast<std::size_t>(n_mu));
    if (n_mu > 0) sim_utils::ran_gauss_vector(draws);
    for (int i = 1; i <= n_mu; ++i) {
      muons(i).gauss_draw = draws[static_cast<std::size_t>(i - 1)];
      muons(i).coord.t = muons(i).gauss_draw * 2.5000000292152436e-08;
    }
  } else if (text == sim_utils::padded("GAUS", tdistr_len)) {
    // The redraw ends only when some time can lie within the window.
    if (n_mu > 0 && (tlength < 0 || (tlength == 0 && tsigma != 0))) {
      stop_run("generate_time_long_dist",
               "TDISTR = GAUS needs TLENGTH > 0, TLENGTH = " + message_value(tlength));
      return false;
    }
    for (int i = 1; i <= n_mu; ++i) {
      muon_struct& mu = muons(i);
      const bool drawn = draw_until_accepted([&] {
        sim_utils::ran_gauss_scalar(mu.gauss_draw);
        mu.coord.t = tsigma * mu.gauss_draw;
        return !(std::abs(mu.coord.t) > 0.5 * tlength);
      });
      if (!drawn) {
        stop_run("generate_time_long_dist",
                 "no time within TLENGTH/2 after " + std::to_string(max_rejected_draws) +
                     " draws: TLENGTH = " + message_value(tlength) + " TSIGMA = " + message_value(tsigma));
        return false;
      }
    }
  } else {
    std::vector<double> draws(static_cast<std::size_t>(n_mu));
    if (n_mu > 0) sim_utils::ran_uniform_vector(draws);
    for (int i = 1; i <= n_mu; ++i) {
      muons(i).uniform_draw = draws[static_cast<std::size_t>(i - 1)];
      muons(i).coord.t = (muons(i).uniform_draw - 0.5) * tlength;
    }
  }

  for (int i = 1; i <= n_mu; ++i) muons(i).coord.vec[4] = muons(i).coord.t * muon_speed_magic;
  return true;
}

}  // namespace q5
