// The element listing: header block, attribute values, multipoles and
// settings. The later sections are in type_ele_sections.cpp.

#include "kesp/code/type_ele.hpp"

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/code/multipole_ele_to.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/type_ele_listing.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp::listing_detail {

void listing::add(std::string_view s) {
  s = s.substr(0, 200);
  lines.emplace_back(sim_utils::trim_trailing(s));
}

void listing::fmt(std::string_view layout, std::initializer_list<record_io::item> items) {
  record_io::compiled_format f(layout);
  for (const std::string& r : f.records(std::span<const record_io::item>(items.begin(), items.size()))) add(r);
}

void listing::ld(std::initializer_list<ld_item> items) {
  std::string s = " ";
  for (const ld_item& it : items) {
    if (const int* i = std::get_if<int>(&it)) s += record_io::format_value("i12", *i);
    else s += std::get<std::string_view>(it);
  }
  add(s);
}

bool listing::last_is_blank() const { return !lines.empty() && lines.back().empty(); }

std::string fixed(std::string_view s, std::size_t width) {
  std::string r(s.substr(0, width));
  r.resize(width, ' ');
  return r;
}

std::string trimmed(std::string_view s) { return std::string(sim_utils::trim_trailing(s)); }

int nint(double x) { return static_cast<int>(std::lround(x)); }

}  // namespace kesp::listing_detail

namespace kesp {

using namespace listing_detail;

namespace {

constexpr double c_light = 299792458.0;
constexpr double h_times_c = 1.2398418743309972e-06;  // h c in eV m

// The value columns every attribute line shares.
constexpr std::string_view value_cols = "(i5, 3x, 2a, es15.7, 1x, a8";

std::string layout_with(std::string_view tail) { return std::string(value_cols) + std::string(tail); }

void attribute_section(listing& out, ele_struct& ele, bool show_all, int species) {
  const std::size_t w = static_cast<std::size_t>(n_attrib_string_max_len() + 2);
  out.ld({show_all ? "Attribute values:" : "Attribute values [Only non-zero/non-default values shown]:"});
  auto& v = ele.value;

  for (int ia = 1; ia <= num_ele_attrib; ++ia) {
    const attrib_entry_struct info = attribute_info(ele, ia);
    if (info.name == "!NULL" || info.state == attrib_private) continue;
    const std::string name = fixed(info.name, w);
    const std::string units = fixed(info.units, 8);

    const int t = corresponding_tot_attribute_index(ele, ia);
    if (t >= 1) {
      if (v[ia] == 0 && v[t] == 0 && !show_all) continue;
      out.fmt(layout_with(", i3, 3x, a16, a, es15.7, 1x, a8)"),
              {ia, name, "=", v[ia], units, t, fixed(attribute_name2(ele, t).view(), 40), "=", v[t], units});
      continue;
    }

    const std::string_view nm = info.name;
    if (nm == "RF_FREQUENCY" && v[ia] != 0) {
      out.fmt(layout_with(", 6x, a, f13.9, 1x, a)"),
              {ia, name, "=", v[ia], units, "RF_WAVELENGTH   =", c_light * (v[p0c] / v[e_tot]) / v[ia], "m"});
      continue;
    }
    if (nm == "P0C_START") {
      out.fmt(layout_with(", 6x, a, f13.9)"),
              {ia, name, "=", v[ia], units, "BETA_START      =", v[p0c_start] / v[e_tot_start]});
      continue;
    }
    if (nm == "E_TOT_START") {
      out.fmt(layout_with(", 6x, a, es15.7, 1x, a8)"),
              {ia, name, "=", v[ia], units, "DELTA_E         =", v[e_tot] - v[e_tot_start], units});
      continue;
    }
    if (nm == "P0C") {
      if (species != sim_utils::photon)
        out.fmt(layout_with(", 6x, a, f13.9)"), {ia, name, "=", v[ia], units, "BETA            =", v[p0c] / v[e_tot]});
      else
        out.fmt(layout_with(", 6x, a, es14.6, 1x, a)"),
                {ia, name, "=", v[ia], units, "REF_WAVELENGTH  =", h_times_c / v[p0c], "m"});
      continue;
    }
    if (nm == "E_TOT") {
      if (species != sim_utils::photon)
        out.fmt(layout_with(", 6x, a, es15.7)"),
                {ia, name, "=", v[ia], units, "GAMMA           =", v[e_tot] / sim_utils::mass_of(species)});
      else
        out.fmt(layout_with(")"), {ia, name, "=", v[ia], units});
      continue;
    }

    if (nm.find("ANGLE") != std::string_view::npos && nm != "CRITICAL_ANGLE_FACTOR") {
      if (v[ia] == 0 && !show_all) continue;
      const std::string_view unit_text = nm == "DBRAGG_ANGLE_DE" ? " deg/eV" : " deg";
      out.fmt(layout_with(", f10.4, a)"), {ia, name, "=", v[ia], units, v[ia] * 180 / sim_utils::pi, unit_text});
      continue;
    }

    if (is_a_tot_attribute(ele, ia)) continue;
    switch (attribute_type(nm)) {
      case attrib_type_logical:
        if (v[ia] != 0) v[ia] = 1;
        out.fmt("(i5, 3x, 2a, l1, a, i0, a)", {ia, name, "=  ", sim_utils::is_true(v[ia]), " (", nint(v[ia]), ")"});
        break;
      case attrib_type_integer:
        if (v[ia] == 0 && !show_all) break;
        out.fmt("(i5, 3x, 2a, i0)", {ia, name, "= ", nint(v[ia])});
        break;
      case attrib_type_real:
        if (v[ia] == 0 && !show_all) break;
        out.fmt(layout_with(")"), {ia, name, "=", v[ia], units});
        break;
      case attrib_type_switch:
        out.fmt("(i5, 3x, 4a, i0, a)",
                {ia, name, "=  ", trimmed(switch_attrib_value_name(nm, v[ia], ele)), " (", nint(v[ia]), ")"});
        break;
      default:
        break;
    }
  }

  if (ele.slave_status == super_slave) return;
  for (int i = 1; i <= n_custom_attribute_max; ++i) {
    const attrib_entry_struct info = attribute_info(ele, custom_attribute0 + i);
    if (info.name.empty() || info.name[0] == '!') continue;
    const double value = value_of_attribute(ele, info.name);
    out.fmt("(i5, 3x, 2a, es15.7, 3x, a)", {i, fixed(info.name, w), "=", value, "! Custom attribute"});
  }
}

void multipole_section(listing& out, const ele_struct& ele) {
  if (!ele.a_pole && !ele.a_pole_elec) return;
  out.fmt("(a, l1)", {"MULTIPOLES_ON    = ", ele.multipoles_on});

  if (ele.a_pole && ele.b_pole) {
    if (attribute_index1(ele, "SCALE_MULTIPOLES") == scale_multipoles)
      out.fmt("(a, l1, 2x, a)", {"SCALE_MULTIPOLES = ", ele.scale_multipoles,
                                 "! Magnet strength scaling? Reference momentum scaling done if FIELD_MASTER = T."});
    multipole_array_t a{}, b{}, a2{}, b2{}, knl{}, tn{};
    int ix_max = 0;
    multipole_ele_to_ab(ele, false, ix_max, a, b);
    if (ele.key != multipole) multipole_ele_to_ab(ele, true, ix_max, a2, b2);
    multipole_ele_to_kt(ele, true, ix_max, knl, tn);
    const auto& ap = *ele.a_pole;
    const auto& bp = *ele.b_pole;
    const std::string_view l3 = "(2x, 3(3x, a, i0, a, es11.3))";
    const std::string_view l4 = "(2x, 4(3x, a, i0, a, es11.3))";
    for (int i = 0; i <= n_pole_maxx; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (ap[k] == 0 && bp[k] == 0) continue;
      if (ele.key == multipole) {
        out.fmt(l3, {"K", i, "L =", ap[k], "K", i, "L(w/Tilt) =", knl[k], "A", i, "(equiv) =", a[k]});
        out.fmt(l3, {"T", i, "  =", bp[k], "T", i, "(w/Tilt)  =", tn[k], "B", i, "(equiv) =", b[k]});
      } else if (ele.key == ab_multipole) {
        out.fmt(l3, {"A", i, " =", ap[k], "A", i, "(w/Tilt) =", a2[k], "K", i, "L(equiv) =", knl[k]});
        out.fmt(l3, {"B", i, " =", bp[k], "B", i, "(w/Tilt) =", b2[k], "T", i, "(equiv)  =", tn[k]});
      } else {
        out.fmt(l4, {"A", i, " =", ap[k], "A", i, "(Scaled) =", a[k], "A", i, "(w/Tilt) =", a2[k], "K", i,
                     "L(equiv) =", knl[k]});
        out.fmt(l4, {"B", i, " =", bp[k], "B", i, "(Scaled) =", b[k], "B", i, "(w/Tilt) =", b2[k], "T", i,
                     "(equiv)  =", tn[k]});
      }
    }
  }

  if (ele.a_pole_elec && ele.b_pole_elec) {
    multipole_array_t a{}, b{};
    int ix_max = 0;
    multipole_ele_to_ab(ele, false, ix_max, a, b, electric_pole);
    const auto& ap = *ele.a_pole_elec;
    const auto& bp = *ele.b_pole_elec;
    for (int i = 0; i <= n_pole_maxx; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (ap[k] == 0 && bp[k] == 0) continue;
      out.fmt("(2x, 4(3x, a, i0, a, es11.3))", {"A", i, "_elec =", ap[k], "A", i, "_elec(Scaled) =", a[k]});
      out.fmt("(2x, 4(3x, a, i0, a, es11.3))", {"B", i, "_elec =", bp[k], "B", i, "_elec(Scaled) =", b[k]});
    }
  }
}

void settings_section(listing& out, const ele_struct& ele, const branch_struct* branch, bool show_all) {
  const std::string c = std::to_string(n_attrib_string_max_len() + 12);
  const std::string text_line = "(9x, a, t" + c + ", a, 2x, 3a)";
  const std::string int_line = "(9x, a, t" + c + ", a, i6)";
  const std::string logic_line = "(9x, a, t" + c + ", a, 2x, l1)";
  const std::string real_line = "(9x, a, t" + c + ", a, 2x, es15.7)";

  if (!ele.is_on) out.ld({"*** Note: Element is turned OFF ***"});
  out.ld({" "});

  if (ele.key == beambeam && branch && branch->param)
    out.fmt(real_line, {"PARAMETER[N_PART]", "=", branch->param->n_part});

  auto has = [&](int slot, std::string_view name) { return attribute_name2(ele, slot) == name; };
  const std::string component = fixed(ele.aux_name, 40);
  const std::string bare = trimmed(ele.aux_name);
  if (has(116, "CRYSTAL_TYPE")) out.fmt(text_line, {"CRYSTAL_TYPE", "=", component});
  if (has(116, "MATERIAL_TYPE")) out.fmt(text_line, {"MATERIAL_TYPE", "=", component});
  if (has(109, "ORIGIN_ELE")) out.fmt(text_line, {"ORIGIN_ELE", "=", "\"", bare, "\""});
  if (has(100, "PHYSICAL_SOURCE")) out.fmt(text_line, {"PHYSICAL_SOURCE", "=", "\"", bare, "\""});
  if (has(92, "TRACKING_METHOD"))
    out.fmt(text_line, {"TRACKING_METHOD", "=", table_name(tracking_method_name, ele.tracking_method, 28)});
  if (has(91, "MAT6_CALC_METHOD"))
    out.fmt(text_line, {"MAT6_CALC_METHOD", "=", table_name(mat6_calc_method_name, ele.mat6_calc_method, 16)});
  if (has(94, "SPIN_TRACKING_METHOD"))
    out.fmt(text_line,
            {"SPIN_TRACKING_METHOD", "=", table_name(spin_tracking_method_name, ele.spin_tracking_method, 16)});
  if (has(93, "VOK_INTEGRATION_TYPE"))
    out.fmt(text_line,
            {"VOK_INTEGRATION_TYPE", "=", table_name(vok_integration_type_name, ele.vok_integration_type, 16)});
  if (has(106, "FIELD_CALC")) out.fmt(text_line, {"FIELD_CALC", "=", table_name(field_calc_name, ele.field_calc, 16)});
  if (has(108, "APERTURE_AT") && ele.aperture_at != 0) {
    out.fmt(text_line, {"APERTURE_AT", "=", table_name(aperture_at_name, ele.aperture_at, 16)});
    out.fmt(text_line, {"APERTURE_TYPE", "=", table_name(aperture_type_name, ele.aperture_type, 16)});
    out.fmt(logic_line, {"OFFSET_MOVES_APERTURE", "=", ele.offset_moves_aperture});
  }
  if (attribute_index1(ele, "SYMPLECTIFY") != 0) out.fmt(logic_line, {"SYMPLECTIFY", "=", ele.symplectify});
  if (attribute_index1(ele, "FIELD_MASTER") != 0) out.fmt(logic_line, {"FIELD_MASTER", "=", ele.field_master});
  if (attribute_index1(ele, "CSR_CALC_ON") != 0) out.fmt(logic_line, {"CSR_CALC_ON", "=", ele.csr_calc_on});

  if (ele.key != overlay && ele.key != group && (show_all || ele.orientation != 1))
    out.fmt(int_line, {"LONGITUDINAL ORIENTATION", "=", ele.orientation});
}

void header_block(listing& out, const ele_struct& ele, const branch_struct* branch, const lat_struct* lat) {
  if (ele.ix_branch != 0) {
    if (lat && branch)
      out.ld({"Branch #      ", ele.ix_branch, ": ", trimmed(branch->name)});
    else
      out.ld({"Branch #      ", ele.ix_branch});
  }
  out.ld({"Element #     ", ele.ix_ele});
  out.ld({"Element Name: ", trimmed(ele.name)});
  const std::string type = trimmed(ele.type);
  if (!type.empty()) out.ld({"Element Type: \"", type, "\""});
  const std::string alias = trimmed(ele.alias);
  if (!alias.empty()) out.ld({"Element Alias: \"", alias, "\""});
  if (ele.descrip) out.ld({"Descrip: \"", trimmed(*ele.descrip), "\""});
  if (ele.key < 1 || ele.key > n_key)
    out.ld({"Key: BAD VALUE!", ele.key});
  else
    out.ld({"Key: ", fixed(key_name[static_cast<std::size_t>(ele.key)], 20)});
  if (ele.sub_key != 0) {
    if (ele.sub_key < 0 || ele.sub_key >= static_cast<int>(sub_key_name.size()))
      out.ld({"Sub Key: BAD VALUE!", ele.sub_key});
    else
      out.ld({"Sub Key: ", fixed(sub_key_name[static_cast<std::size_t>(ele.sub_key)], 16)});
  }
  out.fmt("(1x, 3(a, f14.6))", {"S_start, S:", ele.s_start, ",", ele.s});
  out.fmt("(1x, a, es14.6)", {"Ref_time:", ele.ref_time});
  out.add("");
}

}  // namespace

void type_ele(ele_struct& ele, bool show_all_attributes, int matrix_size, bool show_taylor_terms, int twiss_units,
              bool show_control, bool show_wake_modes, bool show_floor, bool show_field_maps, bool show_wall,
              sim_utils::string_array* lines, int* n_lines) {
  listing out;
  out.lines.reserve(300);

  const branch_struct* branch = pointer_to_branch_given_ele(ele);
  const lat_struct* lat = branch ? branch->lat : nullptr;
  int species = sim_utils::electron;
  if (branch && branch->param) species = branch->param->particle;
  if (lat) {
    bool err = false;
    lat_sanity_check(*lat, err);
  }

  header_block(out, ele, branch, lat);
  attribute_section(out, ele, show_all_attributes, species);
  multipole_section(out, ele);
  settings_section(out, ele, branch, show_all_attributes);
  field_map_section(out, ele, show_field_maps);
  wall_photon_fork_section(out, ele, lat, show_wall);
  if (lat && show_control) control_section(out, ele, *lat);
  twiss_matrix_taylor_section(out, ele, twiss_units, matrix_size, show_taylor_terms);
  wake_section(out, ele, show_wake_modes);
  if (show_floor) floor_section(out, ele);

  const int n = static_cast<int>(out.lines.size());
  if (lines) {
    sim_utils::re_allocate_string(*lines, n, false);
    for (int i = 1; i <= n; ++i) {
      std::string_view s = out.lines[static_cast<std::size_t>(i - 1)];
      (*lines)(i) = trimmed(s.substr(0, lines->len));
    }
    if (n_lines) *n_lines = n;
    return;
  }
  for (const std::string& s : out.lines) record_io::write_record(record_io::stdout_unit, " " + s);
}

}  // namespace kesp
