import { describe, expect, it } from 'vitest';
import { formatUsd } from './format';

describe('formatUsd', () => {
  it.each([
    [12.5, 2, '$12.50'],
    [1234.5, 2, '$1,234.50'],
    [-3, 2, '$-3.00'],
    [0.000123, 6, '$0.000123'],
    [2, undefined, '$2.00'],
    [0.00123456, 6, '$0.001235'],
  ])('%s with %s digits is %s', (amount, digits, text) => {
    expect(formatUsd(amount, digits)).toBe(text);
  });
});
