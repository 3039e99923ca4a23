// X-ray optical data of materials, crystals and multilayer layers.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include <xraylib/xraylib.h>

#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/photon/xray_data.hpp"
#include "tests/support/message_capture.hpp"

namespace {

using namespace kesp;
constexpr double hc = 1.2398418743309972e-6;  // eV m
constexpr double pi = std::numbers::pi;

class XrayData : public test_support::MessageCapture {};

double cs_photo(int z, double e_kev) {
  xrl_error* err = nullptr;
  const double cs = CS_Photo(z, e_kev, &err);
  if (err != nullptr) xrl_error_free(err);
  return cs;
}

ele_struct crystal_ele(const std::string& type, double e, double b) {
  ele_struct ele;
  ele.key = crystal;
  ele.name = "XTAL";
  ele.aux_name = type;
  ele.value[e_tot] = e;
  ele.value[ref_wavelength] = hc / e;
  ele.value[b_param] = b;
  return ele;
}

TEST(XrayNist, CompoundNames) {
  struct row {
    const char* name;
    int index;
  };
  for (const row& r : {row{"A_150_TISSUE_EQUIVALENT_PLASTIC", 0}, row{"Al2O3", 7}, row{"ALUMINUM_OXIDE", 7},
                       row{"B4C", 22}, row{"12_DDIHLOROBENZENE", 47}, row{"WATER_LIQUID", 177}, row{"H2O", 177},
                       row{"XYLENE", 179}, row{"water_liquid", -1}, row{"", -1}, row{"H2O ", -1}}) {
    EXPECT_EQ(xraylib_nist_compound(r.name), r.index) << r.name;
  }
}

// The table's indices are those of xraylib's own list: spot-check by the compound's density.
TEST(XrayNist, IndicesMatchTheLibrary) {
  struct row {
    const char* name;
    double density;  // g/cm^3
  };
  for (const row& r : {row{"H2O", 1.0}, row{"B4C", 2.52}, row{"Al2O3", 3.97}, row{"KAPTON_POLYIMIDE_FILM", 1.42}}) {
    xrl_error* err = nullptr;
    compoundDataNIST* cd = GetCompoundDataNISTByIndex(xraylib_nist_compound(r.name), &err);
    ASSERT_NE(cd, nullptr) << r.name;
    EXPECT_NEAR(cd->density, r.density, 0.01) << r.name;
    FreeCompoundDataNIST(cd);
    if (err != nullptr) xrl_error_free(err);
  }
}

TEST_F(XrayData, SiliconCrystalAt8keV) {
  ele_struct ele = crystal_ele("Si(111)", 8000, -1);
  bool err = true;
  crystal_type_to_crystal_params(ele, err);
  EXPECT_FALSE(err);
  EXPECT_NEAR(ele.value[d_spacing], 3.1354e-10, 1e-14);
  EXPECT_NEAR(ele.value[bragg_angle], 0.249732, 2e-6);
  EXPECT_NEAR(ele.value[v_unitcell], std::pow(5.431e-10, 3), 1e-3 * std::pow(5.431e-10, 3));
  // Symmetric Bragg: planes parallel to the surface.
  EXPECT_NEAR(ele.value[alpha_angle], 0, 1e-15);
  const auto& m = ele.photon->material;
  // Eight atoms of Z = 14 in the cell, forward.
  EXPECT_GT(m.f0_factor.real(), 8 * 14.0);
  EXPECT_LT(m.f0_factor.real(), 8 * 14.5);
  EXPECT_GT(m.f0_factor.imag(), 0);
  EXPECT_NEAR(std::abs(m.fhkl_factor * m.fhkl_factor - m.fh_factor * m.fhbar_factor), 0, 1e-9);
  EXPECT_GE(m.fhkl_factor.real(), 0);  // principal root

  // Asymmetric Bragg, b = -2: tan(alpha) = tan(theta)/3.
  ele_struct asym = crystal_ele("Si(111)", 8000, -2);
  crystal_type_to_crystal_params(asym, err);
  EXPECT_NEAR(asym.value[alpha_angle], std::atan(std::tan(0.249732) / 3), 2e-6);
  // Symmetric Laue, b = 1: planes normal to the surface.
  ele_struct laue = crystal_ele("Si(111)", 8000, 1);
  crystal_type_to_crystal_params(laue, err);
  EXPECT_NEAR(laue.value[alpha_angle], pi / 2, 1e-12);
}

TEST_F(XrayData, CrystalTypeErrorsLeaveTheElement) {
  for (const char* type : {"Si(1-11)", "Si(1111)", "Si111", "Si(11)", "Si(111", "Nosuchcrystal(111)"}) {
    ele_struct ele = crystal_ele(type, 8000, -1);
    ele.value[d_spacing] = 1.5;
    bool err = false;
    crystal_type_to_crystal_params(ele, err);
    EXPECT_TRUE(err) << type;
    EXPECT_EQ(ele.value[d_spacing], 1.5) << type;
    EXPECT_NE(captured().find(type[0] == 'N' ? "CRYSTAL NOT RECOGNIZED" : "MALFORMED CRYSTAL_TYPE"),
              std::string::npos)
        << type;
  }
  // Blank type or zero energy: nothing done.
  for (const auto& [type, e] : {std::pair{"", 8000.0}, std::pair{"Si(111)", 0.0}}) {
    ele_struct ele = crystal_ele(type, e, -1);
    bool err = false;
    crystal_type_to_crystal_params(ele, err);
    EXPECT_FALSE(err);
    EXPECT_EQ(ele.value[d_spacing], 0);
  }
}

TEST_F(XrayData, WavelengthBeyondTwiceTheSpacingGivesNoBraggAngle) {
  ele_struct ele = crystal_ele("Si(111)", 8000, -2);
  ele.value[ref_wavelength] = 7e-10;
  ele.value[bragg_angle] = 1;
  ele.value[alpha_angle] = 1;
  bool err = true;
  crystal_type_to_crystal_params(ele, err);
  EXPECT_FALSE(err);
  EXPECT_EQ(ele.value[bragg_angle], 0);
  EXPECT_EQ(ele.value[alpha_angle], 0);
}

// Optical theorem: the amplitude absorption is half the photoabsorption coefficient; the
// refractive decrement delta = phase_shift lambda / 2 pi.
TEST_F(XrayData, AbsorptionAndPhaseShiftOfMaterials) {
  const double e = 8000, lambda = hc / e;
  struct row {
    const char* name;
    double mu;     // 1/m
    double delta;  // 0 when not checked
  };
  const double mu_si = cs_photo(14, 8) * 2.33 * 100;
  const double mu_water = (0.111894 * cs_photo(1, 8) + 0.888106 * cs_photo(8, 8)) * 1.0 * 100;
  const double mu_ni = cs_photo(28, 8) * 8.9 * 100;
  for (const row& r : {row{"Si", mu_si, 7.6e-6}, row{"H2O", mu_water, 0}, row{"Ni", mu_ni, 0}}) {
    double absorption = 0, phase = 0;
    bool err = true;
    photon_absorption_and_phase_shift(r.name, e, absorption, phase, err);
    EXPECT_FALSE(err) << r.name;
    EXPECT_NEAR(2 * absorption, r.mu, 0.02 * r.mu) << r.name;
    if (r.delta != 0) {
      EXPECT_NEAR(phase * lambda / (2 * pi), r.delta, 0.02 * r.delta) << r.name;
    }
  }
  double absorption = -1, phase = -2;
  bool err = false;
  photon_absorption_and_phase_shift("UNOBTAINIUM", e, absorption, phase, err);
  EXPECT_TRUE(err);
  EXPECT_EQ(absorption, -1);
  EXPECT_EQ(phase, -2);
  EXPECT_NE(captured().find("MATERIAL NOT RECOGNIZED: UNOBTAINIUM"), std::string::npos);
}

ele_struct multilayer_ele(const std::string& type, double d1, double d2) {
  ele_struct ele;
  ele.key = multilayer_mirror;
  ele.name = "ML";
  ele.aux_name = type;
  ele.value[e_tot] = 8000;
  ele.value[ref_wavelength] = hc / 8000;
  ele.value[d1_thickness] = d1;
  ele.value[d2_thickness] = d2;
  ele.value[graze_angle] = 0.5;
  return ele;
}

// The layer's susceptibility agrees with the material's phase shift: Re chi = -lambda phase / pi.
TEST_F(XrayData, MultilayerGrazeAngleIsTheRefractedBraggAngle) {
  ele_struct ele = multilayer_ele("W:B4C", 1.5e-9, 2.5e-9);
  bool err = true;
  multilayer_type_to_multilayer_params(ele, err);
  ASSERT_FALSE(err);
  const double lambda = hc / 8000, d = 4e-9, s = lambda / (2 * d);
  double abs_w = 0, ph_w = 0, abs_b = 0, ph_b = 0;
  photon_absorption_and_phase_shift("W", 8000, abs_w, ph_w, err);
  photon_absorption_and_phase_shift("B4C", 8000, abs_b, ph_b, err);
  // Susceptibility from the refractive index n = 1 - delta + i beta: chi = -2 delta + 2 i beta.
  const std::complex<double> chi_w(-lambda * ph_w / pi, lambda * abs_w / pi);
  const std::complex<double> chi_b(-lambda * ph_b / pi, lambda * abs_b / pi);
  const auto bend = [&](std::complex<double> chi) { return std::sqrt(s * s + chi).real() - s; };
  const double want = std::asin(s - (1.5e-9 * bend(chi_w) + 2.5e-9 * bend(chi_b)) / d);
  EXPECT_NEAR(ele.value[graze_angle], want, 2e-3 * (want - std::asin(s)));
  EXPECT_GT(ele.value[graze_angle], std::asin(s));
  const std::complex<double> f_chi = -2.8179403227e-15 * lambda * lambda *
                                     std::conj(ele.photon->material.layer1_factor) / (pi * ele.value[v1_unitcell]);
  EXPECT_NEAR(std::abs(f_chi - chi_w), 0, 1e-3 * std::abs(chi_w));
}

TEST_F(XrayData, MultilayerErrors) {
  {  // no colon: untouched, no error
    ele_struct ele = multilayer_ele("W", 1e-9, 1e-9);
    bool err = true;
    multilayer_type_to_multilayer_params(ele, err);
    EXPECT_FALSE(err);
    EXPECT_EQ(ele.value[graze_angle], 0.5);
    EXPECT_EQ(ele.value[v1_unitcell], 0);
  }
  {  // zero thickness
    ele_struct ele = multilayer_ele("W:B4C", 0, 0);
    bool err = false;
    multilayer_type_to_multilayer_params(ele, err);
    EXPECT_TRUE(err);
    EXPECT_EQ(ele.value[graze_angle], 0.5);
    EXPECT_NE(captured().find("MULTILAYER_MIRROR HAS ZERO THICKNESS: ML"), std::string::npos);
  }
  for (const char* type : {"W:Unobtainium", "Unobtainium:W"}) {
    ele_struct ele = multilayer_ele(type, 1e-9, 1e-9);
    bool err = false;
    multilayer_type_to_multilayer_params(ele, err);
    EXPECT_TRUE(err) << type;
    EXPECT_EQ(ele.value[graze_angle], 0.5);
  }
  EXPECT_NE(captured().find("MATERIAL NOT RECOGNIZED: Unobtainium"), std::string::npos);
}

// Crystal, element symbol and compound layers: one atom of the least abundant element per volume.
TEST_F(XrayData, LayerParameters) {
  std::complex<double> f;
  double v = 0;
  ASSERT_TRUE(load_layer_params("H2O", 8.0, f, v));
  // One O atom per water molecule: V = M / (rho N_A), F ~ 10 electrons.
  EXPECT_NEAR(v, 18.015e-6 / 6.02214129e23, 1e-3 * v);
  EXPECT_NEAR(f.real(), 10.0, 0.2);
  ASSERT_TRUE(load_layer_params("Si", 8.0, f, v));
  EXPECT_NEAR(v, std::pow(5.431e-10, 3), 1e-3 * v);
  EXPECT_FALSE(load_layer_params("Unobtainium", 8.0, f, v));
}

}  // namespace
