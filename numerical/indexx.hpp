#pragma once
// Sort index of real and integer keys: the permutation that lists the
// positions of the keys in ascending order, the keys staying where they are.

#include "numerical/nr_view.hpp"

namespace numerical {

// On return key(index(1)) <= key(index(2)) <= ... Equal keys keep their input
// order only in arrays of at most 15 keys.
void indexx_dp(crvec arr, ivec index);
void indexx_i4b(civec iarr, ivec index);

}  // namespace numerical
