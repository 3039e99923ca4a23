#include "q-5/code/inflector_kicker_setup.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "q-5/code/required_elements.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

std::string name40(const kesp::ele_struct& ele) {
  std::string s = ele.name.substr(0, std::min<std::size_t>(ele.name.size(), 40));
  s.resize(40, ' ');
  return s;
}

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

// A set-up that cannot go on: the line, then the error stop when it is on.
void stop_run(std::string_view line) {
  put(line);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

void set_inflector_params(kesp::lat_struct& lat, int /*unused*/, double angle, bool verbose) {
  constexpr std::string_view routine = "set_inflector_params";
  kesp::ele_struct* inf = element_named(lat, "INFLECTOR");
  if (inf == nullptr)
    return stop_run(missing_element_text(lat, routine, "INFLECTOR",
                                         "INFLECTOR_FIELD scales (its first field grid) in the injection line"));
  if (!inf->grid_field.allocated || inf->grid_field.size() < 1)
    return stop_run(" set_inflector_params: element INFLECTOR of " +
                    (lat.input_file_name.empty() ? std::string("the lattice") : "the lattice file " + lat.input_file_name) +
                    " has no field grid, which INFLECTOR_FIELD scales");
  kesp::ele_struct* q5_ele = element_named(lat, "Q5");
  if (q5_ele == nullptr)
    return stop_run(missing_element_text(lat, routine, "Q5", "INFLECTOR_ANGLE pitches (the inflector's tilt)"));

  double& scale = inf->grid_field(1).field_scale;
  if (verbose) put(record_io::list_directed_line({"inf_ele%grid_field(1)%field_scale = ", scale}));
  scale = -inflector_field;
  kesp::set_flags_for_changed_real_attribute(*inf, &scale);

  q5_ele->value[kesp::x_pitch] = angle;
  kesp::set_flags_for_changed_real_attribute(*q5_ele, &q5_ele->value[kesp::x_pitch]);
  q5_ele->value[kesp::x_offset] = 0;
  kesp::set_flags_for_changed_real_attribute(*q5_ele, &q5_ele->value[kesp::x_offset]);

  kesp::lattice_bookkeeper(lat);
  if (!verbose) return;

  constexpr std::string_view fmt = "(2a,es12.4,a,es12.4)";
  put(record_io::format_line(fmt, {name40(*inf), " inf_ele%grid_field(1)%field_scale = ", scale}));
  put(record_io::format_line(fmt, {name40(*q5_ele), " q5_ele%value(x_pitch$) = ", q5_ele->value[kesp::x_pitch],
                                   " q5_ele%value(x_offset$) = ", q5_ele->value[kesp::x_offset]}));
  for (int i = 1; i <= inf->n_slave; ++i) {
    const kesp::ele_struct* slave = kesp::pointer_to_slave(*inf, i);
    if (slave == nullptr) continue;
    if (slave->grid_field.size() < 1) {
      put(record_io::format_line(fmt, {name40(*slave), " slave_ele%grid_field(1)%field_scale = "}));
      continue;
    }
    put(record_io::format_line(
        fmt, {name40(*slave), " slave_ele%grid_field(1)%field_scale = ", slave->grid_field(1).field_scale}));
  }
  for (int i = 1; i <= q5_ele->n_slave; ++i) {
    const kesp::ele_struct* slave = kesp::pointer_to_slave(*q5_ele, i);
    if (slave == nullptr) continue;
    put(record_io::format_line(fmt, {name40(*slave), " slave_ele%value(x_pitch_tot$) = ",
                                     slave->value[kesp::x_pitch_tot], " slave_ele%value(x_offset_tot$) = ",
                                     slave->value[kesp::x_offset_tot]}));
  }
  put("");
}

void set_kicker_params(kesp::lat_struct& lat, const kicker_params_struct& kicker_params) {
  for (kesp::branch_struct& branch : lat.branch) {
    for (int ie = 1; ie <= *branch.n_ele_max; ++ie) {
      kesp::ele_struct* ele = &branch.ele[ie];
      if (ele->slave_status == kesp::super_slave || ele->slave_status == kesp::slice_slave) {
        ele = kesp::pointer_to_lord(*ele, 1);
        if (ele == nullptr) continue;
      }
      if (ele->name.find("KICKER") == std::string::npos) continue;

      sim_utils::all_pointer_struct a_ptr;
      bool err = true;
      kesp::pointer_to_attribute(*ele, "KICKER_ID", false, a_ptr, err, false);
      if (err || a_ptr.real_ptr == nullptr)
        return stop_run(record_io::list_directed_line({"subroutine fields: line 151: KICKER_ID not found"}));
      const double id = *a_ptr.real_ptr;
      // Checked before the conversion: the settings hold kickers 1..4 only.
      if (!(id >= 1 && id < 5))
        return stop_run(record_io::list_directed_line(
            {"set_kicker_params: KICKER_ID outside 1..4 for", std::string_view(ele->name), id}));
      const auto i = static_cast<std::size_t>(id);

      bool set_err = false;
      kesp::set_ele_real_attribute(*ele, "KICKER_FIELD", kicker_params.kicker_field[i], set_err);
      kesp::set_ele_real_attribute(*ele, "KICK_WIDTH", kicker_params.kick_width[i], set_err);
      kesp::set_ele_real_attribute(*ele, "DTRISE_AND_FALL", kicker_params.dtrise[i], set_err);
      put(record_io::format_line("(a,es12.4)", {name40(*ele), kesp::value_of_attribute(*ele, "KICKER_FIELD")}));
    }
  }
}

}  // namespace q5
