#pragma once
// Orbits between kesp coordinates (z, pz) and vok coordinates (energy
// deviation over p0c and c t with the time flag on; p/p0 - 1 and path length
// with it off), in place, for probes, probe_8s and six-vectors of reals and
// real_8; the slope form converts only x2 and x4 (slopes against momenta).
// The unit switches that the probe trackers and the bridge read.
//
// An orbit that has no vok or kesp image (1 + pz <= 0, no positive momentum,
// a transverse momentum not below the total) is a loss: check_stable is
// cleared, the reason goes into messagelost, a probe is marked lost and the
// coordinates are left as they were.

#include <array>

#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok::vok_multiparticle {

using polymorphic_taylor::real_8;
using tree_element_module::probe;
using tree_element_module::probe_8;

// Callers hand orbits and maps in kesp units; the probe trackers convert.
inline bool use_kesp_units = false;
// With use_kesp_units: convert around every node instead of around the walk.
inline bool inside_kesp = false;

void convert_kesp_to_vokr(probe& p, double beta0, bool time);
void convert_kesp_to_vokp(probe_8& p, double beta0, bool time);
void convert_kesp_to_vokar(std::array<double, 6>& x, double beta0, bool time);
void convert_kesp_to_vokap(std::array<real_8, 6>& x, double beta0, bool time);
// offset: a time (divided by beta0 when time is on) taken from x6 first.
void convert_vok_to_kespr(probe& p, double beta0, bool time, double offset = 0);
void convert_vok_to_kespp(probe_8& p, double beta0, bool time, double offset = 0);
void convert_vok_to_kespar(std::array<double, 6>& x, double beta0, bool time, double offset = 0);
void convert_vok_to_kespap(std::array<real_8, 6>& x, double beta0, bool time, double offset = 0);

// use_kesp_units true, ndpt_kesp 1; tangent unchanged.
void in_kesp_units();
// use_kesp_units false, ndpt_kesp 0; tangent unchanged.
void in_vok_units();
// use_kesp_units true, tangent true, ndpt_kesp 0.
void in_noncanonical_units();
// use_kesp_units false, tangent false, ndpt_kesp 0.
void in_canonical_units();

}  // namespace vok::vok_multiparticle
