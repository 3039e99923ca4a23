#include "q-5/code/injection/injection_diagnostics.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/modules/twiss_and_track_mod.hpp"
#include "q-5/code/injection/ring_matching.hpp"
#include "q-5/code/ring/floor_stepping.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/results/injection_line_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/run_print.hpp"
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

std::array<double, 3> floor_at_s(kesp::lat_struct& lat, double s) {
  kesp::branch_struct& branch = lat.branch[0];
  const int i = kesp::element_at_s_lat(lat, s, true, 0);
  kesp::ele_struct& ele = branch.ele[i];
  const double length = ele.s - ele.s_start;
  if (i == 0 || length <= 0 || std::abs(s - ele.s) < kesp::kesp_com.significant_length) return ele.floor.r;
  kesp::floor_position_struct at;
  kesp::ele_geometry(branch.ele[i - 1].floor, ele, at, (s - ele.s_start) / length);
  return at.r;
}

line_start_twiss_guard::line_start_twiss_guard(kesp::lat_struct& lat, const twiss_input_struct* start)
    : ele0_(lat.branch[0].ele[0]), a_(ele0_.a), b_(ele0_.b), x_(ele0_.x), y_(ele0_.y) {
  if (start != nullptr) copy_twiss_to_lat(*start, lat, 0);
}

line_start_twiss_guard::~line_start_twiss_guard() {
  ele0_.a = a_;
  ele0_.b = b_;
  ele0_.x = x_;
  ele0_.y = y_;
}

void first_turn(kesp::lat_struct& lat, bool spin_on, const std::vector<kesp::coord_struct>& orbit,
                const std::vector<kesp::coord_struct>& design, const twiss_input_struct* start,
                double ring_length, bool make_movie) {
  // Single-precision constants, widened.
  constexpr double s_first = static_cast<double>(1e-5f);
  constexpr double s_beyond = static_cast<double>(0.05f);
  constexpr double ds = static_cast<double>(0.1f);

  kesp::branch_struct& branch = lat.branch[0];
  const int n_track = *branch.n_ele_track;
  // A line without tracked elements has no element 1 to start the table.
  if (n_track < 1) return;

  // The element the muon was stopped in (0: it passed the line), and the
  // muon there, at its own s.
  int k_stop = 0;
  for (int i = 1; i <= n_track && k_stop == 0; ++i)
    if (orbit[static_cast<std::size_t>(i)].state != kesp::alive) k_stop = i;
  const kesp::coord_struct* stop = k_stop != 0 ? &orbit[static_cast<std::size_t>(k_stop)] : nullptr;

  // The muon's rows end with its stop, the row of the element it was
  // stopped in at the point where it was.
  for (int i = 1; i <= (k_stop != 0 ? k_stop : n_track); ++i) {
    const kesp::coord_struct& orb = orbit[static_cast<std::size_t>(i)];
    if (spin_on) first_turn_polarization = orb.spin;
    const double s_frac = (i == k_stop ? orb.s : branch.ele[i].s) / ring_length;
    write_single_particle_by_element(1, branch.ele[i], orb, s_frac, s_frac, first_turn_polarization);
  }

  // The line's optics start from the beam's Twiss functions, whatever the
  // lattice's element 0 holds.
  const line_start_twiss_guard start_twiss(lat, start);
  kesp::twiss_propagate_all(lat, 0);

  // The movie follows the muon through the elements it passed whole, as in
  // the ring: past a loss its orbit holds no place to step from.
  if (make_movie) {
    for (int i = 1; i <= n_track && orbit[static_cast<std::size_t>(i)].state == kesp::alive; ++i)
      step_floor_around_ring(lat, i, 0, orbit[static_cast<std::size_t>(i - 1)], branch.ele[i - 1].floor.r);
  }

  // Nothing opens this unit: its lines go to the unit's default file.
  record_io::enable_default_file(first_turn_field_unit);
  static const record_io::compiled_format field_line("(es12.4, 1x, 6es12.4, 3es12.4, 1x, i12)");
  static constexpr std::string_view field_names[] = {"s", "x", "xp", "y", "yp", "z", "pz", "Bx", "By", "Bz"};
  kesp::em_field_struct field;
  // One row of the muon at s in element i, where it is `at` (the orbit at
  // the element's end `end`), with the line's floor position at s.
  const auto muon_rows = [&](double s, int i, const kesp::coord_struct& at, const kesp::coord_struct& end,
                             bool print_err) {
    kesp::ele_struct& ele = branch.ele[i];
    field = kesp::em_field_struct{};
    kesp::em_field_calc(ele, *branch.param, s - branch.ele[std::max(i - 1, 0)].s, at, false, field, false, nullptr,
                        false, true, false, std::nullopt, nullptr, print_err);
    const auto& v = at.vec;
    record_io::write_formatted(first_turn_field_unit, field_line,
                               {s, v[0], v[1], v[2], v[3], v[4], v[5], field.B[0], field.B[1], field.B[2], at.state},
                               field_names);
    write_injection_line_trajectory(s, at.vec, end, ele.name, i, floor_at_s(lat, s), at.state);
  };
  // The muon's last rows: where and when it was stopped, in the element it
  // was stopped in (its field there looked up without a word: it may stand
  // off the element's grid).
  const auto stop_rows = [&] { muon_rows(stop->s, k_stop, *stop, *stop, false); };

  // The line's optics are made about its design orbit, as far as it goes.
  const kesp::coord_struct* design_stop = nullptr;
  for (int i = 1; i <= n_track && design_stop == nullptr; ++i)
    if (design[static_cast<std::size_t>(i)].state != kesp::alive) design_stop = &design[static_cast<std::size_t>(i)];

  double s = s_first;
  bool off_track = stop != nullptr && stop->s < s_first;
  if (off_track) {
    stop_rows();
  } else {
    kesp::coord_struct first;  // default record: state not set
    first.vec = orbit[0].vec;
    write_injection_line_trajectory(s, first.vec, orbit[1], branch.ele[1].name, 1, branch.ele[1].floor.r,
                                    first.state);
  }

  const kesp::ele_struct& last = branch.ele[n_track];
  const double s_last = last.s;
  kesp::ele_struct ele_at_s;
  const kesp::ele_release_guard release_ele_at_s(ele_at_s);
  kesp::coord_struct design_at_s, orb_at_s;
  while (s_last + s_beyond > s) {
    s = std::min(s, s_last);
    const bool optics = design_stop == nullptr || s < design_stop->s;
    if (optics) kesp::twiss_and_track_at_s(lat, s, &ele_at_s, &design, &design_at_s, 0, nullptr, false, false);
    const std::string_view name_at_s =
        optics ? std::string_view(ele_at_s.name) : std::string_view(branch.ele[kesp::element_at_s_lat(lat, s, false, 0)].name);
    record_io::write_record(record_io::stdout_unit,
                            record_io::format_line("(es12.4, 1x, i10, 1x, a, 1x, es12.4, 1x, a)",
                                                   {s, n_track, std::string_view(last.name), s_last, name_at_s}));
    // The muon's steps end at its stop; the line's optics go on.
    if (!off_track && stop != nullptr && s >= stop->s) {
      stop_rows();
      off_track = true;
    }
    if (!off_track) {
      const int i = kesp::element_at_s_lat(lat, s, true, 0);
      {
        // Its stop was said as the line was tracked.
        const held_library_errors held(false);
        kesp::twiss_and_track_at_s(lat, s, nullptr, &orbit, &orb_at_s, 0, nullptr, false, false);
      }
      orb_at_s.state = stop_state(branch.ele[i], orb_at_s);
      if (orb_at_s.state == kesp::alive || stop == nullptr) {
        muon_rows(s, i, orb_at_s, orbit[static_cast<std::size_t>(i)], true);
        off_track = orb_at_s.state != kesp::alive;
      } else {
        // A step that finds it stopped short of its stop: its stop is the
        // one the line's tracking found.
        stop_rows();
        off_track = true;
      }
    }
    if (optics) write_injection_line_twiss(ele_at_s);
    s += ds;
  }
}

}  // namespace q5
