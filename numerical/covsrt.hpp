#pragma once
// Spreads the covariance (or curvature) block of the varied parameters of a
// least-squares fit over the full matrix of all parameters.

#include "numerical/nr_view.hpp"

namespace numerical {

// On entry the leading mfit x mfit block of covar holds the values of the
// mfit parameters with a true maska entry, in their order; on return each
// sits at its parameter's own position and the rows and columns of the fixed
// parameters are zero.
void covsrt(rmat covar, clvec maska);

}  // namespace numerical
