#pragma once
// Piecewise-cubic interpolation by Akima's method: each knot's slope is a
// weighted mean of the neighbouring secant slopes, so the curve follows the
// data without the overshoot of a global cubic spline, and each interval is
// the cubic Hermite segment between its two knots.
//
// A spline is a sequence of knots with strictly ascending x0; knot i (counted
// from 1, as the segment numbers returned here are) is element i - 1. The
// last knot's cubic is not used.

#include <array>
#include <span>

#include "numerical/nr_view.hpp"

namespace sim_utils {

// One knot and the cubic that starts there:
// y(x) = coeff[0] + coeff[1] d + coeff[2] d^2 + coeff[3] d^3, d = x - x0.
struct spline_struct {
  double x0 = 0;
  double y0 = 0;
  double x_end = 0;  // end of the segment; set only by create_a_spline
  std::array<double, 4> coeff{};
};

// The Hermite cubic from r0 = (x, y) to r1 with the given end slopes. Points
// with equal x are an error; without the error stop the coefficients are 0.
spline_struct create_a_spline(const std::array<double, 2>& r0, const std::array<double, 2>& r1,
                              double slope0, double slope1);

// Fills the coefficients of every knot from the knots' x0 and y0. Two knots
// give a straight line and three the parabola through them. Fewer than two
// knots, or x0 not strictly ascending, are reported and leave ok false.
void spline_akima(std::span<spline_struct> spline, bool& ok);

// The slopes of the two knots at one end: which_end 0 the first two, 1 the
// last two. Needs at least 4 knots; a bad end code stops the run.
void end_akima_spline_calc(std::span<spline_struct> spline, int which_end);

// The slope of the middle one of five consecutive knots.
void akima_spline_slope_calc(std::span<spline_struct, 5> spline);

// coeff[2] and coeff[3] of the first of two consecutive knots, from the
// slopes (coeff[1]) of both.
void akima_spline_coef23_calc(std::span<spline_struct, 2> spline);

// True when x lies within the knots (with a tolerance of 1e-6 of their span
// at both ends); ix is then the segment to use, 1 .. n - 1. A point outside
// is reported and gives false.
bool bracket_index_for_spline(numerical::crvec x_knot, double x, int& ix);
bool bracket_index_for_spline(std::span<const spline_struct> spline, double x, int& ix);

// The segment at x: n = 0 the value, 1 to 3 the derivatives, -1 the integral
// from x0 to x; any other order gives 0.
double spline1(const spline_struct& spline, double x, int n = 0);

// Value and first derivative of the spline at x; ok false when x lies
// outside it.
void spline_evaluate(std::span<const spline_struct> spline, double x, bool& ok, double* y = nullptr,
                     double* dy = nullptr);

// What spline_akima followed by spline_evaluate gives on these knots, built
// only around the segment that holds x. y_knot has at least as many values as
// x_knot.
void spline_akima_interpolate(numerical::crvec x_knot, numerical::crvec y_knot, double x, bool& ok,
                              double* y = nullptr, double* dy = nullptr);

}  // namespace sim_utils
