#pragma once
// Exact and expanded changes of frame of a phase-space 6-vector (turns about
// the three axes, shifts), one template over the number type: the real form
// on double, the polymorphic form on real_8. Angles, beta0 and shifts stay
// double in both. Small-angle general moves and their algebra, real only.
//
// A turn whose plane the particle cannot reach (cos a = 0, or the factor
// 1 - x2 tan a / pz not positive) is a loss: check_stable is cleared, a text
// goes into messagelost and the vector is left as it was (never inf/NaN).

#include <array>
#include <span>

namespace vok::polymorphic_taylor {
struct real_8;
}

namespace vok::s_euclidean {

template <class T>
using vec6 = std::array<T, 6>;

template <class T>
void rot_xz(double a, vec6<T>& x, double beta0, bool exact, bool time);
template <class T>
void rot_yz(double a, vec6<T>& x, double beta0, bool exact, bool time);
template <class T>
void rot_xy(double a, vec6<T>& x);
template <class T>
void trans(const std::array<double, 3>& d, vec6<T>& x, double beta0, bool exact, bool time);

using real_8 = polymorphic_taylor::real_8;

void rot_xzr(double a, vec6<double>& x, double beta0, bool exact, bool time);
void rot_xzp(double a, vec6<real_8>& x, double beta0, bool exact, bool time);
void rot_yzr(double a, vec6<double>& x, double beta0, bool exact, bool time);
void rot_yzp(double a, vec6<real_8>& x, double beta0, bool exact, bool time);
void rot_xyr(double a, vec6<double>& x);
void rot_xyp(double a, vec6<real_8>& x);
void transr(const std::array<double, 3>& d, vec6<double>& x, double beta0, bool exact, bool time);
void transp(const std::array<double, 3>& d, vec6<real_8>& x, double beta0, bool exact, bool time);

// --- general moves (expanded, real only) -------------------------------------

struct t_xyz {
  bool sixtrack = false;
  double l_design = 0;
  double dl_sixtrack = 0;
  std::array<double, 3> d{};
  double coeff = 0;
};

struct e_general {
  int kind = 0;  // 1 small x/y turns, 2 turn about z, 3 translation; 0 reset
  std::array<double, 2> r_xy{};
  double r_z = 0;
  struct t_xyz t_xyz;
};

void zero_r_xy(std::array<double, 2>& r_xy);
void zero_r_z(double& r_z);
void zero_t_xyz(struct t_xyz& t);
void zero_e_general(e_general& e, int kind);
// The list is 0-based here; its order is the application order.
void zero_e_general_s(std::span<e_general> e);
void print_e_general(const e_general& e, int mf);
void track_e_general(const e_general& e, vec6<double>& x, double beta0, bool time);
void track_e_general_s(std::span<const e_general> e, vec6<double>& x, double beta0, bool time);
void trans_dl(const std::array<double, 3>& d, double coeff, double l_design, vec6<double>& x, double beta0,
              bool time, double dl_sixtrack, bool sixtrack);
void commute_e(e_general& e1, e_general& e2);
void recombine(std::span<e_general> e, std::array<e_general, 3>& er);

}  // namespace vok::s_euclidean
