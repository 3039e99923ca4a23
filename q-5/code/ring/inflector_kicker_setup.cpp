#include "q-5/code/ring/inflector_kicker_setup.hpp"

#include <cmath>
#include <string>
#include <string_view>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/record/required_elements.hpp"
#include "q-5/code/record/result_files.hpp"
#include "q-5/code/record/run_print.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"

namespace q5 {

namespace {

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

// A set-up that cannot go on: the fault, then the error stop when it is on.
void stop_run(std::string_view routine, std::string_view fault) { run_fail(routine, fault); }

}  // namespace

std::string inflector_setup_fault(kesp::lat_struct& lat) {
  const kesp::ele_struct* inf = element_named(lat, "INFLECTOR");
  if (inf == nullptr)
    return missing_element_fault(lat, "INFLECTOR", "INFLECTOR_FIELD scales (its first field grid) in the injection line");
  if (!inf->grid_field.allocated || inf->grid_field.size() < 1)
    return "element INFLECTOR of " + lattice_file_words(lat) + " has no field grid, which INFLECTOR_FIELD scales";
  if (element_named(lat, "Q5") == nullptr)
    return missing_element_fault(lat, "Q5", "INFLECTOR_ANGLE pitches (the inflector's tilt)");
  return {};
}

void set_inflector_params(kesp::lat_struct& lat, int /*unused*/, double angle, bool verbose) {
  if (const std::string fault = inflector_setup_fault(lat); !fault.empty())
    return stop_run("set_inflector_params", fault);
  kesp::ele_struct* inf = element_named(lat, "INFLECTOR");
  kesp::ele_struct* q5_ele = element_named(lat, "Q5");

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
  put(record_io::format_line(fmt, {name40(inf->name), " inf_ele%grid_field(1)%field_scale = ", scale}));
  put(record_io::format_line(fmt, {name40(q5_ele->name), " q5_ele%value(x_pitch$) = ", q5_ele->value[kesp::x_pitch],
                                   " q5_ele%value(x_offset$) = ", q5_ele->value[kesp::x_offset]}));
  for (int i = 1; i <= inf->n_slave; ++i) {
    const kesp::ele_struct* slave = kesp::pointer_to_slave(*inf, i);
    if (slave == nullptr) continue;
    if (slave->grid_field.size() < 1) {
      put(record_io::format_line(fmt, {name40(slave->name), " slave_ele%grid_field(1)%field_scale = "}));
      continue;
    }
    put(record_io::format_line(
        fmt, {name40(slave->name), " slave_ele%grid_field(1)%field_scale = ", slave->grid_field(1).field_scale}));
  }
  for (int i = 1; i <= q5_ele->n_slave; ++i) {
    const kesp::ele_struct* slave = kesp::pointer_to_slave(*q5_ele, i);
    if (slave == nullptr) continue;
    put(record_io::format_line(fmt, {name40(slave->name), " slave_ele%value(x_pitch_tot$) = ",
                                     slave->value[kesp::x_pitch_tot], " slave_ele%value(x_offset_tot$) = ",
                                     slave->value[kesp::x_offset_tot]}));
  }
  put("");
}

namespace {

// The element whose settings a kicker element takes: a super or slice slave
// through its first lord; nullptr when it is no kicker.
kesp::ele_struct* kicker_of(kesp::ele_struct& e) {
  kesp::ele_struct* ele = &e;
  if (ele->slave_status == kesp::super_slave || ele->slave_status == kesp::slice_slave) {
    ele = kesp::pointer_to_lord(*ele, 1);
    if (ele == nullptr) return nullptr;
  }
  return ele->name.find("KICKER") == std::string::npos ? nullptr : ele;
}

// The kicker number of `ele` (1..4); 0 with `fault` set when it has none.
int kicker_number(kesp::ele_struct& ele, std::string& fault) {
  sim_utils::all_pointer_struct a_ptr;
  bool err = true;
  kesp::pointer_to_attribute(ele, "KICKER_ID", false, a_ptr, err, false);
  if (err || a_ptr.real_ptr == nullptr) {
    fault = "the element " + ele.name + " has no KICKER_ID: give it kicker_id = 1, 2, 3 or 4 in the lattice, "
            "the kicker whose settings it takes";
    return 0;
  }
  const double id = *a_ptr.real_ptr;
  // Checked before the conversion: the settings hold kickers 1..4 only.
  if (!(id >= 1 && id < 5)) {
    const bool whole = std::abs(id) < 1e9 && id == std::trunc(id);
    const std::string shown = whole ? std::to_string(static_cast<long long>(id)) : message_value(id);
    fault = "the element " + ele.name + " has KICKER_ID = " + shown +
            (id == 0 ? " (not given)" : "") +
            ": give it kicker_id = 1, 2, 3 or 4 in the lattice, the kicker whose settings it takes";
    return 0;
  }
  return static_cast<int>(id);
}

}  // namespace

std::string kicker_setup_fault(kesp::lat_struct& lat) {
  for (kesp::branch_struct& branch : lat.branch) {
    for (int ie = 1; ie <= *branch.n_ele_max; ++ie) {
      kesp::ele_struct* ele = kicker_of(branch.ele[ie]);
      if (ele == nullptr) continue;
      std::string fault;
      if (kicker_number(*ele, fault) == 0) return fault;
    }
  }
  return {};
}

std::vector<pulse_kicker> kickers_of_the_model(kesp::lat_struct& lat) {
  std::vector<pulse_kicker> out;
  for (kesp::branch_struct& branch : lat.branch) {
    for (int ie = 1; ie <= *branch.n_ele_max; ++ie) {
      kesp::ele_struct* ele = kicker_of(branch.ele[ie]);
      std::string fault;
      if (ele == nullptr || ele->field_calc != kesp::custom) continue;
      if (const int id = kicker_number(*ele, fault); id != 0) out.push_back({id, ele->name});
    }
  }
  return out;
}

bool lattice_has_kicker(kesp::lat_struct& lat, int k) {
  for (kesp::branch_struct& branch : lat.branch) {
    for (int ie = 1; ie <= *branch.n_ele_max; ++ie) {
      kesp::ele_struct* ele = kicker_of(branch.ele[ie]);
      std::string fault;
      if (ele != nullptr && kicker_number(*ele, fault) == k) return true;
    }
  }
  return false;
}

void set_kicker_params(kesp::lat_struct& lat, const kicker_params_struct& kicker_params, bool quiet) {
  for (kesp::branch_struct& branch : lat.branch) {
    for (int ie = 1; ie <= *branch.n_ele_max; ++ie) {
      kesp::ele_struct* ele = kicker_of(branch.ele[ie]);
      if (ele == nullptr) continue;
      std::string fault;
      const int id = kicker_number(*ele, fault);
      if (id == 0) return stop_run("set_kicker_params", fault);
      const auto i = static_cast<std::size_t>(id);

      bool set_err = false;
      kesp::set_ele_real_attribute(*ele, "KICKER_FIELD", kicker_params.kicker_field[i], set_err);
      kesp::set_ele_real_attribute(*ele, "KICK_WIDTH", kicker_params.kick_width[i], set_err);
      kesp::set_ele_real_attribute(*ele, "DTRISE_AND_FALL", kicker_params.dtrise[i], set_err);
      if (!quiet)
        put(record_io::format_line("(a,es12.4)", {name40(ele->name), kesp::value_of_attribute(*ele, "KICKER_FIELD")}));
    }
  }
}

}  // namespace q5
