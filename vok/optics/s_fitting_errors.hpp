#pragma once
// Random misalignments and multipole errors of a layout's magnets, and the
// statistics of the misalignments present.

#include <array>
#include <string>

#include "vok/layouts/s_fibre_bundle.hpp"

namespace vok::s_fitting {

// Every magnet but markers and drifts gets (g1 sig1, ..., g6 sig6), each g a
// Gaussian cut at `cut` (Dx, Dy, Dz, Dax, Day, Daz), replacing its present one.
void mess_up_alignment(layout& r, const std::array<double, 6>& sig, double cut);
// The same for the magnets matching `name` (rewritten in place by context;
// full: whole-name equality, else a substring); seed 0 continues the sequence.
void mess_up_alignment_name(layout& r, std::string& name, int seed, bool full, const std::array<double, 6>& sig,
                            double cut, bool print);
// Mean and spread about it of each misalignment component over the fibres
// where it is not 0; a component met nowhere keeps 0 and prints nothing.
void sigma_of_alignment(layout& r, std::array<double, 6>& sig, std::array<double, 6>& ave);
// Per matching magnet: relative_sigma <= 0 adds (or, keep 0, sets) the
// coefficient of order |n| (skew for n < 0) by g sigma + mean (over the
// length with per_length and a thick magnet); relative_sigma != 0 scales every
// coefficient by 1 + g relative_sigma; a negative one does both.
void lattice_random_error_new(layout& r, std::string& name, bool full, int seed, double cut, int n, int keep,
                              bool per_length, double sigma, double mean, double relative_sigma, bool print);

}  // namespace vok::s_fitting
