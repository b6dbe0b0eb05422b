// Serves the built interface (VOCIRA_UI_DIST, or a fresh build) and the test
// harness build, whose section screens carry a settings probe.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { TestProject } from 'vitest/node';
import { serve } from '../../tools/serve.mjs';

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
    artifacts: string;
  }
}

const root = resolve(__dirname, '../..');

function build(out: string, config?: string) {
  const args = [join(root, 'tools/with-modules.mjs'), 'vite', 'build', '--logLevel', 'warn', '--emptyOutDir', '--outDir', out];
  if (config) args.push('--config', config);
  const run = spawnSync(process.execPath, args, { cwd: root, stdio: 'inherit' });
  if (run.status !== 0) throw new Error(`building ${config ?? 'the interface'} failed`);
}

export default async function setup(project: TestProject) {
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
  const harness = join(temp, 'harness');
  build(harness, 'tests/browser/harness/vite.config.ts');

  const artifacts = process.env.VOCIRA_UI_ARTIFACTS ?? join(temp, 'artifacts');
  mkdirSync(artifacts, { recursive: true });

  const { url, server } = await serve({ '/app/': resolve(dist), '/harness/': harness });
  project.provide('baseUrl', url);
  project.provide('artifacts', artifacts);
  console.log(`browser tests: serving ${dist}; screenshots in ${artifacts}`);
  return async () => {
    await new Promise((r) => server.close(r));
    rmSync(temp, { recursive: true, force: true });
  };
}
