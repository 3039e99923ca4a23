#pragma once
// The bottom layer of vok: process-wide constants, tolerances, aperture
// limits and behaviour switches, the pointer record `c_`, terminal reads of
// the pause paths, the DA random-vector generator, the Yoshida weights and a
// windowed tune search.
//
// Arrays that the library addresses by slot number (`lielib_print`,
// `limit_int0`, `yosd`) keep slot 0 unused; `xlost` is a phase-space vector
// (0-based) and `yosk` runs from 0 as its weights do.

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace vok::precision_constants {

// Capacity of `messagelost`; longer texts are cut.
constexpr std::size_t messagelost_len = 1024;

inline double eps = 1e-38;
inline double epsflo = 1e-10;
inline bool check_da = true;
inline bool stable_da = true;
inline bool check_stable = true;
inline bool root_check = true;
inline bool aperture_flag = true;
inline bool check_madx_aperture = true;
inline bool s_aperture_check = true;
inline double absolute_aperture = 1.0;
inline double t_aperture = 1e6;
inline double da_absolute_aperture = 1e6;
inline double hyperbolic_aperture = 10.0;
inline bool no_hyperbolic_in_normal_form = true;
inline std::array<double, 6> xlost{};
// Held without trailing blanks; the storage is reserved once so that a loss
// report never allocates.
inline std::string messagelost = [] {
  std::string s;
  s.reserve(messagelost_len);
  return s;
}();
inline int wherelost = 0;
inline bool watch_user = false;
inline bool global_verbose = false;
inline std::array<int, 16> lielib_print = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1};  // slots 1..15
inline bool longprint = true;
inline bool printdainfo = false;
inline bool tobrean_kolp = false;
inline int last_tpsa = 0;
// Starts of the real series engine so far: a series made before the last
// start holds handles that are void.
inline long real_da_starts = 0;
inline int c_last_tpsa = 0;
inline bool default_tpsa = false;
inline int npara_original = 0;
inline bool use_tpsa = false;
inline bool use_quaternion = false;
inline bool addclock = false;
inline bool use_complex_in_vok = false;
inline int only2d = 0;  // 2 while a state tracks one plane only, else 0
inline int ndpt_kesp = 0;
inline double e_muon = 0;
inline double a_particle = 0.0011596521809126;
inline double volt_c = 0.001;
inline double volt_i = 1.0;
inline int highest_fringe = 2;
inline std::array<int, 3> limit_int0 = {0, 4, 18};  // slots 1..2
inline int sector_nmul = 11;
inline int sector_nmul_max = 22;
inline bool change_sector = true;
inline bool sixtrack_compatible = false;
inline bool print_frame = true;
inline double lmax = 1e38;
inline std::array<double, 5> yosk{};  // 0..4
inline std::array<double, 5> yosd{};  // slots 1..4

// One pointer per library size or switch, named after its target. Null until
// the DA-pointer and construction-pointer setters aim them.
struct global_switches {
  double* total_da_size = nullptr;
  int* lda_used = nullptr;
  bool* old = nullptr;
  bool* real_warning = nullptr;
  int* no = nullptr;
  int* nv = nullptr;
  int* nd = nullptr;
  int* nd2 = nullptr;
  int* np = nullptr;
  int* nspin = nullptr;
  int* spin_pos = nullptr;
  int* ndpt = nullptr;
  int* ndptb = nullptr;
  int* npara_original = nullptr;
  int* npara_wuq = nullptr;
  int* np_pol = nullptr;
  int* nd2t = nullptr;
  int* nd2harm = nullptr;
  int* ndc2t = nullptr;
  int* pos_of_delta = nullptr;
  int* rf = nullptr;
  bool* knob = nullptr;
  bool* dronquel = nullptr;
  bool* setknob = nullptr;
  double* da_absolute_aperture = nullptr;
  int* wherelost = nullptr;
  bool* root_check = nullptr;
  bool* check_stable = nullptr;
  bool* check_madx_aperture = nullptr;
  bool* aperture_flag = nullptr;
  bool* s_aperture_check = nullptr;
  bool* watch_user = nullptr;
  double* absolute_aperture = nullptr;
  double* hyperbolic_aperture = nullptr;
  int* madkind2 = nullptr;
  int* madkind3n = nullptr;
  int* madkind3s = nullptr;
  int* nstd = nullptr;
  int* metd = nullptr;
  bool* madlength = nullptr;
  bool* mad = nullptr;
  bool* exact_model = nullptr;
  bool* always_exactmis = nullptr;
  bool* always_knobs = nullptr;
  bool* recirculator_cheat = nullptr;
  bool* sixtrack_compatible = nullptr;
  int* cavity_totalpath = nullptr;
  int* highest_fringe = nullptr;
  bool* do_beam_beam = nullptr;
  int* fibre_dir = nullptr;
  double* initial_charge = nullptr;
  bool* fibre_flip = nullptr;
  double* eps_pos = nullptr;
  int* sector_nmul = nullptr;
  std::array<double, 3>* wedge_coeff = nullptr;  // slots 1..2
  bool* mad8_wedge = nullptr;
  bool* electron = nullptr;
  double* muon = nullptr;
  bool* compute_stoch_kick = nullptr;
  bool* feed_p0c = nullptr;
  bool* always_exact_patching = nullptr;
  bool* stable_da = nullptr;
  bool* check_da = nullptr;
  bool* old_implementation_of_sixtrack = nullptr;
  double* phase0 = nullptr;
  bool* global_verbose = nullptr;
  bool* no_hyperbolic_in_normal_form = nullptr;
  int* ndpt_kesp = nullptr;
};

inline global_switches c_;

// Stores a loss or bad-argument text in `messagelost` (cut at its capacity,
// trailing blanks dropped).
void set_messagelost(std::string_view text);

// List-directed reads for the pause paths, through pause_answer: in a run
// each is a stop with a message naming the routine.
void read_int(int& i);
// Reads the first n elements of a (a.size() >= n); n < 1 stores nothing.
void read_int_a(std::span<int> a, int n);
void read_d(double& d);
void read_d_a(std::span<double> a, int n);

// Pseudo-random real in [0, 1); advances the seed.
double bran(double& x);

// Sum of |a(i,j)| over the matrix.
double mat_norm(std::span<const double> a);

void make_yoshida();
void input_sector(int se1, int se2);
void get_ncar(int& n);

// Tune of x + i p window by window (x and p hold at least n + 1 samples);
// mean and rms of the window tunes.
void dofma(int n, int step, std::span<const double> x, std::span<const double> p, double nu, double& mean,
           double& rms);

// Guarded arccosine and logarithm of the Lie-algebra library (same family as
// the guarded functions of `definition`).
double arccos_lielib(double x);
double loge_lielib(double x);

}  // namespace vok::precision_constants
