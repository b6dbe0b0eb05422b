import { defineConfig } from 'vitest/config';

// The tests whose outcome depends on the engine, in WebKitGTK (the engine the
// desktop program ships) through WebKitWebDriver, on the X display of the
// caller, against the built interface served with the desktop's page policy.
export default defineConfig({
  test: {
    include: ['tests/webkit/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['tests/webkit/global-setup.ts'],
    testTimeout: 600_000,
    hookTimeout: 600_000,
    // One window at a time: keyboard focus is shared by the whole display.
    maxWorkers: 1,
    minWorkers: 1,
  },
});
