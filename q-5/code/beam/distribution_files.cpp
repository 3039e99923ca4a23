#include "q-5/code/beam/distribution_files.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "q-5/code/record/input_files.hpp"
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
  run_fail(reader, file_fault_line(record_io::unit_path(unit), {record_io::record_number(unit), std::string(why)}));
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
// are exponent forms. Why it gives no number: "" when it reads as `v`.
std::string field_fault(std::string_view f, double& v) {
  const auto b = f.find_first_not_of(' ');
  if (b == std::string_view::npos) {
    v = 0;
    return {};
  }
  const std::string text(sim_utils::trim_blanks(f));
  std::string s = text;
  std::replace(s.begin(), s.end(), 'D', 'E');
  std::replace(s.begin(), s.end(), 'd', 'E');
  if (s.find_first_of("Ee") == std::string::npos) {
    const auto k = s.find_last_of("+-");
    if (k != std::string::npos && k > 0) s = s.substr(0, k) + ('E' + s.substr(k));
  }
  const char* first = s.data();
  if (*first == '+') ++first;
  const auto r = std::from_chars(first, s.data() + s.size(), v);
  if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return {};
  if (r.ec == std::errc::result_out_of_range) return "\"" + text + "\" is beyond the range of a double";
  return "\"" + text + "\" is no number";
}

// The snapshot's fields: the muon number in columns 1-10, then 12 columns each.
constexpr std::string_view snapshot_names[] = {"muon", "Jx", "Jy", "x", "xp", "y", "yp", "vec(5)",
                                               "pz",   "t",  "s",  "s_x", "s_y", "s_z"};

// Field k (from 0) of a snapshot line, blank past its end.
std::string_view snapshot_text(const std::string& line, int k) {
  const std::size_t at = k == 0 ? 0 : 11 + static_cast<std::size_t>(k - 1) * 12;
  return at < line.size() ? std::string_view(line).substr(at, k == 0 ? 10 : 12) : std::string_view();
}

std::string snapshot_field(int k) {
  const int from = k == 0 ? 1 : 12 + 12 * (k - 1);
  const int to = k == 0 ? 10 : from + 11;
  return "field " + std::to_string(k + 1) + " (" + std::string(snapshot_names[k]) + ", columns " +
         std::to_string(from) + "-" + std::to_string(to) + ")";
}

// A quantity the muon keeps, and the fields it is made from, for the message.
struct kept_value {
  double value;
  std::string_view quantity;
  std::string_view from;
};

// The first kept quantity that is no finite number: "" when all are. A value
// the run draws again (t, z) or never uses may be anything.
std::string not_finite(std::initializer_list<kept_value> kept) {
  for (const kept_value& k : kept)
    if (!std::isfinite(k.value))
      return std::string(k.quantity) + " from " + std::string(k.from) + " is not finite (" +
             (std::isnan(k.value) ? "NaN" : k.value > 0 ? "+Infinity" : "-Infinity") + ")";
  return {};
}

// Reads `count` numbers of a free-form line: "" when all were read, else
// the number (from 1) that is missing or bad, named from `names`.
std::string free_form_fault(const std::string& line, double* v, std::span<const std::string_view> names) {
  std::vector<record_io::read_target> targets(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) targets[k] = &v[k];
  const auto st = record_io::list_read_string(line, targets);
  if (st.iostat > 0) {
    const auto k = static_cast<std::size_t>(std::max(st.bad_item, 1) - 1);
    const std::string what = st.bad_text.empty() ? "no number" : "\"" + st.bad_text + "\" is no number";
    return "number " + std::to_string(k + 1) + " (" + std::string(names[k]) + "): " + what;
  }
  if (st.n_read < static_cast<int>(names.size()))
    return "it holds " + std::to_string(st.n_read) + " numbers, fewer than the " + std::to_string(names.size()) +
           " of the layout";
  return {};
}

constexpr std::string_view tamsora_names[] = {"x, mm",      "x', mrad",   "y, mm",      "y', mrad", "z, mm",
                                              "px, MeV/c", "py, MeV/c", "pz, MeV/c", "t, ns"};

// X Y Z PX PY PZ T, 13 unused, SX SY SZ, 5 unused.
constexpr std::array<std::string_view, 28> zelmar_names = [] {
  std::array<std::string_view, 28> n{};
  const std::string_view used[] = {"X, mm", "Y, mm", "Z, mm", "PX, MeV/c", "PY, MeV/c", "PZ, MeV/c", "T, ns"};
  for (std::size_t k = 0; k < 28; ++k) n[k] = "not used";
  for (std::size_t k = 0; k < 7; ++k) n[k] = used[k];
  n[20] = "SX";
  n[21] = "SY";
  n[22] = "SZ";
  return n;
}();

muon_line fault_line(std::string why) {
  muon_line m;
  m.what = muon_line::kind::fault;
  m.fault = std::move(why);
  return m;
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

muon_file_layout muon_file_layout_of(std::string_view name) {
  if (name == "VDstop_DS_436_12000.dat") return muon_file_layout::tamsora;
  if (name.find("particles") != std::string_view::npos) return muon_file_layout::zelmar;
  return muon_file_layout::snapshot;
}

muon_line muon_line_parser::parse(const std::string& line) {
  switch (layout_) {
    case muon_file_layout::tamsora:
      return tamsora(line);
    case muon_file_layout::zelmar:
      return zelmar(line);
    case muon_file_layout::snapshot:
      break;
  }
  return snapshot(line);
}

muon_line muon_line_parser::snapshot(const std::string& line) {
  muon_line m;
  if (head_has(line, 3, '!') || head_has(line, 3, '#') || head_blank(line, 10)) {
    if (line.find("s_x") != std::string::npos) spin_layout_ = true;
    return m;
  }
  std::array<double, 14> v{};
  const int n_fields = spin_layout_ ? 14 : 10;
  for (int k = 0; k < n_fields; ++k)
    if (std::string why = field_fault(snapshot_text(line, k), v[static_cast<std::size_t>(k)]); !why.empty())
      return fault_line(snapshot_field(k) + ": " + why);
  // What the muon keeps: the number, t and z (drawn again) may be anything.
  for (const int k : {1, 2, 3, 4, 5, 6, 8, 10, 11, 12, 13})
    if (k < n_fields && !std::isfinite(v[static_cast<std::size_t>(k)]))
      return fault_line(snapshot_field(k) + ": \"" + std::string(sim_utils::trim_blanks(snapshot_text(line, k))) +
                        "\" is not finite");
  m.what = muon_line::kind::muon;
  m.jx = v[1];
  m.jy = v[2];
  for (std::size_t k = 0; k < 6; ++k) m.vec[k] = v[3 + k];
  m.t = m.t_file = v[9];
  if (spin_layout_) {
    m.has_s = m.has_spin = true;
    m.s = v[10];
    m.spin = {v[11], v[12], v[13]};
  }
  return m;
}

muon_line muon_line_parser::tamsora(const std::string& line) const {
  muon_line m;
  if (head_has(line, 3, '!')) return m;
  std::array<double, 9> v{};
  if (std::string why = free_form_fault(line, v.data(), tamsora_names); !why.empty()) return fault_line(why);
  const double p = std::sqrt(v[5] * v[5] + v[6] * v[6] + v[7] * v[7]);
  m.vec = {v[0] / 1000, v[1] / 1000, v[2] / 1000, v[3] / 1000, v[4] / 1000, (p - p0) / p0};
  if (std::string why = not_finite({{m.vec[0], "x", "number 1"},
                                    {m.vec[1], "x'", "number 2"},
                                    {m.vec[2], "y", "number 3"},
                                    {m.vec[3], "y'", "number 4"},
                                    {m.vec[5], "the relative momentum", "numbers 6-8"}});
      !why.empty())
    return fault_line(why);
  m.what = muon_line::kind::muon;
  m.t = v[8] * ns;
  m.t_file = v[8];
  return m;
}

muon_line muon_line_parser::zelmar(const std::string& line) const {
  muon_line m;
  if (head_has(line, 3, '#') || head_blank(line, 10)) return m;
  std::array<double, 28> v{};
  if (std::string why = free_form_fault(line, v.data(), zelmar_names); !why.empty()) return fault_line(why);
  // Past the time window (or no time at all): no muon of the ensemble.
  if (!(v[6] <= zelmar_t_max)) return m;
  const double p = std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]);
  m.vec = {v[0] / 1000, v[3] / v[5], v[1] / 1000, v[4] / v[5], v[2] / 1000, (p - p0) / p0};
  m.spin = {v[20], v[21], v[22]};
  if (std::string why = not_finite({{m.vec[0], "x", "number 1 (X)"},
                                    {m.vec[1], "x' = PX/PZ", "numbers 4 and 6"},
                                    {m.vec[2], "y", "number 2 (Y)"},
                                    {m.vec[3], "y' = PY/PZ", "numbers 5 and 6"},
                                    {m.vec[5], "the relative momentum", "numbers 4-6"},
                                    {m.spin[0], "the spin's x", "number 21 (SX)"},
                                    {m.spin[1], "the spin's y", "number 22 (SY)"},
                                    {m.spin[2], "the spin's z", "number 23 (SZ)"}});
      !why.empty())
    return fault_line(why);
  m.what = muon_line::kind::muon;
  m.has_spin = true;
  m.t = v[6] * ns;
  m.t_file = v[6];
  return m;
}

std::string too_few_muons(int held, int wanted) {
  return "holds " + std::to_string(held) + " muons, fewer than the " + std::to_string(wanted) + " of NMUONS";
}

std::string muon_file_fault(const std::string& name, int n, long long passes) {
  const muon_file_layout layout = muon_file_layout_of(name);
  // A first read that turns the spin layout on leaves it on for the next.
  bool spin_layout = phase_space_spin_layout;
  for (int read = 1; read <= 2; ++read) {
    input_file in{name};
    if (!in.is_open()) return in.why();
    muon_line_parser parser(layout, spin_layout);
    int count = 0;
    std::string line;
    int ios = 0;
    while (count < n && (ios = in.next(line)) == 0) {
      const muon_line m = parser.parse(line);
      if (m.what == muon_line::kind::fault) return "line " + std::to_string(in.line_number()) + ": " + m.fault;
      if (m.what == muon_line::kind::muon) ++count;
    }
    if (ios > 0) return in.why();
    if (count < n) return too_few_muons(count, n);
    if (passes < 2 || spin_layout || !parser.spin_layout()) break;
    spin_layout = true;
  }
  return {};
}

namespace {

// Reads up to n muons of the open unit into muons 1, 2, ...: their count, or
// what it has at a bad line, which ends the run (see bad_line).
template <class Take>
int read_lines(int unit, int n, muon_file_layout layout, std::string_view reader, Take take) {
  muon_line_parser parser(layout, phase_space_spin_layout);
  int count = 0;
  std::string line;
  while (count < n && next_line(unit, line)) {
    const muon_line m = parser.parse(line);
    phase_space_spin_layout = parser.spin_layout();
    if (m.what == muon_line::kind::fault) {
      bad_line(reader, unit, m.fault);
      return count;
    }
    if (m.what == muon_line::kind::muon) take(++count, m);
  }
  return count;
}

}  // namespace

int read_phase_space(int unit, int n, muon_array& muons) {
  const int count = read_lines(unit, n, muon_file_layout::snapshot, "read_phase_space", [&](int k, const muon_line& l) {
    auto& m = muons(k);
    m.jx = l.jx;
    m.jy = l.jy;
    m.coord.vec = l.vec;
    m.coord.t = l.t;
    if (l.has_s) m.coord.s = l.s;
    if (l.has_spin) m.coord.spin = l.spin;
  });
  report_read(" particles read from unit ", count, unit);
  return count;
}

int read_vmuons(int unit, int n, muon_array& muons) {
  double t_sum = 0;
  const int count = read_lines(unit, n, muon_file_layout::tamsora, "read_vmuons", [&](int k, const muon_line& l) {
    auto& c = muons(k).coord;
    c.vec = l.vec;
    c.t = l.t;
    t_sum += l.t_file;
  });
  if (count == n && count > 0) centre_times(muons, count, t_sum);
  report_read(" particles read from Tamsoras file unit ", count, unit);
  return count;
}

int read_dmuons(int unit, int n, muon_array& muons, std::string_view, double) {
  double t_sum = 0;
  const int count = read_lines(unit, n, muon_file_layout::zelmar, "read_dmuons", [&](int k, const muon_line& l) {
    auto& c = muons(k).coord;
    c.vec = l.vec;
    c.t = l.t;
    c.spin = l.spin;
    t_sum += l.t_file;
  });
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
