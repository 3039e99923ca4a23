#pragma once
// Records of a factored one-turn map: the Dragt-Finn factorisations (linear
// map and exponentials of homogeneous vector fields, forward or reverse),
// the single Lie exponent, and the normal form with its tunes, damping and
// resonance table; and the cleaning of small coefficients from the series
// of the map records.

#include <array>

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
