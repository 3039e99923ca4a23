#include "q-5/code/beam/distribution_files.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/run_print.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {
namespace {

constexpr double p0 = 3094.35009765625;          // MeV/c
constexpr double ns = 9.999999717180685e-10;     // s
constexpr double zelmar_t_max = 9889;            // ns

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

// Ends the run on a bad data line; without stop_on_error the reader returns
// what it has, which its caller treats as too few muons.
void bad_line(std::string_view reader, int unit, std::string_view why) {
  run_fail(reader, std::string(why) + " in " + record_io::unit_path(unit) + ", line " +
                       std::to_string(record_io::record_number(unit)));
}

// Next line of the unit, whole: a number is never cut at a column, and the
// columns a reader does not use are left alone (the program's own phase-space
// files run to 395). False at end of file or on a read failure.
bool next_line(int unit, std::string& line) { return record_io::read_record(unit, line) == 0; }

bool head_has(const std::string& line, std::size_t n, char c) {
  return line.substr(0, std::min(n, line.size())).find(c) != std::string::npos;
}

bool head_blank(const std::string& line, std::size_t n) {
  const std::string head = line.substr(0, std::min(n, line.size()));
  return head.find_first_not_of(' ') == std::string::npos;
}

// A fixed-width numeric field: blank reads as 0; "1.2-100" and "1.2D-3"
// are exponent forms.
bool field_value(std::string_view f, double& v) {
  const auto b = f.find_first_not_of(' ');
  if (b == std::string_view::npos) {
    v = 0;
    return true;
  }
  std::string s(sim_utils::trim_blanks(f));
  std::replace(s.begin(), s.end(), 'D', 'E');
  std::replace(s.begin(), s.end(), 'd', 'E');
  if (s.find_first_of("Ee") == std::string::npos) {
    const auto k = s.find_last_of("+-");
    if (k != std::string::npos && k > 0) s = s.substr(0, k) + ('E' + s.substr(k));
  }
  const char* first = s.data();
  if (*first == '+') ++first;
  const auto r = std::from_chars(first, s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool fields(const std::string& line, std::size_t from, std::size_t width, double* out, int count) {
  for (int k = 0; k < count; ++k) {
    const std::size_t at = from + static_cast<std::size_t>(k) * width;
    const std::string_view f = at < line.size() ? std::string_view(line).substr(at, width) : std::string_view();
    if (!field_value(f, out[k])) return false;
  }
  return true;
}

void centre_times(muon_array& muons, int count, double t_sum) {
  const double mean = t_sum / count;
  put(record_io::list_directed_line({" time/tot = ", mean}));
  for (int i = 1; i <= count; ++i) muons(i).coord.t -= mean * ns;
}

void report_read(std::string_view what, int count, int unit) {
  put(record_io::format_line("(/, a, 1x, i10, 1x, a, 1x, i10)",
                             {"Phase space vector for ", count, what, unit}));
}

}  // namespace

int read_phase_space(int unit, int n, muon_array& muons) {
  int count = 0;
  std::string line;
  while (count < n && next_line(unit, line)) {
    if (head_has(line, 3, '!') || head_has(line, 3, '#') || head_blank(line, 10)) {
      if (line.find("s_x") != std::string::npos) phase_space_spin_layout = true;
      continue;
    }
    std::array<double, 14> v{};
    const int n_real = phase_space_spin_layout ? 13 : 9;
    if (!fields(line, 0, 10, v.data(), 1) || !fields(line, 11, 12, v.data() + 1, n_real)) {
      bad_line("read_phase_space", unit, "bad number");
      return count;
    }
    auto& m = muons(++count);
    m.jx = v[1];
    m.jy = v[2];
    for (int k = 0; k < 6; ++k) m.coord.vec[static_cast<std::size_t>(k)] = v[static_cast<std::size_t>(3 + k)];
    m.coord.t = v[9];
    if (phase_space_spin_layout) {
      m.coord.s = v[10];
      m.coord.spin = {v[11], v[12], v[13]};
    }
  }
  report_read(" particles read from unit ", count, unit);
  return count;
}

int read_vmuons(int unit, int n, muon_array& muons) {
  int count = 0;
  double t_sum = 0;
  std::string line;
  while (count < n && next_line(unit, line)) {
    if (head_has(line, 3, '!')) continue;
    std::array<double, 9> v{};
    std::array<record_io::read_target, 9> targets;
    for (std::size_t k = 0; k < v.size(); ++k) targets[k] = &v[k];
    const auto st = record_io::list_read_string(line, targets);
    if (st.iostat != 0 || st.n_read < 9) {
      bad_line("read_vmuons", unit, "fewer than 9 numbers or a bad number");
      return count;
    }
    auto& c = muons(++count).coord;
    const double p = std::sqrt(v[5] * v[5] + v[6] * v[6] + v[7] * v[7]);
    c.vec = {v[0] / 1000, v[1] / 1000, v[2] / 1000, v[3] / 1000, v[4] / 1000, (p - p0) / p0};
    c.t = v[8] * ns;
    t_sum += v[8];
  }
  if (count == n && count > 0) centre_times(muons, count, t_sum);
  report_read(" particles read from Tamsoras file unit ", count, unit);
  return count;
}

int read_dmuons(int unit, int n, muon_array& muons, std::string_view, double) {
  int count = 0;
  double t_sum = 0;
  std::string line;
  while (count < n && next_line(unit, line)) {
    if (head_has(line, 3, '#') || head_blank(line, 10)) continue;
    std::array<double, 28> v{};
    std::array<record_io::read_target, 28> targets;
    for (std::size_t k = 0; k < v.size(); ++k) targets[k] = &v[k];
    const auto st = record_io::list_read_string(line, targets);
    if (st.iostat != 0 || st.n_read < 28) {
      bad_line("read_dmuons", unit, "fewer than 28 numbers or a bad number");
      return count;
    }
    if (!(v[6] <= zelmar_t_max)) continue;
    auto& c = muons(++count).coord;
    const double p = std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]);
    c.vec = {v[0] / 1000, v[3] / v[5], v[1] / 1000, v[4] / v[5], v[2] / 1000, (p - p0) / p0};
    c.t = v[6] * ns;
    c.spin = {v[20], v[21], v[22]};
    t_sum += v[6];
  }
  if (count == n && count > 0) {
    centre_times(muons, count, t_sum);
    const int lun = sim_utils::lunget();
    if (lun != 0 && record_io::open_unit(lun, result_file_path("Zelmar_phase_space.dat"), {.result = true}) == 0) {
      record_io::write_record(lun, record_io::format_line("(a, a10, 1x, 7a12)", {"!", "muon", "x", "xp", "y", "yp",
                                                                                 "vec(5)", "pz", "t"}));
      const record_io::compiled_format line("(i10, 1x, 7es12.4)");
      static constexpr std::string_view names[] = {"muon", "x", "xp", "y", "yp", "vec(5)", "pz", "t"};
      for (int i = 1; i <= std::min(n, 100); ++i) {
        const auto& c = muons(i).coord;
        record_io::write_formatted(lun, line, {i, c.vec[0], c.vec[1], c.vec[2], c.vec[3], c.vec[4], c.vec[5], c.t},
                                   names);
      }
      record_io::close_unit(lun);
    } else if (lun != 0) {
      sim_utils::out_io(sim_utils::s_error, "read_dmuons", record_io::last_error());
    }
  }
  report_read(" particles read from Zelmar file unit ", count, unit);
  return count;
}

}  // namespace q5
