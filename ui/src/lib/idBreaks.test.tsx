import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { idBreaks, idParts } from './idBreaks';

describe('identifier breaks', () => {
  it.each([
    ['claude-sonnet-4-5', ['claude-', 'sonnet-', '4-5']],
    ['openai/gpt-4.1-mini', ['openai/', 'gpt-', '4.1-', 'mini']],
    ['models/gemini-2.5-pro', ['models/', 'gemini-', '2.5-', 'pro']],
    ['norvex_large:latest', ['norvex_', 'large:', 'latest']],
    ['plain', ['plain']],
    ['trailing-', ['trailing-']],
  ])('%s breaks only after its separators', (id, parts) => {
    expect(idParts(id)).toEqual(parts);
  });

  it('keeps the text whole for reading and copying', () => {
    const { container } = render(<code>{idBreaks('claude-sonnet-4-5')}</code>);
    expect(container.textContent).toBe('claude-sonnet-4-5');
    expect(container.querySelectorAll('wbr')).toHaveLength(2);
    expect([...container.querySelectorAll('span.whitespace-nowrap')].map((s) => s.textContent)).toEqual(['claude-', 'sonnet-', '4-5']);
  });
});
