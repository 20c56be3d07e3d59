import css from './index.css?raw';
import { describe, expect, it } from 'vitest';

function tokens(selector: string): Record<string, string> {
  const start = css.indexOf(`${selector} {`);
  const body = css.slice(start, css.indexOf('}', start));
  return Object.fromEntries([...body.matchAll(/--([a-z-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
}

function rgb(value: string): [number, number, number] {
  if (value.startsWith('#')) return [1, 3, 5].map((i) => parseInt(value.slice(i, i + 2), 16) / 255) as [number, number, number];
  const [h, s, l] = value.split(/\s+/).map((part) => parseFloat(part));
  const sat = s / 100;
  const light = l / 100;
  const a = sat * Math.min(light, 1 - light);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return light - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return [f(0), f(8), f(4)];
}

function luminance(value: string) {
  const [r, g, b] = rgb(value).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a: string, b: string) {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const TEXT_PAIRS = [
  ['foreground', 'background'],
  ['foreground', 'sidebar'],
  ['card-foreground', 'card'],
  ['popover-foreground', 'popover'],
  ['secondary-foreground', 'secondary'],
  ['foreground', 'muted'],
  ['muted-foreground', 'background'],
  ['muted-foreground', 'card'],
  ['muted-foreground', 'muted'],
  ['muted-foreground', 'sidebar'],
  ['primary-foreground', 'primary'],
  ['primary', 'card'],
  ['accent-foreground', 'accent'],
  ['destructive', 'card'],
  ['destructive-foreground', 'destructive'],
  ['success', 'card'],
  ['warning', 'card'],
] as const;

describe('stylesheet tokens', () => {
  const light = tokens(':root');
  const dark = { ...light, ...tokens('.dark') };

  it('keep the documented canvas, card and text values', () => {
    expect([light.background, light.card, light.foreground]).toEqual(['40 14% 97%', '0 0% 100%', '220 15% 16%']);
    expect([dark.background, dark.card, dark.foreground]).toEqual(['220 12% 9%', '220 10% 12%', '40 9% 91%']);
  });

  it.each([
    ['light', light],
    ['dark', dark],
  ])('give text at least 4.5:1 in the %s theme', (_name, theme) => {
    const low = TEXT_PAIRS.map(([text, ground]) => [text, ground, contrast(theme[text], theme[ground])] as const).filter(
      ([, , ratio]) => ratio < 4.5,
    );
    expect(low).toEqual([]);
  });
});

describe('wrapping', () => {
  const rule = (selector: string) => {
    const start = css.indexOf(`${selector} {`);
    return css.slice(start, css.indexOf('}', start));
  };

  it('never breaks monospaced figures or identifiers at any letter', () => {
    expect(rule('  .mono')).not.toMatch(/break-all|anywhere/);
    expect(rule('  .overview-recent td:last-child')).toMatch(/white-space: nowrap/);
  });
});
