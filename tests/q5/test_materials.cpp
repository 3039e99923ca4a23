#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "q-5/code/beam/materials.hpp"

namespace {

std::string captured_table() {
  testing::internal::CaptureStdout();
  q5::initializematerials();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

std::string pad_left(const std::string& s, std::size_t w) { return std::string(w - s.size(), ' ') + s; }

TEST(Materials, TableAndNamedRecordsHoldTheWidenedValues) {
  captured_table();
  ASSERT_EQ(q5::num_materials, 13);
  // Named record k is table entry k.
  const q5::material_struct* named[] = {&q5::vacuum, &q5::be,     &q5::al,     &q5::si,     &q5::ca,
                                        &q5::scifiber, &q5::ti,   &q5::cu,     &q5::nb,     &q5::kapton,
                                        &q5::inflectorcoilk317, &q5::inflectorendk317, &q5::nbti};
  for (int i = 1; i <= 13; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(named[i - 1]->symbol, q5::materials[i].symbol);
    EXPECT_EQ(named[i - 1]->density, q5::materials[i].density);
    EXPECT_EQ(named[i - 1]->radiation_length, q5::materials[i].radiation_length);
  }
  EXPECT_EQ(q5::al.name, "Aluminum");
  EXPECT_EQ(q5::al.density, static_cast<double>(2.699f));
  EXPECT_EQ(q5::al.radiation_length, static_cast<double>(8.896f));
  EXPECT_EQ(q5::al.mean_excitation_energy, 166.0);
  // "Carbon" carries the silicon values and the symbol "Ca".
  EXPECT_EQ(q5::ca.name, "Carbon");
  EXPECT_EQ(q5::ca.symbol, "Ca");
  EXPECT_EQ(q5::ca.Z, 6.0);
  EXPECT_EQ(q5::ca.density, q5::si.density);
  EXPECT_EQ(q5::kapton.Z, static_cast<double>(5.02779f));
}

TEST(Materials, PrintsTheTableLineByLine) {
  const std::string out = captured_table();
  const std::string eq(150, '=');
  std::string head = "  #  " + pad_left("Name", 20) + pad_left("Symbol", 20) + pad_left("Z", 16) +
                     pad_left("A (g/mol)", 16) + pad_left("dens.(g/cm3)", 16) + pad_left("radL (cm)", 16) +
                     pad_left("nucIntL (cm)", 16) + pad_left("Imean (eV)", 16);
  const std::string start = "\n\n" + eq + "\n  AVAILABLE MATERIALS (SCATTERING/ENERGY-LOSS)\n" + eq + "\n" + head + "\n" +
                            std::string(150, '-') + "\n";
  EXPECT_EQ(out.substr(0, start.size()), start);
  const std::string al_line = "  3  " + std::string(12, ' ') + "Aluminum" + std::string(18, ' ') + "Al" +
                              std::string(10, ' ') + "13.000" + std::string(10, ' ') + "26.980" +
                              std::string(11, ' ') + "2.699" + std::string(11, ' ') + "8.896" +
                              std::string(10, ' ') + "38.877" + std::string(9, ' ') + "166.000\n";
  EXPECT_NE(out.find(al_line), std::string::npos) << out;
  EXPECT_NE(out.find(" 11  " + std::string(3, ' ') + "InflectorCoilK317" + std::string(3, ' ') + "InflectorCoilK317"),
            std::string::npos);
  const std::string end = eq + "\n\n";
  EXPECT_EQ(out.substr(out.size() - end.size()), end);
  // Two empty lines, two rules around the heading, header, dash rule, 13 entries, rule, empty line.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2 + 2 + 1 + 1 + 1 + 13 + 1 + 1);
}

TEST(Materials, PointerFindsTheSymbolIgnoringTrailingBlanks) {
  captured_table();
  const q5::material_struct* p = nullptr;
  q5::assignmaterialpointer(p, "Al   ");
  ASSERT_EQ(p, &q5::materials[3]);
  q5::assignmaterialpointer(p, "NbTi");
  EXPECT_EQ(p, &q5::materials[13]);
}

TEST(MaterialsDeathTest, UnknownSymbolStopsTheRun) {
  captured_table();
  const q5::material_struct* p = nullptr;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        q5::assignmaterialpointer(p, "al ");  // symbols are case-sensitive
      },
      testing::ExitedWithCode(EXIT_FAILURE),
      "\\[FATAL .*\\] assignmaterialpointer:\n    MATERIAL SYMBOL al  NOT RECOGNIZED\n");
}

}  // namespace
