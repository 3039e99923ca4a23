// Every item of "input.dat", tried as a user would: given where it acts, a
// result file changes; given where it cannot act, one warning names it (on
// standard output and in "log.dat") and the results are those of the run
// without it; a value it cannot compute with is refused at start-up naming
// it; at its documented edges the run goes on. Left out, each keeps its
// default: the bundled examples themselves.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

// The result files of a run directory by name; the files that show the
// settings (the copy of the configuration, its echo, the run header, the
// plot labels) and the log differ by the item itself.
std::map<std::string, std::string> results_of(const fs::path& run_dir) {
  std::map<std::string, std::string> files;
  if (run_dir.empty()) return files;
  for (const auto& e : fs::directory_iterator(run_dir)) {
    const std::string name = e.path().filename().string();
    if (name == "input.dat" || name == "input_data.dat" || name == "log.dat" || name == "header.dat" ||
        name == "gnu_input.dat")
      continue;
    files[name] = file_text(e.path());
  }
  return files;
}

// The names of the files that differ between two runs' results, or that
// only one of them has.
std::vector<std::string> differing(const std::map<std::string, std::string>& a,
                                   const std::map<std::string, std::string>& b) {
  std::vector<std::string> names;
  for (const auto& [name, text] : a)
    if (const auto it = b.find(name); it == b.end() || it->second != text) names.push_back(name);
  for (const auto& [name, text] : b)
    if (!a.contains(name)) names.push_back(name);
  return names;
}

enum class expect { acts, on_nothing, refused, taken, warned };

struct item_row {
  const char* example;  // "q5_ring" (plain bends) or "q5_storage_ring"
  std::vector<std::string> items;
  expect what;
  // on_nothing: the item as its warning names it; refused, warned: what the
  // refusal or the warning says after "input.dat, line N: "; taken: nothing.
  const char* said;
};

const char* const ring = "q5_ring";
const char* const storage = "q5_storage_ring";

const std::vector<std::string> small = {"NMUONS = 5", "NTURNS = 2"};

// clang-format off
const item_row rows[] = {
    // Run, lattice and files.
    {ring, {"NTURNS = 3"}, expect::acts, ""},
    {ring, {"NMUONS = 6"}, expect::acts, ""},
    {ring, {"SEED = 7"}, expect::acts, ""},
    {ring, {"SPIN_TRACKING_ON = F"}, expect::acts, ""},
    {ring, {"MUON_DECAY_ON = F"}, expect::acts, ""},
    {ring, {"SAVE_ELEMENT_BY_ELEMENT_INFO = F"}, expect::acts, ""},
    {ring, {"WRITE_PHASE_SPACE_FILE = T"}, expect::acts, ""},
    {ring, {"TWISS_FILE = T"}, expect::acts, ""},
    {ring, {"TIME_BIN_WIDTH = 1e-8"}, expect::acts, ""},
    {ring, {"INT_BETACROSSE = T"}, expect::acts, ""},
    {ring, {"GNU_INPUT_ONLY = T"}, expect::acts, ""},
    {ring, {"NEW_FILE = 'snap'"}, expect::acts, ""},
    {ring, {"NTURNS = -1"}, expect::refused, "NTURNS: -1"},
    {ring, {"NMUONS = -3"}, expect::refused, "NMUONS: -3"},
    {ring, {"TIME_BIN_WIDTH = 0"}, expect::taken, ""},
    {ring, {"NTURNS = 0"}, expect::taken, ""},
    {ring, {"NEW_FILE = 'a/b'"}, expect::refused, "NEW_FILE"},
    {ring, {"QUAD_PLATE = T"}, expect::on_nothing, "QUAD_PLATE"},
    {ring, {"MAKE_MOVIE = T"}, expect::on_nothing, "MAKE_MOVIE"},
    {ring, {"BETACROSSE_VERBOSE = T"}, expect::on_nothing, "BETACROSSE_VERBOSE"},
    {ring, {"MUON_FILE = 'muons.dat'"}, expect::on_nothing, "MUON_FILE"},
    // The ensemble.
    {ring, {"TDISTR = 'FLAT'", "TSIGMA = 0"}, expect::acts, ""},  // TSIGMA: GAUS alone
    {ring, {"TLENGTH = 5e-9"}, expect::acts, ""},
    {ring, {"TSIGMA = 5e-9"}, expect::acts, ""},
    {ring, {"PZDISTR = 'flat'", "PZSIGMA = 0"}, expect::acts, ""},  // PZSIGMA: gaus alone
    {ring, {"PZ = 0.0005"}, expect::acts, ""},
    {ring, {"PZSIGMA = 0.0005"}, expect::acts, ""},
    {ring, {"EPSDISTR = 'flat'"}, expect::acts, ""},
    {ring, {"EPSX = 2e-6"}, expect::acts, ""},
    {ring, {"EPSY = 2e-6"}, expect::acts, ""},
    {ring, {"TDISTR = 'XX'"}, expect::refused, "TDISTR"},
    {ring, {"PZDISTR = 'xx'"}, expect::refused, "PZDISTR"},
    {ring, {"EPSDISTR = 'xx'"}, expect::refused, "EPSDISTR"},
    {ring, {"PZ = 1.5"}, expect::refused, "PZ: 1.5"},
    {ring, {"PZ = 1"}, expect::taken, ""},
    {ring, {"EPSX = 1e-3"}, expect::taken, ""},
    {ring, {"EPSX = 2e-3"}, expect::warned, "EPSX: 2.000E-03: an emittance lies in [0, 1E-3] m rad"},
    // Twiss functions and offsets.
    {ring, {"TWISS%BETAX = 8"}, expect::acts, ""},
    {ring, {"TWISS%BETAY = 20"}, expect::acts, ""},
    {ring, {"TWISS%ALPHAX = 0.1"}, expect::acts, ""},
    {ring, {"TWISS%ALPHAY = 0.1"}, expect::acts, ""},
    {ring, {"TWISS%ETAX = 7"}, expect::acts, ""},
    {ring, {"TWISS%ETAPX = 0.01"}, expect::acts, ""},
    {ring, {"TWISS%ETAY = 0.01"}, expect::acts, ""},
    {ring, {"TWISS%ETAPY = 0.001"}, expect::acts, ""},
    {ring, {"TWISS%GAMMAX = 0.2"}, expect::on_nothing, "TWISS%GAMMAX"},
    {ring, {"TWISS%GAMMAY = 0.05"}, expect::on_nothing, "TWISS%GAMMAY"},
    {ring, {"TWISS%GAMMAX = -1"}, expect::warned, "TWISS%GAMMAX: -1.000E+00: a gamma lies in [0, 1E+06] 1/m"},
    {ring, {"RING_TWISS = 'none'"}, expect::acts, ""},
    {ring, {"INITIAL_OFFSETS%X_MEAN = 0.001"}, expect::acts, ""},
    {ring, {"INITIAL_OFFSETS%PXMEAN = 0.0001"}, expect::acts, ""},
    {ring, {"INITIAL_OFFSETS%PZMEAN = 0.001"}, expect::acts, ""},
    {ring, {"INITIAL_OFFSETS_REF%X_MEAN = 0.001"}, expect::acts, ""},
    {ring, {"INITIAL_OFFSETS%PZMEAN = -1"}, expect::refused, "INITIAL_OFFSETS%PZMEAN: -1"},
    // Inflector and injection line.
    {ring, {"INFLECTOR_ANGLE = 0.01"}, expect::acts, ""},
    {ring, {"INFLECTOR_ANGLE = 1"}, expect::refused, "INFLECTOR_ANGLE: 1"},
    {ring, {"INFLECTOR_FIELD = 0.01"}, expect::acts, ""},
    {ring, {"START_TRACKING_AT_INFLECTOR_EXIT = T"}, expect::acts, ""},
    {ring, {"INFLECTOR_WIDTH = 0.02"}, expect::on_nothing, "INFLECTOR_WIDTH"},
    {ring, {"INF_APERTURE = 'k604'"}, expect::on_nothing, "INF_APERTURE"},
    {ring, {"INF_END_US = T"}, expect::on_nothing, "INF_END_US"},
    {ring, {"INF_END_DS = T"}, expect::on_nothing, "INF_END_DS"},
    {ring, {"ENERLOSS = T"}, expect::on_nothing, "ENERLOSS"},
    {ring, {"INFLECTOR_END_TARGET%X_MEAN = 0.01"}, expect::on_nothing, "INFLECTOR_END_TARGET"},
    {ring, {"FRINGE_FILE%NAME = 'grid.dat'"}, expect::on_nothing, "FRINGE_FILE%NAME"},
    {ring, {"INFLECTOR_FILE%NAME = 'grid.dat'"}, expect::on_nothing, "INFLECTOR_FILE%NAME"},
    {ring, {"FRINGE_FILE%TYPE = 2"}, expect::on_nothing, "FRINGE_FILE%TYPE"},
    {ring, {"INFLECTOR_FILE%TYPE = 4"}, expect::on_nothing, "INFLECTOR_FILE%TYPE"},
    {ring, {"FRINGE_FILE%GRID_SPACING = 0.5"}, expect::on_nothing, "FRINGE_FILE%GRID_SPACING"},
    {ring, {"INFLECTOR_FILE%DGDX = 0.1"}, expect::on_nothing, "INFLECTOR_FILE%DGDX"},
    {ring, {"FRINGE_FILE%FLAG = 1"}, expect::on_nothing, "FRINGE_FILE%FLAG"},
    {ring, {"FRINGE_FILE%GRID_SPACING = 2"}, expect::on_nothing, "FRINGE_FILE%GRID_SPACING"},  // no grid is read
    // Kickers.
    {storage, {"KICKER_PARAMS%KICKER_FIELD = 0.03, 0.03, 0.03, 0"}, expect::acts, ""},
    {storage, {"KICKER_PARAMS%KICK_WIDTH = 90e-9, 90e-9, 90e-9, 0"}, expect::acts, ""},
    {storage, {"KICKER_PARAMS%DTRISE = 25e-9, 25e-9, 25e-9, 0"}, expect::acts, ""},
    {storage, {"KICKER_TSTART = 1e-8, 1e-8, 1e-8, -1"}, expect::acts, ""},
    {storage, {"KICKERPLATES = 604"}, expect::acts, ""},
    {storage, {"KICKERCIRCUIT = 1", "KICKER_PARAMS%DTRISE = 4*0"}, expect::acts, ""},  // DTRISE: 604 alone
    {storage, {"KICKER_PARAMS%DTFALL = 1e-8"}, expect::on_nothing, "KICKER_PARAMS%DTFALL(1)"},
    {storage, {"KICKERFIELDTYPE = 2"}, expect::on_nothing, "KICKERFIELDTYPE"},
    {storage, {"KICKERPULSEFILE = 'pulse.dat'"}, expect::on_nothing, "KICKERPULSEFILE"},
    {ring, {"KICKER_PARAMS%KICKER_FIELD = 0.02"}, expect::on_nothing, "KICKER_PARAMS%KICKER_FIELD(1)"},
    {ring, {"KICKERPLATES = 604"}, expect::on_nothing, "KICKERPLATES"},
    {ring, {"KICKERCIRCUIT = 604"}, expect::on_nothing, "KICKERCIRCUIT"},
    {storage, {"KICKER_PARAMS%KICK_WIDTH = -1e-9"}, expect::refused, "KICKER_PARAMS%KICK_WIDTH(1): -1"},
    // Electrostatic quadrupoles.
    {ring, {"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 0.1"}, expect::on_nothing, "QUAD_PARAMS"},
    {ring, {"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 50"}, expect::warned,
     "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX(1): 5.000E+01: a field index lies in [-10, 10]"},
    {ring, {"B_RADIAL = 20"}, expect::warned, "B_RADIAL: 2.000E+01: a radial field lies in [-10, 10] T"},
    {storage, {"KICKER_PARAMS%KICKER_FIELD(1) = 20"}, expect::warned, "KICKER_PARAMS%KICKER_FIELD(1): 2.000E+01: a peak field lies in"},
    {ring, {"QUADPLATES = 604"}, expect::on_nothing, "QUADPLATES"},
    {ring, {"QUADCIRCUIT = 2"}, expect::on_nothing, "QUADCIRCUIT"},
    {ring, {"QUADFIELDTYPE = 2"}, expect::on_nothing, "QUADFIELDTYPE"},
    {ring, {"SCRAPING_ON = T"}, expect::on_nothing, "SCRAPING_ON"},
    {ring, {"INIT_QUAD_FOCUS = 0.1"}, expect::on_nothing, "INIT_QUAD_FOCUS"},
    {ring, {"INIT_QUAD_STEER = 0.1"}, expect::on_nothing, "INIT_QUAD_STEER"},
    {ring, {"QUAD_RAMP_START_TIME = 1e-6"}, expect::on_nothing, "QUAD_RAMP_START_TIME"},
    {ring, {"QUAD_RAMP_END_TIME = 1e-6"}, expect::on_nothing, "QUAD_RAMP_END_TIME"},
    // RF quadrupole modulation.
    {ring, {"RF_QUAD(1)%AMP_H = 0.5"}, expect::on_nothing, "RF_QUAD(1)%AMP_H"},
    {ring, {"RF_QUAD(1)%FREQ_H = 1"}, expect::on_nothing, "RF_QUAD(1)%FREQ_H"},
    {ring, {"RF_QUAD(1)%PHI_H = 1"}, expect::on_nothing, "RF_QUAD(1)%PHI_H"},
    {ring, {"RF_QUAD(1)%T_MAX = 1e-6"}, expect::on_nothing, "RF_QUAD(1)%T_MAX"},
    {ring, {"RF_QUAD(2)%AMP_V = 0.5"}, expect::on_nothing, "RF_QUAD(2)%AMP_V"},
    {ring, {"RF_QUAD(2)%FREQ_V = 1"}, expect::on_nothing, "RF_QUAD(2)%FREQ_V"},
    {ring, {"RF_QUAD(4)%PHI_V = 1"}, expect::on_nothing, "RF_QUAD(4)%PHI_V"},
    // Ring fields, steering and field errors.
    {storage, {"B_RADIAL = 1e-5"}, expect::acts, ""},
    {storage, {"DELTA_B = 1e-3"}, expect::acts, ""},
    {storage, {"ERROR_FIELDS = T", "AZIMUTHAL_EXP_Z = 'example_bz_fourier.dat'",
               "AZIMUTHAL_EXP_R = 'example_br_fourier.dat'"}, expect::acts, ""},
    {ring, {"B_RADIAL = 1e-4"}, expect::on_nothing, "B_RADIAL"},
    {ring, {"DELTA_B = 1e-3"}, expect::acts, ""},  // the spins' precession
    {ring, {"DELTA_B = -1"}, expect::refused, "DELTA_B: -1"},
    {ring, {"RING_THETA = 0.1"}, expect::on_nothing, "RING_THETA"},
    {ring, {"ERROR_FIELDS = T"}, expect::on_nothing, "ERROR_FIELDS"},
    {ring, {"AZIMUTHAL_EXP_Z = 'bz.dat'"}, expect::on_nothing, "AZIMUTHAL_EXP_Z"},
    {ring, {"AZIMUTHAL_EXP_R = 'br.dat'"}, expect::on_nothing, "AZIMUTHAL_EXP_R"},
    {ring, {"STEERING(1) = 'NO_SUCH'"}, expect::on_nothing, "STEERING(1)"},
    {ring, {"KICK(2) = 1e-4"}, expect::on_nothing, "KICK(2)"},
    {ring, {"FIBERSCATTER0 = T"}, expect::on_nothing, "FIBERSCATTER0"},
    {ring, {"FIBERENERGYLOSS0 = T"}, expect::on_nothing, "FIBERENERGYLOSS0"},
    // Scans.
    {ring, {"LOOP = T", "VPARAM_ID = 1", "VPARAM_MIN = 7", "VPARAM_MAX = 8", "DELTA_VPARAM = 1"}, expect::acts, ""},
    {ring, {"LOOP = T", "VPARAM_ID = 1", "VPARAM_MIN = 7", "VPARAM_MAX = 8", "DELTA_VPARAM = 0"}, expect::refused,
     "DELTA_VPARAM"},
    {ring, {"VPARAM_CBO_TURNS = 0"}, expect::refused, "VPARAM_CBO_TURNS: 0"},
    {ring, {"LOOP = T"}, expect::acts, ""},  // a scan of nothing: one pass and its summary
    {ring, {"VPARAM_ID = 3"}, expect::on_nothing, "VPARAM_ID"},
    {ring, {"TWISS_REF = 'center'"}, expect::acts, ""},
    {ring, {"TWISS%PHIX = 0.5"}, expect::acts, ""},
    {ring, {"INJ_MATRIX_TRACKING = T"}, expect::acts, ""},
    {ring, {"INITIAL_OFFSETS%Y_MEAN = 0.001"}, expect::acts, ""},
    {ring, {"INITIAL_OFFSETS_REF%TMEAN = 1e-9"}, expect::acts, ""},
    {ring, {"INITIAL_OFFSETS%TMEAN = 1e-3"}, expect::acts, ""},  // the start z
    {ring, {"CREATE_NEW_DISTRIBUTION = F"}, expect::refused, "CREATE_NEW_DISTRIBUTION = F takes the ensemble"},
    {storage, {"KICKERPLATES = 317"}, expect::acts, ""},
    {storage, {"KICKERCIRCUIT = 317", "KICKER_PARAMS%DTRISE = 4*0", "KICKER_PARAMS%KICK_WIDTH = 4*0"}, expect::acts, ""},
};
// clang-format on

TEST(InputItems, EachItemActsWarnsOrIsRefusedByName) {
  std::map<std::string, std::map<std::string, std::string>> baseline;
  for (const char* example : {ring, storage}) {
    const fs::path work = test_support::test_temp_dir() / (std::string("items_base_") + example);
    fs::remove_all(work);
    prepare_example(work, small, {}, example_dir(example));
    run_in_child(work, 0);
    const std::string out = file_text(work / "stdout.txt");
    // Left out, every item keeps its default and nothing is warned of.
    EXPECT_EQ(out.find("acts on nothing"), std::string::npos) << out;
    baseline[example] = results_of(run_directory_in(work));
    ASSERT_FALSE(baseline[example].empty()) << example;
  }
  int n = 0;
  for (const item_row& r : rows) {
    std::string label = r.example;
    for (const std::string& i : r.items) label += " " + i;
    SCOPED_TRACE(label);
    const fs::path work = test_support::test_temp_dir() / ("items_" + std::to_string(++n));
    fs::remove_all(work);
    std::vector<std::string> items = small;
    items.insert(items.end(), r.items.begin(), r.items.end());
    prepare_example(work, items, {}, example_dir(r.example));
    run_in_child(work, r.what == expect::refused ? 1 : 0);
    const std::string out = file_text(work / "stdout.txt");
    const fs::path run_dir = run_directory_in(work);
    switch (r.what) {
      case expect::acts:
        EXPECT_EQ(out.find("acts on nothing"), std::string::npos) << out;
        EXPECT_FALSE(differing(results_of(run_dir), baseline[r.example]).empty());
        break;
      case expect::on_nothing: {
        const std::string log = file_text(run_dir / "log.dat");
        const std::string named = ": " + std::string(r.said) + ": ";
        EXPECT_EQ(occurrences(out, "acts on nothing"), 1U) << out;
        std::size_t at = out.find(named);
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_NE(out.substr(at, out.find('\n', at) - at).find("acts on nothing"), std::string::npos) << out;
        EXPECT_EQ(occurrences(log, "acts on nothing"), 1U) << log;
        EXPECT_NE(log.find(named), std::string::npos) << log;
        EXPECT_EQ(differing(results_of(run_dir), baseline[r.example]), std::vector<std::string>{});
        break;
      }
      case expect::refused:
        EXPECT_NE(out.find(": " + std::string(r.said)), std::string::npos) << out;
        EXPECT_NE(out.find("input.dat, line "), std::string::npos) << out;
        break;
      case expect::taken:
        EXPECT_EQ(out.find("acts on nothing"), std::string::npos) << out;
        EXPECT_FALSE(run_dir.empty());
        break;
      case expect::warned: {
        const std::string log = file_text(run_dir / "log.dat");
        for (const std::string* text : {&out, &log}) {
          const std::size_t at = text->find("[WARNING] validate_input_dat");
          ASSERT_NE(at, std::string::npos) << *text;
          EXPECT_NE(text->find("input.dat, line ", at), std::string::npos) << *text;
          EXPECT_NE(text->find(": " + std::string(r.said), at), std::string::npos) << *text;
        }
        EXPECT_NE(log.find("run completed: every result file written and closed"), std::string::npos) << log;
        break;
      }
    }
  }
}

// A grid file read needs its layout and a spacing that places points: left
// out (0), or placing none, each is refused at start-up by its name, on one
// line that names one place of input.dat: the member's.
TEST(InputItems, AGridReadWithoutItsLayoutOrSpacingIsRefusedNamingTheItem) {
  int n = 0;
  const std::string reader = ", and an element of the custom field looks the injection line's field up in the grid of "
                             "\"grid.dat\"";
  for (const auto& [given, named] :
       {std::pair{"FRINGE_FILE%TYPE = 2", "FRINGE_FILE%GRID_SPACING (not given in &INPUT): 0.000E+00: a grid spacing "
                                          "lies in (0, 1] cm" + reader},
        std::pair{"FRINGE_FILE%GRID_SPACING = 1", "FRINGE_FILE%TYPE (not given in &INPUT): 0: a grid's layout code lies "
                                                  "in 1..4" + reader},
        std::pair{"FRINGE_FILE = 'grid.dat', 2, 0, 2, 0", "input.dat, line 28: FRINGE_FILE%GRID_SPACING: 2.000E+00: a "
                                                          "grid spacing lies in (0, 1] cm" + reader},
        std::pair{"FRINGE_FILE = 'grid.dat', 1, 0, 7, 0", "input.dat, line 28: FRINGE_FILE%TYPE: 7: a grid's layout code "
                                                          "lies in 1..4" + reader},
        std::pair{"FRINGE_FILE = 'grid.dat', -1e-3, 0, 2, 0", "FRINGE_FILE%GRID_SPACING: -1.000E-03: a grid spacing lies "
                                                              "in (0, 1] cm" + reader},
        std::pair{"FRINGE_FILE = 'grid.dat', 4e-10, 0, 2, 0",
                  "FRINGE_FILE%GRID_SPACING: 4.000E-10: a grid spacing below 1/2147483647 cm places more points a cm "
                  "than an int counts" + reader}}) {
    SCOPED_TRACE(given);
    const fs::path work = fresh_dir("grid_members_" + std::to_string(++n));
    prepare_example(work, {"NMUONS = 5", "NTURNS = 1", "FRINGE_FILE%NAME = 'grid.dat'", given});
    // The grids are looked up by a custom-field drift of the injection line.
    whole_run::make_grid_user(work / "q5_ring.lat");
    std::ofstream(work / "grid.dat") << "# x y z Bx By Bz\n0 0 0 0 1 0\n1 0 0 0 1 0\n0 1 0 0 1 0\n1 1 0 0 1 0\n";
    run_in_child(work, 1);
    const std::string out = file_text(work / "stdout.txt");
    const std::size_t at = out.find(named);
    ASSERT_NE(at, std::string::npos) << out;
    const std::size_t from = out.rfind('\n', at) + 1;
    const std::string line = out.substr(from, out.find('\n', at) - from);
    EXPECT_EQ(occurrences(line, "input.dat"), 1u) << line;
    EXPECT_TRUE(run_directory_in(work).empty()) << "refused before any result";
  }
}

}  // namespace

namespace {

using namespace whole_run;

// An item that the distribution or pulse its selector names does not read,
// given: one warning names it, where it stands, and why; the results are
// those of the run with it at 0 (or left out).
struct unread_row {
  const char* example;
  std::vector<std::string> settings;  // both runs
  std::vector<std::string> left_out;  // lines of the example both runs drop
  std::string item;                   // the second run only
  std::string said;                   // after "input.dat, line N: "
  std::pair<std::string, std::string> lattice_edit = {};  // a text of the lattice file replaced, both runs
};

void expect_unread_items_warned(const std::vector<unread_row>& rows, const std::string& tag) {
  int n = 0;
  for (const unread_row& r : rows) {
    SCOPED_TRACE(r.item);
    std::map<std::string, std::string> without;
    for (const bool given : {false, true}) {
      const fs::path work = fresh_dir("unread_" + tag + std::to_string(++n));
      std::vector<std::string> items = {"NMUONS = 4", "NTURNS = 1"};
      items.insert(items.end(), r.settings.begin(), r.settings.end());
      if (given) items.push_back(r.item);
      prepare_example(work, items, r.left_out, example_dir(r.example));
      if (const auto& [from, to] = r.lattice_edit; !from.empty()) {
        const fs::path lat = work / (std::string(r.example) + ".lat");
        std::string text = file_text(lat);
        ASSERT_NE(text.find(from), std::string::npos) << from;
        std::ofstream(lat) << text.replace(text.find(from), from.size(), to);
      }
      run_in_child(work, 0);
      const std::string out = file_text(work / "stdout.txt");
      const fs::path run_dir = run_directory_in(work);
      const std::string log = file_text(run_dir / "log.dat");
      if (!given) {
        EXPECT_EQ(out.find(r.said.substr(0, r.said.find(':') + 1)), std::string::npos) << out;
        without = results_of(run_dir);
        continue;
      }
      for (const std::string* text : {&out, &log}) {
        EXPECT_EQ(occurrences(*text, ": " + r.said), 1U) << *text;
        const std::size_t at = text->find(": " + r.said);
        if (at == std::string::npos) continue;
        // One place, the item's own, at the head of its line.
        const std::size_t from = text->rfind('\n', at) + 1;
        const std::string line = text->substr(from, text->find('\n', at) - from);
        EXPECT_EQ(line.find("input.dat, line "), 4U) << line;
        EXPECT_TRUE(line.ends_with(": it acts on nothing")) << line;
      }
      EXPECT_EQ(differing(results_of(run_dir), without), std::vector<std::string>{});
    }
  }
}

TEST(InputItems, AnEnsembleItemItsDistributionDoesNotReadIsWarnedOf) {
  expect_unread_items_warned(
      {{ring, {"TDISTR = 'FLAT'", "TSIGMA = 0"}, {}, "TSIGMA = 3e-9",
        "TSIGMA: 3.000E-09: it is the rms time of TDISTR = GAUS alone, and TDISTR is \"FLAT\""},
       {ring, {"TDISTR = 'K317'", "TSIGMA = 0", "TLENGTH = 0"}, {}, "TLENGTH = 5e-8",
        "TLENGTH: 5.000E-08: it is the length of a flat, GAUS or K604 pulse; K317 is 25 ns rms and a K604-Pn its "
        "file's own, and TDISTR is \"K317\""},
       {ring, {"PZDISTR = 'flat'", "PZSIGMA = 0"}, {}, "PZSIGMA = 1e-3",
        "PZSIGMA: 1.000E-03: it is the rms momentum of a Gaussian PZDISTR alone, and PZDISTR is \"flat\""},
       {ring, {"CREATE_NEW_DISTRIBUTION = F", "TWISS_REF = 'use_as_is'", "PZ = 0", "PZSIGMA = 0"}, {}, "PZ = 3e-3",
        "PZ: 3.000E-03: it is the momentum cut or width of a generated ensemble, and CREATE_NEW_DISTRIBUTION = F reads "
        "the ensemble (its momenta and transverse coordinates) from MUON_FILE"},
       {ring, {"EPSDISTR = 'none'", "TWISS_REF = 'use_as_is'", "EPSX = 0", "EPSY = 0"}, {}, "EPSY = 2e-6",
        "EPSY: 2.000E-06: it shapes an ensemble of EPSDISTR gaus, flat or round, its emittances then measured, and "
        "EPSDISTR is \"none\", which gives every muon x = px = y = py = 0"},
       {ring, {"NMUONS = 1"}, {"TWISS_REF"}, "TWISS_REF = 'center'",
        "TWISS_REF: \"center\": it places the ensemble's Twiss functions, and the single muon of NMUONS = 1 starts on "
        "the reference orbit"}},
      "ensemble_");
}

TEST(InputItems, AKickerPulseItemItsCircuitDoesNotReadIsWarnedOf) {
  expect_unread_items_warned(
      {{storage, {"KICKERCIRCUIT = 1", "KICKER_PARAMS%DTRISE = 4*0"}, {}, "KICKER_PARAMS%DTRISE(2) = 2e-8",
        "KICKER_PARAMS%DTRISE(2): 2.000E-08: it is the rise and fall of the pulse of KICKERCIRCUIT 604 alone, and "
        "KICKERCIRCUIT is 1"},
       {storage, {"KICKERCIRCUIT = 317", "KICKER_PARAMS%DTRISE = 4*0", "KICKER_PARAMS%KICK_WIDTH = 4*0"}, {},
        "KICKER_PARAMS%KICK_WIDTH(1) = 8e-8",
        "KICKER_PARAMS%KICK_WIDTH(1): 8.000E-08: it is the flat top of the pulse of KICKERCIRCUIT 1 and 604, and from "
        "20150328 on it places the pulse of kickers 1 to 3 whose KICKER_TSTART is -1 (KICKER_TSTART(1) is "
        "-1.000E+00), and KICKERCIRCUIT is 317"},
       {storage, {"KICKERCIRCUIT = 20150331", "KICKER_TSTART = 1e-8, 1e-8, 1e-8, -1", "KICKER_PARAMS%DTRISE = 4*0",
                  "KICKER_PARAMS%KICK_WIDTH = 4*0"},
        {},
        "KICKER_PARAMS%KICK_WIDTH(3) = 8e-8",
        "KICKER_PARAMS%KICK_WIDTH(3): 8.000E-08: it is the flat top of the pulse of KICKERCIRCUIT 1 and 604, and from "
        "20150328 on it places the pulse of kickers 1 to 3 whose KICKER_TSTART is -1 (KICKER_TSTART(3) is "
        "1.000E-08), and KICKERCIRCUIT is 20150331"}},
      "pulse_");
}

// The injection line's modes: from the inflector's exit no muon is tracked
// through the line; Twiss functions the lattice gives at the line's start,
// asked for, replace the configured ones (the ring taking its periodic
// solution).
TEST(InputItems, AnInjectionItemItsModeDoesNotReadIsWarnedOf) {
  const std::string inj = "INJ: line = (BACKLEG_START, D_BACKLEG, INFLECTOR, Q5, FORK_RING)";
  expect_unread_items_warned(
      {{ring, {"START_TRACKING_AT_INFLECTOR_EXIT = T"}, {}, "INJ_MATRIX_TRACKING = T",
        "INJ_MATRIX_TRACKING: T: it sets how the muons are tracked through the injection line, and "
        "START_TRACKING_AT_INFLECTOR_EXIT = T tracks none through it"},
       {ring, {"USE_LATTICE_TWISS = T"}, {}, "TWISS%ALPHAX = 0.5",
        "TWISS%ALPHAX: 5.000E-01: the beam's Twiss functions are those of the lattice file ",
        {inj, inj + "\nINJ[beta_a] = 10\nINJ[beta_b] = 20"}}},
      "injection_");
}

}  // namespace
