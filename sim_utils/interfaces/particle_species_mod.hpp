#pragma once
// Particle species: one signed integer code per particle kind, its names and
// its charge, mass and anomalous moment.
//
// Codes -5..8 are the fundamental particles. An ion, atom or molecule has a
// magnitude of at least 1000: |charge| * 2^24 + index * 2^16 + m, negative
// for a negative charge. index: 1..118 an element by atomic number (m its mass
// number, 0 for the natural mixture), 200 a body known only by its mass, 201..218
// the molecules 1..18 (for 200..218, m the given mass in 0.01 u, 0 if none).

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace sim_utils {

constexpr int not_set_species = -999;
constexpr int invalid_species = -666;

constexpr int anti_deuteron = -5;
constexpr int pion_minus = -4;
constexpr int muon = -3;
constexpr int antiproton = -2;
constexpr int electron = -1;
constexpr int photon = 0;
constexpr int positron = 1;
constexpr int proton = 2;
constexpr int antimuon = 3;
constexpr int pion_plus = 4;
constexpr int pion_0 = 5;
constexpr int ref_particle = 6;
constexpr int anti_ref_particle = 7;
constexpr int deuteron = 8;

constexpr int min_fundamental_species = -5;
constexpr int max_fundamental_species = 8;

// A table over the fundamental species, indexed by the species code itself.
template <class T>
struct fundamental_species_table {
  std::array<T, max_fundamental_species - min_fundamental_species + 1> v;
  constexpr const T& operator[](int species) const {
    return v[static_cast<std::size_t>(species - min_fundamental_species)];
  }
};

inline constexpr fundamental_species_table<std::string_view> fundamental_species_name{{
    "Anti_Deuteron", "Pion-", "Muon", "Antiproton", "Electron", "Photon", "Positron",
    "Proton", "Antimuon", "Pion+", "Pion0", "Ref_Particle", "Anti_Ref_Particle", "Deuteron"}};

inline constexpr fundamental_species_table<int> charge_of_fundamental{{
    -1, -1, -1, -1, -1, 0, 1, 1, 1, 1, 0, 0, 0, 1}};

inline constexpr fundamental_species_table<double> mass_of_fundamental{{
    1875612928.0, 139570180.0, 105658371.5, 938272081.3, 510998.9461, 0.0, 510998.9461,
    938272081.3, 105658371.5, 139570180.0, 134976600.0, 0.0, 0.0, 1875612928.0}};

inline constexpr fundamental_species_table<double> anomalous_moment_of_fundamental{{
    -0.1429872724, 0.0, 0.0011659208, 1.79284735, 0.001159652193, 0.0, 0.001159652193,
    1.79284735, 0.0011659208, 0.0, 0.0, 0.0, 0.0, -0.1429872724}};

inline constexpr fundamental_species_table<int> antiparticle{{
    8, 4, 3, 2, 1, 0, -1, -2, -3, -4, 5, 7, 6, -5}};

// Molecules 1..18 (slot 0 unused); masses in atomic mass units.
inline constexpr std::array<std::string_view, 19> molecular_name{
    "", "CH2", "CH3", "CH4", "CO", "CO2", "D2", "D2O", "H2", "H2O",
    "N2", "HF", "OH", "O2", "NH2", "NH3", "C2H3", "C2H4", "C2H5"};

inline constexpr std::array<double, 19> molecular_mass{
    0.0,
    14.026579004642441,
    15.034498933118178,
    16.04249886158824,
    28.01009801234052,
    44.009496876987235,
    4.028203269749646,
    20.02759857879661,
    2.015879856948637,
    18.01527872159535,
    28.013398012106343,
    20.006341580305058,
    17.00733879312103,
    31.998797729293425,
    16.0228,
    17.030518791476126,
    27.0457,
    28.0536,
    29.0615};

// Element symbols by atomic number 1..118 (slot 0 unused).
inline constexpr std::array<std::string_view, 119> atomic_name{
    "",    "H",   "He",  "Li",  "Be", "B",   "C",   "N",  "O",   "F",  "Ne",  "Na",  "Mg",
    "Al",  "Si",  "P",   "S",   "Cl", "Ar",  "K",   "Ca", "Sc",  "Ti", "V",   "Cr",  "Mn",
    "Fe",  "Co",  "Ni",  "Cu",  "Zn", "Ga",  "Ge",  "As", "Se",  "Br", "Kr",  "Rb",  "Sr",
    "Y",   "Zr",  "Nb",  "Mo",  "Tc", "Ru",  "Rh",  "Pd", "Ag",  "Cd", "In",  "Sn",  "Sb",
    "Te",  "I",   "Xe",  "Cs",  "Ba", "La",  "Ce",  "Pr", "Nd",  "Pm", "Sm",  "Eu",  "Gd",
    "Tb",  "Dy",  "Ho",  "Er",  "Tm", "Yb",  "Lu",  "Hf", "Ta",  "W",  "Re",  "Os",  "Ir",
    "Pt",  "Au",  "Hg",  "Tl",  "Pb", "Bi",  "Po",  "At", "Rn",  "Fr", "Ra",  "Ac",  "Th",
    "Pa",  "U",   "Np",  "Pu",  "Am", "Cm",  "Bk",  "Cf", "Es",  "Fm", "Md",  "No",  "Lr",
    "Rf",  "Db",  "Sg",  "Bh",  "Hs", "Mt",  "Ds",  "Rg", "Cn",  "Uut", "Fl", "Uup", "Lv",
    "Uus", "Uuo"};

// One element: isotope[j - 1] is the mass of the isotope with mass number
// i_offset + j (j = 1..13), -1 where none is held. Masses in atomic mass units;
// avg_mass is the standard atomic weight.
struct atom_struct {
  int i_offset = 0;
  double avg_mass = 0;
  std::array<double, 13> isotope{};
};

// By atomic number 1..118 (slot 0 unused).
extern const std::array<atom_struct, 119> atom;

int species_id(std::string_view name);
// At most 20 characters.
std::string species_name(int species);

namespace species_detail {
// Ions, atoms and molecules, and the reports on codes that hold none.
int charge_of_composite(int species);
double mass_of_composite(int species);
}  // namespace species_detail

constexpr bool is_fundamental_species(int species) {
  return species >= min_fundamental_species && species <= max_fundamental_species;
}

// Inline for the fundamental particles: tracking asks on every step.
inline int charge_of(int species) {
  if (is_fundamental_species(species)) return charge_of_fundamental[species];
  return species_detail::charge_of_composite(species);
}
inline double mass_of(int species) {
  if (is_fundamental_species(species)) return mass_of_fundamental[species];
  return species_detail::mass_of_composite(species);
}
inline double charge_to_mass_of(int species) {
  const int charge = charge_of(species);
  return charge / mass_of(species);
}
inline double anomalous_moment_of(int species) {
  if (is_fundamental_species(species)) return anomalous_moment_of_fundamental[species];
  return 0;
}
int species_of(double mass, int charge);

}  // namespace sim_utils
