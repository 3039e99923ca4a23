#include "sim_utils/math/super_mrqmin.hpp"

#include <cstddef>
#include <memory>

#include "numerical/covsrt.hpp"
#include "numerical/nrutil.hpp"
#include "sim_utils/math/super_recipes_mod.hpp"

using numerical::clvec;
using numerical::crvec;
using numerical::rmat;
using numerical::rvec;

namespace sim_utils {

namespace {

rvec view(bounded_array<double>& a) { return {a.v.data(), a.size()}; }
rmat view(array2d<double>& a) { return {a.v.data(), a.m, a.n}; }

template <class T>
void release(bounded_array<T>& a) {
  a.v.clear();
  a.v.shrink_to_fit();
  a.lb = 1;
  a.allocated = false;
}

void release(array2d<double>& a) {
  a.v.clear();
  a.v.shrink_to_fit();
  a.m = 0;
  a.n = 0;
  a.allocated = false;
}

double weighted_sum_sq(crvec w, const bounded_array<double>& r) {
  double sum = 0;
  for (int i = 1; i <= w.size(); ++i) sum += w(i) * (r(i) * r(i));
  return sum;
}

// Evaluates the model at p and forms, over the fitted parameters in packed
// order, the curvature alpha (lower triangle mirrored), the gradient beta and
// chi-square. After a model failure only the residuals are updated.
void super_mrqcof(crvec p, crvec y, rmat alpha, rvec beta, crvec w, double& chisq, const mrqmin_funcs& funcs,
                  mrqmin_work_struct& s, int& status) {
  const int ndata = y.size();
  const int ma = p.size();
  funcs(p, view(s.model_values), view(s.derivs), status);

  if (s.residuals.allocated) s.prev_residuals = s.residuals;
  re_allocate(s.residuals, ndata);
  for (int i = 1; i <= ndata; ++i) s.residuals(i) = y(i) - s.model_values(i);
  if (status != 0) return;

  const rmat dyda = view(s.derivs);
  int j = 0;
  for (int l = 1; l <= ma; ++l) {
    if (!s.fit_mask(l)) continue;
    ++j;
    for (int i = 1; i <= ndata; ++i) s.weighted_derivs(i) = dyda(i, l) * w(i);
    int k = 0;
    for (int m = 1; m <= l; ++m) {
      if (!s.fit_mask(m)) continue;
      ++k;
      double sum = 0;
      for (int i = 1; i <= ndata; ++i) sum += s.weighted_derivs(i) * dyda(i, m);
      alpha(j, k) = sum;
      alpha(k, j) = sum;
    }
    double sum = 0;
    for (int i = 1; i <= ndata; ++i) sum += s.residuals(i) * s.weighted_derivs(i);
    beta(j) = sum;
  }
  chisq = weighted_sum_sq(w, s.residuals);
}

}  // namespace

void super_mrqmin(crvec y, crvec w, rvec a, double& chisq, const mrqmin_funcs& funcs, mrqmin_work_struct& storage,
                  double& alamda, int& status, std::optional<clvec> maska) {
  auto& s = storage;
  const int ndata = numerical::assert_eq2(y.size(), w.size(), "super_mrqmin: ndata");
  const int ma = a.size();

  re_allocate(s.fit_mask, ma);
  if (maska) {
    numerical::assert_eqn({maska->size(), ma}, "super_mrqmin: maska");
    for (int j = 1; j <= ma; ++j) s.fit_mask(j) = (*maska)(j);
  } else {
    for (int j = 1; j <= ma; ++j) s.fit_mask(j) = true;
  }
  status = 0;
  int mfit = 0;
  for (int j = 1; j <= ma; ++j)
    if (s.fit_mask(j)) ++mfit;

  if (alamda < 0) {
    re_allocate(s.trial_params, ma);
    re_allocate(s.gradient, ma);
    re_allocate(s.step, ma, 1);
    re_allocate(s.covariance, ma, ma);
    re_allocate(s.curvature, ma, ma);
    re_allocate(s.derivs, ndata, ma);
    re_allocate(s.prev_residuals, ndata);
    re_allocate(s.residuals, ndata, std::nullopt, 0.0);
    re_allocate(s.weighted_derivs, ndata);
    re_allocate(s.model_values, ndata);
    alamda = 0.001;
    super_mrqcof(a, y, view(s.curvature), view(s.gradient), w, chisq, funcs, s, status);
    if (status != 0) {
      release(s.covariance);
      release(s.curvature);
      release(s.trial_params);
      release(s.gradient);
      release(s.step);
      release(s.derivs);
      release(s.prev_residuals);
      release(s.residuals);
      release(s.weighted_derivs);
      release(s.model_values);
      return;
    }
    s.best_chisq = chisq;
    s.prev_residuals = s.residuals;
    for (int j = 1; j <= ma; ++j) s.trial_params(j) = a(j);
  } else {
    // The weights may have changed since the last call.
    s.best_chisq = weighted_sum_sq(w, s.residuals);
  }

  const rmat covar = view(s.covariance).block(1, mfit, 1, mfit);
  const rmat alpha = view(s.curvature).block(1, mfit, 1, mfit);
  const rmat da = view(s.step).block(1, mfit, 1, 1);
  for (int k = 1; k <= mfit; ++k)
    for (int j = 1; j <= mfit; ++j) covar(j, k) = alpha(j, k);
  numerical::diagmult_r(covar, 1.0 + alamda);
  for (int j = 1; j <= mfit; ++j) da(j, 1) = s.gradient(j);

  super_gaussj(covar, da, status);
  if (status != 0) return;

  if (alamda == 0) {
    // bool storage that a logical view can address
    const auto mask = std::make_unique<bool[]>(static_cast<std::size_t>(ma));
    for (int j = 1; j <= ma; ++j) mask[static_cast<std::size_t>(j - 1)] = s.fit_mask(j);
    const clvec mask_view(mask.get(), ma);
    numerical::covsrt(view(s.covariance), mask_view);
    numerical::covsrt(view(s.curvature), mask_view);
    release(s.trial_params);
    release(s.gradient);
    release(s.step);
    release(s.derivs);
    release(s.residuals);
    release(s.weighted_derivs);
    release(s.model_values);
    return;
  }

  int j = 0;
  for (int l = 1; l <= ma; ++l) {
    if (s.fit_mask(l)) {
      ++j;
      s.trial_params(l) = a(l) + da(j, 1);
    } else {
      s.trial_params(l) = a(l);
    }
  }

  super_mrqcof(view(s.trial_params), y, view(s.covariance), view(s.step).col(1), w, chisq, funcs, s, status);

  if (s.best_chisq > chisq && status == 0) {
    s.best_chisq = chisq;
    alamda = 0.1 * alamda;
    for (int k = 1; k <= mfit; ++k)
      for (int i = 1; i <= mfit; ++i) alpha(i, k) = covar(i, k);
    for (int i = 1; i <= mfit; ++i) s.gradient(i) = da(i, 1);
    for (int l = 1; l <= ma; ++l) a(l) = s.trial_params(l);
  } else {
    alamda = 2.0 * alamda;
    chisq = s.best_chisq;
    s.residuals = s.prev_residuals;
  }
}

}  // namespace sim_utils
