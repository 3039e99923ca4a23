// The lattice sanity check: one fault at a time in a small consistent
// lattice, compared line by line with the messages written out by hand.

#include <climits>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sanity_check_lattice.hpp"
#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/message_capture.hpp"

namespace {

using namespace kesp;
using k18_test::ix_ov;
using k18_test::ix_qs;

// Captured lines with each header reduced to its kind ("FATAL", "WARNING")
// and the message indent removed.
std::vector<std::string> normalised(const std::vector<std::string>& raw) {
  std::vector<std::string> out;
  for (const std::string& line : raw) {
    if (line.rfind("[FATAL | ", 0) == 0 && line.ends_with("] lat_sanity_check:")) {
      out.push_back("FATAL");
    } else if (line == "[WARNING] lat_sanity_check:") {
      out.push_back("WARNING");
    } else if (line.rfind("    ", 0) == 0) {
      out.push_back(line.substr(4));
    } else {
      out.push_back("UNEXPECTED: " + line);
    }
  }
  return out;
}

struct fault_case {
  const char* name;
  std::function<void(lat_struct&)> make_fault;
  std::vector<std::string> lines;
  bool err_flag;
};

class LatSanityCheck : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    k18_test::make_sanity_lattice(lat);
  }
  // Walls are shared records: releasing the lattice drops their links.
  void TearDown() override {
    deallocate_lat_pointers(lat);
    MessageCapture::TearDown();
  }
  std::vector<std::string> check(bool& err) {
    sim_utils::out_io_buffer_reset();
    err = !err;
    lat_sanity_check(lat, err);
    return normalised(lines());
  }
  lat_struct lat;
};

TEST_F(LatSanityCheck, CleanLatticeGivesNoLine) {
  // The slot layout the fault cases below rely on.
  ASSERT_EQ(lat.ele[ix_qs].name, "QS");
  ASSERT_EQ(lat.ele[ix_ov].name, "OV");
  ASSERT_EQ(lat.ele[ix_qs].ix_first_slave, 1);
  ASSERT_EQ(lat.ele[2].ic_first_lord, 1);
  ASSERT_EQ(lat.ele[3].ic_first_lord, 2);

  for (const bool start : {false, true}) {
    bool err = start;
    lat_sanity_check(lat, err);
    EXPECT_FALSE(err);
  }
  EXPECT_TRUE(lines().empty()) << captured();
}

TEST_F(LatSanityCheck, ReportsEachFaultExactly) {
  const std::vector<fault_case> cases = {
      {"Lcavity in a spare slot of a closed lattice",
       [](lat_struct& l) {
         l.param.geometry = closed;
         l.ele.emplace_back().key = lcavity;
       },
       {"WARNING", "THERE IS A LCAVITY BUT THE GEOMETRY IS NOT SET TO OPEN!"},
       false},
      {"beam-start direction 0", [](lat_struct& l) { l.beam_start.direction = 0; },
       {"FATAL", "BEAM_START DIRECTION IS NOT -1 NOR 1. IT IS: 0"}, true},
      {"branch out of order", [](lat_struct& l) { l.branch[1].ix_branch = 3; },
       {"FATAL", "BRANCH: RING", "IS OUT OF ORDER IN THE BRANCH(:) ARRAY 3"}, true},
      {"from-branch -2", [](lat_struct& l) { l.branch[1].ix_from_branch = -2; },
       {"FATAL", "BRANCH: RING", "HAS A IX_FROM_BRANCH INDEX OUT OF RANGE: -2"}, true},
      {"branch forking from a marker", [](lat_struct& l) { l.branch[1].ix_from_ele = 4; },
       {"FATAL", "BRANCH: RING", "HAS A FROM ELEMENT THAT IS NOT A BRANCH NOR A PHOTON_BRANCH ELEMENT: M1"}, true},
      {"fork aiming at its own branch", [](lat_struct& l) { l.ele[6].value[ix_to_branch] = 0; },
       {"FATAL", "ELEMENT: F1", "WHICH IS A: BRANCH OR PHOTON_BRANCH ELEMENT",
        "HAS A IX_TO_BRANCH INDEX OUT OF RANGE: 0"},
       true},
      {"quadrupole with SAD_Full fringe", [](lat_struct& l) { l.ele[2].value[fringe_type] = sad_full; },
       {"FATAL", "ELEMENT: Q1A  (2)", "WHICH IS A: Quadrupole", "HAS INVALID FRINGE_TYPE ATTRIBUTE: SAD_Full"},
       true},
      {"fringe type outside the name table", [](lat_struct& l) { l.ele[2].value[fringe_type] = 12; },
       {"FATAL", "ELEMENT: Q1A  (2)", "WHICH IS A: Quadrupole", "HAS INVALID FRINGE_TYPE ATTRIBUTE: 12"}, true},
      {"fringe type -0.5 rounds away from zero", [](lat_struct& l) { l.ele[2].value[fringe_type] = -0.5; },
       {"FATAL", "ELEMENT: Q1A  (2)", "WHICH IS A: Quadrupole", "HAS INVALID FRINGE_TYPE ATTRIBUTE: -1"}, true},
      {"field calculation 8 and tracking method 0",
       [](lat_struct& l) {
         l.ele[2].field_calc = 8;
         l.ele[2].tracking_method = 0;
       },
       {"FATAL", "ELEMENT: Q1A  (2)", "HAS FIELD_CALC SETTING OUT OF RANGE: 8",
        "FATAL", "ELEMENT: Q1A  (2)", "HAS TRACKING_METHOD SETTING OUT OF RANGE: 0"},
       true},
      {"electron gun after three elements of kinds other than Marker", [](lat_struct& l) {
         l.ele[4].key = e_gun;
         l.ele[4].tracking_method = time_runge_kutta;
       },
       {"FATAL", "ELEMENT: M1  (4)", "WHICH IS AN E_GUN CAN ONLY BE PRECEDED IN THE LATTICE BY MARKER ELEMENTS.",
        "FATAL", "ELEMENT: M1  (4)", "WHICH IS AN E_GUN CAN ONLY BE PRECEDED IN THE LATTICE BY MARKER ELEMENTS.",
        "FATAL", "ELEMENT: M1  (4)", "WHICH IS AN E_GUN CAN ONLY BE PRECEDED IN THE LATTICE BY MARKER ELEMENTS."},
       true},
      {"fringe type 2.5 rounds to Hard_edge_only", [](lat_struct& l) { l.ele[2].value[fringe_type] = 2.5; }, {},
       false},
      {"marker of negative length", [](lat_struct& l) { l.ele[4].value[kesp::l] = -0.1; },
       {"FATAL", "ELEMENT: M1  (4)", "WHICH IS NOT A DRIFT, PIPE, OR PATCH, HAS A NEGATIVE LENGTH."}, true},
      {"patch with two energy settings",
       [](lat_struct& l) {
         l.ele[5].value[e_tot_set] = 1e9;
         l.ele[5].value[p0c_set] = 1e9;
       },
       {"FATAL", "PATCH ELEMENT: P1  (5)", "HAS MORE THAN ONE OF E_TOT_OFFSET, E_TOT_SET AND P0C_SET NONZERO!"},
       true},
      {"element 1 with a wrong index", [](lat_struct& l) { l.ele[1].ix_ele = 5; },
       {"FATAL", "ELEMENT: D1", "HAS BAD %IX_ELE INDEX: 5  (0)", "SHOULD BE: 1"}, true},
      {"orientation 2", [](lat_struct& l) { l.ele[4].orientation = 2; },
       {"FATAL", "ELEMENT: M1 HAS BAD ORIENTATION VALUE: 2"}, true},
      {"opposite orientations back to back", [](lat_struct& l) { l.ele[3].orientation = -1; },
       {"WARNING", "ELEMENT: Q1A WITH ORIENTATION: 1",
        "WHICH IS NOT SEPARATED BY ELEMENTS OF ANY LENGTH FROM: Q1B WITH ORIENTATION: -1",
        "HAVE CONFOUNDING ORIENTATIONS! THIS IS NOT PHYSICAL."},
       false},
      {"long-range wake mode with negative Q",
       [](lat_struct& l) {
         l.ele[1].wake = std::make_unique<wake_struct>();
         l.ele[1].wake->lr.allocated = true;
         l.ele[1].wake->lr.v.resize(1);
         l.ele[1].wake->lr(1).q = -1;
       },
       {"FATAL", "ELEMENT: D1  (1)", "HAS LR wake (#1) with negative Q!    -1.0E+00"}, true},
      {"wall whose only section gives zero distance",
       [](lat_struct& l) {
         auto* walls = new wall3d_list(1);
         walls->front().section.allocated = true;
         walls->front().section.v.resize(1);
         walls->front().section(1).s = 0.3;
         l.ele[1].wall3d.reset(walls);
       },
       {"WARNING", "DISTANCE BETWEEN FIRST AND LAST WALL SECTIONS IS ZERO FOR ELEMENT: D1"}, false},
      {"super lord 1 mm longer than its slaves", [](lat_struct& l) { l.ele[ix_qs].value[kesp::l] += 1e-3; },
       {"FATAL", "SUPER_LORD: QS  (8)", "HAS LENGTH (+ POSSIBLE PADDING) OF:    1.0010000000",
        "WHICH IS NOT EQUAL TO THE SUM OF THE SLAVE LENGTHS    1.0000000000."},
       true},
      // Q1B's lord entry now names Q1A (slot 2), and the lord spans Q1A only.
      {"duplicate super slaves", [](lat_struct& l) { l.control(2).slave = l.control(1).slave; },
       {"FATAL", "SLAVE: Q1B  (3)", "HAS A %IX_SLAVE POINTER MISMATCH: 2", "AT:       2      2",
        "FATAL", "DUPLICATE SUPER_SLAVES:", "Q1A  (2)", "FOR SUPER_LORD: QS  (8)",
        "FATAL", "SUPER_LORD: QS  (8)", "HAS LENGTH (+ POSSIBLE PADDING) OF:    1.0000000000",
        "WHICH IS NOT EQUAL TO THE SUM OF THE SLAVE LENGTHS    0.5000000000."},
       true},
      // Slaves D2 then D1 wrap past the end of the line: nothing of length
      // lies between them, and they span 1.0 + (3.0 - 2.0).
      {"super lord wrapping past the end",
       [](lat_struct& l) { l.ele[kesp_test::add_super_lord(l, "SW", drift, {7, 1})].value[kesp::l] = 2.0; }, {},
       false},
      // Slaves D2 then Q1A: D1 lies between them; they span 1.5 + (3.0 - 2.0).
      {"super lord with an element of length between its slaves",
       [](lat_struct& l) { l.ele[kesp_test::add_super_lord(l, "SW", drift, {7, 2})].value[kesp::l] = 2.5; },
       {"FATAL", "CONSECUTIVE SUPER_SLAVES: D2, Q1A", "OF SUPER_LORD: SW  (10)",
        "HAS AN ELEMENT IN BETWEEN WITH NON-ZERO LENGTH:D1"},
       true},
      {"lord slots beyond the control table", [](lat_struct& l) { l.ele[ix_qs].ix_first_slave = 1000; },
       {"FATAL", "LORD: QS  (8)", "HAS IX_SLAVE INDEX OUT OF BOUNDS:  1000    2    0",
        "FATAL", "LORD: QS  (8)", "HAS IX_SLAVE INDEX OUT OF BOUNDS:  1000    2    0"},
       true},
      // Stored values at the ends of the int range: no sum of them may wrap.
      {"lord slots at the end of the int range", [](lat_struct& l) { l.ele[ix_qs].ix_first_slave = INT_MAX; },
       {"FATAL", "LORD: QS  (8)", "HAS IX_SLAVE INDEX OUT OF BOUNDS: *****    2    0",
        "FATAL", "LORD: QS  (8)", "HAS IX_SLAVE INDEX OUT OF BOUNDS: *****    2    0"},
       true},
      {"lord entries at the end of the int range",
       [](lat_struct& l) {
         l.ele[2].ic_first_lord = INT_MAX;
         l.ele[2].n_lord_overlap = INT_MAX;
       },
       {"FATAL", "SLAVE: Q1A  (2)", "HAS IC_LORD INDEX OUT OF BOUNDS: *****    1*****",
        "FATAL", "LORD: QS  (8)", "HAS A SLAVE: Q1A  (2)", "AND THE SLAVE HAS A BAD IC POINTER.",
        "FATAL", "LORD: QS  (8)", "HAS A SLAVE: Q1A  (2)", "AND THE SLAVE HAS NO CONTROL STRUCT POINTING TO THE LORD."},
       true},
      // Never looked at without lords, nor wrapped below the int range.
      {"an element without lords whose list starts at the lowest int",
       [](lat_struct& l) {
         l.ele[1].ic_first_lord = INT_MIN;
         l.ele[1].ix_first_slave = INT_MIN;
       },
       {}, false},
      {"slave entry naming control slot 0", [](lat_struct& l) { l.ic(1) = 0; },
       {"FATAL", "SLAVE: Q1A  (2)", "HAS IC INDEX OUT OF BOUNDS:     1    0",
        "FATAL", "LORD: QS  (8)", "HAS A SLAVE: Q1A  (2)", "AND THE SLAVE HAS A BAD CONTROL POINTER.",
        "FATAL", "LORD: QS  (8)", "HAS A SLAVE: Q1A  (2)", "AND THE SLAVE HAS NO CONTROL STRUCT POINTING TO THE LORD."},
       true},
      {"two field-overlap slots to one slave",
       [](lat_struct& l) {
         add_lattice_control_structs(l.ele[ix_qs], 0, 0, 2);
         const int c1 = l.ele[ix_qs].ix_first_slave + l.ele[ix_qs].n_slave;
         l.control(c1).slave = l.control(c1 + 1).slave = {7, 0};
         add_lattice_control_structs(l.ele[7], 0, 0, 0, 2);
         const int j1 = l.ele[7].ic_first_lord + l.ele[7].n_lord;
         l.ic(j1) = c1;
         l.ic(j1 + 1) = c1 + 1;
       },
       {"FATAL", "LORD: QS  (8)", "HAS MULTIPLE FIELD OVERLAP POINTERS TO SLAVE: D2  (7)"}, true},
      {"super slave with a wake", [](lat_struct& l) { l.ele[2].wake = std::make_unique<wake_struct>(); },
       {"FATAL", "SUPER_SLAVE: Q1A  (2)", "HAS ASSOCIATED %WAKE COMPONENT."}, true},
      {"mask whose first section is opaque",
       [](lat_struct& l) {
         l.ele[4].key = mask;
         auto* walls = new wall3d_list(1);
         walls->front().section.allocated = true;
         walls->front().section.v.resize(2);
         walls->front().section(1).type = opaque;
         walls->front().section(2).type = clear;
         l.ele[4].wall3d.reset(walls);
       },
       {"FATAL", "ELEMENT: M1  (4)", "WHICH IS A Mask", "MUST HAVE ITS FIRST SECTION BE OF TYPE CLEAR"}, true},
      {"bare crystal with only an entry graze angle",
       [](lat_struct& l) {
         l.ele[4].key = crystal;
         l.ele[4].value[graze_angle_in] = 0.1;
       },
       {"FATAL", "ELEMENT: M1  (4)", "WHICH IS A: Crystal", "CANNOT BE TRACKED BY TRACKING_METHOD = KESP_STANDARD: A POSITRON",
        "FATAL", "IF GRAZE_ANGLE_IN IS SET SO MUST GRAZE_ANGLE_OUT BE SET AND VICE VERSA.", "FOR ELEMENT: M1",
        "FATAL", "ELEMENT: M1", "SHOULD HAVE AN ASSOCIATED %PHOTON COMPONENT BUT IT DOES NOT!",
        "FATAL", "ELEMENT: M1", "DOES NOT HAVE ITS CRYSTAL_TYPE SET."},
       true},
      {"unknown slave status", [](lat_struct& l) { l.ele[1].slave_status = slice_slave; },
       {"FATAL", "ELEMENT: D1  (1)", "HAS UNKNOWN SLAVE_STATUS INDEX: 11"}, true},
      {"slave status outside the name table", [](lat_struct& l) { l.ele[7].slave_status = 99; },
       {"FATAL", "ELEMENT: D2  (7)", "HAS UNKNOWN SLAVE_STATUS INDEX: 99",
        "FATAL", "SLAVE: D2  (7)", "WITH SLAVE_STATUS: 99", "HAS A LORD: OV  (9)", "WITH LORD_STATUS: Overlay_Lord",
        "FATAL", "LORD: OV  (9)", "WITH LORD_STATUS: Overlay_Lord", "HAS A SLAVE: D2  (7)", "WITH SLAVE_STATUS: 99"},
       true},
      {"second girder lord under the default geometry hook",
       [](lat_struct& l) {
         for (const char* name : {"G1", "G2"}) {
           const int g = kesp_test::add_lord(l, name, girder, girder_lord);
           kesp_test::attach(l, g, 1, minor_slave);
         }
       },
       {"FATAL", "SLAVE: D1  (1)", "HAS MORE THAN ONE GIRDER_LORD."}, true},
  };

  for (const fault_case& fc : cases) {
    SCOPED_TRACE(fc.name);
    lat = lat_struct();
    k18_test::make_sanity_lattice(lat);
    fc.make_fault(lat);
    // A key changed by the fault needs its fringe model too.
    k18_test::set_fringe_defaults(lat);
    bool err = false;
    EXPECT_EQ(check(err), fc.lines);
    EXPECT_EQ(err, fc.err_flag);
  }
}

TEST_F(LatSanityCheck, StopsOnlyAfterPrintingEveryFault) {
  lat.ele[4].value[kesp::l] = -0.1;
  lat.ele[2].value[fringe_type] = sad_full;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        sim_utils::out_io_com.to_terminal = true;
        bool err = false;
        lat_sanity_check(lat, err);
      },
      testing::ExitedWithCode(EXIT_FAILURE),
      "ELEMENT: Q1A  \\(2\\).*SAD_Full.*ELEMENT: M1  \\(4\\).*NEGATIVE LENGTH.*ERR_EXIT");
}

}  // namespace
