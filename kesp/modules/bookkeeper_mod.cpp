#include "kesp/modules/bookkeeper_mod.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/coords_frames.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/lat_compute_reference_energy.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/special_functions/modulo2_mod.hpp"

namespace kesp {

namespace {

constexpr std::string_view r_name = "makeup_super_slave";

using value_array = std::array<double, num_ele_attrib + 1>;
using mat4_t = std::array<std::array<double, 4>, 4>;

bool key_in(int key, std::initializer_list<int> keys) {
  for (const int k : keys) {
    if (k == key) return true;
  }
  return false;
}

// Reports at the abort level and stops when the run stops on errors.
void report_abort(std::initializer_list<std::string_view> lines) {
  sim_utils::out_io(sim_utils::s_abort, r_name, lines);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

int nint(double x) { return static_cast<int>(std::lround(x)); }

std::size_t ux(int ix) { return static_cast<std::size_t>(ix); }  // slot or code as an index

// Share of the lord that the slave covers: kicks and voltages scale with it.
double length_fraction(const ele_struct& slave, const ele_struct& lord) {
  if (std::abs(slave.value[l]) >= std::abs(lord.value[l])) return 1;
  return slave.value[l] / lord.value[l];
}

lat_param_struct& branch_param(lat_struct& lat, const ele_struct& slave) {
  if (slave.branch && slave.branch->param) return *slave.branch->param;
  const std::size_t ib = ux(slave.ix_branch);
  if (ib < lat.branch.size() && lat.branch[ib].param) return *lat.branch[ib].param;
  return lat.param;
}

// A slave whose entrance orbit no longer matches the exit orbit in front of
// it takes that orbit, and its cached map must be remade about it.
void take_entry_orbit(ele_struct& slave, const ele_struct& ele_in_front) {
  const coord_struct& orb = ele_in_front.mat6_orb_out;
  bool same = true;
  for (std::size_t i = 0; i < 6; ++i) {
    if (slave.mat6_orb_in.vec[i] != orb.vec[i]) same = false;
  }
  if (same) return;
  slave.mat6_orb_in = orb;
  if (slave.map_cache) slave.map_cache->recompute = true;
}

// The slave's own reference values survive every make-up from its lords.
void keep_slave_ref_values(value_array& work, const ele_struct& slave) {
  for (const int ix : {l, delta_ref_time, p0c_start, e_tot_start, p0c, e_tot, ref_time_start}) {
    work[ux(ix)] = slave.value[ux(ix)];
  }
}

double& val(value_array& v, int ix) { return v[ux(ix)]; }

// A slave of several lords, or a field slave, integrates at the highest of
// their orders with the shortest of their steps: its pieces together then
// step as finely as each lord does.
void take_lord_steps(value_array& v, const ele_struct& lord) {
  val(v, integrator_order) = std::max(val(v, integrator_order), lord.value[integrator_order]);
  if (val(v, ds_step) == 0 || val(v, ds_step) > lord.value[ds_step]) val(v, ds_step) = lord.value[ds_step];
}

// ------------------------------------------------------------ field slave

// An EM_Field slave takes its field from its lords while tracking: only the
// reference values and the integration method are set here.
void makeup_field_slave(ele_struct& slave) {
  value_array& v = slave.value;
  for (int ix = 1; ix <= num_ele_attrib; ++ix) {
    if (key_in(ix, {l, constant_ref_energy, delta_ref_time, p0c_start, e_tot_start, p0c, e_tot, ref_time_start,
                    scratch1, scratch2, scratch3, scratch4, scratch5, check_sum})) {
      continue;
    }
    val(v, ix) = 0;
  }
  val(v, fringe_type) = none;
  val(v, fringe_at) = no_end;
  val(v, spin_fringe_on) = 0;
  val(v, autoscale_amplitude) = 0;
  val(v, autoscale_phase) = 0;
  val(v, n_ref_pass) = 1;

  slave.mat6_calc_method = tracking;
  slave.spin_tracking_method = tracking;
  slave.tracking_method = runge_kutta;

  bool fixed_step = false;
  for (int i = 1; i <= slave.n_lord; ++i) {
    const ele_struct* lord = pointer_to_lord(slave, i);
    if (!lord) continue;
    take_lord_steps(v, *lord);
    if (lord->tracking_method == time_runge_kutta) slave.tracking_method = time_runge_kutta;
    if (lord->tracking_method == fixed_step_time_runge_kutta) slave.tracking_method = fixed_step_time_runge_kutta;
    if (key_in(lord->tracking_method, {fixed_step_runge_kutta, fixed_step_time_runge_kutta})) fixed_step = true;
  }

  if (fixed_step) {
    if (slave.tracking_method == runge_kutta) slave.tracking_method = fixed_step_runge_kutta;
    if (slave.tracking_method == time_runge_kutta) slave.tracking_method = fixed_step_time_runge_kutta;
  }
}

// ----------------------------------------------- several lords: combination

// Sums of the lords' strengths and misalignments over one slave.
struct lord_sums {
  double hx = 0, hy = 0;           // kicks
  double c = 0, s = 0;             // multipole of the slave's order
  double n = 0, o = 0, r = 0, u = 0;  // quadrupole-weighted pitches and offsets
  double ks = 0;                   // solenoid strength
  double ks_xp = 0, ks_yp = 0, ks_xo = 0, ks_yo = 0;
};

void mat4_mul(const mat4_t& a, const mat4_t& b, mat4_t& out) {
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      double sum = 0;
      for (std::size_t k = 0; k < 4; ++k) sum += a[i][k] * b[k][j];
      out[i][j] = sum;
    }
  }
}

std::array<double, 4> mat4_vec(const mat4_t& a, const std::array<double, 4>& x) {
  std::array<double, 4> y{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t k = 0; k < 4; ++k) y[i] += a[i][k] * x[k];
  }
  return y;
}

// Inverse of a 4x4 matrix; false when it has none. The LU inverse does not
// flag every singular matrix, so the product with the matrix is checked too.
bool mat4_inverse(const mat4_t& a, mat4_t& a_inv) {
  mat4_t inv{};
  bool ok = true;
  sim_utils::mat_inverse(sim_utils::mview(a), sim_utils::mview(inv), &ok);
  if (!ok) return false;
  mat4_t prod{};
  mat4_mul(a, inv, prod);
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      if (!std::isfinite(inv[i][j])) return false;
      if (std::abs(prod[i][j] - (i == j ? 1.0 : 0.0)) > 1e-8) return false;
    }
  }
  a_inv = inv;
  return true;
}

// Quadrupole and solenoid strengths of the slave with one misalignment that
// reproduces the lords' misalignments to first order.
void combine_quad_and_solenoid(ele_struct& slave, const lord_sums& sum, const lat_param_struct& param) {
  value_array& v = slave.value;
  val(v, ks) = sum.ks;
  if (sum.c == 0 && sum.s == 0 && sum.ks == 0) return;

  double xp_s = 0, yp_s = 0, xo_s = 0, yo_s = 0;
  if (sum.ks != 0) {
    xp_s = sum.ks_xp / sum.ks;
    yp_s = sum.ks_yp / sum.ks;
    xo_s = sum.ks_xo / sum.ks;
    yo_s = sum.ks_yo / sum.ks;
  }

  if (sum.c == 0 && sum.s == 0) {
    val(v, tilt) = 0;
    val(v, k1) = 0;
    val(v, x_pitch) = xp_s;
    val(v, y_pitch) = yp_s;
    val(v, x_offset) = xo_s;
    val(v, y_offset) = yo_s;
    return;
  }

  double k = std::sqrt(sum.c * sum.c + sum.s * sum.s);
  double tau = std::atan2(sum.s, sum.c) / 2;
  if (tau > sim_utils::pi / 4) {
    tau -= sim_utils::pi / 2;
    k = -k;
  }
  if (tau < -sim_utils::pi / 4) {
    tau += sim_utils::pi / 2;
    k = -k;
  }
  val(v, tilt) = tau;
  val(v, k1) = k;
  const double d = sum.c * sum.c + sum.s * sum.s;
  val(v, x_pitch) = (sum.c * sum.n + sum.s * sum.o) / d;
  val(v, y_pitch) = (sum.s * sum.n - sum.c * sum.o) / d;
  val(v, x_offset) = (sum.c * sum.r + sum.s * sum.u) / d;
  val(v, y_offset) = (sum.s * sum.r - sum.c * sum.u) / d;

  if (sum.ks == 0) return;
  if (val(v, x_pitch) == xp_s && val(v, y_pitch) == yp_s && val(v, x_offset) == xo_s && val(v, y_offset) == yo_s) {
    return;
  }

  std::array<double, 6> q6 = {val(v, x_offset) - xo_s, val(v, x_pitch) - xp_s, val(v, y_offset) - yo_s,
                              val(v, y_pitch) - yp_s, 0, 0};
  tilt_coords(tau, q6);
  std::array<double, 4> q = {q6[0], q6[1], q6[2], q6[3]};
  const std::array<double, 4> p = {q[1], 0, q[3], 0};
  q[0] += sum.ks * q[3] / k;
  q[2] += sum.ks * q[1] / k;

  mat4_t e = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  e[3][0] = sum.ks / 2;
  e[1][2] = -sum.ks / 2;

  ele_struct sol_quad_ele;
  init_ele(sol_quad_ele, sol_quad);
  sol_quad_ele.value[l] = val(v, l);
  sol_quad_ele.value[k1] = k;
  sol_quad_ele.value[ks] = sum.ks;
  // The transverse block does not depend on the energy, but the matrix code
  // expects a reference momentum.
  for (const int ix : {p0c_start, e_tot_start, p0c, e_tot}) sol_quad_ele.value[ux(ix)] = slave.value[ux(ix)];
  make_mat6(sol_quad_ele, param);
  mat4_t m{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) m[i][j] = sol_quad_ele.mat6[i][j];
  }

  const double h = val(v, l) / 2;
  std::array<double, 4> hp_minus_q{}, hp_plus_q{};
  for (std::size_t i = 0; i < 4; ++i) {
    hp_minus_q[i] = h * p[i] - q[i];
    hp_plus_q[i] = h * p[i] + q[i];
  }
  mat4_t me{};
  mat4_mul(m, e, me);
  const std::array<double, 4> r1 = mat4_vec(me, hp_minus_q);
  const std::array<double, 4> r2 = mat4_vec(e, hp_plus_q);
  std::array<double, 4> rhs{};
  for (std::size_t i = 0; i < 4; ++i) rhs[i] = r1[i] + r2[i];

  // A = I - M + h (M + I) P, where P moves pitches into offsets.
  mat4_t a{};
  for (std::size_t i = 0; i < 4; ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      const double unit = i == j ? 1.0 : 0.0;
      double mp = 0;  // ((M + I) P)(i, j)
      if (j == 1 || j == 3) mp = m[i][j - 1] + (i == j - 1 ? 1.0 : 0.0);
      a[i][j] = unit - m[i][j] + h * mp;
    }
  }

  // Without an inverse the first-order equivalent does not exist: the slave
  // keeps the quadrupole-weighted misalignment.
  mat4_t a_inv{};
  if (!mat4_inverse(a, a_inv)) return;
  const std::array<double, 4> beta4 = mat4_vec(a_inv, rhs);
  std::array<double, 6> beta = {beta4[0], beta4[1], beta4[2], beta4[3], 0, 0};
  tilt_coords(-tau, beta);

  val(v, x_offset) = xo_s + beta[0];
  val(v, x_pitch) = xp_s + beta[1];
  val(v, y_offset) = yo_s + beta[2];
  val(v, y_pitch) = yp_s + beta[3];
}

// Tilt and strength of a multipole of order n from its summed (C, S):
// the tilt is brought into [-pi/(2n), pi/(2n)] by flipping the sign.
void multipole_from_sums(double c, double s, int n, double& tilt_out, double& k_out) {
  if (c == 0 && s == 0) return;
  double k = std::sqrt(c * c + s * s);
  double tau = std::atan2(s, c) / n;
  const double lim = sim_utils::pi / (2 * n);
  if (tau > lim) {
    tau -= 2 * lim;
    k = -k;
  }
  if (tau < -lim) {
    tau += 2 * lim;
    k = -k;
  }
  tilt_out = tau;
  k_out = k;
}

// Whether a differing tracking method of a later lord is acceptable, giving
// the slave the fixed-step method where the lord asks for it.
bool tracking_methods_agree(ele_struct& slave, int lord_method) {
  const int s = slave.tracking_method;
  if (s == lord_method) return true;
  if (s == fixed_step_runge_kutta && lord_method == runge_kutta) return true;
  if (s == fixed_step_time_runge_kutta && lord_method == time_runge_kutta) return true;
  if (s == runge_kutta && lord_method == fixed_step_runge_kutta) {
    slave.tracking_method = fixed_step_runge_kutta;
    return true;
  }
  if (s == time_runge_kutta && lord_method == fixed_step_time_runge_kutta) {
    slave.tracking_method = fixed_step_time_runge_kutta;
    return true;
  }
  return false;
}

std::string method_name(const auto& table, int code) {
  if (code < 0 || ux(code) >= table.size()) return "GARBAGE!";
  return std::string(table[ux(code)]);
}

// A slave inside two or more lords that are not pipes.
void makeup_several_lord_slave(lat_struct& lat, ele_struct& slave, bool& err_flag) {
  const lat_param_struct& param = branch_param(lat, slave);

  value_array work{};
  keep_slave_ref_values(work, slave);
  val(work, fringe_type) = none;
  val(work, fringe_at) = no_end;
  slave.aperture_at = no_aperture;
  slave.is_on = false;
  const double s_mid = slave.s - slave.value[l] / 2;

  lord_sums sum;
  bool non_pipe_seen = false;

  for (int j = 1; j <= slave.n_lord; ++j) {
    int ix_slave = 0;
    const ele_struct* lord_p = pointer_to_lord(slave, j, nullptr, &ix_slave);
    if (!lord_p || lord_p->lord_status != super_lord) continue;
    const ele_struct& lord = *lord_p;
    const bool has_upstream_end = ix_slave == 1;
    const bool has_downstream_end = ix_slave == lord.n_slave;
    const double f = length_fraction(slave, lord);

    if (lord.wake) {
      report_abort({"SUPERPOSITION OF ELEMENTS WITH WAKES NOT YET IMPLEMENTED!", "SUPER_LORD: " + lord.name});
    }

    if (!has_upstream_end) {
      if (const ele_struct* in_front = pointer_to_next_ele(slave, -1)) take_entry_orbit(slave, *in_front);
    }

    take_lord_steps(work, lord);

    if (!non_pipe_seen) {
      slave.mat6_calc_method = lord.mat6_calc_method;
      slave.tracking_method = lord.tracking_method;
      slave.taylor_map_includes_offsets = lord.taylor_map_includes_offsets;
    }

    const bool lord_has_fringe = has_attribute(lord, "FRINGE_TYPE");
    if (lord_has_fringe) {
      const int a = nint(lord.value[fringe_at]);
      if (has_upstream_end && at_this_ele_end(entrance_end, a)) {
        set_fringe_on_off(val(work, fringe_at), entrance_end, on_switch);
        val(work, fringe_type) = lord.value[fringe_type];
      }
      if (has_downstream_end && at_this_ele_end(exit_end, a)) {
        set_fringe_on_off(val(work, fringe_at), exit_end, on_switch);
        val(work, fringe_type) = lord.value[fringe_type];
      }
    }

    if (lord.key != pipe_k) {
      if (non_pipe_seen) {
        if (slave.mat6_calc_method != lord.mat6_calc_method) {
          report_abort({"MAT6_CALC_METHOD DOES NOT AGREE FOR DIFFERENT SUPERPOSITION LORDS FOR SLAVE: " + slave.name,
                        "Conflicting methods are: " + method_name(mat6_calc_method_name, lord.mat6_calc_method) +
                            ",  " + method_name(mat6_calc_method_name, slave.mat6_calc_method)});
          err_flag = true;
        }
        if (!tracking_methods_agree(slave, lord.tracking_method)) {
          report_abort({"TRACKING_METHOD DOES NOT AGREE FOR DIFFERENT SUPERPOSITION LORDS FOR SLAVE: " + slave.name,
                        "Conflicting methods are: " + method_name(tracking_method_name, lord.tracking_method) +
                            ",  " + method_name(tracking_method_name, slave.tracking_method)});
          err_flag = true;
        }
        if (slave.taylor_map_includes_offsets != lord.taylor_map_includes_offsets) {
          report_abort(
              {"TAYLOR_MAP_INCLUDES_OFFSETS DOES NOT AGREE FOR DIFFERENT SUPERPOSITION LORDS FOR SLAVE: " + slave.name});
          err_flag = true;
        }
        if ((has_upstream_end || has_downstream_end) && lord_has_fringe &&
            val(work, fringe_type) != lord.value[fringe_type]) {
          report_abort({"FRINGE_TYPE DOES NOT AGREE FOR DIFFERENT SUPERPOSITION LORDS FOR SLAVE: " + slave.name});
          err_flag = true;
        }
      }
      non_pipe_seen = true;
    }

    if (lord.descrip) slave.descrip = *lord.descrip;
    if (lord.type.find_first_not_of(' ') != std::string::npos) slave.type = lord.type;
    if (lord.alias.find_first_not_of(' ') != std::string::npos) slave.alias = lord.alias;

    if (!lord.is_on) continue;
    slave.is_on = true;
    const double t = lord.value[tilt_tot];
    const double ct = std::cos(t);
    const double st = std::sin(t);

    switch (lord.key) {
      case hkicker:
        sum.hx += f * lord.value[kick] * ct;
        sum.hy += f * lord.value[kick] * st;
        break;
      case vkicker:
        sum.hx += f * lord.value[kick] * -st;
        sum.hy += f * lord.value[kick] * ct;
        break;
      case kicker:
      case ac_kicker:
        sum.hx += f * (ct * lord.value[hkick] - st * lord.value[vkick]);
        sum.hy += f * (st * lord.value[hkick] + ct * lord.value[vkick]);
        break;
      default:
        // Elsewhere these slots hold other quantities of the key.
        if (has_hkick_attributes[ux(lord.key)]) {
          sum.hx += f * lord.value[hkick];
          sum.hy += f * lord.value[vkick];
        }
        break;
    }

    switch (lord.key) {
      case quadrupole:
      case sol_quad:
      case solenoid: {
        double ds = s_mid - (lord.s_start + lord.value[z_offset_tot] + lord.value[l] / 2);
        // Across the start of a closed branch the nearer image of the lord counts.
        if (param.total_length > 0) ds = sim_utils::modulo2_dp(ds, param.total_length / 2);
        const double xp = lord.value[x_pitch_tot];
        const double yp = lord.value[y_pitch_tot];
        const double xo = lord.value[x_offset_tot] + ds * xp;
        const double yo = lord.value[y_offset_tot] + ds * yp;
        const double ks_lord = lord.value[ks];
        sum.ks += ks_lord;
        sum.ks_xp += ks_lord * xp;
        sum.ks_yp += ks_lord * yp;
        sum.ks_xo += ks_lord * xo;
        sum.ks_yo += ks_lord * yo;
        const double c = lord.value[k1] * std::cos(2 * t);
        const double s = lord.value[k1] * std::sin(2 * t);
        sum.c += c;
        sum.s += s;
        sum.n += c * xp + s * yp;
        sum.o += s * xp - c * yp;
        sum.r += c * xo + s * yo;
        sum.u += s * xo - c * yo;
        break;
      }
      case sextupole:
        sum.c += lord.value[k2] * std::cos(3 * t);
        sum.s += lord.value[k2] * std::sin(3 * t);
        break;
      case octupole:
        sum.c += lord.value[k3] * std::cos(4 * t);
        sum.s += lord.value[k3] * std::sin(4 * t);
        break;
      case bend_sol_quad:
        report_abort({"CODING NOT YET IMPLEMENTED FOR: " + std::string(key_name[bend_sol_quad])});
        err_flag = true;
        break;
      default:
        break;
    }
  }

  slave.value = work;
  value_array& v = slave.value;

  if (sum.hx != 0 || sum.hy != 0) {
    const double kick_abs = std::sqrt(sum.hx * sum.hx + sum.hy * sum.hy);
    switch (slave.key) {
      case hkicker:
        val(v, kick) = kick_abs;
        val(v, tilt) = std::atan2(sum.hy, sum.hx);
        break;
      case vkicker:
        val(v, kick) = kick_abs;
        val(v, tilt) = std::atan2(-sum.hx, sum.hy);
        break;
      case kicker:
      case ac_kicker:
        val(v, tilt) = 0;
        val(v, hkick) = sum.hx;
        val(v, vkick) = sum.hy;
        break;
      default:
        val(v, hkick) = sum.hx;
        val(v, vkick) = sum.hy;
        break;
    }
  } else if (slave.key == hkicker || slave.key == vkicker) {
    val(v, kick) = 0;
  } else {
    val(v, hkick) = 0;
    val(v, vkick) = 0;
  }

  switch (slave.key) {
    case sextupole:
      multipole_from_sums(sum.c, sum.s, 3, val(v, tilt), val(v, k2));
      break;
    case octupole:
      multipole_from_sums(sum.c, sum.s, 4, val(v, tilt), val(v, k3));
      break;
    case quadrupole:
    case sol_quad:
    case solenoid:
      combine_quad_and_solenoid(slave, sum, param);
      break;
    case bend_sol_quad:
      report_abort({"CODING NOT YET IMPLEMENTED FOR A: " + std::string(key_name[bend_sol_quad])});
      break;
    default:
      break;
  }

  if (key_in(slave.key, {rfcavity, lcavity})) compute_slave_coupler(slave);

  // The slave's values are normalised strengths: they must not be derived
  // again from field values.
  const bool field_master_was = slave.field_master;
  slave.field_master = false;
  attribute_bookkeeper(slave);
  slave.field_master = field_master_was;
}

// ---------------------------------------------------------- one-lord parts

// The lord's misalignment as seen from a bend slave's own centre, in the
// body as tracking meets it: an arc of the tracked curvature that a reversed
// bend runs against the particle.
void bend_slave_misalignment(value_array& work, const ele_struct& lord, double offset, double l_slave) {
  const double ref_tilt_lord = lord.value[ref_tilt_tot];
  val(work, ref_tilt) = ref_tilt_lord;
  bool misaligned = false;
  for (const int ix : {x_offset_tot, y_offset_tot, z_offset_tot, x_pitch_tot, y_pitch_tot, roll_tot}) {
    if (lord.value[ux(ix)] != 0) misaligned = true;
  }
  if (!misaligned) return;

  const double o = lord.orientation;
  const double gv = o * lord.value[g];
  const double ds = o * (offset + l_slave / 2 - lord.value[l] / 2);
  vec3_t d;
  mat3_t r;
  ele_misalignment_l_s_calc(lord, d, &r, true);
  // The slave's nominal middle in the lord's middle frame, then moved by the
  // lord's misalignment and seen from that nominal middle.
  floor_position_struct mid;
  const floor_position_struct nominal = bend_shift(mid, gv, -ds, nullptr, ref_tilt_lord);
  floor_position_struct moved;
  moved.r = mat3_mul(r, nominal.r);
  for (int i = 0; i < 3; ++i) moved.r[i] += d[i];
  moved.w = mat3_mul(r, nominal.w);
  const floor_position_struct p = bend_shift(moved, gv, ds, nullptr, ref_tilt_lord);

  double theta = 0, phi = 0, psi = 0;
  floor_w_mat_to_angles(p.w, theta, phi, psi);
  val(work, x_pitch) = theta;
  val(work, y_pitch) = phi;
  val(work, roll) = psi;
  // The slave's roll turns it about its own chord, which moves its middle.
  const double g_lord = lord.value[g];
  const vec3_t chord = bend_roll_shift(1 / g_lord, g_lord * l_slave, ref_tilt_lord, psi, o);
  val(work, x_offset) = p.r[0] - chord[0];
  val(work, y_offset) = p.r[1] - chord[1];
  val(work, z_offset) = p.r[2] - chord[2];
}

// A patch is carried whole by the slave at its entrance; the others are
// plain steps along z.
void patch_slave_values(value_array& work, const ele_struct& lord, double l_slave, bool has_entrance) {
  if (has_entrance) {
    mat3_t w_inv{};
    floor_angles_to_w_mat(lord.value[x_pitch], lord.value[y_pitch], lord.value[tilt], nullptr, &w_inv);
    const double ds = lord.value[l] - l_slave;
    val(work, x_offset) = lord.value[x_offset] - ds * w_inv[2][0];
    val(work, y_offset) = lord.value[y_offset] - ds * w_inv[2][1];
    val(work, z_offset) = lord.value[z_offset] - ds * w_inv[2][2];
    for (const int ix : {x_pitch, y_pitch, tilt, t_offset, e_tot_offset, e_tot_set, p0c_set}) {
      val(work, ix) = lord.value[ux(ix)];
    }
  } else {
    for (const int ix : {x_pitch, y_pitch, tilt, x_offset, y_offset, t_offset, e_tot_set, p0c_set, e_tot_offset}) {
      val(work, ix) = 0;
    }
    val(work, z_offset) = l_slave;
  }
  val(work, x_pitch_tot) = val(work, x_pitch);
  val(work, y_pitch_tot) = val(work, y_pitch);
  val(work, tilt_tot) = val(work, tilt);
  val(work, x_offset_tot) = val(work, x_offset);
  val(work, y_offset_tot) = val(work, y_offset);
  val(work, z_offset_tot) = val(work, z_offset);
  val(work, flexible) = 0;
}

// The patch slave whose reference energy is being computed, if any.
const ele_struct* patch_slave_in_energy_work = nullptr;

}  // namespace

// ------------------------------------------------------------------ entries

void makeup_super_slave(lat_struct& lat, ele_struct& slave, bool& err_flag) {
  err_flag = false;
  if (slave.slave_status != super_slave) {
    sim_utils::out_io(sim_utils::s_abort, r_name, "ELEMENT IS NOT A SUPER SLAVE: " + slave.name);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    err_flag = true;
    return;
  }

  slave.field_calc = refer_to_lords;
  init_attribute_name_array();

  if (slave.key == em_field) {
    makeup_field_slave(slave);
    return;
  }

  set_ele_status_stale(slave, attributes_group);

  int n_non_pipe = 0;
  int ix_lord = 1;
  for (int j = 1; j <= slave.n_lord; ++j) {
    const ele_struct* lord = pointer_to_lord(slave, j);
    if (!lord || lord->key == pipe_k) continue;
    ++n_non_pipe;
    ix_lord = j;
  }

  if (n_non_pipe >= 2) {
    makeup_several_lord_slave(lat, slave, err_flag);
    return;
  }

  int ix = 0;
  const ele_struct* lord_p = pointer_to_lord(slave, ix_lord, nullptr, &ix);
  if (!lord_p) return;
  const ele_struct& lord = *lord_p;
  const bool has_upstream_end = ix == 1;
  const bool has_downstream_end = ix == lord.n_slave;

  if (ix > 1) {
    if (const ele_struct* before = pointer_to_slave(lord, ix - 1)) take_entry_orbit(slave, *before);
  }

  double offset = 0;
  for (int i = 1; i < ix; ++i) {
    if (const ele_struct* s = pointer_to_slave(lord, i)) offset += s->value[l];
  }

  makeup_super_slave1(slave, lord, offset, branch_param(lat, slave), has_upstream_end, has_downstream_end, err_flag);

  for (int j = 1; j <= slave.n_lord; ++j) {
    if (j == ix_lord) continue;
    const ele_struct* pipe = pointer_to_lord(slave, j);
    if (!pipe) continue;
    const double f = length_fraction(slave, *pipe);
    for (const int ix_kick : {hkick, vkick, bl_hkick, bl_vkick}) {
      slave.value[ux(ix_kick)] += f * pipe->value[ux(ix_kick)];
    }
  }
}

void makeup_super_slave1(ele_struct& slave, const ele_struct& lord, double offset, const lat_param_struct& param,
                         bool include_upstream_end, bool include_downstream_end, bool& err_flag) {
  err_flag = true;
  init_attribute_name_array();
  const double f = length_fraction(slave, lord);
  const bool has_entrance = lord.orientation == 1 ? include_upstream_end : include_downstream_end;
  const bool has_exit = lord.orientation == 1 ? include_downstream_end : include_upstream_end;
  const double l_slave = slave.value[l];

  value_array work = lord.value;
  keep_slave_ref_values(work, slave);
  val(work, num_steps) = slave.value[num_steps];

  slave.is_on = lord.key == taylor ? (has_entrance && lord.is_on) : lord.is_on;

  if (lord.key == e_gun) {
    if (!include_upstream_end) {
      val(work, p0c_ref_init) = lord.value[p0c_start];
      val(work, e_tot_ref_init) = lord.value[e_tot_start];
    }
    val(work, voltage) = lord.value[gradient] * l_slave;
  }

  if (!key_in(lord.key, {taylor, multipole, ab_multipole})) {
    const int a = nint(lord.value[fringe_at]);
    if (has_entrance && has_exit) {
      // The slave is the whole lord.
    } else if (has_entrance) {
      val(work, fringe_at) = (a == entrance_end || a == both_ends) ? entrance_end : no_end;
    } else if (has_exit) {
      val(work, fringe_at) = (a == exit_end || a == both_ends) ? exit_end : no_end;
    } else {
      val(work, fringe_at) = no_end;
    }
  }

  if (lord.key == hkicker || lord.key == vkicker) {
    val(work, kick) *= f;
    val(work, bl_kick) *= f;
  } else if (has_hkick_attributes[ux(lord.key)]) {
    for (const int ix : {hkick, vkick, bl_hkick, bl_vkick}) val(work, ix) *= f;
  }

  if (slave.key == rfcavity) val(work, voltage) = f * lord.value[voltage];

  if (lord.key == patch) {
    patch_slave_values(work, lord, l_slave, has_entrance);
  } else if (has_orientation_attributes(slave)) {
    if (slave.key == sbend && val(work, g) != 0) {
      bend_slave_misalignment(work, lord, offset, l_slave);
    } else {
      // The slave's middle, from the lord's, along the body as tracking
      // meets it (a reversed one runs against the particle), is carried by
      // the lord's pitches.
      const double d = lord.orientation * (offset + (l_slave - lord.value[l]) / 2);
      mat3_t w;
      floor_angles_to_w_mat(lord.value[x_pitch_tot], lord.value[y_pitch_tot], 0, &w);
      val(work, x_pitch) = lord.value[x_pitch_tot];
      val(work, y_pitch) = lord.value[y_pitch_tot];
      val(work, tilt) = lord.value[tilt_tot];
      val(work, x_offset) = lord.value[x_offset_tot] + d * w[0][2];
      val(work, y_offset) = lord.value[y_offset_tot] + d * w[1][2];
      val(work, z_offset) = lord.value[z_offset_tot] + d * (w[2][2] - 1);
    }
  }

  slave.value = work;

  // The patch's energy change must be seen with the slave's new values in
  // place, or the recomputed energies would be overwritten by the old ones.
  // The energy computation books a changed slave again, which comes back
  // here: that nested make-up must not start another one.
  if (lord.key == patch && lord.value[p0c] != 0 && patch_slave_in_energy_work != &slave) {
    const ele_struct* outer = std::exchange(patch_slave_in_energy_work, &slave);
    bool ref_err = false;
    ele_compute_ref_energy_and_time(lord, slave, param, ref_err);
    patch_slave_in_energy_work = outer;
  }

  slave.taylor_map_includes_offsets = lord.taylor_map_includes_offsets;
  slave.tracking_method = lord.tracking_method;
  slave.mat6_calc_method = lord.mat6_calc_method;
  if (slave.key == em_field) {
    if (slave.tracking_method == kesp_standard) slave.tracking_method = runge_kutta;
    if (slave.mat6_calc_method == kesp_standard) slave.mat6_calc_method = tracking;
  }

  if (slave.key == wiggler || slave.key == undulator) slave.value[n_pole] = f * lord.value[n_pole];

  if (slave.key == sbend) {
    const int a = nint(slave.value[fringe_at]);
    if (a == exit_end || a == no_end) {
      for (const int ix : {e1, fint, hgap, h1}) slave.value[ux(ix)] = 0;
    }
    if (a == entrance_end || a == no_end) {
      for (const int ix : {e2, fintx, hgapx, h2}) slave.value[ux(ix)] = 0;
    }
  }

  if (slave.wake && lord.wake) {
    auto& modes = slave.wake->lr;
    const auto& lord_modes = lord.wake->lr;
    for (int i = modes.lbound(); i <= modes.ubound(); ++i) {
      if (i < lord_modes.lbound() || i > lord_modes.ubound()) break;
      wake_lr_mode_struct& m = modes(i);
      const wake_lr_mode_struct& lm = lord_modes(i);
      m.freq = lm.freq;
      m.freq_given = lm.freq_given;
      m.q = lm.q;
      m.angle = lm.angle;
      m.m = lm.m;
      m.is_polarized = lm.is_polarized;
      m.r_over_q = lm.r_over_q * f;
    }
  }

  if (slave.key == rfcavity || slave.key == lcavity) {
    compute_slave_coupler(slave);
    if (slave.key == lcavity) {
      slave.value[coupler_at] = no_end;
      slave.value[e_loss] = f * lord.value[e_loss];
    }
  }

  slave.bookkeeping_state.attributes = stale_status;
  attribute_bookkeeper(slave);
  err_flag = false;
}

void compute_slave_coupler(ele_struct& slave) {
  for (int j = 1; j <= slave.n_lord; ++j) {
    const ele_struct* lord = pointer_to_lord(slave, j);
    if (!lord || (lord->key != rfcavity && lord->key != lcavity)) continue;
    const bool at_entrance = lord_edge_aligned(slave, entrance_end, *lord);
    const bool at_exit = lord_edge_aligned(slave, exit_end, *lord);
    int where = no_end;
    if (at_entrance && at_exit) {
      where = both_ends;
    } else if (at_entrance) {
      where = entrance_end;
    } else if (at_exit) {
      where = exit_end;
    }
    slave.value[coupler_at] = where;
  }
}

}  // namespace kesp
