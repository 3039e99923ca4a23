#include "q-5/code/ring/field_integral_tracking.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_all.hpp"
#include "q-5/code/record/result_files.hpp"
#include "kesp/code/track_records.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"

namespace q5 {

namespace {

// Kept from call to call so that a pass allocates nothing once warm; emptied
// before every element.
kesp::track_struct& track_record() {
  static kesp::track_struct track;
  return track;
}

// Verbose listing, formatted into kept storage.
struct step_listing {
  record_io::compiled_format step{"(i10, 1x, a, 1x, i10, 1x, 8es12.4, 3es12.4)"};
  std::string name;  // the element name, whole, in 16 columns at least

  void put(std::string_view line) const { record_io::write_record(betacrosse_com.lun, line); }

  // Only the steps not later than `t_stop`.
  void write(int ix_ele, const kesp::ele_struct& ele, const kesp::track_struct& track, double t_stop) {
    put("#");
    put("");
    name16(ele.name, name);
    if (track.n_pt < 0) put("");
    for (int k = 0; k <= track.n_pt; ++k) {
      const kesp::track_point_struct& p = track.pt[static_cast<std::size_t>(k)];
      if (p.orb.t > t_stop) break;
      const auto& v = p.orb.vec;
      const auto& e = p.field.E;
      const record_io::item items[] = {ix_ele, std::string_view(name), k,    p.s_body, v[0], v[1], v[2], v[3],
                                       v[4],   v[5],                   p.orb.t, e[0],  e[1], e[2]};
      record_io::write_formatted(betacrosse_com.lun, step, items);
    }
    put("");
    put("#");
  }
};

step_listing& listing() {
  static step_listing l;
  return l;
}

}  // namespace

namespace {

const std::string& step_listing_head() {
  static const std::string head =
      header_line({{"Element", 10}, {"Name", 17}, {"step", 11}, {"s", 13}, {"x", 12}, {"xp", 12}, {"y", 12},
                   {"yp", 12}, {"z", 12}, {"pz", 12}, {"t", 12}, {"E_x", 12}, {"E_y", 12}, {"E_z", 12}});
  return head;
}

// Opened with its header unless open.
void open_step_listing() {
  if (betacrosse_com.lun != 0) return;
  const int lun = sim_utils::lunget();
  if (lun == 0) return;
  if (record_io::open_unit(lun, result_file_path("Trajectory_and_E.dat"), {.result = true}) != 0) return;
  betacrosse_com.lun = lun;
  record_io::write_record(lun, step_listing_head());
}

}  // namespace

void start_step_listing() {
  if (betacrosse_com.lun != 0) {
    record_io::write_record(betacrosse_com.lun, step_listing_head());
    return;
  }
  open_step_listing();
}

namespace {

// Whether em_field_calc gives the element's field from its description or a
// model. Others (Taylor maps, match elements, ...) have no field to give:
// asking for it would be a fatal error in a run that tracks them fine.
bool field_is_computable(const kesp::ele_struct& ele) {
  if (ele.value[kesp::l] == 0) return false;  // crossed in no time, and kicks there have no field
  if (ele.field_calc != kesp::kesp_standard) return ele.field_calc != kesp::no_field;
  switch (ele.key) {
    case kesp::drift: case kesp::marker: case kesp::patch: case kesp::monitor: case kesp::instrument:
    case kesp::rcollimator: case kesp::ecollimator: case kesp::pipe_k: case kesp::detector:
    case kesp::sbend: case kesp::quadrupole: case kesp::sextupole: case kesp::octupole: case kesp::solenoid:
    case kesp::sad_mult: case kesp::sol_quad: case kesp::kicker: case kesp::ac_kicker: case kesp::hkicker:
    case kesp::vkicker: case kesp::elseparator: case kesp::rfcavity: case kesp::lcavity: case kesp::e_gun:
      return true;
    default:
      return false;
  }
}

// The methods that record only the end points (the standard method, maps)
// store no field there: without it each step of an arc would add nothing.
// Such a point gets the element's field at its place and time, in the
// laboratory frame its coordinates are in.
void fill_missing_fields(kesp::ele_struct& ele, const kesp::lat_param_struct& param, kesp::track_struct& track) {
  if (track.n_pt < 0 || !field_is_computable(ele)) return;
  constexpr std::array<double, 3> none{};
  for (int k = 0; k <= track.n_pt; ++k) {
    kesp::track_point_struct& p = track.pt[static_cast<std::size_t>(k)];
    if (p.field.E != none || p.field.B != none) continue;
    kesp::em_field_calc(ele, param, p.s_body, p.orb, false, p.field);
  }
}

// Sums over the recorded steps of one element, each step taking the point at
// its end (the first point only gives the start time).
void add_element_sums(const kesp::track_struct& track, double b0, betacrosse_sum_struct& sum) {
  for (int k = 1; k <= track.n_pt; ++k) {
    const kesp::track_point_struct& p = track.pt[static_cast<std::size_t>(k)];
    const double dt = p.orb.t - track.pt[static_cast<std::size_t>(k - 1)].orb.t;
    const auto& v = p.orb.vec;
    const double x = v[0], px = v[1], py = v[3], pz = v[5];
    const double beta = p.orb.beta;
    const double ps = std::sqrt((1 + pz) * (1 + pz) - px * px - py * py);
    const double p_abs = std::sqrt(px * px + py * py + ps * ps);
    const double bx = px / p_abs, by = py / p_abs, bs = ps / p_abs;
    const auto& e = p.field.E;
    const auto& b = p.field.B;

    sum.beta_cross_e[0] += beta * dt * (py * e[2] - e[1] * ps);
    sum.beta_cross_e[1] += beta * dt * (e[0] * ps - px * e[2]);
    sum.beta_cross_e[2] += beta * dt * (e[1] * px - e[0] * py);

    const double w = beta * dt * beta * (px * b[0] + py * b[1] + ps * b[2]);
    sum.beta_dot_b[0] += w * px;
    sum.beta_dot_b[1] += w * py;
    sum.beta_dot_b[2] += w * ps;

    sum.beta_cross_b[0] += dt * (by * b[2] - b[1] * (1 - bs));
    sum.beta_cross_b[1] += dt * ((1 - bs) * b[0] - bx * b[2]);
    sum.beta_cross_b[2] += dt * (b[1] * bx - b[0] * by);

    sum.b_field[0] += dt * b[0];
    sum.b_field[1] += dt * (b[1] - b0);
    sum.b_field[2] += dt * b[2];

    sum.path_x_sum += x * dt;
    sum.beta_cross_e_time += dt;
  }
}

// to = from + s field by field; path_sum is carried, never summed.
void add_to_running(const betacrosse_sum_struct& from, const betacrosse_sum_struct& s, betacrosse_sum_struct& to) {
  for (std::size_t j = 0; j < 3; ++j) {
    to.beta_cross_e[j] = from.beta_cross_e[j] + s.beta_cross_e[j];
    to.beta_dot_b[j] = from.beta_dot_b[j] + s.beta_dot_b[j];
    to.b_field[j] = from.b_field[j] + s.b_field[j];
    to.beta_cross_b[j] = from.beta_cross_b[j] + s.beta_cross_b[j];
  }
  to.beta_cross_e_time = from.beta_cross_e_time + s.beta_cross_e_time;
  to.path_sum = from.path_sum;
  to.path_x_sum = from.path_x_sum + s.path_x_sum;
}

}  // namespace

void track_all_int_efield(kesp::lat_struct& lat, std::vector<kesp::coord_struct>& orbit, int ix_branch,
                          int* track_state, std::vector<betacrosse_sum_struct>& sumbetacrosse, bool* err_flag,
                          std::vector<kesp::coord_struct>* lord_orbit, std::optional<bool> betacrosse_verbose,
                          double list_until) {
  kesp::branch_struct& branch = kesp::track_all_begin(lat, orbit, ix_branch, track_state, err_flag);
  if (betacrosse_verbose.has_value()) betacrosse_com.verbose = *betacrosse_verbose;
  const int n_track = *branch.n_ele_track;

  // Every element's entry must exist, whatever the caller handed in.
  const auto n_entries = static_cast<std::size_t>(*branch.n_ele_max) + 1;
  if (sumbetacrosse.size() < n_entries) sumbetacrosse.resize(n_entries);
  std::fill(sumbetacrosse.begin(), sumbetacrosse.end(), betacrosse_sum_struct{});

  if (betacrosse_com.first_call) {
    if (betacrosse_com.verbose) open_step_listing();
    betacrosse_com.first_call = false;
    betacrosse_com.b0 = 0;
    for (int i = 1; i <= n_track; ++i) {
      if (branch.ele[i].name != "AFREE") continue;
      betacrosse_com.b0 = kesp::value_of_attribute(branch.ele[i], "B_FIELD");
      break;
    }
  }
  // The listing is written only when it was opened at the first call.
  const bool verbose = betacrosse_com.verbose && betacrosse_com.lun != 0;

  kesp::track_struct& track = track_record();
  for (int i = 1; i <= n_track; ++i) {
    track.n_pt = -1;
    bool err = false;
    kesp::ele_struct& ele = branch.ele[i];
    kesp::track1(orbit[static_cast<std::size_t>(i - 1)], ele, *branch.param, orbit[static_cast<std::size_t>(i)],
                 &track, &err);
    fill_missing_fields(ele, *branch.param, track);

    // An element the particle left the ring before has no block.
    const bool listed = verbose && !(track.n_pt >= 0 && track.pt[0].orb.t > list_until);
    if (listed) listing().write(i, ele, track, list_until);
    betacrosse_sum_struct s;
    add_element_sums(track, betacrosse_com.b0, s);
    add_to_running(sumbetacrosse[static_cast<std::size_t>(i - 1)], s, sumbetacrosse[static_cast<std::size_t>(i)]);
    if (listed) listing().put("#");
    // A method that computes no field at its points leaves the field stored
    // there; it must not be the previous element's, so that a point without
    // one is known.
    for (int k = 0; k <= track.n_pt; ++k) track.pt[static_cast<std::size_t>(k)].field = kesp::em_field_struct{};

    if (kesp::track_all_stopped(orbit, i, n_track, err, track_state, err_flag)) break;
  }

  kesp::track_all_lord_orbits(lat, orbit, ix_branch, lord_orbit);
}

betacrosse_sum_struct sums_to_time(kesp::ele_struct& ele, const kesp::lat_param_struct& param,
                                   kesp::track_struct& track, const betacrosse_sum_struct& before, double t_end,
                                   const kesp::coord_struct& at_end) {
  fill_missing_fields(ele, param, track);
  kesp::track_struct part;
  int k = 0;
  while (k < track.n_pt && track.pt[static_cast<std::size_t>(k + 1)].orb.t <= t_end) ++k;
  if (track.n_pt >= 0) part.pt.assign(track.pt.begin(), track.pt.begin() + k + 1);
  if (k < track.n_pt) {
    const kesp::track_point_struct& a = track.pt[static_cast<std::size_t>(k)];
    kesp::track_point_struct end = track.pt[static_cast<std::size_t>(k + 1)];
    const double dt = end.orb.t - a.orb.t;
    const double f = dt > 0 ? (t_end - a.orb.t) / dt : 0;
    end.s_body = (1 - f) * a.s_body + f * end.s_body;
    end.orb = at_end;
    end.orb.t = t_end;
    part.pt.push_back(end);
  }
  part.n_pt = static_cast<int>(part.pt.size()) - 1;
  betacrosse_sum_struct s;
  add_element_sums(part, betacrosse_com.b0, s);
  betacrosse_sum_struct to;
  add_to_running(before, s, to);
  return to;
}

}  // namespace q5
