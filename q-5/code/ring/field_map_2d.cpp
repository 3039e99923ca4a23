#include "q-5/code/ring/field_map_2d.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "numerical/spline.hpp"
#include "q-5/code/record/input_files.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

constexpr long long max_map_points = 100000000;

// Natural cubic spline through (x(k), y(k * ystride)), k = 0..n-1, into y2;
// u is scratch of n. The textbook tridiagonal sweep, no allocation.
void natural_spline(const double* x, const double* y, std::ptrdiff_t ystride, int n, double* y2, double* u) {
  y2[0] = u[0] = 0.0;
  for (int i = 1; i < n - 1; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    const double d = (y[(i + 1) * ystride] - y[i * ystride]) / (x[i + 1] - x[i]) -
                     (y[i * ystride] - y[(i - 1) * ystride]) / (x[i] - x[i - 1]);
    u[i] = (6.0 * d / (x[i + 1] - x[i - 1]) - sig * u[i - 1]) / p;
  }
  y2[n - 1] = 0.0;
  for (int k = n - 2; k >= 0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

// Value at xv of the spline (x, y, y2); the end cubics are continued outside.
double spline_value(const double* x, const double* y, const double* y2, std::ptrdiff_t stride, int n, double xv) {
  if (n == 1) return y[0];
  int klo = 0;
  int khi = n - 1;
  while (khi - klo > 1) {
    const int k = (khi + klo) / 2;
    if (x[k] > xv) khi = k;
    else klo = k;
  }
  const double h = x[khi] - x[klo];
  const double a = (x[khi] - xv) / h;
  const double b = (xv - x[klo]) / h;
  return a * y[klo * stride] + b * y[khi * stride] +
         ((a * a * a - a) * y2[klo * stride] + (b * b * b - b) * y2[khi * stride]) * (h * h) / 6.0;
}

// Reads n reals from the next records of the stream, continuing over lines;
// what is left on the last line is dropped.
// A line the system cannot give leaves `fault` saying why.
bool read_record(input_file& in, int& line_no, double* out, int n, std::string& line, std::string& fault) {
  int have = 0;
  while (have < n) {
    const int ios = in.next(line);
    if (ios < 0) return false;
    ++line_no;
    if (ios > 0) {
      fault = in.why();
      return false;
    }
    int got = 0;
    if (!list_read_reals(line, out + have, n - have, got)) return false;
    have += got;
  }
  return true;
}

}  // namespace

bool list_read_reals(std::string_view line, double* out, int n, int& got) {
  got = 0;
  std::size_t pos = 0;
  char buf[64];
  while (got < n) {
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == ',' || line[pos] == '\t' || line[pos] == '\r'))
      ++pos;
    if (pos >= line.size()) break;
    std::size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != ',' && line[end] != '\t' && line[end] != '\r')
      ++end;
    const std::size_t len = end - pos;
    if (len >= sizeof buf) return false;
    for (std::size_t k = 0; k < len; ++k) {
      const char c = line[pos + k];
      buf[k] = (c == 'd' || c == 'D') ? 'e' : c;
    }
    const char* first = buf;
    if (*first == '+') ++first;
    double v = 0;
    const auto r = std::from_chars(first, buf + len, v);
    if (r.ec != std::errc() || r.ptr != buf + len) return false;
    out[got++] = v;
    pos = end;
  }
  return true;
}

file_fault parse_fieldmap2d(input_file& in, int& nx, int& ny, std::vector<double>& x, std::vector<double>& y,
                            std::vector<double>& bx, std::vector<double>& by, std::vector<double>& bx2,
                            std::vector<double>& by2) {
  std::string line, fault;
  int line_no = 0;
  double head[2];
  if (!read_record(in, line_no, head, 2, line, fault))
    return {line_no, fault.empty() ? "bad or missing header nx ny" : fault};
  if (head[0] != static_cast<double>(static_cast<long long>(head[0])) ||
      head[1] != static_cast<double>(static_cast<long long>(head[1])) || head[0] > 1e9 || head[1] > 1e9)
    return {line_no, "nx and ny must be integers"};
  const long long n1 = head[0] < 1 ? 0 : static_cast<long long>(head[0]);
  const long long n2 = head[1] < 1 ? 0 : static_cast<long long>(head[1]);
  if (n1 * n2 > max_map_points) return {line_no, "field map over 10^8 points"};
  nx = static_cast<int>(n1);
  ny = static_cast<int>(n2);
  const std::size_t np = static_cast<std::size_t>(n1 * n2);
  x.assign(static_cast<std::size_t>(nx), 0.0);
  y.assign(static_cast<std::size_t>(ny), 0.0);
  bx.assign(np, 0.0);
  by.assign(np, 0.0);
  bx2.assign(np, 0.0);
  by2.assign(np, 0.0);
  double rec[4];
  for (int i = 0; i < nx; ++i) {
    for (int j = 0; j < ny; ++j) {
      if (!read_record(in, line_no, rec, 4, line, fault))
        return {line_no, fault.empty() ? "bad or missing record x y bx by" : fault};
      const std::size_t k = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * static_cast<std::size_t>(nx);
      x[static_cast<std::size_t>(i)] = rec[0];
      y[static_cast<std::size_t>(j)] = rec[1];
      bx[k] = rec[2];
      by[k] = rec[3];
    }
  }
  if (np == 0) return {};  // no record names an axis value
  for (std::size_t i = 1; i < x.size(); ++i)
    if (!(x[i] > x[i - 1])) return {line_no, "map x values not increasing"};
  for (std::size_t j = 1; j < y.size(); ++j)
    if (!(y[j] > y[j - 1])) return {line_no, "map y values not increasing"};
  return {};
}

bool readfieldmap2d(std::string_view filename, int& nx, int& ny, std::vector<double>& x, std::vector<double>& y,
                    std::vector<double>& bx, std::vector<double>& by, std::vector<double>& bx2,
                    std::vector<double>& by2) {
  input_file in{std::string(filename)};
  if (!in.is_open()) return refuse_file("readfieldmap2d", filename, {0, "cannot open the field map file: " + in.why()});
  if (const file_fault fault = parse_fieldmap2d(in, nx, ny, x, y, bx, by, bx2, by2); !fault.empty())
    return refuse_file("readfieldmap2d", filename, fault);
  return true;
}

std::string fieldmap2d_file_fault(const std::string& name) {
  input_file in{name};
  if (!in.is_open()) return in.why();
  fieldmap2d_struct m;
  return parse_fieldmap2d(in, m.nx, m.ny, m.x, m.y, m.bx, m.by, m.bx2, m.by2).in_file();
}

void fieldmap2d_prepare(fieldmap2d_struct& map) {
  const std::size_t nx = static_cast<std::size_t>(map.nx > 0 ? map.nx : 0);
  const std::size_t ny = static_cast<std::size_t>(map.ny > 0 ? map.ny : 0);
  map.bx2.assign(nx * ny, 0.0);
  map.by2.assign(nx * ny, 0.0);
  map.work_t.assign(nx, 0.0);
  map.work_t2.assign(nx, 0.0);
  map.work_u.assign(std::max(nx, ny), 0.0);
  if (nx == 0 || ny < 2) return;
  using numerical::crmat;
  using numerical::crvec;
  using numerical::rmat;
  const crvec xv(map.x.data(), map.nx);
  const crvec yv(map.y.data(), map.ny);
  numerical::splie2(xv, yv, crmat(map.bx.data(), map.nx, map.ny), rmat(map.bx2.data(), map.nx, map.ny));
  numerical::splie2(xv, yv, crmat(map.by.data(), map.nx, map.ny), rmat(map.by2.data(), map.nx, map.ny));
}

double fieldmap2d_splin2(fieldmap2d_struct& map, const std::vector<double>& ya, const std::vector<double>& y2a,
                         double x1, double x2) {
  const int nx = map.nx;
  const int ny = map.ny;
  if (nx < 1 || ny < 1 || map.work_t.size() < static_cast<std::size_t>(nx)) return 0.0;
  double* t = map.work_t.data();
  for (int i = 0; i < nx; ++i)
    t[i] = spline_value(map.y.data(), ya.data() + i, y2a.data() + i, nx, ny, x2);
  if (nx == 1) return t[0];
  natural_spline(map.x.data(), t, 1, nx, map.work_t2.data(), map.work_u.data());
  return spline_value(map.x.data(), t, map.work_t2.data(), 1, nx, x1);
}

}  // namespace q5
