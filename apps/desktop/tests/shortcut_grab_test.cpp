/*
 * Tests how a shortcut becomes what each Linux mechanism needs: a modifier mask with a keysym name
 * for an X grab, a trigger string for the portal, and a bindsym line for sway. Most tests parse a
 * shortcut text first and pass the result on; one builds accelerators directly to isolate the
 * mapping. The rest covers lock-key variants, shortcuts that are refused, and the exact wording of
 * errors shown to the user.
 */
#include "vocira/desktop/shortcut_grab.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vocira_desktop_lib::shortcuts {
namespace {

using vocira_core::hotkey::ModifierKind;
using vocira_core::hotkey::Side;
using vocira_core::hotkey::hotkey_kind::Accelerator;

// The grab of a shortcut text, through the one parse the program uses.
vocira_core::Result<Grab> grab_of(std::string_view text) {
  auto hotkey = vocira_core::hotkey::parse(text);
  if (!hotkey) return vocira_core::Err(hotkey.error().message);
  // A parsed hotkey can be of another kind than an accelerator, in which case get_if gives null
  // and the text becomes an error instead of a grab.
  const auto* accelerator = std::get_if<Accelerator>(&*hotkey);
  if (accelerator == nullptr) return vocira_core::Err(std::string("not an accelerator"));
  return grab_for_accelerator(*accelerator);
}

TEST(ShortcutGrab, AcceleratorsBecomeMaskAndKeysym) {
  // Keysym names are case-sensitive, so K becomes k and Space becomes space, while function keys
  // keep a capital F and lose a leading zero: F05 gives F5. A mask of 0 is valid and means the key
  // on its own.
  const struct {
    const char* text;
    unsigned modifiers;
    const char* keysym;
  } cases[] = {
      {"Ctrl+Alt+Space", kControlMask | kMod1Mask, "space"},
      {"CmdOrCtrl+Shift+K", kControlMask | kShiftMask, "k"},  // Control on Linux
      {"Super+F5", kMod4Mask, "F5"},
      {"Meta+1", kMod4Mask, "1"},
      {"RightAlt + PageUp", kMod1Mask, "Prior"},  // the grab cannot tell sides apart
      {"F05", 0, "F5"},
      {"f13", 0, "F13"},
      {"Ctrl+\\", kControlMask, "backslash"},
      {"Alt+Enter", kMod1Mask, "Return"},
  };
  for (const auto& c : cases) {
    auto grab = grab_of(c.text);
    ASSERT_TRUE(grab) << c.text << ": " << grab.error();
    EXPECT_EQ(*grab, (Grab{c.modifiers, c.keysym})) << c.text;
  }
}

TEST(ShortcutGrab, KeysXCannotNameAreRefused) {
  // A refusal can come from the parse or from the later keysym lookup; grab_of reports both as an
  // error.
  for (const char* text : {"Ctrl+§", "Alt+Ä", "Super+leftfn"}) EXPECT_FALSE(grab_of(text)) << text;
  EXPECT_EQ(grab_of("Ctrl+§").error(), "unknown key “§”");
}

// Each mechanism reads the parsed modifiers and key, never the text.
TEST(ShortcutGrab, MechanismsMapTheParsedShortcut) {
  // In the first row the flag on Command makes it act as Control; without it, in the second row,
  // Command becomes Mod4, written LOGO for the portal. Modifiers come out in a fixed order
  // whatever the input order: Shift before Control in the third row still gives CTRL+SHIFT.
  const struct {
    Accelerator accelerator;
    Grab grab;
    const char* portal;
    const char* sway;
  } cases[] = {
      {{"", {{ModifierKind::Command, Side::Either, true}}, "k"},
       {kControlMask, "k"},
       "CTRL+k",
       "bindsym Ctrl+k exec run"},
      {{"", {{ModifierKind::Command, Side::Left}, {ModifierKind::Option, Side::Right}}, "Space"},
       {kMod1Mask | kMod4Mask, "space"},
       "ALT+LOGO+space",
       "bindsym Mod1+Mod4+space exec run"},
      {{"", {{ModifierKind::Shift, Side::Right}, {ModifierKind::Control, Side::Left}}, "F07"},
       {kShiftMask | kControlMask, "F7"},
       "CTRL+SHIFT+F7",
       "bindsym Ctrl+Shift+F7 exec run"},
      {{"", {}, "f13"}, {0, "F13"}, "F13", "bindsym F13 exec run"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(*grab_for_accelerator(c.accelerator), c.grab) << c.portal;
    EXPECT_EQ(portal_trigger(c.accelerator), c.portal);
    EXPECT_EQ(sway_binding(c.accelerator, "run"), c.sway);
  }
}

TEST(ShortcutGrab, TriggersForThePortalAndSway) {
  // A modifier on its own is named by its keysym, with the left one chosen when no side is given,
  // and sway binds it on release. An empty optional means the mechanism cannot express the
  // shortcut, even though it parses, as with Ctrl+§.
  const struct {
    const char* text;
    std::optional<std::string> portal;
    std::optional<std::string> sway;
  } cases[] = {
      {"Alt+Space", "ALT+space", "bindsym Mod1+space exec vocira-desktop --toggle-dictation"},
      {"Shift+Super+Ctrl+K", "CTRL+SHIFT+LOGO+k", "bindsym Ctrl+Shift+Mod4+k exec vocira-desktop --toggle-dictation"},
      {"F13", "F13", "bindsym F13 exec vocira-desktop --toggle-dictation"},
      {"RightAlt", "Alt_R", "bindsym --release Alt_R exec vocira-desktop --toggle-dictation"},
      {"Ctrl", "Control_L", "bindsym --release Control_L exec vocira-desktop --toggle-dictation"},
      {"RightCtrl", "Control_R", "bindsym --release Control_R exec vocira-desktop --toggle-dictation"},
      {"Ctrl+Alt+Space", "CTRL+ALT+space", "bindsym Ctrl+Mod1+space exec vocira-desktop --toggle-dictation"},
      {"Fn", std::nullopt, std::nullopt},
      {"Fn+Space", std::nullopt, std::nullopt},
      {"Ctrl+§", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto hotkey = vocira_core::hotkey::parse(c.text);
    ASSERT_TRUE(hotkey) << c.text;
    EXPECT_EQ(portal_trigger(*hotkey), c.portal) << c.text;
    EXPECT_EQ(sway_binding(*hotkey, "vocira-desktop --toggle-dictation"), c.sway) << c.text;
  }
}

TEST(ShortcutGrab, VariantsCoverCapsLockAndNumLock) {
  // X matches a grab against the exact modifier state, so a shortcut needs one grab for each
  // combination of Caps Lock and Num Lock, four here. The second argument is the Num Lock mask.
  // Sorting keeps the order of the variants out of the check.
  auto masks = grab_variants(kControlMask, 1U << 4);
  std::sort(masks.begin(), masks.end());
  EXPECT_EQ(masks, (std::vector<unsigned>{kControlMask, kControlMask | kLockMask, kControlMask | (1U << 4),
                                          kControlMask | kLockMask | (1U << 4)}));
  EXPECT_EQ(grab_variants(kMod1Mask, 0).size(), 2u);  // no Num Lock on this keyboard
}

TEST(ShortcutGrab, FnShortcutsAreRefusedOthersPass) {
  // Refusal depends on the fn key, under either name and in any case, and not on the shortcut
  // being a lone modifier: RightAlt passes.
  const struct {
    const char* text;
    bool refused;
  } cases[] = {{"Fn", true}, {"fn+Space", true}, {"Globe+K", true}, {"RightAlt", false}, {"Ctrl+Alt+Space", false}};
  for (const auto& c : cases) {
    auto hotkey = vocira_core::hotkey::parse(c.text);
    ASSERT_TRUE(hotkey) << c.text;
    const auto why = refusal(c.text, *hotkey);
    EXPECT_EQ(why.has_value(), c.refused) << c.text;
  }
  EXPECT_EQ(
      *refusal("Fn", *vocira_core::hotkey::parse("Fn")),
      "Couldn't register “Fn”: the fn key doesn't reach Linux; use a right-side modifier on its own, like right Ctrl");
}

TEST(ShortcutGrab, ErrorTexts) {
  // A reason that says the combination is already registered, whatever its capitals, is replaced
  // by a plain sentence. Other reasons are quoted after the shortcut.
  EXPECT_EQ(registration_error("Alt+Space", "Key combination Already Registered by another client"),
            "“Alt+Space” is already used by another app.");
  EXPECT_EQ(registration_error("F5", "no keycode for F5"), "Couldn't register “F5”: no keycode for F5");
  EXPECT_EQ(invalid_shortcut_error("Ctrl+§", "unknown key “§”"), "“Ctrl+§” is not a valid shortcut: unknown key “§”");
}

TEST(ShortcutGrab, NeedsAccessibilityOnlyForTapShortcuts) {
  // This is a separate question from refusal: RightAlt is accepted above, yet needs accessibility
  // here. An empty shortcut needs nothing.
  for (const char* yes : {"Fn", "fn+space", "RightAlt"}) EXPECT_TRUE(shortcut_needs_accessibility(yes)) << yes;
  for (const char* no : {"Alt+Space", "", "Shift+A"}) EXPECT_FALSE(shortcut_needs_accessibility(no)) << no;
}

}  // namespace
}  // namespace vocira_desktop_lib::shortcuts
