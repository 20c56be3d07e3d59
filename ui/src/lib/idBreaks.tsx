import { Fragment, type ReactNode } from 'react';

const SEPARATORS = new Set(['-', '/', '_', '.', ':', '@']);
const digit = (c: string | undefined) => c !== undefined && c >= '0' && c <= '9';

// Splits an identifier after its own separators, where a line may break; never between two digits
// (4.1, 4-5), never inside a word.
export function idParts(id: string): string[] {
  const parts: string[] = [];
  let start = 0;
  for (let i = 0; i < id.length - 1; i += 1) {
    if (SEPARATORS.has(id[i]) && !(digit(id[i - 1]) && digit(id[i + 1]))) {
      parts.push(id.slice(start, i + 1));
      start = i + 1;
    }
  }
  parts.push(id.slice(start));
  return parts;
}

// The identifier as unbreakable parts with a break opportunity (<wbr>) between them; copies as plain text.
export function idBreaks(id: string): ReactNode {
  const parts = idParts(id);
  if (parts.length < 2) return id;
  return parts.map((part, i) => (
    <Fragment key={i}>
      {i > 0 && <wbr />}
      <span className="whitespace-nowrap">{part}</span>
    </Fragment>
  ));
}
