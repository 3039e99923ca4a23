#pragma once
// Levenberg-Marquardt minimisation of a sum of squares in which the caller,
// not the optimiser, evaluates the merit vector: each call takes the merit
// vector at the variables the previous call handed out and hands back the
// next variables to evaluate.
//
// All state is process-wide: one search at a time, and none of these
// routines may be re-entered.

#include <functional>
#include <optional>

#include "numerical/nr_view.hpp"

namespace sim_utils {

// Clears every saved state before a new fit.
void initial_lmdif();

// One turn of the caller's loop. `vars` hold the point whose merit vector is
// in `merit`; on return they hold the next point to evaluate. When the search
// ends (`at_end` true) `vars` and `merit` hold the best point seen and its
// merit vector, and a further call starts a new search from there.
// The search ends once the norm of the merit vector is at most `merit_tol`,
// after `iter_limit` calls, or when the reductions become negligible.
// A present `reset` (its value does not matter) only clears the state.
void suggest_lmdif(numerical::rvec vars, numerical::rvec merit, double merit_tol, int iter_limit, bool& at_end,
                   std::optional<bool> reset = std::nullopt);

// The merit function gets the variables and a status integer that the
// optimiser passes along but never reads.
using opti_lmdif_merit_func = std::function<double(numerical::crvec vars, int& status)>;

// Runs the whole loop on a single merit value; returns the merit at the
// final variables, which are the best point seen.
double opti_lmdif(numerical::rvec vars, int iter_limit, const opti_lmdif_merit_func& merit_func,
                  double merit_tol);

}  // namespace sim_utils
