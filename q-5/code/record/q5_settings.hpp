#pragma once
// The experiment's run settings (modules `parameters_kesp` and
// `quad_scrape_parameters`): process-wide, filled by the main program from the
// run configuration before any set-up routine, read by the set-up routines,
// the element hooks and the field models.
//
// Index origins: arrays numbered 1..4 (stations, kickers, field files 1..2)
// are std::array with slot 0 unused, so `kicker_tstart[i]` is kicker i.
// Single-precision constants are written as float literals so that the
// widened value is the one used.

#include <array>
#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct_ext.hpp"

namespace q5 {

// ------------------------------------------------------------ record types

// Field indices of the four plates of one quadrupole section.
struct quad_plate_struct {
  double inner = 0;
  double bottom = 0;
  double outer = 0;
  double top = 0;
  friend bool operator==(const quad_plate_struct&, const quad_plate_struct&) = default;
};

// Settings of the eight quadrupole sections (stations 1..4, long and short).
// The main program marks a field index not given with -99 and a plate index
// not given with 0 (see `mark_quad_params_unset`); the quadrupole set-up
// fills them.
struct quad_params_struct {
  std::array<double, 5> long_quad_field_index{};
  std::array<double, 5> short_quad_field_index{};
  std::array<quad_plate_struct, 5> short_quad_plate_index{};
  std::array<quad_plate_struct, 5> long_quad_plate_index{};
  friend bool operator==(const quad_params_struct&, const quad_params_struct&) = default;
};

// RF modulation of the strength of one quadrupole station.
struct rf_quad_struct {
  double freq_h = 0;
  double freq_v = 0;
  double amp_h = 0;
  double amp_v = 0;
  double phi_h = 0;
  double phi_v = 0;
  double t_max = 0;  // the modulation stops after this time
  friend bool operator==(const rf_quad_struct&, const rf_quad_struct&) = default;
};

// One gridded field file; `type` is the grid layout code of the grid reader.
struct field_file_struct {
  std::string name;  // 100 characters
  double grid_spacing = 0;
  double dgdx = 0;
  int type = 0;
  int flag = 0;  // four-byte flag, read with the configuration, used by no model
  friend bool operator==(const field_file_struct&, const field_file_struct&) = default;
};

// Settings of the four kickers, held by the main program; entry i belongs to
// the kicker whose "KICKER_ID" is i (slot 0 unused).
struct kicker_params_struct {
  std::array<double, 5> kicker_field{};
  std::array<double, 5> kick_width{};
  std::array<double, 5> dtrise{};
  std::array<double, 5> dtfall{};
  friend bool operator==(const kicker_params_struct&, const kicker_params_struct&) = default;
};

// Path of a result file: "<directory>/<file_name>", or the file in the
// working directory while `directory` is blank (never a path at the root).
std::string result_file_path(std::string_view file_name);

// Marker of a quadrupole field index that was not given.
inline constexpr double quad_index_not_set = -99;
// The quadrupole multipole coefficients, read from the working directory.
inline constexpr const char* quad_multipoles_file_name = "quad_multipoles.dat";

// Field indices to -99 and plate indices to 0, as the main program does
// before it reads the configuration.
void mark_quad_params_unset(quad_params_struct& qp);

// Number of steering entries the main program holds (names 16 characters).
inline constexpr int n_steering = 10;

// ------------------------------------------------------- parameters_kesp

// Result directory (yyyymmdd_hhmmss); result files are "<trimmed>/<file>".
inline std::string directory;
// The inflector's first grid is scaled by -inflector_field.
inline double inflector_field = 0;
// Horizontal half-width of the inflector aperture [m]; also selects the
// aperture shape and whether the inflector grid is used.
inline double inflector_width = 0.009f;
inline double tilt = 0;      // inflector angle [rad]
inline double b_radial = 0;  // uniform radial field of the ring
// 1: fringe-field grid, 2: inflector grid (slot 0 unused).
inline std::array<field_file_struct, 3> field_file{};
inline std::array<double, 5> kicker_tstart{};  // [s], kickers 1..4
// 1 uniform field, 317 the predecessor's plates, other values the present ones.
inline int kickerplates = 1;
// 317 predecessor circuit, 604 present one, 1, or a date-like number
// (from 20150507 on a measured pulse read from `kickerpulsefile`).
inline int kickercircuit = 1;
// 1 analytic field (uses `kmc`), 2 two-dimensional map.
inline int kickerfieldtype = 1;
inline std::string kickerpulsefile;  // 25 characters
// Constants of the predecessor's kicker circuit, set by the kicker model.
inline double kickerk317_omega = 0;
inline double kickerk317_tau = 0;
inline double kickerk317_tstarttopeak = 0;
inline double kickerk317_normalization = 0;
// Read with the configuration and written back; no model uses them.
inline int quadplates = 317;
inline int quadcircuit = 1;
inline int quadfieldtype = 1;
inline quad_params_struct quad_params{};
// As read from the configuration; the reference for scaling, never changed.
inline quad_params_struct quad_params_0{};
inline std::array<rf_quad_struct, 5> rf_quad{};  // stations 1..4
// Unit of "quad_parameters.dat", taken on the first quadrupole set-up.
inline int lun_quad_params = 0;
// Material switches: false during set-up and optics, the configured values
// once muon tracking starts.
inline bool eloss = false;
inline bool us_scatter = false;
inline bool ds_scatter = false;
inline bool fiberscatter = false;
inline bool fiberenergyloss = false;
// Kicker multipole coefficients, (1..2, 0..24); empty until initialised.
inline kesp::bounded_array2d<double> kmc;
// Quadrupole multipole coefficients, (0..4, 1..2, 1..14); empty until
// initialised.
inline kesp::bounded_array3d<double> qmc;

// Cumulative Landau distribution at integer lambda = -5..100: lambda is at
// [lambda + 5]; the last entry is 1.
inline constexpr std::array<double, 106> landauvavilov_integral = {
    0.0f,      0.0f,      1.2e-05f,  0.006529f, 0.082049f, 0.246723f, 0.417628f, 0.551239f, 0.647017f,
    0.714968f, 0.764007f, 0.800302f, 0.827872f, 0.849327f, 0.866387f, 0.880213f, 0.891605f, 0.90113f,
    0.909194f, 0.9161f,   0.922072f, 0.927283f, 0.931866f, 0.935925f, 0.939542f, 0.942785f, 0.945708f,
    0.948355f, 0.950763f, 0.952961f, 0.954977f, 0.95683f,  0.95854f,  0.960123f, 0.961592f, 0.962959f,
    0.964233f, 0.965424f, 0.96654f,  0.967591f, 0.968572f, 0.9695f,   0.970375f, 0.971203f, 0.971986f,
    0.972728f, 0.973432f, 0.974101f, 0.974738f, 0.975828f, 0.976385f, 0.976916f, 0.977425f, 0.977912f,
    0.978378f, 0.978826f, 0.979255f, 0.979668f, 0.980065f, 0.980446f, 0.980814f, 0.981168f, 0.981509f,
    0.981839f, 0.982157f, 0.982464f, 0.98276f,  0.983048f, 0.983325f, 0.983594f, 0.983854f, 0.984107f,
    0.984352f, 0.984589f, 0.984819f, 0.985042f, 0.985259f, 0.98547f,  0.985675f, 0.985875f, 0.986069f,
    0.986257f, 0.986441f, 0.98662f,  0.986794f, 0.986964f, 0.987129f, 0.987291f, 0.987448f, 0.987602f,
    0.987752f, 0.987898f, 0.988041f, 0.988181f, 0.988317f, 0.98845f,  0.988581f, 0.988708f, 0.988833f,
    0.988955f, 0.989074f, 0.989191f, 0.989305f, 0.989417f, 0.989527f, 1.0f};

// Cumulative beam-pulse time profile on 100 equal steps: T(i), i = 1..100,
// is at [i - 1].
inline constexpr std::array<double, 100> bruxw_integral = {
    0.0f,         0.000825196f, 0.004630266f, 0.009031312f, 0.01888782f, 0.03062394f, 0.043643698f,
    0.056617614f, 0.06812451f,  0.078118555f, 0.08586623f,  0.09269702f, 0.09902352f, 0.10502911f,
    0.11089717f,  0.1166277f,   0.12226654f,  0.12776785f,  0.13317746f, 0.1384037f,  0.14344656f,
    0.1482602f,   0.15293632f,  0.1574749f,   0.16187595f,  0.16623114f, 0.1706322f,  0.17512493f,
    0.17970935f,  0.1844313f,   0.18924494f,  0.19415028f,  0.19937652f, 0.20538211f, 0.2122129f,
    0.22087745f,  0.23137578f,  0.24329528f,  0.25631505f,  0.27126026f, 0.2875808f,  0.30555174f,
    0.32485214f,  0.34603217f,  0.3683583f,   0.39146382f,  0.41525695f, 0.43932518f, 0.46353093f,
    0.48782834f,  0.5121716f,   0.5364691f,   0.56067485f,  0.584743f,   0.6085362f,  0.6316417f,
    0.6539678f,   0.67514783f,  0.6944483f,   0.7124192f,   0.72873974f, 0.74368495f, 0.7567047f,
    0.7686242f,   0.77912253f,  0.7877871f,   0.7946179f,   0.8006235f,  0.80584973f, 0.8107551f,
    0.8155687f,   0.8202906f,   0.82487506f,  0.8293678f,   0.83376884f, 0.83812404f, 0.8425251f,
    0.84706366f,  0.85173976f,  0.85655344f,  0.8615963f,   0.86682254f, 0.87223214f, 0.87773347f,
    0.8833723f,   0.8891028f,   0.8949709f,   0.9009765f,   0.907303f,   0.9141338f,  0.92188144f,
    0.93187547f,  0.9433824f,   0.9563563f,   0.9693761f,   0.9811122f,  0.9909687f,  0.99536973f,
    0.99917483f,  1.0f};

// Gives `kmc` the bounds (1..2, 0..24) and fills the kicker table: row 1 the
// plates of model 317, row 2 the others.
void initializekickermultipolecoeffs(kesp::bounded_array2d<double>& kmc);

// Gives `qmc` the bounds (0..4, 1..2, 1..14) and fills the quadrupole table,
// scaling configuration 0, component 1 by the use list of the optional
// "quad_multipoles.dat" in the working directory; prints the table's
// configuration 0, component 1. Returns false (and leaves `qmc` empty) when the
// file exists but holds no readable `QUAD_MULTIPOLE_USE_LIST` group, told as
// every reader tells its file's fault ("F, line L: <item>: <why>").
bool initializequadmultipolecoeffs(kesp::bounded_array3d<double>& qmc);

// ------------------------------------------------ quad_scrape_parameters

inline bool scraping_on = false;
inline double init_quad_focus = 0;  // relative focusing offset at the ramp start
inline double init_quad_steer = 0;  // relative steering offset at the ramp start
inline double quad_ramp_start_time = 0;  // [s]
inline double quad_ramp_end_time = 0;    // [s]
// How far the pre-processing hook moved the particle inward in the current
// quadrupole [m]; the post-processing hook undoes it.
inline double orb_diff = 0;

}  // namespace q5
