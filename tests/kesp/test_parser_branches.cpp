// Building the branches and finishing the lattice, stage by stage: the checks
// on the tables, branch parameters and reference energy, multipass and girder
// lists, superposition checks, RF frequencies, wiggler poles, the branch loop.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/s_calc.hpp"
#include "kesp/code/twiss_decouple.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/kesp_parser_fixture.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"

using namespace kesp;
using kesp_parser_test::ParserStages;
using kesp_parser_test::write_file;

namespace {

constexpr double m_electron = 510998.9461;
constexpr double m_proton = 938272081.3;

class ParserBranches : public ParserStages {
protected:
  // Branch 0 of `text` with its parameters and reference energy.
  void main_branch(const std::string& text) {
    read_and_expand(text);
    parser_lattice_settings(lat);
    parser_branch_parameters(lat, 0, *def(lat.use_name), false);
  }
  const ele_struct& b0() const { return lat.branch[0].ele[0]; }
};

TEST_F(ParserBranches, ChecksOnTheTables) {
  read("D: DRIFT\nL1: LINE = (D)\nL1: LINE = (D, D)\n");
  EXPECT_EQ(parser_check_tables(lat, "l1"), parser_stage_end::go_on);
  EXPECT_TRUE(said("DUPLICATE LINE NAME L1"));
  EXPECT_EQ(lat.use_name, "L1");
  EXPECT_FALSE(bp_com.input_line_valid);

  sim_utils::out_io_buffer_reset();
  read("D: DRIFT\nL1: LINE = (D)\n");
  EXPECT_EQ(parser_check_tables(lat, ""), parser_stage_end::end_release);
  EXPECT_TRUE(said("NO \"USE\" STATEMENT FOUND."));
  EXPECT_TRUE(said("I DO NOT KNOW WHAT LINE TO USE!"));

  // A line whose name was refused, or taken by an element, ends the parse.
  sim_utils::out_io_buffer_reset();
  read("D: DRIFT\nD: LINE = (D)\n");
  EXPECT_TRUE(parser_branch_setup(lat, 0, "D", false));
  EXPECT_TRUE(parser_branch_setup(lat, 0, "NOPE", false));
  EXPECT_EQ(lines_with("NO DEFINITION FOUND FOR THE LINE: "), 2) << captured();
}

TEST_F(ParserBranches, ReferenceEnergyOfTheMainBranch) {
  struct energy_case {
    std::string settings;
    double e_tot, p0c;
    const char* message;  // nullptr: none at all
  };
  const double e5 = 5e9, p2 = 2e9;
  const energy_case cases[] = {
      {"PARAMETER[PARTICLE] = ELECTRON\n", 1000 * m_electron,
       std::sqrt(1000 * m_electron * 1000 * m_electron - m_electron * m_electron),
       "REFERENCE ENERGY IS NOT SET IN BRANCH: R"},
      {"PARAMETER[PARTICLE] = ELECTRON\nPARAMETER[E_TOT] = 1e3\n", 1000 * m_electron,
       std::sqrt(1000 * m_electron * 1000 * m_electron - m_electron * m_electron),
       "REFERENCE ENERGY IS SET BELOW MC^2 IN BRANCH R"},
      {"PARAMETER[PARTICLE] = PROTON\nR[E_TOT] = 5e9\n", e5, std::sqrt(e5 * e5 - m_proton * m_proton), nullptr},
      {"BEGINNING[P0C] = 2e9\n", std::sqrt(p2 * p2 + m_electron * m_electron), p2, nullptr},
      {"PARAMETER[PARTICLE] = PHOTON\n", 1000, 1000, "WILL USE 1000 eV!"},
  };
  for (const energy_case& c : cases) {
    sim_utils::out_io_buffer_reset();
    main_branch("D: DRIFT, L = 1\nR: LINE = (D)\n" + c.settings + "USE, R\n");
    EXPECT_NEAR(b0().value[e_tot], c.e_tot, 1e-13 * std::abs(c.e_tot)) << c.settings;
    EXPECT_NEAR(b0().value[p0c], c.p0c, 1e-13 * std::abs(c.p0c)) << c.settings;
    EXPECT_EQ(b0().value[e_tot_start], b0().value[e_tot]);
    EXPECT_EQ(b0().value[p0c_start], b0().value[p0c]);
    if (c.message) { EXPECT_TRUE(said(c.message)) << c.settings << captured(); }
    else EXPECT_TRUE(captured().empty()) << c.settings << captured();
  }
  // 1000 electron rest energies, to the eV.
  main_branch("PARAMETER[PARTICLE] = ELECTRON\nD: DRIFT, L = 1\nR: LINE = (D)\nUSE, R\n");
  EXPECT_NEAR(b0().value[e_tot], 510998946.1, 1e-6);
  EXPECT_NEAR(b0().value[p0c], 510998690.60046, 1e-4);
  EXPECT_EQ(lat.param.geometry, closed);
}

TEST_F(ParserBranches, GeometrySpeciesAndCounts) {
  main_branch("LC: LCAVITY, L = 1\nR: LINE = (LC)\nUSE, R\n");
  EXPECT_EQ(lat.param.geometry, open_k);
  EXPECT_TRUE(said("NOTE: THIS LATTICE HAS AN LCAVITY."));
  EXPECT_TRUE(said("SETTING THE GEOMETRY TO OPEN."));

  sim_utils::out_io_buffer_reset();
  main_branch("PARAMETER[GEOMETRY] = CLOSED\nLC: LCAVITY, L = 1\nR: LINE = (LC)\nUSE, R\n");
  EXPECT_EQ(lat.param.geometry, closed);
  EXPECT_FALSE(said("LCAVITY"));

  sim_utils::out_io_buffer_reset();
  main_branch("BEAM, PARTICLE = ELECTRON\nD: DRIFT\nR: LINE = (D)\nUSE, R\n");
  EXPECT_EQ(lat.param.particle, sim_utils::electron);
  EXPECT_EQ(lat.param.default_tracking_species, sim_utils::ref_particle);
  EXPECT_FALSE(said("BOTH"));

  sim_utils::out_io_buffer_reset();
  main_branch("BEAM, PARTICLE = PROTON, N_PART = 2e10\nPARAMETER[PARTICLE] = PROTON\nPARAMETER[N_PART] = 1e10\n"
              "PARAMETER[DEFAULT_TRACKING_SPECIES] = ELECTRON\nPARAMETER[LATTICE] = \"MY_RING\"\n"
              "PARAMETER[LIVE_BRANCH] = F\nD: DRIFT\nR: LINE = (D)\nUSE, R\n");
  EXPECT_TRUE(said("BOTH \"PARAMETER[PARTICLE]\" AND \"BEAM, PARTICLE\" SET."));
  EXPECT_TRUE(said("BOTH \"PARAMETER[N_PART]\" AND \"BEAM, N_PART\" SET."));
  EXPECT_EQ(lat.param.particle, sim_utils::proton);
  EXPECT_EQ(lat.param.n_part, 2e10);
  EXPECT_EQ(lat.param.default_tracking_species, sim_utils::electron);
  EXPECT_EQ(lat.lattice, "MY_RING");
  EXPECT_FALSE(lat.param.live_branch);
  EXPECT_EQ(lat.version, 232);
  EXPECT_EQ(lat.input_file_name, parse_context.file[1].full_name);
}

TEST_F(ParserBranches, RfFrequencyFromTheHarmonicNumber) {
  main_branch("PARAMETER[PARTICLE] = ELECTRON\nPARAMETER[E_TOT] = 5e9\n"
              "C: RFCAVITY, L = 1, HARMON = 1000\nC2: RFCAVITY, L = 1, HARMON = 1000, RF_FREQUENCY = 5e8\n"
              "D: DRIFT, L = 98\nR: LINE = (C, D, C2)\nUSE, R\n");
  s_calc(lat);
  ASSERT_NEAR(lat.param.total_length, 100, 1e-12);
  parser_set_rf_frequencies(lat);
  EXPECT_NEAR(lat.ele[1].value[rf_frequency], 2997924564.34, 0.005);
  EXPECT_EQ(lat.ele[3].value[rf_frequency], 5e8);
}

TEST_F(ParserBranches, MultipassCopiesBecomeOneLordPerElement) {
  read_and_expand("Q1: QUADRUPOLE, L = 1\nD: DRIFT, L = 1\nM: LINE[MULTIPASS] = (Q1, D, Q1)\n"
                  "R: LINE = (M, M, M)\nUSE, R\n");
  parser_multipass_lords(lat);
  EXPECT_FALSE(bp_com.error_flag) << captured();
  int lords = 0;
  for (int i = lat.n_ele_track + 1; i <= lat.n_ele_max; ++i) {
    const ele_struct& lord = lat.ele[static_cast<std::size_t>(i)];
    if (lord.lord_status != multipass_lord) continue;
    ++lords;
    EXPECT_EQ(lord.n_slave, 3) << lord.name;
  }
  // Q1 twice in the line: two groups; D one.
  EXPECT_EQ(lords, 3);
  for (int i = 1; i <= lat.n_ele_max; ++i) EXPECT_EQ(lat.ele[static_cast<std::size_t>(i)].ix_work, 0);
}

TEST_F(ParserBranches, GirderListsNamingLines) {
  read("A: MARKER\nB: MARKER\nC: MARKER\nX: MARKER\nL3: LINE = (A, B, C)\n"
       "G: GIRDER = {L3}\nG2: GIRDER = {L3, X, L3}\nR: LINE = (L3, X)\nUSE, R\n");
  ASSERT_EQ(parser_check_tables(lat, ""), parser_stage_end::go_on) << captured();
  parser_girder_line_lists(lat);
  auto names = [](const char* girder) {
    std::vector<std::string> v;
    for (const auto& c : pdef(girder).control) v.push_back(c.name);
    return v;
  };
  EXPECT_EQ(names("G"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(names("G2"), (std::vector<std::string>{"A", "B", "C", "X", "A", "B", "C"}));
}

TEST_F(ParserBranches, SuperpositionChecks) {
  read("M: MARKER, OFFSET = 1\nM2: MARKER, OFFSET = 1, SUPERIMPOSE = F\nM3: MARKER, REF = D\nD: DRIFT\n");
  parser_check_superimpose_attribs();
  EXPECT_EQ(lines_with("SUPERPOSITION ATTRIBUTE SET BUT \"SUPERPOSITION\" NOT SPECIFIED FOR: "), 2) << captured();
  EXPECT_TRUE(said("NOT SPECIFIED FOR: M3"));
  EXPECT_FALSE(said("NOT SPECIFIED FOR: M2"));

  sim_utils::out_io_buffer_reset();
  read_and_expand("S: MARKER, SUPERIMPOSE, REF = NOPE\nS2: MARKER, SUPERIMPOSE, REF = D\n"
                  "S3: MARKER, SUPERIMPOSE, REF = Z\nZ: MARKER\nD: DRIFT, L = 1\nR: LINE = (D)\nUSE, R\n");
  parser_check_superimpose_refs(lat);
  EXPECT_EQ(lines_with("NO MATCH FOR REFERENCE ELEMENT: "), 1) << captured();
  EXPECT_TRUE(said("NO MATCH FOR REFERENCE ELEMENT: NOPE"));
  EXPECT_TRUE(said("FOR SUPERPOSITION OF: S"));
  EXPECT_TRUE(said("ELEMENT DEFINED IN FILE: " + parse_context.file[1].full_name));

  sim_utils::out_io_buffer_reset();
  bp_com.do_superimpose = false;
  parser_check_superimpose_refs(lat);
  EXPECT_FALSE(said("NO MATCH"));
}

TEST_F(ParserBranches, WigglerWithAnOddPoleCountIsReported) {
  kesp_nav_test::make_line(lat, 4);
  const int keys[] = {wiggler, undulator, wiggler, wiggler};
  const int calc[] = {planar_model, helical_model, planar_model, kesp_standard};
  const double poles[] = {7, 8, 8.5, 7};
  for (int i = 0; i < 4; ++i) {
    ele_struct& e = lat.ele[static_cast<std::size_t>(i + 1)];
    e.key = keys[i];
    e.field_calc = calc[i];
    e.value[n_pole] = poles[i];
  }
  parser_wiggler_pole_check(lat);
  EXPECT_EQ(lines_with("!!!!! WARNING! WIGGLER: "), 2) << captured();
  EXPECT_TRUE(said("!!!!! WARNING! WIGGLER: E1"));
  EXPECT_TRUE(said("!!!!! WARNING! WIGGLER: E3"));
  EXPECT_EQ(lines_with("!!!!! DOES NOT HAVE AN EVEN NUMBER OF POLES!"), 2);
  EXPECT_EQ(lines_with("!!!!! THIS WILL BE PROBLEMATIC IF YOU ARE USING TAYLOR MAPS!"), 2);
  EXPECT_EQ(lines_with("!!!!! SEE THE KESP MANUAL FOR MORE DETAILS!"), 2);
  EXPECT_EQ(lines_with(std::string(64, '!')), 4);
}

TEST_F(ParserBranches, BranchLoopMakesForksDepthFirstAndStopsEndlessChains) {
  read("PARAMETER[E_TOT] = 1e9\nF1: FORK, TO_LINE = B1\nF2: FORK, TO_LINE = B2\nF3: FORK, TO_LINE = B3\n"
       "D: DRIFT, L = 1\nA: LINE = (F1, D, F3)\nB1: LINE = (F2, D)\nB2: LINE = (D, F1)\nB3: LINE = (D)\n"
       "C: LINE = (D)\nUSE, A, C\n");
  ASSERT_EQ(parser_check_tables(lat, ""), parser_stage_end::go_on);
  EXPECT_EQ(parser_make_branches(lat), parser_stage_end::go_on) << captured();
  std::vector<std::string> names;
  for (const branch_struct& b : lat.branch) names.push_back(b.name);
  // A fork to a branch that exists (F1 in B2) makes none.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B1", "B2", "B3", "C"}));
  // The second USE line has the lattice's species and no energy: branch 0's.
  EXPECT_EQ(lat.branch[4].ele[0].value[e_tot], 1e9);

  sim_utils::out_io_buffer_reset();
  read("PARAMETER[E_TOT] = 1e9\nF: FORK, TO_LINE = A, NEW_BRANCH = T\nD: DRIFT, L = 1\nA: LINE = (D, F)\nUSE, A\n");
  ASSERT_EQ(parser_check_tables(lat, ""), parser_stage_end::go_on);
  EXPECT_EQ(parser_make_branches(lat), parser_stage_end::end_release);
  EXPECT_TRUE(said("1000 BRANCHES GENERATED. LOOKS LIKE AN ENDLESS LOOP"));
  EXPECT_EQ(lat.branch.size(), 1000u);

  // Forks to a branch that exists count as attempts; those left over after
  // 1000 attempts are reported, not dropped.
  sim_utils::out_io_buffer_reset();
  read("PARAMETER[E_TOT] = 1e9\nF: FORK, TO_LINE = A\nD: DRIFT, L = 1\nA: LINE = (D, 1001*F)\nUSE, A\n");
  ASSERT_EQ(parser_check_tables(lat, ""), parser_stage_end::go_on);
  EXPECT_EQ(parser_make_branches(lat), parser_stage_end::end_release);
  EXPECT_TRUE(said("1000 BRANCHES GENERATED. LOOKS LIKE AN ENDLESS LOOP"));
  EXPECT_EQ(lat.branch.size(), 1u);
}

}  // namespace
