#pragma once
// Records of a factored one-turn map: the Dragt-Finn factorisations (linear
// map and exponentials of homogeneous vector fields, forward or reverse),
// the single Lie exponent, and the normal form with its tunes, damping and
// resonance table; and the cleaning of small coefficients from the series
// of the map records.

#include <array>
#include <optional>

#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::tpsalie_analysis {

using tpsa::taylor;
using tpsalie::damap;
using tpsalie::pbfield;
using tpsalie::vecfield;

// A map without its constant part as n * linear (Direction 1: the factors of
// n highest degree first) or linear * n (Direction -1: the reverse order),
// n the factored exponential of `nonlinear`; `constant` is the map's orbit.
template <int Direction>
struct factored_map {
  static constexpr int direction = Direction;
  std::array<double, 9> constant{};  // 1..nd2
  damap linear{};
  vecfield nonlinear{};  // degrees 2..no
  pbfield pb{};          // the Hamiltonian of nonlinear
};
using dragtfinn = factored_map<1>;
using reversedragtfinn = factored_map<-1>;

// A map as exp(vector) applied to the identity.
struct onelieexponent {
  double eps = 0;  // 0: 1000 times the map's norm, for one call
  vecfield vector{};
  pbfield pb{};
};

struct normalform {
  damap transformation{};
  damap fixed_point_map{};
  reversedragtfinn factored{};
  dragtfinn normal{};
  damap dhdj{};
  std::array<double, 5> tune{};     // planes 1..4
  std::array<double, 5> damping{};  // planes 1..4
  int order = 0;
  int jtune = 0;
  int nres = 0;
  std::array<std::array<int, 5>, 101> resonance{};  // [k][plane]: k 1..100, plane 1..4
  std::array<int, 5> plane{0, 1, 3, 5, 7};          // 1..4
  bool automatic = true;
};

// --- storage: allocation gives constant 0, the factor_order of the record's
// direction (dragtfinn 1, reversedragtfinn -1), eps 0, and the normal form's
// defaults (order no, planes 1, 3, 5, 7, automatic); release gives back the
// series and sets the factor_order to 0 ---------------------------------------

void allocdf(dragtfinn& s);
void killdf(dragtfinn& s);
void allocfd(reversedragtfinn& s);
void killrevdf(reversedragtfinn& s);
void alloconelie(onelieexponent& s);
void killonelie(onelieexponent& s);
void allocnormal(normalform& s);
void killnormal(normalform& s);

// --- assignments (target first): nothing while the engine is unstable; an
// unallocated target is reported with its tag and left alone ----------------

// The normal form of s1 to order `order` (no when outside 1..no; a negative
// jtune becomes 0) with the record's planes and resonance list; s1's
// constant part goes to factored.constant. An nres outside 0..100 is
// refused. global_verbose is kept.
void normalmap(normalform& s2, const damap& s1);
// The map again: A o exp(normal.nonlinear) o A^-1, the field exponentiated
// whole, A = fixed_point_map o (map of factored).
void mapnormal(damap& s2, const normalform& s1);
void dfmap(dragtfinn& s2, const damap& s1);
void revdfmap(reversedragtfinn& s2, const damap& s1);
void mapdf(damap& s2, const dragtfinn& s1);
void maprevdf(damap& s2, const reversedragtfinn& s1);
// The map logarithm of s1 (no constant part expected) to the tolerance eps.
void oneexpmap(onelieexponent& s2, const damap& s1);
void maponeexp(damap& s2, const onelieexponent& s1);

// --- products with a map (x o y applies y first) ------------------------------

damap df_map(const dragtfinn& f, const damap& m);
damap map_df(const damap& m, const dragtfinn& f);
damap fd_map(const reversedragtfinn& f, const damap& m);
damap map_fd(const damap& m, const reversedragtfinn& f);
damap one_map(const onelieexponent& e, const damap& m);
damap map_one(const damap& m, const onelieexponent& e);

// The Lie library's fixed-point search: a1 to the fixed point of xy, a1i its
// inverse, to order nord.
void go_to_fix_point(const damap& xy, damap& a1, damap& a1i, int nord);

// --- text forms (unit 6 without unit); readers report a bad text with the
// file and line and return false --------------------------------------------

// constant(1..nd2) one a line, then linear and nonlinear (pb is not written).
void daprintdf(const dragtfinn& s, std::optional<int> unit = std::nullopt, std::optional<double> prec = std::nullopt);
void daprintrevdf(const reversedragtfinn& s, std::optional<int> unit = std::nullopt,
                  std::optional<double> prec = std::nullopt);
bool dareaddf(dragtfinn& s, int unit);
bool dareadrevdf(reversedragtfinn& s, int unit);
// eps and " Convergence Test Number" on one line, then vector and pb.
void daprintonelie(const onelieexponent& s, std::optional<int> unit = std::nullopt,
                   std::optional<double> prec = std::nullopt);
bool dareadonelie(onelieexponent& s, int unit);

// --- cleaning: the target's series become the source's without the
// coefficients of magnitude prec or less (prec < 0 copies); other fields of
// the target are left alone; source and target may be the same ----------

void clean_complextaylor(const complex_taylor::complextaylor& s1, complex_taylor::complextaylor& s2,
                         double prec);
void clean_damap(const damap& s1, damap& s2, double prec);
void clean_vecfield(const vecfield& s1, vecfield& s2, double prec);
// Components 1..s1.count.
void clean_gmap(const tpsalie::gmap& s1, tpsalie::gmap& s2, double prec);
void clean_pbfield(const pbfield& s1, pbfield& s2, double prec);
void clean_onelieexponent(const onelieexponent& s1, onelieexponent& s2, double prec);
void clean_pbresonance(const tpsalie::pbresonance& s1, tpsalie::pbresonance& s2, double prec);
void clean_vecresonance(const tpsalie::vecresonance& s1, tpsalie::vecresonance& s2, double prec);

}  // namespace vok::tpsalie_analysis
