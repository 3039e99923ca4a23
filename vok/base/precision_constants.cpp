#include "vok/base/precision_constants.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"

namespace vok::precision_constants {

namespace {

void put(std::string_view record) { record_io::write_record(record_io::stdout_unit, record); }

// A pause path cannot go on without its value.
void read_or_stop(std::string_view routine, std::span<const record_io::read_target> targets) {
  pause_answer(routine, targets);
}

}  // namespace

void set_messagelost(std::string_view text) {
  text = text.substr(0, std::min(text.size(), messagelost_len));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  messagelost.assign(text);
}

void read_int(int& i) {
  const std::array<record_io::read_target, 1> t = {&i};
  read_or_stop("read_int", t);
}

void read_int_a(std::span<int> a, int n) {
  std::vector<record_io::read_target> t;
  for (int k = 0; k < n; ++k) t.emplace_back(&a[static_cast<std::size_t>(k)]);
  read_or_stop("read_int_a", t);
}

void read_d(double& d) {
  const std::array<record_io::read_target, 1> t = {&d};
  read_or_stop("read_d", t);
}

void read_d_a(std::span<double> a, int n) {
  std::vector<record_io::read_target> t;
  for (int k = 0; k < n; ++k) t.emplace_back(&a[static_cast<std::size_t>(k)]);
  read_or_stop("read_d_a", t);
}

double bran(double& x) {
  x = x + 10.0;
  if (x > 10000.0) x = x - 9999.12345;
  const double s = 10.0 * std::abs(std::sin(x));
  return s - std::trunc(s);
}

double mat_norm(std::span<const double> a) {
  double sum = 0;
  for (const double v : a) sum += std::abs(v);
  return sum;
}

void make_yoshida() {
  constexpr double w1 = -1.17767998417887;
  constexpr double w2 = 0.235573213359357;
  constexpr double w3 = 0.78451361047756;
  const double w0 = 1.0 - 2.0 * (w1 + w2 + w3);
  yosk = {w0, w0, w1, w2, w3};
  yosd = {0.0, (w0 + w1) / 2.0, (w1 + w2) / 2.0, (w2 + w3) / 2.0, w3 / 2.0};
}

void input_sector(int se1, int se2) {
  if (se1 == sector_nmul && se2 == sector_nmul_max) return;
  if (change_sector) {
    put(record_io::list_directed_line({" SECTOR_NMUL is changed from ", sector_nmul, " to ", se1}));
    put(record_io::list_directed_line({" GLOBAL VARIABLES that can no longer be changed"}));
    sector_nmul_max = se2;
    sector_nmul = se1;
    return;
  }
  if (se1 != sector_nmul)
    put(record_io::list_directed_line({" sector_nmul CANNOT be changed from ", sector_nmul, " to ", se1}));
  put(record_io::list_directed_line({" Watch out : The are GLOBAL VARIABLES "}));
}

void get_ncar(int& n) { n = 120; }

namespace {

// Compensated (Neumaier) sum: near the peak the amplitude changes by parts in
// 1e16, which plain accumulation over hundreds of terms would drown.
struct compensated_sum {
  double sum = 0, carry = 0;
  void add(double v) {
    const double t = sum + v;
    carry += std::abs(sum) >= std::abs(v) ? (sum - t) + v : (v - t) + sum;
    sum = t;
  }
  double value() const { return sum + carry; }
};

// Hann-weighted amplitude of x + i p at frequency f over samples first..first+nn.
double window_amplitude(std::span<const double> x, std::span<const double> p, std::size_t first, int nn, double f) {
  constexpr double pi = std::numbers::pi;
  compensated_sum re, im;
  for (int i = 0; i <= nn; ++i) {
    const double w = 1.0 + std::cos(pi * (2.0 * i / nn - 1.0));
    const double t = 2.0 * pi * f * i;
    const double c = std::cos(t), s = std::sin(t);
    const double xi = x[first + static_cast<std::size_t>(i)], pi_ = p[first + static_cast<std::size_t>(i)];
    re.add(w * (xi * c + pi_ * s));
    im.add(w * (pi_ * c - xi * s));
  }
  const double r = re.value(), m = im.value();
  return std::sqrt((r * r + m * m) / nn);
}

}  // namespace

// Peak of the Hann-windowed spectrum, refined tenfold per pass down to a step
// of 1e-12. With 500-sample windows the amplitude is flat to rounding within
// about 2e-11 of the peak, which bounds the accuracy for a pure tone.
void dofma(int n, int step, std::span<const double> x, std::span<const double> p, double nu, double& mean,
           double& rms) {
  // Fewer than two samples a window or no step leave no window to search
  // (the weights and the mean would divide by zero).
  if (n < 2 || step < 1) {
    mean = 0;
    rms = 0;
    return;
  }
  const int k = static_cast<int>(std::floor(2.0 * nu));
  const double lo = static_cast<double>(static_cast<float>(k) / 2.0f + 0.001f);
  const double hi = lo + static_cast<double>(0.498f);
  const int nn = n / 2;
  const int n_win = (n - nn) / step + 1;
  std::vector<double> tunes(static_cast<std::size_t>(std::max(n_win, 0)));
  for (int j = 0; j < n_win; ++j) {
    const std::size_t first = static_cast<std::size_t>(j) * static_cast<std::size_t>(step);
    double a = lo, b = hi;
    double s = static_cast<double>(0.002f);
    double best = 0;
    do {
      best = 0;
      double largest = 0;
      for (long m = 0;; ++m) {
        const double f = b - static_cast<double>(m) * s;
        if (f < a) break;
        const double amp = window_amplitude(x, p, first, nn, f);
        if (amp > largest) {
          largest = amp;
          best = f;
        }
      }
      a = best - s;
      b = best + s;
      s = s / 10.0;
    } while (s > static_cast<double>(1e-12f));
    tunes[static_cast<std::size_t>(j)] = best;
  }
  double sum = 0;
  for (const double t : tunes) sum += t;
  mean = sum / n_win;
  double var = 0;
  for (const double t : tunes) var += (t - mean) * (t - mean);
  rms = std::sqrt(var / n_win);
}

double arccos_lielib(double x) {
  if (!check_stable) return 0;
  if (std::abs(x) > 1 && root_check) {
    set_messagelost("a_scratch_size ARCCOS_lielib: abs(x)>1");
    check_stable = false;
    return 0;
  }
  if (std::abs(x) <= 1) return std::acos(x);
  set_messagelost("a_scratch_size ARCCOS_lielib: x is NaN");
  check_stable = false;
  return 0;
}

double loge_lielib(double x) {
  if (!check_stable) return 0;
  if (x <= 0 && root_check) {
    set_messagelost("a_scratch_size LOGE_lielib: x<0");
    check_stable = false;
    return 0;
  }
  return std::log(x);
}

}  // namespace vok::precision_constants
