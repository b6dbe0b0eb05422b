import { resolve } from 'node:path';
import { defineConfig, mergeConfig } from 'vite';
import base from '../../../vite.config';

// The interface with its section screens swapped for a probe that changes a
// setting, so the settings update can be driven from a test.
const root = resolve(__dirname, '../../..');
export default mergeConfig(
  base,
  defineConfig({
    root,
    resolve: {
      alias: [{ find: /^\.\/screens$/, replacement: resolve(__dirname, 'screens.tsx') }],
    },
  }),
);
