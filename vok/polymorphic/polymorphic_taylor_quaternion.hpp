#pragma once
// The polymorphic quaternion: four real_8, the scalar part first, so that a
// spin rotation is four numbers or four series. Results of the operators are
// placed like real_8 results (series components in scratch temporaries of the
// level above the caller's) and meant for equalq.

#include <array>
#include <span>

#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"

namespace vok::polymorphic_taylor {

struct quaternion_8 {
  std::array<real_8, 4> x;
};

// Set-up: four reals 0. Released: every component released.
void allocquaternion(quaternion_8& q);
void killquaternion(quaternion_8& q);
void allocquaternionn(std::span<quaternion_8> a);
void killquaternionn(std::span<quaternion_8> a);
void a_opt_quaternion(quaternion_8& q1, quaternion_8* q2 = nullptr, quaternion_8* q3 = nullptr,
                      quaternion_8* q4 = nullptr, quaternion_8* q5 = nullptr, quaternion_8* q6 = nullptr,
                      quaternion_8* q7 = nullptr, quaternion_8* q8 = nullptr, quaternion_8* q9 = nullptr,
                      quaternion_8* q10 = nullptr);
void k_opt_quaternion(quaternion_8& q1, quaternion_8* q2 = nullptr, quaternion_8* q3 = nullptr,
                      quaternion_8* q4 = nullptr, quaternion_8* q5 = nullptr, quaternion_8* q6 = nullptr,
                      quaternion_8* q7 = nullptr, quaternion_8* q8 = nullptr, quaternion_8* q9 = nullptr,
                      quaternion_8* q10 = nullptr);

// Assignments, target first.
void equalq(quaternion_8& x, const quaternion_8& y);
void equalq_8_r(quaternion_8& x, const tpsa::quaternion& q);
// Constant parts; an unset component is reported and left as it was.
void equalq_r_8(tpsa::quaternion& q, const quaternion_8& x);
// v + 0 i + 0 j + 0 k.
void equalq_r(quaternion_8& x, double v);

quaternion_8 addq(const quaternion_8& a, const quaternion_8& b);
quaternion_8 subq(const quaternion_8& a, const quaternion_8& b);
// The Hamilton product, a on the left.
quaternion_8 mulq(const quaternion_8& a, const quaternion_8& b);
// a^n; n = 0 the unit quaternion, n < 0 the inverse of a^|n|.
quaternion_8 powq(const quaternion_8& a, int n);
// Conjugate over the squared norm. A zero quaternion of reals has none: the
// zero quaternion, with the stability check cleared and the reason stored.
quaternion_8 invq(const quaternion_8& a);
// Squared norm and norm of the constant parts; 0 while the engine is unstable.
double absq2(const quaternion_8& a);
double absq(const quaternion_8& a);

// The line " quaternion_8 ", then the four components as printpoly writes
// them.
void printpolyq(const quaternion_8& q, std::optional<int> unit = std::nullopt,
                std::optional<double> prec = std::nullopt);

inline quaternion_8 operator+(const quaternion_8& a, const quaternion_8& b) { return addq(a, b); }
inline quaternion_8 operator-(const quaternion_8& a, const quaternion_8& b) { return subq(a, b); }
inline quaternion_8 operator*(const quaternion_8& a, const quaternion_8& b) { return mulq(a, b); }

}  // namespace vok::polymorphic_taylor
