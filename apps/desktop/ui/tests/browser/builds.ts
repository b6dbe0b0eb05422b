// The built interface the browser tests load (VOCIRA_UI_DIST, or a fresh
// build), the test harness build, and the folder for screenshots.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(__dirname, '../..');

function build(out: string, config?: string) {
  const args = [
    join(root, 'tools/with-modules.mjs'),
    'vite',
    'build',
    '--logLevel',
    'warn',
    '--emptyOutDir',
    '--outDir',
    out,
  ];
  if (config) args.push('--config', config);
  const run = spawnSync(process.execPath, args, { cwd: root, stdio: 'inherit' });
  if (run.status !== 0) throw new Error(`building ${config ?? 'the interface'} failed`);
}

export interface Builds {
  dist: string;
  /** Empty when not asked for. */
  harness: string;
  artifacts: string;
  remove: () => void;
}

/** Builds what is missing into a temporary folder that `remove` deletes. */
export function prepareBuilds({ withHarness = true } = {}): Builds {
  const temp = mkdtempSync(join(tmpdir(), 'vocira-ui-browser-'));
  let dist = process.env.VOCIRA_UI_DIST;
  if (dist) {
    if (!existsSync(join(dist, 'index.html'))) {
      throw new Error(`VOCIRA_UI_DIST=${dist} holds no built interface; build the target vocira_ui_dist first`);
    }
  } else {
    dist = join(temp, 'dist');
    build(dist);
  }
  const harness = withHarness ? join(temp, 'harness') : '';
  if (withHarness) build(harness, 'tests/browser/harness/vite.config.ts');
  const artifacts = process.env.VOCIRA_UI_ARTIFACTS ?? join(temp, 'artifacts');
  mkdirSync(artifacts, { recursive: true });
  return { dist: resolve(dist), harness, artifacts, remove: () => rmSync(temp, { recursive: true, force: true }) };
}
