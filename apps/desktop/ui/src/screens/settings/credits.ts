// What this build is made of, with the licences, for the About section.

/** The libraries the desktop program links. */
export const LIBRARIES = [
  'GTK 3 (LGPL-2.1+)',
  'WebKitGTK (LGPL-2.1+, BSD-2-Clause)',
  'Ayatana AppIndicator (LGPL-2.1, LGPL-3.0)',
  'PulseAudio client library (LGPL-2.1+)',
  'libsndfile (LGPL-2.1+)',
  'libsamplerate (BSD-2-Clause)',
  'Xlib, XInput, XTest and XCB (MIT)',
  'libcurl (curl licence)',
  'OpenSSL (Apache-2.0)',
  'libsecret (LGPL-2.1+)',
  'SQLite (public domain)',
  'ICU (Unicode licence)',
  'Boost (BSL-1.0)',
  'JSON for Modern C++ (MIT)',
  'spdlog (MIT)',
  '{fmt} (MIT)',
];

/** What the interface itself ships. */
export const INTERFACE = ['Preact (MIT)', 'Phosphor Icons (MIT)', 'Inter typeface (OFL-1.1)'];
