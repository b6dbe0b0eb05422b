// Type-checks the interface and builds it into the given folder:
//   node tools/build-dist.mjs OUT_DIR
import { spawnSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const out = process.argv[2];
if (!out) {
  console.error('build-dist: give the output folder');
  process.exit(2);
}
/** @param {...string} args */
const step = (...args) => {
  const run = spawnSync(process.execPath, [join(here, 'with-modules.mjs'), ...args], { stdio: 'inherit' });
  if (run.status !== 0) process.exit(run.status ?? 1);
};
step('tsc', '--noEmit', '-p', '.');
step('vite', 'build', '--logLevel', 'warn', '--emptyOutDir', '--outDir', resolve(out));
