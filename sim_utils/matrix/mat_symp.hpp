#pragma once
// Symplectic algebra of transfer matrices with coordinates in conjugate pairs
// (x, px, y, py, z, pz): the symplectic conjugate (the inverse of a
// symplectic matrix), the symplectic error and symplectification by the
// Cayley transform. S below is the block-diagonal form with blocks
// ((0, 1), (-1, 0)).

#include <optional>

#include "sim_utils/matrix/matrix_types.hpp"

namespace sim_utils {

// mat_conj = -S * mat^T * S, which is mat^-1 when mat is symplectic. mat must
// be n x n with n even (else "ARRAY SIZE IS NOT EVEN!" at level 8, and
// mat_conj is left unchanged when the run goes on); mat_conj is n x n and may
// be the same storage as mat.
void mat_symp_conj(mat_view<const double> mat, mat_view<double> mat_conj);
mat6_t mat_symp_conj(const mat6_t& mat);

// Largest |D(i, j)| with D = S - M^T * S * M, M being mat with its momentum
// rows brought to the common reference by ref_momentum_ratio (mat_scale_p0,
// inverted). deviation_mat, when given (n x n), receives D. Any not-a-number
// deviation makes the result not-a-number. An odd or non-square size is
// reported on standard output and gives the largest double.
double mat_symp_error(mat_view<const double> mat, std::optional<double> ref_momentum_ratio = std::nullopt,
                      std::optional<mat_view<double>> deviation_mat = std::nullopt);

// mat_symp = a symplectic matrix near mat_in, through the Cayley transform
// with its generator symmetrised (and multiplied by generator_scale when
// given), at the common reference momentum. mat_symp may be the same storage
// as mat_in. Unequal sizes are reported on standard output and leave mat_symp
// unchanged when the run goes on.
void mat_symplectify(mat_view<const double> mat_in, mat_view<double> mat_symp,
                     std::optional<double> ref_momentum_ratio = std::nullopt,
                     std::optional<double> generator_scale = std::nullopt);

}  // namespace sim_utils
