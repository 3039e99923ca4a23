#include "kesp/photon/xray_data.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <utility>

#include <xraylib/xraylib.h>

#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr double n_avogadro = 6.02214129e23;
constexpr double hc_ev_m = 1.2398418743309972e-6;

// Every xraylib call gets a fresh error slot; whatever it reports is freed here.
class xrl_err {
 public:
  xrl_err() = default;
  xrl_err(const xrl_err&) = delete;
  xrl_err& operator=(const xrl_err&) = delete;
  ~xrl_err() {
    if (e_ != nullptr) xrl_error_free(e_);
  }
  xrl_error** get() { return &e_; }
  bool failed() const { return e_ != nullptr; }

 private:
  xrl_error* e_ = nullptr;
};

struct crystal_deleter {
  void operator()(Crystal_Struct* c) const { Crystal_Free(c); }
};
using crystal_ptr = std::unique_ptr<Crystal_Struct, crystal_deleter>;

struct compound_deleter {
  void operator()(compoundDataNIST* c) const { FreeCompoundDataNIST(c); }
};
using compound_ptr = std::unique_ptr<compoundDataNIST, compound_deleter>;

std::string_view trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

crystal_ptr get_crystal(std::string_view name) {
  if (name.empty()) return nullptr;
  const std::string n(name);
  xrl_err err;
  return crystal_ptr(Crystal_GetCrystal(n.c_str(), nullptr, err.get()));
}

// Z of an element symbol (1 to 98), or 0. The symbols are read once: samples ask per photon.
int element_z(std::string_view name) {
  static const std::array<std::string, 99> symbols = [] {
    std::array<std::string, 99> s;
    for (int z = 1; z <= 98; ++z) {
      xrl_err err;
      std::unique_ptr<char, decltype(&xrlFree)> sym(AtomicNumberToSymbol(z, err.get()), &xrlFree);
      if (sym) s[static_cast<std::size_t>(z)] = sym.get();
    }
    return s;
  }();
  if (name.empty() || name.size() > 3) return 0;
  for (int z = 1; z <= 98; ++z)
    if (name == symbols[static_cast<std::size_t>(z)]) return z;
  return 0;
}

std::complex<double> to_complex(xrlComplex c) { return {c.re, c.im}; }

std::complex<double> crystal_structure_factor(Crystal_Struct* c, double e_kev, int h, int k, int l) {
  xrl_err err;
  return to_complex(Crystal_F_H_StructureFactor(c, e_kev, h, k, l, 1.0, 1.0, err.get()));
}

// f0 + f' + i f'' in the forward direction.
std::complex<double> atomic_forward_factor(int z, double e_kev) {
  double f0 = 0, f_prime = 0, f_dprime = 0;
  xrl_err err;
  Atomic_Factors(z, e_kev, 0.0, 1.0, &f0, &f_prime, &f_dprime, err.get());
  return {f0 + f_prime, f_dprime};
}

double atomic_weight(int z) {
  xrl_err err;
  return AtomicWeight(z, err.get());
}

double element_density(int z) {
  xrl_err err;
  return ElementDensity(z, err.get());
}

compound_ptr get_compound(int index) {
  xrl_err err;
  return compound_ptr(GetCompoundDataNISTByIndex(index, err.get()));
}

struct nist_name {
  std::string_view name;
  int index;
};

constexpr std::array<nist_name, 186> nist_names = {{
    {"A_150_TISSUE_EQUIVALENT_PLASTIC", 0},
    {"ACETONE", 1},
    {"ACETYLENE", 2},
    {"ADENINE", 3},
    {"ADIPOSE_TISSUE_ICRP", 4},
    {"AIR_DRY_NEAR_SEA_LEVEL", 5},
    {"ALANINE", 6},
    {"ALUMINUM_OXIDE", 7},
    {"Al2O3", 7},
    {"AMBER", 8},
    {"AMMONIA", 9},
    {"NH3", 9},
    {"ANILINE", 10},
    {"ANTHRACENE", 11},
    {"B_100_BONE_EQUIVALENT_PLASTIC", 12},
    {"BAKELITE", 13},
    {"BARIUM_FLUORIDE", 14},
    {"BARIUM_SULFATE", 15},
    {"BENZENE", 16},
    {"C6H6", 16},
    {"BERYLLIUM_OXIDE", 17},
    {"BISMUTH_GERMANIUM_OXIDE", 18},
    {"BLOOD_ICRP", 19},
    {"BONE_COMPACT_ICRU", 20},
    {"BONE_CORTICAL_ICRP", 21},
    {"BORON_CARBIDE", 22},
    {"B4C", 22},
    {"BORON_OXIDE", 23},
    {"B2O3", 23},
    {"BRAIN_ICRP", 24},
    {"BUTANE", 25},
    {"N_BUTYL_ALCOHOL", 26},
    {"C_552_AIR_EQUIVALENT_PLASTIC", 27},
    {"CADMIUM_TELLURIDE", 28},
    {"CADMIUM_TUNGSTATE", 29},
    {"CALCIUM_CARBONATE", 30},
    {"CALCIUM_FLUORIDE", 31},
    {"CALCIUM_OXIDE", 32},
    {"CALCIUM_SULFATE", 33},
    {"CALCIUM_TUNGSTATE", 34},
    {"CARBON_DIOXIDE", 35},
    {"CARBON_TETRACHLORIDE", 36},
    {"CELLULOSE_ACETATE_CELLOPHANE", 37},
    {"CELLULOSE_ACETATE_BUTYRATE", 38},
    {"CELLULOSE_NITRATE", 39},
    {"CERIC_SULFATE_DOSIMETER_SOLUTION", 40},
    {"CESIUM_FLUORIDE", 41},
    {"CESIUM_IODIDE", 42},
    {"CHLOROBENZENE", 43},
    {"CHLOROFORM", 44},
    {"CONCRETE_PORTLAND", 45},
    {"CYCLOHEXANE", 46},
    {"12_DDIHLOROBENZENE", 47},
    {"DICHLORODIETHYL_ETHER", 48},
    {"12_DICHLOROETHANE", 49},
    {"DIETHYL_ETHER", 50},
    {"NN_DIMETHYL_FORMAMIDE", 51},
    {"DIMETHYL_SULFOXIDE", 52},
    {"ETHANE", 53},
    {"ETHYL_ALCOHOL", 54},
    {"ETHYL_CELLULOSE", 55},
    {"ETHYLENE", 56},
    {"EYE_LENS_ICRP", 57},
    {"FERRIC_OXIDE", 58},
    {"FERROBORIDE", 59},
    {"FERROUS_OXIDE", 60},
    {"FERROUS_SULFATE_DOSIMETER_SOLUTION", 61},
    {"FREON_12", 62},
    {"FREON_12B2", 63},
    {"FREON_13", 64},
    {"FREON_13B1", 65},
    {"FREON_13I1", 66},
    {"GADOLINIUM_OXYSULFIDE", 67},
    {"GALLIUM_ARSENIDE", 68},
    {"GEL_IN_PHOTOGRAPHIC_EMULSION", 69},
    {"GLASS_PYREX", 70},
    {"GLASS_LEAD", 71},
    {"GLASS_PLATE", 72},
    {"GLUCOSE", 73},
    {"GLUTAMINE", 74},
    {"GLYCEROL", 75},
    {"GUANINE", 76},
    {"GYPSUM_PLASTER_OF_PARIS", 77},
    {"N_HEPTANE", 78},
    {"N_HEXANE", 79},
    {"KAPTON_POLYIMIDE_FILM", 80},
    {"LANTHANUM_OXYBROMIDE", 81},
    {"LANTHANUM_OXYSULFIDE", 82},
    {"LEAD_OXIDE", 83},
    {"LITHIUM_AMIDE", 84},
    {"LITHIUM_CARBONATE", 85},
    {"LITHIUM_FLUORIDE", 86},
    {"LITHIUM_HYDRIDE", 87},
    {"LITHIUM_IODIDE", 88},
    {"LITHIUM_OXIDE", 89},
    {"LITHIUM_TETRABORATE", 90},
    {"LUNG_ICRP", 91},
    {"M3_WAX", 92},
    {"MAGNESIUM_CARBONATE", 93},
    {"MAGNESIUM_FLUORIDE", 94},
    {"MAGNESIUM_OXIDE", 95},
    {"MAGNESIUM_TETRABORATE", 96},
    {"MERCURIC_IODIDE", 97},
    {"METHANE", 98},
    {"METHANOL", 99},
    {"MIX_D_WAX", 100},
    {"MS20_TISSUE_SUBSTITUTE", 101},
    {"MUSCLE_SKELETAL", 102},
    {"MUSCLE_STRIATED", 103},
    {"MUSCLE_EQUIVALENT_LIQUID_WITH_SUCROSE", 104},
    {"MUSCLE_EQUIVALENT_LIQUID_WITHOUT_SUCROSE", 105},
    {"NAPHTHALENE", 106},
    {"NITROBENZENE", 107},
    {"NITROUS_OXIDE", 108},
    {"NYLON_DU_PONT_ELVAMIDE_8062", 109},
    {"NYLON_TYPE_6_AND_TYPE_6_6", 110},
    {"NYLON_TYPE_6_10", 111},
    {"NYLON_TYPE_11_RILSAN", 112},
    {"OCTANE_LIQUID", 113},
    {"PARAFFIN_WAX", 114},
    {"N_PENTANE", 115},
    {"PHOTOGRAPHIC_EMULSION", 116},
    {"PLASTIC_SCINTILLATOR_VINYLTOLUENE_BASED", 117},
    {"PLUTONIUM_DIOXIDE", 118},
    {"POLYACRYLONITRILE", 119},
    {"POLYCARBONATE_MAKROLON_LEXAN", 120},
    {"POLYCHLOROSTYRENE", 121},
    {"POLYETHYLENE", 122},
    {"POLYETHYLENE_TEREPHTHALATE_MYLAR", 123},
    {"POLYMETHYL_METHACRALATE_LUCITE_PERSPEX", 124},
    {"POLYOXYMETHYLENE", 125},
    {"POLYPROPYLENE", 126},
    {"POLYSTYRENE", 127},
    {"POLYTETRAFLUOROETHYLENE_TEFLON", 128},
    {"POLYTRIFLUOROCHLOROETHYLENE", 129},
    {"POLYVINYL_ACETATE", 130},
    {"POLYVINYL_ALCOHOL", 131},
    {"POLYVINYL_BUTYRAL", 132},
    {"POLYVINYL_CHLORIDE", 133},
    {"POLYVINYLIDENE_CHLORIDE_SARAN", 134},
    {"POLYVINYLIDENE_FLUORIDE", 135},
    {"POLYVINYL_PYRROLIDONE", 136},
    {"POTASSIUM_IODIDE", 137},
    {"POTASSIUM_OXIDE", 138},
    {"PROPANE", 139},
    {"PROPANE_LIQUID", 140},
    {"N_PROPYL_ALCOHOL", 141},
    {"PYRIDINE", 142},
    {"RUBBER_BUTYL", 143},
    {"RUBBER_NATURAL", 144},
    {"RUBBER_NEOPRENE", 145},
    {"SILICON_DIOXIDE", 146},
    {"SILVER_BROMIDE", 147},
    {"SILVER_CHLORIDE", 148},
    {"SILVER_HALIDES_IN_PHOTOGRAPHIC_EMULSION", 149},
    {"SILVER_IODIDE", 150},
    {"SKIN_ICRP", 151},
    {"SODIUM_CARBONATE", 152},
    {"SODIUM_IODIDE", 153},
    {"SODIUM_MONOXIDE", 154},
    {"SODIUM_NITRATE", 155},
    {"STILBENE", 156},
    {"SUCROSE", 157},
    {"TERPHENYL", 158},
    {"TESTES_ICRP", 159},
    {"TETRACHLOROETHYLENE", 160},
    {"THALLIUM_CHLORIDE", 161},
    {"TISSUE_SOFT_ICRP", 162},
    {"TISSUE_SOFT_ICRU_FOUR_COMPONENT", 163},
    {"TISSUE_EQUIVALENT_GAS_METHANE_BASED", 164},
    {"TISSUE_EQUIVALENT_GAS_PROPANE_BASED", 165},
    {"TITANIUM_DIOXIDE", 166},
    {"TOLUENE", 167},
    {"TRICHLOROETHYLENE", 168},
    {"TRIETHYL_PHOSPHATE", 169},
    {"TUNGSTEN_HEXAFLUORIDE", 170},
    {"URANIUM_DICARBIDE", 171},
    {"URANIUM_MONOCARBIDE", 172},
    {"URANIUM_OXIDE", 173},
    {"UREA", 174},
    {"VALINE", 175},
    {"VITON_FLUOROELASTOMER", 176},
    {"WATER_LIQUID", 177},
    {"H2O", 177},
    {"WATER_VAPOR", 178},
    {"XYLENE", 179},
}};

void stop_if_asked() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

int xraylib_nist_compound(std::string_view name) {
  for (const auto& n : nist_names)
    if (n.name == name) return n.index;
  return -1;
}

void photon_absorption_and_phase_shift(std::string_view material, double energy, double& absorption,
                                       double& phase_shift, bool& err_flag) {
  err_flag = false;
  const std::string_view name = trimmed(material);
  const double e_kev = 0.001 * energy;
  const double lambda = hc_ev_m / energy;

  if (auto c = get_crystal(name)) {
    const std::complex<double> f = crystal_structure_factor(c.get(), e_kev, 0, 0, 0);
    const double factor = sim_utils::r_e * lambda / (c->volume * 1e-30);
    absorption = f.imag() * factor;
    phase_shift = f.real() * factor;
    return;
  }

  if (const int z = element_z(name); z > 0) {
    const double n_atom = element_density(z) * n_avogadro / (1e-6 * atomic_weight(z));
    const double factor = sim_utils::r_e * lambda * n_atom;
    const std::complex<double> f = atomic_forward_factor(z, e_kev);
    absorption = f.imag() * factor;
    phase_shift = f.real() * factor;
    return;
  }

  if (const int ix = xraylib_nist_compound(name); ix >= 0) {
    if (auto cd = get_compound(ix)) {
      std::complex<double> sum;
      for (int i = 0; i < cd->nElements; ++i) {
        const int z = cd->Elements[i];
        sum += cd->massFractions[i] / atomic_weight(z) * atomic_forward_factor(z, e_kev);
      }
      const double factor = sim_utils::r_e * lambda * cd->density * n_avogadro / 1e-6;
      absorption = sum.imag() * factor;
      phase_shift = sum.real() * factor;
      return;
    }
  }

  sim_utils::out_io(sim_utils::s_fatal, "photon_absorption_and_phase_shift",
                    "MATERIAL NOT RECOGNIZED: " + std::string(name));
  err_flag = true;
}

bool load_layer_params(std::string_view material, double e_kev, std::complex<double>& factor,
                       double& v_unitcell) {
  const std::string_view name = trimmed(material);

  if (auto c = get_crystal(name)) {
    factor = crystal_structure_factor(c.get(), e_kev, 0, 0, 0);
    v_unitcell = c->volume * 1e-30;
    return true;
  }

  if (const int z = element_z(name); z > 0) {
    v_unitcell = 1e-6 * atomic_weight(z) / (element_density(z) * n_avogadro);
    factor = atomic_forward_factor(z, e_kev);
    return true;
  }

  if (const int ix = xraylib_nist_compound(name); ix >= 0) {
    if (auto cd = get_compound(ix)) {
      double w_min = 1e10;
      std::complex<double> sum;
      for (int i = 0; i < cd->nElements; ++i) {
        const int z = cd->Elements[i];
        const double w = cd->massFractions[i] / atomic_weight(z);
        w_min = std::min(w_min, w);
        sum += w * atomic_forward_factor(z, e_kev);
      }
      factor = sum / w_min;
      v_unitcell = 1e-6 / (cd->density * n_avogadro) / w_min;
      return true;
    }
  }

  sim_utils::out_io(sim_utils::s_fatal, "multilayer_type_to_multilayer_params",
                    "MATERIAL NOT RECOGNIZED: " + std::string(name));
  stop_if_asked();
  return false;
}

void crystal_type_to_crystal_params(ele_struct& ele, bool& err_flag) {
  const std::string_view type = trimmed(ele.aux_name);
  if (type.empty() || ele.value[e_tot] == 0) return;

  err_flag = true;
  const auto ix_open = type.find('(');
  const bool well_formed = ix_open != std::string_view::npos && type.back() == ')' &&
                           type.size() - ix_open - 2 == 3 &&
                           std::isdigit(static_cast<unsigned char>(type[ix_open + 1])) &&
                           std::isdigit(static_cast<unsigned char>(type[ix_open + 2])) &&
                           std::isdigit(static_cast<unsigned char>(type[ix_open + 3]));
  if (!well_formed) {
    sim_utils::out_io(sim_utils::s_fatal, "crystal_type_to_crystal_params",
                      {"MALFORMED CRYSTAL_TYPE: " + std::string(type), "FOR ELEMENT: " + ele.name});
    stop_if_asked();
    return;
  }

  const std::string_view name = trimmed(type.substr(0, std::min<std::size_t>(ix_open, 16)));
  const int h = type[ix_open + 1] - '0';
  const int k = type[ix_open + 2] - '0';
  const int l = type[ix_open + 3] - '0';

  // An unknown crystal leaves the element as it was.
  auto c = get_crystal(name);
  if (!c) {
    sim_utils::out_io(sim_utils::s_fatal, "crystal_type_to_crystal_params",
                      {"CRYSTAL NOT RECOGNIZED: " + std::string(name), "FOR ELEMENT: " + ele.name});
    stop_if_asked();
    return;
  }

  const double e_kev = 0.001 * ele.value[e_tot];
  ele.value[v_unitcell] = c->volume * 1e-30;
  {
    xrl_err err;
    ele.value[d_spacing] = Crystal_dSpacing(c.get(), h, k, l, err.get()) * 1e-10;
  }

  if (!ele.photon) ele.photon = std::make_unique<photon_element_struct>();
  auto& mat = ele.photon->material;
  mat.f0_factor = crystal_structure_factor(c.get(), e_kev, 0, 0, 0);
  mat.fh_factor = crystal_structure_factor(c.get(), e_kev, h, k, l);
  mat.fhbar_factor = crystal_structure_factor(c.get(), e_kev, -h, -k, -l);
  mat.fhkl_factor = std::sqrt(mat.fh_factor * mat.fhbar_factor);

  const double x = ele.value[ref_wavelength] / (2 * ele.value[d_spacing]);
  if (x >= 1) {
    ele.value[bragg_angle] = 0;
    ele.value[alpha_angle] = 0;
  } else {
    const double theta = std::asin(x);
    const double b = ele.value[b_param];
    ele.value[bragg_angle] = theta;
    if (b >= 0) {
      ele.value[alpha_angle] =
          std::atan2((1 - b) * std::cos(theta), (1 + b) * std::sin(theta)) + std::numbers::pi / 2;
    } else {
      ele.value[alpha_angle] = std::atan2((-1 - b) * std::sin(theta), (1 - b) * std::cos(theta));
    }
  }
  err_flag = false;
}

void multilayer_type_to_multilayer_params(ele_struct& ele, bool& err_flag) {
  err_flag = false;
  const std::string_view type = ele.aux_name;
  const auto ix_colon = type.find(':');
  if (ele.value[e_tot] == 0 || ix_colon == std::string_view::npos) return;

  const double e_kev = 0.001 * ele.value[e_tot];
  std::complex<double> f1, f2;
  double v1 = 0, v2 = 0;
  if (!load_layer_params(type.substr(0, ix_colon), e_kev, f1, v1) ||
      !load_layer_params(type.substr(ix_colon + 1), e_kev, f2, v2)) {
    err_flag = true;
    return;
  }
  if (!ele.photon) ele.photon = std::make_unique<photon_element_struct>();
  ele.photon->material.layer1_factor = f1;
  ele.photon->material.layer2_factor = f2;
  ele.value[v1_unitcell] = v1;
  ele.value[v2_unitcell] = v2;

  const double d1 = ele.value[d1_thickness];
  const double d2 = ele.value[d2_thickness];
  const double d = d1 + d2;
  if (d == 0) {
    sim_utils::out_io(sim_utils::s_error, "multilayer_type_to_multilayer_params",
                      "MULTILAYER_MIRROR HAS ZERO THICKNESS: " + ele.name);
    err_flag = true;
    return;
  }

  const double lambda = ele.value[ref_wavelength];
  const double s = lambda / (2 * d);
  const auto chi = [&](std::complex<double> f, double v) {
    return -sim_utils::r_e * lambda * lambda * std::conj(f) / (std::numbers::pi * v);
  };
  const std::complex<double> s2(s * s, 0);
  const double shift = (d1 * (std::sqrt(s2 + chi(f1, v1)).real() - s) +
                        d2 * (std::sqrt(s2 + chi(f2, v2)).real() - s)) / d;
  ele.value[graze_angle] = std::asin(s - shift);
}

}  // namespace kesp
