// Hessenberg reduction, its accumulation and the shifted double-step QR
// iteration with back-substitution (orthes, ortran, hqr2 methods).

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "sim_utils/matrix/eigen_mod.hpp"

namespace sim_utils {

namespace {

// 1-based element (i, j) of column-major storage with leading dimension ld.
template <class T>
struct colmaj {
  T* p;
  int ld;
  T& operator()(int i, int j) const {
    return p[static_cast<std::ptrdiff_t>(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld];
  }
};

static_assert(eigen_mod::qr_machep == 1.0000000036274937e-15);

double sign_of(double a, double b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

}  // namespace

void ety(int ld, int n, int low, int high, std::span<double> hess, std::span<double> ort) {
  const colmaj<double> a{hess.data(), ld};
  auto o = [&](int i) -> double& { return ort[static_cast<std::size_t>(i - 1)]; };

  for (int m = low + 1; m <= high - 1; ++m) {
    double h = 0;
    o(m) = 0;
    double scale = 0;
    for (int i = m; i <= high; ++i) scale += std::fabs(a(i, m - 1));
    if (scale == 0) continue;

    for (int i = m; i <= high; ++i) {
      o(i) = a(i, m - 1) / scale;
      h += o(i) * o(i);
    }
    const double g = o(m) >= 0 ? -std::sqrt(h) : std::sqrt(h);
    h -= o(m) * g;
    o(m) -= g;

    for (int j = m; j <= n; ++j) {
      double f = 0;
      for (int i = m; i <= high; ++i) f += o(i) * a(i, j);
      f /= h;
      for (int i = m; i <= high; ++i) a(i, j) -= f * o(i);
    }
    for (int i = 1; i <= high; ++i) {
      double f = 0;
      for (int j = m; j <= high; ++j) f += o(j) * a(i, j);
      f /= h;
      for (int j = m; j <= high; ++j) a(i, j) -= f * o(j);
    }

    o(m) = scale * o(m);
    a(m, m - 1) = scale * g;
  }
}

void etyt(int ld, int n, int low, int high, std::span<const double> hess, std::span<double> ort,
          std::span<double> zmat) {
  const colmaj<const double> a{hess.data(), ld};
  const colmaj<double> z{zmat.data(), ld};
  auto o = [&](int i) -> double& { return ort[static_cast<std::size_t>(i - 1)]; };

  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) z(i, j) = (i == j) ? 1.0 : 0.0;
  }

  for (int mp = high - 1; mp >= low + 1; --mp) {
    if (a(mp, mp - 1) == 0) continue;
    for (int i = mp + 1; i <= high; ++i) o(i) = a(i, mp - 1);
    for (int j = mp; j <= high; ++j) {
      double g = 0;
      for (int i = mp; i <= high; ++i) g += o(i) * z(i, j);
      g = (g / o(mp)) / a(mp, mp - 1);
      for (int i = mp; i <= high; ++i) z(i, j) += g * o(i);
    }
  }
}

void etdiv(double& quot_re, double& quot_im, double num_re, double num_im, double den_re, double den_im) {
  bool swapped = false;
  if (std::fabs(den_im) >= std::fabs(den_re)) {
    std::swap(den_re, den_im);
    std::swap(num_re, num_im);
    swapped = true;
  }
  const double s = 1 / den_re;
  const double t = 1 / (den_re + (den_im * s) * den_im);

  // The products num * den_im * s are grouped so that no intermediate
  // overflows or underflows needlessly.
  const bool s_small = std::fabs(s) <= std::fabs(den_im);
  const double sf = s_small ? s : den_im;
  const double lf = s_small ? den_im : s;

  double pr;
  if (std::fabs(num_im) >= std::fabs(lf)) {
    pr = (sf * num_im) * lf;
  } else if (std::fabs(num_im) >= std::fabs(sf)) {
    pr = (sf * lf) * num_im;
  } else {
    pr = (lf * num_im) * sf;
  }
  double qr;
  if (std::fabs(num_re) >= std::fabs(lf)) {
    qr = lf * (sf * num_re);
  } else if (std::fabs(num_re) >= std::fabs(sf)) {
    qr = num_re * (sf * lf);
  } else {
    qr = sf * (lf * num_re);
  }

  quot_re = t * (num_re + pr);
  quot_im = t * (num_im - qr);
  if (swapped) quot_im = -quot_im;
}

void ety2(int ld, int n, int low, int high, std::span<double> hess, std::span<double> wr_s,
          std::span<double> wi_s, std::span<double> zmat, int& ierr, double machep, int max_its) {
  const colmaj<double> h{hess.data(), ld};
  const colmaj<double> z{zmat.data(), ld};
  auto wr = [&](int i) -> double& { return wr_s[static_cast<std::size_t>(i - 1)]; };
  auto wi = [&](int i) -> double& { return wi_s[static_cast<std::size_t>(i - 1)]; };

  ierr = 0;
  double norm = 0;
  int k0 = 1;
  for (int i = 1; i <= n; ++i) {
    for (int j = k0; j <= n; ++j) norm += std::fabs(h(i, j));
    k0 = i;
    if (i >= low && i <= high) continue;
    wr(i) = h(i, i);
    wi(i) = 0;
  }

  double p = 0, q = 0, r = 0, s = 0, w = 0, x = 0, y = 0, zz = 0;
  int en = high;
  double t = 0;

  while (en >= low) {
    int its = 0;
    const int na = en - 1;
    const int enm2 = na - 1;

    for (;;) {
      // Split point: a negligible subdiagonal element.
      int l = low;
      for (int ll = en; ll > low; --ll) {
        s = std::fabs(h(ll - 1, ll - 1)) + std::fabs(h(ll, ll));
        if (s == 0) s = norm;
        if (std::fabs(h(ll, ll - 1)) <= machep * s) {
          l = ll;
          break;
        }
      }

      x = h(en, en);
      if (l == en) {
        h(en, en) = x + t;
        wr(en) = h(en, en);
        wi(en) = 0;
        en = na;
        break;
      }

      y = h(na, na);
      w = h(en, na) * h(na, en);
      if (l == na) {
        p = (y - x) / 2.0;
        q = p * p + w;
        zz = std::sqrt(std::fabs(q));
        h(en, en) = x + t;
        x = h(en, en);
        h(na, na) = y + t;
        if (q >= 0) {
          zz = p + sign_of(zz, p);
          wr(na) = x + zz;
          wr(en) = wr(na);
          if (zz != 0) wr(en) = x - w / zz;
          wi(na) = 0;
          wi(en) = 0;
          x = h(en, na);
          s = std::fabs(x) + std::fabs(zz);
          p = x / s;
          q = zz / s;
          r = std::sqrt(p * p + q * q);
          p = p / r;
          q = q / r;
          for (int j = na; j <= n; ++j) {
            zz = h(na, j);
            h(na, j) = q * zz + p * h(en, j);
            h(en, j) = q * h(en, j) - p * zz;
          }
          for (int i = 1; i <= en; ++i) {
            zz = h(i, na);
            h(i, na) = q * zz + p * h(i, en);
            h(i, en) = q * h(i, en) - p * zz;
          }
          for (int i = low; i <= high; ++i) {
            zz = z(i, na);
            z(i, na) = q * zz + p * z(i, en);
            z(i, en) = q * z(i, en) - p * zz;
          }
        } else {
          wr(na) = x + p;
          wr(en) = x + p;
          wi(na) = zz;
          wi(en) = -zz;
        }
        en = enm2;
        break;
      }

      if (its == max_its) {
        ierr = en;
        return;
      }
      if (its == 10 || its == 20) {
        t += x;
        for (int i = low; i <= en; ++i) h(i, i) -= x;
        s = std::fabs(h(en, na)) + std::fabs(h(na, enm2));
        x = 0.75 * s;
        y = x;
        w = -0.4375 * (s * s);
      }
      ++its;

      // Starting point: two consecutive small subdiagonal elements.
      int m = enm2;
      for (;; --m) {
        zz = h(m, m);
        r = x - zz;
        s = y - zz;
        p = (r * s - w) / h(m + 1, m) + h(m, m + 1);
        q = h(m + 1, m + 1) - zz - r - s;
        r = h(m + 2, m + 1);
        s = std::fabs(p) + std::fabs(q) + std::fabs(r);
        p = p / s;
        q = q / s;
        r = r / s;
        if (m == l) break;
        if (std::fabs(h(m, m - 1)) * (std::fabs(q) + std::fabs(r)) <=
            machep * std::fabs(p) * (std::fabs(h(m - 1, m - 1)) + std::fabs(zz) + std::fabs(h(m + 1, m + 1))))
          break;
      }

      for (int i = m + 2; i <= en; ++i) {
        h(i, i - 2) = 0;
        if (i != m + 2) h(i, i - 3) = 0;
      }

      // Double QR step on rows l..en, columns m..en.
      for (int k = m; k <= na; ++k) {
        const bool notlas = (k != na);
        if (k != m) {
          p = h(k, k - 1);
          q = h(k + 1, k - 1);
          r = notlas ? h(k + 2, k - 1) : 0.0;
          x = std::fabs(p) + std::fabs(q) + std::fabs(r);
          if (x == 0) continue;
          p = p / x;
          q = q / x;
          r = r / x;
        }
        s = sign_of(std::sqrt(p * p + q * q + r * r), p);
        if (k != m) {
          h(k, k - 1) = -s * x;
        } else if (l != m) {
          h(k, k - 1) = -h(k, k - 1);
        }
        p = p + s;
        x = p / s;
        y = q / s;
        zz = r / s;
        q = q / p;
        r = r / p;

        const int jmax = std::min(en, k + 3);
        if (!notlas) {
          for (int j = k; j <= n; ++j) {
            p = h(k, j) + q * h(k + 1, j);
            h(k, j) = h(k, j) - p * x;
            h(k + 1, j) = h(k + 1, j) - p * y;
          }
          for (int i = 1; i <= jmax; ++i) {
            p = x * h(i, k) + y * h(i, k + 1);
            h(i, k) = h(i, k) - p;
            h(i, k + 1) = h(i, k + 1) - p * q;
          }
          for (int i = low; i <= high; ++i) {
            p = x * z(i, k) + y * z(i, k + 1);
            z(i, k) = z(i, k) - p;
            z(i, k + 1) = z(i, k + 1) - p * q;
          }
        } else {
          for (int j = k; j <= n; ++j) {
            p = h(k, j) + q * h(k + 1, j) + r * h(k + 2, j);
            h(k, j) = h(k, j) - p * x;
            h(k + 1, j) = h(k + 1, j) - p * y;
            h(k + 2, j) = h(k + 2, j) - p * zz;
          }
          for (int i = 1; i <= jmax; ++i) {
            p = x * h(i, k) + y * h(i, k + 1) + zz * h(i, k + 2);
            h(i, k) = h(i, k) - p;
            h(i, k + 1) = h(i, k + 1) - p * q;
            h(i, k + 2) = h(i, k + 2) - p * r;
          }
          for (int i = low; i <= high; ++i) {
            p = x * z(i, k) + y * z(i, k + 1) + zz * z(i, k + 2);
            z(i, k) = z(i, k) - p;
            z(i, k + 1) = z(i, k + 1) - p * q;
            z(i, k + 2) = z(i, k + 2) - p * r;
          }
        }
      }
    }
  }

  if (norm == 0) return;

  // Back-substitution: eigenvectors of the quasi-triangular matrix.
  for (int en2 = n; en2 >= 1; --en2) {
    p = wr(en2);
    q = wi(en2);
    const int na = en2 - 1;

    if (q == 0) {
      int m = en2;
      h(en2, en2) = 1.0;
      for (int i = na; i >= 1; --i) {
        w = h(i, i) - p;
        r = 0;
        for (int j = m; j <= en2; ++j) r += h(i, j) * h(j, en2);
        if (wi(i) < 0) {
          zz = w;
          s = r;
          continue;
        }
        m = i;
        if (wi(i) == 0) {
          const double piv = (w != 0) ? w : machep * norm;
          h(i, en2) = -r / piv;
          continue;
        }
        x = h(i, i + 1);
        y = h(i + 1, i);
        q = (wr(i) - p) * (wr(i) - p) + wi(i) * wi(i);
        const double ti = (x * s - zz * r) / q;
        h(i, en2) = ti;
        if (std::fabs(x) > std::fabs(zz)) {
          h(i + 1, en2) = (-r - w * ti) / x;
        } else {
          h(i + 1, en2) = (-s - y * ti) / zz;
        }
      }
    } else if (q < 0) {
      int m = na;
      // Last component chosen so that the eigenvector matrix stays triangular.
      if (std::fabs(h(en2, na)) > std::fabs(h(na, en2))) {
        h(na, na) = q / h(en2, na);
        h(na, en2) = -(h(en2, en2) - p) / h(en2, na);
      } else {
        etdiv(h(na, na), h(na, en2), 0.0, -h(na, en2), h(na, na) - p, q);
      }
      h(en2, na) = 0;
      h(en2, en2) = 1.0;
      for (int i = na - 1; i >= 1; --i) {
        w = h(i, i) - p;
        double ra = 0;
        double sa = 0;
        for (int j = m; j <= en2; ++j) {
          ra += h(i, j) * h(j, na);
          sa += h(i, j) * h(j, en2);
        }
        if (wi(i) < 0) {
          zz = w;
          r = ra;
          s = sa;
          continue;
        }
        m = i;
        if (wi(i) == 0) {
          etdiv(h(i, na), h(i, en2), -ra, -sa, w, q);
          continue;
        }
        x = h(i, i + 1);
        y = h(i + 1, i);
        double vr = (wr(i) - p) * (wr(i) - p) + wi(i) * wi(i) - q * q;
        const double vi = (wr(i) - p) * 2.0 * q;
        if (vr == 0 && vi == 0) {
          vr = machep * norm *
               (std::fabs(w) + std::fabs(q) + std::fabs(x) + std::fabs(y) + std::fabs(zz));
        }
        etdiv(h(i, na), h(i, en2), x * r - zz * ra + q * sa, x * s - zz * sa - q * ra, vr, vi);
        if (std::fabs(x) > std::fabs(zz) + std::fabs(q)) {
          h(i + 1, na) = (-ra - w * h(i, na) + q * h(i, en2)) / x;
          h(i + 1, en2) = (-sa - w * h(i, en2) - q * h(i, na)) / x;
        } else {
          etdiv(h(i + 1, na), h(i + 1, en2), -r - y * h(i, na), -s - y * h(i, en2), zz, q);
        }
      }
    }
  }

  // Vectors of the rows outside low..high, then back to the original basis.
  for (int i = 1; i <= n; ++i) {
    if (i >= low && i <= high) continue;
    for (int j = i; j <= n; ++j) z(i, j) = h(i, j);
  }
  for (int j = n; j >= low; --j) {
    const int mm = std::min(j, high);
    for (int i = low; i <= high; ++i) {
      zz = 0;
      for (int k = low; k <= mm; ++k) zz += z(i, k) * h(k, j);
      z(i, j) = zz;
    }
  }
}

}  // namespace sim_utils
