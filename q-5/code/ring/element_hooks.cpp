#include "q-5/code/ring/element_hooks.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <string_view>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

using kesp::coord_struct;
using kesp::ele_struct;

// Single-precision limits, widened.
constexpr double box_neg = 0.08f;
constexpr double box_pos = 0.2f;
constexpr double box_angle = 0.2f;
constexpr double scrape_limit = 0.065f;
constexpr double scrape_xpx = 0.00014f;
constexpr double move_to = 0.06f;
constexpr double voltage_norm = 0.185f;

bool has(const std::string& name, std::string_view part) { return std::string_view(name).find(part) != std::string_view::npos; }

int n_grids(const ele_struct& ele) { return ele.grid_field.allocated ? ele.grid_field.size() : 0; }

// Attribute read on the hot path: the slot of each name is looked up once a
// key (the lookup does string work) and then read in place. A slot not
// found is looked up again next time, since custom names may be defined
// later.
struct slot_cache {
  std::string_view name;
  std::array<int, 64> ix{};
};

double hot_attribute(ele_struct& ele, slot_cache& cache) {
  const bool key_ok = ele.key >= 0 && ele.key < static_cast<int>(cache.ix.size());
  int ix = key_ok ? cache.ix[static_cast<std::size_t>(ele.key)] : 0;
  if (ix == 0) {
    ix = kesp::attribute_index1(ele, cache.name);
    if (key_ok && ix > 0 && ele.control == nullptr) cache.ix[static_cast<std::size_t>(ele.key)] = ix;
  }
  if (ix <= 0) return 0;
  if (ix <= kesp::num_ele_attrib) return ele.value[static_cast<std::size_t>(ix)];
  if (ix > kesp::custom_attribute0 && ix <= kesp::custom_attribute0 + kesp::n_custom_attribute_max &&
      ele.key != kesp::def_parameter) {
    if (ele.slave_status == kesp::super_slave || ele.slave_status == kesp::slice_slave) return 0;
    const int c = ix - kesp::custom_attribute0;
    const int size = ele.custom.allocated ? ele.custom.size() : 0;
    return c <= size ? ele.custom(c) : 0;  // storage not made yet reads as 0
  }
  return kesp::value_of_attribute(ele, cache.name);
}

slot_cache quad_voltage_slot{"QUAD_VOLTAGE", {}};
slot_cache field_index_slot{"FIELD_INDEX", {}};

// Ramp from the starting offsets (1) to the nominal voltage (0).
double ramp_factor(double t) {
  const double t1 = quad_ramp_start_time, t2 = quad_ramp_end_time;
  if (t <= t1) return 1;
  if (t < t2) return 1 - std::sin((t - t1) * (std::numbers::pi / 2) / (t2 - t1));
  return 0;
}

void set_plate_scales(ele_struct& carrier, double t) {
  if (!has_scraped_plates(carrier)) return;
  const int n = n_grids(carrier);
  const double r = ramp_factor(t);
  const double f = init_quad_focus * r, s = init_quad_steer * r;
  const double v = hot_attribute(carrier, quad_voltage_slot) * hot_attribute(carrier, field_index_slot) / voltage_norm;
  const double plus = v * (1 + f + s), minus = v * (1 + f - s);
  auto g = [&](int k) -> double& { return carrier.grid_field(k).field_scale; };
  const std::string& name = carrier.name;
  if (has(name, "QUAD1") || has(name, "QUAD3")) {
    g(n - 2) = plus;
    g(n) = minus;
  } else if (has(name, "QUAD2")) {
    g(n - 3) = g(n - 2) = plus;
    g(n - 1) = g(n) = minus;
  } else if (has(name, "QUAD4")) {
    g(n - 3) = g(n) = minus;
    g(n - 2) = g(n - 1) = plus;
  }
}

// A fixed-width text field: cut or blank-padded on the right (an A edit
// descriptor would put a short text at the right of its field).
std::string field(std::string_view text, std::size_t width) {
  std::string f(text.substr(0, std::min(text.size(), width)));
  f.resize(width, ' ');
  return f;
}

void scraping_message(const coord_struct& orb, const ele_struct& ele) {
  const std::string state = field(kesp::coord_state_name(orb.state), 12);
  const std::string name = field(ele.name, 40);
  record_io::write_record(
      record_io::stdout_unit,
      record_io::format_line("(a,1x,6es12.4,1x,a40,es12.4,1x,a12)",
                             {std::string_view(" TRACK1_preprocess: orb,name,ele%s, state "), orb.vec[0], orb.vec[1],
                              orb.vec[2], orb.vec[3], orb.vec[4], orb.vec[5], std::string_view(name), ele.s,
                              std::string_view(state)}));
}

std::string_view field_calc_text(int code) {
  if (code < 0 || code >= static_cast<int>(kesp::field_calc_name.size())) return "GARBAGE!";
  return kesp::field_calc_name[static_cast<std::size_t>(code)];
}

std::string_view trim_right(std::string_view s) {
  s = sim_utils::trim_trailing(s);
  return s;
}

[[noreturn]] void lord_method_stop(const ele_struct& ele, const ele_struct& lord) {
  const auto put = [](std::string_view line) { record_io::write_record(record_io::stdout_unit, line); };
  const std::string name = field(ele.name, 16);
  const std::string lord_method = field(field_calc_text(lord.field_calc), 16);
  put("");
  put(record_io::format_line("(i10,1x,a,a16,1x,a15,1x,a16)",
                             {lord.ix_ele, std::string_view("Element = "), std::string_view(name),
                              std::string_view(" Lord Element = "), std::string_view(lord_method)}));
  put(record_io::format_line("(a,a16,1x,a)", {std::string_view("Element = "), std::string_view(name),
                                               trim_right(field_calc_text(ele.field_calc))}));
  put(record_io::list_directed_line({" SCRAPING_ON = T is not compatible with quad em_field_calc method "}));
  sim_utils::err_exit();
}

}  // namespace

void track1_preprocess(coord_struct& orb, ele_struct& ele, kesp::lat_param_struct& /*param*/, bool& err_flag,
                       bool& finished, bool& /*radiation_included*/, kesp::track_struct* /*track*/) {
  err_flag = false;
  double* v = orb.vec.data();

  if (orb.species != sim_utils::positron) {
    if (v[0] < -box_neg || v[1] < -box_angle) orb.state = kesp::lost_neg_x_aperture;
    if (v[0] > box_pos || v[1] > box_angle) orb.state = kesp::lost_pos_x_aperture;
    if (v[2] < -box_neg || v[3] < -box_angle) orb.state = kesp::lost_neg_y_aperture;
    if (v[2] > box_pos || v[3] > box_angle) {
      orb.state = kesp::lost_pos_y_aperture;
      finished = true;
      return;
    }
  }
  if (orb.state != kesp::alive) {
    finished = true;
    return;
  }

  orb_diff = 0;
  if (!has(ele.name, "QUAD")) return;
  if (orb.species != sim_utils::antimuon && orb.species != sim_utils::proton) return;

  ele_struct* carrier = nullptr;
  if (n_grids(ele) > 0) {
    carrier = &ele;
  } else if (ele.field_calc == kesp::refer_to_lords) {
    for (int i = 1; i <= ele.n_lord; ++i) {
      ele_struct* lord = kesp::pointer_to_lord(ele, i);
      if (lord != nullptr && n_grids(*lord) > 0) {
        carrier = lord;
        break;
      }
    }
  }

  if (carrier != nullptr) {
    if (scraping_on) set_plate_scales(*carrier, orb.t);
    const double x = v[0];
    if (std::abs(x) > scrape_limit && x * v[1] > scrape_xpx) {
      orb_diff = 0;
      orb.state = x < -scrape_limit ? kesp::lost_neg_x_aperture : kesp::lost_pos_x_aperture;
      scraping_message(orb, ele);
      orb.state = kesp::lost;
      return;
    }
    if (std::abs(x) > move_to) {
      orb_diff = std::abs(x) - move_to;
      v[0] = std::copysign(move_to, x);
    } else {
      orb_diff = 0;
    }
  }

  // Scraping acts only on plate grids: an element without them is not
  // scraped, whatever its lords' field method.
  if (scraping_on && carrier != nullptr && has_scraped_plates(*carrier) && ele.field_calc == kesp::refer_to_lords) {
    for (int i = 1; i <= ele.n_lord; ++i) {
      const ele_struct* lord = kesp::pointer_to_lord(ele, i);
      if (lord == nullptr) continue;
      if (lord->field_calc != kesp::fieldmap && lord->field_calc != kesp::custom) lord_method_stop(ele, *lord);
    }
  }
}

void track1_postprocess(const coord_struct& /*start_orb*/, ele_struct& ele, kesp::lat_param_struct& /*param*/,
                        coord_struct& end_orb) {
  if (!has(ele.name, "QUAD") || !(std::abs(orb_diff) > 0)) return;
  const double d = std::abs(orb_diff);
  end_orb.vec[0] = end_orb.vec[0] >= 0 ? end_orb.vec[0] + d : end_orb.vec[0] - d;
}

void track1_preprocess_rfquad(const coord_struct& orb, ele_struct& ele, kesp::lat_param_struct& /*param*/,
                              bool& err_flag) {
  err_flag = false;
  const double t = orb.t;
  const rf_quad_struct& q = rf_quad[1];
  if (!has(ele.name, "QUAD2") || !(t < q.t_max)) return;
  const double dv = q.amp_h * std::sin(q.freq_h * t + q.phi_h) + q.amp_v * std::sin(q.freq_v * t + q.phi_v);
  if (has(ele.name, "SHORT")) {
    bool err = false;
    kesp::set_ele_real_attribute(ele, "FIELD_INDEX", (1 + dv) * quad_params.short_quad_field_index[1], err);
  }
}

bool has_scraped_plates(const ele_struct& carrier) {
  const std::string& name = carrier.name;
  return n_grids(carrier) >= 4 && (has(name, "QUAD1") || has(name, "QUAD2") || has(name, "QUAD3") || has(name, "QUAD4"));
}

void install_element_hooks(kesp::kesp_hooks_struct& hooks) {
  hooks.track1_preprocess = &q5::track1_preprocess;
  hooks.track1_postprocess = &q5::track1_postprocess;
}

}  // namespace q5
