#include "q-5/code/ring/radial_field_steering.hpp"

#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/lat_ele_locator.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/result_files.hpp"
#include "q-5/code/record/run_print.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }
void log(std::string_view line) { record_io::write_record(lun_quad_params, line); }

// A set-up that cannot go on: its fatal message, then the error stop when it
// is on.
void stop_run(std::string_view fault) { run_fail("set_dipole_params", fault); }

// The grid scales of the element, on standard output or in the file of the
// quadrupole settings (through the unit layer's formatted writer, which
// refuses a number that is not finite).
void write_scales(int unit, const kesp::ele_struct& ele) {
  static const record_io::compiled_format f("(2a,1x,2es12.4)");
  static constexpr std::string_view names[] = {"", "", "grid 1 scale", "grid 2 scale"};
  const std::string name = name40(ele.name);
  const record_io::item items[] = {"set_dipole_params ", std::string_view(name), ele.grid_field(1).field_scale,
                                   ele.grid_field.size() >= 2 ? ele.grid_field(2).field_scale : 0.0};
  record_io::write_formatted(unit, f, std::span(items).first(ele.grid_field.size() >= 2 ? 4 : 3), names);
}

// Why a gridded element named ...FREE... cannot be set: it needs its
// second grid for the radial field, scaled as B_RADIAL says.
std::string free_element_fault(const kesp::ele_struct& ele) {
  const int n_grid = ele.grid_field.size();
  if (n_grid != 2)
    return "the element " + ele.name + " has " + std::to_string(n_grid) +
           " field grids: an element named ...FREE... needs 2, the second for the radial field";
  const double g2 = ele.grid_field(2).field_scale;
  if (std::abs(g2 - b_radial) > radial_field_tolerance)
    return "inconsistent radial field: B_radial = " + message_value(b_radial) + " but the second field grid of " +
           ele.name + " is scaled by " + message_value(g2);
  return {};
}

}  // namespace

std::string dipole_setup_fault(const kesp::lat_struct& lat, int ix_branch) {
  const kesp::branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  for (int ie = 1; ie <= *branch.n_ele_track; ++ie) {
    const kesp::ele_struct& ele = branch.ele[ie];
    if (!ele.grid_field.allocated || ele.grid_field.size() < 1) continue;
    if (ele.name.find("FREE") == std::string::npos) continue;
    if (std::string fault = free_element_fault(ele); !fault.empty()) return fault;
  }
  return {};
}

void set_dipole_params(kesp::lat_struct& lat, int ix_branch, double d) {
  dipole_params_state& s = dipole_params_com;
  kesp::branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  const int n_track = *branch.n_ele_track;
  // An element is saved when first seen with a grid, so that no scale is
  // ever taken from one that was already scaled.
  const auto n_slots = static_cast<std::size_t>(n_track) + 1;
  if (s.first_call) {
    s.start_scale.assign(n_slots, 0.0);
    s.saved.assign(n_slots, false);
  } else if (s.start_scale.size() < n_slots) {
    s.start_scale.resize(n_slots, 0.0);
    s.saved.resize(n_slots, false);
  }

  // Only a field change asked for misses an element without grids: said
  // once, the elements one a line.
  std::vector<std::string> unscaled;
  const auto say_unscaled = [&unscaled, d] {
    if (unscaled.empty()) return;
    unscaled.insert(unscaled.begin(), "DELTA_B = " + message_value(d) +
                                          " scales the main field grid (grid 1) of the ring's elements; these have "
                                          "none and keep their field:");
    sim_utils::out_io(sim_utils::s_warn, "set_dipole_params", std::span<const std::string>(unscaled));
    unscaled.clear();
  };
  for (int ie = 1; ie <= n_track; ++ie) {
    kesp::ele_struct& ele = branch.ele[ie];
    if (!ele.grid_field.allocated || ele.grid_field.size() < 1) {
      if (d != 0)
        unscaled.push_back(record_io::format_line(
            "(a16,a)", {name40(ele.name), " does not have an associated grid_field and cannot be scaled"}));
      continue;
    }
    say_unscaled();
    const auto k = static_cast<std::size_t>(ie);
    if (!s.saved[k]) {
      s.start_scale[k] = ele.grid_field(1).field_scale;
      s.saved[k] = true;
    }
    ele.grid_field(1).field_scale = (d + 1) * s.start_scale[k];
    write_scales(record_io::stdout_unit, ele);

    if (ele.name.find("FREE") == std::string::npos) continue;
    log(record_io::format_line("(/,2a)", {"Element ", name40(ele.name)}));
    if (const std::string fault = free_element_fault(ele); !fault.empty()) {
      s.first_call = false;
      return stop_run(fault);
    }
    write_scales(lun_quad_params, ele);
  }
  say_unscaled();
  s.first_call = false;
}

void set_steering(kesp::lat_struct& lat, std::span<const std::string> names, std::span<const double> kicks) {
  sim_utils::bounded_array<kesp::ele_ref_struct> hits;
  for (std::size_t i = 0; i < kicks.size(); ++i) {
    if (i >= names.size()) break;
    const std::string_view name = sim_utils::trim_trailing(names[i]);
    if (name.empty()) continue;
    int n_found = 0;
    bool err = false;
    kesp::lat_ele_locator(name, lat, hits, n_found, &err);
    if (n_found < 1) continue;
    kesp::ele_struct& ele = *hits(1).ele;
    ele.value[kesp::kick] = kicks[i];
    put(record_io::format_line("(a4,a16,a2,es12.4,3a16,es12.4)",
                               {"Set ", name, ": ", kicks[i], "  ele%name = ", name40(ele.name), " ele%value(kick$) = ",
                                ele.value[kesp::kick]}));
  }
}

}  // namespace q5
