#pragma once
// Records carried by items of the run configuration.

namespace q5 {

// Twiss functions of the injected beam (beta m, eta m, phi rad, gamma 1/m).
struct twiss_input_struct {
  double betax = 0;
  double betay = 0;
  double alphax = 0;
  double alphay = 0;
  double etax = 0;
  double etapx = 0;
  double etay = 0;
  double etapy = 0;
  double phix = 0;
  double phiy = 0;
  double gammax = 0;
  double gammay = 0;
  friend bool operator==(const twiss_input_struct&, const twiss_input_struct&) = default;
};

// Start offsets. As a coordinate record they are (x_mean, pxmean, y_mean,
// pymean, tmean, pzmean), with time tmean as well.
struct initial_offsets_struct {
  double x_mean = 0;
  double y_mean = 0;
  double tmean = 0;
  double pxmean = 0;
  double pymean = 0;
  double pzmean = 0;
  friend bool operator==(const initial_offsets_struct&, const initial_offsets_struct&) = default;
};

}  // namespace q5
