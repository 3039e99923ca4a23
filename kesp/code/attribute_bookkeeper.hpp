#pragma once
// The attribute values that follow from the set ones, recomputed for one element.

#include <span>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Runs in track1 before every element: an unchanged element returns at once
// without allocating.
void attribute_bookkeeper(ele_struct& ele, bool force_bookkeeping = false);

// A patch's length is the distance of its exit along the exit axis, run the
// way the reference runs through it (its orientation times the direction of
// the element after it): a patch and itself reversed between forward
// elements add up to nothing in s and time, and a reversed line walks the
// forward one's length back.
void patch_length(ele_struct& ele);

// True when a listed slot moved from old_value by more than its tolerance;
// with set_old the old values of the listed slots are updated.
bool ele_value_has_changed(ele_struct& ele, std::span<const int> list, std::span<const double> abs_tol,
                           bool set_old);

// The steps a second-order drift-kick scheme takes through an element
// by the Taylor library's bend rule (orbit tolerance
// 1e-8): at least 1.
int second_order_steps(const ele_struct& ele);

// |b1 + i a1| / L of an element's own multipoles, magnetic and electric (the
// electric as strengths, q E / (p v)): a gradient that the stepped bodies
// kick between their steps.
double own_gradient(const ele_struct& ele);

// Whether a solenoid or sol_quad with ks kicks a field between its steps
// (multipoles, magnetic or electric, or steering).
bool kicks_inside_solenoid(const ele_struct& ele);

bool equivalent_taylor_attributes(const ele_struct& ele_taylor, const ele_struct& ele2);

}  // namespace kesp
