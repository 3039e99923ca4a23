#pragma once
// The materials in which the experiment's hooks scatter particles and take
// energy from them, as named records and as a table numbered from 1.

#include <array>
#include <string>
#include <string_view>

namespace q5 {

struct material_struct {
  std::string name;                         // 20 characters; "Vacuum" disables scattering and loss
  std::string symbol;                       // lookup key, 20 characters
  double Z = 0;                             // atomic number (effective for compounds)
  double A = 0;                             // g/mol
  double density = 0;                       // g/cm^3
  double radiation_length = 0;              // cm
  double nuclear_interaction_length = 0;    // cm, printed only
  double mean_excitation_energy = 0;        // eV
};

inline constexpr int n_materials_max = 13;

// Named records, each a copy of its table entry.
inline material_struct vacuum, be, al, si, ca, scifiber, ti, cu, nb, kapton, inflectorcoilk317, inflectorendk317, nbti;

// The table, 1-based (slot 0 unused).
inline std::array<material_struct, n_materials_max + 1> materials;
inline int num_materials = 0;
inline const material_struct* material_ptr = nullptr;

// Fills the named records and the table, then prints the table.
void initializematerials();

// Writes the table to standard output.
void printmaterials();

// Points handle at the first table entry whose symbol equals `symbol`
// (case-sensitive, trailing blanks ignored); an unknown symbol stops the run.
void assignmaterialpointer(const material_struct*& handle, std::string_view symbol);

}  // namespace q5
