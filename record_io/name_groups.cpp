// Reading of named groups of name = value items. Values are split here
// (separators, repeats, nulls, quotes) and converted one at a time by the
// list-directed reader, so that both read numbers and logicals alike.

#include "record_io/name_groups.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "record_io/format_detail.hpp"
#include "record_io/units.hpp"
#include "record_io/value_text.hpp"

namespace record_io {

namespace {

using detail::is_blank;
using detail::is_digit;
using detail::upper;

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_'; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return upper(x) == upper(y);
         });
}

std::string upper_text(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = upper(c);
  return u;
}

// A record without its comment: from the first "!" outside quotes, looking
// from `from` on.
void strip_comment(std::string& rec, std::size_t from = 0) {
  char quote = 0;
  for (std::size_t i = from; i < rec.size(); ++i) {
    const char c = rec[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '!') {
      rec.resize(i);
      return;
    }
  }
}

// One value as it stands: text, quoted text or "(re, im)".
struct value_token {
  enum kind_t { value, null } kind = value;
  std::string text;
  bool quoted = false;
  bool paren = false;
  int repeat = 1;
};

// One parenthesised group: "(i)", or a section "(lo:hi:stride)" in which
// each of the three may be left out.
struct subscript {
  bool section = false;  // a ":" was written
  bool has_lo = false;
  bool has_hi = false;
  bool has_stride = false;
  long lo = 0;
  long hi = 0;
  long stride = 1;
};

// One part of a designator: "name", "name(i)", "name(lo:hi:stride)", each
// possibly followed by a substring "(lo:hi)" ("name(2:4)" alone is a
// substring when the item is a text).
struct designator_part {
  std::string name;
  std::vector<subscript> subs;  // at most two
};

// A designator "name(lo:hi)%member(i)%member" before its "=".
struct designator {
  std::vector<designator_part> parts;  // the item, then its members
  std::string text;                    // as written, for messages
};

// A target with the text width of its member, and the characters sub_lo to
// sub_hi (from 1) that a substring selects; 0 when it is the whole text.
struct leaf_target {
  read_target target;
  std::size_t text_len = 0;
  std::size_t sub_lo = 0;
  std::size_t sub_hi = 0;
  std::string name;  // a text's, as addressed, in upper case: "R(2)%F"
};

class group_reader {
 public:
  group_reader(const record_source& src, std::string_view source_name, long first_record)
      : src_(src), source_(source_name), recno_(first_record - 1) {}

  name_group_status read(const name_group& group) {
    if (!find_start(group.name)) return fail(-1, "group &" + upper_text(group.name) + " not found", false);
    for (;;) {
      if (!skip_separators()) return fail(1, "end of input inside group &" + upper_text(group.name));
      const char c = rec_[pos_];
      if (c == '/') {
        status_.record = recno_;
        return status_;
      }
      if (c == '&' || c == '$') {
        std::size_t q = pos_ + 1;
        while (q < rec_.size() && is_name_char(rec_[q])) ++q;
        if (same_name(std::string_view(rec_).substr(pos_ + 1, q - pos_ - 1), "END")) {
          status_.record = recno_;
          return status_;
        }
        return fail(1, "group &" + upper_text(group.name) + " not ended before \"" + rec_.substr(pos_, q - pos_) + "\"");
      }
      item_record_ = 0;
      designator d;
      if (!read_designator(d)) return status_;
      if (!assign_values(group, d)) return status_;
    }
  }

 private:
  // `item` and `reason` are the parts of `what` that callers show apart. An
  // error of an item is placed on the record where the item's name stands,
  // wherever its values have gone on to.
  name_group_status fail(int iostat, const std::string& what, bool with_line = true, std::string item = {},
                         std::string reason = {}) {
    const long line = item_record_ != 0 ? item_record_ : recno_;
    status_.iostat = iostat;
    status_.record = line;
    status_.item = item.empty() ? cur_item_ : std::move(item);
    status_.reason = reason.empty() ? what : std::move(reason);
    status_.message = std::string(source_);
    if (with_line) {
      status_.message += ':';
      status_.message += std::to_string(line);
    }
    status_.message += ": ";
    status_.message += what;
    return status_;
  }

  // The next record as it stands, from those looked at ahead first.
  bool next_raw(std::string& rec) {
    if (!ahead_.empty()) {
      rec = std::move(ahead_.front());
      ahead_.pop_front();
    } else if (!src_(rec)) {
      return false;
    }
    ++recno_;
    return true;
  }

  // Record k after the current one (0: the next), read ahead but not
  // consumed; false past the end of input.
  const std::string* peek_raw(std::size_t k) {
    while (ahead_.size() <= k) {
      std::string rec;
      if (!src_(rec)) return nullptr;
      ahead_.push_back(std::move(rec));
    }
    return &ahead_[k];
  }

  bool next_record() {
    if (!next_raw(rec_)) {
      rec_.clear();
      pos_ = 0;
      return false;
    }
    // A UTF-8 byte-order mark, as some editors write, is no part of the text.
    if (recno_ == 1 && rec_.starts_with("\xEF\xBB\xBF")) rec_.erase(0, 3);
    strip_comment(rec_);
    pos_ = 0;
    return true;
  }

  // Skips records up to the one opening the group; the reader then stands
  // after the group name.
  bool find_start(std::string_view name) {
    while (next_record()) {
      std::size_t p = 0;
      while (p < rec_.size() && is_blank(rec_[p])) ++p;
      if (p >= rec_.size() || (rec_[p] != '&' && rec_[p] != '$')) continue;
      std::size_t q = p + 1;
      while (q < rec_.size() && is_name_char(rec_[q])) ++q;
      if (!same_name(std::string_view(rec_).substr(p + 1, q - p - 1), name)) continue;
      if (q < rec_.size() && !is_blank(rec_[q]) && rec_[q] != '/' && rec_[q] != ',') continue;
      pos_ = q;
      return true;
    }
    return false;
  }

  // Skips blanks and record ends; false at the end of input.
  bool skip_blanks() {
    for (;;) {
      while (pos_ < rec_.size() && is_blank(rec_[pos_])) ++pos_;
      if (pos_ < rec_.size()) return true;
      if (!next_record()) return false;
    }
  }

  bool skip_separators() {
    for (;;) {
      if (!skip_blanks()) return false;
      if (rec_[pos_] != ',') return true;
      ++pos_;
    }
  }

  // Whether the first thing after the end of the current record, past
  // blank records and comments, is an "=".
  bool equals_on_later_record() {
    for (std::size_t k = 0;; ++k) {
      const std::string* raw = peek_raw(k);
      if (raw == nullptr) return false;
      std::string rec = *raw;
      strip_comment(rec);
      std::size_t q = 0;
      while (q < rec.size() && is_blank(rec[q])) ++q;
      if (q < rec.size()) return rec[q] == '=';
    }
  }

  // Whether a designator followed by "=" starts at pos_. The designator
  // stands in one record; its "=" may follow on a later one, since a record
  // end counts as a blank.
  bool designator_ahead() {
    std::size_t q = pos_;
    if (q >= rec_.size() || !is_letter(rec_[q])) return false;
    while (q < rec_.size() && is_name_char(rec_[q])) ++q;
    for (;;) {
      while (q < rec_.size() && is_blank(rec_[q])) ++q;
      if (q >= rec_.size()) return equals_on_later_record();
      if (rec_[q] == '=') return true;
      if (rec_[q] == '(') {
        const auto close = rec_.find(')', q);
        if (close == std::string::npos) return false;
        q = close + 1;
      } else if (rec_[q] == '%') {
        ++q;
        while (q < rec_.size() && is_blank(rec_[q])) ++q;
        if (q >= rec_.size() || !is_letter(rec_[q])) return false;
        while (q < rec_.size() && is_name_char(rec_[q])) ++q;
      } else {
        return false;
      }
    }
  }

  // Where the word from p ends: at a blank, separator, "=" or quote.
  std::size_t word_end(std::size_t p) const {
    while (p < rec_.size() && !is_blank(rec_[p]) && rec_[p] != ',' && rec_[p] != '/' && rec_[p] != '=' &&
           rec_[p] != '\'' && rec_[p] != '"')
      ++p;
    return p;
  }

  // Whether a word that is no designator stands at pos_ followed by "="
  // ("% = 1", "( = 1", "twiss% = 1"): a name written wrong, not a value of
  // the item before it.
  bool bad_name_ahead() const {
    std::size_t q = word_end(pos_);
    if (q == pos_) return false;
    while (q < rec_.size() && is_blank(rec_[q])) ++q;
    return q < rec_.size() && rec_[q] == '=';
  }

  // A whole number of a subscript; false when there is none.
  bool read_long(std::size_t& q, long& v) const {
    while (q < rec_.size() && is_blank(rec_[q])) ++q;
    bool neg = false;
    if (q < rec_.size() && (rec_[q] == '+' || rec_[q] == '-')) neg = rec_[q++] == '-';
    const std::size_t start = q;
    long long x = 0;
    while (q < rec_.size() && is_digit(rec_[q])) {
      x = std::min<long long>(x * 10 + (rec_[q] - '0'), LONG_MAX / 2);
      ++q;
    }
    if (q == start) return false;
    while (q < rec_.size() && is_blank(rec_[q])) ++q;
    v = static_cast<long>(neg ? -x : x);
    return true;
  }

  // The inside of one "(...)" from q (after the "(") up to and past its
  // ")"; false when it is not "i" or "[lo]:[hi][:stride]".
  bool read_subscript(std::size_t& q, subscript& sb) const {
    sb.has_lo = read_long(q, sb.lo);
    if (q < rec_.size() && rec_[q] == ':') {
      sb.section = true;
      ++q;
      sb.has_hi = read_long(q, sb.hi);
      if (q < rec_.size() && rec_[q] == ':') {
        ++q;
        sb.has_stride = read_long(q, sb.stride);
        if (!sb.has_stride) return false;
      }
    } else if (!sb.has_lo) {
      return false;
    }
    if (q >= rec_.size() || rec_[q] != ')') return false;
    ++q;
    return true;
  }

  // One part of a designator from q on; false after the failure.
  bool read_part(std::size_t start, std::size_t& q, designator_part& p) {
    const std::size_t n0 = q;
    while (q < rec_.size() && is_name_char(rec_[q])) ++q;
    p.name = rec_.substr(n0, q - n0);
    while (q < rec_.size() && is_blank(rec_[q])) ++q;
    while (q < rec_.size() && rec_[q] == '(' && p.subs.size() < 2) {
      ++q;
      subscript sb;
      if (!read_subscript(q, sb)) {
        const auto close = rec_.find(')', q);
        const std::string shown =
            rec_.substr(start, close == std::string::npos ? std::string::npos : close + 1 - start);
        fail(1, "bad subscript in \"" + shown + "\"", true, shown, "bad subscript");
        return false;
      }
      p.subs.push_back(sb);
      while (q < rec_.size() && is_blank(rec_[q])) ++q;
    }
    return true;
  }

  bool read_designator(designator& d) {
    item_record_ = recno_;
    const std::size_t start = pos_;
    std::size_t q = pos_;
    while (q < rec_.size() && is_name_char(rec_[q])) ++q;
    if (q == pos_ || !is_letter(rec_[pos_])) {
      const std::string found = rec_.substr(pos_, std::max<std::size_t>(word_end(pos_) - pos_, 1));
      fail(1, "expected an item name, found \"" + found + "\"", true, found, "not an item name");
      return false;
    }
    q = pos_;
    d.parts.clear();
    for (;;) {
      designator_part p;
      if (!read_part(start, q, p)) return false;
      d.parts.push_back(std::move(p));
      if (q >= rec_.size() || rec_[q] != '%') break;
      ++q;
      while (q < rec_.size() && is_blank(rec_[q])) ++q;
      if (q >= rec_.size() || !is_letter(rec_[q])) {
        std::string shown = rec_.substr(start, q - start);
        while (!shown.empty() && is_blank(shown.back())) shown.pop_back();
        fail(1, "missing member name after \"%\" in \"" + shown + "\"", true, shown, "missing member name after \"%\"");
        return false;
      }
    }
    d.text = rec_.substr(start, q - start);
    while (!d.text.empty() && is_blank(d.text.back())) d.text.pop_back();
    pos_ = q;
    // A record end counts as a blank: the "=" may stand on a later record.
    const bool equals = q < rec_.size() ? rec_[q] == '=' : skip_blanks() && rec_[pos_] == '=';
    if (!equals) {
      fail(1, "missing \"=\" after \"" + d.text + "\"", true, d.text, "missing \"=\"");
      return false;
    }
    pos_ = pos_ + 1;
    after_value_ = false;
    std::string compact;
    for (const char c : d.text)
      if (!is_blank(c)) compact += upper(c);
    status_.designators.push_back({std::move(compact), item_record_});
    return true;
  }

  // The next value of the current item; nullopt when the item's values end
  // (at the next designator, "/", "&" or the end of input).
  std::optional<value_token> next_value(bool& bad) {
    bad = false;
    for (;;) {
      if (!skip_blanks()) return std::nullopt;
      const char c = rec_[pos_];
      if (c == ',') {
        ++pos_;
        if (after_value_) {
          after_value_ = false;
          continue;
        }
        return value_token{value_token::null, "", false, false, 1};
      }
      if (c == '/' || c == '&' || c == '$' || designator_ahead() || bad_name_ahead()) return std::nullopt;
      break;
    }
    after_value_ = true;
    value_token t;
    std::size_t q = pos_;
    while (q < rec_.size() && is_digit(rec_[q])) ++q;
    if (q > pos_ && q < rec_.size() && rec_[q] == '*') {
      long long r = 0;
      for (std::size_t j = pos_; j < q; ++j) r = std::min<long long>(r * 10 + (rec_[j] - '0'), INT_MAX);
      if (r == 0) {
        fail(1, "zero repeat count \"" + rec_.substr(pos_, q + 1 - pos_) + "\"");
        bad = true;
        return std::nullopt;
      }
      t.repeat = static_cast<int>(r);
      pos_ = q + 1;
      if (pos_ >= rec_.size() || is_blank(rec_[pos_]) || rec_[pos_] == ',' || rec_[pos_] == '/') {
        t.kind = value_token::null;
        return t;
      }
    }
    const char c = rec_[pos_];
    if (c == '\'' || c == '"') {
      t.quoted = true;
      if (!read_quoted(c, t.text)) {
        fail(1, "missing closing quote");
        bad = true;
        return std::nullopt;
      }
    } else if (c == '(') {
      const auto close = rec_.find(')', pos_);
      if (close == std::string::npos) {
        fail(1, "missing \")\" in \"" + rec_.substr(pos_) + "\"");
        bad = true;
        return std::nullopt;
      }
      t.paren = true;
      t.text = rec_.substr(pos_, close + 1 - pos_);
      pos_ = close + 1;
    } else {
      const std::size_t start = pos_;
      pos_ = detail::value_end(rec_, pos_);
      t.text = rec_.substr(start, pos_ - start);
    }
    return t;
  }

  // A quoted text, which may go on over following records; a doubled quote
  // stands for one.
  bool read_quoted(char q, std::string& out) {
    ++pos_;
    bool continued = false;
    while (!detail::scan_quoted(rec_, pos_, q, out)) {
      // Not next_record(): a "!" inside the quotes is text, not a comment.
      if (!next_raw(rec_)) return false;
      pos_ = 0;
      continued = true;
    }
    // After the closing quote the record is read as any other.
    if (continued) strip_comment(rec_, pos_);
    return true;
  }

  // Stores one value; false with the reason in `why`. A substring takes
  // the value cut or blank-padded to its length; the rest of the text stays.
  // `cut_to` is set to the width a text was cut to when characters other
  // than blanks were lost, else 0.
  static bool store(const value_token& t, const leaf_target& leaf, std::string& why, std::size_t& cut_to) {
    cut_to = 0;
    const read_target& target = leaf.target;
    if (auto* s = std::get_if<std::string*>(&target)) {
      if (t.paren) {
        why = "text";
        return false;
      }
      // The system ends a name at a NUL byte: a text holding one would be
      // taken as another.
      if (t.text.find('\0') != std::string::npos) {
        why = "text holding a NUL byte";
        return false;
      }
      std::string v = t.text;
      const std::size_t given = v.find_last_not_of(' ') == std::string::npos ? 0 : v.find_last_not_of(' ') + 1;
      if (leaf.sub_lo > 0) {
        const std::size_t n = leaf.sub_hi - leaf.sub_lo + 1;
        if (given > n) cut_to = n;
        v.resize(n, ' ');
        std::string whole = **s;
        if (whole.size() < leaf.sub_hi) whole.resize(leaf.sub_hi, ' ');
        whole.replace(leaf.sub_lo - 1, n, v);
        v = std::move(whole);
      }
      if (leaf.text_len > 0 && v.size() > leaf.text_len) {
        if (leaf.sub_lo == 0 && given > leaf.text_len) cut_to = leaf.text_len;
        v.resize(leaf.text_len);
      }
      while (!v.empty() && v.back() == ' ') v.pop_back();
      **s = std::move(v);
      return true;
    }
    const std::array<read_target, 1> one{target};
    const bool plain = !t.quoted && t.text.find_first_of(t.paren ? "*" : "*,") == std::string::npos;
    const read_status st = plain ? list_read_string(t.text, one) : read_status{1, 0, "", 0, ""};
    if (st.iostat != 0 || st.n_read != 1) {
      why = std::holds_alternative<int*>(target)      ? "integer"
            : std::holds_alternative<double*>(target) ? "real"
            : std::holds_alternative<bool*>(target)   ? "logical"
                                                      : "complex value";
      return false;
    }
    return true;
  }

  void note_cut(const std::string& name, const std::string& text, std::size_t width) {
    name_group_cut c;
    c.item = name;
    c.record = item_record_;
    c.length = width;
    c.value = text.substr(0, text.find_last_not_of(' ') + 1);
    c.reason = "'" + c.value + "': " + std::to_string(c.value.size()) + " characters, longer than the " +
               std::to_string(width) + " the item takes (a text is never cut)";
    status_.cuts.push_back(std::move(c));
  }

  bool fail_in(const designator& d, const std::string& reason) {
    fail(1, reason + " in \"" + d.text + "\"", true, d.text, reason);
    return false;
  }

  bool fail_scalar_subscript(const designator& d) {
    fail(1, "subscript on the scalar item \"" + d.text + "\"", true, d.text, "subscript on a scalar");
    return false;
  }

  // The entries of `item` that the subscript `sb` selects, in order (all of
  // them without one). A section "lo:hi:stride" takes the bounds of the item
  // for those left out; it must select at least one entry, each within the
  // bounds.
  bool select_entries(const name_group_item& item, const subscript* sb, const designator& d,
                      std::vector<long>& entries) {
    long lo = item.lbound, hi = item.ubound, stride = 1;
    if (sb != nullptr) {
      lo = sb->has_lo ? sb->lo : item.lbound;
      hi = !sb->section ? lo : sb->has_hi ? sb->hi : item.ubound;
      stride = sb->stride;
    }
    if (stride == 0) return fail_in(d, "zero stride");
    // Operands are bounded by LONG_MAX / 2, so neither difference overflows.
    const long n = stride > 0 ? (hi >= lo ? (hi - lo) / stride + 1 : 0) : (lo >= hi ? (lo - hi) / -stride + 1 : 0);
    const long last = n > 0 ? lo + (n - 1) * stride : lo;
    if (n == 0 || std::min(lo, last) < item.lbound || std::max(lo, last) > item.ubound)
      return fail_in(d, "index out of bounds (" + std::to_string(item.lbound) + ":" + std::to_string(item.ubound) + ")");
    entries.clear();
    for (long i = 0; i < n; ++i) entries.push_back(lo + i * stride);
    return true;
  }

  // The leaf `m` of entry e, cut to the characters `substring` selects when
  // there is one (only a text has characters to select).
  template <class Name>
  bool add_leaf(const name_group_member& m, long e, const subscript* substring, const designator& d,
                const Name& name, std::vector<leaf_target>& out) {
    leaf_target leaf{m.at(static_cast<int>(e)), m.text_len, 0, 0, {}};
    // Only a text can be cut, so only a text is named.
    if (std::holds_alternative<std::string*>(leaf.target)) leaf.name = name();
    if (substring != nullptr) {
      if (!std::holds_alternative<std::string*>(leaf.target) || !substring->section) return fail_scalar_subscript(d);
      // A text of no fixed width has no last character to default to.
      if (substring->has_stride || (!substring->has_hi && m.text_len == 0)) return fail_in(d, "bad substring");
      const long width = m.text_len > 0 ? static_cast<long>(m.text_len) : LONG_MAX / 2;
      const long lo = substring->has_lo ? substring->lo : 1;
      const long hi = substring->has_hi ? substring->hi : width;
      if (lo < 1 || hi > width || lo > hi)
        return fail_in(d, m.text_len > 0 ? "substring out of bounds (1:" + std::to_string(width) + ")" : "bad substring");
      leaf.sub_lo = static_cast<std::size_t>(lo);
      leaf.sub_hi = static_cast<std::size_t>(hi);
      leaf.name += "(" + std::to_string(lo) + ":" + std::to_string(hi) + ")";
    }
    out.push_back(leaf);
    return true;
  }

  // The targets that part k of `d` selects within `item` (k == parts.size():
  // the whole item), entries in order, each with its members in order.
  // `path` is what addresses the item's owner ("Q%", empty at the top).
  bool collect(const name_group_item& item, const designator& d, std::size_t k, std::vector<leaf_target>& out,
               const std::string& path = {}) {
    const designator_part* p = k < d.parts.size() ? &d.parts[k] : nullptr;
    const std::size_t n_subs = p != nullptr ? p->subs.size() : 0;
    const std::size_t n_index = item.is_array ? 1 : 0;
    const subscript* index = n_subs > 0 && item.is_array ? &p->subs.front() : nullptr;
    const subscript* substring = n_subs > n_index ? &p->subs.back() : nullptr;
    std::vector<long> entries{0};
    if (item.is_array) {
      if (!select_entries(item, index, d, entries)) return false;
    } else if (n_subs > 1) {
      return fail_scalar_subscript(d);
    }
    const designator_part* sub = p != nullptr && k + 1 < d.parts.size() ? &d.parts[k + 1] : nullptr;
    const name_group_member* only = nullptr;
    if (sub != nullptr) {
      for (const auto& m : item.members)
        if (!m.name.empty() && same_name(m.name, sub->name)) only = &m;
      if (only == nullptr) {
        fail(1, "unknown member \"" + upper_text(sub->name) + "\" in \"" + d.text + "\"", true, d.text,
             "unknown member \"" + upper_text(sub->name) + "\"");
        return false;
      }
    }
    // Characters are selected of a text, never of a record.
    if (substring != nullptr && (only != nullptr || item.members.size() != 1 || item.members.front().nested))
      return item.is_array ? fail_in(d, "bad subscript") : fail_scalar_subscript(d);
    for (const long e : entries) {
      const auto entry = [&] {
        return path + upper_text(item.name) + (item.is_array ? "(" + std::to_string(e) + ")" : std::string());
      };
      for (const auto& m : item.members) {
        if (only != nullptr && &m != only) continue;
        if (m.nested) {
          if (!collect(m.nested(static_cast<int>(e)), d, only != nullptr ? k + 1 : d.parts.size(), out, entry() + "%"))
            return false;
          continue;
        }
        if (only != nullptr && k + 2 < d.parts.size()) {
          fail(1, "unknown member \"" + upper_text(d.parts[k + 2].name) + "\" in \"" + d.text + "\"", true, d.text,
               "unknown member \"" + upper_text(d.parts[k + 2].name) + "\"");
          return false;
        }
        if (only != nullptr && sub->subs.size() > 1) return fail_scalar_subscript(d);
        const subscript* chars = only != nullptr ? (sub->subs.empty() ? nullptr : &sub->subs.front()) : substring;
        const auto name = [&] { return m.name.empty() ? entry() : entry() + "%" + upper_text(m.name); };
        if (!add_leaf(m, e, chars, d, name, out)) return false;
      }
    }
    return true;
  }

  bool assign_values(const name_group& group, const designator& d) {
    const name_group_item* item = nullptr;
    for (const auto& it : group.items)
      if (same_name(it.name, d.parts.front().name)) item = &it;
    if (item == nullptr) {
      const std::string what = "unknown item in group &" + upper_text(group.name);
      fail(1, "unknown item \"" + upper_text(d.parts.front().name) + "\" in group &" + upper_text(group.name), true,
           d.text, what);
      return false;
    }
    std::vector<leaf_target> targets;
    if (!collect(*item, d, 0, targets)) return false;
    cur_item_ = d.text;
    const long n_targets = static_cast<long>(targets.size());
    long k = 0;
    bool bad = false;
    bool stored = false;
    while (auto t = next_value(bad)) {
      if (k + t->repeat > n_targets) {
        fail(1, "too many values for \"" + d.text + "\"", true, d.text, "too many values");
        return false;
      }
      for (int r = 0; r < t->repeat; ++r, ++k) {
        if (t->kind == value_token::null) continue;
        const auto& target = targets[static_cast<std::size_t>(k)];
        std::string why;
        std::size_t cut_to = 0;
        if (!store(*t, target, why, cut_to)) {
          const std::string shown = nul_bytes_shown(t->quoted ? "'" + t->text + "'" : t->text);
          fail(1, "bad " + why + " \"" + shown + "\" for \"" + d.text + "\"", true, d.text,
               "bad " + why + " \"" + shown + "\"");
          return false;
        }
        if (cut_to > 0) note_cut(target.name, t->text, cut_to);
        stored = true;
      }
    }
    cur_item_.clear();
    item_record_ = 0;
    if (stored) {
      std::string name = upper_text(item->name);
      if (std::find(status_.given.begin(), status_.given.end(), name) == status_.given.end())
        status_.given.push_back(std::move(name));
    }
    return !bad;
  }

  const record_source& src_;
  std::string_view source_;
  std::string rec_;
  std::size_t pos_ = 0;
  long recno_;
  std::deque<std::string> ahead_;  // records read ahead, not yet consumed
  bool after_value_ = false;
  std::string cur_item_;  // the designator whose values are being read
  long item_record_ = 0;  // the record where the name of the designator being read stands; 0 between items
  name_group_status status_;
};

// ------------------------------------------------------------------ output

void put_value(std::string& out, const read_target& target) {
  std::visit(
      [&out](auto* v) {
        using T = std::remove_pointer_t<decltype(v)>;
        if constexpr (std::is_same_v<T, int>) {
          out += std::to_string(*v);
        } else if constexpr (std::is_same_v<T, double>) {
          std::string r;
          detail::put_list_real(r, *v, false);
          const auto b = r.find_first_not_of(' ');
          const auto e = r.find_last_not_of(' ');
          out.append(r, b == std::string::npos ? 0 : b, e == std::string::npos ? 0 : e - b + 1);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += *v ? 'T' : 'F';
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += '\'';
          for (char c : *v) {
            out += c;
            if (c == '\'') out += c;
          }
          out += '\'';
        } else {
          double re = v->real(), im = v->imag();
          out += '(';
          put_value(out, &re);
          out += ", ";
          put_value(out, &im);
          out += ')';
        }
      },
      target);
}

// The records of one item or member named `name`: plain values on one
// record, records member by member.
void write_item(const name_group_item& item, const std::string& name, std::vector<std::string>& recs) {
  const bool plain = item.members.size() == 1 && item.members.front().name.empty() && !item.members.front().nested;
  const int lo = item.is_array ? item.lbound : 0;
  const int hi = item.is_array ? item.ubound : 0;
  if (plain) {
    std::string rec = " " + name + " = ";
    for (int e = lo; e <= hi; ++e) {
      if (e > lo) rec += ", ";
      put_value(rec, item.members.front().at(e));
    }
    recs.push_back(std::move(rec));
    return;
  }
  for (int e = lo; e <= hi; ++e) {
    const std::string prefix = name + (item.is_array ? "(" + std::to_string(e) + ")" : std::string()) + "%";
    for (const auto& m : item.members) {
      if (m.nested) {
        write_item(m.nested(e), prefix + upper_text(m.name), recs);
      } else {
        std::string rec = " " + prefix + upper_text(m.name) + " = ";
        put_value(rec, m.at(e));
        recs.push_back(std::move(rec));
      }
    }
  }
}

}  // namespace

std::vector<std::string> write_name_group_records(const name_group& group) {
  std::vector<std::string> recs;
  recs.push_back("&" + upper_text(group.name));
  for (const auto& item : group.items) write_item(item, upper_text(item.name), recs);
  recs.push_back("/");
  return recs;
}

int write_name_group_unit(int unit, const name_group& group) {
  for (const auto& rec : write_name_group_records(group))
    if (const int ios = write_record(unit, rec); ios != 0) return ios;
  return 0;
}

name_group_status read_name_group(const record_source& next_record, const name_group& group,
                                  std::string_view source_name, long first_record) {
  group_reader reader(next_record, source_name, first_record);
  return reader.read(group);
}

name_group_status read_name_group_string(std::string_view text, const name_group& group,
                                         std::string_view source_name) {
  return read_name_group(detail::text_records(text), group, source_name, 1);
}

name_group_status read_name_group_unit(int unit, const name_group& group) {
  int unit_status = 0;
  const std::string path = unit_path(unit);
  name_group_status st = read_name_group(detail::unit_records(unit, unit_status), group, path, record_number(unit) + 1);
  if (unit_status > 0) {  // the unit itself failed, not the text
    st.iostat = unit_status;
    st.message = path + ": " + last_error();
  }
  return st;
}

}  // namespace record_io
