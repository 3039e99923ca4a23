#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "numerical/nr_view.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/super_mrqmin.hpp"
#include "tests/support/message_capture.hpp"

using namespace sim_utils;
using numerical::clvec;
using numerical::crvec;
using numerical::rmat;
using numerical::rvec;

namespace {

std::vector<double> linspace(double x0, double dx, int n) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = x0 + dx * i;
  return x;
}

// ymod = a1 + a2 x.
mrqmin_funcs line_model(const std::vector<double>& x) {
  return [&x](crvec a, rvec ymod, rmat dyda, int&) {
    for (int i = 1; i <= ymod.size(); ++i) {
      const double xi = x[static_cast<std::size_t>(i - 1)];
      ymod(i) = a(1) + a(2) * xi;
      dyda(i, 1) = 1;
      dyda(i, 2) = xi;
    }
  };
}

// ymod = a1 exp(-a2 x).
mrqmin_funcs exp_model(const std::vector<double>& x) {
  return [&x](crvec a, rvec ymod, rmat dyda, int&) {
    for (int i = 1; i <= ymod.size(); ++i) {
      const double xi = x[static_cast<std::size_t>(i - 1)];
      const double e = std::exp(-a(2) * xi);
      ymod(i) = a(1) * e;
      dyda(i, 1) = e;
      dyda(i, 2) = -a(1) * xi * e;
    }
  };
}

struct fit_result {
  double chisq = 0;
  double alamda = 0;
  int status = 0;
  int accepted = 0;
};

// Drives a fit to the end (at most n_steps trial steps, stopping early once
// chisq is below chisq_stop), then makes the last call. Every step must obey
// the damping rule: accepted steps lower chisq and divide alamda by 10;
// rejected ones leave a and chisq alone and double alamda.
fit_result drive_fit(crvec y, crvec w, rvec a, const mrqmin_funcs& funcs, mrqmin_work_struct& work,
                     int n_steps, double chisq_stop, std::optional<clvec> mask = std::nullopt) {
  fit_result r;
  r.alamda = -1;
  // The start call sets up with alamda 0.001 and already tries one step.
  super_mrqmin(y, w, a, r.chisq, funcs, work, r.alamda, r.status, mask);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.alamda == 0.1 * 0.001 || r.alamda == 2 * 0.001) << r.alamda;
  for (int step = 0; step < n_steps && r.chisq > chisq_stop; ++step) {
    const std::vector<double> a_before = a.to_vector();
    const double chisq_before = r.chisq;
    const double alamda_before = r.alamda;
    super_mrqmin(y, w, a, r.chisq, funcs, work, r.alamda, r.status, mask);
    EXPECT_EQ(r.status, 0);
    if (r.chisq < chisq_before) {
      ++r.accepted;
      EXPECT_EQ(r.alamda, 0.1 * alamda_before);
    } else {
      EXPECT_EQ(r.alamda, 2 * alamda_before);
      EXPECT_EQ(r.chisq, chisq_before);
      EXPECT_EQ(a.to_vector(), a_before);
    }
  }
  const std::vector<double> a_before = a.to_vector();
  const double chisq_before = r.chisq;
  double alamda_last = 0;
  super_mrqmin(y, w, a, r.chisq, funcs, work, alamda_last, r.status, mask);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(alamda_last, 0);
  EXPECT_EQ(r.chisq, chisq_before);
  EXPECT_EQ(a.to_vector(), a_before);
  return r;
}

class MrqminMessages : public test_support::MessageCapture {
};

}  // namespace

TEST(SuperMrqmin, RecoversExponentialFromExactData) {
  const std::vector<double> x = linspace(0, 0.25, 20);
  std::vector<double> y, w(x.size(), 1.0);
  for (double xi : x) y.push_back(2.5 * std::exp(-0.7 * xi));
  std::vector<double> a = {1.0, 0.3};
  mrqmin_work_struct work;
  const fit_result r = drive_fit(y, w, a, exp_model(x), work, 200, 1e-28);
  EXPECT_NEAR(a[0], 2.5, 1e-10);
  EXPECT_NEAR(a[1], 0.7, 1e-10);
  EXPECT_LT(r.chisq, 1e-20);
  EXPECT_GT(r.accepted, 0);
}

TEST(SuperMrqmin, FindsRosenbrockMinimum) {
  // Residuals 10 (a2 - a1^2) and 1 - a1 against zero data: chi-square is the
  // Rosenbrock function, whose only minimum is (1, 1).
  const std::vector<double> y = {0.0, 0.0}, w = {1.0, 1.0};
  const mrqmin_funcs rosen = [](crvec a, rvec ymod, rmat dyda, int&) {
    ymod(1) = -10 * (a(2) - a(1) * a(1));
    ymod(2) = a(1) - 1;
    dyda(1, 1) = 20 * a(1);
    dyda(1, 2) = -10;
    dyda(2, 1) = 1;
    dyda(2, 2) = 0;
  };
  std::vector<double> a = {-1.2, 1.0};
  mrqmin_work_struct work;
  drive_fit(y, w, a, rosen, work, 500, 1e-30);
  EXPECT_NEAR(a[0], 1.0, 1e-10);
  EXPECT_NEAR(a[1], 1.0, 1e-10);
}

TEST(SuperMrqmin, CovarianceOfLineFitIsScaledInverseNormalMatrix) {
  const std::vector<double> x = {0.0, 1.0, 2.0, 3.0, 4.0, 5.0};
  const std::vector<double> y = {1.1, 2.9, 5.2, 6.8, 9.1, 11.0};  // about 1 + 2x, not exactly
  const double sigma = 0.5;
  const std::vector<double> w(x.size(), 1 / (sigma * sigma));
  std::vector<double> a = {0.0, 0.0};
  mrqmin_work_struct work;
  drive_fit(y, w, a, line_model(x), work, 50, 0);

  // Closed-form least squares with X = [1 x].
  const double n = static_cast<double>(x.size());
  double sx = 0, sxx = 0, sy = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sxx += x[i] * x[i];
    sy += y[i];
    sxy += x[i] * y[i];
  }
  const double det = n * sxx - sx * sx;
  EXPECT_NEAR(a[0], (sxx * sy - sx * sxy) / det, 1e-12);
  EXPECT_NEAR(a[1], (n * sxy - sx * sy) / det, 1e-12);

  const double s2 = sigma * sigma;
  const double cov[2][2] = {{sxx / det * s2, -sx / det * s2}, {-sx / det * s2, n / det * s2}};
  const double curv[2][2] = {{n / s2, sx / s2}, {sx / s2, sxx / s2}};
  for (int i = 1; i <= 2; ++i) {
    for (int j = 1; j <= 2; ++j) {
      EXPECT_NEAR(work.covariance(i, j), cov[i - 1][j - 1], 1e-13) << i << "," << j;
      EXPECT_NEAR(work.curvature(i, j), curv[i - 1][j - 1], 1e-12) << i << "," << j;
    }
  }
}

TEST(SuperMrqmin, MaskKeepsFixedParameterAndZeroesItsRowAndColumn) {
  // y = 1 + 2x + 0.5x^2 fitted by a1 + a2 x^2 + a3 x with a2 held at 0.3.
  const std::vector<double> x = {-1.0, 0.0, 1.0, 2.0, 3.0};
  std::vector<double> y, w = {1.0, 2.0, 1.0, 4.0, 1.0};
  for (double xi : x) y.push_back(1 + 2 * xi + 0.5 * xi * xi);
  const mrqmin_funcs quad = [&x](crvec a, rvec ymod, rmat dyda, int&) {
    for (int i = 1; i <= ymod.size(); ++i) {
      const double xi = x[static_cast<std::size_t>(i - 1)];
      ymod(i) = a(1) + a(2) * xi * xi + a(3) * xi;
      dyda(i, 1) = 1;
      dyda(i, 2) = xi * xi;
      dyda(i, 3) = xi;
    }
  };
  const std::array<bool, 3> mask = {true, false, true};
  std::vector<double> a = {0.0, 0.3, 0.0};
  mrqmin_work_struct work;
  drive_fit(y, w, a, quad, work, 50, 0, clvec(mask));
  EXPECT_EQ(a[1], 0.3);

  // Weighted line fit of y - 0.3 x^2 by c1 + c3 x.
  double sw = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double yi = y[i] - 0.3 * x[i] * x[i];
    sw += w[i];
    sx += w[i] * x[i];
    sxx += w[i] * x[i] * x[i];
    sy += w[i] * yi;
    sxy += w[i] * x[i] * yi;
  }
  const double det = sw * sxx - sx * sx;
  EXPECT_NEAR(a[0], (sxx * sy - sx * sxy) / det, 1e-12);
  EXPECT_NEAR(a[2], (sw * sxy - sx * sy) / det, 1e-12);

  // Fitted parameters at their own places, the fixed one's row and column zero.
  const double cov[3][3] = {{sxx / det, 0, -sx / det}, {0, 0, 0}, {-sx / det, 0, sw / det}};
  const double curv[3][3] = {{sw, 0, sx}, {0, 0, 0}, {sx, 0, sxx}};
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      EXPECT_NEAR(work.covariance(i, j), cov[i - 1][j - 1], 1e-13) << i << "," << j;
      EXPECT_NEAR(work.curvature(i, j), curv[i - 1][j - 1], 1e-12) << i << "," << j;
    }
  }
  EXPECT_EQ(work.fit_mask.v, std::vector<bool>(mask.begin(), mask.end()));
}

TEST(SuperMrqmin, LastCallKeepsOnlyTheResultArrays) {
  const std::vector<double> x = {0.0, 1.0, 2.0};
  const std::vector<double> y = {1.0, 3.0, 5.0}, w = {1.0, 1.0, 1.0};
  std::vector<double> a = {0.0, 0.0};
  mrqmin_work_struct work;
  drive_fit(y, w, a, line_model(x), work, 10, 1e-26);
  EXPECT_TRUE(work.covariance.allocated);
  EXPECT_TRUE(work.curvature.allocated);
  EXPECT_TRUE(work.fit_mask.allocated);
  EXPECT_TRUE(work.prev_residuals.allocated);
  EXPECT_FALSE(work.trial_params.allocated);
  EXPECT_FALSE(work.gradient.allocated);
  EXPECT_FALSE(work.step.allocated);
  EXPECT_FALSE(work.derivs.allocated);
  EXPECT_FALSE(work.residuals.allocated);
  EXPECT_FALSE(work.weighted_derivs.allocated);
  EXPECT_FALSE(work.model_values.allocated);
}

TEST(SuperMrqmin, UphillStepIsRejectedAndRestoresResiduals) {
  // Derivatives of the wrong sign send every step uphill.
  const std::vector<double> x = {0.0, 1.0, 2.0};
  const std::vector<double> y = {1.0, 3.0, 5.0}, w = {1.0, 1.0, 1.0};
  const mrqmin_funcs wrong = [&x](crvec a, rvec ymod, rmat dyda, int&) {
    for (int i = 1; i <= 3; ++i) {
      const double xi = x[static_cast<std::size_t>(i - 1)];
      ymod(i) = a(1) + a(2) * xi;
      dyda(i, 1) = -1;
      dyda(i, 2) = -xi;
    }
  };
  std::vector<double> a = {0.0, 0.0};
  mrqmin_work_struct work;
  double chisq = 0, alamda = -1;
  int status = 0;
  super_mrqmin(y, w, a, chisq, wrong, work, alamda, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(chisq, 1.0 + 9.0 + 25.0);
  const std::vector<double> residuals = {1.0, 3.0, 5.0};
  for (int call = 0; call < 3; ++call) {
    const double alamda_before = alamda;
    super_mrqmin(y, w, a, chisq, wrong, work, alamda, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(a, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(chisq, 35.0);
    EXPECT_EQ(alamda, 2 * alamda_before);
    EXPECT_EQ(work.residuals.v, residuals);
  }
}

TEST(SuperMrqmin, ModelFailureAtStartReleasesWorkArrays) {
  const std::vector<double> y = {1.0, 2.0}, w = {1.0, 1.0};
  const mrqmin_funcs failing = [](crvec, rvec, rmat, int& status) { status = 3; };
  std::vector<double> a = {0.5, 0.5};
  mrqmin_work_struct work;
  double chisq = -7, alamda = -1;
  int status = 0;
  super_mrqmin(y, w, a, chisq, failing, work, alamda, status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(alamda, 0.001);
  EXPECT_EQ(chisq, -7);
  EXPECT_TRUE(work.fit_mask.allocated);
  EXPECT_FALSE(work.covariance.allocated);
  EXPECT_FALSE(work.curvature.allocated);
  EXPECT_FALSE(work.trial_params.allocated);
  EXPECT_FALSE(work.derivs.allocated);
  EXPECT_FALSE(work.prev_residuals.allocated);
  EXPECT_FALSE(work.residuals.allocated);
  EXPECT_FALSE(work.model_values.allocated);
}

TEST(SuperMrqmin, ModelFailureDuringTrialCountsAsRejectedStep) {
  const std::vector<double> x = {0.0, 1.0, 2.0};
  const std::vector<double> y = {1.0, 3.0, 5.0}, w = {1.0, 1.0, 1.0};
  const mrqmin_funcs base = line_model(x);
  const mrqmin_funcs fails_away_from_start = [&base](crvec a, rvec ymod, rmat dyda, int& status) {
    base(a, ymod, dyda, status);
    if (a(1) != 0.0 || a(2) != 0.0) status = 4;
  };
  std::vector<double> a = {0.0, 0.0};
  mrqmin_work_struct work;
  double chisq = 0, alamda = -1;
  int status = 0;
  // The trial step of the start call and that of a later call both fail.
  for (const double alamda_after : {0.002, 0.004}) {
    super_mrqmin(y, w, a, chisq, fails_away_from_start, work, alamda, status);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(alamda, alamda_after);
    EXPECT_EQ(chisq, 35.0);
    EXPECT_EQ(a, (std::vector<double>{0.0, 0.0}));
    EXPECT_EQ(work.residuals.v, y);
  }
}

TEST_F(MrqminMessages, SingularDampedMatrixReturnsSolverStatus) {
  // The second parameter does not enter the model: its curvature row is zero.
  const std::vector<double> y = {1.0, 2.0}, w = {1.0, 1.0};
  const mrqmin_funcs flat = [](crvec a, rvec ymod, rmat dyda, int&) {
    for (int i = 1; i <= 2; ++i) {
      ymod(i) = a(1);
      dyda(i, 1) = 1;
      dyda(i, 2) = 0;
    }
  };
  std::vector<double> a = {0.0, 4.0};
  mrqmin_work_struct work;
  double chisq = 0, alamda = -1;
  int status = 0;
  super_mrqmin(y, w, a, chisq, flat, work, alamda, status);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(chisq, 5.0);
  EXPECT_EQ(alamda, 0.001);
  EXPECT_NE(captured().find("SINGULAR MATRIX! (2)"), std::string::npos) << captured();
  EXPECT_NE(captured().find("super_gaussj"), std::string::npos);

  out_io_buffer_reset();
  super_mrqmin(y, w, a, chisq, flat, work, alamda, status);
  EXPECT_EQ(status, -2);
  EXPECT_EQ(a, (std::vector<double>{0.0, 4.0}));
  EXPECT_EQ(chisq, 5.0);
  EXPECT_EQ(alamda, 0.001);

  // Fixing the dead parameter removes the singularity.
  const std::array<bool, 2> mask = {true, false};
  super_mrqmin(y, w, a, chisq, flat, work, alamda, status, clvec(mask));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(a[1], 4.0);
}

TEST(SuperMrqminDeathTest, MismatchedSizesStopWithTheirTags) {
  const std::vector<double> y = {1.0, 2.0};
  const mrqmin_funcs none = [](crvec, rvec, rmat, int&) {};
  // Weights of another length, or a mask of another length than a.
  const auto call = [&](std::vector<double> w, std::vector<double> a, std::optional<clvec> mask) {
    dup2(2, 1);
    mrqmin_work_struct work;
    double chisq = 0, alamda = -1;
    int status = 0;
    super_mrqmin(y, w, a, chisq, none, work, alamda, status, mask);
  };
  const std::array<bool, 3> mask3 = {true, true, true};
  EXPECT_EXIT(call({1.0, 1.0, 1.0}, {0.0, 0.0}, std::nullopt), testing::ExitedWithCode(1), "super_mrqmin: ndata");
  EXPECT_EXIT(call({1.0, 1.0}, {0.0, 0.0}, clvec(mask3)), testing::ExitedWithCode(1), "super_mrqmin: maska");
}
