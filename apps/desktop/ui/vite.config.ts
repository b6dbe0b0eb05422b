import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

// The interface font comes from Debian's fonts-inter package and is copied
// into the built assets, so every machine draws the same letters.
const INTER_DIR = process.env.VOCIRA_INTER_DIR ?? '/usr/share/fonts/opentype/inter';

// The built folder is embedded into the desktop program and loaded from its
// own origin, so every asset path is relative and nothing is inlined as a
// script (the page runs under a policy without 'unsafe-inline' scripts).
export default defineConfig({
  base: './',
  plugins: [preact()],
  resolve: {
    alias: { '@inter': INTER_DIR },
  },
  build: {
    target: 'es2021',
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
  test: {
    include: ['tests/unit/**/*.test.{ts,tsx}'],
    environment: 'node',
  },
});
