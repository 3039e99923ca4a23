#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "tests/support/message_capture.hpp"

using namespace sim_utils;

namespace {

constexpr double amu = 931494095.0;

using SpeciesMessages = test_support::MessageCapture;

bool exited_with_failure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

}  // namespace

TEST(SpeciesId, ReadsEveryFormOfName) {
  struct Case {
    std::string name;
    int code;
  };
  // Ion codes worked out by hand: |charge| * 2^24 + index * 2^16 + m.
  const std::vector<Case> cases = {
      {"electron", -1},
      {"ELECTRON", -1},
      {"Electron", -1},
      {"Elec", -666},
      {"pion_minus", -4},
      {"PION_PLUS", 4},
      {"Pion_0", 5},
      {"anti_ref_particle", 7},
      {"Electron            xyz", -1},  // only 20 characters count
      {"", -999},
      {"    ", -999},
      {"He", 131072},
      {"he", -666},
      {"He+", 16908288},
      {"He+2", 33685504},
      {"He++", 33685504},
      {"#3He++", 33685507},
      {"#12C", 393228},
      {"#12C+6", 101056524},
      {"O--", -34078720},
      {"O-3", -50855936},
      {"H2O+", 30474240},
      {"H2O@M20+", 30476240},
      {"@M28.5", 13110050},
      {"CO2@M44.01-", -30216497},
      {"CH4-@M16.5", -30082674},  // sign before the mass: the mass comes off first
      {"Uuo+", 24510464},
      {"He+x", -666},
      {"He++x", -666},
      {"He+-", -666},
      {"#3H2O", -666},
      {"#He", -666},
      {"#65535He", 196607},     // the largest mass number m holds
      {"#65536He", -666},       // would spill into the element index
      {"#999999999U+99", -666},
      {"Xx", -666},
      {"+", -666},
      {"@M", -666},
      {"@Mabc", -666},
  };
  for (const auto& c : cases) EXPECT_EQ(species_id(c.name), c.code) << "'" << c.name << "'";
}

TEST(SpeciesName, WritesCodesAndReadsBack) {
  struct Case {
    std::string name_in;
    std::string name_out;
  };
  const std::vector<Case> cases = {
      {"#12C+6", "#12C+6"},     {"@M28.5", "@M28.5"},      {"@M28", "@M28"},
      {"@M28.01-", "@M28.01-"}, {"H2O@M20+", "H2O@M20+"},  {"CH4-@M16.5", "CH4@M16.5-"},
      {"O-3", "O-3"},           {"O--", "O--"},            {"#3He++", "#3He++"},
      {"He", "He"},             {"Uuo+12", "Uuo+12"},      {"muon", "Muon"},
      {"ref_particle", "Ref_Particle"},
  };
  for (const auto& c : cases) {
    const int code = species_id(c.name_in);
    EXPECT_EQ(species_name(code), c.name_out) << c.name_in;
    EXPECT_EQ(species_id(species_name(code)), code) << c.name_in;
  }
  EXPECT_EQ(species_name(-666), "Invalid!");
  EXPECT_EQ(species_name(-999), "Not_Set!");
  EXPECT_EQ(species_name(7), "Anti_Ref_Particle");
}

TEST(Species, ChargeOfCodes) {
  EXPECT_EQ(charge_of(species_id("O--")), -2);
  EXPECT_EQ(charge_of(species_id("#12C+6")), 6);
  EXPECT_EQ(charge_of(species_id("H2O")), 0);
  EXPECT_EQ(charge_of(muon), -1);
  EXPECT_EQ(charge_of(pion_0), 0);
  EXPECT_EQ(charge_of(deuteron), 1);
  // The most negative code has a magnitude too: charge -128, index and mass number 0.
  EXPECT_EQ(charge_of(std::numeric_limits<int>::min()), -128);
}

TEST(Species, MassOfCodes) {
  struct Case {
    std::string name;
    double mass;
  };
  const std::vector<Case> cases = {
      {"Muon", 105658371.5},
      {"Photon", 0},
      {"@M28.5", 2850 * amu / 100},
      {"#12C", 12 * amu},  // carbon-12 defines the unit
      {"#3He+", 3.0160293201 * amu},
      {"He", 4.002602 * amu},
      {"#238U", 238.0507884 * amu},
      {"H2O", 18.01527872159535 * amu},
      {"H2O@M20", 18.01527872159535 * amu},  // a given mass does not change a molecule
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(mass_of(species_id(c.name)), c.mass) << c.name;
  EXPECT_EQ(mass_of(antimuon), m_muon);
  EXPECT_EQ(mass_of(deuteron), m_deuteron);
  EXPECT_DOUBLE_EQ(charge_to_mass_of(proton), 1 / m_proton);
  EXPECT_DOUBLE_EQ(charge_to_mass_of(species_id("O--")), -2 / (15.99903 * amu));
}

TEST(Species, AnomalousMomentAndAntiparticle) {
  EXPECT_EQ(anomalous_moment_of(antimuon), 0.0011659208);
  EXPECT_EQ(anomalous_moment_of(anti_deuteron), -0.1429872724);
  EXPECT_EQ(anomalous_moment_of(species_id("He+")), 0);
  // The antiparticle of the antiparticle is the particle itself, with the
  // opposite charge and the same mass.
  for (int s = -5; s <= 8; ++s) {
    const int anti = antiparticle[s];
    ASSERT_GE(anti, -5);
    ASSERT_LE(anti, 8);
    EXPECT_EQ(antiparticle[anti], s);
    EXPECT_EQ(charge_of_fundamental[anti], -charge_of_fundamental[s]);
    EXPECT_EQ(mass_of_fundamental[anti], mass_of_fundamental[s]);
  }
}

TEST(Species, SpeciesOfMassAndCharge) {
  EXPECT_EQ(species_of(m_electron, -1), electron);
  EXPECT_EQ(species_of(0, 0), photon);  // before the reference particle
  EXPECT_EQ(species_of(m_muon * (1 + 5e-7), 1), antimuon);
  EXPECT_EQ(species_of(m_muon * (1 + 2e-6), 1), -666);
  EXPECT_EQ(species_of(m_proton, -1), antiproton);
  EXPECT_EQ(species_of(m_pion_0, 0), pion_0);
  EXPECT_EQ(species_of(m_muon, 0), -666);
}

TEST(Species, ElementTableIsConsistent) {
  // Each isotope entry lies near its mass number (an off-by-one offset would
  // not), and the standard weight lies among the isotopes.
  for (int z = 1; z <= 118; ++z) {
    const atom_struct& a = atom[static_cast<std::size_t>(z)];
    double lo = 1e9, hi = -1e9;
    for (int j = 1; j <= 13; ++j) {
      const double m = a.isotope[static_cast<std::size_t>(j - 1)];
      if (m == -1) continue;
      EXPECT_NEAR(m, a.i_offset + j, 0.25) << atomic_name[static_cast<std::size_t>(z)] << " entry " << j;
      lo = std::min(lo, m);
      hi = std::max(hi, m);
    }
    ASSERT_LE(lo, hi) << "no isotope for Z = " << z;
    EXPECT_GE(a.avg_mass, lo - 0.5) << z;
    EXPECT_LE(a.avg_mass, hi + 0.5) << z;
  }
  EXPECT_EQ(atomic_name[1], "H");
  EXPECT_EQ(atomic_name[26], "Fe");
  EXPECT_EQ(atomic_name[92], "U");
  EXPECT_EQ(atomic_name[118], "Uuo");
}

TEST(Species, TellingRowsOfElementTable) {
  struct Row {
    int z;
    int k;
    double avg;
    std::vector<double> head;  // leading isotope entries; the rest are -1
  };
  const std::vector<Row> rows = {
      {1, 0, 1.00784, {1.00782503223, 2.01410177812, 3.0160492779}},
      {2, 2, 4.002602, {3.0160293201, 4.00260325413}},
      {6, 11, 12.0096, {12.0, 13.00335483507, 14.0032419884}},
      {26, 53, 55.845, {53.93960899, -1, 55.93493633, 56.93539284, 57.93327443}},
      {92, 232, 238.02891, {233.0396355, 234.0409523, 235.0439301, 236.0455682, -1, 238.0507884}},
  };
  for (const auto& r : rows) {
    const atom_struct& a = atom[static_cast<std::size_t>(r.z)];
    EXPECT_EQ(a.i_offset, r.k) << r.z;
    EXPECT_EQ(a.avg_mass, r.avg) << r.z;
    for (std::size_t j = 0; j < 13; ++j) {
      EXPECT_EQ(a.isotope[j], j < r.head.size() ? r.head[j] : -1.0) << r.z << " entry " << j + 1;
    }
  }
}

TEST_F(SpeciesMessages, BadNamesReportAndGiveInvalid) {
  struct Case {
    std::string name;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"He+200", "CHARGE > 127 not allowed: He+200"},
      {"He@M4", "SPECIFYING A MASS FOR AN ATOM IS INVALID: He@M4"},
      {"@M700", "SPECIFIED MOLECULE MASS TOO LARGE FOR @M700"},
      {"H2O@M655.4", "SPECIFIED MOLECULE MASS TOO LARGE FOR H2O@M655.4"},
  };
  for (const auto& c : cases) {
    out_io_buffer_reset();
    EXPECT_EQ(species_id(c.name), -666) << c.name;
    const std::string text = captured();
    EXPECT_NE(text.find("[ABORT | "), std::string::npos) << text;
    EXPECT_NE(text.find("species_id"), std::string::npos) << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  // Names that cannot be read are silent.
  out_io_buffer_reset();
  EXPECT_EQ(species_id("He+x"), -666);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

TEST_F(SpeciesMessages, UnknownMassesAndChargesReport) {
  struct Case {
    int code;
    double mass;
    std::string message;
  };
  const int he5 = species_id("#5He");
  const std::vector<Case> cases = {
      {he5, -1, "ISOTOPE MASS NOT KNOWN FOR SPECIES: " + std::to_string(he5)},
      {species_id("#55Fe"), -1, "ISOTOPE MASS NOT KNOWN FOR SPECIES: "},   // entry of -1
      {species_id("#250U"), -1, "ISOTOPE MASS NOT KNOWN FOR SPECIES: "},   // beyond the 13 entries
      {species_id("#1He"), -1, "ISOTOPE MASS NOT KNOWN FOR SPECIES: "},    // before the first entry
      {50, -987654.3125, "MASS NOT KNOWN FOR SPECIES: 50"},
  };
  for (const auto& c : cases) {
    out_io_buffer_reset();
    EXPECT_EQ(mass_of(c.code), c.mass) << c.code;
    EXPECT_NE(captured().find(c.message), std::string::npos) << captured();
    EXPECT_NE(captured().find("mass_of"), std::string::npos);
  }

  out_io_buffer_reset();
  EXPECT_EQ(charge_of(50), -987654);
  EXPECT_NE(captured().find("CHARGE NOT KNOWN FOR SPECIES: 50"), std::string::npos) << captured();
  EXPECT_NE(captured().find("charge_of"), std::string::npos);
}

TEST(SpeciesDeathTest, ErrorStopsWhenStopOnErrorIsSet) {
  ASSERT_TRUE(global_com.stop_on_error);
  EXPECT_EXIT(species_id("He+200"), exited_with_failure, "");
  EXPECT_EXIT(mass_of(50), exited_with_failure, "");
}

TEST(AllPointer, ValueOfTheOnePointerSet) {
  double r = 2.5;
  int i = -7;
  bool t = true, f = false;
  EXPECT_EQ(value_of_all_ptr({&r, nullptr, nullptr}), 2.5);
  EXPECT_EQ(value_of_all_ptr({nullptr, &i, nullptr}), -7.0);
  EXPECT_EQ(value_of_all_ptr({nullptr, nullptr, &t}), 1.0);
  EXPECT_EQ(value_of_all_ptr({nullptr, nullptr, &f}), 0.0);
  EXPECT_EQ(value_of_all_ptr({}), -987654.3125);
  EXPECT_EQ(value_of_all_ptr({&r, &i, nullptr}), -987654.3125);
  EXPECT_EQ(value_of_all_ptr({&r, &i, &t}), -987654.3125);
}

TEST(AllPointer, LogicalsHeldAsNumbers) {
  EXPECT_EQ(logic_to_int(true), 1);
  EXPECT_EQ(logic_to_int(false), 0);
  EXPECT_TRUE(is_true(-0.5));
  EXPECT_FALSE(is_true(0.0));
  EXPECT_TRUE(is_false(0.0));
  EXPECT_TRUE(is_false(-0.0));
  EXPECT_FALSE(is_false(1e-300));
}
