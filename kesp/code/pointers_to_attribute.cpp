#include "kesp/code/pointers_to_attribute.hpp"

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

using sim_utils::all_pointer_struct;
using sim_utils::bounded_array;
using sim_utils::trim_trailing;

constexpr std::string_view r_name = "pointers_to_attribute";

template <class T>
struct com_key {
  std::string_view name;
  T kesp_common_struct::*field;
};

constexpr std::array<com_key<double>, 17> com_reals = {{
    {"MAX_APERTURE_LIMIT", &kesp_common_struct::max_aperture_limit},
    {"DEFAULT_DS_STEP", &kesp_common_struct::default_ds_step},
    {"SIGNIFICANT_LENGTH", &kesp_common_struct::significant_length},
    {"REL_TOL_TRACKING", &kesp_common_struct::rel_tol_tracking},
    {"ABS_TOL_TRACKING", &kesp_common_struct::abs_tol_tracking},
    {"REL_TOL_ADAPTIVE_TRACKING", &kesp_common_struct::rel_tol_adaptive_tracking},
    {"ABS_TOL_ADAPTIVE_TRACKING", &kesp_common_struct::abs_tol_adaptive_tracking},
    {"INIT_DS_ADAPTIVE_TRACKING", &kesp_common_struct::init_ds_adaptive_tracking},
    {"MIN_DS_ADAPTIVE_TRACKING", &kesp_common_struct::min_ds_adaptive_tracking},
    {"FATAL_DS_ADAPTIVE_TRACKING", &kesp_common_struct::fatal_ds_adaptive_tracking},
    {"AUTOSCALE_AMP_ABS_TOL", &kesp_common_struct::autoscale_amp_abs_tol},
    {"AUTOSCALE_AMP_REL_TOL", &kesp_common_struct::autoscale_amp_rel_tol},
    {"AUTOSCALE_PHASE_TOL", &kesp_common_struct::autoscale_phase_tol},
    {"ELECTRIC_DIPOLE_MOMENT", &kesp_common_struct::electric_dipole_moment},
    {"VOK_CUT_FACTOR", &kesp_common_struct::vok_cut_factor},
    {"SAD_EPS_SCALE", &kesp_common_struct::sad_eps_scale},
    {"SAD_AMP_MAX", &kesp_common_struct::sad_amp_max},
}};

constexpr std::array<com_key<int>, 6> com_ints = {{
    {"SAD_N_DIV_MAX", &kesp_common_struct::sad_n_div_max},
    {"TAYLOR_ORDER", &kesp_common_struct::taylor_order},
    {"RUNGE_KUTTA_ORDER", &kesp_common_struct::runge_kutta_order},
    {"DEFAULT_INTEG_ORDER", &kesp_common_struct::default_integ_order},
    {"VOK_MAX_FRINGE_ORDER", &kesp_common_struct::vok_max_fringe_order},
    {"MAX_NUM_RUNGE_KUTTA_STEP", &kesp_common_struct::max_num_runge_kutta_step},
}};

constexpr std::array<com_key<bool>, 18> com_logicals = {{
    {"RF_PHASE_BELOW_TRANSITION_REF", &kesp_common_struct::rf_phase_below_transition_ref},
    {"USE_HARD_EDGE_DRIFTS", &kesp_common_struct::use_hard_edge_drifts},
    {"SR_WAKES_ON", &kesp_common_struct::sr_wakes_on},
    {"LR_WAKES_ON", &kesp_common_struct::lr_wakes_on},
    {"MAT6_TRACK_SYMMETRIC", &kesp_common_struct::mat6_track_symmetric},
    {"AUTO_BOOKKEEPER", &kesp_common_struct::auto_bookkeeper},
    {"SPACE_CHARGE_ON", &kesp_common_struct::space_charge_on},
    {"COHERENT_SYNCH_RAD_ON", &kesp_common_struct::coherent_synch_rad_on},
    {"SPIN_TRACKING_ON", &kesp_common_struct::spin_tracking_on},
    {"SPIN_SOKOLOV_TERNOV_FLIPPING_ON", &kesp_common_struct::spin_sokolov_ternov_flipping_on},
    {"RADIATION_DAMPING_ON", &kesp_common_struct::radiation_damping_on},
    {"RADIATION_FLUCTUATIONS_ON", &kesp_common_struct::radiation_fluctuations_on},
    {"CONSERVE_TAYLOR_MAPS", &kesp_common_struct::conserve_taylor_maps},
    {"ABSOLUTE_TIME_TRACKING_DEFAULT", &kesp_common_struct::absolute_time_tracking_default},
    {"CONVERT_TO_KINETIC_MOMENTUM", &kesp_common_struct::convert_to_kinetic_momentum},
    {"APERTURE_LIMIT_ON", &kesp_common_struct::aperture_limit_on},
    {"VOK_PRINT_INFO_MESSAGES", &kesp_common_struct::vok_print_info_messages},
    {"DEBUG", &kesp_common_struct::debug},
}};

template <class T, std::size_t N>
T* com_field(const std::array<com_key<T>, N>& keys, std::string_view name) {
  for (const com_key<T>& k : keys)
    if (k.name == name) return &(kesp_com.*k.field);
  return nullptr;
}

std::string_view skip_blanks(std::string_view s) {
  const std::size_t p = s.find_first_not_of(' ');
  return p == std::string_view::npos ? std::string_view{} : s.substr(p);
}

// "D_ORB(d)" with blanks allowed between the parts: d from 1 to 6, else 0.
int d_orb_index(std::string_view attrib_name) {
  if (!attrib_name.starts_with("D_ORB")) return 0;
  std::string_view s = skip_blanks(attrib_name.substr(5, 20));
  if (!s.starts_with('(')) return 0;
  s = skip_blanks(s.substr(1));
  if (s.empty() || s[0] < '1' || s[0] > '6') return 0;
  const int d = s[0] - '0';
  s = skip_blanks(s.substr(1));
  if (!s.starts_with(')')) return 0;
  if (!skip_blanks(s.substr(1)).empty()) return 0;
  return d;
}

// The beam-start record's storage for an attribute slot; unset for a slot
// it does not carry.
all_pointer_struct beam_start_ptr(lat_struct& lat, int slot) {
  all_pointer_struct p;
  coord_struct& bs = lat.beam_start;
  if (slot >= 1 && slot <= 6) p.real_ptr = &bs.vec[static_cast<std::size_t>(slot - 1)];
  else if (slot == t) p.real_ptr = &bs.t;
  else if (slot == e_photon) p.real_ptr = &bs.p0c;
  else if (slot == field_x) p.real_ptr = &bs.field[0];
  else if (slot == field_y) p.real_ptr = &bs.field[1];
  else if (slot == phase_x) p.real_ptr = &bs.phase[0];
  else if (slot == phase_y) p.real_ptr = &bs.phase[1];
  else if (slot == sig_x) p.real_ptr = &lat.a.sigma;
  else if (slot == sig_y) p.real_ptr = &lat.b.sigma;
  else if (slot == sig_z) p.real_ptr = &lat.z.sigma;
  else if (slot == sig_e) p.real_ptr = &lat.z.sigmap;
  else if (slot == direction_beam_start) p.int_ptr = &bs.direction;
  else if (slot >= spin_x && slot <= spin_z) p.real_ptr = &bs.spin[static_cast<std::size_t>(slot - spin_x)];
  else if (slot == emittance_a) p.real_ptr = &lat.a.emit;
  else if (slot == emittance_b) p.real_ptr = &lat.b.emit;
  else if (slot == emittance_z) p.real_ptr = &lat.z.emit;
  return p;
}

}  // namespace

void pointers_to_attribute(lat_struct& lat, std::string_view ele_name, std::string_view attrib_name,
                           bool do_allocation, bounded_array<all_pointer_struct>& ptr_array, bool& err_flag,
                           bool err_print_flag, bounded_array<ele_ref_struct>* eles, int* ix_attrib) {
  err_flag = false;
  const bool print = err_print_flag;

  // One result, or none.
  auto size_results = [&](int n) {
    sim_utils::re_allocate_all_pointer(ptr_array, n, true);
    if (eles) re_allocate_eles(*eles, n, false, true);
  };
  auto fail = [&](std::initializer_list<std::string_view> lines) {
    if (print) sim_utils::out_io(sim_utils::s_error, r_name, lines);
    size_results(0);
    err_flag = true;
  };
  auto invalid = [&] {
    fail({"INVALID ATTRIBUTE: " + std::string(attrib_name), "FOR ELEMENT: " + std::string(ele_name)});
  };

  size_results(0);
  const std::string_view record = trim_trailing(ele_name);
  const std::string_view key = trim_trailing(attrib_name);

  if (record == "KESP_COM") {
    if (key.starts_with("D_ORB")) {
      if (const int d = d_orb_index(attrib_name); d != 0) {
        size_results(1);
        ptr_array(1).real_ptr = &kesp_com.d_orb[static_cast<std::size_t>(d - 1)];
        return;
      }
      err_flag = true;
    }
    size_results(1);
    all_pointer_struct& p = ptr_array(1);
    p.real_ptr = com_field(com_reals, key);
    if (!p.real_ptr) p.int_ptr = com_field(com_ints, key);
    if (!p.real_ptr && !p.int_ptr) p.logic_ptr = com_field(com_logicals, key);
    if (p.real_ptr || p.int_ptr || p.logic_ptr) {
      err_flag = false;
      return;
    }
    return invalid();
  }

  if (record == "BEAM_START") {
    size_results(1);
    const int slot = attribute_index2(0, attrib_name);
    if (slot <= 0) return invalid();
    if (ix_attrib) *ix_attrib = slot;
    ptr_array(1) = beam_start_ptr(lat, slot);
    const all_pointer_struct& p = ptr_array(1);
    if (!p.real_ptr && !p.int_ptr) return invalid();
    return;
  }

  if (record == "PARAMETER" && key == "N_PART") {
    size_results(1);
    ptr_array(1).real_ptr = &lat.param.n_part;
    return;
  }

  bounded_array<ele_ref_struct> local_eles;
  bounded_array<ele_ref_struct>& found = eles ? *eles : local_eles;
  int n_loc = 0;
  lat_ele_locator(ele_name, lat, found, n_loc, &err_flag);
  if (n_loc == 0) return fail({"ELEMENT NOT FOUND: " + std::string(ele_name)});

  // References are gathered first: the list is only sized once all are known.
  std::vector<all_pointer_struct> refs;
  refs.reserve(static_cast<std::size_t>(n_loc));
  for (int i = 1; i <= n_loc; ++i) {
    all_pointer_struct p;
    bool err = true;
    int ix = 0;
    pointer_to_attribute(*found(i).ele, attrib_name, do_allocation, p, err, false, &ix);
    if (err) continue;
    refs.push_back(p);
    found(static_cast<int>(refs.size())) = found(i);
    if (ix_attrib) *ix_attrib = ix;
  }

  const int n = static_cast<int>(refs.size());
  if (n == 0) {
    return fail({"ATTRIBUTE: " + std::string(attrib_name), "NOT FOUND FOR: " + std::string(ele_name)});
  }
  if (eles) re_allocate_eles(*eles, n, true, true);
  sim_utils::re_allocate_all_pointer(ptr_array, n, true);
  for (int i = 1; i <= n; ++i) ptr_array(i) = refs[static_cast<std::size_t>(i - 1)];
  err_flag = false;
}

}  // namespace kesp
