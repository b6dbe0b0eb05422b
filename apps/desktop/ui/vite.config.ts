import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

// The built folder is embedded into the desktop program and loaded from its
// own origin, so every asset path is relative and nothing is inlined as a
// script (the page runs under a policy without 'unsafe-inline' scripts).
export default defineConfig({
  base: './',
  plugins: [preact()],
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
