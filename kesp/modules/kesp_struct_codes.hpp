#pragma once
// Integer codes of the data model and their name tables.
//
// Every table is indexed by the code itself. Codes that do not exist, and
// slot 0 of tables whose codes start at 1, hold "GARBAGE!" (in the
// capitalisation of the table where the table itself has one). Texts are held
// without trailing blanks; the width a writer pads a table's texts to is given
// in the comment before it.
//
// Codes that share a name across tables share the constant only where the
// value agrees (Entrance_End is 1 in every table that has it, Custom is 7,
// Taylor is 8, Linear is 4). Where two tables give one name different values,
// the later table's constant carries a suffix: `surface_aperture` (aperture
// type 4, against aperture location `surface` 6) and the `anchor_` codes
// (anchor Center is 2, reference point `center` is 3). The suffix `_k` marks
// a name that would clash with a keyword or a C library routine seen by code
// that says `using namespace kesp;`: `static_k`, `fork_k`, `pipe_k`, `free_k`,
// `open_k`.

#include <array>
#include <string_view>

namespace kesp {

// ---------------------------------------------------------------- element keys

inline constexpr int drift = 1;
inline constexpr int sbend = 2;
inline constexpr int quadrupole = 3;
inline constexpr int group = 4;
inline constexpr int sextupole = 5;
inline constexpr int overlay = 6;
inline constexpr int custom = 7;
inline constexpr int taylor = 8;
inline constexpr int rfcavity = 9;
inline constexpr int elseparator = 10;
inline constexpr int beambeam = 11;
inline constexpr int wiggler = 12;
inline constexpr int sol_quad = 13;
inline constexpr int marker = 14;
inline constexpr int kicker = 15;
inline constexpr int hybrid = 16;
inline constexpr int octupole = 17;
inline constexpr int rbend = 18;
inline constexpr int multipole = 19;
inline constexpr int bend_sol_ = 20;  // the pseudo-element of "KESP_COM" statements
inline constexpr int def_mad_beam = 21;
inline constexpr int ab_multipole = 22;
inline constexpr int solenoid = 23;
inline constexpr int patch = 24;
inline constexpr int lcavity = 25;
inline constexpr int def_parameter = 26;
inline constexpr int null_ele = 27;
inline constexpr int beginning_ele = 28;
inline constexpr int line_ele = 29;
inline constexpr int match = 30;
inline constexpr int monitor = 31;
inline constexpr int instrument = 32;
inline constexpr int hkicker = 33;
inline constexpr int vkicker = 34;
inline constexpr int rcollimator = 35;
inline constexpr int ecollimator = 36;
inline constexpr int girder = 37;
inline constexpr int bend_sol_quad = 38;
inline constexpr int def_beam_start = 39;
inline constexpr int photon_fork = 40;
inline constexpr int fork_k = 41;
inline constexpr int mirror = 42;
inline constexpr int crystal = 43;
inline constexpr int pipe_k = 44;
inline constexpr int capillary = 45;
inline constexpr int multilayer_mirror = 46;
inline constexpr int e_gun = 47;
inline constexpr int em_field = 48;
inline constexpr int floor_shift = 49;
inline constexpr int fiducial = 50;
inline constexpr int undulator = 51;
inline constexpr int diffraction_plate = 52;
inline constexpr int photon_init = 53;
inline constexpr int sample = 54;
inline constexpr int detector = 55;
inline constexpr int sad_mult = 56;
inline constexpr int mask = 57;
inline constexpr int ac_kicker = 58;
inline constexpr int lens = 59;
inline constexpr int n_key = 59;

// width 20, codes 1..59
inline constexpr std::array<std::string_view, n_key + 1> key_name = {
    "GARBAGE!",          "Drift",          "Sbend",        "Quadrupole",    "Group",
    "Sextupole",         "Overlay",        "Custom",       "Taylor",        "RFcavity",
    "ELseparator",       "BeamBeam",       "Wiggler",      "Sol_Quad",      "Marker",
    "Kicker",            "Hybrid",         "Octupole",     "Rbend",         "Multipole",
    "Bend_sol_",         "Def_Mad_Beam",   "AB_multipole", "Solenoid",      "Patch",
    "Lcavity",           "Def_Parameter",  "Null_Ele",     "Beginning_Ele", "Line_Ele",
    "Match",             "Monitor",        "Instrument",   "Hkicker",       "Vkicker",
    "Rcollimator",       "Ecollimator",    "Girder",       "Bend_Sol_Quad", "Def_Beam_Start",
    "Photon_Fork",       "Fork",           "Mirror",       "Crystal",       "Pipe",
    "Capillary",         "Multilayer_Mirror", "E_Gun",     "EM_Field",      "Floor_Shift",
    "Fiducial",          "Undulator",      "Diffraction_Plate", "Photon_Init", "Sample",
    "Detector",          "Sad_Mult",       "Mask",         "AC_Kicker",     "Lens"};

// width 16, codes 0..18: the sub-kinds are the bend keys
inline constexpr std::array<std::string_view, 19> sub_key_name = {
    "GARBAGE!", "GARBAGE!", "SBend",    "GARBAGE!", "GARBAGE!", "GARBAGE!", "GARBAGE!",
    "GARBAGE!", "GARBAGE!", "GARBAGE!", "GARBAGE!", "GARBAGE!", "GARBAGE!", "GARBAGE!",
    "GARBAGE!", "GARBAGE!", "GARBAGE!", "GARBAGE!", "RBend"};

// ------------------------------------------ tracking, matrix and spin methods

inline constexpr int kesp_standard = 1;
inline constexpr int symp_lie_vok = 2;
inline constexpr int runge_kutta = 3;
inline constexpr int linear = 4;
inline constexpr int tracking = 5;
inline constexpr int symp_map = 6;
// custom = 7, taylor = 8 as the keys
inline constexpr int fixed_step_runge_kutta = 9;
inline constexpr int symp_lie_kesp = 10;
inline constexpr int static_k = 11;
inline constexpr int boris = 12;
inline constexpr int fixed_step_time_runge_kutta = 13;
inline constexpr int mad = 14;
inline constexpr int time_runge_kutta = 15;

// width 28, codes 0..15
inline constexpr std::array<std::string_view, 16> tracking_method_name = {
    "GARBAGE!",      "Kesp_Standard", "Symp_Lie_VOK",
    "Runge_Kutta",   "Linear",        "GARBAGE!",
    "Symp_Map",      "Custom",        "Taylor",
    "Fixed_Step_Runge_Kutta", "Symp_Lie_Kesp", "Static",
    "Boris",         "Fixed_Step_Time_Runge_kutta", "MAD",
    "Time_Runge_Kutta"};

// width 16, codes 0..15
inline constexpr std::array<std::string_view, 16> mat6_calc_method_name = {
    "GARBAGE!", "Kesp_Standard", "Symp_Lie_VOK", "GARBAGE!", "Linear",   "Tracking",
    "Symp_Map", "Custom",        "Taylor",       "GARBAGE!", "Symp_Lie_Kesp", "Static",
    "GARBAGE!", "GARBAGE!",      "MAD",          "GARBAGE!"};

// width 16, codes 0..15
inline constexpr std::array<std::string_view, 16> spin_tracking_method_name = {
    "GARBAGE!", "GARBAGE!", "Symp_Lie_VOK", "GARBAGE!", "GARBAGE!", "Tracking",
    "GARBAGE!", "Custom",   "GARBAGE!",     "GARBAGE!", "GARBAGE!", "GARBAGE!",
    "GARBAGE!", "GARBAGE!", "GARBAGE!",     "GARBAGE!"};

// ------------------------------------------------------- field calculation

// kesp_standard = 1, custom = 7
inline constexpr int fieldmap = 2;
inline constexpr int planar_model = 3;
inline constexpr int refer_to_lords = 4;
inline constexpr int no_field = 5;
inline constexpr int helical_model = 6;

// width 16, codes 0..7
inline constexpr std::array<std::string_view, 8> field_calc_name = {
    "GARBAGE!", "Kesp_Standard", "FieldMap",      "Planar_Model",
    "Refer_to_Lords.", "No_Field", "Helical_Model", "Custom"};

// ------------------------------------------------------- lords and slaves

inline constexpr int minor_slave = 1;
inline constexpr int super_slave = 2;
inline constexpr int free_k = 3;
inline constexpr int group_lord = 4;
inline constexpr int super_lord = 5;
inline constexpr int overlay_lord = 6;
inline constexpr int girder_lord = 7;
inline constexpr int multipass_lord = 8;
inline constexpr int multipass_slave = 9;
inline constexpr int not_a_lord = 10;
inline constexpr int slice_slave = 11;
inline constexpr int control_lord = 12;

// width 20, codes 1..12
inline constexpr std::array<std::string_view, 13> control_name = {
    "GARBAGE!",       "Minor_Slave",    "Super_Slave",     "Free",         "Group_Lord",
    "Super_Lord",     "Overlay_Lord",   "Girder_Lord",     "Multipass_Lord", "Multipass_Slave",
    "Not_a_Lord",     "Slice_Slave",    "Control_Lord"};

// ---------------------------------------------------- bookkeeping and status

inline constexpr int ok_status = 1;
inline constexpr int stale_status = 2;

inline constexpr int ok = 1;
inline constexpr int in_stop_band = 2;
inline constexpr int non_symplectic = 3;
inline constexpr int unstable = 4;
inline constexpr int unstable_a = 5;
inline constexpr int unstable_b = 6;
inline constexpr int xfer_mat_calc_failure = 7;
inline constexpr int twiss_propagate_failure = 8;
inline constexpr int no_closed_orbit = 9;

// width 24, codes 1..9
inline constexpr std::array<std::string_view, 10> matrix_status_name = {
    "GARBAGE!",        "OK",
    "IN_STOP_BAND",    "NON_SYMPLECTIC",
    "UNSTABLE",        "UNSTABLE A-MODE",
    "UNSTABLE B-MODE", "XFER_MAT_CALC_FAILURE",
    "TWISS_PROPAGATE_FAILURE", "NO_CLOSED_ORBIT"};

// -------------------------------------------------------- particle states

inline constexpr int alive = 1;
inline constexpr int lost = 2;
inline constexpr int lost_neg_x_aperture = 3;
inline constexpr int lost_pos_x_aperture = 4;
inline constexpr int lost_neg_y_aperture = 5;
inline constexpr int lost_pos_y_aperture = 6;
inline constexpr int lost_z_aperture = 7;
inline constexpr int not_set = -999;

// ------------------------------------------------------ lattice parameters

inline constexpr int open_k = 1;
inline constexpr int closed = 2;

// width 16, codes 0..2
inline constexpr std::array<std::string_view, 3> geometry_name = {"GARBAGE!", "Open", "Closed"};

inline constexpr int linear_lattice = 1;
inline constexpr int circular_lattice = 2;

// width 16, codes 0..2
inline constexpr std::array<std::string_view, 3> lattice_type_name = {"GARBAGE!", "LINEAR_LATTICE",
                                                                      "CIRCULAR_LATTICE"};

inline constexpr int incoherent = 1;
inline constexpr int coherent = 2;

// width 16, codes 1..2
inline constexpr std::array<std::string_view, 3> photon_type_name = {"GARBAGE!", "Incoherent",
                                                                     "Coherent"};

// ----------------------------------------------- element ends and locations

inline constexpr int upstream_end = 1;
inline constexpr int downstream_end = 2;
inline constexpr int inside = 3;

// width 16, codes 0..3
inline constexpr std::array<std::string_view, 4> location_name = {"GARBAGE!", "Upstream_End",
                                                                  "Downstream_End", "Inside"};

inline constexpr int entrance_end = 1;
inline constexpr int exit_end = 2;
inline constexpr int center = 3;
inline constexpr int both_ends = 3;
inline constexpr int no_end = 4;
inline constexpr int no_aperture = 4;
inline constexpr int continuous = 5;
inline constexpr int surface = 6;
inline constexpr int wall_transition = 7;

// width 16, codes 0..3
inline constexpr std::array<std::string_view, 4> ref_pt_name = {"GARBAGE!", "Entrance_End", "Exit_End",
                                                                "Center"};

// width 16, codes 0..4
inline constexpr std::array<std::string_view, 5> end_at_name = {"GARBAGE!", "Entrance_End", "Exit_End",
                                                                "Both_Ends", "No_End"};

// width 16, codes 0..7
inline constexpr std::array<std::string_view, 8> aperture_at_name = {
    "GARBAGE!",    "Entrance_End", "Exit_End", "Both_Ends",
    "No_Aperture", "Continuous",   "Surface",  "Wall_Transition"};

inline constexpr int auto_aperture = 1;
inline constexpr int rectangular = 2;
inline constexpr int elliptical = 3;
inline constexpr int surface_aperture = 4;
inline constexpr int wall3d_aperture = 5;
inline constexpr int custom_aperture = 7;

// width 16, codes 0..7
inline constexpr std::array<std::string_view, 8> aperture_type_name = {
    "garbage!", "Auto", "Rectangular", "Elliptical", "Surface", "Wall3D", "garbage!", "Custom"};

inline constexpr int anchor_beginning = 1;
inline constexpr int anchor_center = 2;
inline constexpr int anchor_end = 3;

// width 12, codes 0..3
inline constexpr std::array<std::string_view, 4> anchor_pt_name = {"GARBAGE!", "Beginning", "Center",
                                                                   "End"};

// ------------------------------------------------------------------ fringes

inline constexpr int none = 1;
inline constexpr int soft_edge_only = 2;
inline constexpr int hard_edge_only = 3;
inline constexpr int full = 4;
inline constexpr int sad_full = 5;
inline constexpr int linear_edge = 6;
inline constexpr int basic_bend = 7;
inline constexpr int test = 8;

// width 16, codes 0..8
inline constexpr std::array<std::string_view, 9> fringe_type_name = {
    "Garbage!",  "None",        "Soft_Edge_Only", "Hard_edge_only", "Full",
    "SAD_Full",  "Linear_Edge", "Basic_Bend",     "Test"};

// width 16, codes 0..4
inline constexpr std::array<std::string_view, 5> higher_order_fringe_type_name = {
    "Garbage!", "None", "Soft_Edge_Only", "Hard_edge_only", "Full"};

// ---------------------------------------------------- cavities and vok layer

inline constexpr int standing_wave = 1;
inline constexpr int traveling_wave = 2;
inline constexpr int vok_standard = 3;

// width 16, codes 0..3
inline constexpr std::array<std::string_view, 4> cavity_type_name = {"Garbage!", "Standing_Wave",
                                                                     "Traveling_Wave", "VOK_Standard"};

inline constexpr int drift_kick = 1;
inline constexpr int matrix_kick = 2;
inline constexpr int ripken_kick = 3;

// width 16, codes 0..3
inline constexpr std::array<std::string_view, 4> vok_integration_type_name = {
    "GARBAGE!", "Drift_Kick", "Matrix_Kick", "Ripken_Kick"};

inline constexpr int sector = 1;
inline constexpr int straight = 2;
inline constexpr int true_rbend = 3;

// width 16, codes 0..3
inline constexpr std::array<std::string_view, 4> vok_field_geometry_name = {"Garbage!", "Sector",
                                                                            "Straight", "True_Rbend"};

inline constexpr int x_invariant = 1;
inline constexpr int multipole_symmetry = 2;

// width 16, codes 0..2; the second name is cut to the width
inline constexpr std::array<std::string_view, 3> vok_fringe_geometry_name = {"Garbage!", "x_invariant",
                                                                             "multipole_symmet"};

// ------------------------------------------------- multipoles and controllers

inline constexpr int off = 1;
inline constexpr int horizontally_pure = 2;
inline constexpr int vertically_pure = 3;

// width 20, codes 1..3
inline constexpr std::array<std::string_view, 4> exact_multipoles_name = {
    "GARBAGE!", "Off", "Horizontally_Pure", "Vertically_Pure"};

// Interpolation code 1 has no name ("!NULL"); linear = 4 as the method.
inline constexpr int expression = 2;
inline constexpr int spline = 3;

// width 8, codes 1..4; "Expressi" is "Expression" cut to the width
inline constexpr std::array<std::string_view, 5> interpolation_name = {"GARBAGE!", "!NULL", "Expressi",
                                                                       "Spline", "Linear"};

// ------------------------------------------------------------ photon codes

inline constexpr int reflection = 1;
inline constexpr int transmission = 2;

// width 16, codes 0..2
inline constexpr std::array<std::string_view, 3> mode_name = {"GARBAGE!", "Reflection", "Transmission"};

inline constexpr int bragg_diffracted = 1;
inline constexpr int forward_diffracted = 2;
inline constexpr int undiffracted = 3;

// width 20, codes 0..3
inline constexpr std::array<std::string_view, 4> ref_orbit_follows_name = {
    "GARBAGE!", "Bragg_Diffracted", "Forward_Diffracted", "Undefracted"};

inline constexpr int uniform = 1;
inline constexpr int gaussian = 2;
inline constexpr int spherical = 3;

// width 12, codes 0..3
inline constexpr std::array<std::string_view, 4> distribution_name = {"GARBAGE!", "Uniform", "Gaussian",
                                                                      "Spherical"};

// off = 1 as the multipole code
inline constexpr int segmented = 2;
inline constexpr int h_misalign = 3;
inline constexpr int diffract_target = 4;

// width 16, codes 0..4
inline constexpr std::array<std::string_view, 5> surface_grid_type_name = {
    "GARBAGE!", "Off", "Segmented", "H_Misalign", "Diffract_Target"};

inline constexpr int bragg = 1;
inline constexpr int laue = 2;

// width 8, codes 0..2
inline constexpr std::array<std::string_view, 3> diffraction_type_name = {"GARBAGE!", "Bragg", "Laue"};

// ------------------------------------------------------ field maps and walls

inline constexpr int rotationally_symmetric_rz = 1;
inline constexpr int xyz = 2;

// width 30, codes 0..2
inline constexpr std::array<std::string_view, 3> grid_field_geometry_name = {
    "GARBAGE!", "rotationally_symmetric_rz", "xyz"};

// Number of dimensions of each grid geometry (slot 0 unused).
inline constexpr std::array<int, 3> grid_field_dimension = {0, 2, 3};

inline constexpr int normal = 1;
inline constexpr int clear = 2;
inline constexpr int opaque = 3;
inline constexpr int wall_start = 9;
inline constexpr int wall_end = 10;

// width 16, codes 1..10
inline constexpr std::array<std::string_view, 11> wall3d_section_type_name = {
    "GARBAGE!", "Normal",   "Clear",    "Opaque",     "Garbage!", "Garbage!",
    "Garbage!", "Garbage!", "Garbage!", "Wall_Start", "Wall_End"};

inline constexpr int chamber_wall = 1;
inline constexpr int mask_plate = 2;

// width 12, codes 1..2
inline constexpr std::array<std::string_view, 3> wall3d_name = {"GARBAGE!", "Chamber_Wall", "Mask_Plate"};

inline constexpr int x_plane = 1;
inline constexpr int y_plane = 2;
inline constexpr int z_plane = 3;
inline constexpr int n_plane = 4;
inline constexpr int s_plane = 5;

// width 1, codes 1..6; code 6 is a blank
inline constexpr std::array<std::string_view, 7> plane_name = {"GARBAGE!", "X", "Y", "Z", "N", "S", ""};

inline constexpr int magnetic = 1;
inline constexpr int electric = 2;
inline constexpr int mixed = 3;

// width 8, codes 1..3
inline constexpr std::array<std::string_view, 4> em_field_type_name = {"GARBAGE!", "Magnetic", "Electric",
                                                                       "Mixed"};

// Both multipole kinds, or all four field-map kinds, at once.
inline constexpr int all = 203;

inline constexpr int hyper_y = 1;
inline constexpr int hyper_xy = 2;
inline constexpr int hyper_x = 3;

// width 8, codes 0..3
inline constexpr std::array<std::string_view, 4> cartesian_map_form_name = {"GARBAGE!", "Hyper_Y",
                                                                            "Hyper_XY", "Hyper_X"};

inline constexpr int family_y = 1;
inline constexpr int family_x = 2;
inline constexpr int family_qu = 3;
inline constexpr int family_sq = 4;

// width 8, codes 0..4
inline constexpr std::array<std::string_view, 5> cartesian_map_family_name = {"GARBAGE!", "Y", "X", "QU",
                                                                              "SQ"};

// ---------------------------------------------------- wakes and pre-tracker
// Codes 1..3 in the order of the names.

// width 16
inline constexpr std::array<std::string_view, 4> sr_transverse_dependence_name = {
    "GARBAGE!", "none", "linear_leading", "linear_trailing"};

// width 8
inline constexpr std::array<std::string_view, 4> sr_polarization_name = {"GARBAGE!", "None", "X_Axis",
                                                                         "Y_Axis"};

// width 16
inline constexpr std::array<std::string_view, 4> pre_tracker_name = {"GARBAGE!", "NONE", "OPAL",
                                                                     "IMPACTT"};

// ----------------------------------------------------------- angle units

inline constexpr int radians_units = 1;
inline constexpr int degrees_units = 2;
inline constexpr int cycles_units = 3;
inline constexpr int radians_2pi_units = 4;

// width 8, codes 1..4
inline constexpr std::array<std::string_view, 5> angle_units_name = {"GARBAGE!", "radians", "degrees",
                                                                     "cycles", "radians_"};

inline constexpr std::array<std::string_view, 5> short_angle_units_name = {"GARBAGE!", "rad", "deg",
                                                                           "rad/2pi", "rad/2pi"};

// ------------------------------------------------ coordinate and field names
// Indexed by the 0-based phase-space (x=0 .. pz=5) and field-component index.

// width 2
inline constexpr std::array<std::string_view, 6> coord_name = {"X", "Px", "Y", "Py", "Z", "Pz"};

inline constexpr std::array<std::string_view, 3> field_plane_name = {"Bx", "By", "Bz"};

// --------------------------------------------------------- attribute slots
// The slots the data model and its editing read by number.

inline constexpr int num_ele_attrib = 80;  // slots held in an element's `value`
inline constexpr int n_pole_maxx = 21;     // highest multipole order

inline constexpr int l = 1;
inline constexpr int tilt = 2;
inline constexpr int direction = 3;      // Fork, Photon_Fork
inline constexpr int ix_to_branch = 7;   // Fork, Photon_Fork
inline constexpr int ix_to_element = 8;  // Fork, Photon_Fork
inline constexpr int voltage = 8;        // RFcavity
inline constexpr int x_pitch = 34;
inline constexpr int y_pitch = 35;
inline constexpr int p0c_ref_init = 40;
inline constexpr int e_tot_ref_init = 41;
inline constexpr int delta_ref_time = 50;
inline constexpr int p0c_start = 51;
inline constexpr int e_tot_start = 52;
inline constexpr int p0c = 53;
inline constexpr int e_tot = 54;
inline constexpr int ref_time_start = 64;
inline constexpr int cartesian_map = 123;
inline constexpr int cylindrical_map = 124;
inline constexpr int grid_field = 125;
inline constexpr int taylor_field = 126;

// Attribute-index classes of `is_attribute`; `multipole` (19) is the class
// of the magnetic multipole slots.
inline constexpr int control_var = 1;
inline constexpr int old_control_var = 2;
inline constexpr int all_control_var = 3;
inline constexpr int elec_multipole = 4;

}  // namespace kesp
