#pragma once
// LU decomposition with partial pivoting and implicit row scaling, and the
// matching forward and back substitution.

#include "numerical/nr_view.hpp"

namespace numerical {

// Factors a in place so that P*A = L*U (unit L below the diagonal, U on and
// above it). indx(j) is the row exchanged with row j at step j; d is +1 or -1
// by the parity of the exchanges. A zero row stops the run; any other
// singular matrix gets 1e-20 in place of each zero pivot.
void ludcmp(rmat a, ivec indx, double& d);

// Solves A*x = b for one right-hand side, with a and indx from ludcmp.
// Only the first n elements of b are used and overwritten.
void lubksb(crmat a, civec indx, rvec b);

}  // namespace numerical
