// A setting of "input.dat" that acts only on elements of some kind or name
// says so once when the lattice has none, in the run's output and in
// "log.dat"; where it acts, and in the bundled examples, nothing is said.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

fs::path fresh(const std::string& name) {
  const fs::path work = test_support::test_temp_dir() / name;
  fs::remove_all(work);
  return work;
}

const std::vector<std::string> small = {"NMUONS = 5", "NTURNS = 1"};

std::vector<std::string> with(std::vector<std::string> items) {
  items.insert(items.begin(), small.begin(), small.end());
  return items;
}

// The small ring has plain bends only: each of these settings acts on
// nothing there, and each is named once, with what it needs.
TEST(SettingsOnNothing, EachSettingWithoutItsElementsIsNamedOnce) {
  const fs::path work = fresh("small_ring");
  const struct {
    const char* item;
    const char* said;  // after "input.dat, line N: "
  } rows[] = {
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
  };
  std::vector<std::string> items;
  for (const auto& r : rows) items.emplace_back(r.item);
  // Two passes of a scan that sets the kickers' fall time: said once.
  for (const char* scan :
       {"LOOP = T", "VPARAM_ID = 9", "VPARAM_MIN = 1e-8", "VPARAM_MAX = 2e-8", "DELTA_VPARAM = 1e-8"})
    items.emplace_back(scan);
  prepare_example(work, with(items));
  run_in_child(work, 0);
  const std::string out = text_of(work / "stdout.txt");
  const std::string log = text_of(run_directory_in(work) / "log.dat");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.item);
    EXPECT_EQ(count(out, ": " + std::string(r.said)), 1U) << out;
    EXPECT_EQ(count(log, ": " + std::string(r.said)), 1U) << log;
  }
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
                  with({"B_RADIAL = 1e-6", "KICKERFIELDTYPE = 1", "RF_QUAD(2)%AMP_H = 0.5", "ERROR_FIELDS = T",
                        "AZIMUTHAL_EXP_Z = 'example_bz_fourier.dat'", "AZIMUTHAL_EXP_R = 'example_br_fourier.dat'"}),
                  {}, example_dir("q5_storage_ring"));
  run_in_child(work, 0);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_EQ(count(out, on_nothing), 1U) << out;
  EXPECT_EQ(count(out, "RF_QUAD(2)%AMP_H: 5.000E-01: the modulation acts only on station 2's short section"), 1U)
      << out;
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
    std::string lat = text_of(work / "q5_ring.lat");
    const std::string drift = "D_BACKLEG: drift, l = 1.0";
    ASSERT_NE(lat.find(drift), std::string::npos);
    lat.replace(lat.find(drift), drift.size(),
                "D_BACKLEG: em_field, l = 1.0, tracking_method = runge_kutta, field_calc = custom");
    std::ofstream(work / "q5_ring.lat") << lat;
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
