#pragma once
// The polymorphic real `real_8`: a plain double, a Taylor series or a knob
// (a parameter that stands for a series variable while knobs are switched
// on), so that one integrator tracks numbers and maps alike. Set-up and
// release, the assignment with its kind rules, scratch results, knobs,
// coefficient access, the conversions to and from the other number and
// series types, and the layer's start step.
//
// A series result of this layer is a scratch result: it borrows a temporary
// of the level above the caller's and stays valid until the next assignment
// at the caller's level; it is never released by its user.
//
// Arrays of real_8 are spans whose first element is element 1.

#include <algorithm>
#include <complex>
#include <cstddef>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vok/taylor/tpsa.hpp"

namespace vok::polymorphic_taylor {

struct real_8 {
  tpsa::taylor t;   // the series while kind is 2; may stay held while kind is 1
  double r = 0;     // value of a real, nominal value of a knob
  int kind = 0;     // 0 unset, 1 real, 2 Taylor series, 3 knob
  int i = 0;        // knob number (kind 3); variable-to-be (kind 0)
  double s = 1;     // knob scale (kind 3); variable scale (kind 0)
  bool alloc = false;  // t holds an engine vector
};

// The sizes as this layer keeps them, and the message line of the pauses.
inline int no = 0;
inline int nd = 0;
inline int nd2 = 0;
inline int np = 0;
inline int ndpt = 0;
inline int nv = 0;
inline bool old = false;
constexpr std::size_t line_len = 120;
inline std::string line;

// --- set-up and release ------------------------------------------------------
// Set-up: real 0 without a vector (t untouched). Released: vector given back,
// kind 0, r 0, i 0, s 1. An absent count means the whole array; below 1, none.

void a_opt(real_8& x1, real_8* x2 = nullptr, real_8* x3 = nullptr, real_8* x4 = nullptr, real_8* x5 = nullptr,
           real_8* x6 = nullptr, real_8* x7 = nullptr, real_8* x8 = nullptr, real_8* x9 = nullptr,
           real_8* x10 = nullptr);
void k_opt(real_8& x1, real_8* x2 = nullptr, real_8* x3 = nullptr, real_8* x4 = nullptr, real_8* x5 = nullptr,
           real_8* x6 = nullptr, real_8* x7 = nullptr, real_8* x8 = nullptr, real_8* x9 = nullptr,
           real_8* x10 = nullptr);
void allocpoly(real_8& x);
void allocpolyn(std::span<real_8> a, std::optional<int> n = std::nullopt);
void resetpoly0(real_8& x);
void resetpolyn0(std::span<real_8> a, std::optional<int> n = std::nullopt);
// Vector given back, kind 0, r 0; i and s kept.
void resetpoly(real_8& x);
void resetpolyn(std::span<real_8> a, std::optional<int> n = std::nullopt);
// Vector given back, real 0; i and s back to 0 and 1 unless keep.
void resetpoly_r(real_8& x, bool keep);
void resetpoly_rn(std::span<real_8> a, bool keep, std::optional<int> n = std::nullopt);
// A knob becomes the real of its value (vector kept); other kinds untouched.
void resetpoly_r31(real_8& x);
void resetpoly_r31n(std::span<real_8> a, std::optional<int> n = std::nullopt);

// --- assignment, scratch results, knob series, start -------------------------

// target = source by the kind rules. While the stability flag is down a case
// that needs the series engine leaves the target as it was.
void equal(real_8& target, const real_8& source);
// x becomes a series result in the next temporary of the level above; the
// caller restores `master`.
void assp(real_8& x);
// x takes the next temporary of the current level, as a real.
void assp_no_master(real_8& x);
// Series form r + s x(npara_wuq + i) of the knob x into varf1 / varf2; with
// knobs switched off the run stops (333 / 334).
void varfk1(const real_8& x);
void varfk2(const real_8& x);
// The layer's step of the library start: the complex layer's start (and all
// below it) first, then the sizes read back.
void init_map_p(int no_in, int nd_in, int np_in, int ndpt_in, bool old_in);
void init_tpsa_p(int no_in, int nv_in, bool old_in);
// Sizes from the Lie library: nd2 = 2 nd, np = nv - 2 nd.
void set_in_polyp(bool old_in);

// --- knobs, morphing and coefficient access ----------------------------------

// Knob number i (nothing for 0) with scale s (1 when absent); r is its value.
void make_it_knobr(real_8& x, int i, std::optional<double> s = std::nullopt);
// Back to the real of the knob's value, whatever x was.
void kill_knobr(real_8& x);
// The series t as a Taylor-kind scratch result.
real_8 polymorpht(tpsa::taylor t);
// Coefficient of a series; 0 for every other kind.
double getchar(const real_8& x, std::string_view e);
// As getchar, but a real answers its value for the all-zero exponents.
double getint(const real_8& x, std::span<const int> j);
// Coefficient of a phase-space monomial as a series in the parameters; always
// a Taylor-kind scratch result.
real_8 getcharnd2(const real_8& x, std::string_view e);
real_8 getintnd2(const real_8& x, std::span<const int> j);
// Terms of order n; terms of order below n. Non-series give reals.
real_8 getorder(const real_8& x, int n);
real_8 cutorder(const real_8& x, int n);

// --- conversions ---------------------------------------------------------------
// Reads take a knob's value, never its series form, except into a taylor; an
// unset source prints two lines and leaves the target as it was.

void realequal(double& r, const real_8& s);
void singleequal(float& r, const real_8& s);
void complexreal_8(std::complex<double>& c, const real_8& s);
void taylorequal(tpsa::taylor& t, const real_8& s);
// A number into a real_8: a knob keeps its kind, a series turns real and keeps
// its vector, a variable-to-be (unset with i in 1..nv) becomes v + s x(i).
void dequaldacon(real_8& x, double v);
void equaldacon(real_8& x, float v);
void iequaldacon(real_8& x, int v);
void mequaldacon(std::span<real_8> a, double v);
// Elements 1..n (at most the array) become the variables-to-be 1..n.
void iequaldaconn(std::span<real_8> a, int n);
// A series into a real_8: a knob takes the constant term, any other kind
// becomes a copy of the series.
void equaltaylor(real_8& x, const tpsa::taylor& t);
// Element by element over the source; a shorter target takes what fits.
void equal1d(std::span<real_8> s1, std::span<const real_8> s2);
template <class Target, class Source>
void equal2d(Target& s1, const Source& s2) {
  const std::size_t rows = std::min(std::size(s1), std::size(s2));
  for (std::size_t a = 0; a < rows; ++a) {
    const std::size_t cols = std::min(std::size(s1[a]), std::size(s2[a]));
    for (std::size_t b = 0; b < cols; ++b) equal(s1[a][b], s2[a][b]);
  }
}

}  // namespace vok::polymorphic_taylor
