#pragma once
// The text toolkit: case conversion, number recognition, name and wildcard
// matching, word splitting and the formatting of reals for listings.
//
// Texts follow the code base's rule: a std::string holds a fixed-width text
// without its trailing blanks. An input std::string_view is the text with its
// full length as passed; that length only matters where said below. Where a
// result depends on the width of the text that receives it, the width is an
// explicit argument (`width`): the result is then cut or blank-padded to
// exactly that many characters. Positions returned are counted from 1.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sim_utils {

// The text without its trailing blanks (blank-padded words compare this way).
inline std::string_view trim_trailing(std::string_view s) {
  const std::size_t n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

// The text without its leading and trailing blanks.
inline std::string_view trim_blanks(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  return b == std::string_view::npos ? std::string_view{} : trim_trailing(s.substr(b));
}

// The text as a field of exactly `width` characters: cut, or blank-padded.
std::string padded(std::string_view s, std::size_t width);

// "2026-DEC-15 18:37:19" (20 characters), or "2026-12-15 18:37:19" (19) with
// a numeric month, in local time. With `width` the stamp is cut or
// blank-padded to exactly that many characters.
std::string date_and_time_stamp(bool numeric_month = false,
                                std::optional<std::size_t> width = std::nullopt);

// `dest` receives `source` with a-z turned to A-Z (A-Z to a-z); it takes the
// source's length. `dest` may be the same string as `source`.
void str_upcase(std::string& dest, std::string_view source);
void str_downcase(std::string& dest, std::string_view source);
std::string upcase(std::string_view str);
std::string downcase(std::string_view str);
void upcase_string(std::string& str);
void downcase_string(std::string& str);

// An optional sign and digits after leading blanks; a blank ends the number
// and whatever follows it is ignored.
bool is_integer(std::string_view str);
// A real in fixed or exponent form (E, e, D, d) after leading blanks; text
// after the blank that ends it is allowed only with `ignore_trailing`.
bool is_real(std::string_view str, std::optional<bool> ignore_trailing = std::nullopt);

// "*" matches any run of characters, "%" exactly one. match_wild drops the
// trailing blanks of both first; str_match_wild takes both as they stand.
bool match_wild(std::string_view str, std::string_view pat);
bool str_match_wild(std::string_view str, std::string_view pat);

// Looks the first word of `word` up in `names`; names[0] is name 1. `ix` is
// the 1-based position of the match, 0 for none, or minus the first position
// when the match is ambiguous. `matched_name` (if given) receives the matched
// name or a blank text; it is left untouched when two exact matches stop the
// search.
void match_word(std::string_view word, std::span<const std::string> names, int& ix,
                std::optional<bool> exact_case = std::nullopt,
                std::optional<bool> can_abbreviate = std::nullopt,
                std::string* matched_name = nullptr);

// `out_str` receives `in_str` without its leading blanks and tabs (cut or
// padded to `width` when given, else as long as what is left of the input);
// `ix_word` is the length of its first word.
void string_trim(std::string_view in_str, std::string& out_str, int& ix_word,
                 std::optional<std::size_t> width = std::nullopt);

// Cuts the first word off `in_str` at a character of `delim_list` (or at a
// blank or tab when the list holds one). `delim` is the delimiter found, or
// empty (a blank) when a blank ended the word; `out_str` the rest of the
// input after it, leading blanks included. `out_str` may be the string that
// `in_str` views.
void word_read(std::string_view in_str, std::string_view delim_list, std::string& word, int& ix_word,
               std::string& delim, bool& delim_found, std::string& out_str,
               std::optional<bool> ignore_interior = std::nullopt);

// The text with one pair of enclosing quotes removed; same length as `str`.
std::string remove_quotes(std::string_view str);

// First position whose character is not in `set`, trailing blanks of `str`
// included; 0 when there is none.
int str_find_first_not_in_set(std::string_view str, std::string_view set);

// Replaces every `str_match` (default one tab) by `str_replace` (default one
// blank), working from the right; `str` keeps its length. Both texts count
// with their full length. An empty `str_match` changes nothing.
void str_substitute(std::string& str, std::optional<std::string_view> str_match = std::nullopt,
                    std::optional<std::string_view> str_replace = std::nullopt,
                    std::optional<bool> do_trim = std::nullopt);

// `value` as exactly `width` characters: the shorter of fixed and exponent
// form by default (n_decimal -1), else with `n_decimal` decimals. "ERROR!"
// for n_signif below 1; "X****..." when it does not fit.
std::string real_to_string(double value, int width, std::optional<int> n_signif = std::nullopt,
                           std::optional<int> n_decimal = std::nullopt);

}  // namespace sim_utils
