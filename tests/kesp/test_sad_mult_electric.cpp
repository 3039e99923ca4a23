// A sad_mult has no electric field: its attributes name no electric
// multipoles, so the read refuses one by name, element, file and line, and
// an electric element laid over a sad_mult makes the overlap an em_field,
// leaving the sad_mult's own slaves without a field of that kind. So every
// sad_mult of length is the Taylor library's solenoid kind with its dipole
// face, as the standard's body and faces take it; none is the library's
// electric body, which has no such face.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>

#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesp;

class SadMultElectric : public test_support::MessageCapture {
 protected:
  // Parses `text` afresh in a folder of its own; the parser's error flag.
  bool parse(const std::string& name, const std::string& text) {
    const fs::path dir = test_support::test_temp_dir() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    file_ = dir / "lattice.lat";
    std::ofstream(file_) << "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\n"
                            "parameter[geometry] = open\n"
                         << text;
    bool err = true, from_digested = true;
    kesp_parser(file_.string(), lat_, false, &from_digested, "", &err);
    return err;
  }
  void TearDown() override {
    deallocate_lat_pointers(lat_);
    MessageCapture::TearDown();
  }
  lat_struct lat_;
  fs::path file_;
};

TEST_F(SadMultElectric, AnElectricMultipoleOnASadMultIsRefusedAtTheRead) {
  for (const char* item : {"b0_elec", "a1_elec", "b21_elec"}) {
    SCOPED_TRACE(item);
    sim_utils::out_io_buffer_reset();
    ASSERT_TRUE(parse(std::string("refused_") + item,
                      std::string("S: sad_mult, l = 0.3, ks = 0.3, b0 = 1e-3, ") + item + " = 1e5\n"
                      "L: line = (S)\nuse, L\n"));
    const std::string said = captured();
    std::string name = item;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(said.find("BAD ATTRIBUTE NAME: " + name), std::string::npos) << said;
    EXPECT_NE(said.find("FOR ELEMENT: S"), std::string::npos) << said;
    EXPECT_NE(said.find(file_.string()), std::string::npos) << said;
    EXPECT_NE(said.find("LINE: 4"), std::string::npos) << said;
  }
}

TEST_F(SadMultElectric, AnElectricElementOverASadMultMakesTheOverlapAnEmField) {
  ASSERT_FALSE(parse("overlap", "S: sad_mult, l = 0.3, ks = 0.3, b0 = 1e-3\n"
                                "Q: quadrupole, l = 0.1, k1 = 0.2, b1_elec = 1e5, superimpose, ref = S\n"
                                "E: elseparator, l = 0.1, hkick = 1e-4, superimpose, ref = S, ref_origin = end\n"
                                "D: drift, l = 0.1\nL: line = (S, D)\nuse, L\n"))
      << captured();
  const branch_struct& b = lat_.branch[0];
  int sad_mults = 0, overlaps = 0;
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    const ele_struct& e = b.ele[i];
    SCOPED_TRACE(e.name);
    if (e.key == sad_mult) {
      ++sad_mults;
      EXPECT_FALSE(vok_fibre_detail::has_electric_multipoles(e));
      EXPECT_TRUE(vok_dipole_multipole_fringe(e));
    } else if (e.key == em_field) {
      ++overlaps;
      if (e.name.find("\\Q") != std::string::npos) {
        EXPECT_TRUE(vok_fibre_detail::has_electric_multipoles(e));
      }
    }
  }
  // the sad_mult's pieces before, between and after the overlaps
  EXPECT_EQ(sad_mults, 2);
  EXPECT_EQ(overlaps, 2);
}

}  // namespace
