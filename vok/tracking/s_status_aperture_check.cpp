// Loss tests of a particle against an aperture, on reals and on the constant
// parts of real_8 from one template.

#include <cmath>
#include <string>

#include "record_io/list_directed.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/tracking/s_num.hpp"
#include "vok/tracking/s_status_aperture.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok::s_status {

namespace {

namespace pc = precision_constants;

void lost(const madx_aperture& a, const std::array<double, 6>& v, int kind) {
  pc::xlost = v;
  pc::check_stable = false;
  pc::stable_da = false;
  const double dx = a.dx.value_or(0), dy = a.dy.value_or(0), x = a.x.value_or(0), y = a.y.value_or(0);
  const double r1 = a.r(1), r2 = a.r(2);
  static constexpr const char* head[] = {
      "", "Se_status CHECK_APERTURE_R : Lost in real kind=1 elliptic aperture. ",
      "Se_status CHECK_APERTURE_R : Lost in real kind=2 rectangular aperture. ",
      "Se_status CHECK_APERTURE_R : Lost in real kind=3 rect-ellipse aperture. ",
      "Se_status CHECK_APERTURE_R : Lost in real kind=4 marguerite Aperture. ",
      "Se_status CHECK_APERTURE_R : Lost in real kind=5 racetrack Aperture. "};
  std::string text;
  if (kind == 1) {
    text = record_io::list_directed_line({head[1], "Orbit: X=", v[0], " Y=", v[2], " Ap.: DX=", dx, " DY=", dy,
                                          " R1=", r1, " R2=", r2});
  } else if (kind == 2) {
    text = record_io::list_directed_line(
        {head[2], "Orbit: X=", v[0], " Y=", v[2], " Ap.: DX=", dx, " DY=", dy, " X=", x, " Y=", y});
  } else {
    text = record_io::list_directed_line({head[kind], "Orbit: X=", v[0], " Y=", v[2], " Ap.: DX=", dx, " DY=", dy,
                                          " X=", x, " Y=", y, " R=", r1, r2});
  }
  pc::set_messagelost(text);
}

bool outside(const madx_aperture& a, int kind, double xv, double yv) {
  const double dx = a.dx.value_or(0), dy = a.dy.value_or(0), x = a.x.value_or(0), y = a.y.value_or(0);
  const double r1 = a.r(1), r2 = a.r(2);
  const double X = xv - dx, Y = yv - dy;
  const bool box = std::abs(X) > x || std::abs(Y) > y;
  switch (kind) {
    case 1:
      return X * X / (r1 * r1) + Y * Y / (r2 * r2) > 1;
    case 2:
      return box;
    case 3:
      return box || X * X / (r1 * r1) + Y * Y / (r2 * r2) > 1;
    case 4:
      return X * X / (r2 * r2) + Y * Y / (r1 * r1) > 1 || X * X / (r1 * r1) + Y * Y / (r2 * r2) > 1;
    case 5:
      return std::abs(X) > r1 + x || std::abs(Y) > y + r1 ||
             (std::abs(X) > x && std::abs(Y) > y &&
              (std::abs(X) - x) * (std::abs(X) - x) + (std::abs(Y) - y) * (std::abs(Y) - y) > r1 * r1);
    default:
      return false;
  }
}

}  // namespace

template <class T>
void check_aperture(const madx_aperture& a, const std::array<T, 6>& v) {
  if (!pc::check_madx_aperture || !pc::aperture_flag) return;
  const int kind = a.kind.value_or(0);
  if (kind == 6) {
    vok_stop(record_io::list_directed_line({" aperture kind ", kind, " is not supported"}), 222);
  }
  if (kind < 1 || kind > 5 || !a.r.allocated || a.r.size() < 2) return;
  std::array<double, 6> c;
  for (int i = 0; i < 6; ++i) c[i] = num_forms::num<T>::constant(v[i]);
  if (outside(a, kind, c[0], c[2])) lost(a, c, kind);
}

template <class T>
void check_s_aperture(const magnet_chart& p, int pos, const std::array<T, 6>& v) {
  const int dir = p.dir ? *p.dir : 1;
  const int i = dir == 1 ? pos : p.nst + 2 - pos;
  const auto& entry = p.s_apertures(i);
  if (entry.aperture) check_aperture(*entry.aperture, v);
}

template <class T>
void check_s_aperture_out(const magnet_chart& p, int pos, const std::array<T, 6>& v) {
  if (pos != p.nst) return;
  const int dir = p.dir ? *p.dir : 1;
  int i = 0;
  if (dir == 1) i = p.nst + 1;
  if (dir == -1) i = 1;
  if (i == 0) return;
  const auto& entry = p.s_apertures(i);
  if (entry.aperture) check_aperture(*entry.aperture, v);
}

using polymorphic_taylor::real_8;
template void check_aperture<double>(const madx_aperture&, const std::array<double, 6>&);
template void check_aperture<real_8>(const madx_aperture&, const std::array<real_8, 6>&);
template void check_s_aperture<double>(const magnet_chart&, int, const std::array<double, 6>&);
template void check_s_aperture<real_8>(const magnet_chart&, int, const std::array<real_8, 6>&);
template void check_s_aperture_out<double>(const magnet_chart&, int, const std::array<double, 6>&);
template void check_s_aperture_out<real_8>(const magnet_chart&, int, const std::array<real_8, 6>&);

void check_aperture_r(const madx_aperture& a, const std::array<double, 6>& v) { check_aperture(a, v); }
void check_aperture_p(const madx_aperture& a, const std::array<real_8, 6>& v) { check_aperture(a, v); }
void check_s_aperture_r(const magnet_chart& p, int pos, const std::array<double, 6>& v) {
  check_s_aperture(p, pos, v);
}
void check_s_aperture_p(const magnet_chart& p, int pos, const std::array<real_8, 6>& v) {
  check_s_aperture(p, pos, v);
}
void check_s_aperture_out_r(const magnet_chart& p, int pos, const std::array<double, 6>& v) {
  check_s_aperture_out(p, pos, v);
}
void check_s_aperture_out_p(const magnet_chart& p, int pos, const std::array<real_8, 6>& v) {
  check_s_aperture_out(p, pos, v);
}

}  // namespace vok::s_status
