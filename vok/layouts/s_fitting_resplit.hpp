#pragma once
// Settings of the thin-lens resplitting and its bend rule, which also chooses
// the integrator of a single bend for the kesp attribute bookkeeping.

#include <array>
#include <optional>

namespace vok::s_fitting {

inline int resplit_cutting = 0;  // 0, 1, 2 or -2
// Bends always go through the bend rule and get method 2.
inline bool radiation_bend_split = false;
inline double fuzzy_split = 1.0;
// Cancels the odd-count request of the resplit.
inline bool nebro_even = true;
inline double max_ds = 0;

}  // namespace vok::s_fitting

namespace vok {

// Steps and kicks that methods 2, 4 and 6 need to keep the orbit in a bend
// of curvature rhoi and length xl within xbend, each at least int(gg) (1 when
// that is 0). gf[k - 1] holds gf(k), k = 1..7: the steps of method k are
// gf[k] and its kicks gf[k - 1]. metb is the cheapest method (2 under the
// radiation split or SixTrack compatibility).
void check_bend(double xl, double gg, double rhoi, double xbend, std::array<double, 7>& gf, int& metb);

}  // namespace vok

// Resplitting of whole layouts, its undoing, the odd-method recut, and the
// orbit error of an integration scheme in a bend.
namespace vok {

struct layout;
struct fibre;

// Chooses method and steps of every eligible magnet (recut set; kinds 31,
// 32, 34-37, 40, 46, 47, 52, 55) so that each step's focusing times its
// length stays below thi (absent: the layout's stored factor; not positive:
// read from the terminal, or, with no terminal, the dialogue ends at once).
// lim: method limits (limit_int0), lim_wiggler: the wigglers' (limit_neb);
// lmax: longest step (|lmax|) by resplit_cutting; xbend > 0: the bend rule
// with that orbit tolerance; sexr: sextupole factor; fib, useknob: only that
// fibre, only (not) knob magnets; universe: the fibres of the layout's
// universe. Node layouts killed on the way are rebuilt, except in the
// fitting-universe case. resplit_cutting outside 0, 1, 2, -2 stops (988).
void thin_lens_resplit(layout& r, std::optional<double> thi = std::nullopt, std::optional<bool> even = std::nullopt,
                       const std::array<int, 2>* lim = nullptr, const std::array<int, 2>* lim_wiggler = nullptr,
                       std::optional<double> lmax = std::nullopt, std::optional<double> xbend = std::nullopt,
                       std::optional<double> sexr = std::nullopt, fibre* fib = nullptr,
                       std::optional<bool> useknob = std::nullopt, std::optional<bool> universe = std::nullopt);
// Method 2 and one step again (all: every fibre, else those with recut);
// node layouts are killed and not rebuilt.
void thin_lens_restart(layout& r, fibre* fib = nullptr, std::optional<bool> useknob = std::nullopt,
                       std::optional<bool> universe = std::nullopt, std::optional<bool> all = std::nullopt);
// Odd methods 1, 3, 5 with steps of about lmax; drift: drifts cut to lmax.
void recut_kind7(layout& r, double lmax, bool drift);
void recut_kind7_one(fibre& f, double lmax, bool drift, int& converted_count, int& odd_count);

// x = (position, px) after nst steps of method 2, 4 or 6 through a bend of
// curvature h, gradient k1 and length l, from 0; other methods 0 and a line.
void dipole_check_step(int method, int nst, double l, double h, double k1, std::array<double, 2>& out);
// Exact drift of length l in the curved frame of curvature h (straight when
// h is 0), on (x, px) with pz = sqrt(1 - px^2).
void prot_drift(double l, std::array<double, 2>& x, double h);
// Kick of length l: px -= l (k1 x + b0 (1 + h x)).
void skickt(std::array<double, 2>& x, double l, double b0, double k1, double h);

}  // namespace vok
