// The built interface for the WebKitGTK tests; each test file serves it
// itself, with its own scripted bridges.
import type { TestProject } from 'vitest/node';
import { prepareBuilds } from '../browser/builds';
import { BROWSER, WEBDRIVER } from './webdriver';
import { existsSync } from 'node:fs';

declare module 'vitest' {
  export interface ProvidedContext {
    dist: string;
    artifacts: string;
  }
}

export default function setup(project: TestProject) {
  if (!existsSync(WEBDRIVER))
    throw new Error(`${WEBDRIVER} is missing; install webkit2gtk-driver (tools/install/install.sh)`);
  if (!BROWSER) throw new Error('WebKitGTK MiniBrowser is missing; install libwebkit2gtk-4.1-0');
  if (!process.env.DISPLAY) throw new Error('no DISPLAY: run under tools/testenv/run-in-desktop.sh --x');
  const builds = prepareBuilds({ withHarness: false });
  project.provide('dist', builds.dist);
  project.provide('artifacts', builds.artifacts);
  console.log(`WebKitGTK tests: ${builds.dist}; screenshots in ${builds.artifacts}`);
  return () => builds.remove();
}
