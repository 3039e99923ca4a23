// Aperture tracking in normalised coordinates: emittances raised iteration by
// iteration until the particle is lost or leaves the normalised aperture, with
// smear, tunes from the phase advance and the resonances near them.

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/optics/s_fitting.hpp"
#include "vok/optics/s_fitting_work.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace vok::s_fitting {

namespace {

namespace pc = precision_constants;
namespace tl = tpsalie;
namespace ss = s_status;
using vec = std::array<double, 6>;
using sim_utils::bounded_array;
constexpr int trace_unit = 80;

// Kept between calls: map mode shows the tunes of the last orbit-mode call.
std::array<double, 2> TUNENEW{};

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

const record_io::compiled_format& six_fields() {
  static const record_io::compiled_format f("(6(1x,d18.11))");
  return f;
}
const record_io::compiled_format& nine_fields() {
  static const record_io::compiled_format f("(9(1x,d18.11))");
  return f;
}

void refuse(const std::string& text) {
  pc::set_messagelost(text);
  say({" " + pc::messagelost});
  pc::check_stable = false;
}

struct iteration_record {
  std::array<double, 2> jmax{}, jmin{}, emit{};
  double smear(int i) const { return 2.0 * (jmax[i] - jmin[i]) / (jmax[i] + jmin[i]); }
};

void radius_lines(const iteration_record& r) {
  say({"     MAXIMUM RADIUS SQUARE = ", r.jmax[0], r.jmax[1]});
  say({"      MAXIMUM/INITIAL = ", r.jmax[0] / r.emit[0], r.jmax[1] / r.emit[1]});
  say({"     MINIMUM RADIUS SQUARE = ", r.jmin[0], r.jmin[1]});
  say({"      MINIMUM/INITIAL = ", r.jmin[0] / r.emit[0], r.jmin[1] / r.emit[1]});
  say({"     SMEAR = ", r.smear(0), r.smear(1)});
}

// n Q1 + m Q2 for n in 0..order, m in -order..order (n + m = 0 left out),
// marked when within 1/nturn of an integer.
void resonance_listing(int unit, int order, const std::array<double, 2>& q, int nturn) {
  for (int n = 0; n <= order; ++n)
    for (int m = -order; m <= order; ++m) {
      if (n + m == 0) continue;
      const double v = n * q[0] + m * q[1];
      if (std::abs(v - std::round(v)) < 1.0 / nturn)
        record_io::write_record(unit, record_io::list_directed_line({n, m, v, " <--- here "}));
      else
        record_io::write_record(unit, record_io::list_directed_line({n, m, v}));
    }
}

// Average advance of the phases of the two planes over the stable turns.
std::array<double, 2> tunes_of(const bounded_array<std::array<double, 6>>& t, int nturn) {
  constexpr double twopi = 6.283185307179586;
  std::array<double, 2> tot{};
  for (int i = 0; i < 2; ++i) {
    const auto phase = [&](int l) {
      const auto& r = t(l);
      double p = std::atan2(-r[static_cast<std::size_t>(2 * i + 1)], r[static_cast<std::size_t>(2 * i)]) / twopi;
      return p < 0 ? p + 1 : p;
    };
    double sum = 0;
    for (int l = 1; l <= nturn; ++l) {
      double d = phase(l) - phase(l - 1);
      if (d < 0) d += 1;
      sum += d;
    }
    tot[static_cast<std::size_t>(i)] = sum / nturn;
  }
  return tot;
}

// The one-turn map of map mode, compiled; released on every path.
struct map_tree {
  tl::tree t{};
  bool made = false;
  ~map_tree() {
    if (made) tl::killtree(t);
  }
};

// The order written in a map file's series headers ("NO = n").
// Read as every input file is: a regular file alone, never a FIFO waited on.
bool order_of_file(const std::string& name, int& no) {
  int mf = 0;
  file_handler::kanalnummer(mf);
  if (record_io::open_unit(mf, name,
                           {.status = record_io::file_status::old,
                            .action = record_io::file_action::read,
                            .regular_only = true}) != 0) {
    const std::string why = record_io::input_file_refusal(name);
    refuse("cannot read the one-turn map: " + name + (why == "does not exist" ? " is missing" : ": " + why));
    return false;
  }
  std::string l;
  long bad_line = 1;  // no header at all is told at the first line
  bool found = false;
  for (long line = 1; !found && record_io::read_record(mf, l) == 0; ++line) {
    const std::size_t p = l.find("NO =");
    if (p == std::string::npos) continue;
    try {
      no = std::stoi(l.substr(p + 4));
      found = true;
    } catch (const std::exception&) {
      bad_line = line;
      break;
    }
  }
  record_io::close_unit(mf);
  if (!found) refuse("no Taylor order in " + name + " at line " + std::to_string(bad_line));
  return found;
}

bool load_map(map_tree& monkey, const vec& closed, bool terminal) {
  say({" give no "});
  int no = 0;
  if (!detail::map_mode_order(terminal, no)) return false;
  polymorphic_complextaylor::init_map_cp(no, 2, 0);
  tl::damap id;
  tl::allocmap(id);
  const bool ok = detail::read_map_file(id);
  if (ok) {
    tl::dpokmap(id, closed);
    tl::alloctree(monkey.t);
    monkey.made = true;
    tl::treemap(monkey.t, id);
  }
  tl::killmap(id);
  return ok;
}

}  // namespace

bool detail::map_mode_order(bool terminal, int& no) {
  if (!terminal) return order_of_file("map.dat", no);
  const std::array<record_io::read_target, 1> t = {&no};
  pause_answer("map_mode_order: give no", t);
  return true;
}

void track_aperture(layout& ring, const internal_state& state, beta_table& beta, double& dbeta,
                    std::array<double, 2>& tune_ref, int ib, int n_iter, std::array<double, 6>& emit_scan,
                    const std::array<double, 2>& aper, int loc, int nturn, std::string_view file_turns,
                    std::string_view file_tunes, std::string_view file_smear, int res_order) {
  const internal_state STATE = state + ss::nocavity0 + ss::delta0 + ss::only_4d0 - ss::radiation0;
  bounded_array<std::array<double, 6>> turn_table, stable_turn_table;
  bounded_array<std::array<double, 8>> iteration_table;
  for (auto* t : {&turn_table, &stable_turn_table}) {
    t->lb = 0;
    t->v.assign(static_cast<std::size_t>(nturn + 1), {});
    t->allocated = true;
  }
  iteration_table.lb = 1;
  iteration_table.v.assign(static_cast<std::size_t>(std::max(n_iter, 0)), {});
  iteration_table.allocated = true;

  mat6 A{}, AI{}, MAT{};
  vec CLOSED{};
  fill_beta(ring, state, loc, beta, ib, dbeta, tune_ref, TUNENEW, &A, &AI, &MAT, &CLOSED);
  const std::string stars = " " + std::string(65, '*');
  record_io::write_record(record_io::stdout_unit, stars);
  say({"        Tracking with Normalized Aperture "});
  say({"        Tunes = ", TUNENEW[0], TUNENEW[1]});

  map_tree monkey;
  std::array<double, 100> xda{}, yda{};
  if (loc == 0 && !load_map(monkey, CLOSED, false)) return;

  std::array<double, 2> SCAT{}, SCAS{}, RA{}, TOT_TUNE{};
  vec XN{}, X{};
  iteration_record it;
  int tunes_unit = 0;
  file_handler::kanalnummer(tunes_unit, file_tunes);
  record_io::enable_default_file(trace_unit);
  const std::string percent = " " + std::string(49, '%');
  const auto nine = [&](int unit) {
    record_io::write_formatted(unit, nine_fields(),
                               {it.emit[0], it.emit[1], aper[0], aper[1], TUNENEW[0], TUNENEW[1], dbeta});
  };

  for (int k = 1;; ++k) {
    say({" iteration ", k});
    if (k == n_iter + 1) break;
    SCAT[0] = (emit_scan[2] * k + emit_scan[0]) / aper[0];
    SCAT[1] = (emit_scan[5] * k + emit_scan[1]) / aper[1];
    std::fill(turn_table.v.begin(), turn_table.v.end(), std::array<double, 6>{});
    for (int i = 0; i < 2; ++i) it.emit[static_cast<std::size_t>(i)] = aper[static_cast<std::size_t>(i)] * SCAT[static_cast<std::size_t>(i)];
    XN = {};
    it.jmax = {0, 0};
    it.jmin = {1e38, 1e38};
    record_io::write_record(record_io::stdout_unit, percent);
    say({" Initial emit = ", it.emit[0], it.emit[1], " scale = ", SCAT[0], SCAT[1]});
    record_io::write_record(record_io::stdout_unit, percent);
    XN[1] = std::sqrt(it.emit[0]);
    XN[3] = std::sqrt(it.emit[1]);
    for (int i = 0; i < 6; ++i) {
      double s = 0;
      for (int j = 0; j < 6; ++j) s += A[i][j] * XN[j];
      X[i] = s + CLOSED[i];
    }
    say({" INITIAL X"});
    record_io::write_formatted(record_io::stdout_unit, six_fields(), {X[0], X[1], X[2], X[3], X[4], X[5]});
    turn_table(0) = {XN[0], XN[1], XN[2], XN[3], it.emit[0], it.emit[1]};

    int f = 0;
    for (int l = 1; l <= nturn; ++l) {
      if (loc != 0) {
        f = s_tracking::track_layout_flag_r1f(ring, X, loc, STATE);
      } else {
        std::copy_n(X.begin(), 4, xda.begin());
        tl::pushtree(monkey.t, std::span<const double>(xda.data(), 4), std::span<double>(yda.data(), 4));
        std::copy_n(yda.begin(), 4, X.begin());
      }
      record_io::write_record(trace_unit, record_io::list_directed_line({X[0], X[1], X[2], X[3]}));
      if (f != 0) break;
      for (int i = 0; i < 6; ++i) {
        double s = 0;
        for (int j = 0; j < 6; ++j) s += AI[i][j] * (X[j] - CLOSED[j]);
        XN[i] = s;
      }
      RA[0] = XN[0] * XN[0] + XN[1] * XN[1];
      RA[1] = XN[2] * XN[2] + XN[3] * XN[3];
      for (std::size_t i = 0; i < 2; ++i) {
        it.jmax[i] = std::max(it.jmax[i], RA[i]);
        it.jmin[i] = std::min(it.jmin[i], RA[i]);
      }
      if (RA[0] > aper[0]) {
        f = 101;
        break;
      }
      if (RA[1] > aper[1]) {
        f = 102;
        break;
      }
      turn_table(l) = {XN[0], XN[1], XN[2], XN[3], RA[0], RA[1]};
    }
    radius_lines(it);
    iteration_table(k) = {it.emit[0], it.emit[1], it.jmin[0], it.jmin[1], it.jmax[0], it.jmax[1], it.smear(0),
                          it.smear(1)};
    if (f != 0) {
      say({f == 101   ? "          UNSTABLE AT X-NORMALIZED APERTURE "
           : f == 102 ? "          UNSTABLE AT Y-NORMALIZED APERTURE "
                      : "          UNSTABLE: DYNAMIC APERTURE "});
      break;
    }
    say({"          STABLE "});
    nine(record_io::stdout_unit);
    SCAS = SCAT;
    stable_turn_table.v = turn_table.v;
    TOT_TUNE = tunes_of(stable_turn_table, nturn);
    if (res_order >= 0) resonance_listing(record_io::stdout_unit, res_order, TOT_TUNE, nturn);
    record_io::write_record(tunes_unit, record_io::list_directed_line({" emit = ", it.emit[0], it.emit[1]}));
    record_io::write_record(tunes_unit, record_io::list_directed_line({" tunes = ", TOT_TUNE[0], TOT_TUNE[1]}));
    if (res_order >= 0) resonance_listing(tunes_unit, res_order, TOT_TUNE, nturn);
    if (std::abs(1.0 - SCAS[0]) <= emit_scan[2]) break;
  }

  int turns_unit = 0;
  file_handler::kanalnummer(turns_unit, file_turns);
  nine(turns_unit);
  for (int l = 0; l <= nturn; ++l) {
    const auto& r = stable_turn_table(l);
    record_io::write_formatted(turns_unit, six_fields(), {r[0], r[1], r[2], r[3], r[4], r[5]});
  }
  record_io::close_unit(turns_unit);
  record_io::close_unit(tunes_unit);

  int smear_unit = 0;
  file_handler::kanalnummer(smear_unit, file_smear);
  record_io::write_record(smear_unit,
                          record_io::list_directed_line(
                              {" ITERATION   EMIT0(1:2)  JMIN(1:2) JMAX(1:2) 2.0_dp*(JMAX-JMIN)/(JMAX+JMIN)"}));
  static const record_io::compiled_format row("(1x,i4,8(1x,d18.11))");
  for (int k = 1; k <= n_iter; ++k) {
    const auto& r = iteration_table(k);
    record_io::write_formatted(smear_unit, row, {k, r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]});
  }
  record_io::close_unit(smear_unit);

  emit_scan[0] = SCAS[0] * aper[0];
  emit_scan[1] = SCAS[1] * aper[1];
  emit_scan[3] = TUNENEW[0];
  emit_scan[4] = TUNENEW[1];
  radius_lines(it);
  record_io::write_record(record_io::stdout_unit, stars);
}

}  // namespace vok::s_fitting
