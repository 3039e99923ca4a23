// Random misalignments and multipole errors; the misalignment statistics.

#include "vok/optics/s_fitting_errors.hpp"

#include <cmath>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/gauss_dis.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/optics/s_fitting_walk.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_fitting {

namespace {

using detail::for_fibres;
using detail::name_matches;
using detail::name24;

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

std::array<double, 6> draw_misalignment(const std::array<double, 6>& sig, double cut) {
  std::array<double, 6> mis{};
  for (int j = 0; j < 6; ++j) {
    double g = 0;
    gauss_dis::grnf(g, cut);
    mis[j] = g * sig[j];
  }
  return mis;
}

}  // namespace

void mess_up_alignment(layout& r, const std::array<double, 6>& sig, double cut) {
  for_fibres(r, [&](fibre& c, int) {
    if (c.mag->kind == 30 || c.mag->kind == 31) return;
    s_family::misalign_fibre(c, draw_misalignment(sig, cut));
  });
}

void mess_up_alignment_name(layout& r, std::string& name, int seed, bool full, const std::array<double, 6>& sig,
                            double cut, bool print) {
  if (seed != 0) gauss_dis::gaussian_seed(seed);
  std::array<double, 6> sum{};
  int count = 0;
  file_handler::context(name);
  for_fibres(r, [&](fibre& c, int) {
    if (!name_matches(*c.mag, name, full)) return;
    const std::array<double, 6> mis = draw_misalignment(sig, cut);
    for (int j = 0; j < 6; ++j) sum[j] += std::abs(mis[j]);
    s_family::misalign_fibre(c, mis);
    ++count;
    if (print) say({name24(*c.mag)});
  });
  if (!print) return;
  say({count, " Magnets modified "});
  say({count, " Magnets misaligned "});
  // without a match there is nothing to average
  if (count == 0) return;
  for (double& s : sum) s /= count;
  record_io::write_record(record_io::stdout_unit, record_io::format_line("(a21,3(1x,e15.8))",
                                                                         {" <|displacements|> = ", sum[0], sum[1], sum[2]}));
  record_io::write_record(record_io::stdout_unit, record_io::format_line("(a21,3(1x,e15.8))",
                                                                         {" <|rotations|>     = ", sum[3], sum[4], sum[5]}));
}

void sigma_of_alignment(layout& r, std::array<double, 6>& sig, std::array<double, 6>& ave) {
  static constexpr std::array<const char*, 6> labels = {
      " Dx Average and Sigma  ", " Dy Average and Sigma  ", " Dz Average and Sigma  ",
      " Dax Average and Sigma ", " Day Average and Sigma ", " Daz Average and Sigma "};
  sig = {};
  ave = {};
  std::array<int, 6> count{};
  for_fibres(r, [&](fibre& c, int) {
    if (c.chart == nullptr) return;
    std::array<double, 6> mis{};
    for (int j = 0; j < 3; ++j) {
      if (c.chart->d_in) mis[j] = (*c.chart->d_in)[j];
      if (c.chart->ang_in) mis[j + 3] = (*c.chart->ang_in)[j];
    }
    for (int j = 0; j < 6; ++j) {
      if (mis[j] == 0) continue;
      ++count[j];
      ave[j] += mis[j];
      sig[j] += mis[j] * mis[j];
    }
  });
  for (int j = 0; j < 6; ++j) {
    if (count[j] == 0) continue;
    ave[j] /= count[j];
    // equal values can leave a rounding below 0 under the root
    const double var = sig[j] / count[j] - ave[j] * ave[j];
    sig[j] = var > 0 ? std::sqrt(var) : 0.0;
    say({count[j], " Magnets misaligned "});
    record_io::write_record(record_io::stdout_unit,
                            record_io::format_line("(1x,a23,2(1x,e15.8))", {labels[j], ave[j], sig[j]}));
  }
}

void lattice_random_error_new(layout& r, std::string& name, bool full, int seed, double cut, int n, int keep,
                              bool per_length, double sigma, double mean, double relative_sigma, bool print) {
  if (seed != 0) gauss_dis::gaussian_seed(seed);
  file_handler::context(name);
  int count = 0;
  for_fibres(r, [&](fibre& c, int) {
    element& mag = *c.mag;
    if (!name_matches(mag, name, full)) return;
    bool modified = false;
    if (relative_sigma <= 0) {
      double g = 0;
      gauss_dis::grnf(g, cut);
      double v = g * sigma + mean;
      if (per_length && mag.p->ld != 0) v /= mag.l;
      if (v != 0) s_family::addp_anbn(c, n, keep, v);
      modified = true;
    }
    if (relative_sigma != 0) {
      double g = 0;
      gauss_dis::grnf(g, cut);
      const double f = 1.0 + g * relative_sigma;
      for (int k = mag.p->nmul; k >= 1; --k) {
        s_family::addp_anbn(c, k, 0, f * mag.bn(k));
        s_family::addp_anbn(c, -k, 0, f * mag.an(k));
      }
      modified = true;
    }
    if (!modified) return;
    ++count;
    if (print) say({name24(mag)});
  });
  if (print) say({count, " Magnets modified "});
}

}  // namespace vok::s_fitting
