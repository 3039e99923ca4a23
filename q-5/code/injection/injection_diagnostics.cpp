#include "q-5/code/injection/injection_diagnostics.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/modules/twiss_and_track_mod.hpp"
#include "q-5/code/ring/floor_stepping.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/results/injection_line_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/results/single_particle_files.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

void track_write_backleg_trajectory(const kesp::lat_struct& lat, const std::vector<kesp::coord_struct>& orbit) {
  const int lun = sim_utils::lunget();
  if (lun == 0) return;
  const std::string path = result_file_path("track_backleg_inflector.dat");
  if (record_io::open_unit(lun, path, {.result = true}) != 0) {
    sim_utils::out_io(sim_utils::s_fatal, "track_write_backleg_trajectory",
                      "CANNOT OPEN " + path + ": " + record_io::last_error());
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }
  const kesp::branch_struct& branch = lat.branch[0];
  const int n_track = *branch.n_ele_track;
  const record_io::compiled_format line_format("(7es12.4, 1x, a)");
  std::vector<record_io::item> items;
  items.reserve(8);
  for (int i = 1; i <= n_track; ++i) {
    const kesp::ele_struct& ele = branch.ele[i];
    items.clear();
    items.emplace_back(ele.s);
    for (double v : orbit[static_cast<std::size_t>(i)].vec) items.emplace_back(v);
    items.emplace_back(std::string_view(ele.name));
    record_io::write_formatted(record_io::stdout_unit, line_format, items);
    record_io::write_formatted(lun, line_format, items);
  }
  record_io::close_unit(lun);
}

void first_turn(kesp::lat_struct& lat, bool spin_on, const std::vector<kesp::coord_struct>& orbit,
                double ring_length, bool make_movie) {
  // Single-precision constants, widened.
  constexpr double s_first = static_cast<double>(1e-5f);
  constexpr double s_beyond = static_cast<double>(0.05f);
  constexpr double ds = static_cast<double>(0.1f);

  kesp::branch_struct& branch = lat.branch[0];
  const int n_track = *branch.n_ele_track;
  // A line without tracked elements has no element 1 to start the table.
  if (n_track < 1) return;

  // The muon's rows end with its loss: the row of the element it was
  // stopped in is its last.
  bool stopped = false;
  for (int i = 1; i <= n_track; ++i) {
    const kesp::coord_struct& orb = orbit[static_cast<std::size_t>(i)];
    if (!stopped) {
      if (spin_on) first_turn_polarization = orb.spin;
      const double s_frac = branch.ele[i].s / ring_length;
      write_single_particle_by_element(1, branch.ele[i], orb, s_frac, s_frac, first_turn_polarization);
      stopped = orb.state != kesp::alive;
    }
    kesp::lat_make_mat6(lat, i, &orbit, 0);
  }

  kesp::twiss_propagate_all(lat, 0);

  // The movie follows the muon through the elements it passed whole, as in
  // the ring: past a loss its orbit holds no place to step from.
  if (make_movie) {
    for (int i = 1; i <= n_track && orbit[static_cast<std::size_t>(i)].state == kesp::alive; ++i)
      step_floor_around_ring(lat, i, 0, orbit[static_cast<std::size_t>(i - 1)], branch.ele[i - 1].floor.r);
  }

  double s = s_first;
  kesp::coord_struct start;  // default record: state not set
  start.vec = orbit[0].vec;
  write_injection_line_trajectory(s, start.vec, orbit[1], branch.ele[1].name, 1, branch.ele[1].floor.r, start.state);

  // Nothing opens this unit: its lines go to the unit's default file.
  record_io::enable_default_file(first_turn_field_unit);
  const kesp::ele_struct& last = branch.ele[n_track];
  const double s_last = last.s;
  kesp::ele_struct ele_at_s;
  const kesp::ele_release_guard release_ele_at_s(ele_at_s);
  kesp::coord_struct orb_at_s;
  kesp::em_field_struct field;
  bool off_track = false;
  while (s_last + s_beyond > s) {
    s = std::min(s, s_last);
    kesp::twiss_and_track_at_s(lat, s, &ele_at_s, &orbit, &orb_at_s, 0, nullptr, false, true);
    record_io::write_record(record_io::stdout_unit,
                            record_io::format_line("(es12.4, 1x, i10, 1x, a, 1x, es12.4, 1x, a)",
                                                   {s, n_track, std::string_view(last.name), s_last,
                                                    std::string_view(ele_at_s.name)}));
    const int i = kesp::element_at_s_lat(lat, s, true, 0);
    kesp::ele_struct& ele = branch.ele[i];
    field = kesp::em_field_struct{};
    kesp::em_field_calc(ele, *branch.param, s - branch.ele[std::max(i - 1, 0)].s, static_cast<const kesp::coord_struct&>(orb_at_s),
                        false, field);
    const auto& v = orb_at_s.vec;
    static const record_io::compiled_format field_line("(es12.4, 1x, 6es12.4, 3es12.4, 1x, i12)");
    static constexpr std::string_view field_names[] = {"s", "x", "xp", "y", "yp", "z", "pz", "Bx", "By", "Bz"};
    // The muon's steps end at the first that finds it stopped; the line's
    // optics go on.
    if (!off_track) {
      orb_at_s.state = stop_state(ele, orb_at_s);
      record_io::write_formatted(first_turn_field_unit, field_line,
                                 {s, v[0], v[1], v[2], v[3], v[4], v[5], field.B[0], field.B[1], field.B[2],
                                  orb_at_s.state},
                                 field_names);
      write_injection_line_trajectory(s, orb_at_s.vec, orbit[static_cast<std::size_t>(i)], ele.name, i,
                                      ele_at_s.floor.r, orb_at_s.state);
      off_track = orb_at_s.state != kesp::alive;
    }
    write_injection_line_twiss(ele_at_s);
    s += ds;
  }
}

}  // namespace q5
