#pragma once
// One Levenberg-Marquardt step of a weighted nonlinear least-squares fit in
// which a mask selects the parameters that move. The caller drives the fit
// through the damping factor alamda: negative to start, positive to step, 0
// for a last call that leaves the covariance and curvature matrices.

#include <functional>
#include <optional>

#include "numerical/nr_view.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace sim_utils {

// All state of one fit between calls; created empty by the caller. The
// matrices and vectors hold the fitted parameters first, packed in order
// (their leading mfit entries), until the last call spreads the matrices over
// all parameters.
struct mrqmin_work_struct {
  array2d<double> covariance;       // ma x ma
  array2d<double> curvature;        // ma x ma
  bounded_array<double> trial_params;
  bounded_array<double> gradient;
  array2d<double> step;             // ma x 1
  double best_chisq = 0;
  bounded_array<bool> fit_mask;
  array2d<double> derivs;           // ndata x ma
  bounded_array<double> prev_residuals;
  bounded_array<double> residuals;
  bounded_array<double> weighted_derivs;
  bounded_array<double> model_values;
};

// The model: fills ymod(i) and dyda(i, j) = d ymod(i) / d a(j) (only the
// columns of fitted parameters are read) at the parameters a; setting status
// non-zero marks the model as failed there.
using mrqmin_funcs = std::function<void(numerical::crvec a, numerical::rvec ymod, numerical::rmat dyda,
                                        int& status)>;

// One call of the fit of y with weights w (1/sigma^2) by the parameters a.
// status: 0, the value funcs set, or -1 / -2 from the Gauss-Jordan solve of a
// singular damped matrix (a, chisq and alamda are then unchanged). Without a
// mask every parameter is fitted.
void super_mrqmin(numerical::crvec y, numerical::crvec w, numerical::rvec a, double& chisq,
                  const mrqmin_funcs& funcs, mrqmin_work_struct& storage, double& alamda, int& status,
                  std::optional<numerical::clvec> maska = std::nullopt);

}  // namespace sim_utils
