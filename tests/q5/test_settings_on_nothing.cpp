// A setting of "input.dat" that acts only on elements of some kind or name
// says so once when the lattice has none, in the run's output and in
// "log.dat"; where it acts, and in the bundled examples, nothing is said.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using whole_run::example_dir;
using whole_run::prepare_example;
using whole_run::run_directory_in;
using whole_run::run_in_child;

const std::string on_nothing = "it acts on nothing";

const auto& text_of = whole_run::file_text;

const auto& count = whole_run::occurrences;

const auto& fresh = whole_run::fresh_dir;

const std::vector<std::string> small = {"NMUONS = 5", "NTURNS = 1"};

std::vector<std::string> with(std::vector<std::string> items) {
  items.insert(items.begin(), small.begin(), small.end());
  return items;
}

// A setting given and the words its warning says after "input.dat, line N: ".
struct said_row {
  const char* item;
  const char* said;
};

// Runs the prepared `work` and checks that each row's warning is said once,
// on standard output and in "log.dat"; gives standard output.
std::string run_and_expect_each_once(const fs::path& work, std::span<const said_row> rows) {
  run_in_child(work, 0);
  const std::string out = text_of(work / "stdout.txt");
  const std::string log = text_of(run_directory_in(work) / "log.dat");
  for (const said_row& r : rows) {
    SCOPED_TRACE(r.item);
    EXPECT_EQ(count(out, ": " + std::string(r.said)), 1U) << out;
    EXPECT_EQ(count(log, ": " + std::string(r.said)), 1U) << log;
  }
  return out;
}

// The small ring has plain bends only: each of these settings acts on
// nothing there, and each is named once, with what it needs.
TEST(SettingsOnNothing, EachSettingWithoutItsElementsIsNamedOnce) {
  const fs::path work = fresh("small_ring");
  const said_row rows[] = {
      {"RF_QUAD(2)%AMP_H = 0.5",
       "RF_QUAD(2)%AMP_H: 5.000E-01: the modulation acts only on station 2's short section: a bend whose name holds "
       "QUAD2 and SHORT"},
      {"RF_QUAD(3)%AMP_V = 0.25", "RF_QUAD(3)%AMP_V: 2.500E-01: only station 2 is modulated"},
      {"B_RADIAL = 1e-4", "B_RADIAL: 1.000E-04: the radial field is part of the custom field of a bend"},
      {"KICKER_PARAMS%KICKER_FIELD = 0.02",
       "KICKER_PARAMS%KICKER_FIELD(1): 2.000E-02: it sets the elements whose "
       "name holds KICKER with kicker_id = 1"},
      {"KICKERCIRCUIT = 604", "KICKERCIRCUIT: 604: the kicker models are part of the custom field"},
      {"KICKER_PARAMS%DTFALL = 1e-8", "KICKER_PARAMS%DTFALL(1): 1.000E-08: a kicker's rise and fall both take"},
      {"QUADCIRCUIT = 1", "QUADCIRCUIT: 1: no computation reads it"},
      {"QUAD_PLATE = T", "QUAD_PLATE: given: the run sets it off"},
      {"SCRAPING_ON = T", "SCRAPING_ON: T: scraping ramps the plate grids"},
      {"INIT_QUAD_STEER = 0.1", "INIT_QUAD_STEER: 1.000E-01: the ramp's offsets act on the plate grids"},
      {"INF_END_DS = T", "INF_END_DS: T: it scatters in MARK_INFLECTOR_DS (tracking_method = custom)"},
      {"FIBERENERGYLOSS0 = T", "FIBERENERGYLOSS0: T: it acts in the elements whose name holds FIBER"},
      {"STEERING(3) = 'NO_SUCH'", "STEERING(3): \"NO_SUCH\": it names the element KICK(3) sets"},
      {"KICK(4) = 1e-3", "KICK(4): 1.000E-03: it is the kick of the element STEERING(4) names"},
      {"STEERING(5) = 'ARC'",
       "STEERING(5): \"ARC\": it names the element KICK(5) sets, and that element of the "
       "lattice file"},
      {"INFLECTOR_WIDTH = 0.02", "INFLECTOR_WIDTH: 2.000E-02: it is the aperture of the inflector's ends"},
      {"INFLECTOR_END_TARGET%X_MEAN = 0.01", "INFLECTOR_END_TARGET: given: it is the goal of the incident-orbit"},
      {"INF_APERTURE = 'k604'", "INF_APERTURE: \"k604\": no computation reads it"},
      {"FRINGE_FILE%NAME = 'grid.dat'", "FRINGE_FILE%NAME: \"grid.dat\": the grids are the custom field"},
      {"FRINGE_FILE%GRID_SPACING = 0.5", "FRINGE_FILE%GRID_SPACING: 5.000E-01: the grids are the custom field"},
      {"FRINGE_FILE%DGDX = 0.1", "FRINGE_FILE%DGDX: 1.000E-01: only the inflector's uniform model"},
      {"FRINGE_FILE%FLAG = 1", "FRINGE_FILE%FLAG: 1: no computation reads it"},
      {"INFLECTOR_FILE%TYPE = 4", "INFLECTOR_FILE%TYPE: 4: the grids are the custom field"},
      {"RF_QUAD(1)%FREQ_H = 1", "RF_QUAD(1)%FREQ_H: 1.000E+00: only station 2 is modulated"},
      {"RF_QUAD(1)%T_MAX = 1e-6", "RF_QUAD(1)%T_MAX: 1.000E-06: only station 2 is modulated"},
      {"TWISS%GAMMAX = 0.2", "TWISS%GAMMAX: 2.000E-01: the beam's gamma is (1 + alpha^2) / beta of TWISS%BETAX"},
      {"TWISS%GAMMAY = 0.05", "TWISS%GAMMAY: 5.000E-02: the beam's gamma is (1 + alpha^2) / beta of TWISS%BETAY"},
      {"RING_THETA = 0.1", "RING_THETA: 1.000E-01: the automatic bookkeeping it would switch off is off"},
  };
  std::vector<std::string> items;
  for (const auto& r : rows) items.emplace_back(r.item);
  // Two passes of a scan that sets the kickers' fall time: said once.
  for (const char* scan :
       {"LOOP = T", "VPARAM_ID = 9", "VPARAM_MIN = 1e-8", "VPARAM_MAX = 2e-8", "DELTA_VPARAM = 1e-8"})
    items.emplace_back(scan);
  prepare_example(work, with(items));
  const std::string out = run_and_expect_each_once(work, rows);
  EXPECT_EQ(count(out,
                  "VPARAM_ID: 9: the scan sets KICKER_PARAMS%DTFALL(2), but a kicker's rise and fall both "
                  "take KICKER_PARAMS%DTRISE (its DTRISE_AND_FALL): its passes are alike"),
            1U)
      << out;
  EXPECT_EQ(count(out, on_nothing), std::size(rows)) << out;
}

// The bundled examples give only settings that act.
TEST(SettingsOnNothing, TheExamplesSayNothing) {
  for (const char* example : {"q5_ring", "q5_storage_ring"}) {
    SCOPED_TRACE(example);
    const fs::path work = fresh(example);
    prepare_example(work, small, {}, example_dir(example));
    run_in_child(work, 0);
    const std::string out = text_of(work / "stdout.txt");
    EXPECT_EQ(out.find(on_nothing), std::string::npos) << out;
    EXPECT_EQ(out.find("acted on nothing"), std::string::npos) << out;
  }
}

// On the storage ring the custom-field bends take the radial field, the
// kicker models and the field errors: nothing is said of them; the RF
// modulation still finds no station-2 short section.
TEST(SettingsOnNothing, SettingsThatActAreNotNamed) {
  const fs::path work = fresh("storage_ring");
  prepare_example(work,
                  with({"B_RADIAL = 1e-6", "KICKERPLATES = 604", "KICKERFIELDTYPE = 1", "RF_QUAD(2)%AMP_H = 0.5",
                        "DELTA_B = 1e-3",
                        "ERROR_FIELDS = T",
                        "AZIMUTHAL_EXP_Z = 'example_bz_fourier.dat'", "AZIMUTHAL_EXP_R = 'example_br_fourier.dat'"}),
                  {}, example_dir("q5_storage_ring"));
  run_in_child(work, 0);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_EQ(count(out, on_nothing), 1U) << out;
  EXPECT_EQ(count(out, "RF_QUAD(2)%AMP_H: 5.000E-01: the modulation acts only on station 2's short section"), 1U)
      << out;
}

// Settings that act only with another setting, on the storage ring given a
// steering hkicker: each is named once, also in "log.dat". A kicker start
// time of -1 (from the kicker's position) for the absent kicker 4 is not.
TEST(SettingsOnNothing, SettingsThatNeedAnotherSettingAreNamed) {
  const fs::path work = fresh("needs_another");
  const said_row rows[] = {
      {"BETACROSSE_VERBOSE = T", "BETACROSSE_VERBOSE: T: it adds a file to the field-integrating tracker"},
      {"MAKE_MOVIE = T", "MAKE_MOVIE: T: the movie follows a single muon, and NMUONS is 5"},
      {"RF_QUAD(2)%FREQ_H = 1", "RF_QUAD(2)%FREQ_H: 1.000E+00: it shapes the modulation of station 2, and its AMP_H is 0"},
      {"RF_QUAD(2)%T_MAX = 1e-6",
       "RF_QUAD(2)%T_MAX: 1.000E-06: it shapes the modulation of station 2, and its AMP_H and AMP_V are 0"},
      {"RF_QUAD(3)%FREQ_V = 1", "RF_QUAD(3)%FREQ_V: 1.000E+00: only station 2 is modulated"},
      {"STEERING(2) = 'STEER1'", "STEERING(2): \"STEER1\": it names the element KICK(2) sets, and KICK(2) is 0"},
      {"KICKERFIELDTYPE = 2", "KICKERFIELDTYPE: 2: it chooses the field of the kicker plates other than KICKERPLATES = 1"},
      {"KICKERPULSEFILE = 'pulse.dat'", "KICKERPULSEFILE: \"pulse.dat\": it is read only by a KICKERCIRCUIT from 20150507"},
      // No circuit of this number: the kickers' pulse is 0 at every time.
      {"KICKERCIRCUIT = 5", "KICKERCIRCUIT: 5: no pulse has this number (the circuits 1, 317, 604, 20150328, 20150331 "
                            "and the dates from 20150507 on have one), so the kickers give no field: it acts on nothing"},
      {"KICKER_PARAMS%KICK_WIDTH(4) = 5e-8",
       "KICKER_PARAMS%KICK_WIDTH(4): 5.000E-08: it sets the pulse of the elements whose name holds KICKER with "
       "kicker_id = 4"},
      {"MUON_FILE = 'muons.dat'", "MUON_FILE: \"muons.dat\": the file is read only with CREATE_NEW_DISTRIBUTION = F"},
  };
  std::vector<std::string> items;
  for (const auto& r : rows) items.emplace_back(r.item);
  prepare_example(work, with(items), {}, example_dir("q5_storage_ring"));
  // The kicker map that KICKERFIELDTYPE = 2 reads (named by the kickers' descrip).
  std::ofstream(work / "map.dat") << "2 2\n-4.5 -2.0 0 1\n-4.5 2.0 0 1\n4.5 -2.0 0 1\n4.5 2.0 0 1\n";
  std::string lat = text_of(work / "q5_storage_ring.lat");
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{"RING: line = (ARC_A,", "STEER1: hkicker\nRING: line = (STEER1, ARC_A,"},
        {"  mat6_calc_method = tracking, fringe_type = none\nKICKER1",
         "  mat6_calc_method = tracking, fringe_type = none, descrip = \"map.dat\"\nKICKER1"}}) {
    ASSERT_NE(lat.find(from), std::string::npos) << from;
    lat.replace(lat.find(from), from.size(), to);
  }
  std::ofstream(work / "q5_storage_ring.lat") << lat;
  const std::string out = run_and_expect_each_once(work, rows);
  EXPECT_EQ(count(out, on_nothing), std::size(rows)) << out;
  EXPECT_EQ(out.find("KICKER_TSTART(4)"), std::string::npos) << out;
}

// The step of a scan given without LOOP acts on nothing: named once where it
// would make more than one pass (from 7 to 8 by 1 or 0.5), not where a scan
// too would make one (the examples' 1 from 0 to 0, or 2 from 7 to 8), nor
// where LOOP runs the scan.
TEST(SettingsOnNothing, AScanStepWithoutLoopIsNamedWhereItWouldMakePasses) {
  const std::string why = ": it is the step of the scan from VPARAM_MIN to VPARAM_MAX, which runs only with LOOP = T";
  struct step_case {
    std::vector<std::string> items;
    bool named;
  };
  const step_case cases[] = {
      {{"VPARAM_MIN = 7", "VPARAM_MAX = 8", "DELTA_VPARAM = 1"}, true},
      {{"VPARAM_MIN = 7", "VPARAM_MAX = 8", "DELTA_VPARAM = 0.5"}, true},
      {{"VPARAM_MIN = 7", "VPARAM_MAX = 8", "DELTA_VPARAM = 2"}, false},
      {{"LOOP = T", "VPARAM_ID = 1", "VPARAM_MIN = 7", "VPARAM_MAX = 8", "DELTA_VPARAM = 1"}, false},
  };
  int n = 0;
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.items.back() + (c.items.front() == "LOOP = T" ? ", LOOP" : ""));
    const fs::path work = fresh("step_" + std::to_string(++n));
    prepare_example(work, with(c.items), {}, example_dir("q5_ring"));
    run_in_child(work, 0);
    const std::string out = text_of(work / "stdout.txt");
    const std::string log = text_of(run_directory_in(work) / "log.dat");
    EXPECT_EQ(count(out, why), c.named ? 1U : 0U) << out;
    EXPECT_EQ(count(log, why), c.named ? 1U : 0U) << log;
    EXPECT_EQ(count(out, on_nothing), c.named ? 1U : 0U) << out;
  }
}

// A run of no muon and a run that writes the plot labels alone leave the
// ensemble's and the tracking's items unread: each mode says so once, on
// standard output and in "log.dat", not item by item; a run of muons does not.
TEST(SettingsOnNothing, ARunOfNoTrackingSaysSoOnce) {
  const std::string no_muon = "NMUONS: 0: the run sets up the ring";
  const std::string labels_only = "GNU_INPUT_ONLY: T: the run writes \"gnu_input.dat\"";
  struct mode_case {
    std::vector<std::string> items;
    std::string said;  // "" for none
  };
  const mode_case cases[] = {
      {{"NMUONS = 0", "NTURNS = 1", "PZDISTR = 'flat'", "TDISTR = 'FLAT'"}, no_muon},
      {{"NMUONS = 5", "NTURNS = 1", "GNU_INPUT_ONLY = T"}, labels_only},
      {{"NMUONS = 5", "NTURNS = 1"}, ""},
  };
  int n = 0;
  for (const mode_case& c : cases) {
    SCOPED_TRACE(c.items.front() + ", " + c.items.back());
    const fs::path work = fresh("mode_" + std::to_string(++n));
    prepare_example(work, c.items, {}, example_dir("q5_ring"));
    run_in_child(work, 0);
    const std::string out = text_of(work / "stdout.txt");
    const std::string log = text_of(run_directory_in(work) / "log.dat");
    for (const std::string& mode : {no_muon, labels_only}) {
      const std::size_t once = mode == c.said ? 1U : 0U;
      EXPECT_EQ(count(out, ": " + mode), once) << out;
      EXPECT_EQ(count(log, ": " + mode), once) << log;
    }
    EXPECT_EQ(out.find(on_nothing), std::string::npos) << out;
  }
}

// A scan that sets four kicker fields where the lattice has three kickers
// names the fourth alone: its passes differ. A scan of the fourth alone
// (its fall time, which never acts) has passes alike.
TEST(SettingsOnNothing, AScanNamesTheItemThatActsOnNothing) {
  for (const auto& [id, said] :
       {std::pair{"4", "the scan sets KICKER_PARAMS%KICKER_FIELD(4), but it sets the elements whose name holds KICKER "
                       "with kicker_id = 4, and the lattice file "},
        std::pair{"9", "the scan sets KICKER_PARAMS%DTFALL(4), but a kicker's rise and fall both take"}}) {
    SCOPED_TRACE(id);
    const fs::path work = fresh(std::string("scan") + id);
    prepare_example(work,
                    with({"LOOP = T", std::string("VPARAM_ID = ") + id, "VPARAM_MIN = 1", "VPARAM_MAX = 2",
                          "DELTA_VPARAM = 1"}),
                    {}, example_dir("q5_storage_ring"));
    run_in_child(work, 0);
    const std::string out = text_of(work / "stdout.txt");
    const std::size_t at = out.find(said);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    if (std::string(id) == "4") {
      EXPECT_NE(line.find(": that setting acts on nothing, the scan's others act"), std::string::npos) << line;
      EXPECT_EQ(out.find("its passes are alike"), std::string::npos) << out;
    } else {
      EXPECT_NE(line.find(": its passes are alike"), std::string::npos) << line;
    }
  }
}

// Station 2's short section computed by the custom field with electric
// multipoles takes the modulation: a muon's end differs from the run without
// it. So when its short setting is not given (it takes the long one's), and
// when its name holds QUAD2 and SHORT in another spelling.
TEST(SettingsOnNothing, TheModulationActsOnAnElectricShortSection) {
  for (const char* name : {"FOCUS_ELE_QUAD2_SHORT", "FOCUS_ELE_SHORT_QUAD2"}) {
    SCOPED_TRACE(name);
    std::string ends[2];
    for (const double amp : {0.0, 0.5}) {
      const fs::path work = fresh(std::string(name) + (amp == 0 ? "_off" : "_on"));
      prepare_example(work,
                      {"NMUONS = 1", "NTURNS = 3", "MUON_DECAY_ON = F",
                       "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 0.141, 0.141, 0.141, 0.141", "RF_QUAD(2)%FREQ_H = 1",
                       "RF_QUAD(2)%T_MAX = 1e-3", "RF_QUAD(2)%AMP_H = " + std::to_string(amp)},
                      // One muon reads no TWISS_REF, which would be warned of.
                      {"TWISS_REF"}, example_dir("q5_storage_ring"));
      // Electric quadrupoles of index 0.141: dE/dx = 0.141 beta c B0 / R0.
      std::string lat = text_of(work / "q5_storage_ring.lat");
      lat = std::regex_replace(lat, std::regex("FOCUS_ELE_Q([1-4])S"), "FOCUS_ELE_QUAD$1_SHORT");
      lat = std::regex_replace(lat, std::regex("FOCUS_ELE_Q([1-4])L"), "FOCUS_ELE_QUAD$1_LONG");
      lat = std::regex_replace(lat, std::regex("FOCUS_ELE_QUAD2_SHORT"), name);
      lat = std::regex_replace(lat, std::regex("x_angle = 0\n"), "x_angle = 0, b1_elec = 8.6e6\n");
      std::ofstream(work / "q5_storage_ring.lat") << lat;
      run_in_child(work, 0);
      if (amp != 0) {
        EXPECT_EQ(text_of(work / "stdout.txt").find(on_nothing), std::string::npos);
      }
      ends[amp == 0 ? 0 : 1] = text_of(run_directory_in(work) / "EndOfTracking_phase_space.dat");
      ASSERT_FALSE(ends[amp == 0 ? 0 : 1].empty());
    }
    EXPECT_NE(ends[0], ends[1]);
  }
}

// A grid written with z from the start of its element, as a user might,
// lies beyond the lookup's z (430 cm before it): it gives no field, which
// the run says at its end. Moved into the lookup's frame it is said of no more.
TEST(SettingsOnNothing, AGridLookedUpOnlyBeyondItsEndsIsNamed) {
  for (const double z0 : {0.0, -430.0}) {
    SCOPED_TRACE(z0);
    const fs::path work = fresh("grid" + std::to_string(static_cast<int>(z0)));
    prepare_example(work,
                    with({"FRINGE_FILE%NAME = 'grid.dat'", "FRINGE_FILE%TYPE = 2", "FRINGE_FILE%GRID_SPACING = 1"}));
    whole_run::make_grid_user(work / "q5_ring.lat");
    std::ofstream grid(work / "grid.dat");
    grid << "# x y z Bx By Bz\n";
    const double x0 = z0 == 0 ? 0.0 : 718.9;
    for (int z = 0; z <= 100; ++z)
      for (int y = 0; y <= 1; ++y)
        for (int x = -2; x <= 2; ++x) grid << x0 + x << ' ' << y << ' ' << z0 + z << " 0 1 0\n";
    grid.close();
    run_in_child(work, 0);
    const std::string out = text_of(work / "stdout.txt");
    const std::string said = "FRINGE_FILE%NAME: \"grid.dat\": every lookup of its grid fell beyond its ends in z";
    const std::string log = text_of(run_directory_in(work) / "log.dat");
    EXPECT_EQ(count(out, said), z0 == 0 ? 1U : 0U) << out;
    EXPECT_EQ(count(log, said), z0 == 0 ? 1U : 0U) << log;
    EXPECT_EQ(out.find(on_nothing), std::string::npos) << out;
  }
}

}  // namespace

namespace {

// `from` replaced by `to` in the lattice file `lat` (which must hold it).
void edit_lattice(const fs::path& lat, const std::string& from, const std::string& to) {
  std::string text = text_of(lat);
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  std::ofstream(lat) << text;
}

const std::string plain_quad_ring_from = "RING: line = (12*ARC)";
const std::string plain_quad_ring_to = "QUAD1_LONG: quadrupole, l = 0.1, k1 = 0\nRING: line = (QUAD1_LONG, 12*ARC)";

// A setting the run says acts on nothing, given where it acts on nothing:
// the run goes to its end with the results of the run without it.
struct inert_row {
  const char* example;
  const char* item;
  const char* said;
  bool plain_quad;  // the small ring given a plain quadrupole QUAD1_LONG
};

}  // namespace

TEST(SettingsOnNothing, ASettingThatActsOnNothingNeverStopsTheRun) {
  const inert_row rows[] = {
      {"q5_storage_ring", "KICKERFIELDTYPE = 2", "KICKERFIELDTYPE: 2: it chooses the field of the kicker plates", false},
      {"q5_ring", "SCRAPING_ON = T", "SCRAPING_ON: T: scraping ramps the plate grids", true},
      {"q5_ring", "ERROR_FIELDS = T", "ERROR_FIELDS: T: the field errors are added to the custom field", false},
  };
  for (const inert_row& r : rows) {
    SCOPED_TRACE(r.item);
    std::string ends[2];
    for (const bool given : {false, true}) {
      const fs::path work = fresh(std::string("inert_") + (given ? "on_" : "off_") + r.example);
      prepare_example(work, given ? with({r.item}) : small, {}, example_dir(r.example));
      if (r.plain_quad) edit_lattice(work / "q5_ring.lat", plain_quad_ring_from, plain_quad_ring_to);
      if (given) {
        const said_row said[] = {{r.item, r.said}};
        const std::string out = run_and_expect_each_once(work, said);
        EXPECT_EQ(count(out, on_nothing), 1U) << out;
      } else {
        run_in_child(work, 0);
      }
      ends[given ? 1 : 0] = text_of(run_directory_in(work) / "EndOfTracking_phase_space.dat");
    }
    ASSERT_FALSE(ends[0].empty());
    EXPECT_EQ(ends[0], ends[1]);
  }
}

// Where the kicker map is read (plates other than the uniform model) and no
// kicker's descrip names it, the run stops at once naming the element and
// its descrip.
TEST(SettingsOnNothing, AKickerMapNeededAndNotNamedIsRefusedNamingTheElement) {
  const fs::path work = fresh("kicker_map_missing");
  prepare_example(work, with({"KICKERPLATES = 604", "KICKERFIELDTYPE = 2"}), {}, example_dir("q5_storage_ring"));
  run_in_child(work, 1);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find("KICKERFIELDTYPE: 2 reads \"\" (the descrip of element KICKER1): names no file"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("cannot open"), std::string::npos) << out;
}

// A descrip that is the word none names no map, whether the lattice's set-up
// or the check at start-up meets it first.
TEST(SettingsOnNothing, AKickerMapDescripOfNoneNamesNoFile) {
  const fs::path work = fresh("kicker_map_none");
  prepare_example(work, with({"KICKERFIELDTYPE = 2", "KICKERPLATES = 604"}), {}, example_dir("q5_storage_ring"));
  whole_run::name_kicker_map(work / "q5_storage_ring.lat", " None ");
  run_in_child(work, 1);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_NE(out.find("KICKERFIELDTYPE: 2 reads \" None\" (the descrip of element KICKER1): names no file"),
            std::string::npos)
      << out;
}

// Plates other than the uniform model take the analytic field or the map:
// another field type has no field to kick with, refused before any result.
TEST(SettingsOnNothing, AKickerFieldTypeOfNoModelIsRefusedAtStartUp) {
  for (const int type : {0, 3, -2}) {
    const fs::path work = fresh("kicker_field_type_" + std::to_string(type + 2));
    prepare_example(work, with({"KICKERFIELDTYPE = " + std::to_string(type), "KICKERPLATES = 604"}), {},
                    example_dir("q5_storage_ring"));
    const std::string words = ": KICKERFIELDTYPE: " + std::to_string(type) +
                              ": the kickers' field is the analytic field (1) or a map (2) for plates other than "
                              "KICKERPLATES = 1, and KICKERPLATES is 604";
    // Parsed afresh, the lattice meets the kickers' field as it is set up;
    // read from its digested file (made by a run of the analytic field),
    // the check at start-up refuses it in the same words.
    for (const char* routine : {"fields", "check_run_on_lattice"}) {
      run_in_child(work, 1);
      EXPECT_TRUE(run_directory_in(work).empty()) << type;
      const std::string out = text_of(work / "stdout.txt");
      EXPECT_NE(out.find("] " + std::string(routine) + ":\n    input.dat, line "), std::string::npos) << out;
      EXPECT_NE(out.find(words), std::string::npos) << out;
      // input.dat alone is rewritten: a lattice file copied anew is parsed anew.
      const std::string input = text_of(work / "input.dat");
      const std::string item = "KICKERFIELDTYPE = " + std::to_string(type) + "\n";
      std::string analytic = input;
      analytic.replace(analytic.find(item), item.size(), "KICKERFIELDTYPE = 1\n");
      std::ofstream(work / "input.dat") << analytic;
      run_in_child(work, 0);
      fs::remove_all(run_directory_in(work));
      std::ofstream(work / "input.dat") << input;
    }
  }
}
