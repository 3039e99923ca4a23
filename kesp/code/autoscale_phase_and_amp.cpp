#include "kesp/code/autoscale_phase_and_amp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/convert_total_energy_to.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "numerical/zbrent.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/special_functions/modulo2_mod.hpp"

namespace kesp {

using namespace sim_utils;

namespace {

constexpr std::string_view r_name = "autoscale_phase_and_amp";

// Single-precision constants widened, as the search has always used them.
constexpr double phase_step = 0.05000000074505806;
constexpr double tenth = 0.10000000149011612;
constexpr double fifth = 0.20000000298023224;

// Second phase of the field-integral estimate: this number itself, in cycles.
constexpr double field_phase_2 = 1.5707963267948966;

// Process-wide: the last trial particle did not come out moving forward, and
// the samples of the last coarse phase scan.
bool is_lost = false;
std::array<double, 16> pz_arr{};

std::string with_name(std::string_view text, const ele_struct& ele) {
  std::string t(text);
  std::string name = ele.name;
  if (name.size() < 40) name.resize(40, ' ');
  return t + name;
}

void error_stop() {
  if (global_com.stop_on_error) err_exit();
}

// One search: the element, its saved values and the quantities of the call.
// Until cleanup_this runs, leaving the search (a failure) puts back every
// saved value and the tracking method.
class search_state {
 public:
  search_state(ele_struct& ele, const lat_param_struct& param, bool scale_phase, double e_ref,
               double phi0_autoscale_saved)
      : ele_(ele),
        param_(param),
        saved_(ele.value),
        saved_method_(ele.tracking_method),
        phi0_autoscale_saved_(phi0_autoscale_saved),
        scale_phase_(scale_phase),
        e_ref_(e_ref) {}
  ~search_state() {
    if (!cleaned_) {
      ele_.value = saved_;
      ele_.tracking_method = saved_method_;
      drop_map();
    }
  }
  search_state(const search_state&) = delete;
  search_state& operator=(const search_state&) = delete;

  // pz at the end of the element with the phase offset set to `phase`; -2
  // when the particle is lost. err_flag is that of the tracking.
  double pz_calc(double phase, bool& err_flag) {
    ele_.value[phi0_autoscale] = phase;
    drop_map();
    coord_struct start;
    coord_struct end;
    // A gun's particle starts at the energy in front of it, e_ref's.
    init_coord1(start, {}, &ele_, upstream_end, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                ele_.key == e_gun);
    err_flag = false;
    track1(start, ele_, param_, end, nullptr, &err_flag, true);
    is_lost = !particle_is_moving_forward(end);
    return is_lost ? -2.0 : end.vec[5];
  }

  double neg_pz_calc(double phase) {
    bool err = false;
    return -pz_calc(phase, err);
  }

  // Energy gain of a particle that leaves with this pz.
  double de_particle(double pz) const {
    if (pz < -1) return -1 - e_ref_;
    double e = 0;
    convert_pc_to((1 + pz) * ele_.value[p0c], param_.particle, &e);
    return e - e_ref_;
  }

  // Every attribute back to its value at the start except the scale and the
  // phase found; the phase too when it is not being scaled.
  void cleanup_this() {
    saved_[field_autoscale] = ele_.value[field_autoscale];
    saved_[phi0_autoscale] = ele_.value[phi0_autoscale];
    ele_.value = saved_;
    if (!scale_phase_) ele_.value[phi0_autoscale] = phi0_autoscale_saved_;
    ele_.tracking_method = saved_method_;
    drop_map();
    cleaned_ = true;
  }

  // A map made at one trial's phase and scale is not the next one's: each
  // trial, and the element's tracking afterwards, makes it anew.
  void drop_map() { kill_ele_maps(ele_); }

  // The crest phase, kept through the clean-up.
  void keep_phi0_max(double phi) { saved_[phi0_max] = phi; }

 private:
  ele_struct& ele_;
  const lat_param_struct& param_;
  std::array<double, num_ele_attrib + 1> saved_;
  int saved_method_;
  double phi0_autoscale_saved_;
  bool scale_phase_;
  double e_ref_;
  bool cleaned_ = false;
};

void run_bookkeeper(ele_struct& ele, bool call_bookkeeper) {
  if (!call_bookkeeper || ele.ix_ele < 1) return;
  const branch_struct* branch = pointer_to_branch_given_ele(ele);
  if (branch && branch->lat) lattice_bookkeeper(*branch->lat);
}

// The first sample with the largest pz.
int index_of_max(const std::array<double, 16>& a) {
  int ix = 0;
  for (int i = 1; i < 16; ++i) {
    if (a[static_cast<std::size_t>(i)] > a[static_cast<std::size_t>(ix)]) ix = i;
  }
  return ix;
}

}  // namespace

void autoscale_phase_and_amp(ele_struct& ele, const lat_param_struct& param, bool& err_flag,
                             std::optional<bool> scale_phase_in, std::optional<bool> scale_amp_in,
                             bool call_bookkeeper) {
  err_flag = false;
  if (!ele.is_on) return;
  auto& v = ele.value;

  bool scale_phase = scale_phase_in.value_or(is_true(v[autoscale_phase]));
  const bool scale_amp = scale_amp_in.value_or(is_true(v[autoscale_amplitude]));
  if (ele.key == e_gun && v[rf_frequency] == 0) scale_phase = false;
  if (!scale_phase && !scale_amp) return;

  // Linear tracking runs the matrix that the element's MAT6_CALC_METHOD makes
  // of its field: the field is scaled for that method (the standard's when
  // the matrix comes from tracking, which would be linear again).
  int method = ele.tracking_method;
  if (method == linear) {
    switch (ele.mat6_calc_method) {
      case symp_lie_vok: case taylor: case symp_lie_kesp: case mad: method = ele.mat6_calc_method; break;
      default: method = kesp_standard; break;
    }
  }
  if (method == mad) return;
  // The standard body puts the crest of a cavity met from its entrance at
  // zero phase offset and its gain at the design gain. Met from its exit, a
  // standing wave of n half wavelengths is (-1)^n times its mirror image: the
  // crest moves, and is found by tracking, as for every other method. A
  // travelling wave slips against the particle: its crest and gain are the
  // integral of cos psi along the way, found by tracking too.
  const bool slips = ele.key == lcavity && v[cavity_type] == traveling_wave;
  if (method == kesp_standard && ele.orientation == 1 && !slips) {
    if (ele.key == lcavity) {
      v[e_tot] = v[gradient] * v[field_autoscale] * v[l] * std::cos(twopi * (v[phi0] + v[phi0_multipass])) +
                 v[e_tot_start];
      convert_total_energy_to(v[e_tot], param.particle, nullptr, nullptr, nullptr, &v[p0c], nullptr, nullptr,
                              &err_flag);
      if (err_flag) return;
    }
    v[phi0_autoscale] = 0;
    return;
  }

  const double phi0_autoscale_saved = v[phi0_autoscale];
  double de = 0;
  double e_ref = 0;
  switch (ele.key) {
    case rfcavity:
      de = v[voltage];
      e_ref = v[e_tot];
      break;
    case lcavity:
      de = v[gradient] * v[l];
      e_ref = v[e_tot_start];
      break;
    case e_gun:
      de = v[gradient] * v[l];
      e_ref = v[e_tot_ref_init];
      break;
    default:
      out_io(s_fatal, r_name, "CONFUSED ELEMENT TYPE!");
      error_stop();
      return;
  }

  if (scale_amp) {
    if (std::abs(de) < 10) return;
  } else if (de == 0) {
    return;
  }

  if (v[field_autoscale] == 0) {
    if (scale_amp) {
      v[field_autoscale] = 1;
    } else {
      out_io(s_fatal, r_name,
             with_name("CANNOT AUTO PHASE IF NOT ALLOWED TO MAKE THE FIELD_SCALE NON-ZERO FOR: ", ele));
      error_stop();
      return;
    }
  }

  const double amp_tol = std::max(kesp_com.autoscale_amp_rel_tol, kesp_com.autoscale_amp_abs_tol / de);
  const double phase_tol = kesp_com.autoscale_phase_tol;
  search_state s(ele, param, scale_phase, e_ref, phi0_autoscale_saved);
  ele.tracking_method = method;
  bool err = false;

  // A direct-current gun: only the amplitude.
  if (ele.key == e_gun && v[rf_frequency] == 0) {
    v[gradient_err] = 0;
    s.pz_calc(0, err);
    if (err) return void(err_flag = true);
    if (is_lost) v[field_autoscale] = -v[field_autoscale];

    bool found = false;
    for (int i = 0; i < 100; ++i) {
      const double pz = s.pz_calc(0, err);
      if (err) return void(err_flag = true);
      double scale = de / s.de_particle(pz);
      if (std::abs(scale) > 1000) scale /= 10;
      if (std::abs(scale) > 1000) scale = std::copysign(1000.0, scale);
      v[field_autoscale] *= scale;
      if (std::abs(scale - 1) < amp_tol) {
        found = true;
        break;
      }
    }
    if (!found) {
      out_io(s_fatal, r_name, with_name("CANNOT FIND CORRECT AMPLITUDE SCALE FOR: ", ele));
      error_stop();
    }
    s.cleanup_this();
    run_bookkeeper(ele, call_bookkeeper);
    return;
  }

  // The other phase terms take no part in the search.
  v[phi0] = ele.key == rfcavity && kesp_com.rf_phase_below_transition_ref ? 0.5 : 0.0;
  v[phi0_err] = 0;
  v[phi0_multipass] = 0;
  if (ele.key == lcavity || ele.key == e_gun) v[gradient_err] = 0;

  double phi = ele.key == rfcavity ? v[phi0_max] : v[phi0_autoscale];
  double phi_prev = 100;  // the first fine step never counts as converged
  const double pz0 = s.pz_calc(phi, err);
  if (err) return void(err_flag = true);

  bool field_integral = false;
  if (is_lost) {
    field_integral = scale_amp;
  } else {
    bool at_crest = true;
    if (scale_phase) {
      const double pz_plus = s.pz_calc(phi + 2 * phase_tol, err);
      if (err) return void(err_flag = true);
      const double pz_minus = s.pz_calc(phi - 2 * phase_tol, err);
      if (err) return void(err_flag = true);
      at_crest = !(pz_plus > pz0) && !(pz_minus > pz0);
    }
    bool finished = at_crest;
    if (scale_amp) {
      finished = at_crest && std::abs(de / s.de_particle(pz0) - 1) < 2 * amp_tol;
      field_integral = true;
    }
    if (finished) {
      v[phi0_autoscale] = phi0_autoscale_saved;
      s.cleanup_this();
      return;
    }
  }

  // A first amplitude from the integral of the larger longitudinal field
  // of two phases, by the midpoint rule on ever finer grids.
  if (field_integral) {
    const double len = v[l];
    double mean = 0;
    int n_done = 0;
    for (int n = 1;; n *= 2) {
      double integral = 0;
      for (int i = 1; i <= n; ++i) {
        const double s_pos = (2 * i - 1) * len / (2 * n);
        const coord_struct orbit;
        em_field_struct field;
        v[phi0_autoscale] = 0;
        em_field_calc(ele, param, s_pos, orbit, true, field);
        const double e1 = std::abs(field.E[2]);
        v[phi0_autoscale] = field_phase_2;
        em_field_calc(ele, param, s_pos, orbit, true, field);
        const double e2 = std::abs(field.E[2]);
        integral += std::max(e1, e2) * len / n;
      }
      const double mean_prev = mean;
      mean = (mean * n_done + n * integral) / (n_done + n);
      n_done += n;
      if (n_done <= 16) continue;
      if (mean == 0 && mean_prev == 0) {
        out_io(s_error, r_name, with_name("FIELD IS ZERO FOR: ", ele));
        s.cleanup_this();
        return;
      }
      if (fifth * (mean + mean_prev) >= std::abs(mean - mean_prev)) {
        v[field_autoscale] = de * v[field_autoscale] / integral;
        break;
      }
    }
  }

  // Coarse scan over one period.
  pz_arr[0] = pz0;
  for (int i = 1; i < 16; ++i) {
    pz_arr[static_cast<std::size_t>(i)] = s.pz_calc(phi + i / 16.0, err);
    if (err) return void(err_flag = true);
  }
  const int i1 = index_of_max(pz_arr);
  const double pz1 = pz_arr[static_cast<std::size_t>(i1)];
  const double de1 = s.de_particle(pz1);
  pz_arr[static_cast<std::size_t>(i1)] = -1;
  const int i2 = index_of_max(pz_arr);
  const double de2 = s.de_particle(pz_arr[static_cast<std::size_t>(i2)]);

  if (de1 <= 0) {
    out_io(s_error, r_name, with_name("CANNOT FIND ACCELERATING PHASE REGION FOR: ", ele));
    err_flag = true;
    return;
  }

  double pz = 0;
  if (de2 < de1 / 2) {
    phi += i1 / 16.0;
    pz = pz1;
  } else {
    // Two neighbours on either side of the wrap of the period lie 15 apart.
    phi += (std::abs(i1 - i2) <= 8 ? i1 + i2 : i1 + i2 - 16) / 32.0;
    pz = s.pz_calc(phi, err);
    if (err) return void(err_flag = true);
  }

  // Fine search: climb (or descend) to bracket the crest, then a parabola.
  double dphi = phase_step;
  double pz_above = pz;
  double pz_below = pz;
  bool converged = false;
  for (int iter = 1; iter <= 10000; ++iter) {
    bool moved = false;
    for (int j = 0; j < 100; ++j) {
      const double pz_try = s.pz_calc(phi + dphi, err);
      if (err) return void(err_flag = true);
      if (is_lost) {
        out_io(s_error, r_name, with_name("CANNOT STABLY TRACK PARTICLE FOR ELEMENT: ", ele));
        err_flag = true;
        return;
      }
      if (pz_try < pz) {
        pz_above = pz_try;
        break;
      }
      pz_below = pz;
      phi += dphi;
      pz = pz_try;
      moved = true;
    }

    if (!moved) {
      // pz is periodic in the phase: a walk over a whole period without a
      // lower value will never find one.
      double walked = 0;
      while (true) {
        const double pz_try = s.pz_calc(phi - dphi, err);
        if (err) return void(err_flag = true);
        if (pz_try < pz) {
          pz_below = pz_try;
          break;
        }
        pz_above = pz;
        phi -= dphi;
        pz = pz_try;
        walked += dphi;
        if (walked >= 1) {
          out_io(s_error, r_name, with_name("NO CREST FOUND OVER A FULL PHASE PERIOD FOR: ", ele));
          err_flag = true;
          return;
        }
      }
    }

    const double curvature = pz_above + pz_below - 2 * pz;
    if (curvature != 0) phi = phi - dphi * (pz_above - pz_below) / 2 / curvature;
    pz = s.pz_calc(phi, err);
    if (err) return void(err_flag = true);

    double scale = 1;
    if (scale_amp) {
      scale = de / s.de_particle(pz);
      if (scale > 1000) scale = std::max(1000.0, scale / 10);
      v[field_autoscale] = scale * v[field_autoscale];
    }

    if (std::abs(scale - 1) < amp_tol && std::abs(phi - phi_prev) < phase_tol) {
      converged = true;
      break;
    }
    phi_prev = phi;
    if (std::abs(scale - 1) < tenth) {
      dphi = std::max(phase_tol, std::sqrt(2 * std::abs(scale - 1)) * tenth / twopi);
    } else {
      dphi = phase_step;
    }

    if (scale_phase) {
      pz = s.pz_calc(phi, err);
      if (err) return void(err_flag = true);
    }
  }
  if (!converged) out_io(s_warn, r_name, with_name("AUTO SCALING NOT CONVERGING FOR ELEMENT: ", ele));

  // An RFcavity keeps the reference energy: from the crest down to the zero
  // crossing below it.
  if (ele.key == rfcavity) {
    const double crest = v[phi0_autoscale];
    s.keep_phi0_max(crest);
    if (scale_phase) {
      phi = crest - tenth;
      double walked = 0;
      while (true) {
        const double pz_try = s.pz_calc(phi - tenth, err);
        if (err) return void(err_flag = true);
        if (pz_try < 0) break;
        phi -= tenth;
        walked += tenth;
        if (walked >= 1) {
          out_io(s_error, r_name, with_name("NO ZERO CROSSING FOUND OVER A FULL PHASE PERIOD FOR: ", ele));
          err_flag = true;
          return;
        }
      }
      const double root = numerical::zbrent([&s](double x) { return s.neg_pz_calc(x); }, phi - tenth, phi, 1e-9);
      v[phi0_autoscale] = modulo2_dp(root, 0.5);
    }
  }

  s.cleanup_this();
  if (ele.branch) {
    if (scale_amp) set_flags_for_changed_real_attribute(ele, &v[field_autoscale]);
    if (scale_phase) set_flags_for_changed_real_attribute(ele, &v[phi0_autoscale]);
  }
  run_bookkeeper(ele, call_bookkeeper);
}

}  // namespace kesp
