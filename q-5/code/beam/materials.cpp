#include "q-5/code/beam/materials.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

// Table values are single-precision decimals widened to double.
material_struct make(std::string_view name, std::string_view symbol, float z, float a, float dens, float rad_len,
                     float nuc_len, float i_mean) {
  return material_struct{std::string(name), std::string(symbol), z, a, dens, rad_len, nuc_len, i_mean};
}

std::string_view trim_right(std::string_view s) {
  s = sim_utils::trim_trailing(s);
  return s;
}

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

std::string right(std::string_view text, std::size_t width) {
  if (text.size() >= width) return std::string(text.substr(0, width));
  return std::string(width - text.size(), ' ') + std::string(text);
}

}  // namespace

void initializematerials() {
  vacuum = make("Vacuum", "Vacuum", 0, 0, 0, 0, 0, 0);
  be = make("Beryllium", "Be", 4, 9.01f, 1.848f, 35.276f, 39.449f, 63.7f);
  al = make("Aluminum", "Al", 13, 26.98f, 2.699f, 8.896f, 38.877f, 166);
  si = make("Silicon", "Si", 14, 28.09f, 2.33f, 9.366f, 45.635f, 173);
  ca = make("Carbon", "Ca", 6, 12, 2.33f, 9.366f, 45.635f, 173);
  scifiber = make("Kuraray", "SciFiber", 6, 12, 1.05f, 42.4f, 55, 64.7f);
  ti = make("Titanium", "Ti", 22, 47.87f, 4.54f, 3.56f, 27.971f, 233);
  cu = make("Copper", "Cu", 29, 63.55f, 8.96f, 1.436f, 15.576f, 322);
  nb = make("Niobium", "Nb", 41, 92.91f, 8.57f, 1.158f, 18.485f, 417);
  kapton = make("Kapton", "Kapton", 5.02779f, 12.7014f, 1.42f, 28.575f, 55.841f, 79.6f);
  inflectorcoilk317 =
      make("InflectorCoilK317", "InflectorCoilK317", 15.9748f, 47.1471f, 3.33358f, 4.95f, 35.388f, 218.16f);
  inflectorendk317 =
      make("InflectorEndK317", "InflectorEndK317", 14.5278f, 38.5968f, 3.0314f, 6.275f, 36.968f, 193.95f);
  nbti = make("NbTi", "NbTi", 28.461f, 70.39f, 5.9356f, 2.072f, 23.75f, 309.87f);

  materials = {material_struct{}, vacuum, be, al, si, ca, scifiber, ti, cu, nb, kapton, inflectorcoilk317,
               inflectorendk317, nbti};
  num_materials = n_materials_max;
  printmaterials();
}

void printmaterials() {
  const std::string eq(150, '='), dash(150, '-');
  put("");
  put("");
  put(eq);
  put("  AVAILABLE MATERIALS (SCATTERING/ENERGY-LOSS)");
  put(eq);
  std::string head = right("#", 3) + "  " + right("Name", 20) + right("Symbol", 20);
  for (std::string_view h : {"Z", "A (g/mol)", "dens.(g/cm3)", "radL (cm)", "nucIntL (cm)", "Imean (eV)"})
    head += right(h, 16);
  put(head);
  put(dash);
  for (int i = 1; i <= num_materials; ++i) {
    const material_struct& m = materials[i];
    std::string line = record_io::format_value("i3", i) + "  " + right(trim_right(m.name), 20) +
                       right(trim_right(m.symbol), 20);
    for (double v : {m.Z, m.A, m.density, m.radiation_length, m.nuclear_interaction_length, m.mean_excitation_energy})
      line += record_io::format_value("f16.3", v);
    put(line);
  }
  put(eq);
  put("");
}

void assignmaterialpointer(const material_struct*& handle, std::string_view symbol) {
  const std::string_view want = trim_right(symbol);
  for (int i = 1; i <= num_materials; ++i) {
    if (trim_right(materials[i].symbol) == want) {
      handle = &materials[i];
      return;
    }
  }
  // No material to go on with, error stop or not.
  sim_utils::out_io(sim_utils::s_fatal, "assignmaterialpointer",
                    "MATERIAL SYMBOL " + std::string(symbol) + " NOT RECOGNIZED");
  sim_utils::err_exit();
}

}  // namespace q5
