#include "kesp/code/valid_methods.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

using method_set = std::uint32_t;

constexpr int custom_method = 7;
constexpr int taylor_method = 8;
constexpr int int_unset = -987654;

constexpr method_set bit(int method) { return method_set{1} << method; }

constexpr method_set S = bit(kesp_standard);
constexpr method_set V = bit(symp_lie_vok);
constexpr method_set R = bit(runge_kutta);
constexpr method_set L = bit(linear);
constexpr method_set Tr = bit(tracking);
constexpr method_set M = bit(symp_map);
constexpr method_set C = bit(custom_method);
constexpr method_set T = bit(taylor_method);
constexpr method_set K = bit(symp_lie_kesp);
constexpr method_set St = bit(static_k);
constexpr method_set B = bit(boris);
constexpr method_set D = bit(mad);
constexpr method_set X = bit(time_runge_kutta);

bool in_set(method_set set, int method) { return method >= 0 && method < 32 && (set & bit(method)) != 0; }

bool is_photon_key(int key) {
  switch (key) {
    case drift:
    case photon_fork:
    case fork_k:
    case mirror:
    case crystal:
    case capillary:
    case multilayer_mirror:
      return true;
    default:
      return false;
  }
}

bool has_ref_tilt(int key) { return key == sbend || key == mirror || key == crystal || key == multilayer_mirror; }

// The standard error stop for keys that are never tracked.
bool not_tracked_key() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

enum class wiggler_model { field_map, planar, helical, other };

// A slave's field, and so its model, is its lord's.
wiggler_model model_of(const ele_struct& ele) {
  const int field_calc = field_calc_of(ele);
  if (field_calc == fieldmap || field_calc == int_unset) return wiggler_model::field_map;
  if (field_calc == planar_model) return wiggler_model::planar;
  if (field_calc == helical_model) return wiggler_model::helical;
  return wiggler_model::other;
}

// false: a key that is never tracked.
bool tracking_methods(const ele_struct& ele, int species, method_set& set) {
  switch (ele.key) {
    case drift: case sextupole: case rfcavity: case elseparator:
      set = S | V | R | L | M | C | T | B | D | X; return true;
    case sbend: case rbend:
      set = S | V | R | L | M | C | T | D | X; return true;
    case quadrupole: case solenoid:
      set = S | V | R | L | M | C | T | K | B | D | X; return true;
    case sol_quad:
      set = S | V | R | L | M | C | T | K | B | X; return true;
    case kicker: case octupole: case lcavity: case monitor: case instrument: case hkicker: case vkicker:
    case rcollimator: case ecollimator: case pipe_k:
      set = S | V | R | L | M | C | T | B | X; return true;
    case marker: case multipole: case ab_multipole: case detector: case sad_mult:
      set = S | V | L | M | C | T; return true;
    case wiggler: case undulator:
      switch (model_of(ele)) {
        case wiggler_model::field_map: set = V | R | L | M | C | T | K | B | X; break;
        case wiggler_model::planar: set = S | V | R | L | M | C | T | K | X; break;
        case wiggler_model::helical: set = S | R | L | C | K | X; break;
        case wiggler_model::other: set = 0; break;
      }
      return true;
    case patch:
      set = S | V | R | C | T | X; return true;
    case em_field:
      set = V | R | M | C | T | B | X; return true;
    case ac_kicker:
      set = S | R | L | C | B | X; return true;
    case taylor:
      set = V | L | C | T; return true;
    case beambeam: case photon_fork: case fork_k:
      set = S | L | C; return true;
    case match:
      set = S | C | T; return true;
    case floor_shift: case mask:
      set = S | C; return true;
    // The standard body of these tracks photons alone: a muon would stop the
    // run at its first track.
    case diffraction_plate: case photon_init: case sample:
    case mirror: case crystal: case capillary: case multilayer_mirror: case fiducial:
      set = species == sim_utils::not_set_species ? S | C : 0; return true;
    case hybrid:
      set = L | T; return true;
    case bend_sol_quad:
      set = C | K; return true;
    case e_gun:
      set = C | X; return true;
    case custom:
      set = C; return true;
    default:
      return false;
  }
}

bool mat6_methods(const ele_struct& ele, int species, method_set& set) {
  switch (ele.key) {
    case drift: case sbend: case rbend: case sextupole: case rfcavity: case elseparator:
      set = S | V | Tr | C | T | St | D; return true;
    case quadrupole: case solenoid:
      set = S | V | Tr | C | T | K | St | D; return true;
    case sol_quad:
      set = S | V | Tr | C | T | K | St; return true;
    case marker: case kicker: case octupole: case multipole: case ab_multipole: case lcavity: case monitor:
    case instrument: case hkicker: case vkicker: case rcollimator: case ecollimator: case pipe_k: case detector:
    case sad_mult:
      set = S | V | Tr | C | T | St; return true;
    case wiggler: case undulator:
      switch (model_of(ele)) {
        case wiggler_model::field_map: set = V | Tr | C | T | K | St; break;
        case wiggler_model::planar: set = S | V | Tr | C | T | K | St; break;
        case wiggler_model::helical: set = S | Tr | C | K | St; break;
        case wiggler_model::other: set = 0; break;
      }
      return true;
    case patch:
      set = S | V | Tr | C | St; return true;
    case em_field:
      set = V | Tr | C | T | St; return true;
    case taylor:
      set = V | C | T | St; return true;
    case beambeam: case match: case photon_fork: case fork_k: case floor_shift: case fiducial:
    case diffraction_plate: case photon_init: case sample: case mask:
      set = S | Tr | C | St; return true;
    case mirror: case crystal: case capillary: case multilayer_mirror:
      set = species == sim_utils::not_set_species ? S | Tr | C | St : 0; return true;
    case bend_sol_quad:
      set = Tr | C | K | St; return true;
    case custom: case e_gun: case ac_kicker:
      set = Tr | C | St; return true;
    case hybrid:
      set = T | St; return true;
    default:
      return false;
  }
}

bool has_poles(const std::optional<pole_array>& p) {
  return p && std::any_of(p->begin(), p->end(), [](double v) { return v != 0; });
}

bool has_magnetic_multipoles(const ele_struct& ele) {
  if (!ele.a_pole && !ele.b_pole) return false;
  int ix_max = -1;
  multipole_array_t a{}, b{};
  multipole_ele_to_ab(ele, false, ix_max, a, b);
  return ix_max >= 0;
}

}  // namespace

// A wiggler's and an em_field's field is their map's by every method they
// take; a bend_sol_quad has symp_lie_kesp alone. A slave's map is its
// lord's.
bool kind_body_misses_map(const ele_struct& ele, int method) {
  if (method != kesp_standard && method != mad && method != symp_lie_kesp) return false;
  if (ele.key == wiggler || ele.key == undulator || ele.key == bend_sol_quad) return false;
  // Without a map the element is refused for its field_calc.
  const ele_struct* f = pointer_to_field_ele(ele, 1);
  if (!f || f->field_calc != fieldmap) return false;
  const auto sized = [](const auto& a) { return a.allocated ? a.size() : 0; };
  return sized(f->cartesian_map) + sized(f->cylindrical_map) + sized(f->grid_field) + sized(f->taylor_field) > 0;
}

namespace {

constexpr std::string_view map_misfit = "ITS FIELD MAP (THE KIND'S OWN BODY TAKES ITS STRENGTHS)";

// Where the library's map bodies cannot hold the field as the field routine
// lays it: "" when they can. Its Cartesian and cylindrical bodies are
// straight, where a bend's map is met in the bend's curved frame; its Taylor
// field lies over the element whole, in the curved frame of a bend (straight
// in the element's middle, where the field routine lays a straight one in
// its anchor's), where the field routine lays the planes from the anchor and
// lets them fall to nil over a spacing beyond the end planes.
std::string_view library_map_misfit(const ele_struct& ele) {
  double offset = 0;
  const ele_struct* f = pointer_to_field_ele(ele, 1, &offset);
  if (!f || f->field_calc != fieldmap) return {};
  const auto sized = [](const auto& a) { return a.allocated ? a.size() : 0; };
  const bool curved = (f->key == sbend || f->key == rbend) && f->value[g] != 0;
  if (curved && sized(f->cartesian_map) + sized(f->cylindrical_map) > 0)
    return "ITS CARTESIAN_MAP OR CYLINDRICAL_MAP IN A BEND (THE LIBRARY'S MAP BODY IS STRAIGHT)";
  if (sized(f->taylor_field) == 0) return {};
  for (const taylor_field_struct& t : f->taylor_field.v) {
    if (curved && !t.curved_ref_frame) return "ITS TAYLOR_FIELD IN A STRAIGHT FRAME OF A BEND";
    const int planes = t.ptr ? t.ptr->plane.size() : 0;
    if (planes == 0) continue;  // refused for its planes
    const double len = f->value[l];
    const double anchor = t.ele_anchor_pt == anchor_center ? len / 2 : t.ele_anchor_pt == anchor_end ? len : 0;
    const double first = anchor + t.r0[2] + t.ptr->plane.lbound() * t.dz - offset;
    const double last = first + (planes - 1) * t.dz;
    const double tol = 1e-9 * std::max(1.0, std::abs(len));
    if (std::abs(first) > tol || std::abs(last - ele.value[l]) > tol)
      return "ITS TAYLOR_FIELD'S PLANES (THEY MUST RUN FROM THE ELEMENT'S ENTRANCE TO ITS EXIT)";
  }
  return {};
}

// What of the element's fields and spin the method, which its key takes,
// cannot track: "" when nothing. Asked as the methods' bodies would refuse
// at the first track, so that the lattice is refused when it is read.
std::string_view field_misfit(const ele_struct& ele, int method, bool tracked = true) {
  const bool vok_based = method == symp_lie_vok || method == taylor_method || method == symp_map;
  const bool wiggler_map = (ele.key == wiggler || ele.key == undulator) && field_calc_of(ele) == fieldmap;
  const auto sized = [](const auto& a) { return a.allocated ? a.size() : 0; };
  const bool other_maps = sized(ele.grid_field) > 0 || sized(ele.cylindrical_map) > 0 || sized(ele.taylor_field) > 0;
  if (vok_based) {
    if (sized(ele.grid_field) > 0) return "ITS GRID_FIELD";
    if (ele.cartesian_map.allocated)
      for (const cartesian_map_struct& m : ele.cartesian_map.v)
        if (m.field_type != magnetic) return "ITS CARTESIAN_MAP WITH ELECTRIC FIELDS";
    // The library's Taylor-field body is magnetic, stepped over pairs of
    // planes about a middle one: refused at the first track before.
    if (field_calc_of(ele) == fieldmap && ele.taylor_field.allocated)
      for (const taylor_field_struct& t : ele.taylor_field.v) {
        if (t.field_type != magnetic) return "ITS ELECTRIC TAYLOR_FIELD";
        const int planes = t.ptr ? t.ptr->plane.size() : 0;
        if (planes % 2 == 0 || planes < 5) return "ITS TAYLOR_FIELD'S PLANES (IT TAKES AN ODD NUMBER, AT LEAST 5)";
      }
    if (const std::string_view why = library_map_misfit(ele); !why.empty()) return why;
    if (ele.key == elseparator && (has_poles(ele.a_pole) || has_poles(ele.b_pole))) return "ITS MAGNETIC MULTIPOLES";
    // The library's body with an electric field has no solenoid field.
    if ((ele.key == solenoid || ele.key == sol_quad) && ele.value[ks] != 0 && ele.value[l] != 0 &&
        vok_fibre_detail::has_electric_multipoles(ele))
      return "ITS ELECTRIC MULTIPOLES IN A SOLENOID FIELD";
    // The library's wiggler body misses their spin turn (2.7e-6 rad at 3 mm).
    if ((ele.key == wiggler || ele.key == undulator) && vok_fibre_detail::has_electric_multipoles(ele))
      return "ITS ELECTRIC MULTIPOLES IN A WIGGLER";
    // A wiggler's multipoles and steering act beside its poles' field: the
    // library's body of a cylindrical map or a Taylor field has none.
    const int body = vok_fibre_detail::dispatch_key(ele, tracked ? method : ele.tracking_method);
    init_attribute_name_array();
    const bool kicks = has_hkick_attributes[static_cast<std::size_t>(ele.key)] &&
                       (ele.value[hkick] != 0 || ele.value[vkick] != 0);
    if ((ele.key == wiggler || ele.key == undulator) && (body == wiggler || body == undulator) &&
        !vok_fibre_detail::wiggler_body_takes_multipoles(ele) && (kicks || has_magnetic_multipoles(ele)))
      return "ITS MAGNETIC MULTIPOLES OR KICKS IN A WIGGLER";
  }
  if (wiggler_map && method == symp_lie_kesp) {
    const int n_cart = sized(ele.cartesian_map);
    if (other_maps || n_cart > 1 || (n_cart == 1 && ele.cartesian_map.v.front().field_type != magnetic))
      return "ITS FIELD MAP (IT TAKES ONE MAGNETIC CARTESIAN_MAP)";
  }
  // mad's bend is a bend at another momentum: none where the geometry or
  // the field is straight.
  if (method == mad && ele.key == sbend && ele.value[g_err] != 0 &&
      (ele.value[g] == 0 || ele.value[g] + ele.value[g_err] == 0))
    return "ITS G_ERR (THE BEND OR ITS FIELD IS STRAIGHT)";
  // The linear map is the matrix of a method that takes no such field.
  if (wiggler_map && method == linear && other_maps) return "ITS FIELD MAP (NO MATRIX IS MADE OF IT)";
  if (tracked && kesp_com.spin_tracking_on && ele.spin_tracking_method == tracking) {
    if (ele.key == bend_sol_quad && method == symp_lie_kesp) return "THE SPIN (SPIN TRACKING IS ON)";
    if (ele.key == match && method == taylor_method) return "THE SPIN (SPIN TRACKING IS ON)";
    // A hybrid holds an orbit map alone: no spin map, no field to turn it in.
    if (ele.key == hybrid) return "THE SPIN (SPIN TRACKING IS ON)";
  }
  // A field map is the element's whole field: the bodies of the kind's own
  // strengths (a quadrupole's k1, a bend's g) cannot take it. Asked last, so
  // that a method failing on nothing else is known to give way to the map's.
  if (kind_body_misses_map(ele, method)) return map_misfit;
  return {};
}

// What the Taylor library (or mad's map) cannot build the element from,
// read whole, for the method, which the key takes: "" when nothing. It builds a field map's
// kind from its one map, and only the kinds it has a body of (an em_field
// has none but its map). Asked by the lattice check alone: the parser asks
// for the method as it reads it, maybe before the maps.
std::string_view library_misfit(const ele_struct& ele, int method, bool tracked) {
  // mad's separator divides its kick by the length.
  if (method == mad && ele.key == elseparator && ele.value[l] == 0 &&
      (ele.value[hkick] != 0 || ele.value[vkick] != 0))
    return "ITS KICK AT ZERO LENGTH";
  if (method != symp_lie_vok && method != taylor_method && method != symp_map) return {};
  // The library takes an electric field per length only.
  const bool no_length = ele.value[l] == 0 || ele.key == multipole || ele.key == ab_multipole ||
                         ele.key == taylor || ele.key == patch || ele.key == match;
  if (no_length && (ele.key == elseparator || vok_fibre_detail::has_electric_multipoles(ele)))
    return "ITS ELECTRIC FIELD AT ZERO LENGTH";
  // A hybrid is tracked by the map it was given, never built.
  if (ele.key == hybrid) return {};
  // The library's sad_mult is one solenoid with its multipoles: it has no
  // frame of the multipoles pitched in the solenoid.
  if (ele.key == sad_mult && (ele.value[x_pitch_mult] != 0 || ele.value[y_pitch_mult] != 0))
    return "ITS X_PITCH_MULT OR Y_PITCH_MULT";
  if (vok_electric_off_sector(ele)) return "ITS ELECTRIC MULTIPOLES ON ITS CHORD OR AS A TRUE RBEND";
  const auto sized = [](const auto& a) { return a.allocated ? a.size() : 0; };
  const int own_method = tracked ? method : ele.tracking_method;
  const ele_struct* f = pointer_to_field_ele(ele, 1);
  const bool planar = f && (f->key == wiggler || f->key == undulator) && f->field_calc == planar_model;
  if (f && (planar || (f->field_calc == fieldmap && own_method != kesp_standard))) {
    const int n = sized(f->cartesian_map) + sized(f->cylindrical_map) + sized(f->taylor_field);
    if (n > 1) return "ITS FIELD MAPS (IT TAKES ONE)";
    if (n == 0 && !planar) return "NO FIELD MAP";
  }
  if (!vok_fibre_detail::builds_kind(vok_fibre_detail::dispatch_key(ele, own_method)))
    return "THIS KIND WITHOUT A FIELD MAP";
  return {};
}

// The element the reference-velocity question is asked of: a slice answers
// for its lord.
const ele_struct& answering_ele(const ele_struct& ele) {
  return ele.slave_status == slice_slave && ele.lord ? *ele.lord : ele;
}

}  // namespace

bool valid_tracking_method(const ele_struct& ele, int species, int tracking_method) {
  if (species == sim_utils::photon) {
    return is_photon_key(ele.key) && (tracking_method == kesp_standard || tracking_method == custom_method);
  }
  int method = tracking_method;
  if (method == fixed_step_runge_kutta) method = runge_kutta;
  if (method == fixed_step_time_runge_kutta) method = time_runge_kutta;
  method_set set = 0;
  if (!tracking_methods(ele, species, set)) return not_tracked_key();
  return in_set(set, method) && field_misfit(ele, tracking_method).empty();
}

std::string tracking_misfit(const ele_struct& ele, int species) {
  method_set set = 0;
  if (!tracking_methods(ele, species, set)) return {};
  int method = ele.tracking_method;
  // A hybrid is tracked by the map it was given: its Taylor terms, or its
  // matrix kept as it stands (MAT6_CALC_METHOD = STATIC).
  if (ele.key == hybrid && in_set(set, method)) {
    const bool has_map = ele.taylor[0].term.allocated;
    const bool has_matrix = ele.mat6_calc_method == static_k || (ele.mat6_calc_method == taylor_method && has_map);
    if (method == linear ? !has_matrix : !has_map) return "A HYBRID WITHOUT ITS MAP";
  }
  if (valid_tracking_method(ele, species, method)) return std::string(library_misfit(ele, method, true));
  if (method == fixed_step_runge_kutta) method = runge_kutta;
  if (method == fixed_step_time_runge_kutta) method = time_runge_kutta;
  if (in_set(set, method)) return std::string(field_misfit(ele, ele.tracking_method));
  method_set any_species = 0;
  tracking_methods(ele, sim_utils::not_set_species, any_species);
  if (species != sim_utils::not_set_species && in_set(any_species, method))
    return "A " + sim_utils::upcase(sim_utils::species_name(species));
  return "THIS KIND";
}

bool valid_mat6_calc_method(const ele_struct& ele, int species, int mat6_calc_method) {
  if (species == sim_utils::photon) {
    return is_photon_key(ele.key) && in_set(S | Tr | C | St, mat6_calc_method);
  }
  method_set set = 0;
  if (!mat6_methods(ele, species, set)) return not_tracked_key();
  // The matrix methods share their codes with the tracking methods they run.
  return in_set(set, mat6_calc_method) && field_misfit(ele, mat6_calc_method, false).empty();
}

bool gives_way_to_map(const ele_struct& ele, int species, int method, bool matrix) {
  if (!kind_body_misses_map(ele, method)) return false;
  method_set set = 0;
  if (!(matrix ? mat6_methods(ele, species, set) : tracking_methods(ele, species, set)) || !in_set(set, method))
    return false;
  return field_misfit(ele, method, !matrix) == map_misfit;
}

std::string matrix_misfit(const ele_struct& ele, int species) {
  method_set set = 0;
  if (!mat6_methods(ele, species, set) || !in_set(set, ele.mat6_calc_method)) return {};
  const std::string_view why = field_misfit(ele, ele.mat6_calc_method, false);
  return std::string(why.empty() ? library_misfit(ele, ele.mat6_calc_method, false) : why);
}

std::string_view method_misfit(const ele_struct& ele, int species) {
  method_set set = 0;
  if (species == sim_utils::photon) {
    if (!valid_tracking_method(ele, species, ele.tracking_method)) return "TRACKING_METHOD";
    if (!valid_mat6_calc_method(ele, species, ele.mat6_calc_method)) return "MAT6_CALC_METHOD";
    return {};
  }
  int method = ele.tracking_method;
  if (method == fixed_step_runge_kutta) method = runge_kutta;
  if (method == fixed_step_time_runge_kutta) method = time_runge_kutta;
  if (tracking_methods(ele, species, set) && !in_set(set, method)) return "TRACKING_METHOD";
  if (mat6_methods(ele, species, set) && !in_set(set, ele.mat6_calc_method)) return "MAT6_CALC_METHOD";
  // What the read gives way from (a stored lattice of before is read again).
  if (kind_body_misses_map(ele, method)) return "TRACKING_METHOD";
  if (kind_body_misses_map(ele, ele.mat6_calc_method)) return "MAT6_CALC_METHOD";
  // The default spin method is taken by every key; a spin by the Taylor
  // library needs a kind it builds.
  if (ele.spin_tracking_method == symp_lie_vok && tracking_methods(ele, species, set) &&
      !valid_spin_tracking_method(ele, symp_lie_vok))
    return "SPIN_TRACKING_METHOD";
  return {};
}

namespace {

// Whether the Taylor library can build the element, which its spin by
// SYMP_LIE_VOK needs, as far as its key and model tell: a kind that may hold
// a field map is built from it, asked when the lattice is read whole.
bool library_may_build(const ele_struct& ele) {
  if (ele.key == rbend) return true;  // read as an sbend
  if (ele.key == wiggler || ele.key == undulator) {
    // A helical model has no body in the library: it would be built empty.
    return model_of(ele) != wiggler_model::helical;
  }
  if (vok_fibre_detail::builds_kind(ele.key)) return true;
  method_set set = 0;
  if (!tracking_methods(ele, sim_utils::not_set_species, set)) return true;  // never tracked
  return ele.key == em_field || ele.key == e_gun || ele.key == bend_sol_quad;
}

}  // namespace

bool valid_spin_tracking_method(const ele_struct& ele, int spin_tracking_method) {
  method_set set = V | Tr | C;
  switch (ele.key) {
    case custom: case ab_multipole: case ac_kicker: set = Tr | C; break;
    case patch: case sad_mult: set = V | C; break;
    case taylor: case hybrid: case mirror: case crystal: case capillary: case multilayer_mirror: set = 0; break;
    default: break;
  }
  if (!library_may_build(ele)) set &= ~V;
  return in_set(set, spin_tracking_method);
}

std::string spin_misfit(const ele_struct& ele) {
  if (ele.spin_tracking_method != symp_lie_vok) return {};
  if (!valid_spin_tracking_method(ele, symp_lie_vok)) return "THIS KIND";
  const std::string_view why = field_misfit(ele, symp_lie_vok, false);
  return std::string(why.empty() ? library_misfit(ele, symp_lie_vok, false) : why);
}

void zero_ele_kicks(ele_struct& ele) {
  init_attribute_name_array();
  if (ele.key >= 1 && ele.key <= n_key) {
    if (has_hkick_attributes[ele.key]) {
      ele.value[hkick] = 0;
      ele.value[vkick] = 0;
      ele.value[bl_hkick] = 0;
      ele.value[bl_vkick] = 0;
    } else if (has_kick_attributes[ele.key]) {
      ele.value[kick] = 0;
      ele.value[bl_kick] = 0;
    }
  }
  if (ele.key == rfcavity || ele.key == lcavity) ele.value[coupler_strength] = 0;
}

void zero_ele_offsets(ele_struct& ele) {
  init_attribute_name_array();
  if (!has_orientation_attributes(ele)) return;
  ele.value[tilt] = 0;
  ele.value[tilt_tot] = 0;
  if (has_ref_tilt(ele.key)) {
    ele.value[ref_tilt] = 0;
    ele.value[ref_tilt_tot] = 0;
  }
  for (int ix : {x_pitch, y_pitch, x_offset, y_offset, z_offset, x_pitch_tot, y_pitch_tot, x_offset_tot,
                 y_offset_tot, z_offset_tot}) {
    ele.value[static_cast<std::size_t>(ix)] = 0;
  }
}

bool ele_has_nonzero_kick(const ele_struct& ele) {
  init_attribute_name_array();
  bool has_kick = false;
  if (ele.key >= 1 && ele.key <= n_key) {
    if (has_hkick_attributes[ele.key]) {
      has_kick = ele.value[bl_hkick] != 0 || ele.value[bl_vkick] != 0;
    } else if (has_kick_attributes[ele.key]) {
      has_kick = ele.value[bl_kick] != 0;
    }
  }
  if ((ele.key == rfcavity || ele.key == lcavity) && ele.value[coupler_strength] != 0) has_kick = true;
  return has_kick;
}

bool ele_has_offset(const ele_struct& ele) {
  init_attribute_name_array();
  if (!has_orientation_attributes(ele)) return false;
  for (int ix : {x_pitch_tot, y_pitch_tot, x_offset_tot, y_offset_tot, z_offset_tot, tilt_tot}) {
    if (ele.value[static_cast<std::size_t>(ix)] != 0) return true;
  }
  return has_ref_tilt(ele.key) && ele.value[ref_tilt_tot] != 0;
}

bool ele_has_constant_ds_dt_ref(const ele_struct& ele_in) {
  const ele_struct& ele = answering_ele(ele_in);
  switch (ele.key) {
    case custom: case rfcavity: case wiggler: case hybrid: case lcavity: case e_gun: case undulator:
      return false;
    case em_field:
      break;
    default:
      return true;
  }
  if (ele.slave_status == super_slave) {
    for (int i = 1; i <= ele.n_lord; ++i) {
      const ele_struct* lord = pointer_to_lord(ele, i);
      if (lord && !ele_has_constant_ds_dt_ref(*lord)) return false;
    }
    return true;
  }
  return ele.value[constant_ref_energy] != 0;
}

int default_tracking_species(const lat_param_struct& param) {
  switch (param.default_tracking_species) {
    case sim_utils::ref_particle:
      return param.particle;
    case sim_utils::anti_ref_particle:
      if (param.particle >= sim_utils::min_fundamental_species && param.particle <= sim_utils::max_fundamental_species) {
        return sim_utils::antiparticle[param.particle];
      }
      // No antiparticle is tabulated for ions: not set.
      return sim_utils::not_set_species;
    default:
      return param.default_tracking_species;
  }
}

}  // namespace kesp
