#include "q-5/code/ring/quad_setup.hpp"

#include <array>
#include <string>
#include <string_view>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "q-5/code/record/result_files.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"

namespace q5 {

namespace {

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }
void log(std::string_view line) { record_io::write_record(lun_quad_params, line); }

void element_line(const kesp::ele_struct& ele) { log(record_io::format_line("(2a)", {"Element ", name40(ele.name)})); }

struct section_row {
  std::string_view text;
  bool is_long;
  int station;
};
constexpr std::array<section_row, 9> section_table = {{{"QUAD1_LONG", true, 1},
                                                       {"QUAD1_SHORT", false, 1},
                                                       {"QUAD2_LONG", true, 2},
                                                       {"QUAD2_SHORT", false, 2},
                                                       {"QUAD3_LONG", true, 3},
                                                       {"QUAD3_SHORT", false, 3},
                                                       {"QUAD4_LONG", true, 4},
                                                       {"QUAD4_SHORT", false, 4},
                                                       {"QUAD_CONTINUOUS", false, 1}}};

constexpr std::string_view grid_scale_names[] = {"", "", "grid 1 scale", "grid 2 scale",
                                                 "grid 3 scale", "grid 4 scale", "grid 5 scale", "grid 6 scale"};

// A line of grid scales on standard output and in "quad_parameters.dat".
void log_and_print_scales(std::span<const record_io::item> items) {
  static const record_io::compiled_format line("(2a,1x,6es12.4)");
  record_io::write_formatted(record_io::stdout_unit, line, items);
  record_io::write_formatted(lun_quad_params, line, items, grid_scale_names);
}

// Unit of "quad_field.dat", kept so that tests can close it.
int lun_quad_field = 0;

void field_scan(kesp::ele_struct& ele, const kesp::lat_param_struct& param, double s_pos, int lun) {
  record_io::write_record(lun, record_io::format_line("(4a12)", {"x", "E_x", "E_y", "E_z"}));
  const double x_start = -0.045f;
  const double x_end = 0.045f;
  const double dx = 0.001f;
  double x = x_start;
  kesp::coord_struct orb;
  kesp::init_coord(orb);
  kesp::em_field_struct field;
  do {
    x += dx;
    orb.vec = {};
    orb.vec[0] = x;
    kesp::em_field_calc(ele, param, s_pos, orb, false, field);
    static constexpr std::string_view names[] = {"x", "E x", "E y", "E z"};
    static const record_io::compiled_format line("(4es12.4)");
    record_io::write_formatted(lun, line, {x, field.E[0], field.E[1], field.E[2]}, names);
  } while (x < x_end);
}

}  // namespace

void reset_quad_setup_state() {
  if (lun_quad_params != 0) record_io::close_unit(lun_quad_params);
  if (lun_quad_field != 0) record_io::close_unit(lun_quad_field);
  lun_quad_params = 0;
  lun_quad_field = 0;
  quad_setup_com = quad_setup_state{};
}

void set_quad_params(kesp::lat_struct& lat, int ix_branch) {
  if (quad_setup_com.first_set_quad_params) {
    quad_setup_com.first_set_quad_params = false;
    lun_quad_params = sim_utils::lunget();
    const std::string path = result_file_path("quad_parameters.dat");
    if (lun_quad_params != 0 &&
        record_io::open_unit(lun_quad_params, path,
                             {.status = record_io::file_status::replace, .action = record_io::file_action::write,
                              .result = true}) != 0)
      sim_utils::out_io(sim_utils::s_error, "set_quad_params", "cannot open " + path + ": " + record_io::last_error());
  }
  log(" Set Quad Parameters");

  quad_params_struct& qp = quad_params;
  // Only a short section not given takes its long section's setting: a
  // plate voltage below -99 V is a setting of its own.
  for (int i = 1; i <= 4; ++i)
    if (qp.short_quad_field_index[i] == quad_index_not_set) qp.short_quad_field_index[i] = qp.long_quad_field_index[i];

  kesp::branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  for (int ie = 1; ie <= *branch.n_ele_max; ++ie) {
    if (branch.ele[ie].name.find("QUAD") == std::string::npos) continue;
    set_a_quad(branch.ele[ie], true);
    if (quad_setup_com.field_scan_pending) {
      test_quad(lat, ix_branch, ie);
      quad_setup_com.field_scan_pending = false;
    }
  }
}

bool quad_params_given(const quad_params_struct& q) {
  const quad_plate_struct none{};
  for (int i = 1; i <= 4; ++i)
    if (q.long_quad_field_index[i] != quad_index_not_set || q.short_quad_field_index[i] != quad_index_not_set ||
        !(q.long_quad_plate_index[i] == none) || !(q.short_quad_plate_index[i] == none))
      return true;
  return false;
}

void set_a_quad(kesp::ele_struct& ele_in, bool verbose) {
  kesp::ele_struct* ele = &ele_in;
  if (ele->slave_status == kesp::super_slave || ele->slave_status == kesp::slice_slave) {
    ele = kesp::pointer_to_lord(ele_in, 1);
    if (ele == nullptr) return;
  }

  quad_params_struct& qp = quad_params;
  if (qp.long_quad_plate_index[1].inner == 0) {
    for (int i = 1; i <= 4; ++i) {
      const double f = qp.long_quad_field_index[i];
      qp.long_quad_plate_index[i] = {f, f, f, f};
    }
  }
  if (qp.short_quad_plate_index[1].inner == 0) {
    for (int i = 1; i <= 4; ++i) {
      const double f = qp.short_quad_field_index[i];
      qp.short_quad_plate_index[i] = {f, f, f, f};
    }
  }

  for (const section_row& row : section_table) {
    if (ele->name.find(row.text) == std::string::npos) continue;
    const auto st = static_cast<std::size_t>(row.station);
    const double f = row.is_long ? qp.long_quad_field_index[st] : qp.short_quad_field_index[st];
    const quad_plate_struct& p = row.is_long ? qp.long_quad_plate_index[st] : qp.short_quad_plate_index[st];
    // A setting not given leaves the lattice's own: the marker is no voltage.
    if (f != quad_index_not_set) {
      bool err = false;
      kesp::set_ele_real_attribute(*ele, "FIELD_INDEX", f, err, verbose);
      set_quad_es_multipoles(f, *ele, verbose);
    }
    const quad_plate_struct unset{quad_index_not_set, quad_index_not_set, quad_index_not_set, quad_index_not_set};
    if (!(p == unset)) set_quad_fieldmap_grid(p, *ele, verbose);
    return;
  }
}

void modulate_short_quad2(kesp::ele_struct& ele, double factor) {
  const quad_params_struct& q0 = quad_params_0;
  double base =
      q0.short_quad_field_index[2] == quad_index_not_set ? q0.long_quad_field_index[2] : q0.short_quad_field_index[2];
  if (base == quad_index_not_set)
    base = quad_setup_com.own_short_quad2.try_emplace(ele.name, kesp::value_of_attribute(ele, "FIELD_INDEX"))
               .first->second;
  const double f = factor * base;
  quad_params.short_quad_field_index[2] = f;
  bool err = false;
  kesp::set_ele_real_attribute(ele, "FIELD_INDEX", f, err);
  set_quad_es_multipoles(f, ele, false);
  const quad_plate_struct p =
      q0.short_quad_plate_index[1].inner == 0 ? quad_plate_struct{base, base, base, base} : q0.short_quad_plate_index[2];
  set_quad_fieldmap_grid({factor * p.inner, factor * p.bottom, factor * p.outer, factor * p.top}, ele, false);
}

void set_quad_es_multipoles(double field_index, kesp::ele_struct& ele, bool verbose) {
  if (!ele.b_pole_elec || !ele.a_pole_elec) return;
  // Only the multipole arrays of the reference element are ever used.
  quad_setup_state& s = quad_setup_com;
  if (s.first_es_multipoles) {
    s.first_es_multipoles = false;
    s.ref_a_pole_elec = ele.a_pole_elec;
    s.ref_b_pole_elec = ele.b_pole_elec;
  }
  if (verbose) {
    element_line(ele);
    log(record_io::format_line("(a10,1x,2a12)", {"multipole", "b_pole", "a_pole"}));
  }
  for (int n = 0; n <= kesp::n_pole_maxx; ++n) {
    const auto k = static_cast<std::size_t>(n);
    (*ele.b_pole_elec)[k] = (*s.ref_b_pole_elec)[k] * field_index / quad_reference_field_index;
    (*ele.a_pole_elec)[k] = (*s.ref_a_pole_elec)[k] * field_index / quad_reference_field_index;
    if (verbose) {
      static constexpr std::string_view names[] = {"multipole", "b_pole", "a_pole"};
      static const record_io::compiled_format line("(i10,1x,2es12.4)");
      record_io::write_formatted(lun_quad_params, line, {n, (*ele.b_pole_elec)[k], (*ele.a_pole_elec)[k]}, names);
    }
  }
}

void set_quad_fieldmap_grid(const quad_plate_struct& plates, kesp::ele_struct& ele, bool verbose) {
  if (!ele.grid_field.allocated || ele.grid_field.size() == 0) return;
  auto scale = [&ele](int i) -> double& { return ele.grid_field(i).field_scale; };
  if (verbose) element_line(ele);
  const int n_grid = ele.grid_field.size();
  if (n_grid == 6) {
    if (verbose) {
      put(record_io::format_line("(a,1x,i2,1x,3a)",
                                 {"There are", 6, " for quad ", name40(ele.name),
                                  " 6 are required for scraping (4 plates + 2 (vertical and radial dipole))"}));
      log(record_io::format_line("(a,1x,i2,1x,2a)", {"There are", 6, " for quad ", name40(ele.name)}));
    }
    scale(3) = plates.inner * quad_plate_scale_factor;
    scale(4) = plates.bottom * quad_plate_scale_factor;
    scale(5) = plates.outer * quad_plate_scale_factor;
    scale(6) = plates.top * quad_plate_scale_factor;
    if (verbose) {
      const std::string name = name40(ele.name);
      const record_io::item items[] = {"set_quad_params", std::string_view(name), scale(1), scale(2),
                                       scale(3),          scale(4),               scale(5), scale(6)};
      log_and_print_scales(items);
    }
  } else if (n_grid == 3) {
    if (verbose) {
      const std::string line =
          record_io::format_line("(a,1x,i2,1x,3a)", {" There are", 3, " grids for quad ", name40(ele.name),
                                                     "  (1 quad + 2 (vertical and radial dipole))"});
      put(line);
      log(line);
    }
    scale(3) = plates.inner * quad_plate_scale_factor;
    if (verbose) {
      const std::string name = name40(ele.name);
      const record_io::item items[] = {"set_quad_params", std::string_view(name), scale(1), scale(2), scale(3)};
      log_and_print_scales(items);
    }
  }
}

quad_params_struct scaled_quad_params(const quad_params_struct& q0, double c) {
  // The marker of a setting not given stays a marker (a factor below 1
  // would turn it into a field index); a plate voltage, below -99 V too, is
  // scaled.
  auto scaled = [c](double v) { return scaled_quad_setting(v, c); };
  auto scaled_plates = [c](const quad_plate_struct& p) {
    return quad_plate_struct{p.inner * c, p.bottom * c, p.outer * c, p.top * c};
  };
  quad_params_struct q;
  for (std::size_t i = 1; i <= 4; ++i) {
    q.long_quad_field_index[i] = scaled(q0.long_quad_field_index[i]);
    q.short_quad_field_index[i] = scaled(q0.short_quad_field_index[i]);
    q.short_quad_plate_index[i] = scaled_plates(q0.short_quad_plate_index[i]);
    q.long_quad_plate_index[i] = scaled_plates(q0.long_quad_plate_index[i]);
  }
  return q;
}

void update_quad_params(double a, double b) { quad_params = scaled_quad_params(quad_params_0, a + b); }

void test_quad(kesp::lat_struct& lat, int ix_branch, int ie) {
  if (lun_quad_field != 0) record_io::close_unit(lun_quad_field);
  const int lun = sim_utils::lunget();
  if (lun == 0) return;
  const std::string path = result_file_path("quad_field.dat");
  if (record_io::open_unit(lun, path,
                           {.status = record_io::file_status::replace, .action = record_io::file_action::write,
                            .result = true}) != 0) {
    sim_utils::out_io(sim_utils::s_error, "test_quad", "cannot open " + path + ": " + record_io::last_error());
    return;
  }
  lun_quad_field = lun;

  kesp::branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  kesp::ele_struct ele;
  const kesp::ele_release_guard release_ele(ele);
  kesp::ele_equal_ele(ele, branch.ele[ie]);
  put(record_io::list_directed_line({" element = ", name40(ele.name), ele.s}));

  // Without multipoles the field is taken half-way through the element.
  const double s_pos = ele.b_pole_elec ? 0.0 : ele.value[kesp::l] / 2;
  field_scan(ele, *branch.param, s_pos, lun);

  if (ele.b_pole_elec) {
    if (ele.a_pole_elec) ele.a_pole_elec->fill(0);
    for (int n = 0; n <= kesp::n_pole_maxx; ++n)
      if (n != 1) (*ele.b_pole_elec)[static_cast<std::size_t>(n)] = 0;
    record_io::write_record(lun, "");
    record_io::write_record(lun, "#    use only m=2");
    record_io::write_record(lun, "");
    field_scan(ele, *branch.param, s_pos, lun);
  }
}

}  // namespace q5
