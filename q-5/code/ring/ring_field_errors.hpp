#pragma once
// Ring field errors: the measured azimuthal Fourier series of the vertical
// and radial field on the magic orbit, carried off the orbit by a
// Fourier-Bessel expansion that is the gradient of a harmonic potential.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/kesp_struct_ext.hpp"

namespace q5 {

inline constexpr int n_harmonic_max = 200;  // harmonics 0..200, indices 0..400
using harmonic_array = std::array<double, n_harmonic_max + 1>;

// The expansion, set up by the first call of generalize_cyl_exp and kept for
// the run. Reset only by tests.
struct cyl_exp_state_struct {
  bool first_call = true;
  int n_harm = 0;  // harmonics used: the larger count of the two files
  harmonic_array a{}, b{}, c{}, d{};      // sin/cos of the vertical, sin/cos of the radial series
  harmonic_array x{}, k{};                // Bessel zeros and k = x / 8.1 [1/m]
  harmonic_array aa{}, bb{}, cc{}, dd{};  // expansion coefficients
  // Taylor series in k(n) (r - r_g) of J_n(k(n) r) about the radii r_g of a
  // fine grid around the magic radius, so that a call costs no Bessel
  // function: [grid point][harmonic][term], a grid point filled on its first
  // use. Sized once at set-up; empty (taylor_terms 0) when the zeros are
  // unusable.
  int taylor_terms = 0;
  std::vector<double> taylor;
  std::vector<unsigned char> taylor_ready;
};
inline cyl_exp_state_struct cyl_exp_state;

inline constexpr double cyl_exp_r0 = 7.112f;             // magic radius [m]
inline constexpr double cyl_exp_field_scale = 1.45e-6f;  // 1.45 T per ppm

// Default Fourier files of field_errors.
inline const std::string bz_fourier_default = "BzFourier20170628_LogID983.dat";
inline const std::string br_fourier_default = "BrFourier2016.dat";

// Reads "p<i> = <v>" lines: index 0 the constant term, odd i the cosine of
// harmonic (i+1)/2, even i >= 2 the sine of harmonic i/2. n_harm = harmonic
// of the last parameter line. Refused (message, stop under stop_on_error,
// else false with the arrays cleared): a missing file, a bad index or index
// over 400, a value that is not a number, a file with no parameter line. The
// message reads "F, line L: p<i>: <why>".
bool read_fourier(std::string_view file_name, int& n_harm, harmonic_array& sin_c, harmonic_array& cos_c);

// Why read_fourier would refuse the file `name`, in the words after the
// file's name ("line L: p<i>: <why>"), or "" when it takes it. Says nothing.
std::string fourier_file_fault(const std::string& name);

// Zeros of J_0 .. J_n by the damped Newton search from the fixed starting
// values (the first zeros for n <= 5); at most 100 sweeps.
void compute_bessel_zeros(harmonic_array& x, int n);

// B(1:3) = (B_r, B_y, B_phi) in ppm at (r, phi, y); the files are read on the
// first call of the run only. Only B is written.
void generalize_cyl_exp(std::string_view file_z, std::string_view file_r, double r, double phi, double y,
                        kesp::em_field_struct& field);

// Error field of a ring element: E = 0, B = 1.45e-6 * (B_r, B_y, B_phi) [T] at
// r = RHO + x, phi = 2 pi (s_start + s) / total length, y.
void field_errors(const kesp::ele_struct& ele, const kesp::lat_param_struct& param, double s,
                  const kesp::coord_struct& orbit, kesp::em_field_struct& field);

// Writes "<directory>/field_error.dat": the expansion on the magic orbit for
// phi = 0, 0.01, ... <= 2 pi. False when the file cannot be written.
bool init_and_write_generalized_cyl_exp(std::string_view file_z, std::string_view file_r);

}  // namespace q5
