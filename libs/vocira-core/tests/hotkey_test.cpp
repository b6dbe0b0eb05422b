/*
 * Checks how a typed shortcut is turned into one of three kinds: a key with optional modifiers, fn
 * with a key, or a single modifier held alone. Two tables drive the parser, one with texts it
 * accepts and the exact value expected, the other with texts it refuses and the exact message the
 * user sees. The text is split at plus signs, parts are trimmed, empty parts are skipped, and
 * names are matched without regard to case. A separate test covers the range of function keys,
 * because only those may stand without a modifier.
 */
#include "vocira/core/hotkey.hpp"

#include <gtest/gtest.h>

namespace vocira_core::hotkey {
namespace {

using hotkey_kind::Accelerator;
using hotkey_kind::FnKey;
using hotkey_kind::Modifier;

struct Accepted {
  const char* text;
  Hotkey expected;
};

class HotkeyAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(HotkeyAccepts, GivesTheKind) {
  auto parsed = parse(GetParam().text);
  // Stops the test before the result is dereferenced, and prints the parser's message as the
  // reason.
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(*parsed, GetParam().expected);
}

// A name without Left or Right gives Side::Either. Several names share a kind: Alt and Option are
// one, and so are Cmd, Super and Meta.
constexpr ModifierKey kCtrl{ModifierKind::Control, Side::Either};
constexpr ModifierKey kAlt{ModifierKind::Option, Side::Either};
constexpr ModifierKey kShift{ModifierKind::Shift, Side::Either};
constexpr ModifierKey kSuper{ModifierKind::Command, Side::Either};

// An Accelerator keeps the text with only its outer white space removed, so "  alt + space  "
// becomes "alt + space". Modifiers stay in the order written, repeats included, and the key keeps
// the user's spelling and case. The key need not come last: Space+Alt equals Alt+Space apart from
// the stored text. Trimming also covers the wide space U+3000 and the no-break space U+00A0. The
// extra true marks names that mean Command or Control.
INSTANTIATE_TEST_SUITE_P(
    Grammar, HotkeyAccepts,
    ::testing::Values(Accepted{"Alt+Space", Accelerator{"Alt+Space", {kAlt}, "Space"}},
                      Accepted{"Ctrl+Alt+Space", Accelerator{"Ctrl+Alt+Space", {kCtrl, kAlt}, "Space"}},
                      Accepted{"  alt + space  ", Accelerator{"alt + space", {kAlt}, "space"}},
                      Accepted{"Alt++Space", Accelerator{"Alt++Space", {kAlt}, "Space"}},
                      Accepted{"Space+Alt", Accelerator{"Space+Alt", {kAlt}, "Space"}},
                      Accepted{"\u3000Ctrl+K\u00A0", Accelerator{"Ctrl+K", {kCtrl}, "K"}},
                      Accepted{"Fn", Modifier{{ModifierKind::Fn, Side::Either}}},
                      Accepted{"globe", Modifier{{ModifierKind::Fn, Side::Either}}},
                      Accepted{"FUNCTION", Modifier{{ModifierKind::Fn, Side::Either}}},
                      Accepted{"RightOption", Modifier{{ModifierKind::Option, Side::Right}}},
                      Accepted{"leftcmd", Modifier{{ModifierKind::Command, Side::Left}}},
                      Accepted{"LeftShift", Modifier{{ModifierKind::Shift, Side::Left}}},
                      Accepted{"Shift", Modifier{{ModifierKind::Shift, Side::Either}}},
                      Accepted{"RightCommandOrControl", Modifier{{ModifierKind::Command, Side::Right, true}}},
                      Accepted{"fn+K", FnKey{"K"}}, Accepted{" globe +  Return ", FnKey{"Return"}},
                      Accepted{"F13", Accelerator{"F13", {}, "F13"}}, Accepted{"f24", Accelerator{"f24", {}, "f24"}},
                      Accepted{"F05", Accelerator{"F05", {}, "F05"}},
                      Accepted{"F0000001", Accelerator{"F0000001", {}, "F0000001"}},
                      Accepted{"Shift+F5", Accelerator{"Shift+F5", {kShift}, "F5"}},
                      Accepted{"Shift+Shift+F5", Accelerator{"Shift+Shift+F5", {kShift, kShift}, "F5"}},
                      Accepted{"Shift+Cmd+A", Accelerator{"Shift+Cmd+A", {kShift, kSuper}, "A"}},
                      Accepted{"CmdOrCtrl+RightAlt+K", Accelerator{"CmdOrCtrl+RightAlt+K",
                                                                   {{ModifierKind::Command, Side::Either, true},
                                                                    {ModifierKind::Option, Side::Right}},
                                                                   "K"}},
                      Accepted{"Super+leftfn", Accelerator{"Super+leftfn", {kSuper}, "leftfn"}},  // 'leftfn' is a key
                      Accepted{"Ctrl+right option",
                               Accelerator{"Ctrl+right option", {kCtrl}, "right option"}},  // one key of two words
                      Accepted{"Ctrl+Left", Accelerator{"Ctrl+Left", {kCtrl}, "Left"}},
                      Accepted{"Meta+É", Accelerator{"Meta+É", {kSuper}, "É"}}));

struct Refused {
  const char* text;
  const char* message;
};

class HotkeyRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(HotkeyRefuses, WithTheUserMessage) {
  auto parsed = parse(GetParam().text);
  ASSERT_FALSE(parsed) << *parsed;
  EXPECT_EQ(parsed.error().to_string(), GetParam().message);
}

constexpr const char* kEmpty = "Pick a key to dictate with.";
constexpr const char* kTwoKeys = "A shortcut can only end in one key.";
// Given when fn is joined by another modifier and a key, in either order. Without the key, as in
// fn+ctrl, the message about two modifiers applies instead.
constexpr const char* kFnCombo = "fn doesn't reach Linux; use a right-side modifier on its own, like right Ctrl.";
// Repeating one modifier counts as two, so Alt+Alt is refused, and so are the left and right Ctrl
// together.
constexpr const char* kTwoModifiers = "Hold a single modifier, or add a key to the combination.";
// Shift with a real function key is allowed, as in Shift+F5. F25 is outside the range and counts
// as an ordinary key, so Shift+F25 ends here.
constexpr const char* kShiftOnly = "Shift on its own is part of ordinary typing. Add Alt, Ctrl or Super.";
// Names that only resemble modifiers, such as leftfn or "right option" with a space, are read as
// plain keys and get this message when they stand alone.
constexpr const char* kBareKey = "Add a modifier like Alt or Ctrl, or pick an F-key.";

// The order of the checks shows in the message. F+1 is not a spelling of F1: the plus sign makes
// it two keys, F and 1.
INSTANTIATE_TEST_SUITE_P(Grammar, HotkeyRefuses,
                         ::testing::Values(Refused{"", kEmpty}, Refused{"+", kEmpty}, Refused{"  +  ", kEmpty},
                                           Refused{"\u3000\t", kEmpty}, Refused{"Ctrl+A+B", kTwoKeys},
                                           Refused{"A+Ctrl+B", kTwoKeys},
                                           Refused{"fn+A+B", kTwoKeys},  // raised while reading, before the fn rule
                                           Refused{"fn+ctrl+K", kFnCombo}, Refused{"Shift+fn+K", kFnCombo},
                                           Refused{"fn+ctrl", kTwoModifiers}, Refused{"Alt+Alt", kTwoModifiers},
                                           Refused{"LeftCtrl+RightCtrl", kTwoModifiers}, Refused{"Shift+A", kShiftOnly},
                                           Refused{"Shift+F25", kShiftOnly}, Refused{"Space", kBareKey},
                                           Refused{"leftfn", kBareKey}, Refused{"right option", kBareKey},
                                           Refused{"F25", kBareKey}, Refused{"F0", kBareKey}, Refused{"F300", kBareKey},
                                           Refused{"F256", kBareKey}, Refused{"F", kBareKey}, Refused{"F1a", kBareKey},
                                           Refused{"F+1", kTwoKeys}));

TEST(Hotkey, FunctionKeyRange) {
  for (const char* key : {"F1", "f9", "F24", "F01", "F0024"}) EXPECT_TRUE(is_function_key(key)) << key;
  // F261 would pass as F5 if the number were cut to 8 bits, since 261 - 256 = 5. The twenty-digit
  // number does not fit in 64 bits, so overflow must also mean no. The last entry uses a
  // full-width digit, which does not count as a digit here.
  for (const char* key : {"F0", "F25", "F261", "F99999999999999999999", "G5", "F-1", "F 1", "FF1", "F１"}) {
    EXPECT_FALSE(is_function_key(key)) << key;
  }
}

}  // namespace
}  // namespace vocira_core::hotkey
