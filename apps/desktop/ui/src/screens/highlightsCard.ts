// The shareable highlights image: 1200 × 675 units drawn at scale 2.
import { WEB_ADDRESS, savedDisplay, type Highlights } from './insightsStats';

export const CARD_WIDTH = 1200;
export const CARD_HEIGHT = 675;
export const CARD_SCALE = 2;

const INK = '#0d5a43';
const VALUE = '#1c1b18';
const MUTED = '#7a766d';
// Inter is embedded in the interface, so the card looks the same on every machine.
const FONT = 'Inter, system-ui, -apple-system, "SF Pro Display", "Helvetica Neue", Arial, sans-serif';
const MARGIN = 64;
const GAP = 22;
const TILE_W = (CARD_WIDTH - 2 * MARGIN - GAP) / 2;
const TILE_H = (538 - 162 - GAP) / 2;
/** Bar heights of the mark in bar widths. */
const BARS = [2, 5, 8, 4, 2];

export interface CardTile {
  label: string;
  value: string;
  unit: string | null;
}

export function cardTiles(h: Highlights, locale?: string): CardTile[] {
  const saved = savedDisplay(h.savedMs);
  return [
    { label: 'Streak', value: String(h.streakDays), unit: h.streakDays === 1 ? 'day' : 'days' },
    { label: 'Words dictated', value: h.words.toLocaleString(locale), unit: null },
    h.wpm === null
      ? { label: 'Average speed', value: '—', unit: null }
      : { label: 'Average speed', value: String(h.wpm), unit: 'wpm' },
    { label: 'Saved vs typing', value: saved.value, unit: saved.unit },
  ];
}

/** Draws the bar mark `height` units high with its left edge at x and its centre line at cy; returns its width. */
function drawMark(ctx: CanvasRenderingContext2D, x: number, cy: number, height: number): number {
  const bar = height / Math.max(...BARS);
  BARS.forEach((units, i) => {
    const h = units * bar;
    ctx.beginPath();
    ctx.roundRect(x + i * 2 * bar, cy - h / 2, bar, h, bar / 2);
    ctx.fill();
  });
  return (BARS.length * 2 - 1) * bar;
}

const markWidth = (height: number) => ((BARS.length * 2 - 1) * height) / Math.max(...BARS);

/** Draws the card and returns it as a PNG data URL; rejects when the page cannot draw or encode. */
export async function drawHighlightsCard(h: Highlights, locale?: string): Promise<string> {
  await Promise.all(['500 22px Inter', '600 46px Inter'].map((font) => document.fonts.load(font)));
  await document.fonts.ready;
  const canvas = document.createElement('canvas');
  canvas.width = CARD_WIDTH * CARD_SCALE;
  canvas.height = CARD_HEIGHT * CARD_SCALE;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('No 2D drawing context.');
  ctx.scale(CARD_SCALE, CARD_SCALE);

  const background = ctx.createLinearGradient(0, 0, CARD_WIDTH, CARD_HEIGHT);
  background.addColorStop(0, '#eaf5ef');
  background.addColorStop(1, '#d9ece2');
  ctx.fillStyle = background;
  ctx.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);

  ctx.save();
  ctx.globalAlpha = 0.16;
  ctx.fillStyle = INK;
  drawMark(ctx, CARD_WIDTH - MARGIN - markWidth(96), 101, 96);
  ctx.restore();

  ctx.fillStyle = INK;
  ctx.font = `600 46px ${FONT}`;
  ctx.fillText('Vocira Highlights', MARGIN, 118);

  cardTiles(h, locale).forEach((tile, i) => {
    const x = MARGIN + (i % 2) * (TILE_W + GAP);
    const y = 162 + Math.floor(i / 2) * (TILE_H + GAP);
    ctx.fillStyle = '#ffffff';
    ctx.beginPath();
    ctx.roundRect(x, y, TILE_W, TILE_H, 20);
    ctx.fill();
    const left = x + 38;
    ctx.fillStyle = VALUE;
    ctx.font = `600 58px ${FONT}`;
    ctx.fillText(tile.value, left, y + 102);
    if (tile.unit) {
      const after = left + ctx.measureText(tile.value).width + 10;
      ctx.fillStyle = MUTED;
      ctx.font = `500 26px ${FONT}`;
      ctx.fillText(tile.unit, after, y + 102);
    }
    ctx.fillStyle = MUTED;
    ctx.font = `600 17px ${FONT}`;
    if ('letterSpacing' in ctx) (ctx as { letterSpacing: string }).letterSpacing = '1.6px';
    ctx.fillText(tile.label.toUpperCase(), left, y + 140);
    if ('letterSpacing' in ctx) (ctx as { letterSpacing: string }).letterSpacing = '0px';
  });

  ctx.fillStyle = INK;
  const wordmarkX = MARGIN + drawMark(ctx, MARGIN, 581 + 15, 30) + 12;
  ctx.font = `600 28px ${FONT}`;
  ctx.textBaseline = 'middle';
  ctx.fillText('Vocira', wordmarkX, 581 + 16);
  ctx.textBaseline = 'alphabetic';
  ctx.globalAlpha = 0.7;
  ctx.font = `500 22px ${FONT}`;
  ctx.textAlign = 'right';
  ctx.fillText(WEB_ADDRESS, CARD_WIDTH - MARGIN, 605);

  // toBlob encodes without holding up the page, unlike toDataURL.
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('The card could not be encoded.');
  const url = await new Promise<string>((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
  if (!url.startsWith('data:image/png;base64,')) throw new Error('The card could not be encoded.');
  return url;
}

let drawn: { key: string; card: Promise<string> } | null = null;

/**
 * The card for these figures, drawn once: the insights screen asks for it
 * ahead of the share dialog, so Share opens on a finished card. A failed
 * drawing is tried again on the next request.
 */
export function highlightsCard(h: Highlights, locale?: string): Promise<string> {
  const key = JSON.stringify([h, locale ?? null]);
  if (drawn?.key !== key) {
    const card = drawHighlightsCard(h, locale);
    const entry = { key, card };
    drawn = entry;
    card.catch(() => {
      if (drawn === entry) drawn = null;
    });
  }
  return drawn.card;
}

/** The image data of a data URL: everything after the comma. */
export const base64Of = (dataUrl: string) => dataUrl.slice(dataUrl.indexOf(',') + 1);
