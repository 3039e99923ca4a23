#pragma once
// The kick of one crossing with an opposing Gaussian bunch (closed form for a
// round bunch, the elliptical-beam formula through the complex error function
// for a flat one), its own frame patch, and the complex error function
// w(z) = exp(-z^2) erfc(-i z), on reals and on real_8 series.

#include <array>

#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::s_status {
struct internal_state;
}

namespace vok::beam_beam_vok {

using polymorphic_taylor::real_8;

// The node tracker applies beam-beam records only while this is on.
inline bool do_beam_beam = false;
// Most terms of the round-bunch series of bbkickp.
inline int imax = 1000;

// Into (entering) or out of the kick frame: signs of y and py, turns about
// x, y, s, then the shift; leaving undoes them in the reverse order.
void patch_bbr(const beam_beam_node& b, std::array<double, 6>& x, const s_status::internal_state& k, double beta0,
               bool exact, bool entering);
void patch_bbp(const beam_beam_node& b, std::array<real_8, 6>& x, const s_status::internal_state& k, double beta0,
               bool exact, bool entering);

// x2 and x4 kicked; nothing for strength 0.
void bbkickr(const beam_beam_node& b, std::array<double, 6>& x);
// The same as series: the case is chosen on the constant parts, a round
// bunch near its centre takes the series of (1 - exp(-t))/t.
void bbkickp(const beam_beam_node& b, std::array<real_8, 6>& x);

// Gautschi's continued fraction and series, mirrored into the lower half
// plane by w(z) = 2 exp(-z^2) - w(-z); about 1e-11.
void ccperrfr(double x, double y, double& wx, double& wy);
// The Taylor series of w about the constant part z0 from w' = -2 z w + 2i/sqrt(pi),
// up to the package's order.
void ccperrfp(const real_8& x, const real_8& y, real_8& wx, real_8& wy);

}  // namespace vok::beam_beam_vok
