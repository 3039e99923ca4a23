#pragma once
// Named constants, also offered by the lattice language as predefined
// variables. Masses and energies in eV unless the name says GeV (pmass, emass).

#include <array>
#include <string_view>

namespace sim_utils {

constexpr double pi = 3.141592653589793;
constexpr double twopi = 6.283185307179586;
constexpr double fourpi = 12.566370614359172;
constexpr double e_log = 2.718281828459;
constexpr double sqrt_2 = 1.4142135623730951;
constexpr double degrad = 57.29577951308232;
constexpr double degrees = 0.017453292519943295;
constexpr double raddeg = 0.017453292519943295;
constexpr double m_electron = 510998.9461;
constexpr double m_muon = 105658371.5;
constexpr double m_pion_0 = 134976600.0;
constexpr double m_pion_charged = 139570180.0;
constexpr double m_proton = 938272081.3;
constexpr double m_deuteron = 1875612928.0;
constexpr double c_light = 299792458.0;
constexpr double r_e = 2.8179403227e-15;
constexpr double r_p = 1.5346982647904073e-18;
constexpr double e_charge = 1.6021766208e-19;
constexpr double h_planck = 4.13566733e-15;
constexpr double h_bar_planck = 6.58211899e-16;
constexpr double pmass = 0.9382720813000001;
constexpr double emass = 0.0005109989461;
constexpr double clight = 299792458.0;
constexpr double fine_struct_const = 0.00729735257;
constexpr double anom_moment_electron = 0.001159652193;
constexpr double anom_moment_proton = 1.79284735;
constexpr double anom_moment_muon = 0.0011659208;
constexpr double anom_moment_deuteron = -0.1429872724;

// Older names of the anomalous moments, still accepted by the lattice parser.
constexpr double anom_mag_electron = anom_moment_electron;
constexpr double anom_mag_proton = anom_moment_proton;
constexpr double anom_mag_muon = anom_moment_muon;
constexpr double anom_mag_deuteron = anom_moment_deuteron;

// eV per atomic mass unit.
constexpr double atomic_mass_unit = 931494095.0;

struct named_constant_struct {
  std::string_view name;  // at most 40 characters
  double value;
};

inline constexpr std::array<named_constant_struct, 28> physical_const_list{{
    {"pi", pi},
    {"twopi", twopi},
    {"fourpi", fourpi},
    {"e_log", e_log},
    {"sqrt_2", sqrt_2},
    {"degrad", degrad},
    {"degrees", degrees},
    {"raddeg", raddeg},
    {"m_electron", m_electron},
    {"m_muon", m_muon},
    {"m_pion_0", m_pion_0},
    {"m_pion_charged", m_pion_charged},
    {"m_proton", m_proton},
    {"m_deuteron", m_deuteron},
    {"c_light", c_light},
    {"r_e", r_e},
    {"r_p", r_p},
    {"e_charge", e_charge},
    {"h_planck", h_planck},
    {"h_bar_planck", h_bar_planck},
    {"pmass", pmass},
    {"emass", emass},
    {"clight", clight},
    {"fine_struct_const", fine_struct_const},
    {"anom_moment_electron", anom_moment_electron},
    {"anom_moment_proton", anom_moment_proton},
    {"anom_moment_muon", anom_moment_muon},
    {"anom_moment_deuteron", anom_moment_deuteron},
}};

inline constexpr std::array<named_constant_struct, 4> old_style_physical_const_list{{
    {"anom_mag_electron", anom_mag_electron},
    {"anom_mag_proton", anom_mag_proton},
    {"anom_mag_muon", anom_mag_muon},
    {"anom_mag_deuteron", anom_mag_deuteron},
}};

}  // namespace sim_utils
