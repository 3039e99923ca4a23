// Closed orbit of a ring branch: a weighted Levenberg-Marquardt fit whose
// merit function tracks one turn, with Newton steps and matrix remakes at a
// stall, a reverse-communication optimiser as fallback and, in 6-D, a search
// for a stable z across the RF wavelength.

#include "kesp/code/closed_orbit_calc.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <string>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/transfer_matrix_calc.hpp"
#include "kesp/code/twiss_decouple.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "sim_utils/math/super_mrqmin.hpp"
#include "sim_utils/matrix/eigen_mod.hpp"
#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/optimizers/lmdif_mod.hpp"
#include "sim_utils/special_functions/modulo2_mod.hpp"

namespace kesp {

namespace {

using sim_utils::out_io;
using vec6 = std::array<double, 6>;

constexpr const char* r_name = "closed_orbit_calc";
constexpr double c_light = 299792458.0;
constexpr int max_iter = 100;

// Puts kesp_com and, once they were switched off, the RF cavities of the
// branch back as they were, on whatever path the search ends.
class co_restore_guard {
public:
  co_restore_guard(lat_struct& lat, int ix_branch) : saved_(kesp_com), lat_(lat), ix_branch_(ix_branch) {}
  co_restore_guard(const co_restore_guard&) = delete;
  co_restore_guard& operator=(const co_restore_guard&) = delete;
  ~co_restore_guard() {
    kesp_com = saved_;
    if (rf_saved_) set_on_off(rfcavity, lat_, restore_switch, nullptr, false, ix_branch_, &rf_states_);
  }
  void switch_rf_off() {
    set_on_off(rfcavity, lat_, save_and_off_switch, nullptr, false, ix_branch_, &rf_states_);
    rf_saved_ = true;
  }

private:
  kesp_common_struct saved_;
  lat_struct& lat_;
  int ix_branch_;
  bool rf_saved_ = false;
  sim_utils::bounded_array<double> rf_states_;
};

struct ele_mat_save {
  mat6_t mat6;
  vec6 vec0;
  coord_struct mat6_orb_in, mat6_orb_out, ref_orb_in, ref_orb_out;
};

// Everything one search works on; the internal routines share it.
struct co_search {
  co_search(lat_struct& lat_in, branch_struct& branch_in, std::vector<coord_struct>& orbit_in, int ix_branch_in,
            int direction_in, bool report_in)
      : lat(lat_in), branch(branch_in), orbit(orbit_in), ix_branch(ix_branch_in), direction(direction_in),
        report(report_in) {}

  lat_struct& lat;
  branch_struct& branch;
  std::vector<coord_struct>& orbit;
  int ix_branch;
  int direction;
  bool report;
  int n = 4;
  int ix_start = 0;
  int ix_end = 0;

  vec6 a{};  // a[0..n-1]; in 5-D a[4] is pz
  mat6_t t1{};
  double beta_a = 1, beta_b = 1;
  vec6 mat_orb{};
  bool force_remake = false;  // T came from the cache: its orbit is unknown
  std::vector<coord_struct> improvement_orb;
  std::vector<ele_mat_save> mat_save;
  vec6 w{};
  double lambda_rf = 0;
  double f_rf = 1e30;
  double i_c = 0;
  double z_ratio = 0;
  bool alive_once = false;
  bool fallback_allowed = true;
  bool z_search_armed = true;
  bool last_alive = false;

  coord_struct& start() { return orbit[static_cast<std::size_t>(ix_start)]; }
  coord_struct& end() { return orbit[static_cast<std::size_t>(ix_end)]; }
  double loss_excess() const { return branch.param->unstable_factor; }

  std::string branch_line(const char* head) const { return head + branch_name(branch); }

  void init_start() {
    coord_struct& o = start();
    init_coord(o, o, &branch.ele[ix_start], 99, o.species, direction);
  }

  // One turn from the start orbit as it stands; true when the particle got
  // through.
  bool track_turn() {
    init_start();
    int track_state = 0;
    track_many(lat, orbit, ix_start, ix_end, direction, ix_branch, &track_state);
    last_alive = track_state == -9 && end().state == alive;
    return last_alive;
  }

  // Closure error of the last turn; in 6-D with absolute time the z entry
  // comes from the arrival time modulo the RF period.
  vec6 closure() {
    vec6 d;
    for (int i = 0; i < 6; ++i) d[i] = end().vec[i] - start().vec[i];
    if (n == 6 && lat.absolute_time_tracking) {
      double dt = end().t - start().t;
      dt -= std::round(f_rf * dt) / f_rf;
      d[4] = -c_light * end().beta * dt;
    }
    return d;
  }

  bool this_t1_calc(bool remake);
  void co_func(numerical::crvec a_try, numerical::rvec y_fit, numerical::rmat dy_da, int& status);
  double eigen_val_z(const mat6_t& t);
  bool max_eigen_calc(double z, double& magnitude);
  void failure_message(std::initializer_list<std::string_view> lines, const sim_utils::out_io_nums& nums = {});
};

void report_error(std::initializer_list<std::string_view> lines, const sim_utils::out_io_nums& nums = {}) {
  out_io(sim_utils::s_error, r_name, lines, nums);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

void co_search::failure_message(std::initializer_list<std::string_view> lines, const sim_utils::out_io_nums& nums) {
  if (report) report_error(lines, nums);
}

bool co_search::this_t1_calc(bool remake) {
  if (direction == 1) {
    if (remake) lat_make_mat6(lat, -1, &orbit, ix_branch);
    transfer_matrix_calc(lat, t1, nullptr, std::nullopt, std::nullopt, ix_branch);
  } else {
    track_turn();
    const coord_struct start0 = start();
    const coord_struct end0 = end();
    constexpr double dd = 1e-6;
    for (int j = 0; j < 6; ++j) {
      start() = start0;
      start().vec[j] += dd;
      if (!track_turn()) {
        start() = start0;
        report_error({"PARTICLE LOST TRACKING BACKWARDS. [POSSIBLE CAUSE: WRONG PARTICLE SPECIES.]",
                      branch_line("USING BRANCH: ")});
        return false;
      }
      for (int i = 0; i < 6; ++i) t1[i][j] = (end().vec[i] - end0.vec[i]) / dd;
    }
    start() = start0;
  }
  mat_orb = start().vec;
  force_remake = false;

  ele_struct scratch;
  bool stable = false;
  double growth = 0;
  int status = ok;
  twiss_from_mat6(t1, mat_orb, scratch, stable, growth, status, false);
  if (status == ok) {
    beta_a = scratch.a.beta;
    beta_b = scratch.b.beta;
  } else {
    beta_a = beta_b = 1;
  }
  return true;
}

void co_search::co_func(numerical::crvec a_try, numerical::rvec y_fit, numerical::rmat dy_da, int& status) {
  if (n == 6) {
    z_ratio = std::abs(a_try(5) - a[4]) / (lambda_rf / 10);
    if (z_ratio > 1) {
      status = 1;
      return;
    }
  }
  coord_struct& o = start();
  if (n == 5) {
    for (int i = 0; i < 4; ++i) o.vec[i] = a_try(i + 1);
    o.vec[5] = a_try(5);
  } else {
    for (int i = 0; i < n; ++i) o.vec[i] = a_try(i + 1);
  }
  const bool alive_now = track_turn();
  const vec6 d = closure();
  status = 0;

  if (alive_now) {
    alive_once = true;
    for (int i = 0; i < n; ++i) y_fit(i + 1) = d[i];
  } else {
    for (int i = 0; i < n; ++i) y_fit(i + 1) = 1e10 * loss_excess();
  }

  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) dy_da(i + 1, j + 1) = t1[i][j] - (i == j ? 1 : 0);
  if (n == 5)
    for (int i = 0; i < 5; ++i) dy_da(i + 1, 5) = t1[i][5];
}

// Modulus of the eigenvalue whose eigenvector lives most in (z, pz).
double co_search::eigen_val_z(const mat6_t& t) {
  std::array<std::complex<double>, 6> eval{};
  std::array<std::complex<double>, 36> evec{};
  bool err = false;
  // Row k of the eigenvector view belongs to eigenvalue k.
  sim_utils::mat_eigen(sim_utils::mview(t), {eval.data(), 6}, {evec.data(), 6, 6, 6, 1}, err, false);
  double best = -std::numeric_limits<double>::infinity();
  int k_best = 0;
  for (int k = 0; k < 6; ++k) {
    const double s = std::abs(evec[static_cast<std::size_t>(k * 6 + 4)]) + std::abs(evec[static_cast<std::size_t>(k * 6 + 5)]);
    if (s > best) {
      best = s;
      k_best = k;
    }
  }
  return std::abs(eval[static_cast<std::size_t>(k_best)]);
}

// false: the one-turn matrix could not be made and the search has failed.
bool co_search::max_eigen_calc(double z, double& magnitude) {
  for (int i = 0; i < n; ++i) start().vec[i] = a[i];
  start().vec[4] = z;
  if (!track_turn()) {
    magnitude = 10;
    return true;
  }
  if (!this_t1_calc(true)) return false;
  magnitude = eigen_val_z(t1);
  return true;
}

bool all_zero(const mat6_t& m) {
  for (const auto& row : m)
    for (double x : row)
      if (x != 0) return false;
  return true;
}

}  // namespace

void closed_orbit_calc(lat_struct& lat, std::vector<coord_struct>& closed_orb, std::optional<int> i_dim,
                       int direction, int ix_branch, bool* err_flag, bool report_errors) {
  if (direction != 1 && direction != -1) {
    out_io(sim_utils::s_error, r_name, "BAD DIRECTION ARGUMENT.");
    // Reported as a failure: leaving the flag as it was would pass for success.
    if (err_flag) *err_flag = true;
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  if (err_flag) *err_flag = true;
  branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  reallocate_coord_n(closed_orb, *branch.n_ele_max);

  const bool spin_at_entry = kesp_com.spin_tracking_on;
  co_restore_guard guard(lat, ix_branch);
  kesp_com.radiation_fluctuations_on = false;
  kesp_com.aperture_limit_on = false;
  kesp_com.spin_tracking_on = false;
  kesp_com.spin_sokolov_ternov_flipping_on = false;

  co_search co(lat, branch, closed_orb, ix_branch, direction, report_errors);
  const int n_track = *branch.n_ele_track;
  co.ix_start = direction == 1 ? 0 : n_track;
  co.ix_end = direction == 1 ? n_track : 0;
  co.init_start();

  const bool rf_on = rf_is_on(branch);
  co.n = i_dim.value_or(rf_on ? 6 : 4);
  const int n = co.n;
  lat_param_struct& param = *branch.param;

  if (n == 4 || n == 5) {
    if (rf_on)
      out_io(sim_utils::s_warn, r_name,
             {"Inconsistant calculation: RF ON with i_dim = \\i4\\ ", co.branch_line("Using branch: ")},
             sim_utils::out_io_nums{.i_array = std::vector<int>{n}});
    kesp_com.radiation_damping_on = false;
    guard.switch_rf_off();
    if (!all_zero(param.t1_no_rf) && direction == 1) {
      co.t1 = param.t1_no_rf;
      co.mat_orb = co.start().vec;
      co.force_remake = true;
    } else {
      if (!co.this_t1_calc(false)) return;
      if (direction == 1) param.t1_no_rf = co.t1;
    }
    co.start().vec[4] = 0;
    if (n == 5) {
      for (int i = 1; i <= n_track; ++i) {
        const ele_struct& e = branch.ele[i];
        if (e.key != sbend) continue;
        co.i_c += 0.5 * e.value[l] * e.value[g] * (branch.ele[i - 1].x.eta + e.x.eta);
      }
    }
  } else if (n == 6) {
    if (!all_zero(param.t1_with_rf) && direction == 1) {
      co.t1 = param.t1_with_rf;
      co.mat_orb = co.start().vec;
      co.force_remake = true;
    } else {
      if (!co.this_t1_calc(false)) return;
      if (direction == 1) param.t1_with_rf = co.t1;
    }
    if (co.t1[5][4] == 0) {
      report_error({"CANNOT DO FULL 6-DIMENSIONAL", "CALCULATION WITH NO RF VOLTAGE!", co.branch_line("USING BRANCH: ")});
      return;
    }
    for (int i = 1; i <= n_track; ++i) {
      const ele_struct& e = branch.ele[i];
      if (e.key == rfcavity && e.is_on && e.value[rf_frequency] != 0)
        co.f_rf = std::min(co.f_rf, std::abs(e.value[rf_frequency]));
    }
    const ele_struct& e0 = branch.ele[co.ix_start];
    co.lambda_rf = (e0.value[p0c] / e0.value[e_tot]) * c_light / co.f_rf;
  } else {
    report_error({"BAD I_DIM ARGUMENT: \\i4\\ "}, sim_utils::out_io_nums{.i_array = std::vector<int>{n}});
    return;
  }

  for (int i = 0; i < n; ++i) co.a[i] = co.start().vec[i];
  if (n == 5) co.a[4] = co.start().vec[5];

  sim_utils::mrqmin_work_struct storage;
  const sim_utils::mrqmin_funcs funcs = [&co](numerical::crvec a_try, numerical::rvec y_fit, numerical::rmat dy_da,
                                              int& status) { co.co_func(a_try, y_fit, dy_da, status); };
  const vec6 y{};
  double chisq = 0;
  double lambda = -1;
  double prev_chisq = 1e30;
  co.improvement_orb.assign(closed_orb.size(), coord_struct{});
  const numerical::crvec y_view(y.data(), n);
  const numerical::crvec w_view(co.w.data(), n);
  const numerical::rvec a_view(co.a.data(), n);

  auto set_weights = [&]() {
    for (int i = 0; i < n; ++i) {
      const double d = kesp_com.abs_tol_tracking + kesp_com.rel_tol_tracking * std::abs(co.a[i]);
      co.w[i] = 1 / (d * d);
    }
    co.w[0] /= std::sqrt(co.beta_a);
    co.w[1] *= std::sqrt(co.beta_a);
    co.w[2] /= std::sqrt(co.beta_b);
    co.w[3] *= std::sqrt(co.beta_b);
  };

  // The closure error of the last test, for the not-converging message.
  double max_delta = 0;
  auto not_converging = [&]() {
    if (max_delta < 1e-4)
      co.failure_message({"Closed orbit not converging! error in closed orbit: \\es10.2\\ ",
                          "If this error is acceptable, change kesp_com%rel_tol_tracking (\\es10.2\\) and/or",
                          "kesp_com%abs_tol_tracking (\\es10.2\\)", co.branch_line("Using branch: ")},
                         sim_utils::out_io_nums{.r_array = std::vector<double>{max_delta, kesp_com.rel_tol_tracking,
                                                                               kesp_com.abs_tol_tracking}});
    else
      co.failure_message({"Closed orbit not converging! error in closed orbit: \\es10.2\\ ",
                          co.branch_line("Using branch: ")},
                         sim_utils::out_io_nums{.r_array = std::vector<double>{max_delta}});
  };

  for (int iter = 1; iter <= max_iter; ++iter) {
    set_weights();
    int status = 0;
    sim_utils::super_mrqmin(y_view, w_view, a_view, chisq, funcs, storage, lambda, status);

    if ((co.loss_excess() != 0 && co.fallback_allowed) || lambda > 1e8) {
      sim_utils::initial_lmdif();
      std::array<double, 6> y_fit{}, merit{};
      std::array<double, 36> dy_da{};
      const numerical::rmat dyda_view(dy_da.data(), n, n);
      bool at_end = false;
      int st = 0;
      for (int round = 0; round < max_iter / 4; ++round) {
        co.co_func(a_view, {y_fit.data(), n}, dyda_view, st);
        for (int i = 0; i < n; ++i) merit[i] = std::sqrt(co.w[i]) * y_fit[i];
        sim_utils::suggest_lmdif(a_view, {merit.data(), n}, kesp_com.rel_tol_tracking, max_iter, at_end);
      }
      co.co_func(a_view, {y_fit.data(), n}, dyda_view, st);
      if (st != 0) {
        co.failure_message({"CANNOT FIND STABLE ORBIT.", co.branch_line("USING BRANCH: ")});
        return;
      }
      if (!co.this_t1_calc(true)) return;
      lambda = -1;
      co.fallback_allowed = false;
      co.z_search_armed = true;
      if (iter == max_iter) {
        not_converging();
        return;
      }
      continue;
    }

    if (status == 1) {
      lambda = std::max(lambda * co.z_ratio, 1e-10);
    } else {
      lambda = std::max(lambda, 1e-10);
      if (status < 0) {
        co.failure_message({"SINGULAR MATRIX ENCOUNTERED!", co.branch_line("USING BRANCH: ")});
        return;
      }
    }

    bool no_live_trial_yet = false;
    if (iter == 1 && !co.alive_once) {
      for (int i = 0; i < 4; ++i) co.a[i] = 0;
      no_live_trial_yet = true;
    } else if (iter == 2 && !co.alive_once) {
      co.failure_message(
          {"PARTICLE LOST IN TRACKING!!", "ABORTING CLOSED ORBIT SEARCH.", co.branch_line("USING BRANCH: ")});
      return;
    }

    vec6 delta{};
    if (!no_live_trial_yet) {
      if (n == 6) co.a[4] = sim_utils::modulo2(co.a[4], co.lambda_rf / 2);
      delta = co.closure();
      bool converged = true;
      max_delta = 0;
      for (int i = 0; i < n; ++i) {
        max_delta = std::max(max_delta, std::abs(delta[i]));
        if (!(std::abs(delta[i]) < kesp_com.abs_tol_tracking + kesp_com.rel_tol_tracking * std::abs(co.start().vec[i])))
          converged = false;
      }
      if (converged) {
        if (spin_at_entry) {
          kesp_com.spin_tracking_on = true;
          sim_utils::mat3_t w_mat{};
          for (int j = 0; j < 3; ++j) {
            co.start().spin = {0, 0, 0};
            co.start().spin[static_cast<std::size_t>(j)] = 1;
            co.track_turn();
            for (int i = 0; i < 3; ++i) w_mat[i][j] = co.end().spin[static_cast<std::size_t>(i)];
          }
          sim_utils::vec3_t axis{};
          double angle = 0;
          sim_utils::w_mat_to_axis_angle(w_mat, axis, angle);
          if (angle < 0) angle += 2 * std::numbers::pi;
          co.start().spin = axis;
          param.spin_tune = angle;
          co.track_turn();
        }
        if (err_flag) *err_flag = false;
        return;
      }
    }

    if (co.last_alive && chisq < prev_chisq && status != 1) co.improvement_orb = closed_orb;

    if (chisq > 0.5 * prev_chisq && status == 0 && co.loss_excess() == 0) {
      double moved = 0;
      for (int i = 0; i < n; ++i)
        moved = std::max(moved, std::abs(co.mat_orb[i] - co.improvement_orb[static_cast<std::size_t>(co.ix_start)].vec[i]));
      if (moved > 1e-6 || co.force_remake) {
        const int n_max = *branch.n_ele_max;
        co.mat_save.resize(static_cast<std::size_t>(n_max + 1));
        for (int i = 1; i <= n_max; ++i) {
          const ele_struct& e = branch.ele[i];
          co.mat_save[static_cast<std::size_t>(i)] = {e.mat6, e.vec0, e.mat6_orb_in, e.mat6_orb_out, e.ref_orb_in,
                                                      e.ref_orb_out};
        }
        if (!co.this_t1_calc(true)) return;
        for (int i = 1; i <= n_max; ++i) {
          ele_struct& e = branch.ele[i];
          const ele_mat_save& s = co.mat_save[static_cast<std::size_t>(i)];
          e.mat6 = s.mat6;
          e.vec0 = s.vec0;
          e.mat6_orb_in = s.mat6_orb_in;
          e.mat6_orb_out = s.mat6_orb_out;
          e.ref_orb_in = s.ref_orb_in;
          e.ref_orb_out = s.ref_orb_out;
        }
        co.z_search_armed = true;
      } else {
        // In 5-D the pz step comes from the momentum compaction, so only the
        // transverse block is solved.
        const int n_solve = n == 5 ? 4 : n;
        std::array<double, 36> one_minus_t{}, inv{};
        for (int i = 0; i < n_solve; ++i)
          for (int j = 0; j < n_solve; ++j)
            one_minus_t[static_cast<std::size_t>(i + j * n_solve)] = (i == j ? 1 : 0) - co.t1[i][j];
        bool inv_ok = true;
        sim_utils::mat_inverse({one_minus_t.data(), n_solve, n_solve}, {inv.data(), n_solve, n_solve}, &inv_ok);
        if (!inv_ok) {
          co.failure_message({"MATRIX INVERSION FAILED!"});
          return;
        }
        vec6 step{};
        for (int i = 0; i < n_solve; ++i)
          for (int j = 0; j < n_solve; ++j) step[i] += inv[static_cast<std::size_t>(i + j * n_solve)] * delta[j];
        if (n == 5) step[4] = co.i_c != 0 ? delta[4] / co.i_c : std::numeric_limits<double>::infinity();
        if (n == 6) {
          const double r = std::abs(step[4]) / (co.lambda_rf / 10);
          if (r > 1)
            for (double& s : step) s /= r;
        }
        constexpr double max_step = static_cast<double>(0.01f);
        bool small = true;
        for (int i = 0; i < n; ++i)
          if (!(std::abs(step[i]) < max_step)) small = false;
        if (small)
          for (int i = 0; i < n; ++i) co.a[i] += step[i];
      }
    }

    if (co.z_search_armed && co.alive_once && n == 6) {
      const double e0 = co.eigen_val_z(co.t1);
      if (e0 - 1 > 1e-5) {
        const double dz = co.lambda_rf / 8;
        const double z0 = co.a[4];
        double e_min = e0;
        int k_min = 0;
        for (int k = -3; k <= 4; ++k) {
          double e = 0;
          if (!co.max_eigen_calc(z0 + k * dz, e)) return;
          if (e <= e_min) {
            e_min = e;
            k_min = k;
          }
        }
        co.a[4] = z0 + k_min * dz;
        double e = 0;
        if (!co.max_eigen_calc(co.a[4], e)) return;
        if (k_min != 0) {
          lambda = -1;
          co.fallback_allowed = true;
        }
      }
      co.z_search_armed = false;
    }

    prev_chisq = chisq;
    if (iter == max_iter) {
      not_converging();
      return;
    }
  }
}

}  // namespace kesp
