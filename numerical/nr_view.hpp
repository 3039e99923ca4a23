#pragma once
// Strided views that the numerical routines take as vector and matrix
// arguments. A vector view is a pointer, a length and an element stride (a
// row of a column-major matrix is a valid vector); a matrix view is
// column-major with two extents and two strides (a sub-block is a valid
// matrix). Element access is 1-based, as the routines count positions.
// Views never own or allocate; they are cheap to copy and pass by value.

#include <array>
#include <algorithm>
#include <complex>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace numerical {

template <class T>
struct vec_view {
  T* p = nullptr;
  int n = 0;
  std::ptrdiff_t stride = 1;

  constexpr vec_view() = default;
  constexpr vec_view(T* data, int len, std::ptrdiff_t str = 1) : p(data), n(len), stride(str) {}
  template <class U, class A>
    requires std::is_same_v<std::remove_const_t<T>, U>
  vec_view(std::vector<U, A>& v) : p(v.data()), n(static_cast<int>(v.size())) {}
  template <class U, class A>
    requires(std::is_const_v<T> && std::is_same_v<std::remove_const_t<T>, U>)
  vec_view(const std::vector<U, A>& v) : p(v.data()), n(static_cast<int>(v.size())) {}
  template <class U, std::size_t N>
    requires std::is_same_v<std::remove_const_t<T>, U>
  constexpr vec_view(std::array<U, N>& v) : p(v.data()), n(static_cast<int>(N)) {}
  template <class U, std::size_t N>
    requires(std::is_const_v<T> && std::is_same_v<std::remove_const_t<T>, U>)
  constexpr vec_view(const std::array<U, N>& v) : p(v.data()), n(static_cast<int>(N)) {}
  // A view of T converts to a view of const T.
  template <class U>
    requires(std::is_const_v<T> && std::is_same_v<std::remove_const_t<T>, U>)
  constexpr vec_view(vec_view<U> v) : p(v.p), n(v.n), stride(v.stride) {}

  constexpr int size() const { return n; }
  constexpr bool empty() const { return n <= 0; }
  // 1-based element i.
  constexpr T& operator()(int i) const { return p[(i - 1) * stride]; }
  // Elements first..last (1-based, inclusive) as a view.
  constexpr vec_view sub(int first, int last) const {
    return {p + (first - 1) * stride, last >= first ? last - first + 1 : 0, stride};
  }
  std::vector<std::remove_const_t<T>> to_vector() const {
    std::vector<std::remove_const_t<T>> v(static_cast<std::size_t>(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = p[i * stride];
    return v;
  }
};

template <class T>
struct mat_view {
  T* p = nullptr;
  int n1 = 0;                 // rows
  int n2 = 0;                 // columns
  std::ptrdiff_t s1 = 1;      // step between rows
  std::ptrdiff_t s2 = 0;      // step between columns

  constexpr mat_view() = default;
  // Contiguous column-major storage: rows elements per column.
  constexpr mat_view(T* data, int rows, int cols)
      : p(data), n1(rows), n2(cols), s1(1), s2(rows) {}
  constexpr mat_view(T* data, int rows, int cols, std::ptrdiff_t row_step, std::ptrdiff_t col_step)
      : p(data), n1(rows), n2(cols), s1(row_step), s2(col_step) {}
  template <class U>
    requires(std::is_const_v<T> && std::is_same_v<std::remove_const_t<T>, U>)
  constexpr mat_view(mat_view<U> m) : p(m.p), n1(m.n1), n2(m.n2), s1(m.s1), s2(m.s2) {}

  constexpr int rows() const { return n1; }
  constexpr int cols() const { return n2; }
  constexpr T& operator()(int i, int j) const { return p[(i - 1) * s1 + (j - 1) * s2]; }
  constexpr vec_view<T> row(int i) const { return {p + (i - 1) * s1, n2, s2}; }
  constexpr vec_view<T> col(int j) const { return {p + (j - 1) * s2, n1, s1}; }
  // Rows i1..i2 and columns j1..j2 (1-based, inclusive).
  constexpr mat_view block(int i1, int i2, int j1, int j2) const {
    return {p + (i1 - 1) * s1 + (j1 - 1) * s2, i2 >= i1 ? i2 - i1 + 1 : 0, j2 >= j1 ? j2 - j1 + 1 : 0, s1, s2};
  }
  constexpr mat_view transposed() const { return {p, n2, n1, s2, s1}; }
};

// An owned column-major matrix, the result type of routines that return a
// new matrix.
template <class T>
struct nr_matrix {
  int n1 = 0;
  int n2 = 0;
  std::vector<T> a;

  nr_matrix() = default;
  nr_matrix(int rows, int cols, T fill = T{})
      : n1(rows > 0 ? rows : 0), n2(cols > 0 ? cols : 0),
        a(static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2), fill) {}
  int rows() const { return n1; }
  int cols() const { return n2; }
  T& operator()(int i, int j) { return a[static_cast<std::size_t>((i - 1) + (j - 1) * n1)]; }
  const T& operator()(int i, int j) const { return a[static_cast<std::size_t>((i - 1) + (j - 1) * n1)]; }
  mat_view<T> view() { return {a.data(), n1, n2}; }
  mat_view<const T> view() const { return {a.data(), n1, n2}; }
  operator mat_view<T>() { return view(); }
  operator mat_view<const T>() const { return view(); }
};

// Logical matrices: std::vector<bool> packs bits and has no addressable
// elements, so a logical matrix keeps one bool per element in its own array
// and can still be viewed as mat_view<bool>.
template <>
struct nr_matrix<bool> {
  int n1 = 0;
  int n2 = 0;

  nr_matrix() = default;
  nr_matrix(int rows, int cols, bool fill = false)
      : n1(rows > 0 ? rows : 0), n2(cols > 0 ? cols : 0), a_(new bool[count()]) {
    std::fill_n(a_.get(), count(), fill);
  }
  nr_matrix(const nr_matrix& o) : n1(o.n1), n2(o.n2), a_(new bool[o.count()]) {
    std::copy_n(o.a_.get(), count(), a_.get());
  }
  nr_matrix(nr_matrix&& o) noexcept : n1(o.n1), n2(o.n2), a_(std::move(o.a_)) { o.n1 = o.n2 = 0; }
  nr_matrix& operator=(nr_matrix o) noexcept {
    std::swap(n1, o.n1);
    std::swap(n2, o.n2);
    std::swap(a_, o.a_);
    return *this;
  }
  int rows() const { return n1; }
  int cols() const { return n2; }
  std::size_t count() const { return static_cast<std::size_t>(n1) * static_cast<std::size_t>(n2); }
  bool* data() { return a_.get(); }
  const bool* data() const { return a_.get(); }
  bool& operator()(int i, int j) { return a_[static_cast<std::size_t>((i - 1) + (j - 1) * n1)]; }
  const bool& operator()(int i, int j) const { return a_[static_cast<std::size_t>((i - 1) + (j - 1) * n1)]; }
  mat_view<bool> view() { return {a_.get(), n1, n2}; }
  mat_view<const bool> view() const { return {a_.get(), n1, n2}; }
  operator mat_view<bool>() { return view(); }
  operator mat_view<const bool>() const { return view(); }

 private:
  std::unique_ptr<bool[]> a_;
};

using rvec = vec_view<double>;
using crvec = vec_view<const double>;
using ivec = vec_view<int>;
using civec = vec_view<const int>;
using cplx = std::complex<double>;
using zvec = vec_view<cplx>;
using czvec = vec_view<const cplx>;
using rmat = mat_view<double>;
using crmat = mat_view<const double>;
using zmat = mat_view<cplx>;
using czmat = mat_view<const cplx>;
using lvec = vec_view<bool>;
using clvec = vec_view<const bool>;
using lmat = mat_view<bool>;
using clmat = mat_view<const bool>;

}  // namespace numerical
