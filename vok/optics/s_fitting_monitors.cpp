// Beam-position-monitor records: allocation, counting at the quadrupoles or
// from the identity file, data by tracking or from reading files, cleaning.

#include "vok/optics/s_fitting_monitors.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_walk.hpp"

namespace vok::s_fitting_new {

namespace {

using record_io::item;

void say(std::initializer_list<item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void alloc2(sim_utils::array2d<double>& a, int m, int n) {
  a.m = m;
  a.n = n;
  a.v.assign(static_cast<std::size_t>(m) * static_cast<std::size_t>(n), 0.0);
  a.allocated = true;
}

void unit4(sim_utils::array2d<double>& a) {
  alloc2(a, 4, 4);
  for (int k = 1; k <= 4; ++k) a(k, k) = 1.0;
}

void free2(sim_utils::array2d<double>& a) { a = sim_utils::array2d<double>{}; }

int record_count() { return monitors.allocated ? monitors.size() : 0; }

void allocate_records(int count) {
  monitors = sim_utils::bounded_array<fibre_monitor_data>{};
  monitors.lb = 1;
  monitors.v.resize(static_cast<std::size_t>(count));
  monitors.allocated = true;
}

bool starts_with(const fibre& f, std::string_view prefix) { return f.mag->name.starts_with(prefix); }

// Characters 4-6 of the name as a number; none when one is not a digit.
std::optional<int> monitor_number(const std::string& name) {
  if (name.size() < 6) return std::nullopt;
  int number = 0;
  for (std::size_t c = 3; c < 6; ++c) {
    if (name[c] < '0' || name[c] > '9') return std::nullopt;
    number = 10 * number + (name[c] - '0');
  }
  return number;
}

// The next line that is not blank, read as integers; false at the end or on
// a line that does not hold them (told apart by `bad`).
bool read_ints(int unit, std::initializer_list<int*> targets, bool& bad) {
  std::string line;
  bad = false;
  do {
    const int rc = record_io::read_record(unit, line);
    if (rc != 0) {
      bad = rc > 0;
      return false;
    }
  } while (line.find_first_not_of(" \t") == std::string::npos);
  std::vector<record_io::read_target> t(targets.begin(), targets.end());
  const record_io::read_status s = record_io::list_read_string(line, t);
  bad = s.iostat != 0 || s.n_read != static_cast<int>(t.size());
  return !bad;
}

void say_bad_line(std::string_view routine, std::string_view file, long line, std::string_view what) {
  say({std::string(routine) + ": " + std::string(file) + " line " + std::to_string(line) + ": " + std::string(what)});
}

double row_average(const sim_utils::array2d<double>& a, int row, int n) {
  double s = 0;
  for (int t = 1; t <= n; ++t) s += a(row, t);
  return s / n;
}

}  // namespace

namespace detail {
bool usable_monitor(int i) { return i >= 1 && i <= record_count() && monitors(i).valid; }
}  // namespace detail

void alloc_fibre_monitor_data(fibre_monitor_data& d, int n, fibre* f) {
  const int turns = std::max(n, 0);
  d.fib = f;
  d.counter = 0;
  d.plane = 0;
  alloc2(d.data, 4, turns);
  alloc2(d.raw, 2, turns);
  alloc2(d.phase, 4, turns);
  alloc2(d.normal, 4, turns);
  alloc2(d.moments, 4, 4);
  unit4(d.a);
  unit4(d.a_total);
  d.valid = true;
}

void kill_fibre_monitor_data(fibre_monitor_data& d) {
  d.counter.reset();
  d.plane.reset();
  for (auto* a : {&d.data, &d.raw, &d.phase, &d.normal, &d.moments, &d.a, &d.a_total}) free2(*a);
  d.fib = nullptr;
  d.valid = false;
}

void runo_count_monitors(layout& r, int& count, std::optional<int> plane) {
  int total = 0;
  s_fitting::detail::for_fibres(r, [&](fibre& c, int) {
    if (starts_with(c, "QF") || starts_with(c, "QD")) ++total;
  });
  allocate_records(total);
  count = 0;
  s_fitting::detail::for_fibres(r, [&](fibre& c, int) {
    const bool qf = starts_with(c, "QF");
    if (!qf && !starts_with(c, "QD")) return;
    ++count;
    alloc_fibre_monitor_data(monitors(count), m_turn, &c);
    monitors(count).plane = plane.value_or(qf ? 1 : 2);
  });
}

void runo_count_vemst_monitors(layout& r, int& count, int plane) {
  static constexpr std::string_view id_file = "V_emst_monitor_id.txt";
  int unit = 0;
  file_handler::kanalnummer(unit, id_file);
  count = 0;
  const int n_fibres = r.n.value_or(0);
  int k = 0, id = 0;
  bool bad = false;
  while (count < n_fibres && read_ints(unit, {&k, &id}, bad)) ++count;
  if (bad) {
    say_bad_line("runo_count_vemst_monitors", id_file, record_io::record_number(unit), "two integers expected");
    record_io::close_unit(unit);
    count = 0;
    return;
  }
  say({count});
  std::vector<int> table(static_cast<std::size_t>(count) + 1, 0);
  record_io::rewind_unit(unit);
  for (int line = 1; line <= count; ++line) {
    read_ints(unit, {&k, &id}, bad);
    // the column is an index into the records
    if (k < 1 || k > count) {
      say_bad_line("runo_count_vemst_monitors", id_file, record_io::record_number(unit),
                   "column " + std::to_string(k) + " outside 1.." + std::to_string(count));
      record_io::close_unit(unit);
      count = 0;
      return;
    }
    table[static_cast<std::size_t>(k)] = id;
  }
  record_io::close_unit(unit);
  allocate_records(count);
  s_fitting::detail::for_fibres(r, [&](fibre& c, int) {
    if (!starts_with(c, "QF") && !starts_with(c, "QD")) return;
    const std::optional<int> number = monitor_number(c.mag->name);
    if (!number) return;
    for (int j = std::min(*number, count); j >= 1; --j) {
      if (table[static_cast<std::size_t>(j)] != *number) continue;
      alloc_fibre_monitor_data(monitors(j), m_turn, &c);
      monitors(j).plane = plane;
      break;
    }
  });
  // a listed number no quadrupole carries: arrays, but no data to hold
  for (int j = 1; j <= count; ++j) {
    if (monitors(j).fib != nullptr) continue;
    alloc_fibre_monitor_data(monitors(j), m_turn, nullptr);
    monitors(j).valid = false;
  }
}

void runo_track_monitors(layout& r, std::array<double, 6>& x, const s_status::internal_state& state) {
  std::array<double, 6> c = x;
  s_fitting::find_orbit_layout_noda(r, c, 1, &state, 1e-5, 1);
  say({" closed orbit "});
  say({c[0], c[1], c[2]});
  say({c[3], c[4], c[5]});
  for (int k = 0; k < 4; ++k) x[k] += c[k];
  std::vector<int> used;
  for (int j = 1; j <= record_count(); ++j)
    if (monitors(j).valid && monitors(j).fib != nullptr) used.push_back(j);
  if (used.empty() || r.start == nullptr) return;
  const int turns = monitors(used.front()).turns();
  for (int t = 1; t <= turns; ++t) {
    fibre* from = r.start;
    for (int j : used) {
      fibre_monitor_data& d = monitors(j);
      s_tracking::track_fibre_based_r(x, state, *from, d.fib);
      s_tracking::track_fibre_based_r(c, state, *from, d.fib);
      from = d.fib;
      if (t > d.turns()) continue;
      for (int k = 1; k <= 4; ++k) d.data(k, t) = x[k - 1] - c[k - 1];
      d.raw(1, t) = d.data(1, t);
      d.raw(2, t) = d.data(3, t);
    }
    s_tracking::track_fibre_based_r(x, state, *from, r.start);
    s_tracking::track_fibre_based_r(c, state, *from, r.start);
  }
}

void runo_read_r_vemst(std::string_view x_file, std::string_view y_file) {
  const int m = record_count();
  std::vector<double> xv(static_cast<std::size_t>(m)), yv(static_cast<std::size_t>(m));
  int ux = 0, uy = 0;
  file_handler::kanalnummer(ux, x_file);
  file_handler::kanalnummer(uy, y_file);
  const auto read_turn = [&](int unit, std::string_view file, std::vector<double>& v) {
    int i1 = 0, i2 = 0;
    std::vector<record_io::read_target> t{&i1, &i2};
    for (double& x : v) t.emplace_back(&x);
    const record_io::read_status s = record_io::list_read_unit(unit, t);
    if (s.iostat == 0) return true;
    say_bad_line("runo_read_r_vemst", file, record_io::record_number(unit) + (s.iostat < 0),
                 s.iostat < 0 ? "file ends early" : s.message);
    return false;
  };
  for (int i = 1; i <= m_turn + m_skip; ++i) {
    if (!read_turn(ux, x_file, xv) || !read_turn(uy, y_file, yv)) break;
    if (i <= m_skip) continue;
    const int t = i - m_skip;
    for (int j = 1; j <= m; ++j) {
      fibre_monitor_data& d = monitors(j);
      if (!d.valid || t > d.turns()) continue;
      d.data(1, t) = xv[static_cast<std::size_t>(j - 1)] / 1000.0;
      d.data(3, t) = yv[static_cast<std::size_t>(j - 1)] / 1000.0;
      d.raw(1, t) = d.data(1, t);
      d.raw(2, t) = d.data(3, t);
    }
  }
  say({m, "monitors "});
  for (int j = 1; j <= m; ++j) {
    fibre_monitor_data& d = monitors(j);
    if (!d.valid) continue;
    double sx = 0, sy = 0;
    for (int t = 1; t <= std::min(m_turn, d.turns()); ++t) {
      sx += std::abs(d.data(1, t));
      sy += std::abs(d.data(3, t));
    }
    if (sx < 1e-10 || sy < 1e-10) {
      say({" monitor ", j, " has no data "});
      d.valid = false;
    }
  }
  record_io::close_unit(ux);
  record_io::close_unit(uy);
}

void runo_average_r_vemst() {
  for (int j = 1; j <= record_count(); ++j) {
    fibre_monitor_data& d = monitors(j);
    if (!d.valid) continue;
    for (int t = 1; t <= d.turns(); ++t) {
      d.data(1, t) = d.raw(1, t);
      d.data(3, t) = d.raw(2, t);
    }
    const int n = std::min(m_turn, d.turns());
    if (n < 1) continue;
    const double ax = row_average(d.data, 1, n);
    const double ay = row_average(d.data, 3, n);
    say({"Averages ", ax, ay});
    for (int t = 1; t <= n; ++t) {
      d.data(1, t) -= ax;
      d.data(3, t) -= ay;
    }
  }
}

void scale_bpm() {
  if (!monitors.allocated) return;
  if (m_turn < 10) {
    say({" scale_bpm: fewer than 10 turns, nothing changed", m_turn});
    return;
  }
  const int c = m_turn / 10;
  for (int j = 1; j <= record_count(); ++j) {
    fibre_monitor_data& d = monitors(j);
    if (!d.valid || d.turns() < m_turn) continue;
    float s1x = 0, s1y = 0, s2x = 0, s2y = 0;
    for (int t = 1; t <= c; ++t) {
      s1x += static_cast<float>(std::abs(d.data(1, t)));
      s1y += static_cast<float>(std::abs(d.data(3, t)));
    }
    for (int t = m_turn - c + 1; t <= m_turn; ++t) {
      s2x += static_cast<float>(std::abs(d.data(1, t)));
      s2y += static_cast<float>(std::abs(d.data(3, t)));
    }
    if (s2x == 0 || s2y == 0) {
      say({" scale_bpm: monitor ", j, " has no late amplitude, nothing changed"});
      continue;
    }
    const float ax = (s1x / s2x - 1.0f) / static_cast<float>(m_turn - 1);
    const float ay = (s1y / s2y - 1.0f) / static_cast<float>(m_turn - 1);
    for (int t = 1; t <= m_turn; ++t) {
      d.data(1, t) *= static_cast<double>(1.0f + ax * static_cast<float>(t - 1));
      d.data(3, t) *= static_cast<double>(1.0f + ay * static_cast<float>(t - 1));
    }
  }
}

void runo_read_r(double y_factor, int i, std::optional<std::string_view> file, std::optional<int> turns,
                 std::optional<int> edge_turns) {
  const int n = turns.value_or(m_turn);
  const int k = edge_turns.value_or(0);
  if (!detail::usable_monitor(i)) {
    say({" runo_read_r: no valid monitor ", i});
    return;
  }
  fibre_monitor_data& d = monitors(i);
  if (n <= 1 || n > d.turns()) {
    say({" runo_read_r: turns outside 2..", d.turns(), ", nothing changed", n});
    return;
  }
  const auto remove_averages = [&] {
    const double ax = row_average(d.data, 1, n);
    const double ay = row_average(d.data, 3, n);
    say({"Averages ", ax, ay});
    return std::array<double, 2>{ax, ay};
  };
  if (file) {
    int unit = 0;
    file_handler::kanalnummer(unit, *file);
    std::vector<double> xs(static_cast<std::size_t>(n)), ys(xs.size());
    for (int t = 1; t <= n; ++t) {
      double skip = 0;
      const std::vector<record_io::read_target> targets{&skip, &skip, &skip, &skip, &xs[static_cast<std::size_t>(t - 1)],
                                                        &ys[static_cast<std::size_t>(t - 1)]};
      const record_io::read_status s = record_io::list_read_unit(unit, targets);
      if (s.iostat != 0) {
        say_bad_line("runo_read_r", *file, record_io::record_number(unit) + (s.iostat < 0),
                     s.iostat < 0 ? "file ends early" : s.message);
        record_io::close_unit(unit);
        return;
      }
    }
    record_io::close_unit(unit);
    for (int t = 1; t <= n; ++t) {
      d.data(1, t) = xs[static_cast<std::size_t>(t - 1)];
      d.data(3, t) = y_factor * ys[static_cast<std::size_t>(t - 1)];
    }
    const auto [ax, ay] = remove_averages();
    for (int t = 1; t <= n; ++t) {
      d.data(1, t) = (d.data(1, t) - ax) / 1000.0;
      d.data(3, t) = (d.data(3, t) - ay) / 1000.0;
    }
  }
  if (k < 1) return;
  const int kk = std::min(k, n);
  std::array<double, 2> ratio{};
  for (int p = 0; p < 2; ++p) {
    const int row = 2 * p + 1;
    double early = 0, late = 0;
    for (int t = 1; t <= kk; ++t) early += d.data(row, t) * d.data(row, t);
    for (int t = n - kk + 1; t <= n; ++t) late += d.data(row, t) * d.data(row, t);
    if (late == 0) {
      say({" runo_read_r: no late amplitude, not rescaled", i});
      return;
    }
    ratio[static_cast<std::size_t>(p)] = std::sqrt(early / late);
  }
  say({" scales ", ratio[0], ratio[1]});
  for (int t = 1; t <= n; ++t)
    for (int p = 0; p < 2; ++p) {
      const double rp = ratio[static_cast<std::size_t>(p)];
      d.data(2 * p + 1, t) *= ((rp - 1.0) * t + n - rp) / (n - 1);
    }
  const auto [ax, ay] = remove_averages();
  for (int t = 1; t <= n; ++t) {
    d.data(1, t) -= ax;
    d.data(3, t) -= ay;
  }
}

}  // namespace vok::s_fitting_new
