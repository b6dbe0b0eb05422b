// Serves the built interface (VOCIRA_UI_DIST, or a fresh build) and the test
// harness build, whose section screens carry a settings probe.
import type { TestProject } from 'vitest/node';
import { serve } from '../../tools/serve.mjs';
import { prepareBuilds } from './builds';

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
    artifacts: string;
  }
}

export default async function setup(project: TestProject) {
  const builds = prepareBuilds();
  const { url, server } = await serve({ '/app/': builds.dist, '/harness/': builds.harness });
  project.provide('baseUrl', url);
  project.provide('artifacts', builds.artifacts);
  console.log(`browser tests: serving ${builds.dist}; screenshots in ${builds.artifacts}`);
  return async () => {
    await new Promise((r) => server.close(r));
    builds.remove();
  };
}
