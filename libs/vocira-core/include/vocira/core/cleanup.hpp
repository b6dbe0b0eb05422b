// Tidying of a dictation's text before it is pasted.
#pragma once

#include <string>
#include <string_view>

namespace vocira_core::text {

// Folds white space to single spaces, removes hesitation sounds ("um",
// "uh", "ähm", ...) when `remove_fillers` is on (a filler's final '.', '!'
// or '?' moves to the previous word), collapses a word repeated in a row,
// removes the space before a run of , . ! ? : ; that ends a word (not before
// ".NET", ".5" or ":)") and upper-cases the first character.
// With `trailing_space` a non-empty result gets one trailing space.
// Invalid UTF-8 in `text` is read as U+FFFD.
std::string cleanup(std::string_view text, bool remove_fillers, bool trailing_space);

}  // namespace vocira_core::text
