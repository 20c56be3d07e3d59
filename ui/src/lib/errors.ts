import { isDesktopShell } from './bridge';

export const DESKTOP_ONLY =
  "Open Norvex Desktop to use this feature. The browser preview can't access local settings or API keys.";
export const OPERATION_FAILED = 'Something went wrong. Try again.';

// One display text for anything a failed command threw.
export function errorText(error: unknown): string {
  if (!isDesktopShell()) return DESKTOP_ONLY;
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return OPERATION_FAILED;
}
