#include "vok/tracking/s_euclidean.hpp"

#include <cmath>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::s_euclidean {

namespace {

using namespace num_forms;

template <class T>
void set_pz(T& pz, const vec6<T>& x, double beta0, bool time) {
  using N = num<T>;
  if (time) {
    N::set(pz, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]));
  } else {
    N::set(pz, N::root((1.0 + x[4]) * (1.0 + x[4]) - x[1] * x[1] - x[3] * x[3]));
  }
}

// The x-z turn on the planes (i, i+1) turned, (j, j+1) carried along.
template <class T>
void turn(double a, vec6<T>& x, double beta0, bool exact, bool time, int i, int j, std::string_view who) {
  using N = num<T>;
  if (exact) {
    const double c = std::cos(a);
    if (c == 0) {
      lose(who);
      return;
    }
    const double t = std::tan(a);
    const double s = std::sin(a);
    typename N::local pz, ptt, xi, xpi, xj, x6;
    set_pz(pz.v, x, beta0, time);
    N::set(ptt.v, 1.0 - x[i + 1] * t / pz.v);
    if (!(N::constant(ptt.v) > 0)) {
      lose(who);
      return;
    }
    N::set(xi.v, x[i] / c / ptt.v);
    N::set(xpi.v, x[i + 1] * c + s * pz.v);
    N::set(xj.v, x[j] + x[j + 1] * x[i] * t / pz.v / ptt.v);
    if (time) {
      N::set(x6.v, x[5] + (1.0 / beta0 + x[4]) * x[i] * t / pz.v / ptt.v);
    } else {
      N::set(x6.v, x[5] + (1.0 + x[4]) * x[i] * t / pz.v / ptt.v);
    }
    N::set(x[i], xi.v);
    N::set(x[i + 1], xpi.v);
    N::set(x[j], xj.v);
    N::set(x[5], x6.v);
  } else if (time) {
    typename N::local p;
    N::set(p.v, N::plain_root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
    N::set(x[i + 1], x[i + 1] + a * p.v);
    N::set(x[5], x[5] + a * x[i] * (x[4] + 1.0 / beta0) / p.v);
  } else {
    N::set(x[i + 1], x[i + 1] + a * (1.0 + x[4]));
    N::set(x[5], x[5] + a * x[i]);
  }
}

}  // namespace

template <class T>
void rot_xz(double a, vec6<T>& x, double beta0, bool exact, bool time) {
  turn(a, x, beta0, exact, time, 0, 2, "s_euclidean rot_xz : the turned plane cannot be reached ");
}

template <class T>
void rot_yz(double a, vec6<T>& x, double beta0, bool exact, bool time) {
  turn(a, x, beta0, exact, time, 2, 0, "s_euclidean rot_yz : the turned plane cannot be reached ");
}

template <class T>
void rot_xy(double a, vec6<T>& x) {
  using N = num<T>;
  const double c = std::cos(a);
  const double s = std::sin(a);
  typename N::local x1, x2;
  N::set(x1.v, c * x[0] + s * x[2]);
  N::set(x[2], c * x[2] - s * x[0]);
  N::set(x[0], x1.v);
  N::set(x2.v, c * x[1] + s * x[3]);
  N::set(x[3], c * x[3] - s * x[1]);
  N::set(x[1], x2.v);
}

template <class T>
void trans(const std::array<double, 3>& d, vec6<T>& x, double beta0, bool exact, bool time) {
  using N = num<T>;
  N::set(x[0], x[0] - d[0]);
  N::set(x[2], x[2] - d[1]);
  if (exact) {
    typename N::local pz;
    set_pz(pz.v, x, beta0, time);
    N::set(x[0], x[0] + x[1] * d[2] / pz.v);
    N::set(x[2], x[2] + x[3] * d[2] / pz.v);
    if (time) {
      N::set(x[5], x[5] + d[2] * (1.0 / beta0 + x[4]) / pz.v);
    } else {
      N::set(x[5], x[5] + d[2] * (1.0 + x[4]) / pz.v);
    }
  } else if (time) {
    typename N::local p;
    N::set(p.v, N::plain_root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
    N::set(x[5], x[5] + (1.0 + (x[1] * x[1] + x[3] * x[3]) / (2.0 * p.v * p.v)) * (x[4] + 1.0 / beta0) * d[2] / p.v);
    N::set(x[0], x[0] + d[2] * x[1] / p.v);
    N::set(x[2], x[2] + d[2] * x[3] / p.v);
  } else {
    N::set(x[5], x[5] + d[2] + d[2] * (x[1] * x[1] + x[3] * x[3]) / (2.0 * ((1.0 + x[4]) * (1.0 + x[4]))));
    N::set(x[0], x[0] + d[2] * x[1] / (1.0 + x[4]));
    N::set(x[2], x[2] + d[2] * x[3] / (1.0 + x[4]));
  }
}

template void rot_xz<double>(double, vec6<double>&, double, bool, bool);
template void rot_xz<real_8>(double, vec6<real_8>&, double, bool, bool);
template void rot_yz<double>(double, vec6<double>&, double, bool, bool);
template void rot_yz<real_8>(double, vec6<real_8>&, double, bool, bool);
template void rot_xy<double>(double, vec6<double>&);
template void rot_xy<real_8>(double, vec6<real_8>&);
template void trans<double>(const std::array<double, 3>&, vec6<double>&, double, bool, bool);
template void trans<real_8>(const std::array<double, 3>&, vec6<real_8>&, double, bool, bool);

void rot_xzr(double a, vec6<double>& x, double beta0, bool exact, bool time) { rot_xz(a, x, beta0, exact, time); }
void rot_xzp(double a, vec6<real_8>& x, double beta0, bool exact, bool time) { rot_xz(a, x, beta0, exact, time); }
void rot_yzr(double a, vec6<double>& x, double beta0, bool exact, bool time) { rot_yz(a, x, beta0, exact, time); }
void rot_yzp(double a, vec6<real_8>& x, double beta0, bool exact, bool time) { rot_yz(a, x, beta0, exact, time); }
void rot_xyr(double a, vec6<double>& x) { rot_xy(a, x); }
void rot_xyp(double a, vec6<real_8>& x) { rot_xy(a, x); }
void transr(const std::array<double, 3>& d, vec6<double>& x, double beta0, bool exact, bool time) { trans(d, x, beta0, exact, time); }
void transp(const std::array<double, 3>& d, vec6<real_8>& x, double beta0, bool exact, bool time) { trans(d, x, beta0, exact, time); }

// --- general moves -----------------------------------------------------------

void zero_r_xy(std::array<double, 2>& r_xy) { r_xy = {0, 0}; }
void zero_r_z(double& r_z) { r_z = 0; }
void zero_t_xyz(struct t_xyz& t) { t = {}; }
void zero_e_general(e_general& e, int kind) {
  e = {};
  e.kind = kind;
}
void zero_e_general_s(std::span<e_general> e) {
  for (auto& m : e) zero_e_general(m, 0);
}

void print_e_general(const e_general& e, int mf) {
  using record_io::list_directed_line;
  auto put = [mf](const std::string& s) { record_io::write_record(mf, s); };
  if (e.kind == 1) {
    put(list_directed_line({" kind 1: x and y angle "}));
    put(list_directed_line({e.r_xy[0], e.r_xy[1]}));
  } else if (e.kind == 2) {
    put(list_directed_line({" kind 2 : y angle "}));
    put(list_directed_line({e.r_z}));
  } else if (e.kind == 3) {
    put(list_directed_line({" kind 3 : dx,dy,dz  "}));
    put(list_directed_line({e.t_xyz.d[0], e.t_xyz.d[1], e.t_xyz.d[2]}));
    put(list_directed_line({" coeff of (1+delta)  "}));
    put(list_directed_line({e.t_xyz.coeff}));
    if (e.t_xyz.sixtrack) {
      put(list_directed_line({" L_DESIGN, DL_SIXTRACK  "}));
      put(list_directed_line({e.t_xyz.l_design, e.t_xyz.dl_sixtrack}));
    } else {
      put(list_directed_line({" L_DESIGN  "}));
      put(list_directed_line({e.t_xyz.l_design}));
    }
  }
}

void trans_dl(const std::array<double, 3>& d, double coeff, double l_design, vec6<double>& x, double beta0,
              bool time, double dl_sixtrack, bool sixtrack) {
  x[0] -= d[0];
  x[2] -= d[1];
  if (!time) {
    const double u = 1.0 + x[4];
    const double q = d[2] * (x[1] * x[1] + x[3] * x[3]) / (2.0 * u * u);
    x[0] += d[2] * x[1] / u;
    x[2] += d[2] * x[3] / u;
    if (sixtrack) {
      x[5] = x[5] + coeff + dl_sixtrack + q;
    } else {
      x[5] = x[5] + coeff + d[2] - l_design + q;
    }
  } else {
    const double g = 1.0 + 2.0 * x[4] / beta0 + x[4] * x[4];
    const double h = std::sqrt(g);
    const double m = (1.0 + (x[1] * x[1] + x[3] * x[3]) / (2.0 * g)) * (x[4] + 1.0 / beta0) * d[2] / h;
    const double k = coeff * (x[4] + 1.0 / beta0) / h;
    x[0] += d[2] * x[1] / h;
    x[2] += d[2] * x[3] / h;
    if (sixtrack) {
      x[5] = x[5] - d[2] / beta0 + m + dl_sixtrack / beta0 + k;
    } else {
      x[5] = x[5] - l_design / beta0 + m + k;
    }
  }
}

void track_e_general(const e_general& e, vec6<double>& x, double beta0, bool time) {
  if (e.kind == 1) {
    rot_yzr(e.r_xy[1], x, beta0, false, time);
    rot_xzr(e.r_xy[0], x, beta0, false, time);
  } else if (e.kind == 2) {
    rot_xyr(e.r_z, x);
  } else {
    trans_dl(e.t_xyz.d, e.t_xyz.coeff, e.t_xyz.l_design, x, beta0, time, e.t_xyz.dl_sixtrack, e.t_xyz.sixtrack);
  }
}

void track_e_general_s(std::span<const e_general> e, vec6<double>& x, double beta0, bool time) {
  for (const auto& m : e) track_e_general(m, x, beta0, time);
}

void commute_e(e_general& e1, e_general& e2) {
  const int k1 = e1.kind;
  const int k2 = e2.kind;
  if (k1 < 1 || k1 > 3 || k2 < 1 || k2 > 3) return;
  std::swap(e1, e2);
  // After the swap e1 is the old second move, e2 the old first.
  if (k1 == 1 && k2 == 2) {
    const double c = std::cos(e1.r_z), s = std::sin(e1.r_z);
    const double ax = e2.r_xy[0], ay = e2.r_xy[1];
    e2.r_xy = {ax * c + ay * s, ay * c - ax * s};
  } else if (k1 == 2 && k2 == 1) {
    const double c = std::cos(e2.r_z), s = std::sin(e2.r_z);
    const double ax = e1.r_xy[0], ay = e1.r_xy[1];
    e1.r_xy = {ax * c - ay * s, ax * s + ay * c};
  } else if (k1 == 1 && k2 == 3) {
    const double ax = e2.r_xy[0], ay = e2.r_xy[1];
    auto& t = e1.t_xyz;
    const double dx = t.d[0], dy = t.d[1], dz = t.d[2];
    t.d = {dx - ax * dz, dy - ay * dz, dz};
    t.coeff = t.coeff + ax * dx + ay * dy - dz * (ax * ax + ay * ay) / 2.0;
  } else if (k1 == 3 && k2 == 1) {
    const double ax = e1.r_xy[0], ay = e1.r_xy[1];
    auto& t = e2.t_xyz;
    const double dx = t.d[0], dy = t.d[1], dz = t.d[2];
    t.d = {dx + ax * dz, dy + ay * dz, dz};
    t.coeff = t.coeff - ax * dx - ay * dy - dz * (ax * ax + ay * ay) / 2.0;
  } else if (k1 == 2 && k2 == 3) {
    const double c = std::cos(e2.r_z), s = std::sin(e2.r_z);
    auto& t = e1.t_xyz;
    const double dx = t.d[0], dy = t.d[1];
    t.d = {dx * c - dy * s, dx * s + dy * c, t.d[2]};
  } else if (k1 == 3 && k2 == 2) {
    const double c = std::cos(e1.r_z), s = std::sin(e1.r_z);
    auto& t = e2.t_xyz;
    const double dx = t.d[0], dy = t.d[1];
    t.d = {dx * c + dy * s, dy * c - dx * s, t.d[2]};
  }
}

void recombine(std::span<e_general> e, std::array<e_general, 3>& er) {
  const std::size_t n = e.size();
  for (std::size_t rep = 0; rep < n; ++rep) {
    for (std::size_t j = 0; j < n; ++j) {
      if (e[j].kind == 3 && j + 1 < n) {
        for (std::size_t k = j; k + 1 < n; ++k) commute_e(e[k], e[k + 1]);
      }
    }
  }
  for (std::size_t rep = 0; rep < n; ++rep) {
    for (std::size_t j = 0; j < n; ++j) {
      if (e[j].kind == 2 && j + 1 < n) {
        for (std::size_t k = j; k + 1 < n && e[k + 1].kind != 3; ++k) commute_e(e[k], e[k + 1]);
      }
    }
  }
  for (const auto& m : e) record_io::write_record(6, record_io::list_directed_line({m.kind}));
  er[0].kind = 1;
  er[0].r_xy = {0, 0};
  er[1].kind = 2;
  er[1].r_z = 0;
  er[2].kind = 3;
  auto& t = er[2].t_xyz;
  t.d = {0, 0, 0};
  t.l_design = 0;
  t.coeff = 0;
  double dz = 0;
  for (const auto& m : e) {
    if (m.kind == 1) {
      er[0].r_xy[0] += m.r_xy[0];
      er[0].r_xy[1] += m.r_xy[1];
    } else if (m.kind == 2) {
      er[1].r_z += m.r_z;
    } else if (m.kind == 3) {
      for (int i = 0; i < 3; ++i) t.d[i] += m.t_xyz.d[i];
      t.l_design += m.t_xyz.l_design;
      t.coeff += m.t_xyz.coeff;
      dz += m.t_xyz.d[2];
    }
  }
  t.dl_sixtrack = dz - t.l_design;
}

}  // namespace vok::s_euclidean
