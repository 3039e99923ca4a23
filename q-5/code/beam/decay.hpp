#pragma once
// Muon decay: laboratory decay times and the decay positron (called the
// electron in routine and file names), drawn from the spectrum and the
// spin-dependent angular distribution of muon decay in the rest frame.

#include <array>
#include <span>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/muon_struct.hpp"

namespace q5 {

// Draws the laboratory decay time (coord.user_real, s) of muons 1..count from
// the default random stream, after writing "Muon Decay Time" to `unit`,
// which is closed afterwards. Decay is memoryless, so the time is on the
// tracked clock: t_start[k - 1], muon k's time where its tracking starts,
// plus the drawn interval (for a single muon always 6.8e-7 s). t_start holds
// at least `count` times.
void compute_decaytime(muon_array& muons, int count, int unit, std::span<const double> t_start);

// Muons 1..count still alive, or lost in the injection line, whose decay time
// is not later than their time `coord.t` (every muon is at the ring's entry,
// before its first turn, or where it was stopped in the line): each
// leaves the living ensemble as muon_struct describes, with no positron.
// Returns how many. The ring's turns decay only later times, so the two
// together decay every muon once.
int decay_before_ring(muon_array& muons, int count);

// The positron of a muon decaying at `orbit` (species 1, ix_branch = muon
// index). A muon whose transverse momentum exceeds its total momentum has no
// positron: it is reported and the positron record is marked lost.
void decayelectron(const kesp::coord_struct& orbit, kesp::coord_struct& positron, int ix_muon);

// From the muon momentum p (eV/c) and spin q, the laboratory positron
// momentum pe (eV/c). p and q are left rotated.
void generatedist(std::array<double, 3>& p, std::array<double, 3>& q, std::array<double, 3>& pe);

// Rest-frame positron energy (eV), polar angle to the spin and azimuth.
void electrondist(double& e, double& theta, double& phi);

// Cumulative distribution of the energy fraction x: x^3 (2 - x).
double muontoelectronenergy(double x);

}  // namespace q5
