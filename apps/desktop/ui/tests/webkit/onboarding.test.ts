// The model step of the first start without a network, in WebKitGTK: the
// core's answers are those of a model host that refuses connections or
// never sends a byte.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { SETTINGS, mainReplies } from '../browser/fixtures';
import { WebKitPage } from './page';

const CANT_REACH =
  "Vocira can't reach the download server. Check the connection, or use a model file you already have.";

const MODELS = [
  {
    id: 'small',
    label: 'Small',
    description: 'Fast.',
    sizeBytes: 487_000_000,
    recommended: true,
    downloaded: false,
    downloading: false,
  },
];

let page: WebKitPage;
beforeAll(async () => {
  page = await WebKitPage.start();
});
afterAll(async () => {
  await page?.close();
});

const footer = () =>
  page.run<{ primary: string; disabled: boolean; ghosts: string[] }>(
    'const p = document.querySelector(".step-buttons .btn-primary");' +
      'return { primary: p.textContent, disabled: p.disabled,' +
      ' ghosts: [...document.querySelectorAll(".step-buttons .btn-ghost")].map((b) => b.textContent) }',
  );

async function openModelStep() {
  await page.open({
    label: 'main',
    viewport: { width: 960, height: 760 },
    replies: mainReplies({
      get_settings: { value: { ...SETTINGS, onboarded: false } },
      get_permissions: { value: { microphone: 'granted', accessibility: true, accessibilityRequired: false } },
      list_models: { value: MODELS },
      download_model: { pending: true },
      cancel_model_download: { value: null },
      import_model_file: { pending: true },
    }),
  });
  await page.click('[data-step="welcome"] .step-buttons .btn-primary');
  await page.element('[data-step="permissions"]');
  await page.click('[data-step="permissions"] .step-buttons .btn-primary');
  await page.element('[data-step="engine"]');
  await page.waitFor('return window.__mock.state.calls.some((c) => c.command === "download_model")', 'the download');
}

describe('onboarding without a network', () => {
  it('offers Cancel at once on a silent host, says a refused one plainly and lets the user go on', async () => {
    await openModelStep();
    // A host that sends nothing: 0 %, and Cancel is there from the start.
    expect(await page.text('[data-model="small"] .model-percent')).toBe('0%');
    await page.element('[data-model="small"] [aria-label="Cancel download of Small"]');
    expect(await footer()).toEqual({ primary: 'Downloading…', disabled: true, ghosts: ['Set up later'] });

    // The transfer fails: a plain sentence, and the footer no longer waits.
    await page.emit('vocira://model-progress', {
      model: 'small',
      downloaded: 0,
      total: 487_000_000,
      done: true,
      error: CANT_REACH,
      cancelled: false,
    });
    await page.answer('download_model', { error: CANT_REACH });
    await page.waitFor(
      'return document.querySelector("[data-model=small] .model-error")?.textContent === arguments[0]',
      'the plain error',
      120_000,
      CANT_REACH,
    );
    expect(await footer()).toEqual({ primary: 'Continue', disabled: true, ghosts: ['Set up later'] });
    await page.screenshot('webkit-onboarding-offline.png');

    // A model file the user has, checked by the core against the chosen model.
    await page.click('.model-use-file button');
    await page.waitFor(
      'return window.__mock.state.calls.some((c) => c.command === "import_model_file" && c.args.id === "small")',
      'the file to be asked for',
    );
    const refusal = 'That file is not a speech model. Choose the file ggml-small.bin.';
    await page.answer('import_model_file', { error: refusal });
    await page.waitFor(
      'return document.querySelector("[data-model=small] .model-error")?.textContent === arguments[0]',
      'the refusal',
      120_000,
      refusal,
    );

    await page.click('.step-buttons .btn-ghost');
    await page.element('[data-step="try"]');
  });

  it('never shows Ready beside an old failure', async () => {
    await openModelStep();
    await page.emit('vocira://model-progress', {
      model: 'small',
      downloaded: 0,
      total: 487_000_000,
      done: true,
      error: CANT_REACH,
      cancelled: false,
    });
    await page.element('[data-model="small"] .model-error');
    // The model arrives another way (a file the user had); the list is read again.
    await page.run('window.__mock.setReply("list_models", { value: arguments[0] })', [
      { ...MODELS[0], downloaded: true },
    ]);
    await page.answer('download_model', { error: CANT_REACH });
    await page.element('[data-model="small"] .model-ready');
    expect(await page.run('return document.querySelectorAll("[data-model=small] .model-error").length')).toBe(0);
    expect(await page.run('return document.querySelectorAll(".model-use-file").length')).toBe(0);
    expect(await footer()).toEqual({ primary: 'Continue', disabled: false, ghosts: [] });
  });
});
