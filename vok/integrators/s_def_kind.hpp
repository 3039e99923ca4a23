#pragma once
// Maps of the simple magnet kinds, one template over the number type each
// (the real form on double, the polymorphic form on real_8); the spec-named
// r/p routines are thin wrappers. Template bodies: s_def_kind_impl.hpp.

#include "vok/integrators/s_def_kind_fwd.hpp"
#include "vok/tracking/s_euclidean.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_def_kind {

using s_euclidean::vec6;
using polymorphic_taylor::real_8;
using s_status::internal_state;

// Straight field-free step of length l; ld is the reference path taken off
// x6 by the exact forms unless the state asks for the total path. A particle
// at 1 + delta = 0 in the expanded path form is lost, the vector kept.
template <class T>
void drift(const T& l, double ld, double beta0, const internal_state& k, bool exact, bool time, vec6<T>& x);

void driftr(double l, double ld, double beta0, const internal_state& k, bool exact, bool time, vec6<double>& x);
void driftp(const real_8& l, double ld, double beta0, const internal_state& k, bool exact, bool time,
            vec6<real_8>& x);
// Zeroes x once the stability flag is down, after trying the exact root.
void check_root_drift(const magnet_chart& p, vec6<double>& x, const internal_state& k);

}  // namespace vok::s_def_kind
