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
// Slot numbers of the element attributes: for slots 1..80 also the index of
// the value in an element's `value`. A name keeps its slot for every key that
// carries it; one slot may carry different names for different keys, so a
// slot is read together with the key. Suffixes: the Twiss and coupling
// attributes have one slot for BeamBeam (`_beambeam`) and another for
// Beginning_Ele and Line_Ele (`_begin`); DIRECTION of Def_Beam_Start is
// `direction_beam_start`; SURFACE is `surface_attrib`; Y0 and Y1 of Match
// take `_k` against the C library's Bessel functions, PHOTON_TYPE and
// DEFAULT_TRACKING_SPECIES against routines of those names, TERM against a
// test helper. Multipole slots are
// given by their ends: A0..A21 = 140..161, B0..B21 = 162..183 (K0L..K21L and
// T0..T21 of Multipole the same), A0_ELEC..B21_ELEC = 190..233.

inline constexpr int num_ele_attrib = 80;  // slots held in an element's `value`
inline constexpr int n_pole_maxx = 21;     // highest multipole order
inline constexpr int n_attrib_maxx = 273;  // highest slot; 234..273 are custom

inline constexpr int l = 1;
inline constexpr int x = 1;
inline constexpr int tilt = 2;
inline constexpr int n_part = 2;
inline constexpr int roll = 2;
inline constexpr int beta_a0 = 2;
inline constexpr int px = 2;
inline constexpr int ref_tilt = 3;
inline constexpr int x_gain_err = 3;
inline constexpr int rf_frequency = 3;
inline constexpr int direction = 3;                 // Fork, Photon_Fork
inline constexpr int kick = 3;
inline constexpr int alpha_a0 = 3;
inline constexpr int radius = 3;
inline constexpr int taylor_order = 3;
inline constexpr int y = 3;
inline constexpr int k1 = 4;
inline constexpr int y_gain_err = 4;
inline constexpr int beta_b0 = 4;
inline constexpr int critical_angle_factor = 4;
inline constexpr int harmon = 4;
inline constexpr int h_displace = 4;
inline constexpr int py = 4;
inline constexpr int ref_coordinates = 4;
inline constexpr int tilt_corr = 4;
inline constexpr int transmission_coef = 4;
inline constexpr int crunch = 5;
inline constexpr int ks = 5;
inline constexpr int k2 = 5;
inline constexpr int b_max = 5;
inline constexpr int graze_angle = 5;
inline constexpr int alpha_b0 = 5;
inline constexpr int flexible = 5;
inline constexpr int focal_strength = 5;
inline constexpr int ref_orbit_follows = 5;
inline constexpr int v_displace = 5;
inline constexpr int z = 5;
inline constexpr int drift_id = 5;
inline constexpr int noise = 6;
inline constexpr int g = 6;
inline constexpr int gradient = 6;
inline constexpr int ix_branch = 6;
inline constexpr int field_scale_factor = 6;
inline constexpr int g_max = 6;
inline constexpr int new_branch = 6;
inline constexpr int beta_a1 = 6;
inline constexpr int bragg_angle_in = 6;
inline constexpr int k3 = 6;
inline constexpr int pz = 6;
inline constexpr int osc_amplitude = 7;
inline constexpr int gradient_err = 7;
inline constexpr int g_err = 7;
inline constexpr int ix_to_branch = 7;              // Fork, Photon_Fork
inline constexpr int n_pole = 7;
inline constexpr int alpha_a1 = 7;
inline constexpr int bbi_constant = 7;
inline constexpr int bragg_angle_out = 7;
inline constexpr int critical_angle = 7;
inline constexpr int sad_flag = 7;
inline constexpr int x_gain_calib = 8;
inline constexpr int rho = 8;
inline constexpr int voltage = 8;                   // RFcavity, ELseparator, Lcavity, E_Gun
inline constexpr int delta_e_ref = 8;
inline constexpr int diffraction_limited = 8;
inline constexpr int ix_to_element = 8;             // Fork, Photon_Fork
inline constexpr int beta_b1 = 8;
inline constexpr int charge = 8;
inline constexpr int interpolation = 8;
inline constexpr int t = 8;
inline constexpr int voltage_err = 9;
inline constexpr int alpha_b1 = 9;
inline constexpr int eps_step_scale = 9;
inline constexpr int e_photon = 9;
inline constexpr int fringe_type = 10;
inline constexpr int dphi_a = 10;
inline constexpr int field_x = 10;
inline constexpr int fringe_at = 11;
inline constexpr int gang = 11;
inline constexpr int dphi_b = 11;
inline constexpr int field_y = 11;
inline constexpr int val1 = 11;
inline constexpr int higher_order_fringe_type = 12;
inline constexpr int eta_x0 = 12;
inline constexpr int phase_x = 12;
inline constexpr int val2 = 12;
inline constexpr int spin_fringe_on = 13;
inline constexpr int etap_x0 = 13;
inline constexpr int phase_y = 13;
inline constexpr int val3 = 13;
inline constexpr int exact_multipoles = 14;
inline constexpr int sig_x = 14;
inline constexpr int eta_y0 = 14;
inline constexpr int fb1 = 14;
inline constexpr int val4 = 14;
inline constexpr int sig_y = 15;
inline constexpr int etap_y0 = 15;
inline constexpr int fb2 = 15;
inline constexpr int graze_angle_in = 15;
inline constexpr int val5 = 15;
inline constexpr int sig_z = 16;
inline constexpr int fq1 = 16;
inline constexpr int eta_x1 = 16;
inline constexpr int graze_angle_out = 16;
inline constexpr int val6 = 16;
inline constexpr int fq2 = 17;
inline constexpr int etap_x1 = 17;
inline constexpr int sig_vx = 17;
inline constexpr int val7 = 17;
inline constexpr int autoscale_amplitude = 18;
inline constexpr int eta_y1 = 18;
inline constexpr int sig_vy = 18;
inline constexpr int val8 = 18;
inline constexpr int autoscale_phase = 19;
inline constexpr int e1 = 19;
inline constexpr int sig_e = 19;
inline constexpr int etap_y1 = 19;
inline constexpr int val9 = 19;
inline constexpr int direction_beam_start = 20;     // Def_Beam_Start
inline constexpr int y_gain_calib = 20;
inline constexpr int e2 = 20;
inline constexpr int default_tracking_species_k = 20;
inline constexpr int bragg_angle = 20;
inline constexpr int constant_ref_energy = 20;
inline constexpr int d1_thickness = 20;
inline constexpr int match_end_input = 20;
inline constexpr int n_slice = 20;
inline constexpr int sig_e2 = 20;
inline constexpr int val10 = 20;
inline constexpr int crunch_calib = 21;
inline constexpr int fint = 21;
inline constexpr int polarity = 21;
inline constexpr int alpha_angle = 21;
inline constexpr int d2_thickness = 21;
inline constexpr int dks_ds = 21;
inline constexpr int e_center = 21;
inline constexpr int e_loss = 21;
inline constexpr int gap = 21;
inline constexpr int match_end = 21;
inline constexpr int spin_x = 21;
inline constexpr int val11 = 21;
inline constexpr int x_offset_calib = 22;
inline constexpr int fintx = 22;
inline constexpr int delta_time = 22;
inline constexpr int e2_center = 22;
inline constexpr int psi_angle = 22;
inline constexpr int spin_y = 22;
inline constexpr int v1_unitcell = 22;
inline constexpr int val12 = 22;
inline constexpr int y_offset_calib = 23;
inline constexpr int cavity_type = 23;
inline constexpr int hgap = 23;
inline constexpr int beta_a_beambeam = 23;          // BeamBeam
inline constexpr int e2_probability = 23;
inline constexpr int spin_z = 23;
inline constexpr int v2_unitcell = 23;
inline constexpr int v_unitcell = 23;
inline constexpr int tilt_calib = 24;
inline constexpr int phi0 = 24;
inline constexpr int hgapx = 24;
inline constexpr int live_branch = 24;
inline constexpr int beta_b_beambeam = 24;          // BeamBeam
inline constexpr int e_center_relative_to_ref = 24;
inline constexpr int x0 = 24;
inline constexpr int de_eta_meas = 25;
inline constexpr int particle = 25;
inline constexpr int phi0_err = 25;
inline constexpr int h1 = 25;
inline constexpr int l_pole = 25;
inline constexpr int alpha_a_beambeam = 25;         // BeamBeam
inline constexpr int px0 = 25;
inline constexpr int quad_tilt = 25;
inline constexpr int spatial_distribution = 25;
inline constexpr int n_sample = 26;
inline constexpr int mode = 26;
inline constexpr int origin_ele_ref_pt = 26;
inline constexpr int geometry = 26;
inline constexpr int h2 = 26;
inline constexpr int phi0_multipass = 26;
inline constexpr int alpha_b_beambeam = 26;         // BeamBeam
inline constexpr int bend_tilt = 26;
inline constexpr int velocity_distribution = 26;
inline constexpr int y0_k = 26;                     // Match
inline constexpr int phi0_autoscale = 27;
inline constexpr int dx_origin = 27;
inline constexpr int cmat_11_beambeam = 27;         // BeamBeam
inline constexpr int energy_distribution = 27;
inline constexpr int lattice_type = 27;
inline constexpr int py0 = 27;
inline constexpr int x_quad = 27;
inline constexpr int dy_origin = 28;
inline constexpr int cmat_12_beambeam = 28;         // BeamBeam
inline constexpr int e_field_x = 28;
inline constexpr int photon_type_k = 28;
inline constexpr int y_quad = 28;
inline constexpr int z0 = 28;
inline constexpr int phi0_max = 28;
inline constexpr int field_autoscale = 29;
inline constexpr int dz_origin = 29;
inline constexpr int l_sagitta = 29;
inline constexpr int upstream_ele_dir = 29;
inline constexpr int floor_set = 29;
inline constexpr int cmat_21_beambeam = 29;         // BeamBeam
inline constexpr int e_field_y = 29;
inline constexpr int pz0 = 29;
inline constexpr int downstream_ele_dir = 30;
inline constexpr int dtheta_origin = 30;
inline constexpr int l_chord = 30;
inline constexpr int b_param = 30;
inline constexpr int cmat_22_beambeam = 30;         // BeamBeam
inline constexpr int scale_field_to_one = 30;
inline constexpr int x1 = 30;
inline constexpr int l_hard_edge = 31;
inline constexpr int dphi_origin = 31;
inline constexpr int px1 = 31;
inline constexpr int ref_cap_gamma = 31;
inline constexpr int transverse_sigma_cut = 31;
inline constexpr int dpsi_origin = 32;
inline constexpr int t_offset = 32;
inline constexpr int ds_slice = 32;
inline constexpr int y1_k = 32;                     // Match
inline constexpr int angle = 33;
inline constexpr int n_cell = 33;
inline constexpr int x_ray_line_len = 33;
inline constexpr int py1 = 33;
inline constexpr int x_pitch = 34;
inline constexpr int z1 = 34;
inline constexpr int y_pitch = 35;
inline constexpr int pz1 = 35;
inline constexpr int x_offset = 36;
inline constexpr int match_end_orbit_input = 36;
inline constexpr int y_offset = 37;
inline constexpr int match_end_orbit = 37;
inline constexpr int z_offset = 38;
inline constexpr int hkick = 39;
inline constexpr int d_spacing = 39;
inline constexpr int emittance_a = 39;
inline constexpr int x_offset_mult = 39;
inline constexpr int vkick = 40;
inline constexpr int p0c_ref_init = 40;
inline constexpr int c11_mat0 = 40;
inline constexpr int emittance_b = 40;
inline constexpr int y_offset_mult = 40;
inline constexpr int bl_hkick = 41;
inline constexpr int e_tot_ref_init = 41;
inline constexpr int c12_mat0 = 41;
inline constexpr int emittance_z = 41;
inline constexpr int x_pitch_mult = 41;
inline constexpr int bl_vkick = 42;
inline constexpr int c21_mat0 = 42;
inline constexpr int darwin_width_sigma = 42;
inline constexpr int y_pitch_mult = 42;
inline constexpr int b_field = 43;
inline constexpr int bl_kick = 43;
inline constexpr int c22_mat0 = 43;
inline constexpr int e_field = 43;
inline constexpr int pendellosung_period_sigma = 43;
inline constexpr int b_field_err = 44;
inline constexpr int coupler_phase = 44;
inline constexpr int c11_mat1 = 44;
inline constexpr int darwin_width_pi = 44;
inline constexpr int b1_gradient = 45;
inline constexpr int coupler_angle = 45;
inline constexpr int c12_mat1 = 45;
inline constexpr int pendellosung_period_pi = 45;
inline constexpr int b2_gradient = 46;
inline constexpr int coupler_strength = 46;
inline constexpr int c21_mat1 = 46;
inline constexpr int dbragg_angle_de = 46;
inline constexpr int vok_canonical_coords = 47;
inline constexpr int coupler_at = 47;
inline constexpr int c22_mat1 = 47;
inline constexpr int e_tot_set = 47;
inline constexpr int vok_fringe_geometry = 48;
inline constexpr int b3_gradient = 48;
inline constexpr int p0c_set = 48;
inline constexpr int bs_field = 49;
inline constexpr int vok_field_geometry = 49;
inline constexpr int e_tot_offset = 49;
inline constexpr int delta_ref_time = 50;
inline constexpr int p0c_start = 51;
inline constexpr int e_tot_start = 52;
inline constexpr int p0c = 53;
inline constexpr int pc = 53;
inline constexpr int e_tot = 54;
inline constexpr int energy = 54;
inline constexpr int x_pitch_tot = 55;
inline constexpr int no_end_marker = 55;
inline constexpr int y_pitch_tot = 56;
inline constexpr int x_offset_tot = 57;
inline constexpr int y_offset_tot = 58;
inline constexpr int z_offset_tot = 59;
inline constexpr int tilt_tot = 60;
inline constexpr int roll_tot = 60;
inline constexpr int ref_tilt_tot = 61;
inline constexpr int n_ref_pass = 62;
inline constexpr int r0_mag = 63;
inline constexpr int ref_time_start = 64;
inline constexpr int integrator_order = 65;
inline constexpr int thickness = 65;
inline constexpr int num_steps = 66;
inline constexpr int ds_step = 67;
inline constexpr int lord_pad1 = 68;
inline constexpr int lord_pad2 = 69;
inline constexpr int ref_wavelength = 69;
inline constexpr int r0_elec = 70;
inline constexpr int scratch1 = 71;
inline constexpr int scratch2 = 72;
inline constexpr int scratch3 = 73;
inline constexpr int scratch4 = 74;
inline constexpr int scratch5 = 75;
inline constexpr int x1_limit = 76;
inline constexpr int x2_limit = 77;
inline constexpr int y1_limit = 78;
inline constexpr int y2_limit = 79;
inline constexpr int check_sum = 80;
inline constexpr int alpha_b_begin = 81;            // Beginning_Ele, Line_Ele
inline constexpr int lr_wake_spline = 81;
inline constexpr int spherical_curvature = 81;
inline constexpr int x_knot = 81;
inline constexpr int max_aperture_limit = 81;
inline constexpr int alias = 82;
inline constexpr int eta_x = 82;
inline constexpr int default_ds_step = 82;
inline constexpr int lr_self_wake_on = 83;
inline constexpr int eta_y = 83;
inline constexpr int electric_dipole_moment = 83;
inline constexpr int significant_length = 83;
inline constexpr int x_ref = 83;
inline constexpr int lr_wake_file = 84;
inline constexpr int elliptical_curvature_x = 84;
inline constexpr int etap_x = 84;
inline constexpr int px_ref = 84;
inline constexpr int rel_tol_tracking = 84;
inline constexpr int lr_freq_spread = 85;
inline constexpr int elliptical_curvature_y = 85;
inline constexpr int etap_y = 85;
inline constexpr int abs_tol_tracking = 85;
inline constexpr int y_ref = 85;
inline constexpr int multipoles_on = 86;
inline constexpr int elliptical_curvature_z = 86;
inline constexpr int phi_a = 86;
inline constexpr int lattice = 86;
inline constexpr int py_ref = 86;
inline constexpr int rel_tol_adaptive_tracking = 86;
inline constexpr int aperture_type = 87;
inline constexpr int eta_z = 87;
inline constexpr int abs_tol_adaptive_tracking = 87;
inline constexpr int cmat_11_begin = 88;            // Beginning_Ele, Line_Ele
inline constexpr int taylor_map_includes_offsets = 88;
inline constexpr int surface_attrib = 88;           // the aperture location `surface` is 6
inline constexpr int init_ds_adaptive_tracking = 88;
inline constexpr int cmat_12_begin = 89;            // Beginning_Ele, Line_Ele
inline constexpr int csr_calc_on = 89;
inline constexpr int var = 89;
inline constexpr int min_ds_adaptive_tracking = 89;
inline constexpr int z_ref = 89;
inline constexpr int cmat_21_begin = 90;            // Beginning_Ele, Line_Ele
inline constexpr int fatal_ds_adaptive_tracking = 90;
inline constexpr int pz_ref = 90;
inline constexpr int cmat_22_begin = 91;            // Beginning_Ele, Line_Ele
inline constexpr int mat6_calc_method = 91;
inline constexpr int max_num_runge_kutta_step = 91;
inline constexpr int tracking_method = 92;
inline constexpr int s = 92;
inline constexpr int vok_integration_type = 93;
inline constexpr int ref_time = 93;
inline constexpr int spin_tracking_method = 94;
inline constexpr int aperture = 95;
inline constexpr int x_limit = 96;
inline constexpr int absolute_time_tracking_k = 96;
inline constexpr int y_limit = 97;
inline constexpr int offset_moves_aperture = 98;
inline constexpr int aperture_limit_on = 99;
inline constexpr int alpha_a_begin = 100;           // Beginning_Ele, Line_Ele
inline constexpr int sr_wake_file = 100;
inline constexpr int physical_source = 100;
inline constexpr int vok_exact_misalign = 100;
inline constexpr int term_k = 101;
inline constexpr int frequencies = 101;
inline constexpr int x_position = 102;
inline constexpr int s_spline = 102;
inline constexpr int vok_exact_model = 102;
inline constexpr int symplectify = 103;
inline constexpr int y_position = 103;
inline constexpr int n_slice_spline = 103;
inline constexpr int z_position = 104;
inline constexpr int amp_vs_time = 104;
inline constexpr int is_on = 105;
inline constexpr int theta_position = 105;
inline constexpr int field_calc = 106;
inline constexpr int phi_position = 106;
inline constexpr int wall = 107;
inline constexpr int psi_position = 107;
inline constexpr int beta_a_begin = 108;            // Beginning_Ele, Line_Ele
inline constexpr int aperture_at = 108;
inline constexpr int beta_b_begin = 109;            // Beginning_Ele, Line_Ele
inline constexpr int origin_ele = 109;
inline constexpr int ran_seed = 109;
inline constexpr int field_overlaps = 110;
inline constexpr int to_line = 110;
inline constexpr int field_master = 111;
inline constexpr int to_element = 111;
inline constexpr int descrip = 112;
inline constexpr int scale_multipoles = 113;
inline constexpr int ref_orbit = 115;
inline constexpr int material_type = 116;
inline constexpr int phi_b = 116;
inline constexpr int crystal_type = 116;
inline constexpr int type = 117;
inline constexpr int ref_origin = 118;
inline constexpr int ele_origin = 119;
inline constexpr int superimpose = 120;
inline constexpr int offset = 121;
inline constexpr int reference = 122;
inline constexpr int cartesian_map = 123;
inline constexpr int cylindrical_map = 124;
inline constexpr int grid_field = 125;
inline constexpr int taylor_field = 126;
inline constexpr int create_jumbo_slave = 127;
inline constexpr int accordion_edge = 128;
inline constexpr int start_edge = 129;
inline constexpr int end_edge = 130;
inline constexpr int s_position = 131;
inline constexpr int a0 = 140;
inline constexpr int k0l = 140;                     // Multipole
inline constexpr int curvature_x0_y2 = 140;
inline constexpr int curvature_x0_y3 = 141;
inline constexpr int curvature_x0_y4 = 142;
inline constexpr int curvature_x0_y5 = 143;
inline constexpr int curvature_x0_y6 = 144;
inline constexpr int curvature_x1_y1 = 145;
inline constexpr int curvature_x1_y2 = 146;
inline constexpr int curvature_x1_y3 = 147;
inline constexpr int curvature_x1_y4 = 148;
inline constexpr int curvature_x1_y5 = 149;
inline constexpr int curvature_x2_y0 = 150;
inline constexpr int curvature_x2_y1 = 151;
inline constexpr int curvature_x2_y2 = 152;
inline constexpr int curvature_x2_y3 = 153;
inline constexpr int curvature_x2_y4 = 154;
inline constexpr int curvature_x3_y0 = 155;
inline constexpr int curvature_x3_y1 = 156;
inline constexpr int curvature_x3_y2 = 157;
inline constexpr int curvature_x3_y3 = 158;
inline constexpr int curvature_x4_y0 = 159;
inline constexpr int curvature_x4_y1 = 160;
inline constexpr int a21 = 161;
inline constexpr int k21l = 161;                    // Multipole
inline constexpr int curvature_x4_y2 = 161;
inline constexpr int b0 = 162;
inline constexpr int t0 = 162;                      // Multipole
inline constexpr int curvature_x5_y0 = 162;
inline constexpr int curvature_x5_y1 = 163;
inline constexpr int curvature_x6_y0 = 164;
inline constexpr int b21 = 183;
inline constexpr int t21 = 183;                     // Multipole
inline constexpr int a0_elec = 190;
inline constexpr int a21_elec = 211;
inline constexpr int b0_elec = 212;
inline constexpr int b21_elec = 233;

// Attribute-index classes of `is_attribute`; `multipole` (19) is the class
// of the magnetic multipole slots.
inline constexpr int control_var = 1;
inline constexpr int old_control_var = 2;
inline constexpr int all_control_var = 3;
inline constexpr int elec_multipole = 4;

}  // namespace kesp
