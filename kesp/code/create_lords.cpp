#include "kesp/code/create_lords.hpp"

#include <cstddef>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/attribute_free.hpp"
#include "kesp/code/control_slots.hpp"
#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

using sim_utils::out_io;

namespace {

ele_struct& slave_of(lat_struct& lat, const lat_ele_loc_struct& loc) {
  return lat.branch[static_cast<std::size_t>(loc.ix_branch)].ele[loc.ix_ele];
}

void fatal(std::string_view routine, std::initializer_list<std::string_view> lines,
           const sim_utils::out_io_nums& nums = {}) {
  out_io(sim_utils::s_fatal, routine, lines, nums);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

lat_struct* lattice_of(const ele_struct& ele, std::string_view routine) {
  lat_struct* lat = ele.branch ? ele.branch->lat : nullptr;
  if (!lat) fatal(routine, {"ELEMENT IS NOT PART OF A LATTICE: " + ele.name});
  return lat;
}

// Every slave must sit inside the lattice; `what` names the lord's kind.
bool slaves_in_bounds(const lat_struct& lat, const ele_struct& lord,
                      const sim_utils::bounded_array<control_struct>& contrl, std::string_view routine,
                      std::string_view what) {
  const std::string constructing = std::string(what) + lord.name;
  for (int i = contrl.lbound(); i <= contrl.ubound(); ++i) {
    const lat_ele_loc_struct& s = contrl(i).slave;
    if (s.ix_branch < 0 || s.ix_branch >= static_cast<int>(lat.branch.size())) {
      fatal(routine, {"BRANCH INDEX OUT OF BOUNDS. \\i0\\ ", constructing},
            sim_utils::out_io_nums{.i_array = std::vector<int>{s.ix_branch}});
      return false;
    }
    if (s.ix_ele < 1 || s.ix_ele > lat.branch[static_cast<std::size_t>(s.ix_branch)].ele.ubound()) {
      fatal(routine, {"LATTICE ELEMENT INDEX OUT OF BOUNDS. \\i0\\ ", constructing},
            sim_utils::out_io_nums{.i_array = std::vector<int>{s.ix_ele}});
      return false;
    }
  }
  return true;
}

void upcase_var_names(controller_struct& c) {
  for (controller_var1_struct& v : c.var.v) sim_utils::upcase_string(v.name);
}

// A spline (or linear) controller interpolates in one variable only.
bool one_variable_rule(const ele_struct& lord) {
  const controller_struct& c = *lord.control;
  if (c.interpolation == expression || c.var.size() == 1) return true;
  parser_error("A SPLINE BASED CONTROLLER MAY ONLY HAVE ONE CONTROL VARIABLE: " + lord.name, std::nullopt,
               std::nullopt, std::nullopt, nullptr, nullptr, true);
  return false;
}

void ensure_multipoles(ele_struct& slave, int ix_attrib) {
  if (is_attribute(ix_attrib, multipole) && !slave.a_pole) multipole_init(slave, magnetic);
  if (is_attribute(ix_attrib, elec_multipole) && !slave.a_pole_elec) multipole_init(slave, electric);
}

enum class convert_result { ok, lookup_failed, refused };

// The slave's expression in the lord's terms: named controller variables get
// their codes, a bare coefficient multiplies the first variable, and element
// attributes are frozen at their present values.
convert_result convert_expression(const expression_stack_t& in, expression_stack_t& out, const ele_struct& lord,
                                  lat_struct& lat, std::string_view random_refusal) {
  const auto& vars = lord.control->var;
  out.lb = 1;
  out.allocated = true;
  out.v.clear();
  for (int i = in.lbound(); i <= in.ubound() && in(i).type != expr_end_stack; ++i) out.v.push_back(in(i));

  bool uses_var = false;
  for (expression_atom_struct& a : out.v) {
    if (a.type == expr_variable) {
      const std::string name = sim_utils::upcase(a.name);
      for (int k = vars.lbound(); k <= vars.ubound(); ++k) {
        if (vars(k).name == name) {
          a.type = expr_var_offset + k;
          break;
        }
      }
    }
    if (is_attribute(a.type, all_control_var)) uses_var = true;
  }

  if (!uses_var) {
    const std::string var1 = vars.size() > 0 ? vars(vars.lbound()).name : std::string();
    if (out.v.size() == 1 && out.v[0].type == expr_numeric && (out.v[0].name == "1" || out.v[0].name == "1.0")) {
      out.v[0] = expression_atom_struct{var1, expr_var_offset + 1, 0};
    } else {
      out.v.push_back(expression_atom_struct{var1, expr_var_offset + 1, 0});
      out.v.push_back(expression_atom_struct{"", expr_times, 0});
    }
  }

  bool lookup_failed = false;
  for (expression_atom_struct& a : out.v) {
    if (a.type == expr_ran || a.type == expr_ran_gauss) {
      parser_error(random_refusal, "FOR ELEMENT: " + lord.name, std::nullopt, std::nullopt, nullptr, nullptr, true);
      return convert_result::refused;
    }
    if (a.type != expr_variable) continue;
    bool err = false;
    word_to_value(a.name, lat, a.value, err);
    if (err) lookup_failed = true;
    if (a.name.find('[') != std::string::npos) {
      a.type = expr_numeric;
      a.name.clear();
    }
  }
  return lookup_failed ? convert_result::lookup_failed : convert_result::ok;
}

// A spline slave has one knot value per abscissa of its lord.
bool copy_knots(const control_struct& in, control_struct& out, const ele_struct& lord, const ele_struct& slave) {
  out.y_knot = in.y_knot;
  if (in.y_knot.size() == lord.control->knot_x.size()) return true;
  parser_error("NUMBER OF Y_SPLINE POINTS FOR SLAVE: " + slave.name,
               "IS NOT THE SAME AS THE NUMBER OF X_SPLINE POINTS FOR ELEMENT: " + lord.name, std::nullopt,
               std::nullopt, nullptr, nullptr, true);
  return false;
}

// One more lord slot of the slave, referring to control record `ic`.
void add_lord_slot(ele_struct& slave, int ic) {
  add_lattice_control_structs(slave, 0, 1);
  slave.branch->lat->ic(slave.ic_first_lord + slave.n_lord - 1) = ic;
}

// The lord slots of controls `ic0`..`ic0` + n - 1, opened once per slave
// (slaves in the order they first appear): each slave's block ends up as with
// one slot per control, but the entries after it move once, not once per
// control.
void add_lord_slots(lat_struct& lat, int ic0, int n) {
  std::map<std::pair<int, int>, std::size_t> group_of;
  std::vector<std::vector<int>> groups;
  for (int i = 0; i < n; ++i) {
    const lat_ele_loc_struct& loc = lat.control(ic0 + i).slave;
    const auto [it, fresh] = group_of.try_emplace({loc.ix_branch, loc.ix_ele}, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(ic0 + i);
  }
  for (const std::vector<int>& ics : groups) {
    ele_struct& slave = slave_of(lat, lat.control(ics.front()).slave);
    const int k = static_cast<int>(ics.size());
    add_lattice_control_structs(slave, 0, k);
    const int first = slave.ic_first_lord + slave.n_lord - k;
    for (int m = 0; m < k; ++m) lat.ic(first + m) = ics[static_cast<std::size_t>(m)];
  }
}

void ensure_controller(ele_struct& ele) {
  if (!ele.control) ele.control = std::make_unique<controller_struct>();
}

bool edge_attribute(std::string_view a) {
  return a == "START_EDGE" || a == "END_EDGE" || a == "ACCORDION_EDGE" || a == "S_POSITION";
}

}  // namespace

void create_overlay(ele_struct& ele, const sim_utils::bounded_array<control_struct>& contrl, bool& err_flag,
                    bool err_print_flag) {
  err_flag = true;
  ensure_controller(ele);
  upcase_var_names(*ele.control);
  lat_struct* lat = lattice_of(ele, "create_overlay");
  if (!lat) return;
  if (!slaves_in_bounds(*lat, ele, contrl, "create_overlay", "CONSTRUCTING OVERLAY: ")) return;
  if (!one_variable_rule(ele)) return;

  check_controller_controls(contrl, ele.name, err_flag);
  if (err_flag) return;

  ele.key = overlay;
  ele.lord_status = overlay_lord;
  set_ele_defaults(ele);
  const int n = contrl.size();
  if (n == 0) return;
  err_flag = true;

  add_lattice_control_structs(ele, n);
  const int ic0 = ele.ix_first_slave + ele.n_slave - n;
  bool failed = false;
  for (int i = 0; i < n; ++i) {
    const control_struct& in = contrl(contrl.lbound() + i);
    ele_struct& slave = slave_of(*lat, in.slave);
    ensure_multipoles(slave, in.ix_attrib);
    if (!attribute_free2(slave, in.attribute, err_print_flag, true)) failed = true;

    control_struct& c = lat->control(ic0 + i);
    c = control_struct{};
    c.slave = in.slave;
    c.lord = {ele.ix_ele, 0};
    c.ix_attrib = in.ix_attrib;
    c.attribute = in.attribute;
    if (ele.control->interpolation == expression) {
      const convert_result r = convert_expression(
          in.stack, c.stack, ele, *lat, "RANDOM NUMBER FUNCITON MAY NOT BE USED WITH AN OVERLAY OR GROUP");
      if (r == convert_result::refused) return;
      if (r == convert_result::lookup_failed) failed = true;
    } else if (!copy_knots(in, c, ele, slave)) {
      return;
    }
  }

  for (int i = 0; i < n; ++i) {
    const int ic = ic0 + i;
    ele_struct& slave = slave_of(*lat, lat->control(ic).slave);
    if (slave.slave_status == free_k) slave.slave_status = minor_slave;
    if (slave.slave_status == super_slave) {
      fatal("create_overlay", {"ILLEGAL OVERLAY ON " + slave.name, " BY: " + ele.name});
    }
  }
  add_lord_slots(*lat, ic0, n);
  err_flag = failed;
}

void create_group(ele_struct& ele, const sim_utils::bounded_array<control_struct>& contrl, bool& err_flag,
                  bool err_print_flag) {
  err_flag = true;
  ensure_controller(ele);
  lat_struct* lat = lattice_of(ele, "create_group");
  if (!lat) return;
  if (!slaves_in_bounds(*lat, ele, contrl, "create_group", "CONSTRUCTING GROUP: ")) return;

  check_controller_controls(contrl, ele.name, err_flag);
  if (err_flag) return;

  ele.key = group;
  ele.lord_status = group_lord;
  set_ele_defaults(ele);
  if (contrl.size() == 0) return;
  err_flag = true;
  upcase_var_names(*ele.control);
  if (!one_variable_rule(ele)) return;

  for (int i = contrl.lbound(); i <= contrl.ubound(); ++i) {
    const control_struct& in = contrl(i);
    ele_struct& slave = slave_of(*lat, in.slave);
    if (slave.slave_status == free_k) slave.slave_status = minor_slave;
    ensure_multipoles(slave, in.ix_attrib);
    const std::string_view checked = edge_attribute(in.attribute) ? std::string_view("L") : in.attribute;
    if (!attribute_free2(slave, checked, err_print_flag, false)) {
      if (err_print_flag) {
        out_io(sim_utils::s_error, "create_group", "SLAVE ATTRIBUTE NOT FREE TO VARY FOR GROUP LORD: " + ele.name);
      }
      return;
    }

    add_lattice_control_structs(ele, 1);
    const int ic = ele.ix_first_slave + ele.n_slave - 1;
    control_struct& c = lat->control(ic);
    c = control_struct{};
    c.slave = in.slave;
    c.lord = {ele.ix_ele, 0};
    c.ix_attrib = in.ix_attrib;
    c.attribute = in.attribute;
    if (ele.control->interpolation == expression) {
      if (convert_expression(in.stack, c.stack, ele, *lat, "RANDOM NUMBER FUNCITON MAY NOT BE USED WITH A GROUP") !=
          convert_result::ok) {
        return;
      }
    } else if (!copy_knots(in, c, ele, slave)) {
      return;
    }
    add_lord_slot(slave, ic);
  }
  err_flag = false;
}

void create_girder(lat_struct& lat, int ix_girder, const sim_utils::bounded_array<control_struct>& contrl,
                   const ele_struct& girder_info, bool& err_flag) {
  err_flag = true;
  if (ix_girder < 1 || ix_girder >= static_cast<int>(lat.ele.size())) return;
  ele_struct& girder = lat.ele[static_cast<std::size_t>(ix_girder)];
  if (!slaves_in_bounds(lat, girder_info, contrl, "create_girder", "CONSTRUCTING GIRDER: ")) return;
  girder.name = girder_info.name;
  girder.alias = girder_info.alias;
  for (std::size_t i = 1; i <= num_ele_attrib; ++i) girder.value[i] = girder_info.value[i];
  girder.aux_name = girder_info.aux_name;
  if (girder_info.descrip) girder.descrip = girder_info.descrip;

  const std::string& origin = girder.aux_name;
  if (!sim_utils::trim_trailing(origin).empty() && origin != "GLOBAL_COORDINATES") {
    sim_utils::bounded_array<ele_ref_struct> hits;
    int n_found = 0;
    lat_ele_locator(origin, lat, hits, n_found);
    if (n_found != 1) {
      fatal("create_girder", {(n_found == 0 ? "GIRDER ORIGIN ELEMENT DOES NOT EXIST: "
                                            : "GIRDER ORIGIN ELEMENT IS NOT UNIQUE: ") + origin,
                              "FOR GIRDER: " + girder.name});
      return;
    }
  }

  const int n = contrl.size();
  girder.key = kesp::girder;
  girder.lord_status = girder_lord;
  add_lattice_control_structs(girder, n);
  const int ic0 = girder.ix_first_slave + girder.n_slave - n;
  for (int i = 0; i < n; ++i) {
    control_struct& c = lat.control(ic0 + i);
    c = contrl(contrl.lbound() + i);
    c.lord = {ix_girder, 0};
    c.ix_attrib = 0;
  }

  for (int i = 0; i < n; ++i) {
    const int ic = ic0 + i;
    ele_struct& slave = slave_of(lat, lat.control(ic).slave);
    if (slave.slave_status == free_k) slave.slave_status = minor_slave;
    if (slave.slave_status == super_slave || slave.key == group || slave.key == overlay) {
      fatal("create_girder", {"GIRDER IS NOT ALLOWED TO CONTROL SUPER_SLAVE, GROUP OR OVERLAY ELEMENTS.",
                              "BUT GIRDER: " + girder.name, "IS TRYING TO CONTROL: " + slave.name});
      return;
    }
    add_lord_slot(slave, ic);
  }

  ele_struct* e1 = nullptr;
  ele_struct* e2 = nullptr;
  find_element_ends(girder, e1, e2);
  if (e1 && e2) {
    double len = e2->s - e1->s;
    if (len < 0) len += e2->branch->param->total_length;
    girder.value[l] = len;
  }
  err_flag = false;
}

void create_field_overlap(lat_struct& lat, std::string_view lord_name, std::string_view slave_name,
                          bool& err_flag) {
  err_flag = true;
  sim_utils::bounded_array<ele_ref_struct> lords;
  sim_utils::bounded_array<ele_ref_struct> slaves;
  int n_lord = 0;
  int n_slave = 0;
  bool err = false;
  lat_ele_locator(lord_name, lat, lords, n_lord, &err);
  if (err || n_lord == 0) return;
  lat_ele_locator(slave_name, lat, slaves, n_slave, &err);
  if (err || n_slave == 0) return;

  const auto middle = [](ele_struct& e) {
    floor_position_struct mid;
    ele_geometry(e.floor, e, mid, -0.5);
    return mid.r;
  };

  for (int i = 1; i <= n_lord; ++i) {
    ele_struct& lord = *lords(i).ele;
    const auto r_lord = middle(lord);
    ele_struct* nearest = nullptr;
    double d_min = std::numeric_limits<double>::infinity();
    for (int j = 1; j <= n_slave; ++j) {
      ele_struct& s = *slaves(j).ele;
      const auto r = middle(s);
      double d = 0;
      for (std::size_t k = 0; k < 3; ++k) d += (r[k] - r_lord[k]) * (r[k] - r_lord[k]);
      if (d < d_min) {
        d_min = d;
        nearest = &s;
      }
    }
    if (!nearest) continue;

    add_lattice_control_structs(lord, 0, 0, 1, 0);
    const int ic = lord.ix_first_slave + lord.n_slave + lord.n_slave_overlap - 1;
    control_struct& c = lat.control(ic);
    c.slave = {nearest->ix_ele, nearest->ix_branch};
    c.lord = {lord.ix_ele, lord.ix_branch};
    c.ix_attrib = field_overlaps;
    c.attribute = "FIELD_OVERLAPS";
    add_lattice_control_structs(*nearest, 0, 0, 0, 1);
    lat.ic(nearest->ic_first_lord + nearest->n_lord + nearest->n_lord_overlap - 1) = ic;
  }
  err_flag = false;
}

}  // namespace kesp
