// Failure stop, assertions, copying, swapping, resizing and locations.

#include "numerical/nrutil.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#include <unistd.h>
#define NRUTIL_HAVE_BACKTRACE 1
#endif

namespace numerical {

namespace {

// Through the program's error stop when there is one, so that the program
// records it as it does every other; else with status 1.
[[noreturn]] void stop_process() {
  if (void (*stop)() = program_stop) stop();
  std::exit(1);
}

void put_text(std::FILE* f, std::string_view s) {
  if (!s.empty()) std::fwrite(s.data(), 1, s.size(), f);
}

// A free-format record: one leading blank, the texts back to back.
void put_record(std::initializer_list<std::string_view> texts) {
  std::fputc(' ', stdout);
  for (std::string_view t : texts) put_text(stdout, t);
  std::fputc('\n', stdout);
}

[[noreturn]] void assertion_stop(std::string_view family_text, std::string_view tag,
                                 std::string_view stop_line) {
  put_record({family_text, tag});
  std::fflush(stdout);
  put_text(stderr, stop_line);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  // A failed assertion is a failure of the run, so the status says so.
  stop_process();
}

constexpr std::string_view assertion_text = "nrerror: an assertion failed with this tag:";
constexpr std::string_view assert_eq_text = "nrerror: an assert_eq failed with this tag:";

int len(int n) { return n > 0 ? n : 0; }

}  // namespace

// ---------------------------------------------------------------------------

void nrerror(std::string_view msg) {
  put_record({"nrerror: ", msg});
  put_record({"program terminated by nrerror"});
  std::fputc('\n', stdout);
  put_record({"!-------------------------------------------------"});
  put_record({"WILL BOMB PROGRAM TO GIVE TRACEBACK..."});
  std::fflush(stdout);
#ifdef NRUTIL_HAVE_BACKTRACE
  void* frames[64];
  int depth = backtrace(frames, 64);
  backtrace_symbols_fd(frames, depth, STDERR_FILENO);
#endif
  std::fflush(stderr);
  stop_process();
}

void assert1(bool n1, std::string_view tag) {
  if (!n1) assertion_stop(assertion_text, tag, "program terminated by assert1");
}

void assert2(bool n1, bool n2, std::string_view tag) {
  if (!(n1 && n2)) assertion_stop(assertion_text, tag, "program terminated by assert2");
}

void assert3(bool n1, bool n2, bool n3, std::string_view tag) {
  if (!(n1 && n2 && n3)) assertion_stop(assertion_text, tag, "program terminated by assert3");
}

void assert4(bool n1, bool n2, bool n3, bool n4, std::string_view tag) {
  if (!(n1 && n2 && n3 && n4)) assertion_stop(assertion_text, tag, "program terminated by assert4");
}

void assert_v(clvec n, std::string_view tag) {
  for (int i = 1; i <= n.n; ++i)
    if (!n(i)) assertion_stop(assertion_text, tag, "program terminated by assert_v");
}

void assert_v(std::initializer_list<bool> n, std::string_view tag) {
  assert_v(clvec(n.begin(), static_cast<int>(n.size())), tag);
}

int assert_eq2(int n1, int n2, std::string_view tag) {
  if (n1 != n2) assertion_stop(assert_eq_text, tag, "program terminated by assert_eq2");
  return n1;
}

int assert_eq3(int n1, int n2, int n3, std::string_view tag) {
  if (n1 != n2 || n2 != n3) assertion_stop(assert_eq_text, tag, "program terminated by assert_eq3");
  return n1;
}

int assert_eq4(int n1, int n2, int n3, int n4, std::string_view tag) {
  if (n1 != n2 || n2 != n3 || n3 != n4)
    assertion_stop(assert_eq_text, tag, "program terminated by assert_eq4");
  return n1;
}

int assert_eqn(civec nn, std::string_view tag) {
  // No caller passes an empty list; treat it as a mismatch rather than read
  // a first element that is not there.
  if (nn.n <= 0) assertion_stop(assert_eq_text, tag, "program terminated by assert_eqn");
  for (int i = 2; i <= nn.n; ++i)
    if (nn(i) != nn(1)) assertion_stop(assert_eq_text, tag, "program terminated by assert_eqn");
  return nn(1);
}

int assert_eqn(std::initializer_list<int> nn, std::string_view tag) {
  return assert_eqn(civec(nn.begin(), static_cast<int>(nn.size())), tag);
}

int assert_eq(int n1, int n2, std::string_view tag) { return assert_eq2(n1, n2, tag); }
int assert_eq(int n1, int n2, int n3, std::string_view tag) { return assert_eq3(n1, n2, n3, tag); }
int assert_eq(int n1, int n2, int n3, int n4, std::string_view tag) {
  return assert_eq4(n1, n2, n3, n4, tag);
}
int assert_eq(civec nn, std::string_view tag) { return assert_eqn(nn, tag); }
int assert_eq(std::initializer_list<int> nn, std::string_view tag) { return assert_eqn(nn, tag); }

// ---------------------------------------------------------------------------

namespace {

template <class S, class D>
void copy_leading(vec_view<const S> src, vec_view<D> dest, int& n_copied, int& n_not_copied) {
  n_copied = std::min(len(src.n), len(dest.n));
  n_not_copied = len(src.n) - n_copied;
  for (int i = 1; i <= n_copied; ++i) dest(i) = src(i);
}

template <class T>
void swap_vec(vec_view<T> a, vec_view<T> b) {
  // Element by element: callers swap distinct rows or columns, and this runs
  // in every pivot step, so no temporary vector.
  int n = std::min(len(a.n), len(b.n));
  for (int i = 1; i <= n; ++i) std::swap(a(i), b(i));
}

template <class T>
void swap_mat(mat_view<T> a, mat_view<T> b) {
  int n1 = std::min(len(a.n1), len(b.n1));
  int n2 = std::min(len(a.n2), len(b.n2));
  std::vector<T> tmp(static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2));
  std::size_t k = 0;
  for (int j = 1; j <= n2; ++j)
    for (int i = 1; i <= n1; ++i) tmp[k++] = a(i, j);
  for (int j = 1; j <= n2; ++j)
    for (int i = 1; i <= n1; ++i) a(i, j) = b(i, j);
  k = 0;
  for (int j = 1; j <= n2; ++j)
    for (int i = 1; i <= n1; ++i) b(i, j) = tmp[k++];
}

template <class T>
std::vector<T> realloc_vec(std::vector<T>& p, int n, const char* msg) {
  std::vector<T> out;
  try {
    out.resize(static_cast<std::size_t>(len(n)));
  } catch (const std::bad_alloc&) {
    nrerror(msg);
  } catch (const std::length_error&) {
    nrerror(msg);
  }
  std::copy_n(p.begin(), std::min(p.size(), out.size()), out.begin());
  std::vector<T>().swap(p);
  return out;
}

template <class T>
nr_matrix<T> realloc_mat(nr_matrix<T>& p, int n, int m, const char* msg) {
  nr_matrix<T> out;
  try {
    out = nr_matrix<T>(n, m);
  } catch (const std::bad_alloc&) {
    nrerror(msg);
  } catch (const std::length_error&) {
    nrerror(msg);
  }
  int r = std::min(p.rows(), out.rows());
  int c = std::min(p.cols(), out.cols());
  for (int j = 1; j <= c; ++j)
    for (int i = 1; i <= r; ++i) out(i, j) = p(i, j);
  p = nr_matrix<T>();
  return out;
}

}  // namespace

void array_copy_r(crvec src, rvec dest, int& n_copied, int& n_not_copied) {
  copy_leading(src, dest, n_copied, n_not_copied);
}
void array_copy_d(crvec src, rvec dest, int& n_copied, int& n_not_copied) {
  copy_leading(src, dest, n_copied, n_not_copied);
}
void array_copy_i(civec src, ivec dest, int& n_copied, int& n_not_copied) {
  copy_leading(src, dest, n_copied, n_not_copied);
}
void array_copy(crvec src, rvec dest, int& n_copied, int& n_not_copied) {
  copy_leading(src, dest, n_copied, n_not_copied);
}
void array_copy(civec src, ivec dest, int& n_copied, int& n_not_copied) {
  copy_leading(src, dest, n_copied, n_not_copied);
}

void swap_i(int& a, int& b) { std::swap(a, b); }
void swap_r(double& a, double& b) { std::swap(a, b); }
void swap_rv(rvec a, rvec b) { swap_vec(a, b); }
void swap_c(cplx& a, cplx& b) { std::swap(a, b); }
void swap_cv(zvec a, zvec b) { swap_vec(a, b); }
void swap_cm(zmat a, zmat b) { swap_mat(a, b); }
void swap_z(cplx& a, cplx& b) { std::swap(a, b); }
void swap_zv(zvec a, zvec b) { swap_vec(a, b); }
void swap_zm(zmat a, zmat b) { swap_mat(a, b); }
void swap(int& a, int& b) { std::swap(a, b); }
void swap(double& a, double& b) { std::swap(a, b); }
void swap(rvec a, rvec b) { swap_vec(a, b); }
void swap(cplx& a, cplx& b) { std::swap(a, b); }
void swap(zvec a, zvec b) { swap_vec(a, b); }
void swap(zmat a, zmat b) { swap_mat(a, b); }

void masked_swap_rs(double& a, double& b, bool mask) {
  if (mask) std::swap(a, b);
}

// Positions of the mask not covered by a or b are skipped.
void masked_swap_rv(rvec a, rvec b, clvec mask) {
  int n = std::min({len(mask.n), len(a.n), len(b.n)});
  for (int i = 1; i <= n; ++i)
    if (mask(i)) std::swap(a(i), b(i));
}

void masked_swap_rm(rmat a, rmat b, clmat mask) {
  int n1 = std::min({len(mask.n1), len(a.n1), len(b.n1)});
  int n2 = std::min({len(mask.n2), len(a.n2), len(b.n2)});
  for (int j = 1; j <= n2; ++j)
    for (int i = 1; i <= n1; ++i)
      if (mask(i, j)) std::swap(a(i, j), b(i, j));
}

void masked_swap(double& a, double& b, bool mask) { masked_swap_rs(a, b, mask); }
void masked_swap(rvec a, rvec b, clvec mask) { masked_swap_rv(a, b, mask); }
void masked_swap(rmat a, rmat b, clmat mask) { masked_swap_rm(a, b, mask); }

std::vector<double> reallocate_rv(std::vector<double>& p, int n) {
  return realloc_vec(p, n, "reallocate_rv: problem in attempt to allocate memory");
}
std::vector<int> reallocate_iv(std::vector<int>& p, int n) {
  return realloc_vec(p, n, "reallocate_iv: problem in attempt to allocate memory");
}
std::vector<char> reallocate_hv(std::vector<char>& p, int n) {
  return realloc_vec(p, n, "reallocate_hv: problem in attempt to allocate memory");
}
nr_matrix<double> reallocate_rm(nr_matrix<double>& p, int n, int m) {
  return realloc_mat(p, n, m, "reallocate_rm: problem in attempt to allocate memory");
}
nr_matrix<int> reallocate_im(nr_matrix<int>& p, int n, int m) {
  return realloc_mat(p, n, m, "reallocate_im: problem in attempt to allocate memory");
}
std::vector<double> reallocate(std::vector<double>& p, int n) { return reallocate_rv(p, n); }
std::vector<int> reallocate(std::vector<int>& p, int n) { return reallocate_iv(p, n); }
std::vector<char> reallocate(std::vector<char>& p, int n) { return reallocate_hv(p, n); }
nr_matrix<double> reallocate(nr_matrix<double>& p, int n, int m) { return reallocate_rm(p, n, m); }
nr_matrix<int> reallocate(nr_matrix<int>& p, int n, int m) { return reallocate_im(p, n, m); }

int imaxloc_r(crvec arr) {
  double best = -std::numeric_limits<double>::infinity();
  int pos = 1;
  for (int i = 1; i <= arr.n; ++i)
    if (arr(i) > best) {
      best = arr(i);
      pos = i;
    }
  return pos;
}

int imaxloc_i(civec iarr) {
  int best = INT_MIN;
  int pos = 1;
  for (int i = 1; i <= iarr.n; ++i)
    if (iarr(i) > best) {
      best = iarr(i);
      pos = i;
    }
  return pos;
}

int imaxloc(crvec arr) { return imaxloc_r(arr); }
int imaxloc(civec iarr) { return imaxloc_i(iarr); }

int iminloc(crvec arr) {
  double best = std::numeric_limits<double>::infinity();
  int pos = 1;
  for (int i = 1; i <= arr.n; ++i)
    if (arr(i) < best) {
      best = arr(i);
      pos = i;
    }
  return pos;
}

int ifirstloc(clvec mask) {
  int n = len(mask.n);
  for (int i = 1; i <= n; ++i)
    if (mask(i)) return i;
  return n + 1;
}

}  // namespace numerical
