#pragma once
// In-place complex FFT of power-of-two length. Convention:
// X(f) = sum_m x(m) exp(isign * 2 pi i m f / n), no normalisation, natural
// order; isign is +1 or -1.

#include "numerical/nr_view.hpp"

namespace numerical {

// Transforms one vector by the four-step split into two batches of row
// transforms. A length of 0 or one that is not a power of two stops the run.
void four1_dp(zvec data, int isign);

// Replaces every row of data by its transform; the number of columns must be
// a power of two, the number of rows is free (0 included).
void fourrow_dp(zmat data, int isign);

}  // namespace numerical
