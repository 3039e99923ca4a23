#pragma once
// The store of the DA engines: every truncated power series of the process
// lives in three flat term arrays addressed by integer handles, with the
// monomial tables that number the terms. Written once for any coefficient
// type; the real engine's store is `da_arrays::store`, reached through the
// module names below.
//
// Index origins follow the tables of the store: term, monomial and handle
// arrays run from 1 (slot 0 unused), the address tables `ia1`, `ia2` from 0.
//
// The term arrays commit memory as the storage top `nst0` grows, not at their
// full capacity `lst`: a handle owns positions that stay valid, but the arrays
// may move when a vector is created, so no pointer into them may be kept
// across an allocation. Index by position instead.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace vok {

// One term array over positions 1..capacity; positions are zero until written
// and addressable up to `committed()`.
template <class T>
class da_pool {
public:
  T& operator[](int i) { return v_[static_cast<std::size_t>(i)]; }
  const T& operator[](int i) const { return v_[static_cast<std::size_t>(i)]; }
  T* data() { return v_.data(); }

  bool allocated() const { return allocated_; }
  int capacity() const { return capacity_; }
  int committed() const { return v_.empty() ? 0 : static_cast<int>(v_.size()) - 1; }

  // A fresh array of `capacity` zero positions, none committed yet.
  void allocate(int capacity) {
    release();
    capacity_ = std::max(capacity, 0);
    allocated_ = true;
    v_.assign(1, T{});
  }
  void release() {
    std::vector<T>().swap(v_);
    capacity_ = 0;
    allocated_ = false;
  }
  // Makes positions 1..n addressable; new positions are zero. Grows by
  // doubling up to the capacity, and beyond it only as far as asked, so that
  // no position handed out is ever outside the array. The first chunk is
  // small: every package start zeroes it afresh.
  void commit(int n) {
    if (n <= committed()) return;
    constexpr int min_chunk = 1 << 12;
    const long long doubled = std::max(2LL * committed(), static_cast<long long>(min_chunk));
    const int target = std::max(n, static_cast<int>(std::min(doubled, static_cast<long long>(capacity_))));
    v_.resize(static_cast<std::size_t>(target) + 1);
  }

private:
  std::vector<T> v_;
  int capacity_ = 0;
  bool allocated_ = false;
};

using da_name = std::array<char, 10>;

template <class T>
struct da_store {
  // Term arrays, positions 1..lst.
  da_pool<T> cc;
  da_pool<int> i_1;
  da_pool<int> i_2;
  // Monomial tables, numbers 1..lea.
  std::vector<int> ie1, ie2, ieo;
  // Address tables, codes 0..lia.
  std::vector<int> ia1, ia2;
  // Per handle, 1..lda.
  std::vector<int> idano, idanv, idapo, idalm, idall;
  std::vector<da_name> daname;
  std::vector<bool> allvec;

  int nomax = 0;
  int nvmax = 0;
  int nmmax = 0;
  int nocut = 0;
  int lea = 0;
  int lia = 0;
  int lda = 0;
  int lst = 0;
  int nst0 = 0;
  int nda_dab = 0;
  int nhole = 0;
  // No hole above this handle: where the search for the highest hole starts.
  int hole_top = 0;
  // The work vector 1 (the product accumulator) holds zeros only: dapac
  // clears what it reads, so that a product need not clear it first.
  bool accumulator_clean = false;
  int ndamaxi = 0;
  int lda_used = 15000;
  double total_da_size = 1.0e38;
  bool notallocated = true;
  bool reallocate = true;
  bool arrays_allocated = false;

  // Positions 1..n of the three term arrays become addressable.
  void commit(int n) {
    cc.commit(n);
    i_1.commit(n);
    i_2.commit(n);
  }
  std::string_view name_of(int h) const { return std::string_view(daname[static_cast<std::size_t>(h)].data(), 10); }
};

}  // namespace vok

namespace vok::da_arrays {

inline da_store<double> store;

inline da_pool<double>& cc = store.cc;
inline da_pool<int>& i_1 = store.i_1;
inline da_pool<int>& i_2 = store.i_2;
inline std::vector<int>& ie1 = store.ie1;
inline std::vector<int>& ie2 = store.ie2;
inline std::vector<int>& ieo = store.ieo;
inline std::vector<int>& ia1 = store.ia1;
inline std::vector<int>& ia2 = store.ia2;
inline std::vector<int>& idano = store.idano;
inline std::vector<int>& idanv = store.idanv;
inline std::vector<int>& idapo = store.idapo;
inline std::vector<int>& idalm = store.idalm;
inline std::vector<int>& idall = store.idall;
inline std::vector<da_name>& daname = store.daname;
inline std::vector<bool>& allvec = store.allvec;

inline int& nomax = store.nomax;
inline int& nvmax = store.nvmax;
inline int& nmmax = store.nmmax;
inline int& nocut = store.nocut;
inline int& lea = store.lea;
inline int& lia = store.lia;
inline int& lda = store.lda;
inline int& lst = store.lst;
inline int& nst0 = store.nst0;
inline int& nda_dab = store.nda_dab;
inline int& nhole = store.nhole;
inline int& ndamaxi = store.ndamaxi;
inline int& lda_used = store.lda_used;
inline double& total_da_size = store.total_da_size;
inline bool& notallocated = store.notallocated;
inline bool& reallocate = store.reallocate;

// Frees the store and sizes it anew for order no in nv variables (with
// `reallocate` on), writing the size report when it is too big or asked for.
// Sizes that do not fit 32-bit integers are refused: message, `stable_da`
// cleared, store unchanged.
void alloc_all(int no, int nv);
// Allocates every array at the current capacities, all zero.
void alloc_();
// Frees every array; no scalar changes.
void dealloc_all();
// n = C(no+nv, no).
void danum(int no, int nv, int& n);
// The capacities and size report of alloc_all alone.
void danum0(int no, int nv);

}  // namespace vok::da_arrays
