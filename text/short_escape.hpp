// The backslash-and-letter escapes: JSON has its seven, quoted addresses use
// the C set, which adds \a and \v. One table, read both ways.
#pragma once

namespace kr {

enum class EscapeSet { kJson, kC };

struct ShortEscape {
  char byte;
  char letter;
  bool in_json;
};

inline constexpr ShortEscape kShortEscapes[] = {
    {'"', '"', true},  {'\\', '\\', true}, {'\a', 'a', false},
    {'\b', 'b', true}, {'\f', 'f', true},  {'\n', 'n', true},
    {'\r', 'r', true}, {'\t', 't', true},  {'\v', 'v', false},
};

// The letter after the backslash for c, or '\0' when c has no short escape.
inline char short_escape_letter(char32_t c, EscapeSet set) {
  for (const ShortEscape& e : kShortEscapes) {
    if (static_cast<char32_t>(static_cast<unsigned char>(e.byte)) == c &&
        (e.in_json || set == EscapeSet::kC)) {
      return e.letter;
    }
  }
  return '\0';
}

// The byte a letter after a backslash stands for, or '\0' when the letter is
// no short escape of the set.
inline char short_escape_byte(char letter, EscapeSet set) {
  for (const ShortEscape& e : kShortEscapes) {
    if (e.letter == letter && (e.in_json || set == EscapeSet::kC)) return e.byte;
  }
  return '\0';
}

}  // namespace kr
