#pragma once
// Frequency analysis of a complex sample sequence (NAFF): the strongest
// spectral lines with their complex amplitudes. Frequencies are in cycles per
// sample; the line of frequency f is exp(-2 pi i f j), j = 0 .. N - 1.

#include <complex>
#include <vector>

#include "numerical/nr_view.hpp"

namespace sim_utils {

// Finds freq.size() lines of data, strongest first; amp must be at least as
// long as freq. On return data holds the remainder after the found lines
// were removed. Lines not found get frequency -1 and amplitude 0; data whose
// samples are all equal gives frequency 0 and amplitude 0 for every line.
// With zero_first the first line is the constant term (frequency 0). A
// dump_unit above 10 receives every spectrum computed on the way. amp(i) is
// the coefficient of line i's vector after the earlier lines' vectors were
// projected out of it.
void naff(numerical::zvec data, numerical::rvec freq, numerical::zvec amp, int dump_unit = 0,
          bool zero_first = false);

// Frequency of the strongest line from the Gaussian-windowed spectrum (GSL
// mixed-radix transform, any length), interpolated between bins; -1 with
// found false when there is no peak with non-zero magnitude and curvature.
// Bins 0 and N - 1 are never taken. Fewer than 3 samples find nothing and
// write nothing. A dump_unit above 10 receives the spectrum, one record per
// bin (dump_tag, k/N, magnitude) and then two empty records.
double interpolated_fft_gsl(numerical::czvec data, bool& found, int dump_unit = 0, int dump_tag = 0);

// The same with the radix-2 transform: the length must be a power of two.
double interpolated_fft(numerical::czvec data, bool& found, int dump_unit = 0, int dump_tag = 0);

// Frequency near freq_start at which the Hann-windowed projection of data on
// a line is largest in magnitude (Brent's method, fractional tolerance 1e-8).
double maximize_projection(double freq_start, numerical::czvec data);

// The line vector exp(-2 pi i f j), j = 0 .. n - 1.
std::vector<std::complex<double>> ed(double f, int n);

// (1/n) sum_j conj(a(j)) b(j), n = a.size(); b at least as long as a.
std::complex<double> projdd(numerical::czvec a, numerical::czvec b);

}  // namespace sim_utils
