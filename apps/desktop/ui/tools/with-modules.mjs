// Runs a tool from this folder's node_modules, or fails with a clear message
// when the packages are not installed (tools/install/install.sh installs them).
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = dirname(dirname(fileURLToPath(import.meta.url)));
/** @type {Record<string, string>} */
const tools = {
  vitest: 'node_modules/vitest/vitest.mjs',
  vite: 'node_modules/vite/bin/vite.js',
  tsc: 'node_modules/typescript/bin/tsc',
};

const [tool, ...args] = process.argv.slice(2);
const entry = tools[tool];
if (!entry) {
  console.error(`with-modules: unknown tool ${tool}; one of ${Object.keys(tools).join(', ')}`);
  process.exit(2);
}
if (!existsSync(join(root, entry))) {
  console.error(`with-modules: ${join(root, 'node_modules')} is missing or incomplete; run tools/install/install.sh`);
  process.exit(1);
}
const run = spawnSync(process.execPath, [join(root, entry), ...args], { cwd: root, stdio: 'inherit' });
process.exit(run.status ?? 1);
