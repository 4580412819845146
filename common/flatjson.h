#pragma once

// Flat JSON: the restricted JSON dialect in which both programs and the
// station's programs exchange short texts. No parser is involved: a value is
// found by searching for its quoted key, and texts are built by appending
// fragments. The rules below are the ones every request handler relies on,
// quirks included:
//  - a key is found by its first textual occurrence anywhere in the text,
//    whether it stands there as a key or as a string value;
//  - exactly one character (the colon) is skipped after the key, so no space
//    may stand before or after it;
//  - there are no escapes: a backslash is an ordinary character and a value
//    cannot hold a double quote; braces inside strings count like any other.
// Texts are Windows-1251 bytes. Pure functions; callable from any thread;
// nothing is thrown for any input (short or cut texts give empty results).

#include <string>
#include <string_view>

namespace gate {

// The value of `name` in `text`: the characters between the quotes of a
// string value, the inside of a {...} or [...] value, or a run of "-", "."
// and digits for a number (so -12.5e3 gives -12.5). Empty when the key is
// absent, its value is of another kind (true, null, a space) or unterminated.
std::string JsonValue(std::string_view text, std::string_view name);

// Removes the first pair of `name` from `text`: from the key's opening quote
// to the second double quote after the key, inclusive; the following comma
// stays. Nothing is removed when the key is absent or fewer than two quotes
// follow it. Always answers "ok".
std::string JsonCutPair(std::string* text, std::string_view name);

// The next brace-enclosed object of `text`, braces included, and `text` loses
// everything up to and including it. When the text ends before the object
// closes, the incomplete object is answered and `text` is left unchanged; a
// caller that loops over objects must stop on such a result (it does not end
// with a closing brace that balances). Empty when there is no "{" before the
// last character of the text.
std::string JsonNextObject(std::string* text);

}  // namespace gate
