#pragma once
// The Brent searches written once: the root search (inverse quadratic
// interpolation, secant steps and bisection) and the minimisation (parabolic
// steps and golden sections). The routines that use them differ only in their
// tolerance rule, a few arithmetic details kept to the last bit, and how they
// report; the kernels never print and never stop.

#include <functional>

namespace numerical {

// Evaluates the function at x into fx; false aborts the search.
using brent_eval = std::function<bool(double x, double& fx)>;

// How a root search differs between its callers.
struct brent_root_rules {
  // Half-width accepted at the best estimate b: rel * |b| + abs, or with
  // halve_tol set 0.5 * (rel * |b| + abs).
  double rel = 0.0;
  double abs = 0.0;
  bool halve_tol = false;
  // fb and fc count as of one sign when their product is positive (a product
  // that underflows counts as a sign change), instead of by their signs.
  bool product_sign_test = false;
  // q of the quadratic step as (s - 1)(q' - 1)(r - 1) instead of
  // (q' - 1)(r - 1)(s - 1): the two round differently.
  bool q_s_first = false;
  // Converged by width with fb non-zero: the secant point between b and c
  // instead of b.
  bool secant_finish = false;
  int itmax = 100;
};

enum class brent_root_end { converged, max_iterations, aborted };

// Root between a and b, whose values fa and fb the caller has evaluated (and
// checked for a sign change). root receives the result: the estimate when
// converged, the last b at the iteration limit, the abscissa being evaluated
// when f aborts.
brent_root_end brent_root_search(const brent_eval& f, double a, double b, double fa, double fb,
                                 const brent_root_rules& rules, double& root);

// How a minimisation differs between its callers.
struct brent_min_rules {
  // tol1 = rel * |x| + abs.
  double rel = 0.0;
  double abs = 0.0;
  // From pass 5 on, stop when fx >= flat_factor * max(fu, fv, fw).
  bool flat_exit = false;
  double flat_factor = 0.9999989867210388;  // single-precision 0.999999
  // Bracket ends that compare neither less nor greater (equal, or NaN) are
  // taken from ax instead of cx (as std::min and std::max resolve them).
  bool ties_take_ax = false;
  int itmax = 100;
};

enum class brent_min_end { converged, flat, max_iterations };

// Minimum inside the bracket (ax, bx, cx). Unless the iteration limit is
// reached, xmin and fmin receive the abscissa and value; at the limit both are
// left unchanged.
brent_min_end brent_min_search(const std::function<double(double)>& func, double ax, double bx, double cx,
                               const brent_min_rules& rules, double& xmin, double& fmin);

}  // namespace numerical
