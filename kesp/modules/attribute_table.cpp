// The built-in attribute table: which key carries which attribute, in which
// slot and state. The build runs once, on the first read; its step order
// matters, since row copies take the source row as it stands when the copy
// is made and a few items replace earlier ones.

#include <initializer_list>
#include <string>
#include <string_view>

#include "kesp/modules/attribute_mod.hpp"

namespace kesp {

namespace {

constexpr int F = attrib_free;
constexpr int LNK = attrib_linked;
constexpr int DEP = attrib_dependent;
constexpr int PRV = attrib_private;
constexpr int UNS = attrib_unset;
constexpr bool REPLACE = true;

struct slot_item {
  int slot;
  std::string_view name;
  int state = F;
};

struct attrib_item {
  int key;
  int slot;
  std::string_view name;
  int state = F;
  bool override = false;
};

struct key_copy {
  int key;
  int source;
};

// Rows copied whole from a key of lower code, after that key got its own
// additions.
constexpr key_copy key_copies[] = {
    {rbend, sbend},
    {line_ele, beginning_ele},
    {instrument, monitor},
    {vkicker, hkicker},
    {fork_k, photon_fork},
    {pipe_k, monitor},
    {undulator, wiggler},
};

// Additions per key, in key order; REPLACE marks an item stored over an
// earlier one.
constexpr attrib_item key_additions[] = {
    {drift, 52, "E_tot_start", PRV}, {drift, 51, "p0c_start", PRV}, {drift, 13, "spin_fringe_on", PRV},
    {drift, 10, "fringe_type", PRV}, {drift, 11, "fringe_at", PRV}, {drift, 5, "drift_id", PRV},
    {sbend, 33, "ANGLE", LNK}, {sbend, 3, "REF_TILT", F}, {sbend, 61, "REF_TILT_TOT", DEP}, {sbend, 19, "E1", F},
    {sbend, 20, "E2", F}, {sbend, 25, "H1", F}, {sbend, 26, "H2", F}, {sbend, 4, "K1", LNK}, {sbend, 5, "K2", LNK},
    {sbend, 6, "G", LNK}, {sbend, 7, "G_ERR", LNK}, {sbend, 2, "ROLL", F, REPLACE},
    {sbend, 60, "ROLL_TOT", DEP, REPLACE}, {sbend, 23, "HGAP", F}, {sbend, 24, "HGAPX", F}, {sbend, 21, "FINT", F},
    {sbend, 22, "FINTX", F}, {sbend, 8, "RHO", LNK}, {sbend, 30, "L_CHORD", LNK}, {sbend, 29, "L_SAGITTA", DEP},
    {sbend, 48, "VOK_FRINGE_GEOMETRY", F}, {sbend, 12, "HIGHER_ORDER_FRINGE_TYPE", F}, {sbend, 43, "B_FIELD", LNK},
    {sbend, 44, "B_FIELD_ERR", LNK}, {sbend, 45, "B1_GRADIENT", LNK}, {sbend, 46, "B2_GRADIENT", LNK},
    {sbend, 63, "R0_MAG", F}, {sbend, 70, "R0_ELEC", F}, {sbend, 111, "FIELD_MASTER", F},
    {sbend, 52, "E_tot_start", PRV}, {sbend, 51, "p0c_start", PRV}, {sbend, 49, "VOK_FIELD_GEOMETRY", F},
    {sbend, 123, "CARTESIAN_MAP", F}, {sbend, 124, "CYLINDRICAL_MAP", F}, {sbend, 125, "GRID_FIELD", F},
    {sbend, 126, "TAYLOR_FIELD", F}, {sbend, 47, "VOK_CANONICAL_COORDS", F}, {sbend, 14, "EXACT_MULTIPOLES", F},
    {quadrupole, 4, "K1", LNK}, {quadrupole, 45, "B1_GRADIENT", LNK}, {quadrupole, 63, "R0_MAG", F},
    {quadrupole, 70, "R0_ELEC", F}, {quadrupole, 111, "FIELD_MASTER", F}, {quadrupole, 123, "CARTESIAN_MAP", F},
    {quadrupole, 124, "CYLINDRICAL_MAP", F}, {quadrupole, 125, "GRID_FIELD", F},
    {quadrupole, 126, "TAYLOR_FIELD", F}, {quadrupole, 47, "VOK_CANONICAL_COORDS", F},
    {quadrupole, 52, "E_tot_start", PRV}, {quadrupole, 51, "p0c_start", PRV}, {quadrupole, 16, "FQ1", F},
    {quadrupole, 17, "FQ2", F},
    {group, 89, "VAR", F}, {group, 11, "GANG", F}, {group, 129, "START_EDGE", F}, {group, 130, "END_EDGE", F},
    {group, 128, "ACCORDION_EDGE", F}, {group, 131, "S_POSITION", F}, {group, 81, "X_KNOT", F},
    {sextupole, 5, "K2", LNK}, {sextupole, 46, "B2_GRADIENT", LNK}, {sextupole, 63, "R0_MAG", F},
    {sextupole, 70, "R0_ELEC", F}, {sextupole, 111, "FIELD_MASTER", F}, {sextupole, 123, "CARTESIAN_MAP", F},
    {sextupole, 124, "CYLINDRICAL_MAP", F}, {sextupole, 125, "GRID_FIELD", F}, {sextupole, 126, "TAYLOR_FIELD", F},
    {sextupole, 47, "VOK_CANONICAL_COORDS", F}, {sextupole, 52, "E_tot_start", PRV},
    {sextupole, 51, "p0c_start", PRV},
    {overlay, 89, "VAR", F}, {overlay, 11, "GANG", F}, {overlay, 81, "X_KNOT", F},
    {custom, 11, "VAL1", F}, {custom, 12, "VAL2", F}, {custom, 13, "VAL3", F}, {custom, 14, "VAL4", F},
    {custom, 15, "VAL5", F}, {custom, 16, "VAL6", F}, {custom, 17, "VAL7", F}, {custom, 18, "VAL8", F},
    {custom, 19, "VAL9", F}, {custom, 20, "VAL10", F}, {custom, 21, "VAL11", F}, {custom, 22, "VAL12", F},
    {custom, 111, "FIELD_MASTER", F}, {custom, 8, "DELTA_E_REF", F}, {custom, 52, "E_TOT_START", LNK},
    {custom, 51, "P0C_START", LNK},
    {taylor, 52, "E_tot_start", PRV}, {taylor, 51, "p0c_start", PRV}, {taylor, 115, "REF_ORBIT", F},
    {taylor, 81, "TT*", F}, {taylor, 83, "X_REF", F}, {taylor, 84, "PX_REF", F}, {taylor, 85, "Y_REF", F},
    {taylor, 86, "PY_REF", F}, {taylor, 89, "Z_REF", F}, {taylor, 90, "PZ_REF", F}, {taylor, 8, "DELTA_E_REF", F},
    {taylor, 50, "DELTA_REF_TIME", F, REPLACE},
    {rfcavity, 29, "FIELD_AUTOSCALE", LNK}, {rfcavity, 18, "AUTOSCALE_AMPLITUDE", F},
    {rfcavity, 19, "AUTOSCALE_PHASE", F}, {rfcavity, 23, "CAVITY_TYPE", F}, {rfcavity, 8, "VOLTAGE", F},
    {rfcavity, 3, "RF_FREQUENCY", LNK}, {rfcavity, 26, "PHI0_MULTIPASS", F}, {rfcavity, 24, "PHI0", F},
    {rfcavity, 4, "HARMON", LNK}, {rfcavity, 46, "COUPLER_STRENGTH", F}, {rfcavity, 45, "COUPLER_ANGLE", F},
    {rfcavity, 44, "COUPLER_PHASE", F}, {rfcavity, 47, "COUPLER_AT", F}, {rfcavity, 123, "CARTESIAN_MAP", F},
    {rfcavity, 124, "CYLINDRICAL_MAP", F}, {rfcavity, 125, "GRID_FIELD", F}, {rfcavity, 126, "TAYLOR_FIELD", F},
    {rfcavity, 27, "PHI0_AUTOSCALE", LNK}, {rfcavity, 33, "N_CELL", F}, {rfcavity, 28, "phi0_max", PRV},
    {rfcavity, 52, "E_tot_start", PRV}, {rfcavity, 51, "p0c_start", PRV}, {rfcavity, 25, "phi0_err", PRV},
    {rfcavity, 6, "GRADIENT", DEP}, {rfcavity, 7, "gradient_err", PRV}, {rfcavity, 9, "voltage_err", PRV},
    {elseparator, 21, "GAP", F}, {elseparator, 43, "E_FIELD", LNK}, {elseparator, 8, "VOLTAGE", LNK},
    {elseparator, 9, "voltage_err", PRV}, {elseparator, 63, "R0_MAG", F}, {elseparator, 70, "R0_ELEC", F},
    {elseparator, 111, "FIELD_MASTER", F}, {elseparator, 123, "CARTESIAN_MAP", F},
    {elseparator, 124, "CYLINDRICAL_MAP", F}, {elseparator, 125, "GRID_FIELD", F},
    {elseparator, 126, "TAYLOR_FIELD", F}, {elseparator, 47, "VOK_CANONICAL_COORDS", F},
    {elseparator, 52, "E_tot_start", PRV}, {elseparator, 51, "p0c_start", PRV},
    {beambeam, 1, "L", DEP}, {beambeam, 14, "SIG_X", F}, {beambeam, 15, "SIG_Y", F}, {beambeam, 16, "SIG_Z", F},
    {beambeam, 7, "BBI_CONSTANT", DEP}, {beambeam, 8, "CHARGE", F}, {beambeam, 20, "N_SLICE", F},
    {beambeam, 106, "FIELD_CALC", F}, {beambeam, 52, "E_tot_start", PRV}, {beambeam, 23, "BETA_A", F},
    {beambeam, 24, "BETA_B", F}, {beambeam, 25, "ALPHA_A", F}, {beambeam, 26, "ALPHA_B", F},
    {beambeam, 27, "CMAT_11", F}, {beambeam, 28, "CMAT_12", F}, {beambeam, 29, "CMAT_21", F},
    {beambeam, 30, "CMAT_22", F},
    {wiggler, 4, "K1", DEP}, {wiggler, 25, "L_POLE", F}, {wiggler, 5, "B_MAX", F}, {wiggler, 6, "G_MAX", DEP},
    {wiggler, 7, "N_POLE", F}, {wiggler, 101, "TERM", F}, {wiggler, 21, "POLARITY", F}, {wiggler, 63, "R0_MAG", F},
    {wiggler, 70, "R0_ELEC", F}, {wiggler, 111, "FIELD_MASTER", F}, {wiggler, 33, "X_RAY_LINE_LEN", F},
    {wiggler, 123, "CARTESIAN_MAP", F}, {wiggler, 124, "CYLINDRICAL_MAP", F}, {wiggler, 125, "GRID_FIELD", F},
    {wiggler, 126, "TAYLOR_FIELD", F}, {wiggler, 47, "VOK_CANONICAL_COORDS", F}, {wiggler, 52, "E_tot_start", PRV},
    {wiggler, 51, "p0c_start", PRV},
    {sol_quad, 4, "K1", LNK}, {sol_quad, 5, "KS", LNK}, {sol_quad, 45, "B1_GRADIENT", LNK},
    {sol_quad, 49, "BS_FIELD", LNK}, {sol_quad, 63, "R0_MAG", F}, {sol_quad, 70, "R0_ELEC", F},
    {sol_quad, 111, "FIELD_MASTER", F}, {sol_quad, 123, "CARTESIAN_MAP", F}, {sol_quad, 124, "CYLINDRICAL_MAP", F},
    {sol_quad, 125, "GRID_FIELD", F}, {sol_quad, 126, "TAYLOR_FIELD", F}, {sol_quad, 47, "VOK_CANONICAL_COORDS", F},
    {sol_quad, 52, "E_tot_start", PRV}, {sol_quad, 51, "p0c_start", PRV},
    {marker, 1, "L", DEP}, {marker, 52, "E_tot_start", PRV}, {marker, 51, "p0c_start", PRV},
    {marker, 33, "X_RAY_LINE_LEN", F}, {marker, 41, "e_tot_ref_init", PRV}, {marker, 40, "p0c_ref_init", PRV},
    {marker, 100, "SR_WAKE_FILE", F}, {marker, 84, "LR_WAKE_FILE", F}, {marker, 85, "LR_FREQ_SPREAD", F},
    {marker, 83, "LR_SELF_WAKE_ON", F}, {marker, 81, "LR_WAKE_SPLINE", F},
    {kicker, 4, "H_DISPLACE", F}, {kicker, 5, "V_DISPLACE", F}, {kicker, 63, "R0_MAG", F},
    {kicker, 70, "R0_ELEC", F}, {kicker, 111, "FIELD_MASTER", F}, {kicker, 52, "E_tot_start", PRV},
    {kicker, 51, "p0c_start", PRV}, {kicker, 123, "CARTESIAN_MAP", F}, {kicker, 124, "CYLINDRICAL_MAP", F},
    {kicker, 125, "GRID_FIELD", F}, {kicker, 126, "TAYLOR_FIELD", F}, {kicker, 47, "VOK_CANONICAL_COORDS", F},
    {hybrid, 1, "L", F}, {hybrid, 8, "DELTA_E_REF", F}, {hybrid, 52, "E_TOT_START", DEP},
    {hybrid, 51, "P0C_START", DEP}, {hybrid, 50, "DELTA_REF_TIME", F, REPLACE},
    {octupole, 6, "K3", LNK}, {octupole, 48, "B3_GRADIENT", LNK}, {octupole, 63, "R0_MAG", F},
    {octupole, 70, "R0_ELEC", F}, {octupole, 111, "FIELD_MASTER", F}, {octupole, 123, "CARTESIAN_MAP", F},
    {octupole, 124, "CYLINDRICAL_MAP", F}, {octupole, 125, "GRID_FIELD", F}, {octupole, 126, "TAYLOR_FIELD", F},
    {octupole, 47, "VOK_CANONICAL_COORDS", F}, {octupole, 52, "E_tot_start", PRV}, {octupole, 51, "p0c_start", PRV},
    {multipole, 1, "L", F}, {multipole, 111, "FIELD_MASTER", F}, {multipole, 34, "!NULL", UNS, REPLACE},
    {multipole, 35, "!NULL", UNS, REPLACE}, {multipole, 55, "!NULL", UNS, REPLACE},
    {multipole, 56, "!NULL", UNS, REPLACE},
    {bend_sol_, 81, "MAX_APERTURE_LIMIT", F}, {bend_sol_, 82, "DEFAULT_DS_STEP", F},
    {bend_sol_, 83, "SIGNIFICANT_LENGTH", F}, {bend_sol_, 84, "REL_TOL_TRACKING", F},
    {bend_sol_, 85, "ABS_TOL_TRACKING", F}, {bend_sol_, 86, "REL_TOL_ADAPTIVE_TRACKING", F},
    {bend_sol_, 87, "ABS_TOL_ADAPTIVE_TRACKING", F}, {bend_sol_, 88, "INIT_DS_ADAPTIVE_TRACKING", F},
    {bend_sol_, 89, "MIN_DS_ADAPTIVE_TRACKING", F}, {bend_sol_, 90, "FATAL_DS_ADAPTIVE_TRACKING", F},
    {bend_sol_, 99, "APERTURE_LIMIT_ON", F}, {bend_sol_, 91, "MAX_NUM_RUNGE_KUTTA_STEP", F},
    {def_mad_beam, 25, "PARTICLE", F}, {def_mad_beam, 54, "ENERGY", F}, {def_mad_beam, 53, "PC", F},
    {def_mad_beam, 2, "N_PART", F},
    {ab_multipole, 1, "L", F}, {ab_multipole, 111, "FIELD_MASTER", F}, {ab_multipole, 34, "!NULL", UNS, REPLACE},
    {ab_multipole, 35, "!NULL", UNS, REPLACE}, {ab_multipole, 55, "!NULL", UNS, REPLACE},
    {ab_multipole, 56, "!NULL", UNS, REPLACE},
    {solenoid, 5, "KS", LNK}, {solenoid, 49, "BS_FIELD", LNK}, {solenoid, 63, "R0_MAG", F},
    {solenoid, 70, "R0_ELEC", F}, {solenoid, 111, "FIELD_MASTER", F}, {solenoid, 123, "CARTESIAN_MAP", F},
    {solenoid, 124, "CYLINDRICAL_MAP", F}, {solenoid, 125, "GRID_FIELD", F}, {solenoid, 126, "TAYLOR_FIELD", F},
    {solenoid, 47, "VOK_CANONICAL_COORDS", F}, {solenoid, 52, "E_tot_start", PRV}, {solenoid, 51, "p0c_start", PRV},
    {patch, 1, "L", DEP}, {patch, 32, "T_OFFSET", F}, {patch, 51, "P0C_START", LNK}, {patch, 52, "E_TOT_START", LNK},
    {patch, 47, "E_TOT_SET", F}, {patch, 48, "P0C_SET", F}, {patch, 49, "E_TOT_OFFSET", F},
    {patch, 5, "FLEXIBLE", F}, {patch, 106, "FIELD_CALC", F}, {patch, 29, "UPSTREAM_ELE_DIR", DEP},
    {patch, 30, "DOWNSTREAM_ELE_DIR", DEP}, {patch, 4, "REF_COORDINATES", F},
    {lcavity, 29, "FIELD_AUTOSCALE", LNK}, {lcavity, 18, "AUTOSCALE_AMPLITUDE", F},
    {lcavity, 19, "AUTOSCALE_PHASE", F}, {lcavity, 23, "CAVITY_TYPE", F}, {lcavity, 51, "P0C_START", LNK},
    {lcavity, 52, "E_TOT_START", LNK}, {lcavity, 26, "PHI0_MULTIPASS", F}, {lcavity, 24, "PHI0", F},
    {lcavity, 6, "GRADIENT", F}, {lcavity, 3, "RF_FREQUENCY", F}, {lcavity, 21, "E_LOSS", F},
    {lcavity, 8, "VOLTAGE", LNK}, {lcavity, 111, "FIELD_MASTER", F}, {lcavity, 46, "COUPLER_STRENGTH", F},
    {lcavity, 45, "COUPLER_ANGLE", F}, {lcavity, 44, "COUPLER_PHASE", F}, {lcavity, 47, "COUPLER_AT", F},
    {lcavity, 7, "GRADIENT_ERR", F}, {lcavity, 9, "VOLTAGE_ERR", LNK}, {lcavity, 25, "PHI0_ERR", F},
    {lcavity, 123, "CARTESIAN_MAP", F}, {lcavity, 124, "CYLINDRICAL_MAP", F}, {lcavity, 125, "GRID_FIELD", F},
    {lcavity, 126, "TAYLOR_FIELD", F}, {lcavity, 27, "PHI0_AUTOSCALE", LNK}, {lcavity, 33, "N_CELL", F},
    {def_parameter, 6, "ix_branch", PRV}, {def_parameter, 54, "E_TOT", F}, {def_parameter, 53, "P0C", F},
    {def_parameter, 24, "LIVE_BRANCH", F}, {def_parameter, 26, "GEOMETRY", F},
    {def_parameter, 27, "LATTICE_TYPE", F}, {def_parameter, 86, "LATTICE", F}, {def_parameter, 3, "TAYLOR_ORDER", F},
    {def_parameter, 109, "RAN_SEED", F}, {def_parameter, 2, "N_PART", F}, {def_parameter, 25, "PARTICLE", F},
    {def_parameter, 28, "PHOTON_TYPE", F}, {def_parameter, 55, "NO_END_MARKER", F},
    {def_parameter, 96, "ABSOLUTE_TIME_TRACKING", F}, {def_parameter, 102, "VOK_EXACT_MODEL", F},
    {def_parameter, 100, "VOK_EXACT_MISALIGN", F}, {def_parameter, 20, "DEFAULT_TRACKING_SPECIES", F},
    {def_parameter, 83, "ELECTRIC_DIPOLE_MOMENT", F},
    {null_ele, 6, "ix_branch", PRV},
    {beginning_ele, 1, "l", PRV}, {beginning_ele, 29, "floor_set", PRV}, {beginning_ele, 50, "delta_ref_time", PRV},
    {beginning_ele, 64, "ref_time_start", PRV}, {beginning_ele, 52, "E_TOT_START", DEP},
    {beginning_ele, 51, "P0C_START", DEP}, {beginning_ele, 54, "E_TOT", F}, {beginning_ele, 53, "P0C", F},
    {beginning_ele, 102, "X_POSITION", F}, {beginning_ele, 103, "Y_POSITION", F},
    {beginning_ele, 104, "Z_POSITION", F}, {beginning_ele, 105, "THETA_POSITION", F},
    {beginning_ele, 106, "PHI_POSITION", F}, {beginning_ele, 107, "PSI_POSITION", F},
    {beginning_ele, 108, "BETA_A", F}, {beginning_ele, 109, "BETA_B", F}, {beginning_ele, 100, "ALPHA_A", F},
    {beginning_ele, 81, "ALPHA_B", F}, {beginning_ele, 82, "ETA_X", F}, {beginning_ele, 83, "ETA_Y", F},
    {beginning_ele, 87, "ETA_Z", F}, {beginning_ele, 84, "ETAP_X", F}, {beginning_ele, 85, "ETAP_Y", F},
    {beginning_ele, 86, "PHI_A", F}, {beginning_ele, 116, "PHI_B", F}, {beginning_ele, 88, "CMAT_11", F},
    {beginning_ele, 89, "CMAT_12", F}, {beginning_ele, 90, "CMAT_21", F}, {beginning_ele, 91, "CMAT_22", F},
    {beginning_ele, 92, "S", F}, {beginning_ele, 93, "REF_TIME", F},
    {line_ele, 25, "PARTICLE", F}, {line_ele, 24, "LIVE_BRANCH", F}, {line_ele, 26, "GEOMETRY", F},
    {line_ele, 20, "DEFAULT_TRACKING_SPECIES", F}, {line_ele, 6, "ix_branch", PRV},
    {match, 1, "L", F}, {match, 22, "DELTA_TIME", F}, {match, 2, "BETA_A0", F}, {match, 3, "ALPHA_A0", F},
    {match, 4, "BETA_B0", F}, {match, 5, "ALPHA_B0", F}, {match, 6, "BETA_A1", F}, {match, 7, "ALPHA_A1", F},
    {match, 8, "BETA_B1", F}, {match, 9, "ALPHA_B1", F}, {match, 10, "DPHI_A", F}, {match, 11, "DPHI_B", F},
    {match, 12, "ETA_X0", F}, {match, 13, "ETAP_X0", F}, {match, 14, "ETA_Y0", F}, {match, 15, "ETAP_Y0", F},
    {match, 16, "ETA_X1", F}, {match, 17, "ETAP_X1", F}, {match, 18, "ETA_Y1", F}, {match, 19, "ETAP_Y1", F},
    {match, 20, "MATCH_END_INPUT", DEP}, {match, 21, "MATCH_END", F}, {match, 24, "X0", F}, {match, 25, "PX0", F},
    {match, 26, "Y0", F}, {match, 27, "PY0", F}, {match, 28, "Z0", F}, {match, 29, "PZ0", F}, {match, 30, "X1", F},
    {match, 31, "PX1", F}, {match, 32, "Y1", F}, {match, 33, "PY1", F}, {match, 34, "Z1", F}, {match, 35, "PZ1", F},
    {match, 36, "MATCH_END_ORBIT_INPUT", DEP}, {match, 37, "MATCH_END_ORBIT", F}, {match, 105, "IS_ON", F},
    {match, 52, "E_tot_start", PRV}, {match, 51, "p0c_start", PRV}, {match, 40, "C11_MAT0", F},
    {match, 41, "C12_MAT0", F}, {match, 42, "C21_MAT0", F}, {match, 43, "C22_MAT0", F}, {match, 44, "C11_MAT1", F},
    {match, 45, "C12_MAT1", F}, {match, 46, "C21_MAT1", F}, {match, 47, "C22_MAT1", F},
    {monitor, 52, "E_tot_start", PRV}, {monitor, 51, "p0c_start", PRV},
    {hkicker, 3, "KICK", LNK}, {hkicker, 111, "FIELD_MASTER", F}, {hkicker, 43, "BL_KICK", LNK},
    {hkicker, 52, "E_tot_start", PRV}, {hkicker, 51, "p0c_start", PRV}, {hkicker, 123, "CARTESIAN_MAP", F},
    {hkicker, 124, "CYLINDRICAL_MAP", F}, {hkicker, 125, "GRID_FIELD", F}, {hkicker, 126, "TAYLOR_FIELD", F},
    {hkicker, 47, "VOK_CANONICAL_COORDS", F},
    {girder, 1, "L", DEP}, {girder, 36, "X_OFFSET", F}, {girder, 37, "Y_OFFSET", F}, {girder, 38, "Z_OFFSET", F},
    {girder, 34, "X_PITCH", F}, {girder, 35, "Y_PITCH", F}, {girder, 2, "TILT", F}, {girder, 60, "TILT_TOT", F},
    {girder, 3, "REF_TILT", F}, {girder, 61, "REF_TILT_TOT", F}, {girder, 57, "X_OFFSET_TOT", F},
    {girder, 58, "Y_OFFSET_TOT", F}, {girder, 59, "Z_OFFSET_TOT", F}, {girder, 55, "X_PITCH_TOT", F},
    {girder, 56, "Y_PITCH_TOT", F}, {girder, 109, "ORIGIN_ELE", F}, {girder, 26, "ORIGIN_ELE_REF_PT", F},
    {girder, 27, "DX_ORIGIN", F}, {girder, 28, "DY_ORIGIN", F}, {girder, 29, "DZ_ORIGIN", F},
    {girder, 30, "DTHETA_ORIGIN", F}, {girder, 31, "DPHI_ORIGIN", F}, {girder, 32, "DPSI_ORIGIN", F},
    {girder, 105, "IS_ON", F},
    {bend_sol_quad, 33, "ANGLE", F}, {bend_sol_quad, 4, "K1", F}, {bend_sol_quad, 45, "B1_GRADIENT", LNK},
    {bend_sol_quad, 6, "G", F}, {bend_sol_quad, 43, "B_FIELD", LNK}, {bend_sol_quad, 5, "KS", F},
    {bend_sol_quad, 49, "BS_FIELD", LNK}, {bend_sol_quad, 21, "DKS_DS", F}, {bend_sol_quad, 25, "QUAD_TILT", F},
    {bend_sol_quad, 26, "BEND_TILT", F}, {bend_sol_quad, 27, "X_QUAD", F}, {bend_sol_quad, 28, "Y_QUAD", F},
    {bend_sol_quad, 8, "RHO", F}, {bend_sol_quad, 63, "R0_MAG", F}, {bend_sol_quad, 70, "R0_ELEC", F},
    {bend_sol_quad, 111, "FIELD_MASTER", F}, {bend_sol_quad, 123, "CARTESIAN_MAP", F},
    {bend_sol_quad, 124, "CYLINDRICAL_MAP", F}, {bend_sol_quad, 125, "GRID_FIELD", F},
    {bend_sol_quad, 126, "TAYLOR_FIELD", F}, {bend_sol_quad, 47, "VOK_CANONICAL_COORDS", F},
    {bend_sol_quad, 52, "E_tot_start", PRV}, {bend_sol_quad, 51, "p0c_start", PRV},
    {def_beam_start, 1, "X", F}, {def_beam_start, 2, "PX", F}, {def_beam_start, 3, "Y", F},
    {def_beam_start, 4, "PY", F}, {def_beam_start, 5, "Z", F}, {def_beam_start, 6, "PZ", F},
    {def_beam_start, 10, "FIELD_X", F}, {def_beam_start, 11, "FIELD_Y", F}, {def_beam_start, 12, "PHASE_X", F},
    {def_beam_start, 13, "PHASE_Y", F}, {def_beam_start, 8, "T", F}, {def_beam_start, 9, "E_PHOTON", F},
    {def_beam_start, 21, "SPIN_X", F}, {def_beam_start, 22, "SPIN_Y", F}, {def_beam_start, 23, "SPIN_Z", F},
    {def_beam_start, 39, "EMITTANCE_A", F}, {def_beam_start, 40, "EMITTANCE_B", F},
    {def_beam_start, 41, "EMITTANCE_Z", F}, {def_beam_start, 19, "SIG_E", F}, {def_beam_start, 16, "SIG_Z", F},
    {def_beam_start, 20, "DIRECTION", F},
    {photon_fork, 1, "L", DEP}, {photon_fork, 7, "IX_TO_BRANCH", DEP}, {photon_fork, 8, "IX_TO_ELEMENT", DEP},
    {photon_fork, 3, "DIRECTION", F}, {photon_fork, 110, "TO_LINE", F}, {photon_fork, 111, "TO_ELEMENT", F},
    {photon_fork, 6, "NEW_BRANCH", F}, {photon_fork, 105, "IS_ON", F},
    {mirror, 1, "L", DEP}, {mirror, 5, "GRAZE_ANGLE", F}, {mirror, 7, "CRITICAL_ANGLE", F},
    {mirror, 3, "REF_TILT", F}, {mirror, 61, "REF_TILT_TOT", DEP}, {mirror, 69, "REF_WAVELENGTH", DEP},
    {mirror, 8, "DIFFRACTION_LIMITED", F},
    {crystal, 1, "L", DEP}, {crystal, 6, "BRAGG_ANGLE_IN", DEP}, {crystal, 7, "BRAGG_ANGLE_OUT", DEP},
    {crystal, 15, "GRAZE_ANGLE_IN", F}, {crystal, 16, "GRAZE_ANGLE_OUT", F}, {crystal, 22, "PSI_ANGLE", F},
    {crystal, 21, "ALPHA_ANGLE", DEP}, {crystal, 3, "REF_TILT", F}, {crystal, 61, "REF_TILT_TOT", DEP},
    {crystal, 4, "TILT_CORR", DEP}, {crystal, 39, "D_SPACING", F}, {crystal, 23, "V_UNITCELL", DEP},
    {crystal, 30, "B_PARAM", F}, {crystal, 20, "BRAGG_ANGLE", DEP}, {crystal, 69, "REF_WAVELENGTH", DEP},
    {crystal, 116, "CRYSTAL_TYPE", F}, {crystal, 65, "THICKNESS", F}, {crystal, 5, "REF_ORBIT_FOLLOWS", F},
    {crystal, 52, "e_tot_start", PRV}, {crystal, 51, "p0c_start", PRV}, {crystal, 31, "REF_CAP_GAMMA", DEP},
    {crystal, 42, "DARWIN_WIDTH_SIGMA", DEP}, {crystal, 44, "DARWIN_WIDTH_PI", DEP},
    {crystal, 43, "PENDELLOSUNG_PERIOD_SIGMA", DEP}, {crystal, 45, "PENDELLOSUNG_PERIOD_PI", DEP},
    {crystal, 46, "DBRAGG_ANGLE_DE", DEP}, {crystal, 8, "DIFFRACTION_LIMITED", F},
    {capillary, 1, "L", DEP}, {capillary, 102, "S_SPLINE", F}, {capillary, 103, "N_SLICE_SPLINE", F},
    {capillary, 4, "CRITICAL_ANGLE_FACTOR", F}, {capillary, 52, "e_tot_start", PRV},
    {capillary, 51, "p0c_start", PRV},
    {multilayer_mirror, 1, "L", DEP}, {multilayer_mirror, 5, "GRAZE_ANGLE", F},
    {multilayer_mirror, 3, "REF_TILT", F}, {multilayer_mirror, 61, "REF_TILT_TOT", DEP},
    {multilayer_mirror, 33, "N_CELL", F}, {multilayer_mirror, 20, "D1_THICKNESS", F},
    {multilayer_mirror, 21, "D2_THICKNESS", F}, {multilayer_mirror, 22, "V1_UNITCELL", F},
    {multilayer_mirror, 23, "V2_UNITCELL", F}, {multilayer_mirror, 69, "REF_WAVELENGTH", DEP},
    {multilayer_mirror, 116, "MATERIAL_TYPE", F}, {multilayer_mirror, 52, "e_tot_start", PRV},
    {multilayer_mirror, 51, "p0c_start", PRV}, {multilayer_mirror, 8, "DIFFRACTION_LIMITED", F},
    {e_gun, 41, "e_tot_ref_init", PRV}, {e_gun, 40, "p0c_ref_init", PRV}, {e_gun, 52, "e_tot_start", PRV},
    {e_gun, 51, "p0c_start", PRV}, {e_gun, 29, "FIELD_AUTOSCALE", LNK}, {e_gun, 18, "AUTOSCALE_AMPLITUDE", F},
    {e_gun, 19, "AUTOSCALE_PHASE", F}, {e_gun, 8, "VOLTAGE", F}, {e_gun, 9, "VOLTAGE_ERR", F},
    {e_gun, 6, "GRADIENT", F}, {e_gun, 7, "GRADIENT_ERR", F}, {e_gun, 123, "CARTESIAN_MAP", F},
    {e_gun, 124, "CYLINDRICAL_MAP", F}, {e_gun, 125, "GRID_FIELD", F}, {e_gun, 126, "TAYLOR_FIELD", F},
    {e_gun, 3, "RF_FREQUENCY", F}, {e_gun, 24, "PHI0", F}, {e_gun, 25, "PHI0_ERR", F},
    {e_gun, 26, "phi0_multipass", PRV}, {e_gun, 27, "PHI0_AUTOSCALE", LNK},
    {em_field, 52, "E_TOT_START", LNK}, {em_field, 51, "P0C_START", LNK}, {em_field, 123, "CARTESIAN_MAP", F},
    {em_field, 124, "CYLINDRICAL_MAP", F}, {em_field, 125, "GRID_FIELD", F}, {em_field, 126, "TAYLOR_FIELD", F},
    {em_field, 47, "VOK_CANONICAL_COORDS", F}, {em_field, 3, "RF_FREQUENCY", F},
    {em_field, 29, "FIELD_AUTOSCALE", LNK}, {em_field, 27, "PHI0_AUTOSCALE", LNK},
    {em_field, 18, "AUTOSCALE_AMPLITUDE", F}, {em_field, 19, "AUTOSCALE_PHASE", F}, {em_field, 24, "PHI0", F},
    {em_field, 25, "PHI0_ERR", F}, {em_field, 20, "CONSTANT_REF_ENERGY", F},
    {floor_shift, 1, "L", F}, {floor_shift, 109, "ORIGIN_ELE", F}, {floor_shift, 26, "ORIGIN_ELE_REF_PT", F},
    {floor_shift, 29, "UPSTREAM_ELE_DIR", DEP}, {floor_shift, 30, "DOWNSTREAM_ELE_DIR", DEP},
    {fiducial, 1, "L", DEP}, {fiducial, 109, "ORIGIN_ELE", F}, {fiducial, 26, "ORIGIN_ELE_REF_PT", F},
    {fiducial, 27, "DX_ORIGIN", F}, {fiducial, 28, "DY_ORIGIN", F}, {fiducial, 29, "DZ_ORIGIN", F},
    {fiducial, 30, "DTHETA_ORIGIN", F}, {fiducial, 31, "DPHI_ORIGIN", F}, {fiducial, 32, "DPSI_ORIGIN", F},
    {diffraction_plate, 1, "l", PRV}, {diffraction_plate, 26, "MODE", F},
    {diffraction_plate, 6, "FIELD_SCALE_FACTOR", F}, {diffraction_plate, 69, "REF_WAVELENGTH", DEP},
    {photon_init, 1, "L", DEP}, {photon_init, 14, "SIG_X", F}, {photon_init, 15, "SIG_Y", F},
    {photon_init, 16, "SIG_Z", F}, {photon_init, 17, "SIG_VX", F}, {photon_init, 18, "SIG_VY", F},
    {photon_init, 19, "SIG_E", F}, {photon_init, 20, "SIG_E2", F}, {photon_init, 21, "E_CENTER", F},
    {photon_init, 22, "E2_CENTER", F}, {photon_init, 23, "E2_PROBABILITY", F},
    {photon_init, 24, "E_CENTER_RELATIVE_TO_REF", F}, {photon_init, 25, "SPATIAL_DISTRIBUTION", F},
    {photon_init, 26, "VELOCITY_DISTRIBUTION", F}, {photon_init, 27, "ENERGY_DISTRIBUTION", F},
    {photon_init, 28, "E_FIELD_X", F}, {photon_init, 29, "E_FIELD_Y", F}, {photon_init, 30, "SCALE_FIELD_TO_ONE", F},
    {photon_init, 31, "TRANSVERSE_SIGMA_CUT", F}, {photon_init, 32, "DS_SLICE", F},
    {photon_init, 100, "PHYSICAL_SOURCE", F}, {photon_init, 69, "REF_WAVELENGTH", DEP},
    {sample, 1, "L", F}, {sample, 26, "MODE", F}, {sample, 116, "MATERIAL_TYPE", F},
    {detector, 1, "L", DEP}, {detector, 52, "E_tot_start", PRV}, {detector, 51, "p0c_start", PRV},
    {sad_mult, 66, "NUM_STEPS", DEP}, {sad_mult, 67, "DS_STEP", DEP}, {sad_mult, 9, "EPS_STEP_SCALE", F},
    {sad_mult, 19, "E1", F}, {sad_mult, 20, "E2", F}, {sad_mult, 11, "FRINGE_AT", F},
    {sad_mult, 10, "FRINGE_TYPE", F}, {sad_mult, 13, "SPIN_FRINGE_ON", F}, {sad_mult, 16, "FQ1", F},
    {sad_mult, 17, "FQ2", F}, {sad_mult, 14, "FB1", F}, {sad_mult, 15, "FB2", F}, {sad_mult, 49, "BS_FIELD", F},
    {sad_mult, 39, "X_OFFSET_MULT", F}, {sad_mult, 40, "Y_OFFSET_MULT", F}, {sad_mult, 41, "X_PITCH_MULT", F},
    {sad_mult, 42, "Y_PITCH_MULT", F}, {sad_mult, 8, "RHO", F}, {sad_mult, 5, "KS", F}, {sad_mult, 43, "B_FIELD", F},
    {sad_mult, 7, "Sad_Flag", PRV},
    {mask, 1, "l", PRV}, {mask, 26, "MODE", F}, {mask, 6, "FIELD_SCALE_FACTOR", F},
    {mask, 69, "REF_WAVELENGTH", DEP},
    {ac_kicker, 8, "INTERPOLATION", F}, {ac_kicker, 63, "R0_MAG", F}, {ac_kicker, 70, "R0_ELEC", F},
    {ac_kicker, 111, "FIELD_MASTER", F}, {ac_kicker, 52, "E_tot_start", PRV}, {ac_kicker, 51, "p0c_start", PRV},
    {ac_kicker, 123, "CARTESIAN_MAP", F}, {ac_kicker, 124, "CYLINDRICAL_MAP", F}, {ac_kicker, 125, "GRID_FIELD", F},
    {ac_kicker, 126, "TAYLOR_FIELD", F}, {ac_kicker, 104, "AMP_VS_TIME", F}, {ac_kicker, 101, "FREQUENCIES", F},
    {ac_kicker, 32, "T_OFFSET", F},
    {lens, 1, "L", F}, {lens, 3, "RADIUS", F}, {lens, 4, "TRANSMISSION_COEF", F}, {lens, 5, "FOCAL_STRENGTH", F},
    {lens, 52, "e_tot_start", PRV}, {lens, 51, "p0c_start", PRV},
};


using key_set = std::array<bool, n_key + 1>;

void add_to(const key_set& keys, std::initializer_list<slot_item> items) {
  for (int k = 1; k <= n_key; ++k) {
    if (!keys[k]) continue;
    for (const slot_item& it : items) init_attribute_name1(k, it.slot, it.name, it.state);
  }
}

key_set less(key_set keys, std::initializer_list<int> dropped) {
  for (int k : dropped) keys[k] = false;
  return keys;
}

key_set only(std::initializer_list<int> picked) {
  key_set keys{};
  for (int k : picked) keys[k] = true;
  return keys;
}

void common_chain() {
  key_set keys;
  keys.fill(true);
  keys[0] = false;

  add_to(keys, {{71, "Scratch1", PRV}, {72, "Scratch2", PRV}, {73, "Scratch3", PRV}, {74, "Scratch4", PRV},
                {75, "Scratch5", PRV}});
  keys = less(keys, {bend_sol_, def_mad_beam, def_parameter, line_ele, def_beam_start});
  add_to(keys, {{80, "check_sum", PRV}});
  keys = less(keys, {beginning_ele});
  add_to(keys, {{117, "TYPE"}, {82, "ALIAS"}, {112, "DESCRIP"}});
  keys = less(keys, {group, overlay, girder});
  add_to(keys, {{120, "SUPERIMPOSE"}, {121, "OFFSET"}, {122, "REFERENCE"}, {118, "REF_ORIGIN"}, {119, "ELE_ORIGIN"}});
  keys = less(keys, {null_ele});
  add_to(keys, {{91, "MAT6_CALC_METHOD"}, {92, "TRACKING_METHOD"}, {94, "SPIN_TRACKING_METHOD"},
                {93, "VOK_INTEGRATION_TYPE"}, {50, "DELTA_REF_TIME", DEP}, {64, "ref_time_start", PRV}});
  // Where the element itself changes the reference energy, the energy is an
  // output of the reference pass, not an input.
  for (int k = 1; k <= n_key; ++k) {
    if (!keys[k]) continue;
    const int state = (k == custom || k == lcavity || k == em_field) ? DEP : LNK;
    init_attribute_name1(k, 54, "E_TOT", state);
    init_attribute_name1(k, 53, "P0C", state);
  }
  keys = less(keys, {fiducial});
  add_to(keys, {{127, "CREATE_JUMBO_SLAVE"}, {96, "X_LIMIT"}, {76, "X1_LIMIT"}, {77, "X2_LIMIT"}, {97, "Y_LIMIT"},
                {78, "Y1_LIMIT"}, {79, "Y2_LIMIT"}, {95, "APERTURE"}, {108, "APERTURE_AT"}, {87, "APERTURE_TYPE"},
                {98, "OFFSET_MOVES_APERTURE"}});
  keys = less(keys, {hybrid, match, photon_fork, fork_k});
  add_to(keys, {{36, "X_OFFSET"}, {37, "Y_OFFSET"}, {38, "Z_OFFSET"}, {34, "X_PITCH"}, {35, "Y_PITCH"}, {2, "TILT"},
                {107, "WALL"}});
  keys = less(keys, {patch, floor_shift});
  add_to(keys, {{60, "TILT_TOT", DEP}, {57, "X_OFFSET_TOT", DEP}, {58, "Y_OFFSET_TOT", DEP},
                {59, "Z_OFFSET_TOT", DEP}, {55, "X_PITCH_TOT", DEP}, {56, "Y_PITCH_TOT", DEP}});
  const key_set photon_keys = less(keys, {mirror, crystal, multilayer_mirror, capillary, sample, photon_init, lens});
  add_to(less(photon_keys, {drift}), {{105, "IS_ON"}});
  keys = less(photon_keys, {diffraction_plate, mask, marker, detector, beambeam, multipole, ab_multipole});
  add_to(keys, {{1, "L"}, {103, "SYMPLECTIFY"}, {88, "TAYLOR_MAP_INCLUDES_OFFSETS"}});
  keys = less(keys, {sad_mult});
  add_to(keys, {{68, "LORD_PAD1", LNK}, {69, "LORD_PAD2", LNK}});
  keys = less(keys, {taylor});
  add_to(keys, {{65, "INTEGRATOR_ORDER"}, {66, "NUM_STEPS", LNK}, {67, "DS_STEP"}, {106, "FIELD_CALC"},
                {89, "CSR_CALC_ON"}, {62, "N_REF_PASS"}});
  keys = less(keys, {drift});
  add_to(keys, {{110, "FIELD_OVERLAPS"}, {31, "L_HARD_EDGE", DEP}, {100, "SR_WAKE_FILE"}, {84, "LR_WAKE_FILE"},
                {85, "LR_FREQ_SPREAD"}, {83, "LR_SELF_WAKE_ON"}, {81, "LR_WAKE_SPLINE"}});
  keys = less(keys, {custom, pipe_k});
  add_to(keys, {{10, "FRINGE_TYPE"}, {13, "SPIN_FRINGE_ON"}, {11, "FRINGE_AT"}});
  keys = less(keys, {hkicker, vkicker, e_gun, em_field});
  add_to(keys, {{39, "HKICK", LNK}, {40, "VKICK", LNK}});
  keys = less(keys, {elseparator});
  add_to(keys, {{41, "BL_HKICK", LNK}, {42, "BL_VKICK", LNK}});
}

void measurement_group() {
  add_to(only({marker, monitor, instrument, detector}),
         {{3, "X_GAIN_ERR"}, {4, "Y_GAIN_ERR"}, {5, "CRUNCH"}, {6, "NOISE"}, {24, "TILT_CALIB"},
          {8, "X_GAIN_CALIB"}, {20, "Y_GAIN_CALIB"}, {21, "CRUNCH_CALIB"}, {22, "X_OFFSET_CALIB"},
          {23, "Y_OFFSET_CALIB"}, {26, "N_SAMPLE"}, {25, "DE_ETA_MEAS"}, {7, "OSC_AMPLITUDE"}});
}

void surface_group() {
  const key_set keys = only({mirror, crystal, multilayer_mirror, diffraction_plate, sample, detector});
  add_to(keys, {{88, "SURFACE"}, {81, "SPHERICAL_CURVATURE"}, {84, "ELLIPTICAL_CURVATURE_X"},
                {85, "ELLIPTICAL_CURVATURE_Y"}, {86, "ELLIPTICAL_CURVATURE_Z"}});
  for (int k = 1; k <= n_key; ++k) {
    if (!keys[k]) continue;
    int slot = 140;
    for (int i = 0; i <= 6; ++i) {
      for (int j = 0; j <= 6; ++j) {
        if (i + j < 2 || i + j > 6) continue;
        const std::string name = "CURVATURE_X" + std::to_string(i) + "_Y" + std::to_string(j);
        init_attribute_name1(k, slot++, name);
      }
    }
  }
}

// Names written without the occupied-slot check and without a state.
void write_names(int key, int first_slot, std::string_view prefix, std::string_view suffix) {
  for (int n = 0; n <= n_pole_maxx; ++n)
    attrib_array[key][first_slot + n].name = std::string(prefix) + std::to_string(n) + std::string(suffix);
}

void set_state(int key, int first_slot, int last_slot, int state) {
  for (int s = first_slot; s <= last_slot; ++s) attrib_array[key][s].state = state;
}

void multipole_group() {
  for (int k : {sbend, quadrupole, sextupole, elseparator, wiggler, sol_quad, kicker, octupole, rbend, ab_multipole,
                solenoid, hkicker, vkicker, bend_sol_quad, undulator, sad_mult, ac_kicker}) {
    write_names(k, a0, "A", "");
    write_names(k, b0, "B", "");
    set_state(k, a0, b21, F);
    if (k == sad_mult) continue;
    init_attribute_name1(k, 86, "MULTIPOLES_ON");
    if (k == ab_multipole) continue;
    // The electric multipole names keep the unset state.
    write_names(k, a0_elec, "A", "_ELEC");
    write_names(k, b0_elec, "B", "_ELEC");
    init_attribute_name1(k, 113, "SCALE_MULTIPOLES");
  }
}

void key_additions_in_order() {
  std::size_t next = 0;
  for (int k = 1; k <= n_key; ++k) {
    for (const key_copy& c : key_copies)
      if (c.key == k) attrib_array[k] = attrib_array[c.source];
    if (k == multipole) {
      write_names(k, k0l, "K", "L");
      write_names(k, t0, "T", "");
      set_state(k, k0l, t21, F);
    }
    for (; next < std::size(key_additions) && key_additions[next].key == k; ++next) {
      const attrib_item& it = key_additions[next];
      init_attribute_name1(k, it.slot, it.name, it.state, it.override);
    }
  }
}

void edge_attributes() {
  for (int k = 1; k <= n_key; ++k) {
    const attrib_entry_struct& e = attrib_array[k][l];
    if (e.name != "L" || e.state != F) continue;
    init_attribute_name1(k, 128, "Accordion_Edge", PRV);
    init_attribute_name1(k, 129, "Start_Edge", PRV);
    init_attribute_name1(k, 130, "End_Edge", PRV);
    init_attribute_name1(k, 131, "S_Position", PRV);
  }
}

}  // namespace

void init_attribute_name_array() {
  if (!attribute_array_init_needed) return;

  common_chain();
  measurement_group();
  surface_group();
  multipole_group();
  key_additions_in_order();
  edge_attributes();

  has_orientation_attributes_key.fill(false);
  has_kick_attributes.fill(false);
  has_hkick_attributes.fill(false);
  for (int k = 1; k <= n_key; ++k) {
    has_orientation_attributes_key[k] = attrib_array[k][x_offset].name == "X_OFFSET";
    has_kick_attributes[k] = attrib_array[k][kick].name == "KICK";
    has_hkick_attributes[k] = attrib_array[k][hkick].name == "HKICK";
    init_short_attrib_array(k);
  }

  attribute_array_init_needed = false;
}

}  // namespace kesp
