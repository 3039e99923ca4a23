#include "kesp/code/make_mat6.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/taylor_tools.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/mad_mod.hpp"
#include "kesp/modules/symp_lie_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

using sim_utils::c_light;

// Puts a switch back on every way out.
template <class T>
class restore_on_exit {
 public:
  restore_on_exit(T& var, T during) : var_(var), saved_(var) { var_ = during; }
  ~restore_on_exit() { var_ = saved_; }
  restore_on_exit(const restore_on_exit&) = delete;
  restore_on_exit& operator=(const restore_on_exit&) = delete;

 private:
  T& var_;
  T saved_;
};

mat6_t unit_mat6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

// vec0 = end - mat6 start.
void set_vec0(ele_struct& ele, const coord_struct& start_orb, const coord_struct& end_orb) {
  for (int i = 0; i < 6; ++i) {
    double sum = 0;
    for (int j = 0; j < 6; ++j) sum += ele.mat6[i][j] * start_orb.vec[j];
    ele.vec0[i] = end_orb.vec[i] - sum;
  }
}

void fatal(const char* routine, std::initializer_list<std::string_view> lines) {
  sim_utils::out_io(sim_utils::s_fatal, routine, lines);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

void make_mat6(ele_struct& ele, const lat_param_struct& param, const coord_struct* start_orb, coord_struct* end_orb,
               bool* err_flag) {
  if (err_flag != nullptr) *err_flag = true;

  coord_struct start;
  const int species = default_tracking_species(param);
  if (start_orb != nullptr) {
    const double a = start_orb->p0c, b = ele.value[p0c_start];
    if (start_orb->state == not_set || std::abs(a - b) > 1e-14 * (std::abs(a) + std::abs(b)))
      init_coord2(start, *start_orb, &ele, upstream_end, species);
    else
      start = *start_orb;
  } else {
    init_coord1(start, {}, &ele, upstream_end, species);
  }

  if (start.direction == -1) {
    fatal("make_mat6", {"TRANSFER MATRIX CALCULATION NOT ALLOWED WITH BACKWARD TRACKING."});
    return;
  }

  if (kesp_com.auto_bookkeeper) attribute_bookkeeper(ele);

  const int method = ele.is_on ? ele.mat6_calc_method : kesp_standard;

  if (ele.mat6_orb_in.vec != start.vec && ele.rad_int_cache) ele.rad_int_cache->stale = true;
  ele.mat6_orb_in = start;

  const restore_on_exit<bool> no_fluctuations(kesp_com.radiation_fluctuations_on, false);

  coord_struct end;
  bool err = false;
  switch (method) {
    case kesp_standard:
      if (start.species == sim_utils::photon)
        make_mat6_kesp_photon(ele, param, start, end, &err);
      else
        make_mat6_kesp(ele, param, start, end, &err);
      break;
    case symp_lie_vok:
      make_mat6_symp_lie_vok(ele, param, start, end);
      break;
    case tracking:
      make_mat6_tracking(ele, param, start, end, err);
      break;
    case custom:
      kesp_hooks.make_mat6_custom(ele, param, start, end, err);
      break;
    case taylor:
      make_mat6_taylor(ele, param, start, end, &err);
      break;
    case symp_lie_kesp:
      symp_lie_kesp_k(ele, param, start, end, nullptr, &ele.mat6, true);
      break;
    case static_k:
      if (ele.bookkeeping_state.mat6 == stale_status) ele.bookkeeping_state.mat6 = ok_status;
      if (err_flag != nullptr) *err_flag = false;
      return;
    case mad:
      make_mat6_mad(ele, param, start, end, &err);
      break;
    default: {
      const std::string_view name = (method >= 0 && method < static_cast<int>(mat6_calc_method_name.size()))
                                        ? mat6_calc_method_name[static_cast<std::size_t>(method)]
                                        : std::string_view("GARBAGE!");
      fatal("make_mat6", {"UNKNOWN MAT6_CALC_METHOD: " + std::string(name)});
      return;
    }
  }

  if (err) {
    if (end_orb != nullptr) *end_orb = end;
    return;
  }

  if (kesp_com.space_charge_on) make_mat6_ultra_rel_space_charge(ele, param);

  if (ele.symplectify)
    sim_utils::mat_symplectify(sim_utils::mview(ele.mat6), sim_utils::mview(ele.mat6),
                               ele.value[p0c] / ele.value[p0c_start]);

  if (end_orb != nullptr) {
    if (ele.is_on && method != tracking && method != ele.tracking_method)
      track1(start, ele, param, *end_orb);
    else
      *end_orb = end;
    if (end_orb->state != alive)
      end_orb->location = inside;
    else
      end_orb->location = (end_orb->direction == 1) ? downstream_end : upstream_end;
  }

  ele.mat6_orb_out = end;
  if (ele.bookkeeping_state.mat6 == stale_status) ele.bookkeeping_state.mat6 = ok_status;
  if (err_flag != nullptr) *err_flag = false;
}

void make_mat6_kesp(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                    coord_struct& end_orb, bool* err_flag) {
  if (err_flag != nullptr) *err_flag = false;
  ele.mat6 = unit_mat6();

  int key = ele.key;
  if (!ele.is_on) {
    switch (key) {
      case taylor:
      case match:
      case floor_shift:
      case fiducial:
        end_orb = start_orb;
        return;
      case sbend:
      case multipole:
      case ab_multipole:
      case patch:
      case lcavity:
        break;
      default:
        key = drift;
    }
  }

  switch (key) {
    case drift:
    case sbend:
    case quadrupole:
    case sextupole:
    case taylor:
    case rfcavity:
    case elseparator:
    case beambeam:
    case wiggler:
    case sol_quad:
    case kicker:
    case octupole:
    case multipole:
    case ab_multipole:
    case solenoid:
    case patch:
    case lcavity:
    case match:
    case monitor:
    case instrument:
    case hkicker:
    case vkicker:
    case rcollimator:
    case ecollimator:
    case pipe_k:
    case undulator:
    case sad_mult: {
      // A wiggler with a field map keeps its own method for the matrix.
      const ele_struct* field_ele = (key == wiggler) ? pointer_to_field_ele(ele, 1) : nullptr;
      const bool keep_method = field_ele != nullptr && field_ele->field_calc == fieldmap;
      const restore_on_exit<int> method(ele.tracking_method, keep_method ? ele.tracking_method : kesp_standard);
      track1(start_orb, ele, param, end_orb, nullptr, nullptr, false, &ele.mat6, true);
      set_vec0(ele, start_orb, end_orb);
      return;
    }
    case marker:
    case photon_fork:
    case fork_k:
    case floor_shift:
    case fiducial:
    case detector:
    case mask:
      end_orb = start_orb;
      return;
    case custom:
      if (err_flag != nullptr) *err_flag = true;
      fatal("make_mat6_kesp", {"MAT6_CALC_METHOD = KESP_STANDARD IS NOT ALLOWED FOR A CUSTOM ELEMENT: " + ele.name});
      return;
    case rbend:
      if (err_flag != nullptr) *err_flag = true;
      fatal("make_mat6_kesp", {"RBEND ELEMENTS NOT ALLOWED INTERNALLY!"});
      return;
    default:
      if (err_flag != nullptr) *err_flag = true;
      sim_utils::out_io(sim_utils::s_fatal, "make_mat6_kesp",
                        {"UNKNOWN ELEMENT KEY: \\i0\\ ", "FOR ELEMENT: " + ele.name},
                        sim_utils::out_io_nums{.i_array = std::vector<int>{ele.key}});
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      return;
  }
}

void make_mat6_symp_lie_vok(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                            coord_struct& end_orb) {
  const restore_on_exit<bool> no_spin(kesp_com.spin_tracking_on, false);
  std::array<taylor_struct, 6> map;
  ele_to_taylor(ele, param, &start_orb, true, &map);
  taylor_to_mat6(map, start_orb.vec, ele.vec0, ele.mat6);
  end_orb = start_orb;
  end_orb.vec = track_taylor(start_orb.vec, map);
  kill_taylor(map);

  const double dt = ele.value[delta_ref_time];
  if (end_orb.vec[5] == start_orb.vec[5] && ele.value[p0c] == ele.value[p0c_start]) {
    end_orb.t = start_orb.t + dt + (start_orb.vec[4] - end_orb.vec[4]) / (c_light * end_orb.beta);
  } else {
    convert_pc_to((1 + end_orb.vec[5]) * ele.value[p0c], end_orb.species, nullptr, nullptr, nullptr,
                  &end_orb.beta);
    end_orb.t = start_orb.t + dt + start_orb.vec[4] / (c_light * start_orb.beta) -
                end_orb.vec[4] / (c_light * end_orb.beta);
  }
  end_orb.s = (end_orb.direction == 1) ? ele.s : ele.s_start;
}

void make_mat6_taylor(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                      coord_struct& end_orb, bool* err_flag) {
  if (err_flag != nullptr) *err_flag = false;
  if (!ele.taylor[0].term.allocated) ele_to_taylor(ele, param, &start_orb);
  ele.mat6 = unit_mat6();
  track1_taylor(start_orb, ele, param, end_orb, nullptr, &ele.mat6, true);
  set_vec0(ele, start_orb, end_orb);
}

void make_mat6_tracking(ele_struct& ele, const lat_param_struct& param, const coord_struct& start_orb,
                        coord_struct& end_orb, bool& err_flag) {
  err_flag = true;
  const std::array<double, 6>& del_orb = kesp_com.d_orb;
  const auto& v = start_orb.vec;

  double m = 0;
  if (kesp_com.mat6_track_symmetric)
    m = std::max({std::abs(del_orb[1]) + std::abs(v[1]), std::abs(del_orb[3]) + std::abs(v[3]), std::abs(del_orb[5])});
  else
    m = std::max({std::abs(v[1] + del_orb[1]), std::abs(v[3] + del_orb[3]), -del_orb[5]});
  const double dorb6 = std::max(0.0, (m - 1 - v[5]) * static_cast<double>(1.01f));

  const auto report_lost = [&](const char* text) {
    sim_utils::out_io(sim_utils::s_error, "make_mat6_tracking", std::string(text) + ele.name);
  };

  const coord_struct central = start_orb;
  track1(central, ele, param, end_orb);
  if (end_orb.state != alive) {
    report_lost("PARTICLE LOST IN TRACKING CENTRAL PARTICLE. MATRIX NOT CALCULATED FOR ELEMENT: ");
    return;
  }

  // A varied start whose velocity and time follow its momentum and z.
  const auto varied = [&](int i, double delta) {
    coord_struct o = start_orb;
    o.vec[5] += dorb6;
    o.vec[static_cast<std::size_t>(i)] += delta;
    if (start_orb.species != sim_utils::photon) {
      convert_pc_to((1 + o.vec[5]) * o.p0c, o.species, nullptr, nullptr, nullptr, &o.beta);
      o.t = start_orb.t + o.vec[4] / (c_light * o.beta);
      if (start_orb.beta != 0) o.t -= start_orb.vec[4] / (c_light * start_orb.beta);
    } else {
      init_coord2(o, o, &ele, 99, start_orb.species);
    }
    return o;
  };

  mat6_t mat{};
  coord_struct end_plus, end_minus;
  for (int i = 0; i < 6; ++i) {
    const double d = del_orb[static_cast<std::size_t>(i)];
    track1(varied(i, d), ele, param, end_plus);
    if (kesp_com.mat6_track_symmetric) {
      if (end_plus.state != alive) {
        report_lost("PARTICLE LOST IN TRACKING (+). MATRIX NOT CALCULATED FOR ELEMENT: ");
        return;
      }
      track1(varied(i, -d), ele, param, end_minus);
      if (end_minus.state != alive) {
        report_lost("PARTICLE LOST IN TRACKING (-). MATRIX NOT CALCULATED FOR ELEMENT: ");
        return;
      }
      for (int k = 0; k < 6; ++k) mat[k][i] = (end_plus.vec[k] - end_minus.vec[k]) / (2 * d);
    } else {
      if (end_plus.state != alive) {
        report_lost("PARTICLE LOST IN TRACKING. MATRIX NOT CALCULATED FOR ELEMENT: ");
        return;
      }
      for (int k = 0; k < 6; ++k) mat[k][i] = (end_plus.vec[k] - end_orb.vec[k]) / d;
    }
  }

  ele.mat6 = mat;
  set_vec0(ele, start_orb, end_orb);
  err_flag = false;
}

}  // namespace kesp
