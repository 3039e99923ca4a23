#pragma once
// Settings read by every element construction: the reference particle and
// its energy (GeV; rigidity in T m), the default integration method and step
// count, the pointer record c_ aimed at the construction switches, the edge
// coefficients and the constants of the next kind-56 and kind-58 element.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vok/layouts/s_def_element.hpp"  // its switches, which c_ is aimed at
#include "vok/layouts/s_fibre_bundle.hpp"

namespace vok::mad_like {

// Reference of the constructions that follow: momentum times c, total and
// kinetic energy, rigidity, velocity over c, mass, beta0 m / p0c, (m / p0c)^2.
inline double p0c = 0;
inline double energy = 0;
inline double kinetic = 0;
inline double brho = 0;
inline double beta0 = 0;
inline double mc2 = 0;
inline double gamma0i = 0;
inline double gambet = 0;

inline bool verbose = false;
inline bool setmad = false;
// While true el_q fills the fringe and kick data and appends nothing.
inline bool madx = false;
// The current line el_q appends to; set up afresh while mad_list_killed.
inline layout mad_list;
inline bool mad_list_killed = true;
// Sliced field of the next kind-56 element, one tree element per slice;
// allocated by the sliced-field constructor, handed over and freed by el_q.
inline std::vector<tree_element>* t_em = nullptr;

// Geometry constants and file of the next kind-56 or kind-58 element.
inline double angc = 0;
inline double xc = 0;
inline double dc = 0;
inline double vc = 0;
inline double hc = 0;
inline double lc = 0;
inline double hd = 0;
inline double ld = 0;
inline std::string filec;  // up to 24 characters
inline int nstc = 0;
inline bool xprime_pancake = true;
inline bool xprime_tovin = true;

// Direction of new fibres, and whether it also flips their strengths.
inline int fibre_dir = 1;
inline bool fibre_flip = true;

// A real given as a set-up argument must be positive to count. set_madx:
// the last of energy, kinetic, brho, beta given wins over p0c; method and
// step become the default integrator; madx ends false.
void set_madx(std::optional<double> energy = std::nullopt, std::optional<double> kinetic = std::nullopt,
              std::optional<double> p0c = std::nullopt, std::optional<double> brho = std::nullopt,
              std::optional<double> beta = std::nullopt, std::optional<bool> noisy = std::nullopt,
              std::optional<int> method = std::nullopt, std::optional<int> step = std::nullopt);
// As set_madx, but sets up mad_list when it was killed (and madx is off) and
// leaves madx alone.
void set_mad(std::optional<double> energy = std::nullopt, std::optional<double> kinetic = std::nullopt,
             std::optional<double> p0c = std::nullopt, std::optional<double> brho = std::nullopt,
             std::optional<double> beta = std::nullopt, std::optional<bool> noisy = std::nullopt,
             std::optional<int> method = std::nullopt, std::optional<int> step = std::nullopt);
// Signed form: the first negative of beta, brho, kinetic, energy (in this
// order) gives the reference through its magnitude, else p0c does. Touches
// neither the edge coefficients nor c_ nor madx.
void set_mad_v(double energy, double kinetic, double p0c, double brho, double beta, bool noisy, int method,
               int step);

void get_energy(double& energy, double& kinetic, double& brho, double& beta0, double& p0c);
void get_gam(double& gamma0i, double& gambet);
// Each argument given receives the stored value of its name (mass: mc2).
void get_one(double* mass = nullptr, double* energy = nullptr, double* kinetic = nullptr, double* brho = nullptr,
             double* beta0 = nullptr, double* p0c = nullptr, double* gamma0i = nullptr, double* gambet = nullptr);

// Aims c_ as set_madx does, changing no value.
void set_pointers();
void clean_up();

void set_pancake_constants(int nstc, double angc, double xc, double dc, double vc, double hc, double lc, double hd,
                           double ld, bool xprime, std::string_view filec);
void set_tovin_constants(double angc, double xc, double dc, double vc, double hc, bool xprime, int m_tovin,
                         int n_tovin);

}  // namespace vok::mad_like

// Switches of modules that do not exist yet, which c_ is aimed at or the
// bridge's set-up writes; they move to their module's header when it is
// built.
namespace vok::s_status {
inline bool mad = false;
inline int cavity_totalpath = 1;
inline bool compute_stoch_kick = true;
// Spin-matrix entry (i, j), i, j = 1..3, sits at 6 + 3 (i - 1) + j of the
// tracked quantities; k1_spin(k), k2_spin(k), k = 1..9, give i and j back.
// Filled by the library start; slots 0 unused.
inline std::array<std::array<int, 4>, 4> ind_spin{};
inline std::array<int, 10> k1_spin{};
inline std::array<int, 10> k2_spin{};
}  // namespace vok::s_status

namespace vok::s_fitting_new {
inline bool check_longitudinal = false;
}  // namespace vok::s_fitting_new

// c_verbose: one definition, with the normal form's switches.
#include "vok/normal_form/c_normal.hpp"  // IWYU pragma: export

// Element descriptors, keyword constructors and el_q.
#include "vok/layouts/mad_like_constructors.hpp"  // IWYU pragma: export
