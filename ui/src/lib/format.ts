// Money is always written the en-US way, whatever the interface language.
export function formatUsd(amount: number, digits = 2): string {
  const text = new Intl.NumberFormat('en-US', {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(amount);
  return text.startsWith('-') ? `$-${text.slice(1)}` : `$${text}`;
}
