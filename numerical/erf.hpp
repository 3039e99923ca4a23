#pragma once
// Regularised incomplete gamma function P(a, x) and the error function,
// by power series below x = a + 1 and by the continued fraction for the
// complement Q(a, x) above. Scalar (_s) and elementwise vector (_v) forms.

#include <optional>
#include <vector>

#include "numerical/nr_view.hpp"

namespace numerical {

double erf_s(double x);
std::vector<double> erf_v(crvec x);

// Requires x >= 0 and a > 0.
double gammp_s(double a, double x);
std::vector<double> gammp_v(crvec a, crvec x);

// P(a, x) by its series; gln, if given, receives ln Gamma(a) (not written
// when x is exactly 0).
double gser_s(double a, double x, double* gln = nullptr);
// gln, if given, must hold at least as many elements as a; it receives
// ln Gamma(a(i)) for every i.
std::vector<double> gser_v(crvec a, crvec x, std::optional<rvec> gln = std::nullopt);

// Q(a, x) = 1 - P(a, x) by the continued fraction (modified Lentz); gln as
// for the series.
double gcf_s(double a, double x, double* gln = nullptr);
std::vector<double> gcf_v(crvec a, crvec x, std::optional<rvec> gln = std::nullopt);

}  // namespace numerical
