#include "q-5/code/injection/incident_orbit.hpp"

#include <cmath>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/track_all.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/required_elements.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

using vec2 = std::array<double, 2>;

constexpr double h_step = 1e-6;
// Single-precision constants of the search, widened.
constexpr double tolerance = 1e-8f;
constexpr double nominal_width = 0.009f;
// The search has no natural end when it does not converge.
constexpr int max_steps = 100;

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

void put_format(std::string_view format, std::initializer_list<record_io::item> items) {
  put(record_io::format_line(format, items));
}

std::string pad40(const std::string& name) {
  return name.size() >= 40 ? name.substr(0, 40) : name + std::string(40 - name.size(), ' ');
}

void mark_branch(kesp::branch_struct& branch, const char* mark) {
  for (int i = 1; i <= *branch.n_ele_track; ++i) branch.ele[i].alias = mark;
}

// Tracks branch 0 from (x, px) = x0 with the rest of orbit[0] as it stands;
// (x, px) at the end element.
vec2 end_point(kesp::lat_struct& lat, std::vector<kesp::coord_struct>& orbit, int ix_end, const vec2& x0,
               int* track_state = nullptr, bool* err_flag = nullptr) {
  orbit[0].vec[0] = x0[0];
  orbit[0].vec[1] = x0[1];
  kesp::track_all(lat, orbit, 0, track_state, err_flag);
  return {orbit[static_cast<std::size_t>(ix_end)].vec[0], orbit[static_cast<std::size_t>(ix_end)].vec[1]};
}

void print_step(int k, const vec2& x0, const vec2& y0, const vec2& delta) {
  put_format("(i10, 2(1x, 6es12.4), 1x, 2es12.4)", {k, x0[0], x0[1], y0[0], y0[1], delta[0], delta[1]});
}

}  // namespace

void optimize_incident(const kesp::coord_struct& start, kesp::lat_struct& lat, const initial_offsets_struct& target,
                       kesp::coord_struct& result) {
  kesp::branch_struct& branch = lat.branch[0];
  std::vector<kesp::coord_struct> orbit;
  kesp::reallocate_coord_n(orbit, *branch.n_ele_max);
  const vec2 goal = {inflector_width - nominal_width + target.x_mean, target.pxmean};

  int ix_end = -1;
  for (int i = 1; i <= *branch.n_ele_track; ++i) {
    if (branch.ele[i].name.find("MARK_INFLECTOR_DS") != std::string::npos) ix_end = i;
  }
  if (ix_end < 0) {
    // Nothing to aim at: the start is the best answer there is.
    sim_utils::out_io(sim_utils::s_warn, "optimize_incident",
                      missing_element_fault(lat, "MARK_INFLECTOR_DS",
                                            "OPT_INCIDENT = T aims the orbit at (the inflector's end): the start is kept",
                                            true));
    result = start;
    return;
  }
  put(record_io::list_directed_line(
      {" element at end of injection line = ", std::string_view(pad40(branch.ele[ix_end].name))}));

  orbit[0] = start;
  mark_branch(branch, "Record");

  vec2 x0 = {start.vec[0], start.vec[1]};
  vec2& delta = optimize_incident_com.delta;
  int track_state = 0;
  bool err_flag = false;
  vec2 y0 = end_point(lat, orbit, ix_end, x0, &track_state, &err_flag);
  put_format("(a, 1x, l, 1x, a, 1x, i10)", {" Optimize_Incident: err_flag = ", err_flag, " track_state = ", track_state});

  int k = 1;
  put_format("(i10, 2(6es12.4))", {k, x0[0], x0[1], y0[0], y0[1]});
  put_format("(a, 2es12.4)", {" end_orb%vec(1:2) = ", goal[0], goal[1]});

  while (std::abs(y0[0] - goal[0]) > tolerance || std::abs(y0[1] - goal[1]) > tolerance) {
    if (k > max_steps) {
      sim_utils::out_io(sim_utils::s_warn, "optimize_incident",
                        "no convergence after " + std::to_string(max_steps) + " steps: the last start is taken");
      break;
    }
    // Derivative matrix by forward differences, column j from a step in
    // start coordinate j.
    double dydx[2][2];
    for (int j = 0; j < 2; ++j) {
      vec2 xp = x0;
      xp[static_cast<std::size_t>(j)] += h_step;
      const vec2 y1 = end_point(lat, orbit, ix_end, xp);
      dydx[0][j] = (y1[0] - y0[0]) / h_step;
      dydx[1][j] = (y1[1] - y0[1]) / h_step;
    }
    const double det = dydx[0][0] * dydx[1][1] - dydx[0][1] * dydx[1][0];
    if (det == 0) {
      sim_utils::out_io(sim_utils::s_fatal, "optimize_incident",
                        "the transfer matrix to MARK_INFLECTOR_DS has no inverse: no start reaches "
                        "INFLECTOR_END_TARGET");
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      mark_branch(branch, "No");
      result = start;
      return;
    }
    const double m[2][2] = {{dydx[1][1] / det, -dydx[0][1] / det}, {-dydx[1][0] / det, dydx[0][0] / det}};
    const vec2 miss = {y0[0] - goal[0], y0[1] - goal[1]};
    delta = {-(m[0][0] * miss[0] + m[0][1] * miss[1]), -(m[1][0] * miss[0] + m[1][1] * miss[1])};
    x0 = {x0[0] + delta[0], x0[1] + delta[1]};
    ++k;

    y0 = end_point(lat, orbit, ix_end, x0, &track_state, &err_flag);
    if (err_flag || track_state >= 0)
      sim_utils::out_io(sim_utils::s_warn, "optimize_incident", "the muon of this step is lost on the way");
    print_step(k, x0, y0, delta);
  }

  result = start;
  result.vec[0] = x0[0];
  result.vec[1] = x0[1];
  print_step(k, x0, y0, delta);
  mark_branch(branch, "No");
}

}  // namespace q5
