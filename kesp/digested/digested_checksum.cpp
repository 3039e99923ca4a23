// The digested file's closing sum: the sum itself, a record as it enters
// the sum, the sum of a lattice file's bytes, and the reader's check of the
// whole file against its last record.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "kesp/digested/digested_internal.hpp"
#include "record_io/units.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

constexpr std::uint64_t sum_multiplier = 0x9e3779b97f4a7c15u;  // odd

std::uint64_t sum_mix(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * sum_multiplier;
  return h ^ (h >> 32);
}

std::uint64_t word_le(const unsigned char* p) {
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return u;
}

}  // namespace

void digested_sum::add_block(const unsigned char* p) {
  for (std::size_t j = 0; j < 4; ++j) lane_[j] = sum_mix(lane_[j], word_le(p + 8 * j));
}

void digested_sum::add(const unsigned char* p, std::size_t n) {
  n_bytes_ += n;
  if (n_pending_ > 0) {
    const std::size_t k = std::min(n, pending_.size() - n_pending_);
    std::copy_n(p, k, pending_.data() + n_pending_);
    n_pending_ += k;
    p += k;
    n -= k;
    if (n_pending_ < pending_.size()) return;
    add_block(pending_.data());
    n_pending_ = 0;
  }
  for (; n >= pending_.size(); p += pending_.size(), n -= pending_.size()) add_block(p);
  std::copy_n(p, n, pending_.data());
  n_pending_ = n;
}

std::uint64_t digested_sum::value() const {
  digested_sum s = *this;
  if (s.n_pending_ > 0) {
    std::fill(s.pending_.begin() + static_cast<std::ptrdiff_t>(s.n_pending_), s.pending_.end(), 0);
    s.add_block(s.pending_.data());
  }
  std::uint64_t h = 0;
  for (std::uint64_t v : s.lane_) h = sum_mix(h, v);
  return sum_mix(h, n_bytes_);
}

namespace digested_detail {

void sum_record(digested_sum& sum, std::span<const std::byte> payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  const std::array<unsigned char, 4> marker{static_cast<unsigned char>(n & 0xffu),
                                            static_cast<unsigned char>((n >> 8) & 0xffu),
                                            static_cast<unsigned char>((n >> 16) & 0xffu),
                                            static_cast<unsigned char>((n >> 24) & 0xffu)};
  sum.add(marker.data(), marker.size());
  sum.add(reinterpret_cast<const unsigned char*>(payload.data()), payload.size());
  sum.add(marker.data(), marker.size());
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> contents_sum(const std::string& path,
                                                                    std::uint64_t limit) {
  // Opened as every input file is: only the regular file looked at.
  const int fd = record_io::open_for_reading(path);
  if (fd < 0) return std::nullopt;
  digested_sum sum;
  std::vector<unsigned char> buf(std::size_t{1} << 16);
  std::uint64_t count = 0;
  ssize_t n = 0;
  bool failed = false;
  while (count < limit) {
    n = ::read(fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), limit - count)));
    if (n < 0 && errno == EINTR) continue;
    failed = n < 0;
    if (n <= 0) break;
    sum.add(buf.data(), static_cast<std::size_t>(n));
    count += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  if (failed || (limit != UINT64_MAX && count != limit)) return std::nullopt;
  return std::pair{sum.value(), count};
}

// Whether the file open on r's unit ends in a record holding the sum of all
// records before it. One pass over the records of that same open file (a
// file put under the name meanwhile is not looked at); then the unit stands
// after record V again, r.left counts the bytes behind it and r.sum has V.
bool checksum_matches(digested_reader_struct& r) {
  record_io::rewind_unit(r.unit);
  digested_sum sum, before_last;
  std::uint64_t stored = 0;
  bool last_is_sum = false;
  long long bytes = 0;
  int iostat = 0;
  while ((iostat = record_io::read_unformatted(r.unit, r.buf)) == 0) {
    before_last = sum;
    sum_record(sum, r.buf);
    bytes += frame_bytes + static_cast<long long>(r.buf.size());
    last_is_sum = r.buf.size() == 8;
    if (last_is_sum) {
      get g(r.buf);
      g.u64(stored);
    }
  }
  record_io::rewind_unit(r.unit);
  r.sum = {};
  r.n_records = 0;
  r.left = bytes;
  return iostat < 0 && last_is_sum && stored == before_last.value() && next(r);
}

}  // namespace digested_detail

}  // namespace kesp
