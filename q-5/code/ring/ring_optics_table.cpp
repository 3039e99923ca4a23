#include "q-5/code/ring/ring_optics_table.hpp"

#include <string>
#include <vector>

#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/modules/twiss_and_track_mod.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "q-5/code/record/result_files.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

void twiss_propagate_cm(kesp::lat_struct& lat, int ix_branch) {
  constexpr double two_pi = 6.283185307179586;
  // The sampling step is a single-precision constant, added repeatedly.
  constexpr double ds = static_cast<double>(0.01f);

  // A file name connected twice would be an error of the unit table: a
  // second table replaces the first.
  if (lun_twiss_file != 0) {
    record_io::close_unit(lun_twiss_file);
    lun_twiss_file = 0;
  }
  const int lun = sim_utils::lunget();
  if (lun == 0) return;
  const std::string path = result_file_path("twiss_file.dat");
  if (record_io::open_unit(lun, path, {.result = true}) != 0) {
    sim_utils::out_io(sim_utils::s_fatal, "twiss_propagate_cm",
                      "CANNOT OPEN " + path + ": " + record_io::last_error());
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }
  lun_twiss_file = lun;

  const double qx = lat.a.tune / two_pi;
  const double qy = lat.b.tune / two_pi;
  const record_io::compiled_format value_line("(a, f12.4)");
  static constexpr std::string_view tune_names[] = {"", "horizontal tune"};
  static constexpr std::string_view vertical_names[] = {"", "vertical tune"};
  static constexpr std::string_view index_names[] = {"", "field index"};
  record_io::write_formatted(lun, value_line, {"Horizontal Tune = ", qx}, tune_names);
  record_io::write_formatted(lun, value_line, {"Vertical Tune   = ", qy}, vertical_names);
  record_io::write_formatted(lun, value_line, {"Field index     = ", 1 - qx * qx}, index_names);
  record_io::write_record(
      lun, header_line({{"ix_ele", 10},      {"s", 12},           {"s_eff", 12},     {"beta_x", 12},
                        {"alpha_x", 12},     {"beta_y", 12},      {"alpha_y", 12},   {"eta_x", 12},
                        {"etap_x", 12},      {"eta_y", 12},       {"etap_y", 12},    {"beta_x(ele)", 12},
                        {"beta_y(ele)", 12}, {"x", 12},           {"y", 12},         {"x(ele)", 12},
                        {"y(ele)", 12},      {"element", 17},     {"B_x", 13},       {"B_y", 12},
                        {"B_z", 12}}));

  kesp::branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  const int n_track = *branch.n_ele_track;
  std::vector<kesp::coord_struct> orb;
  kesp::reallocate_coord_n(orb, n_track);
  kesp::closed_orbit_calc(lat, orb, 4, 1, ix_branch);

  const record_io::compiled_format line_format("(i10, 16es12.4, 1x, a, 1x, 3es12.4)");
  static constexpr std::string_view names[] = {
      "ix_ele", "s",     "s_eff",       "beta x",      "alpha x", "beta y", "alpha y", "eta_x", "etap_x", "etay",
      "etap_y", "beta x(ele)", "beta y(ele)", "x", "y", "x(ele)", "y(ele)", "element", "Bx", "By", "Bz"};
  std::vector<record_io::item> items;
  items.reserve(21);
  kesp::ele_struct ele_at_s;
  const kesp::ele_release_guard release_ele_at_s(ele_at_s);
  kesp::coord_struct orb_at_s;
  kesp::em_field_struct field;
  const double s_end = branch.ele[n_track].s;
  for (double s = 0; s <= s_end; s += ds) {
    double s_eff = s;
    const int i = kesp::element_at_s_lat(lat, s, true, ix_branch, nullptr, &s_eff);
    kesp::twiss_and_track_at_s(lat, s, &ele_at_s, &orb, &orb_at_s, ix_branch, nullptr, false);
    kesp::ele_struct& ele = branch.ele[i];
    field = kesp::em_field_struct{};
    kesp::em_field_calc(ele, *branch.param, s - ele.s_start, static_cast<const kesp::coord_struct&>(orb_at_s),
                        false, field);
    const kesp::coord_struct& orb_end = orb[static_cast<std::size_t>(i)];
    items.clear();
    items.emplace_back(i);
    for (double v : {s, s_eff, ele_at_s.a.beta, ele_at_s.a.alpha, ele_at_s.b.beta, ele_at_s.b.alpha, ele_at_s.x.eta,
                     ele_at_s.x.etap, ele_at_s.y.eta, ele_at_s.y.etap, ele.a.beta, ele.b.beta, orb_at_s.vec[0],
                     orb_at_s.vec[2], orb_end.vec[0], orb_end.vec[2]})
      items.emplace_back(v);
    std::string name;
    name16(ele.name, name);
    items.emplace_back(std::string_view(name));
    for (double v : field.B) items.emplace_back(v);
    record_io::write_formatted(lun, line_format, items, names);
  }
}

}  // namespace q5
