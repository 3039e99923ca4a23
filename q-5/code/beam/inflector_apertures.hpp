#pragma once
// The inflector's aperture shapes, the material stack of its ends and the
// beam-pulse time profile, for one particle or for the first `count` muons of
// an array. The aperture's horizontal coordinate is shifted by 1.7 m times
// `tilt` at the upstream end.

#include <span>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/muon_struct.hpp"

namespace q5 {

// Elliptical aperture centred 9 mm out: sets inside true when (x, y) lies
// strictly inside, and never sets it false (the caller clears it first).
void k604inflectoraperture(const kesp::coord_struct& orb, double y, bool& inside, bool upstream, bool downstream);

// Closed-end aperture, 18 mm by 56 mm with the two outer corners cut: sets
// inside true or false.
void k317inflectoraperture(const kesp::coord_struct& orb, double y, bool& inside, bool upstream, bool downstream);

// |x| < inflector_width and |y| < 28 mm, no shift.
void rectangularinflectoraperture(double x, double y, bool& inside);

// Scattering (when us_scatter or ds_scatter applies to the end) and energy
// loss (when eloss is set) through Al 1.5 mm, coil 3.3 mm, Al 1.5 mm.
void inflector_scatter1(kesp::coord_struct& orb, bool upstream, bool downstream, bool unused = false);

// Marks the Alive muons outside the aperture `kind` ("k604"/"K604",
// "k317"/"K317", "rect"/"Rect"/"RECT"; any other kind lets everything
// through) Lost, counting them in n_lost. Always the upstream shift.
void check_inflector_aperture(int count, std::span<muon_struct> muons, std::string_view kind, int& n_lost);

// inflector_scatter1 on each muon for the upstream end, then again for the
// downstream end; eloss_flag receives `eloss`.
void inflector_scatter(int count, std::span<muon_struct> muons, bool upstream, bool downstream, bool& eloss_flag);

// Angular kick only, from four thin layers, for each muon; two Gaussians a
// muon.
void inflector_end_scatter(int count, std::span<muon_struct> muons);

// One time drawn from the beam-pulse profile, in [centre - 0.49 width,
// centre + 0.5 width].
double bruxw(double centre, double width);

}  // namespace q5
