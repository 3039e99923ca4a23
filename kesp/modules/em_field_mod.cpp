#include "kesp/modules/em_field_mod.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>
#include <optional>
#include <string>

#include "kesp/code/coords_frames.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/math_funcs.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using sim_utils::c_light;

namespace em_field_detail {

void field_error(std::initializer_list<std::string_view> lines, bool* err_flag) {
  sim_utils::out_io(sim_utils::s_fatal, "em_field_calc", lines);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  if (err_flag) *err_flag = true;
}

}  // namespace em_field_detail

namespace {

using em_field_detail::field_error;
constexpr double pi = std::numbers::pi;

int nint(double v) { return sim_utils::lround_int(v); }

// E, B and (with df) their derivatives of b added into a; potentials stay.
void add_fields(em_field_struct& a, const em_field_struct& b, bool df) {
  for (int i = 0; i < 3; ++i) {
    a.E[i] += b.E[i];
    a.B[i] += b.B[i];
    if (!df) continue;
    for (int j = 0; j < 3; ++j) {
      a.dE[i][j] += b.dE[i][j];
      a.dB[i][j] += b.dB[i][j];
    }
  }
}

bool in_used_list(const std::vector<ele_pointer_struct>& used, const ele_struct* ele) {
  for (const auto& e : used) {
    if (!e.ele) return false;
    if (e.ele == ele) return true;
  }
  return false;
}

void add_to_used_list(std::vector<ele_pointer_struct>& used, ele_struct& ele) {
  for (auto& e : used) {
    if (e.ele) continue;
    e.ele = &ele;
    return;
  }
  const std::size_t n = used.size();
  used.resize(2 * (n + 1));
  used[n].ele = &ele;
}

// Takes a scratch element back out of the list, keeping the list's length.
void drop_from_used_list(std::vector<ele_pointer_struct>& used, const ele_struct* ele) {
  const auto it = std::find_if(used.begin(), used.end(), [ele](const ele_pointer_struct& e) { return e.ele == ele; });
  if (it == used.end()) return;
  used.erase(it);
  used.push_back(ele_pointer_struct{});
}

// Everything of one em_field_calc call that its parts share.
struct call_t {
  ele_struct& ele;
  const lat_param_struct& param;
  double s_pos;
  const coord_struct& orbit;
  coord_struct* orbit_out;  // receives the RF phase; null for a read-only particle
  bool local_ref_frame;
  bool df;
  bool* err_flag;
  bool calc_potential;
  bool use_overlap;
  bool grid_allow;
  std::optional<double> rf_time;
  std::vector<ele_pointer_struct>* used_eles;
  bool print_err;
};

void calc(const call_t& c, em_field_struct& field);

// The time of the call's particle on the element's RF clock at s_body, or the
// one the caller gave.
double call_rf_time(const call_t& c, const ele_struct& ele, double s_body) {
  return c.rf_time ? *c.rf_time : body_rf_time(c.orbit, ele, s_body);
}

void calc_nested(ele_struct& ele, const call_t& c, double s_pos, const coord_struct& orbit, bool local_ref_frame,
                 em_field_struct& field, bool* err, bool calc_potential, bool use_overlap, bool grid_allow,
                 std::optional<double> rf_time, std::vector<ele_pointer_struct>* used) {
  const call_t n{ele,           c.param,     s_pos,      orbit,   nullptr, local_ref_frame, c.df, err,
                 calc_potential, use_overlap, grid_allow, rf_time, used,    c.print_err};
  calc(n, field);
}

enum class std_end { finish, zero, skip_finish, error };

// Steering fields divide by the length: a zero-length element carries none.
std_end zero_length_kick(const call_t& c) {
  field_error({"CANNOT COMPUTE FIELD OF ZERO LENGTH ELEMENT WITH KICKS. FOR: " + c.ele.name}, c.err_flag);
  return std_end::error;
}

// The element's multipoles and steering, added to its body's field in the
// body frame.
std_end multipole_and_kick_field(const call_t& c, const coord_struct& loc, double f, em_field_struct& field) {
  const ele_struct& ele = c.ele;
  const auto& v = ele.value;
  const double len = v[l];
  const bool df = c.df;
  auto& B = field.B;
  auto& E = field.E;
  auto& dB = field.dB;

  // An element without multipole arrays of its own or of its lords has none
  // (the hot case; the conversion is the most costly part of the call).
  const bool lord_poles = ele.slave_status == super_slave || ele.slave_status == slice_slave;
  const bool magnetic_poles = lord_poles || ele.key == sbend || ele.a_pole || ele.b_pole;
  const bool electric_poles = may_have_electric_multipoles(ele);

  // loc is in the body frame, tilt applied, whichever frame the caller
  // asked in: the multipoles are taken in that frame too (folding the tilt
  // in as well turned a lab-frame call's field, a slice's or a super slave's
  // through its lord, by the tilt twice).
  int ix_max = -1;
  multipole_array_t a, b;
  if (magnetic_poles)
    multipole_ele_to_ab(ele, false, ix_max, a, b, magnetic_pole,
                        ele.key == sbend ? include_kicks_all : no_kicks);
  if (ix_max >= 0) {
    if (len == 0) {
      field_error({"CANNOT COMPUTE FIELD OF ZERO LENGTH ELEMENT WITH MULTIPOLES. FOR: " + ele.name}, c.err_flag);
      return std_end::error;
    }
    for (int n = 0; n <= ix_max; ++n) {
      if (a[n] == 0 && b[n] == 0) continue;
      double kx, ky;
      multipole_deriv_t dk{};
      ab_multipole_kick(a[n], b[n], n, loc.species, 0, loc, kx, ky, df ? &dk : nullptr);
      B[0] += f * ky / len;
      B[1] -= f * kx / len;
      if (df) {
        dB[0][0] += f * dk[1][0] / len;
        dB[0][1] += f * dk[1][1] / len;
        dB[1][0] -= f * dk[0][0] / len;
        dB[1][1] -= f * dk[0][1] / len;
      }
    }
  }

  ix_max = -1;
  if (electric_poles) multipole_ele_to_ab(ele, false, ix_max, a, b, electric_pole);
  // Asked for at the faces of a body whose field is not the standard's (a
  // wiggler model, a field hook handing its multipoles back here): the energy
  // taken inside is given back there.
  if (c.calc_potential && ix_max >= 0) field.phi += elec_multipole_potential(a, b, ix_max, loc.vec[0], loc.vec[2]);
  for (int n = 0; n <= ix_max; ++n) {
    if (a[n] == 0 && b[n] == 0) continue;
    double ex, ey;
    multipole_deriv_t de{};
    elec_multipole_field(a[n], b[n], n, loc, ex, ey, &de, df);
    E[0] += ex;
    E[1] += ey;
    if (df) {
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) field.dE[i][j] += de[i][j];
    }
  }

  // A bend's steering came in with its multipoles above.
  const int key = ele.key;
  const bool own_kick = key == elseparator || key == kicker || key == hkicker || key == vkicker ||
                        key == ac_kicker || key == sbend;
  if (!own_kick && has_hkick_attributes[static_cast<std::size_t>(key)] && (v[hkick] != 0 || v[vkick] != 0)) {
    if (len == 0) return zero_length_kick(c);
    // The kicks are given in the untilted frame, and loc is in the tilted one.
    if (v[tilt_tot] == 0) {
      B[0] += f * v[vkick] / len;
      B[1] -= f * v[hkick] / len;
    } else {
      const double tau = v[tilt_tot];
      B[0] += f * (v[vkick] * std::cos(tau) - v[hkick] * std::sin(tau)) / len;
      B[1] -= f * (v[hkick] * std::cos(tau) + v[vkick] * std::sin(tau)) / len;
    }
  }
  return std_end::finish;
}

// Field of the element's own description in the body frame.
std_end standard_field(const call_t& c, const coord_struct& loc, double s_body, double f, int q,
                       em_field_struct& field, bool& done) {
  const ele_struct& ele = c.ele;
  const auto& v = ele.value;
  const double len = v[l];
  const double sl = kesp_com.significant_length;
  if (s_body < -sl / 10 || s_body > len + sl / 10) return std_end::zero;

  const double x = loc.vec[0], y = loc.vec[2];
  const bool df = c.df;
  auto& B = field.B;
  auto& E = field.E;
  auto& dB = field.dB;
  bool exact_bend = false;


  switch (ele.key) {
    case drift: case marker: case patch: case monitor: case instrument: case rcollimator: case ecollimator:
    case pipe_k: case detector:
      break;

    case sbend:
      B[1] = (v[g] + v[g_err]) * f;
      exact_bend = nint(v[exact_multipoles]) != off && v[g] != 0;
      break;

    case quadrupole:
      B[0] = v[k1] * f * y;
      B[1] = v[k1] * f * x;
      if (df) {
        done = true;
        dB[0][1] = dB[1][0] = v[k1] * f;
      }
      if (c.calc_potential) field.A[2] = (y * B[0] - x * B[1]) / 2;
      break;

    case sextupole:
      B[0] = v[k2] * f * x * y;
      B[1] = v[k2] * f * (x * x - y * y) / 2;
      if (df) {
        done = true;
        dB[0][0] = v[k2] * f * y;
        dB[0][1] = dB[1][0] = v[k2] * f * x;
        dB[1][1] = -v[k2] * f * y;
      }
      break;

    case octupole:
      B[0] = v[k3] * f * (3 * x * x * y - y * y * y) / 6;
      B[1] = v[k3] * f * (x * x * x - 3 * x * y * y) / 6;
      if (df) {
        done = true;
        dB[0][0] = v[k3] * f * x * y;
        dB[0][1] = dB[1][0] = v[k3] * f * (x * x - y * y) / 2;
        dB[1][1] = -v[k3] * f * x * y;
      }
      break;

    case solenoid:
    case sad_mult:
      B[2] = v[ks] * f;
      done = df;
      if (c.calc_potential) {
        field.A[0] = -y * B[2] / 2;
        field.A[1] = x * B[2] / 2;
      }
      break;

    case sol_quad:
      B[0] = v[k1] * f * y;
      B[1] = v[k1] * f * x;
      B[2] = v[ks] * f;
      if (df) {
        done = true;
        dB[0][1] = dB[1][0] = v[k1] * f;
      }
      if (c.calc_potential) {
        field.A[0] = -y * B[2] / 2;
        field.A[1] = x * B[2] / 2;
        field.A[2] = (y * B[0] - x * B[1]) / 2;
      }
      break;

    case kicker:
    case ac_kicker:
      if (v[hkick] == 0 && v[vkick] == 0) break;
      if (len == 0) return zero_length_kick(c);
      B[0] = v[vkick] * f / len;
      B[1] = -v[hkick] * f / len;
      break;

    case hkicker:
      if (v[kick] == 0) break;
      if (len == 0) return zero_length_kick(c);
      B[1] = -v[kick] * f / len;
      break;

    case vkicker:
      if (v[kick] == 0) break;
      if (len == 0) return zero_length_kick(c);
      B[0] = v[kick] * f / len;
      break;

    case elseparator:
      if (v[hkick] == 0 && v[vkick] == 0) break;
      if (len == 0) return zero_length_kick(c);
      E[0] = v[hkick] * v[p0c] / len;
      E[1] = v[vkick] * v[p0c] / len;
      break;

    case rfcavity:
    case lcavity: {
      if (v[rf_frequency] == 0) return std_end::skip_finish;
      const cavity_body_field cavity(ele, c.param);
      if (c.orbit_out) c.orbit_out->phase[0] = cavity.phase();
      const cavity_body_field::node at = cavity.node_at(s_body, c.orbit.direction);
      // No hard-edge region, no field (and no division by its length).
      if (!at.in_body) {
        done = df;
        return std_end::finish;
      }
      cavity.set(at, x, y, c.rf_time ? *c.rf_time : cavity.clock_time(c.orbit, at), df, field);
      done = df;
      break;
    }

    case e_gun: {
      const double g_acc = q == 0 ? 0 : e_accel_field(ele, gradient) / q;
      if (v[rf_frequency] == 0) {
        E[2] = g_acc;
      } else {
        const double phase = v[phi0] + v[phi0_multipass] + v[phi0_err] + v[phi0_autoscale];
        const double t = call_rf_time(c, ele, s_body);
        E[2] = g_acc * std::cos(2 * pi * (phase + t * v[rf_frequency]));
      }
      break;
    }

    case wiggler:
    case undulator:
      field_error({"BOOKKEEPING ERROR. PLEASE GET HELP. FOR: " + ele.name}, c.err_flag);
      return std_end::error;

    default: {
      std::string key_text(key_name[static_cast<std::size_t>(std::clamp(ele.key, 0, n_key))]);
      key_text.resize(20, ' ');
      field_error({"EM FIELD NOT YET CODED FOR ELEMENT OF TYPE: " + key_text, "FOR ELEMENT: " + ele.name,
                   "PERHAPS \"FIELD_CALC\" NEEDS TO BE SET FOR THIS ELEMENT?"},
                  c.err_flag);
      return std_end::error;
    }
  }

  // Multipoles and steering.
  if (exact_bend) {
    em_field_struct f2;
    // At the body-frame copy, in the body frame, as the rest of the field.
    bend_exact_multipole_field(ele, c.param, loc, true, f2, df, c.calc_potential);
    for (int i = 0; i < 3; ++i) {
      E[i] += f2.E[i];
      B[i] += f2.B[i];
    }
    // Its electric multipoles' potential, as the straight expansion's below.
    if (c.calc_potential) field.phi += f2.phi;
    if (df) {
      field.dE = f2.dE;
      field.dB = f2.dB;
      done = true;
    }
    return std_end::finish;
  }

  return multipole_and_kick_field(c, loc, f, field);
}

void planar_wiggler_field(const ele_struct& ele, const coord_struct& loc, double s_body, bool df,
                          em_field_struct& field, bool& done) {
  const auto& v = ele.value;
  const double kz = pi * v[n_pole] / v[l];
  const double u = kz * (s_body - v[l] / 2);
  const double bm = v[b_max], y = loc.vec[2];
  const double ch = std::cosh(kz * y), sh = std::sinh(kz * y), cu = std::cos(u), su = std::sin(u);
  field.B[1] = bm * ch * cu;
  field.B[2] = -bm * sh * su;
  if (!df) return;
  done = true;
  field.dB[1][1] = bm * kz * sh * cu;
  field.dB[2][2] = -field.dB[1][1];
  field.dB[1][2] = field.dB[2][1] = -bm * kz * ch * su;
}

void helical_wiggler_field(const ele_struct& ele, const coord_struct& loc, double s_body, bool df,
                           em_field_struct& field, bool& done) {
  const auto& v = ele.value;
  const double kz = pi * v[n_pole] / v[l];
  const double u = kz * (s_body - v[l] / 2);
  const double bm = v[b_max], x = loc.vec[0], y = loc.vec[2];
  const double chx = std::cosh(kz * x), shx = std::sinh(kz * x);
  const double chy = std::cosh(kz * y), shy = std::sinh(kz * y);
  const double cu = std::cos(u), su = std::sin(u);
  field.B[0] = -bm * chx * su;
  field.B[1] = bm * chy * cu;
  field.B[2] = -bm * (shx * cu + shy * su);
  if (!df) return;
  done = true;
  auto& d = field.dB;
  d[0][0] = -bm * kz * shx * su;
  d[1][1] = bm * kz * shy * cu;
  d[0][2] = d[2][0] = -bm * kz * chx * cu;
  d[1][2] = d[2][1] = -bm * kz * chy * su;
  d[2][2] = bm * kz * (shx * su - shy * cu);
}

// Used-element lists of the calls that bring none, kept per nesting level
// (a field hook may start another such call), so that a field evaluation
// allocates nothing once warm. A deque keeps the outer levels in place.
thread_local std::deque<std::vector<ele_pointer_struct>> kept_used_lists;
thread_local std::size_t kept_used_depth = 0;

struct kept_used_list {
  std::vector<ele_pointer_struct>* list;
  explicit kept_used_list(std::size_t n) {
    if (kept_used_lists.size() <= kept_used_depth) kept_used_lists.emplace_back();
    list = &kept_used_lists[kept_used_depth++];
    list->assign(n, ele_pointer_struct{});
  }
  ~kept_used_list() { --kept_used_depth; }
  kept_used_list(const kept_used_list&) = delete;
  kept_used_list& operator=(const kept_used_list&) = delete;
};

// Fields of the element's lords, each at the matching position and time.
void lord_sum(const call_t& c, em_field_struct& field) {
  ele_struct& ele = c.ele;
  std::optional<kept_used_list> local_list;
  std::vector<ele_pointer_struct>* list = c.used_eles;
  if (!list) {
    local_list.emplace(static_cast<std::size_t>(std::max(0, ele.n_lord) + 5));
    list = local_list->list;
  }

  coord_struct copy = c.orbit;
  double s_ref = c.s_pos;
  if (c.local_ref_frame) offset_particle(ele, c.param, false, copy, true, false, true, c.s_pos, &s_ref);
  const double z0 = copy.vec[4];

  for (int i = 1; i <= ele.n_lord; ++i) {
    ele_struct* lord = pointer_to_lord(ele, i);
    if (!lord || lord->field_calc == no_field || in_used_list(*list, lord)) continue;
    const auto& lv = lord->value;
    const double beta0_c = lv[e_tot] == 0 ? 0 : c_light * lv[p0c] / lv[e_tot];
    const double ds = ele.s_start - lord->s_start;
    const double dt_ref = ele.value[ref_time_start] - lv[ref_time_start];
    copy.vec[4] = z0 - c_light * c.orbit.beta * (dt_ref - (beta0_c == 0 ? 0 : ds / beta0_c));
    em_field_struct fi;
    bool err = false;
    calc_nested(*lord, c, s_ref + ds, copy, false, fi, &err, c.calc_potential, c.use_overlap, c.grid_allow,
                c.rf_time, list);
    if (err) {
      if (c.err_flag) *c.err_flag = true;
      return;
    }
    add_fields(field, fi, c.df);
    // The potentials are the lords' too (scalars: no frame to turn).
    if (c.calc_potential) field.phi += fi.phi, field.phi_B += fi.phi_B;
  }

  // Into the body frame where the particle is: c.s_pos is its body position.
  if (c.local_ref_frame) convert_field_ele_to_lab(ele, c.s_pos, false, field, c.df, c.calc_potential);
}

// Fields of the elements that overlap this one, added to its own.
bool overlap_sum(const call_t& c, double s_body, em_field_struct& field) {
  ele_struct& ele = c.ele;
  double s_ref = c.s_pos;
  coord_struct copy = c.orbit;
  if (c.local_ref_frame) offset_particle(ele, c.param, false, copy, true, false, true, c.s_pos, &s_ref);

  floor_position_struct here;
  here.r = {copy.vec[0], copy.vec[2], s_ref};
  mat3_t w_ele;
  floor_position_struct floor = coords_local_curvilinear_to_floor(here, ele, false, &w_ele);
  floor.w = floor_position_struct{}.w;

  em_field_struct sum;
  for (int i = 1; i <= ele.n_lord_overlap; ++i) {
    ele_struct* lord = pointer_to_lord(ele, i, nullptr, nullptr, true);
    if (!lord) continue;
    int status;
    mat3_t w_lord;  // floor to the lord's frame
    const floor_position_struct local = coords_floor_to_local_curvilinear(floor, *lord, status, &w_lord);
    coord_struct p = c.orbit;
    p.vec[0] = local.r[0];
    p.vec[2] = local.r[1];
    em_field_struct fi;
    bool err = false;
    calc_nested(*lord, c, local.r[2], p, false, fi, &err, false, false, true, std::nullopt, c.used_eles);
    if (err) {
      if (c.err_flag) *c.err_flag = true;
      return false;
    }
    rotate_em_field(fi, mat3_transpose(w_lord), w_lord, c.df);
    add_fields(sum, fi, c.df);
  }
  rotate_em_field(sum, mat3_transpose(w_ele), w_ele, c.df);

  if (c.local_ref_frame) {
    convert_field_ele_to_lab(ele, c.s_pos, false, sum, c.df);
  } else {
    convert_field_ele_to_lab(ele, s_body, true, field, c.df, c.calc_potential);
  }
  add_fields(field, sum, c.df);
  return true;
}

// A Sad_Mult as its solenoid part plus its multipole part, each in its own
// frame.
void split_sad_mult(const call_t& c, em_field_struct& field) {
  ele_struct& ele = c.ele;
  ele_struct part;
  transfer_ele(ele, part);
  part.value[sad_flag] = 1;
  part.a_pole.reset();
  part.b_pole.reset();

  em_field_struct f_s, f_m;
  bool err_s = false, err_m = false;
  calc_nested(part, c, c.s_pos, c.orbit, c.local_ref_frame, f_s, &err_s, c.calc_potential, c.use_overlap,
              c.grid_allow, c.rf_time, c.used_eles);
  if (c.used_eles) drop_from_used_list(*c.used_eles, &part);

  auto& v = part.value;
  v[ks] = 0;
  v[bs_field] = 0;
  part.a_pole = ele.a_pole;
  part.b_pole = ele.b_pole;
  v[x_pitch_tot] = ele.value[x_pitch_tot] + ele.value[x_pitch_mult];
  v[y_pitch_tot] = ele.value[y_pitch_tot] + ele.value[y_pitch_mult];
  v[x_offset_tot] = ele.value[x_offset_tot] + ele.value[x_offset_mult];
  v[y_offset_tot] = ele.value[y_offset_tot] + ele.value[y_offset_mult];
  // The overlapping fields came with the first part. The lab's field takes
  // a roll both on the frame and on the poles: the multipoles' frame is left
  // unrolled, the poles rolled as the frame.
  const double roll = v[tilt_tot];
  const auto roll_poles = [roll](std::optional<pole_array>& a, std::optional<pole_array>& b) {
    if (!a || !b) return;
    for (int n = 0; n <= n_pole_maxx; ++n) {
      const double a0 = (*a)[n], b0 = (*b)[n], cr = std::cos((n + 1) * roll), sr = std::sin((n + 1) * roll);
      (*a)[n] = a0 * cr - b0 * sr;
      (*b)[n] = b0 * cr + a0 * sr;
    }
  };
  if (roll != 0) {
    roll_poles(part.a_pole, part.b_pole);
    roll_poles(part.a_pole_elec, part.b_pole_elec);
    v[tilt_tot] = 0;
  }
  // The element's own frame knows none of the multipoles' offsets and
  // pitches: their frame is met from the lab's.
  if (c.local_ref_frame) {
    coord_struct lab = c.orbit;
    double s_lab = c.s_pos;
    offset_particle(ele, c.param, false, lab, true, false, true, c.s_pos, &s_lab);
    calc_nested(part, c, s_lab, lab, false, f_m, &err_m, c.calc_potential, false, c.grid_allow, c.rf_time,
                c.used_eles);
    convert_field_ele_to_lab(ele, s_lab, false, f_m, c.df, c.calc_potential);
  } else {
    calc_nested(part, c, c.s_pos, c.orbit, false, f_m, &err_m, c.calc_potential, false, c.grid_allow, c.rf_time,
                c.used_eles);
  }
  if (c.used_eles) drop_from_used_list(*c.used_eles, &part);

  for (int i = 0; i < 3; ++i) {
    field.B[i] = f_s.B[i] + f_m.B[i];
    for (int j = 0; j < 3; ++j) field.dB[i][j] = f_s.dB[i][j] + f_m.dB[i][j];
  }
  if ((err_s || err_m) && c.err_flag) *c.err_flag = true;
}

// The record back to its start values member by member, which the compiler
// stores with vector moves; the whole record at once takes a slow string
// instruction, on every field evaluation.
void clear_field(em_field_struct& f) {
  static_assert(sizeof(em_field_struct) == 29 * sizeof(double), "every member is cleared below");
  f.E = {};
  f.B = {};
  f.dE = {};
  f.dB = {};
  f.phi = 0;
  f.phi_B = 0;
  f.A = {};
}

// Set while a wiggler's own field is asked for: its poles, without the
// multipoles and steering beside them.
bool wiggler_map_alone = false;

void calc(const call_t& c, em_field_struct& field) {
  ele_struct& ele = c.ele;
  bool done = false;
  if (c.err_flag) *c.err_flag = false;
  clear_field(field);

  if (!ele.is_on) return;
  if (c.used_eles && in_used_list(*c.used_eles, &ele)) return;

  if (ele.field_calc == refer_to_lords) {
    lord_sum(c, field);
    return;
  }
  if (ele.field_calc == custom) {
    kesp_hooks.em_field_custom(ele, c.param, c.s_pos, c.orbit, c.local_ref_frame, field, c.df, c.err_flag,
                               c.calc_potential, c.use_overlap, c.grid_allow, c.rf_time, c.used_eles);
    return;
  }

  if (c.used_eles) add_to_used_list(*c.used_eles, ele);

  if (ele.key == sad_mult && nint(ele.value[sad_flag]) == 0) {
    split_sad_mult(c, field);
    return;
  }

  coord_struct loc = c.orbit;
  double s_body = c.s_pos;
  if (!c.local_ref_frame) offset_particle(ele, c.param, true, loc, true, false, true, c.s_pos, &s_body);

  const int q = sim_utils::charge_of(c.param.particle);
  const double f = q == 0 ? 0 : ele.value[p0c] / (c_light * q);

  bool zero = false;
  switch (ele.field_calc) {
    case kesp_standard:
      switch (standard_field(c, loc, s_body, f, q, field, done)) {
        case std_end::finish: break;
        case std_end::zero: zero = true; break;
        case std_end::skip_finish: return;
        case std_end::error: return;
      }
      break;
    case fieldmap: {
      const em_field_detail::map_call mc{ele,  c.param,          c.orbit,    loc,      s_body,
                                         c.df, c.calc_potential, c.grid_allow, c.rf_time, c.print_err};
      bool map_err = false;
      if (!em_field_detail::add_field_maps(mc, field, map_err, done)) {
        if (map_err && c.err_flag) *c.err_flag = true;
        return;
      }
      // A wiggler's map stands for its poles as the model does: its own
      // multipoles and steering act beside it, as symp_lie_kesp kicks them.
      if ((ele.key == wiggler || ele.key == undulator) && !wiggler_map_alone &&
          multipole_and_kick_field(c, loc, f, field) == std_end::error)
        return;
      break;
    }
    case planar_model:
    case helical_model:
      if (ele.field_calc == planar_model) planar_wiggler_field(ele, loc, s_body, c.df, field, done);
      else helical_wiggler_field(ele, loc, s_body, c.df, field, done);
      // The model is the poles' field alone: the standard body kicks the
      // element's multipoles and steering beside it.
      if (multipole_and_kick_field(c, loc, f, field) == std_end::error) return;
      break;
    case no_field:
      return;
    default:
      field_error({"BAD FIELD_CALC METHOD FOR ELEMENT: " + ele.name}, c.err_flag);
      return;
  }

  // Finish.
  if (ele.key == ac_kicker && !zero) {
    const double t = call_rf_time(c, ele, s_body);
    const double amp = ac_kicker_amp(ele, t);
    for (int i = 0; i < 3; ++i) {
      field.E[i] *= amp;
      field.B[i] *= amp;
      for (int j = 0; j < 3; ++j) {
        field.dE[i][j] *= amp;
        field.dB[i][j] *= amp;
      }
    }
  }

  if (ele.n_lord_overlap == 0 || !c.use_overlap) {
    if (!c.local_ref_frame) convert_field_ele_to_lab(ele, s_body, true, field, c.df, c.calc_potential);
  } else if (!overlap_sum(c, s_body, field)) {
    return;
  }
  // The overlapping elements give their own derivatives, but the sum needs
  // this element's as well.
  if (c.df && !done) em_field_derivatives(ele, c.param, c.s_pos, c.orbit, c.local_ref_frame, field, c.rf_time);
}

}  // namespace

wiggler_poles_alone::wiggler_poles_alone() : saved_(wiggler_map_alone) { wiggler_map_alone = true; }
wiggler_poles_alone::~wiggler_poles_alone() { wiggler_map_alone = saved_; }

void em_field_calc(ele_struct& ele, const lat_param_struct& param, double s_pos, coord_struct& orbit,
                   bool local_ref_frame, em_field_struct& field, bool calc_dfield, bool* err_flag,
                   bool calc_potential, bool use_overlap, bool grid_allow_s_out_of_bounds,
                   std::optional<double> rf_time, std::vector<ele_pointer_struct>* used_eles, bool print_err) {
  const call_t c{ele,      param,          s_pos,       orbit,                      &orbit,  local_ref_frame,
                 calc_dfield, err_flag,    calc_potential, use_overlap, grid_allow_s_out_of_bounds, rf_time,
                 used_eles, print_err};
  calc(c, field);
}

void em_field_calc(ele_struct& ele, const lat_param_struct& param, double s_pos, const coord_struct& orbit,
                   bool local_ref_frame, em_field_struct& field, bool calc_dfield, bool* err_flag,
                   bool calc_potential, bool use_overlap, bool grid_allow_s_out_of_bounds,
                   std::optional<double> rf_time, std::vector<ele_pointer_struct>* used_eles, bool print_err) {
  const call_t c{ele,      param,          s_pos,       orbit,                      nullptr, local_ref_frame,
                 calc_dfield, err_flag,    calc_potential, use_overlap, grid_allow_s_out_of_bounds, rf_time,
                 used_eles, print_err};
  calc(c, field);
}

cavity_body_field::cavity_body_field(const ele_struct& ele, const lat_param_struct& param) {
  const auto& v = ele.value;
  const double s_phase = (v[phi0] + v[phi0_multipass] + v[phi0_err] + v[phi0_autoscale]) * 2 * pi;
  phi_ = ele.key == rfcavity ? pi / 2 - s_phase : s_phase;
  const int q = sim_utils::charge_of(param.particle);
  const double g_acc = e_accel_field(ele, gradient);
  const double g_sr = gradient_shift_sr_wake(ele, param);
  len_ = v[l];
  l_h_ = hard_edge_model_length(ele);
  sl_ = kesp_com.significant_length;
  charged_ = q != 0;
  e0_ = charged_ && l_h_ != 0 ? ((g_sr + g_acc) / q) * len_ / l_h_ : 0;
  omega_ = 2 * pi * v[rf_frequency];
  k_ = omega_ / c_light;
  orientation_ = ele.orientation;
  travelling_ = nint(v[cavity_type]) == traveling_wave;
  clock_ = rf_clock_of(ele, true);
}

bool cavity_body_field::alone(const ele_struct& ele) {
  const auto& v = ele.value;
  return (ele.key == rfcavity || ele.key == lcavity) && ele.is_on && ele.field_calc == kesp_standard &&
         v[rf_frequency] != 0 && ele.slave_status != super_slave && ele.slave_status != slice_slave &&
         !ele.a_pole && !ele.b_pole && !may_have_electric_multipoles(ele) && v[hkick] == 0 && v[vkick] == 0 &&
         ele.n_lord_overlap == 0;
}

cavity_body_field::node cavity_body_field::node_at(double s_body, int direction) const {
  node n;
  n.s_body = s_body;
  n.in_element = !(s_body < -sl_ / 10 || s_body > len_ + sl_ / 10);
  const double s_h = s_body - (len_ - l_h_) / 2;
  n.in_body = !(l_h_ == 0 || !charged_ || s_h < 0 || s_h > l_h_);
  if (!n.in_body) return n;
  n.along = clock_.along(orientation_ * direction == -1 ? len_ - s_body : s_body);
  if (travelling_) n.wave = {phi_ - k_ * s_h, 0};
  else n.wave = {std::cos(k_ * s_h), std::sin(k_ * s_h)};
  return n;
}

double cavity_body_field::clock_time(const coord_struct& orbit, const node& at) const {
  return clock_.time_along(orbit, at.along);
}

void cavity_body_field::set(const node& at, double x, double y, double t, bool df, em_field_struct& field) const {
  auto& E = field.E;
  auto& B = field.B;
  auto& dB = field.dB;
  const double e0 = e0_, omega = omega_, k = k_, phi = phi_;
  double e_r, b_t;
  if (travelling_) {
    // phi - k s_h of the node, then omega t.
    const double psi = at.wave[0] + omega * t;
    E[2] = e0 * std::cos(psi);
    e_r = -(e0 * k / 2) * std::sin(psi);
    b_t = -e0 * k * std::sin(psi) / (2 * c_light);
    if (df) {
      const double d = (e0 / 2) * k * k * std::cos(psi);
      field.dE[0][2] = x * d;
      field.dE[1][2] = y * d;
      field.dE[2][2] = e0 * k * std::sin(psi);
      dB[0][2] = -y * d / c_light;
      dB[1][2] = x * d / c_light;
    }
  } else {
    const double cs = at.wave[0], sn = at.wave[1];
    const double ct = std::cos(phi + omega * t), st = std::sin(phi + omega * t);
    E[2] = 2 * e0 * cs * ct;
    e_r = e0 * k * sn * ct;
    b_t = -e0 * k * cs * st / c_light;
    if (df) {
      const double cc = e0 * k * k * cs * ct;
      const double s2 = e0 * k * k * sn * st;
      field.dE[0][2] = x * cc;
      field.dE[1][2] = y * cc;
      field.dE[2][2] = -2 * e0 * k * sn * ct;
      dB[0][2] = -y * s2 / c_light;
      dB[1][2] = x * s2 / c_light;
    }
  }
  E[0] = e_r * x;
  E[1] = e_r * y;
  B[0] = -b_t * y;
  B[1] = b_t * x;
  if (df) {
    field.dE[0][0] = field.dE[1][1] = e_r;
    dB[0][1] = -b_t;
    dB[1][0] = b_t;
  }
}

void cavity_body_field::at(const node& at, const coord_struct& orbit, em_field_struct& field) const {
  field.E = {};
  field.B = {};
  if (!at.in_element || !at.in_body) return;
  set(at, orbit.vec[0], orbit.vec[2], clock_time(orbit, at), false, field);
}

em_field_struct cavity_body_field::field_at(const node& at, const coord_struct& orbit, std::optional<double> rf_time,
                                            bool df, coord_struct* phase_out) const {
  em_field_struct field;
  if (phase_out) phase_out->phase[0] = phi_;
  if (at.in_body) set(at, orbit.vec[0], orbit.vec[2], rf_time ? *rf_time : clock_time(orbit, at), df, field);
  return field;
}

std::optional<cavity_point> cavity_point_of(const ele_struct& ele, const lat_param_struct& param, double s_body,
                                            int direction) {
  if (!cavity_body_field::alone(ele)) return std::nullopt;
  cavity_point p{cavity_body_field(ele, param), {}};
  p.at = p.body.node_at(s_body, direction);
  if (!p.at.in_element) return std::nullopt;
  return p;
}

}  // namespace kesp
